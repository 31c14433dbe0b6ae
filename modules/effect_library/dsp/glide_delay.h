#pragma once
// The plain delay line of "static_delay" and "sync_delay": a power-of-two
// line whose read point moves to a new delay along a one-second one-pole
// path, read with quadratic interpolation while it moves and at whole
// samples once it has arrived. Beside it, the quadratic weights the
// ping-pong delay reads with too, and the clock-pulse span measurement.
#include <cstdint>
#include <vector>

namespace qvn::effect_library {

// The weights of the samples at whole distances k, k + 1, k + 2 for the
// fraction u of a read at distance k + u.
struct QuadraticWeights {
    float w0, w1, w2;
};
inline QuadraticWeights QuadraticWeightsAt(float u) noexcept {
    return {(0.5f * u - 0.25f) * (u - 1.5f), -(u + 0.5f) * (u - 1.5f), (0.5f * u - 0.25f) * (u + 0.5f)};
}
inline float QuadraticRead(const float* line, int32_t mask, int32_t t, const QuadraticWeights& w) noexcept {
    return w.w0 * line[t] + w.w1 * line[(t - 1) & mask] + w.w2 * line[(t - 2) & mask];
}

class GlideDelay {
public:
    // The line length a rate needs for five seconds: 131072 up to 24 kHz,
    // doubling per doubling of the rate, 1048576 at most.
    static int32_t LineLengthFor(float rate) noexcept;

    // Allocates the zeroed line (construction only).
    void Init(float rate, int32_t length);
    void SetSampleRate(float rate) noexcept { rate_ = rate; }

    // Glides to `samples` over one second; with a rate below one sample per
    // second the delay jumps.
    void GlideTo(float samples) noexcept;

    // One sample in, one out.
    float Step(float x) noexcept;

    float Current() const noexcept { return current_; }
    float Target() const noexcept { return target_; }
    bool Gliding() const noexcept { return glide_left_ > 0; }
    int32_t Length() const noexcept { return mask_ + 1; }
    // Whole samples between the write and the read point.
    int32_t ReadDistance() const noexcept { return (write_ - read_) & mask_; }

private:
    std::vector<float> line_;
    int32_t mask_ = 0;
    float rate_ = 44100.0f;
    int32_t write_ = 0, read_ = 0;
    float current_ = 0.0f, target_ = 0.0f, k_ = 0.0f, k_minus_1_ = 0.0f;
    int32_t glide_left_ = 0;
};

// Rising edges of a clock input (threshold 0.1), measured over a span of
// `Intervals` edge intervals.
class PulseSpan {
public:
    static constexpr int32_t kIntervals = 62;
    // One sample of the clock input: true, with `span` the samples the last
    // 62 intervals took, when this sample completes a measurement.
    bool Sample(float clock, int32_t& span) noexcept {
        bool done = false;
        if (clock < 0.1f) {
            gate_ = 0;
        } else if (gate_ == 0) {
            gate_ = 1;
            accumulated_ += since_;
            if (edges_ < kIntervals - 1) {
                ++edges_;
                since_ = 0;
            } else {
                span = accumulated_;
                done = true;
                edges_ = accumulated_ = since_ = 0;
            }
        }
        if (since_ < 1000000000) ++since_;
        return done;
    }

private:
    int32_t gate_ = 0, since_ = 0, accumulated_ = 0, edges_ = 0;
};

}  // namespace qvn::effect_library
