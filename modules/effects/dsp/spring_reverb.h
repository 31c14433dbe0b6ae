#pragma once
// Three modelled springs in parallel. Each spring is a pair of delay rails
// (the wave going out and the wave coming back) joined at both ends: at the
// far end a long allpass smears the wave (the spring's dispersion) and a
// low-pass with a fixed loss sends it back; one scattering junction part-way
// along the rails reflects a little of each wave. The springs differ only in
// length (35, 38, 41 ms); their outputs are averaged. One Spring with its
// shape set from outside is also the wave-guide family's "spring_reverb".
//
// All storage is inside the object (about 768 KB): allocate it with the
// module, never on a stack.
#include <cstdint>

#include "modular/dsp/ramped_biquad.h"

namespace qvn::effects {

class Spring {
public:
    static constexpr int kRailSize = 16384;
    static constexpr int kMask = kRailSize - 1;
    static constexpr float kJunction = -0.10680687f;
    static constexpr float kFeedback = 0.787f;
    static constexpr float kAllpass = 0.495f;

    void Init(int sample_rate, float delay_seconds) noexcept;
    // Rails, allpass histories and the damping state to zero (so a cleared
    // spring is silent); the indices stay.
    void Clear() noexcept;
    // The rails and the damping state only: the allpass keeps its history.
    void ClearRails() noexcept;

    // The shape of the spring, as Init sets it for a guitar spring. A new
    // length re-places the read positions behind the writes.
    void SetLength(int samples) noexcept;
    void SetJunctionOffset(int samples) noexcept { junction_ = samples < 0 ? 0 : (samples > kMask ? kMask : samples); }
    void SetJunctionCoefficient(float r) noexcept { junction_coefficient_ = r; }
    void SetFeedback(float gain) noexcept { feedback_ = gain; }
    void SetAllpass(float gain, int delay) noexcept {
        allpass_gain_ = gain;
        allpass_delay_ = delay < 0 ? 0 : (delay > kMask ? kMask : delay);
    }
    // The far end's low-pass, from its corner times the sample period.
    void SetDamping(float omega_t) noexcept;
    // One input sample (already high-passed); returns the spring's output.
    float Tick(float u) noexcept;

    int Length() const noexcept { return length_; }
    int JunctionOffset() const noexcept { return junction_; }
    int AllpassDelay() const noexcept { return allpass_delay_; }

private:
    int length_ = 1;
    int junction_ = 0;
    int allpass_delay_ = 1;
    int forward_write_ = 0, forward_read_ = 0;
    int return_write_ = 0, return_read_ = 0;
    int allpass_in_ = 0, allpass_out_ = 0;
    float c1_ = 0.0f, c0_ = 0.0f;
    float junction_coefficient_ = kJunction, feedback_ = kFeedback, allpass_gain_ = kAllpass;
    float damping_state_ = 0.0f;
    float forward_[kRailSize] = {};
    float return_[kRailSize] = {};
    float allpass_in_history_[kRailSize] = {};
    float allpass_out_history_[kRailSize] = {};
};

class SpringReverb {
public:
    static constexpr int kSprings = 3;
    static constexpr float kDelaySeconds[kSprings] = {0.035f, 0.038f, 0.041f};

    void Init(int sample_rate) noexcept;
    // Springs emptied, input high-pass settled and cleared.
    void Reset() noexcept;
    // The average of the springs for one dry input sample.
    float Tick(float x) noexcept;

    const Spring& SpringAt(int k) const noexcept { return springs_[k]; }

private:
    t_ramped_biquad highpass_{};
    t_biquad_history highpass_history_{};
    Spring springs_[kSprings];
};

}  // namespace qvn::effects
