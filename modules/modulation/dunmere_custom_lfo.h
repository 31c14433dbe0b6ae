#pragma once
// "dunmere_custom_lfo": an LFO with seven waveforms, a rate in Hz or locked
// to the host tempo in note lengths ("sync_rate", in bars of four beats), a
// gate (input 1) that restarts it at "phase", exponential amplitude (input 2)
// and rate (input 3) modulation in octaves, and an on/off switch. Output 1,
// limited to -1..1. Turning "retrig" off aligns every voice copy to this one.
#include <cstdint>
#include <iosfwd>

#include "modular/dsp/lfo_wave.h"
#include "modular/sync/bar_sync_rates.h"
#include "modular/standard_module.h"
#include "parameters/enum_parameter.h"
#include "parameters/parameter_t.h"
#include "parameters/smooth_parameter.h"

class CSyncInputPort;

namespace qvn::modulation {

class DunmereCustomLfoModule : public StandardModule {
public:
    static constexpr const char* kTypeKey = "dunmere_custom_lfo";
    static constexpr int32_t kInputs = 3;
    static constexpr int32_t kOutputs = 1;
    static constexpr int kSyncRateCount = kBarSyncRateCount;

    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    void ParameterChanged(int param_id, int cause) override;
    void Reset() override;
    int Accepts(int kind) override;
    bool Attach(int kind, AttachArguments& args) override;

    float Phase() const noexcept { return phase_; }
    float Increment() const noexcept { return increment_; }
    void SeedRandom(uint32_t seed) noexcept;

private:
    void Draw() noexcept { lfo_wave_draw(wave_); }  // B = A, A = a new value
    float SyncedIncrement() const noexcept;

    EnumParameter on_off_;
    EnumParameter waveform_;
    Parameter_T<ExponentialDriver, ParameterFloatValue> rate_;
    EnumParameter sync_;
    EnumParameter sync_rate_;
    SmoothParameter_T<LinearDriver> amount_;
    Parameter_T<LinearDriver, ParameterFloatValue> phase_param_;
    EnumParameter retrig_;

    float phase_ = 0.0f;
    float increment_ = 0.0f;
    float speed_ = 1.0f;
    float last_phase_param_ = 0.0f;
    t_lfo_wave wave_;
    bool gate_was_high_ = false;
    bool transport_was_playing_ = false;
    CSyncInputPort* port_ = nullptr;
};

t_module* create_dunmere_custom_lfo(const char* construction);

}  // namespace qvn::modulation
