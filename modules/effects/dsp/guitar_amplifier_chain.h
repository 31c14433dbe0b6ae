#pragma once
// The signal chain of the two-channel guitar amplifiers: fixed tone filters,
// smoothed gain stages and four 4x-oversampled asymmetric shapers.
//
//   channel 1: [bite: HP2 125 Hz, HP1 125 Hz, HS1 700 Hz +3 dB] -> punch peak
//              700 Hz -> drive 1 -> +bias -> shaper 1 -> HP1 20 Hz -> level 1
//              -> +bias -> output shaper -> HP1 20 Hz -> low eq -> high eq
//   channel 2: HP2 500 Hz -> x0.316 -> +bias -> shaper 2 -> HP1 20 Hz -> x10
//              -> drive 2 -> shaper 3 -> level 2 -> growl shelves -> bass peak
//              125 Hz -> low eq -> high eq -> +bias -> output shaper
//              -> HP1 20 Hz
//
// The small bias ahead of the Asym3 shapers makes their clipping asymmetric
// (even harmonics); each 20 Hz high-pass behind them removes it again.
// Settle() primes shapers and high-passes on that bias so processing starts
// without a step.
//
// Coefficients change only through the setters; with `ramp` a gain glides over
// a millisecond and a filter over 30 samples, without it the change is
// immediate and a redesigned filter forgets its history.
#include <cstdint>

#include "modular/chunk.h"
#include "modular/dsp/ramped_biquad.h"
#include "modules/effects/dsp/vantrel_oversampler.h"
#include "modules/effects/dsp/waveshaper.h"
#include "parameters/smooth_var.h"

namespace qvn::effects {

class GuitarAmplifierChain {
public:
    using Asym3Shaper = Asym3Waveshaper<VantrelOversampler4x, 4>;
    using Asym1Shaper = Asym1Waveshaper<VantrelOversampler4x, 4>;

    static constexpr float kBias = 0.017f;
    static constexpr int32_t kFilterRamp = 30;
    static constexpr int kMaxBlock = kChunkFrames;  // scratch size; longer calls are split

    GuitarAmplifierChain() noexcept;
    GuitarAmplifierChain(const GuitarAmplifierChain&) = delete;
    GuitarAmplifierChain& operator=(const GuitarAmplifierChain&) = delete;

    // Designs every filter with its construction value, settles every ramp
    // and clears every history; gains at their construction values.
    void Init(int sample_rate) noexcept;

    // Linear factors. A factor that is not finite is ignored.
    void SetDrive1(float g, bool ramp) noexcept { SetGain(drive1_, g, ramp); }
    void SetLevel1(float g, bool ramp) noexcept { SetGain(level1_, g, ramp); }
    void SetDrive2(float g, bool ramp) noexcept { SetGain(drive2_, g, ramp); }
    void SetLevel2(float g, bool ramp) noexcept { SetGain(level2_, g, ramp); }
    void SetPunch(float g, bool ramp) noexcept;
    // Low shelf g at 125 Hz; the 3200 Hz shelf only ever lifts (max(g, 1)).
    void SetGrowl(float g, bool ramp) noexcept;
    // Limited to 0.0001..10.
    void SetEqLow(float g, bool ramp) noexcept;
    void SetEqHigh(float g, bool ramp) noexcept;

    // Ramps at their targets, filters and shapers cleared, then shapers and
    // the high-passes behind them primed on the bias.
    void Settle() noexcept;

    // n samples; in and out may be the same array.
    void ProcessChannel1(const float* in, float* out, int n, bool bite) noexcept;
    void ProcessChannel2(const float* in, float* out, int n) noexcept;

    // Read access for diagnostics and tests.
    const Asym3Shaper& Shaper1() const noexcept { return shaper1_; }
    const Asym3Shaper& Shaper2() const noexcept { return shaper2_; }
    const Asym1Shaper& Shaper3() const noexcept { return shaper3_; }
    const Asym3Shaper& OutputShaper() const noexcept { return output_shaper_; }
    const t_smooth_var& Drive1() const noexcept { return drive1_; }
    const t_smooth_var& Level1() const noexcept { return level1_; }
    const t_smooth_var& Drive2() const noexcept { return drive2_; }
    const t_smooth_var& Level2() const noexcept { return level2_; }
    float EqLowGain() const noexcept { return eq_low_gain_; }
    float GrowlHighGain() const noexcept { return growl_high_gain_; }

private:
    struct Section {
        t_ramped_biquad rb;
        t_biquad_history h;
    };

    static void SetGain(t_smooth_var& gain, float g, bool ramp) noexcept;
    // After a design without ramping: at the new coefficients, no history.
    static void Jump(Section& s) noexcept;
    float W(float hz) const noexcept;
    void ProcessChannel1Block(const float* in, float* out, int n, bool bite) noexcept;
    void ProcessChannel2Block(const float* in, float* out, int n) noexcept;

    int sample_rate_ = 44100;
    float eq_low_gain_ = 1.0f;
    float growl_high_gain_ = 1.0f;

    // Channel 1.
    Section bite_hp_a_{};   // HP2 125 Hz, Q 0.456332
    Section bite_hp_b_{};   // HP1 125 Hz
    Section bite_shelf_{};  // HS1 700 Hz, +3 dB
    Section punch_{};       // PK 700 Hz, Q 0.707
    Section coupling1_{};   // HP1 20 Hz
    // Channel 2.
    Section input_hp2_{};   // HP2 500 Hz, Q 0.707
    Section coupling2_{};   // HP1 20 Hz
    Section growl_low_{};   // LS1 125 Hz
    Section growl_high_{};  // HS1 3200 Hz
    Section bass_peak2_{};  // PK 125 Hz, +15 dB, Q 0.827
    // Shared.
    Section output_hp_{};   // HP1 20 Hz
    Section eq_low_{};      // LS1 125 Hz
    Section eq_high_{};     // HS1 3200 Hz

    // The shaping stage, in signal order of the gains around the shapers.
    SmoothVar drive1_;
    Asym3Shaper shaper1_;
    SmoothVar level1_;
    SmoothVar drive2_;
    Asym3Shaper shaper2_;
    Asym1Shaper shaper3_;
    SmoothVar level2_;
    Asym3Shaper output_shaper_;
};

}  // namespace qvn::effects
