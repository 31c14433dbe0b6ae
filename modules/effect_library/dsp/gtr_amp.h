#pragma once
// The guitar amp record effect: the preamp tone stack, then a loudspeaker
// (a first-order high-pass for its low end into a resonant second-order
// low-pass for its high end), then an output gain. Each part can be switched
// out; switching one clears its states at the next control tick. Settings
// glide over 400 control ticks of 10 frames; a state load, a reset and the
// first block jump.
#include <cstdint>

#include "modular/dsp/control_followers.h"
#include "modules/effect_library/dsp/tone_stack.h"

namespace qvn::effect_library {

class GtrAmp {
public:
    struct Settings {
        float frequency, highpass_level, dry;
        float speaker_low, speaker_high, speaker_q;
        float gain_db;
        int32_t tone_on, speaker_on;
    };

    void Init(float sample_rate) noexcept { rate_ = sample_rate; }
    void MarkChanged(bool loaded) noexcept { clock_.MarkChanged(loaded); }
    // Clears every filter state; the next block jumps to the settings.
    void Reset() noexcept;
    // in and out may be the same array.
    void Process(const float* in, float* out, int32_t n, const Settings& settings) noexcept;

    const ToneStackFilter& Tone() const noexcept { return tone_; }
    float OutputGain() const noexcept { return gain_; }

private:
    enum { kFrequency, kLevel, kDry, kLow, kHigh, kQ, kGain, kFollowers };
    void Tick() noexcept;

    float rate_ = 44100.0f;
    qvn::ControlClock clock_;
    qvn::ControlFollower follower_[kFollowers];
    int32_t tone_on_ = 1, speaker_on_ = 1;            // read at the block start
    int32_t tone_used_ = 1, speaker_used_ = 1;        // at the last tick
    ToneStackFilter tone_;
    float b0l_ = 1.0f, b1l_ = 0.0f, a1l_ = 0.0f, s3_ = 0.0f;
    float b0h_ = 1.0f, b1h_ = 0.0f, b2h_ = 0.0f, a1h_ = 0.0f, a2h_ = 0.0f, z1_ = 0.0f, z2_ = 0.0f;
    float gain_ = 1.0f;
};

}  // namespace qvn::effect_library
