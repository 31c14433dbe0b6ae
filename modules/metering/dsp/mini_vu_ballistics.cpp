/*
 * Turns each channel's audio into an RMS and a peak reading in dB. Process clamps the input chunk
 * by chunk, feeds the channel's follower, then moves both readings by the block's duration. The
 * channels share one scratch buffer, so their Process calls must not overlap.
 */
#include "modules/metering/dsp/mini_vu_ballistics.h"

#include <algorithm>
#include <cmath>

namespace qvn::metering {

namespace {
constexpr float kRmsFall = 4.3333335f;   // dB per second
constexpr float kPeakFall = 8.666667f;   // dB per second
constexpr float kPeakHold = 0.1f;        // seconds
constexpr float kFloorLevel = -210.0f;

// Power 1 gives 20; the 1e-23 floor gives -230 + 20 = -210, matching kFloorLevel.
float Db(float power) noexcept { return std::min(10.0f * std::log10(std::max(power, 1e-23f)) + 20.0f, 20.0f); }
}  // namespace

void MiniVuBallistics::Init(int sample_rate) noexcept {
    sample_rate_ = static_cast<float>(sample_rate > 0 ? sample_rate : 44100);
    for (RmsFollower& f : follower_) f.Init(sample_rate_, 4.0f);
    Reset();
}

void MiniVuBallistics::Reset() noexcept {
    for (int c = 0; c < 2; ++c) {
        rms_[c] = peak_[c] = kRestLevel;
        hold_[c] = 0.0f;
    }
}

void MiniVuBallistics::Process(int c, const float* x, size_t n) noexcept {
    float power = follower_[c].state(), block_peak = 0.0f;
    for (size_t done = 0; done < n;) {
        const size_t m = std::min(n - done, static_cast<size_t>(kChunkFrames));
        for (size_t i = 0; i < m; ++i) limited_[i] = std::clamp(x[done + i], -3.0f, 3.0f);
        float piece_peak = 0.0f;
        follower_[c].Process(limited_, m, power, piece_peak);
        block_peak = std::max(block_peak, piece_peak);
        done += m;
    }
    const float t = static_cast<float>(n) / sample_rate_;
    rms_[c] = std::max(rms_[c] - kRmsFall * t, Db(power));
    // Silence becomes 1e-22, so the peak target bottoms out at -200, above the RMS floor.
    const float q = block_peak < 1e-11f ? 1e-22f : block_peak * block_peak;
    const float peak_db = Db(q);
    const float fall = kPeakFall * t;
    // The fall counts even during the hold, so a slightly lower peak takes over and restarts it:
    // 441 frames at 44100 Hz allow 0.087 dB.
    if (peak_db > peak_[c] - fall) {
        peak_[c] = peak_db;
        hold_[c] = kPeakHold;
    } else if (hold_[c] > 0.0f) {
        hold_[c] = static_cast<float>(static_cast<double>(hold_[c]) - static_cast<double>(t));
    } else {
        peak_[c] -= fall;
    }
}

void MiniVuBallistics::Fall(size_t n) noexcept {
    const float step = kRmsFall * static_cast<float>(n) / sample_rate_;
    // Peaks and hold timers stay untouched here.
    for (float& r : rms_) r = std::max(r - step, kFloorLevel);
}

}  // namespace qvn::metering
