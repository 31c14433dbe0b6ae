#pragma once
// The distortion: three voicing filters shape the tone before the clipper,
// the signal is driven into one of six soft-clipping curves at eight times
// the sample rate, filtered back down, then a tone control (a low shelf
// below 200 Hz or a high shelf above 3 kHz) and the output level. Seven
// voicings pick filters and curve; each also names the drive, tone and
// level it is meant to be played with. Framework-free.
#include <cstdint>

#include "modular/dsp/onoff_fade.h"
#include "modular/dsp/ramped_biquad.h"

namespace qvn::effects {

// Polyphase 8x interpolator (a 4x stage of 27 taps, then a 2x stage of 8)
// and decimator (an 8x-to-4x stage of 11 taps, then the 27 taps again).
// Linear and fixed; with the clipper in its identity region the chain has a
// gain of about 0.137 at low frequencies.
class DistortionOversampler8x {
public:
    static constexpr int kFactor = 8;

    void Upsample(float x, float out[kFactor]) noexcept;
    float Downsample(const float in[kFactor]) noexcept;
    void Reset() noexcept;

private:
    float input_history_[7] = {};    // newest first, [0] the current input
    float stage4_history_[3] = {};   // the previous 4x samples, newest first
    float shaped_history_[10] = {};  // previous shaped 8x samples, newest first
    float decimated_history_[23] = {};  // previous 4x samples of the decimator, newest first
};

enum class DistortionCurve : int32_t { kA, kB, kC, kD, kE, kF };

// Identity between two knees, bending toward a limit outside them.
float DistortionShape(DistortionCurve curve, float s) noexcept;

struct DistortionVoicing {
    float pre_k, pre_gain;             // low shelf, K = 2 pi f
    float peak_k, peak_gain, peak_q;
    float post_k, post_gain;           // high shelf
    float drive, tone, level;          // what the voicing is played with
    DistortionCurve curve;
};

constexpr int32_t kDistortionTypeCount = 7;
// Null for a type outside 0..6.
const DistortionVoicing* DistortionVoicingOf(int32_t type) noexcept;

class Distortion {
public:
    static constexpr int32_t kRampLength = 30;

    Distortion() = default;
    Distortion(const Distortion&) = delete;
    Distortion& operator=(const Distortion&) = delete;

    void Init(float sample_rate) noexcept;
    // Designs the three voicing filters of a type (glide over 30 samples);
    // false, and nothing changed, for a type outside 0..6.
    bool SetVoicing(int32_t type) noexcept;
    void SetTone(float tone) noexcept;
    // Read once per block.
    void SetDrive(float drive) noexcept { drive_ = drive; }
    void SetLevel(float level) noexcept { level_ = level; }
    // Loading switches at once; a message fades over 50 ms.
    void SwitchAt(bool on, bool fade) noexcept { onoff_fade_switch(fade_, on, fade); }

    void Process(const float* in, float* out, int32_t n) noexcept;

    const t_onoff_fade& Fade() const noexcept { return fade_; }
    DistortionCurve Curve() const noexcept { return curve_; }

private:
    float sample_rate_ = 44100.0f;
    t_onoff_fade fade_{};
    float drive_ = 1.0f;
    float level_ = 1.0f;
    float tone_ = 1.0f;
    DistortionCurve curve_ = DistortionCurve::kA;
    t_ramped_biquad pre_{}, peak_{}, post_{}, tone_low_{}, tone_high_{};
    t_biquad_history pre_history_, peak_history_, post_history_;
    float tone_x1_ = 0.0f, tone_y1_ = 0.0f;
    DistortionOversampler8x oversampler_;
};

}  // namespace qvn::effects
