/*
 * Turns a trigger into a mallet pulse: an impulse through a low-pass filter, partly multiplied by
 * high-passed noise. Strike designs the force filter, latches the noise share in mix_ and returns
 * the impulse's height; Process feeds that in for one sample and, while on, runs both filters on
 * every sample. Init sets rate and kind before Reset, whose filter designs use them.
 */
#include "modules/modal/dsp/noisy_mallet.h"

#include <algorithm>
#include <cmath>

#include "modular/chunk.h"
#include "modular/dsp/fast_exp2.h"

namespace qvn::modal {

namespace {

constexpr float kTwoPi = 6.2831853f;
constexpr float kInvPi = 0.31831014f;
constexpr float kThreshold = 0.1f;
constexpr float kMaxOmega = 2.9919932f;  // keeps both filters stable at any rate
// Fed between strikes. It lies far above the subnormal floats (below about 1.2e-38), so the
// decaying force filter settles near it rather than among them.
constexpr float kIdle = 1e-22f;
constexpr float kStrikeDamping = 0.71428573f;
// The ranges of the modulated parameters, which bound their modulation.
constexpr float kStiffnessLow = 2.0f, kStiffnessHigh = 5000.0f;
constexpr float kAmountLow = -4.0f, kAmountHigh = 4.0f;
constexpr float kNoiseLow = 250.0f, kNoiseHigh = 25000.0f;

inline float Read(const float* buffer, int32_t i) noexcept { return buffer ? buffer[i] : 0.0f; }

}  // namespace

void NoisyMallet::DesignForce(MalletBiquad& f, float hz, float sample_rate, float gain) noexcept {
    const float w = std::min(hz * kTwoPi / sample_rate, kMaxOmega);
    const float s = std::sin(w), c = std::cos(w);
    f.a1 = -2.0f * c / (1.0f + s);
    f.a2 = (1.0f - s) / (1.0f + s);
    // A unity-gain low-pass would have (1 - c) / 2 here; dividing by 10 * w as well keeps the
    // pulse's peak about level while higher stiffness shortens it. hz must be above 0.
    f.b0 = f.b2 = gain * (1.0f - c) / (20.0f * w * (1.0f + s));
    f.b1 = gain * (1.0f - c) / (10.0f * w * (1.0f + s));
}

void NoisyMallet::DesignNoise(MalletBiquad& f, float hz, float sample_rate, float q) noexcept {
    const float w = std::min(hz * kTwoPi / sample_rate, kMaxOmega);
    const float s = std::sin(w), c = std::cos(w);
    // q multiplies the sine, so it acts as a damping: 0.714 means a Q of 1 / (2 * 0.714) = 0.7.
    const float alpha = q * s;
    f.a1 = -2.0f * c / (1.0f + alpha);
    f.a2 = (1.0f - alpha) / (1.0f + alpha);
    f.b0 = f.b2 = (1.0f + c) / (2.0f * (1.0f + alpha));
    f.b1 = -(1.0f + c) / (1.0f + alpha);
}

void NoisyMallet::Init(float sample_rate, uint32_t seed, Kind kind) noexcept {
    kind_ = kind;
    sample_rate_ = sample_rate;
    random_.Seed(seed);
    // Set here because Reset clears it for kQvn only.
    mix_ = 0.0f;
    on_ = true;
    Reset();
}

float NoisyMallet::ForceGain() const noexcept {
    // At 44100 Hz both kinds give 110.25.
    return kind_ == Kind::kOb ? sample_rate_ * 0.0025f : 110.25f;
}

float NoisyMallet::NoiseFrequency(bool limited) const noexcept {
    if (kind_ == Kind::kOb) return values.noise_frequency;
    const float f = values.noise_frequency * fast_exp2(values.noise_frequency_offset);
    return limited ? std::clamp(f, kNoiseLow, kNoiseHigh) : f;
}

void NoisyMallet::Reset() noexcept {
    fired_ = manual_ = false;
    needs_clear_ = true;
    cleared_frames_ = 0;
    DesignNoise(noise_, NoiseFrequency(false), sample_rate_, 1.0f);
    noise_.Clear();
    DesignForce(force_, values.stiffness, sample_rate_, ForceGain());
    force_.Clear();
    if (kind_ == Kind::kQvn) mix_ = 0.0f;
}

void NoisyMallet::SetOn(bool on) noexcept {
    if (on && !on_) {
        force_.Clear();
        noise_.Clear();
        fired_ = false;
    }
    on_ = on;
    // Makes the next Process call while off zero the output again.
    needs_clear_ = true;
    cleared_frames_ = 0;
}

float NoisyMallet::Strike(int32_t i, const float* strength_in, const float* stiffness_in, const float* amount_in,
                          bool manual) noexcept {
    const Values& v = values;
    float stiffness = v.stiffness;
    if (kind_ == Kind::kQvn)
        stiffness = std::clamp(stiffness * fast_exp2(v.stiffness_offset), kStiffnessLow, kStiffnessHigh);
    const float k = std::clamp(stiffness * fast_exp2(v.stiffness_mod * Read(stiffness_in, i)), 10.0f, 20000.0f);
    DesignForce(force_, k, sample_rate_, ForceGain());
    if (noise_dirty_) {
        DesignNoise(noise_, NoiseFrequency(true), sample_rate_, kStrikeDamping);
        noise_dirty_ = false;
    }
    const float modulation = v.noise_amount_mod * Read(amount_in, i);
    if (kind_ == Kind::kOb) {
        const float g = std::atan(modulation + v.noise_amount) * kInvPi + 0.5f;
        // An amount of 1 without modulation gives atan(1) / pi + 0.5 = 0.75, cubed to 0.42 for a
        // trigger.
        mix_ = manual ? g : g * g * g;
    } else {
        const float n = std::clamp(v.noise_amount + v.noise_amount_offset, kAmountLow, kAmountHigh);
        float g = std::atan(2.0f * (modulation + n) - 1.0f) * kInvPi + 0.5f;
        const float lo = manual ? 0.05f : 0.035224f;
        const float hi = manual ? 0.95f : 0.999f;
        // Snaps the ends to exact values. At amount -4 without modulation g is atan(-9) / pi +
        // 0.5, about 0.03522, which becomes 0; at 4 it is 0.955, which only a manual strike turns
        // into 1.
        if (g < lo) g = 0.0f;
        if (g > hi) g = 1.0f;
        mix_ = g;
    }
    return v.strength * fast_exp2(v.strength_mod * Read(strength_in, i));
}

void NoisyMallet::Process(const float* trigger, const float* strength_in, const float* stiffness_in,
                          const float* amount_in, float* out, int32_t frames) noexcept {
    if (!out || frames <= 0) return;
    if (!on_) {
        if (needs_clear_) {
            force_.Clear();
            noise_.Clear();
            fired_ = false;
            needs_clear_ = false;
        }
        // The output is zeroed once, as far as the longest block reaches.
        const int32_t n = std::min(frames, kChunkFrames);
        // Later calls write only frames not yet zeroed: 32 frames and then 64 fills 32 .. 63 the
        // second time, if kChunkFrames allows. The caller must therefore keep passing the same
        // buffer and leave its contents alone.
        if (n > cleared_frames_) {
            std::fill(out + cleared_frames_, out + n, 0.0f);
            cleared_frames_ = n;
        }
        return;
    }
    for (int32_t i = 0; i < frames; ++i) {
        const float x = Read(trigger, i);
        float u = kIdle;
        // Fires once per rise; the trigger must fall below 0.1 to rearm, and exactly 0.1 changes
        // nothing.
        if (x > kThreshold && !fired_) {
            u = Strike(i, strength_in, stiffness_in, amount_in, false);
            fired_ = true;
        } else if (x < kThreshold) {
            fired_ = false;
        }
        if (manual_) {
            manual_ = false;
            // Replaces a trigger's strike on the same sample and leaves fired_ alone.
            u = Strike(i, strength_in, stiffness_in, amount_in, true);
        }
        const float y = force_.Run(u);
        const float m = noise_.Run(2.0f * static_cast<float>(random_.Next()) / 32768.0f - 1.0f);
        out[i] = ((1.0f - mix_) + mix_ * m) * y;
    }
    // A non-finite input (a NaN strength modulation) must not keep the filters blown up.
    if (std::isfinite(force_.w1 + force_.w2 + noise_.w1 + noise_.w2 + mix_)) return;
    force_.Clear();
    noise_.Clear();
    if (!std::isfinite(mix_)) mix_ = 0.0f;
    std::fill(out, out + frames, 0.0f);
}

}  // namespace qvn::modal
