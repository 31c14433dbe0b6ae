#pragma once
// "channel_eq": a stereo four-band parametric equaliser. Each band is one
// cookbook section (0 high-pass, 1 low shelf, 2 peak, 3 high shelf,
// 4 low-pass; any other type leaves the band out) with gliding frequency,
// Q and gain, modulation companions (frequency and Q in octaves, gain in dB)
// and an on switch that cross-fades over 0.1 s. Band k (1..4) takes the ids
// 5(k-1) + 0 on, 1 type, 2 freq, 3 q, 4 gain.
#include <array>
#include <cstdint>
#include <iosfwd>

#include "modular/standard_module.h"
#include "modules/effects/dsp/cookbook_band.h"
#include "parameters/direct_parameter.h"
#include "parameters/modulatable_parameter.h"

struct t_module;

namespace qvn::effects {

class ChannelEqBand {
public:
    enum Field { kOn = 0, kType, kFreq, kQ, kGain };

    void Setup(int index, float sample_rate);
    void Register(StandardModule& module);
    // The type changed or the module was reset: the next block jumps every
    // ramp and starts from cleared states.
    void Snap() noexcept {
        snap_ = true;
        left_.Clear();
        right_.Clear();
    }
    // What a block asks of the band.
    enum class Mode { kOff, kResting, kGliding };
    // Readies the band for a block (the snap after a type change or reset,
    // the design check of a resting band) and says how it runs.
    Mode Begin() noexcept;
    // A resting band's coefficients and states (RunBand on each side).
    const CookbookBand& Coefficients() const noexcept { return coefficients_; }
    BandState& LeftState() noexcept { return left_; }
    BandState& RightState() noexcept { return right_; }
    // A gliding (or fading) band's block.
    void ProcessGliding(float* left, float* right, uint32_t frames) noexcept;
    // After the block: states that went non-finite start afresh.
    void End() noexcept {
        KeepFinite(left_);
        KeepFinite(right_);
    }

    // The values the current design used (after modulation and limits).
    float DesignedFrequency() const noexcept { return designed_[0]; }

private:
    int Type() const noexcept;
    bool UsesGain(int type) const noexcept { return type >= 1 && type <= 3; }
    // Designs again when a value entering the design moved (or `force`).
    void UpdateDesign(int type, bool force) noexcept;
    // The frequency, Q and gain glides with their modulators' glides.
    std::array<t_smooth_var*, 6> Ramps() noexcept {
        return {&freq_.ramp, &freq_.AutoModulator().ramp, &q_.ramp,
                &q_.AutoModulator().ramp, &gain_.ramp, &gain_.AutoModulator().ramp};
    }
    bool AnyRamping() noexcept;

    DirectSmoothParameter on_;
    DirectParameter type_;
    ModulatableParameter<DirectSmoothParameter> freq_, q_, gain_;
    int index_ = 0;
    float sample_rate_ = 44100.0f;
    bool snap_ = true;
    // freq, q, gain and their offsets as last designed.
    float designed_[3] = {0.0f, 0.0f, 0.0f};
    float inputs_[6] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    qvn::effects::CookbookBand coefficients_;
    qvn::effects::BandState left_, right_;
};

class ChannelEq final : public StandardModule {
public:
    static constexpr const char* kTypeKey = "channel_eq";
    static constexpr int32_t kInputs = 2;
    static constexpr int32_t kOutputs = 2;
    static constexpr int kBands = 4;

    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    void ParameterChanged(int param_id, int cause) override;
    void Reset() override;

    const ChannelEqBand& Band(int i) const noexcept { return bands_[i]; }

private:
    // The settled bands from the inputs to the outputs.
    void RunSettled(const float* in_l, const float* in_r, float* out_l, float* out_r, uint32_t frames) noexcept;

    ChannelEqBand bands_[kBands];
    // The bands a block runs once none glides, fades or waits for a snap:
    // they stay so until a parameter changes or the module is reset (every
    // change of a value reaches ParameterChanged), so such blocks skip the
    // per-band checks.
    bool settled_ = false;
    // The settled bands' coefficients pass the input unchanged (designs do
    // not change while settled).
    bool settled_flat_ = false;
    int settled_count_ = 0;
    ChannelEqBand* settled_bands_[kBands] = {};
};

}  // namespace qvn::effects

t_module* create_channel_eq(const char* construction);
