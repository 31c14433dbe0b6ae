/*
 * Models a two-channel amplifier by alternating filters, smoothed gains and waveshapers, in blocks
 * small enough for stack buffers. Channel 1 has one drive shaper before the output shaper, channel
 * 2 has two. Both channels share the equaliser, output shaper and output high-pass with their
 * states, so one object plays one channel at a time. Init sets the sample rate and a neutral
 * design, the setters change it with or without a glide, and Settle ends all glides and puts the
 * chain in its resting state.
 */
#include "modules/effects/dsp/guitar_amplifier_chain.h"

#include <algorithm>
#include <cmath>

namespace qvn::effects {

namespace {

constexpr float kBiteHpQ = 0.456332f;
constexpr float kBiteShelfGain = 1.414214f;
constexpr float kPunchQ = 0.707f;
constexpr float kInputHp2Q = 0.707f;
constexpr float kBassPeak2Gain = 5.62341f;  // +15 dB
constexpr float kBassPeak2Q = 0.827f;
// About -10 dB before the first shaper of channel 2; the +20 dB below follows after it, so the
// fixed gains add up to +10 dB.
constexpr float kChannel2InputGain = 0.316228f;
constexpr float kChannel2DriveGain = 10.0f;
constexpr float kEqLowMin = 0.0001f;
constexpr float kEqLowMax = 10.0f;
constexpr int kPrimingRounds = 64;
constexpr float kPrimedOutput = 1e-7f;

inline float Tick2(t_ramped_biquad& rb, t_biquad_history& h, float x) noexcept { return ramped_biquad_tick(rb, h, x); }
inline float Tick1(t_ramped_biquad& rb, t_biquad_history& h, float x) noexcept {
    return ramped_biquad_tick_first_order(rb, h, x);
}

// Multiplies first and advances afterwards, so it must be called exactly once per sample for the
// ramp to keep its length.
inline float ApplyGain(t_smooth_var& g, float x) noexcept {
    const float y = x * g.current;
    g.Advance();
    return y;
}

}  // namespace

GuitarAmplifierChain::GuitarAmplifierChain() noexcept
    : shaper1_(7, 1), shaper2_(7, 1), shaper3_(-0.15f, 0.15f, -1.0f, 1.0f), output_shaper_(7, 1) {}

float GuitarAmplifierChain::W(float hz) const noexcept { return ramped_biquad_w(hz, static_cast<float>(sample_rate_)); }

// Ends a glide at its target and empties the filter's memory, including any level that Settle
// primed there.
void GuitarAmplifierChain::Jump(Section& s) noexcept {
    ramped_biquad_snap(s.rb);
    s.h.Clear();
}

void GuitarAmplifierChain::SetGain(t_smooth_var& gain, float g, bool ramp) noexcept {
    // A NaN or infinite gain is dropped and the previous target stays.
    if (!std::isfinite(g)) return;
    gain.SetTarget(g);
    if (!ramp) gain.Snap();
}

void GuitarAmplifierChain::Init(int sample_rate) noexcept {
    sample_rate_ = sample_rate > 0 ? sample_rate : 44100;
    for (Section* s : {&bite_hp_a_, &bite_hp_b_, &bite_shelf_, &punch_, &coupling1_, &input_hp2_, &coupling2_,
                       &growl_low_, &growl_high_, &bass_peak2_, &output_hp_, &eq_low_, &eq_high_})
        ramped_biquad_init(s->rb, kFilterRamp);

    ramped_biquad_set_highpass(bite_hp_a_.rb, W(125.0f), 0.0f, kBiteHpQ, 0.0f);
    ramped_biquad_set_one_pole_highpass(bite_hp_b_.rb, W(125.0f));
    ramped_biquad_set_shelf2(bite_shelf_.rb, W(700.0f), kBiteShelfGain);
    ramped_biquad_set_peak_q(punch_.rb, W(700.0f), 0.31623f, kPunchQ);
    ramped_biquad_set_one_pole_highpass(coupling1_.rb, W(20.0f));
    ramped_biquad_set_highpass(input_hp2_.rb, W(500.0f), 0.0f, kInputHp2Q, 0.0f);
    ramped_biquad_set_one_pole_highpass(coupling2_.rb, W(20.0f));
    ramped_biquad_set_shelf(growl_low_.rb, W(125.0f), 1.0f);
    ramped_biquad_set_shelf2(growl_high_.rb, W(3200.0f), 1.0f);
    ramped_biquad_set_peak_q(bass_peak2_.rb, W(125.0f), kBassPeak2Gain, kBassPeak2Q);
    ramped_biquad_set_one_pole_highpass(output_hp_.rb, W(20.0f));
    ramped_biquad_set_shelf(eq_low_.rb, W(125.0f), 1.0f);
    ramped_biquad_set_shelf2(eq_high_.rb, W(3200.0f), 1.0f);
    eq_low_gain_ = 1.0f;
    growl_high_gain_ = 1.0f;
    // The designs above would otherwise glide in from the initial coefficients.
    for (Section* s : {&bite_hp_a_, &bite_hp_b_, &bite_shelf_, &punch_, &coupling1_, &input_hp2_, &coupling2_,
                       &growl_low_, &growl_high_, &bass_peak2_, &output_hp_, &eq_low_, &eq_high_})
        Jump(*s);

    // Integer division: 44 samples at 44100 Hz, 48 at 48000 Hz.
    const int32_t gain_ramp = sample_rate_ / 1000;  // a millisecond
    for (t_smooth_var* g : {static_cast<t_smooth_var*>(&drive1_), static_cast<t_smooth_var*>(&level1_),
                            static_cast<t_smooth_var*>(&drive2_), static_cast<t_smooth_var*>(&level2_)})
        g->length = gain_ramp;
    drive1_.Jump(1.0f);
    level1_.Jump(1.0f);
    drive2_.Jump(10.0f);
    level2_.Jump(1.0f);
}

void GuitarAmplifierChain::SetPunch(float g, bool ramp) noexcept {
    ramped_biquad_set_peak_q(punch_.rb, W(700.0f), g, kPunchQ);
    if (!ramp) Jump(punch_);
}

void GuitarAmplifierChain::SetGrowl(float g, bool ramp) noexcept {
    ramped_biquad_set_shelf(growl_low_.rb, W(125.0f), g);
    // The high shelf follows only boosts: g = 0.5 gives low 0.5 and high 1, g = 2 gives 2 for
    // both.
    const float high = std::max(g, 1.0f);
    ramped_biquad_set_shelf2(growl_high_.rb, W(3200.0f), high);
    // std::max returns its first argument when the comparison fails, so a NaN g is still NaN here
    // and must be kept out of the stored gain.
    if (std::isfinite(high)) growl_high_gain_ = high;
    if (!ramp) {
        Jump(growl_low_);
        Jump(growl_high_);
    }
}

void GuitarAmplifierChain::SetEqLow(float g, bool ramp) noexcept {
    // True only for NaN, which std::clamp would let through. Zero becomes 0.0001 and infinity
    // becomes 10.
    if (g != g) return;
    g = std::clamp(g, kEqLowMin, kEqLowMax);
    eq_low_gain_ = g;
    ramped_biquad_set_shelf(eq_low_.rb, W(125.0f), g);
    if (!ramp) Jump(eq_low_);
}

void GuitarAmplifierChain::SetEqHigh(float g, bool ramp) noexcept {
    ramped_biquad_set_shelf2(eq_high_.rb, W(3200.0f), g);
    if (!ramp) Jump(eq_high_);
}

// The order matters: filters are snapped and cleared first, then the shapers reset, and only then
// are the three high-passes primed, since Jump would wipe the primed histories.
void GuitarAmplifierChain::Settle() noexcept {
    for (Section* s : {&bite_hp_a_, &bite_hp_b_, &bite_shelf_, &punch_, &coupling1_, &input_hp2_, &coupling2_,
                       &growl_low_, &growl_high_, &bass_peak2_, &output_hp_, &eq_low_, &eq_high_})
        Jump(*s);
    drive1_.Snap();
    level1_.Snap();
    drive2_.Snap();
    level2_.Snap();

    shaper1_.Reset();
    shaper2_.Reset();
    shaper3_.Reset();
    output_shaper_.Reset();

    const float bias = kBias;
    float last1 = 0.0f, last2 = 0.0f, last_out = 0.0f;
    // Feeds each biased shaper what it receives during silence until its output has had 64 samples
    // to settle. Gains play no part, because the bias is added after them. The third shaper gets
    // no bias and needs no priming.
    for (int i = 0; i < kPrimingRounds; ++i) {
        shaper1_.Process(&bias, &last1, 1);
        shaper2_.Process(&bias, &last2, 1);
        output_shaper_.Process(&bias, &last_out, 1);
    }
    // Sets up the high-passes as if the resting level had already been present for a while. From
    // empty histories, the first silent block would begin with a step from 0 to that level, heard
    // as a thump.
    coupling1_.h = t_biquad_history{last1, 0.0f, kPrimedOutput, 0.0f};
    coupling2_.h = t_biquad_history{last2, 0.0f, kPrimedOutput, 0.0f};
    output_hp_.h = t_biquad_history{last_out, 0.0f, kPrimedOutput, 0.0f};
}

void GuitarAmplifierChain::ProcessChannel1(const float* in, float* out, int n, bool bite) noexcept {
    // Filter, gain and shaper states live in the object, so the pieces join without a seam. Each
    // piece reads its input completely before writing output, so in and out may be the same
    // buffer.
    for (int done = 0; done < n; done += kMaxBlock)
        ProcessChannel1Block(in + done, out + done, std::min(kMaxBlock, n - done), bite);
}

void GuitarAmplifierChain::ProcessChannel2(const float* in, float* out, int n) noexcept {
    for (int done = 0; done < n; done += kMaxBlock)
        ProcessChannel2Block(in + done, out + done, std::min(kMaxBlock, n - done));
}

void GuitarAmplifierChain::ProcessChannel1Block(const float* in, float* out, int n, bool bite) noexcept {
    float a[kMaxBlock] = {};  // zeroed: the compiler cannot prove each stage fills what the next reads
    float b[kMaxBlock];
    for (int i = 0; i < n; ++i) {
        float u = in[i] + kBiquadAntiDenormal;
        // With bite off these three filters are skipped and their ramps and histories stand still.
        if (bite) {
            u = Tick2(bite_hp_a_.rb, bite_hp_a_.h, u);
            u = Tick1(bite_hp_b_.rb, bite_hp_b_.h, u);
            u = Tick1(bite_shelf_.rb, bite_shelf_.h, u);
        }
        u = Tick2(punch_.rb, punch_.h, u);
        // The bias goes in after the gain, so drive changes the signal around a fixed operating
        // point.
        a[i] = ApplyGain(drive1_, u) + kBias;
    }
    shaper1_.Process(a, b, n);
    for (int i = 0; i < n; ++i) {
        // The high-pass removes the constant level that the biased shaper leaves, so that the
        // level gain does not scale it; the next shaper then gets a fresh bias.
        const float u = Tick1(coupling1_.rb, coupling1_.h, b[i]);
        a[i] = ApplyGain(level1_, u) + kBias;
    }
    output_shaper_.Process(a, b, n);
    for (int i = 0; i < n; ++i) {
        // In this channel the equaliser follows the last shaper, so its boosts are not clipped.
        float u = Tick1(output_hp_.rb, output_hp_.h, b[i]);
        u = Tick1(eq_low_.rb, eq_low_.h, u);
        out[i] = Tick1(eq_high_.rb, eq_high_.h, u);
    }
}

void GuitarAmplifierChain::ProcessChannel2Block(const float* in, float* out, int n) noexcept {
    float a[kMaxBlock] = {};  // zeroed: the compiler cannot prove each stage fills what the next reads
    float b[kMaxBlock];
    for (int i = 0; i < n; ++i) a[i] = Tick2(input_hp2_.rb, input_hp2_.h, in[i]) * kChannel2InputGain + kBias;
    shaper2_.Process(a, b, n);
    for (int i = 0; i < n; ++i) {
        const float u = Tick1(coupling2_.rb, coupling2_.h, b[i]) * kChannel2DriveGain;
        // No bias here: the third shaper works around zero.
        a[i] = ApplyGain(drive2_, u);
    }
    shaper3_.Process(a, b, n);
    for (int i = 0; i < n; ++i) {
        // Level, growl, the bass peak and the equaliser all come before the output shaper in this
        // channel, so raising any of them also drives it harder.
        float u = ApplyGain(level2_, b[i]);
        u = Tick1(growl_low_.rb, growl_low_.h, u);
        u = Tick1(growl_high_.rb, growl_high_.h, u);
        u = Tick2(bass_peak2_.rb, bass_peak2_.h, u);
        u = Tick1(eq_low_.rb, eq_low_.h, u);
        u = Tick1(eq_high_.rb, eq_high_.h, u);
        a[i] = u + kBias;
    }
    output_shaper_.Process(a, b, n);
    // Runs last to take out the constant level left by the bias.
    for (int i = 0; i < n; ++i) out[i] = Tick1(output_hp_.rb, output_hp_.h, b[i]);
}

}  // namespace qvn::effects
