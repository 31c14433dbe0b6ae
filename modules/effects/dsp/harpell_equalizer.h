#pragma once
// The four-band mono equaliser: low shelf, two peaks, high shelf, and a
// bypass that cross-fades. The usual path redesigns cookbook bands at the
// control rate from followers that glide over 4000 frames; the compatibility
// path runs four ramped biquads (first-order shelves, second-order peaks)
// designed directly from the parameter values.
#include <cstdint>

#include "modular/dsp/control_followers.h"
#include "modular/dsp/ramped_biquad.h"
#include "modules/effects/dsp/cookbook_band.h"

namespace qvn::effects {

// The parameter values the followers aim at (gains in dB, frequencies in
// Hz; on is 0 or 1).
struct HarpellEqualizerTargets {
    float low_gain, low_freq, high_gain, high_freq;
    float mid1_gain, mid1_freq, mid1_q;
    float mid2_gain, mid2_freq, mid2_q;
    float on;
};

class HarpellEqualizer {
public:
    enum Band { kLow, kMid1, kMid2, kHigh, kBands };

    void Init(float sample_rate) noexcept;
    // Clears every history; the next block jumps the followers.
    void Reset() noexcept;
    void MarkChanged(bool loaded) noexcept { clock_.MarkChanged(loaded); }

    // The compatibility path's designs, straight from parameter values.
    void DesignCompatShelf(Band band, float hz, float gain_db) noexcept;
    void DesignCompatPeak(Band band, float hz, float gain_db, float q) noexcept;

    void Process(const float* in, float* out, int32_t n, const HarpellEqualizerTargets& targets,
                 bool compat) noexcept;

    const ControlClock& Clock() const noexcept { return clock_; }
    const CookbookBand& Direct(Band band) const noexcept { return direct_[band]; }
    float Bypass() const noexcept { return followers_[kOn].Value(); }

private:
    enum Follower { kLowGain, kLowFreq, kHighGain, kHighFreq, kMid1Gain, kMid1Freq, kMid1Q, kMid2Gain, kMid2Freq,
                    kMid2Q, kOn, kFollowers };
    void Tick() noexcept;
    float RunCompat(float x) noexcept;

    float sample_rate_ = 44100.0f;
    ControlFollower followers_[kFollowers];
    ControlClock clock_;
    CookbookBand direct_[kBands];
    BandState direct_state_[kBands];
    t_ramped_biquad compat_[kBands]{};
    t_biquad_history compat_state_[kBands];
};

}  // namespace qvn::effects
