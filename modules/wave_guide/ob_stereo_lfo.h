#pragma once
// `ob_stereo_lfo`: two low-frequency waves, left and right, from one set of
// controls: seven shapes, a free rate or a rate locked to the host's tempo
// in bar lengths (attach kind 8), an amount, a start phase, and a stereo
// mode that keeps the right channel a fixed phase behind the left ("Phase")
// or runs it faster ("Spin", at 1 + "relative_spin" times the left rate).
// While locked (synchronised, or in "Phase" mode) the right channel repeats
// the left's random levels; spinning, it draws its own. "on_off" off gives
// exact zeros on both outputs.
#include <cstdint>
#include <iosfwd>

#include "modular/dsp/lfo_wave.h"
#include "modular/standard_module.h"
#include "parameters/enum_parameter.h"
#include "parameters/parameter_t.h"
#include "parameters/smooth_parameter.h"

class CSyncInputPort;

namespace qvn::wave_guide {

class ObStereoLfoModule : public StandardModule {
public:
    static constexpr const char* kTypeKey = "ob_stereo_lfo";
    static constexpr int32_t kInputs = 0;
    static constexpr int32_t kOutputs = 2;

    enum Id : int {
        kOnOff = 0xffff,
        kWaveform = 1,
        kRate = 2,
        kSync = 3,
        kSyncRate = 4,
        kAmount = 5,
        kStereoMode = 6,
        kRelativeSpin = 7,
        kRelativePhase = 8,
        kPhase = 9,
    };

    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    void ParameterChanged(int param_id, int cause) override;
    int Accepts(int kind) override;
    bool Attach(int kind, AttachArguments& args) override;

    // Phase and increment of channel 0 (left) or 1 (right).
    float Phase(int channel) const noexcept { return phases_[channel]; }
    float Increment(int channel) const noexcept { return increments_[channel]; }
    // Restarts both channels' generators from `seed`.
    void SeedRandom(uint32_t seed) noexcept;

private:
    bool Locked() const noexcept;
    bool Synchronised() const noexcept { return sync_.Index() == 1 && port_; }
    float SyncedIncrement() const noexcept;
    void CoupleRight() noexcept;
    void SpinRightPhase() noexcept;

    EnumParameter on_off_;
    EnumParameter waveform_;
    Parameter_T<ExponentialDriver, ParameterFloatValue> rate_;
    EnumParameter sync_;
    EnumParameter sync_rate_;
    SmoothParameter_T<LinearDriver> amount_;
    EnumParameter stereo_mode_;
    Parameter_T<LinearDriver, ParameterFloatValue> relative_spin_;
    Parameter_T<LinearDriver, ParameterFloatValue> relative_phase_;
    Parameter_T<LinearDriver, ParameterFloatValue> phase_param_;

    float phases_[2] = {0.0f, 0.0f};
    float increments_[2] = {0.0f, 0.0f};
    float speed_ = 1.0f;
    t_lfo_wave waves_[2];  // shape and random levels of each channel
    float last_phase_param_ = 0.0f;
    bool was_playing_ = false;
    CSyncInputPort* port_ = nullptr;
};

t_module* create_ob_stereo_lfo(const char* construction);

}  // namespace qvn::wave_guide
