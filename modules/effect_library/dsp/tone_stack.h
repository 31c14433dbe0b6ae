#pragma once
// The guitar preamp tone stack: a scaled dry path plus a first-order low-pass
// branch at f + 50 Hz whose level falls as its corner rises (DC gain
// 113 / (2 pi (f + 50))) plus a first-order high-pass branch at 2500 Hz
// scaled by (a - 0.051), all times 8. ToneStack glides its three settings at
// the control rate; the guitar amp effect runs the same filter inside its
// own chain.
#include <cstdint>

#include "modular/dsp/control_followers.h"

namespace qvn::effect_library {

struct ToneStackFilter {
    float g = 1.0f, c = 0.0f;    // low-pass branch: gain, feedback
    float t0 = 1.0f, t1 = 0.0f;  // high-pass branch: gain, feedback
    float d = 0.0f;              // dry gain
    float b1 = 0.0f, h1 = 0.0f;  // branch states

    // f in Hz (the corner is f + 50 Hz).
    void SetFrequency(float f, float rate) noexcept;
    // The high-pass branch's level a (its gain is a - 0.051).
    void SetHighpassLevel(float a, float rate) noexcept;
    // Never negative.
    void SetDry(float dry) noexcept { d = dry > 0.0f ? dry : 0.0f; }
    void Clear() noexcept { b1 = h1 = 0.0f; }

    float Run(float x) noexcept {
        const float b = x - c * b1;
        const float h = x - t1 * h1;
        const float y = 8.0f * (x * d + (b1 + b) * g + (h - h1) * t0);
        b1 = b;
        h1 = h;
        return y;
    }
};

// "tone_stack": the filter with its settings gliding over 400 control ticks
// of 10 frames (a state load or the first block jumps).
class ToneStack {
public:
    struct Settings {
        float frequency, highpass_level, dry;
    };

    void Init(float sample_rate) noexcept { rate_ = sample_rate; }
    void MarkChanged(bool loaded) noexcept { clock_.MarkChanged(loaded); }
    // The next frame is a control tick; states and glides stay.
    void TickNow() noexcept { clock_.TickNow(); }
    // in and out may be the same array.
    void Process(const float* in, float* out, int32_t n, const Settings& settings) noexcept;

    const ToneStackFilter& Filter() const noexcept { return filter_; }

private:
    float rate_ = 44100.0f;
    qvn::ControlClock clock_;
    qvn::ControlFollower frequency_, level_, dry_;
    ToneStackFilter filter_;
};

}  // namespace qvn::effect_library
