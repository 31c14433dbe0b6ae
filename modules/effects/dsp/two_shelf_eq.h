#pragma once
// A first-order high shelf at 1000 Hz into a first-order low shelf at 100 Hz,
// each gain in octaves of amplitude (1 = x2 at the far end of its shelf).
// Gain changes glide over 400 control ticks of 10 frames (4000 frames); a
// loaded value or a reset jumps.
#include <cstdint>

#include "modular/dsp/control_followers.h"

namespace qvn::effects {

// One first-order shelf section in direct form II.
struct FirstOrderShelf {
    float a = 0.0f, b0 = 1.0f, b1 = 0.0f, s = 0.0f;

    // Gain 2^octaves at the Nyquist frequency (`high`) or at DC, 1 at the other end.
    void Design(bool high, float corner_hz, float sample_rate, float octaves) noexcept;
    float Run(float x) noexcept {
        const float u = x - a * s;
        const float y = b1 * s + b0 * u;
        s = u;
        return y;
    }
};

class TwoShelfEq {
public:
    // Gains beyond this many octaves (about 144 dB) would overflow the
    // designs, so they are held here.
    static constexpr float kGainLimit = 24.0f;

    void Init(float sample_rate) noexcept { sample_rate_ = sample_rate; }
    void SetCorners(float high_hz, float low_hz) noexcept {
        high_corner_ = high_hz;
        low_corner_ = low_hz;
    }
    // New gain targets; `loaded` (a state load) makes them jump.
    void SetGains(float high, float low, bool loaded) noexcept {
        high_target_ = high;
        low_target_ = low;
        clock_.MarkChanged(loaded);
    }
    // Clears the states; the gains jump at the next block.
    void Reset() noexcept {
        high_.s = low_.s = 0.0f;
        clock_.MarkChanged(true);
    }
    void Process(const float* in, float* out, uint32_t frames) noexcept;

    float HighGain() const noexcept { return high_gain_.Value(); }
    float LowGain() const noexcept { return low_gain_.Value(); }
    const FirstOrderShelf& High() const noexcept { return high_; }
    const FirstOrderShelf& Low() const noexcept { return low_; }

private:
    float sample_rate_ = 44100.0f;
    float high_corner_ = 1000.0f, low_corner_ = 100.0f;
    float high_target_ = 0.0f, low_target_ = 0.0f;
    ControlClock clock_;
    ControlFollower high_gain_, low_gain_;
    FirstOrderShelf high_, low_;
};

}  // namespace qvn::effects
