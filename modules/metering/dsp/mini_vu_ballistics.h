#pragma once
// The small stereo meter's display ballistics: per channel a 4-second RMS
// that rises at once and falls 4.333 dB per second, and a block peak held
// for 0.1 s that then falls 8.667 dB per second. Readings are dB above a
// reference 20 dB below full scale, capped at 20.
#include <cstddef>

#include "modular/chunk.h"
#include "modular/dsp/rms_follower.h"

namespace qvn::metering {

class MiniVuBallistics {
public:
    static constexpr float kRestLevel = -100.0f;

    void Init(int sample_rate) noexcept;
    // Readings back to -100 dB, hold timers 0; the RMS state carries on.
    void Reset() noexcept;
    // One block of channel c (0 left, 1 right); the readings follow.
    void Process(int c, const float* x, size_t n) noexcept;
    // A block the module slept through: the RMS readings fall, not below -210.
    void Fall(size_t n) noexcept;

    float rms(int c) const noexcept { return rms_[c]; }
    float peak(int c) const noexcept { return peak_[c]; }

private:
    float sample_rate_ = 44100.0f;
    RmsFollower follower_[2];
    float rms_[2] = {kRestLevel, kRestLevel};
    float peak_[2] = {kRestLevel, kRestLevel};
    float hold_[2] = {0.0f, 0.0f};
    float limited_[kChunkFrames] = {};
};

}  // namespace qvn::metering
