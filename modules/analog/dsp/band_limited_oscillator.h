#pragma once
// The band-limited sawtooth and pulse of the analog VCO. Every discontinuity
// is written as a windowed-sinc impulse of the step's height at its exact
// fractional time; a leaky integrator turns the impulse train into steps (the
// sawtooth adds its ramp as a constant slope per sample). Hard sync, the
// sub-oscillator and pulse-width modulation are all edges: a time and a height.
//
// Framework-free: the owner steps its period ramps and hands the current
// values to one Step call per sample.
#include <cstdint>

namespace qvn::analog {

// The impulse h(e) = sinc(e) x (0.5 + 0.5 cos(e pi / 13.5)) over +-13 samples,
// 32 entries per sample; entry 416 (e = 0) is 1.
constexpr int32_t kImpulseSpan = 13;
constexpr int32_t kImpulseSteps = 32;
constexpr int32_t kImpulseTableSize = 2 * kImpulseSpan * kImpulseSteps + 1;  // 833
const float* vco_impulse_table() noexcept;

struct VcoEdge {
    float base = 0.0f;         // height of the step the edge adds to the integrator
    float sub_pattern = 0.0f;  // +1, -1 or 0: the edge's share of the sub-oscillator
    float amplitude = 0.0f;    // base + sub amount x sub pattern
    float age = 0.0f;          // samples since the edge's nominal time
    float fraction = 0.0f;     // of 32 x age at placement
    int32_t index = 0;         // into the impulse table, + 32 per sample
    bool active = false;
    int32_t kind = 0;          // pulse: 1 = the high segment follows, 0 = the low one
};

// Sixteen edges in a ring; a new edge always takes the record after the
// current one (cutting its impulse if it still sounds).
class VcoEdgeRing {
public:
    static constexpr int32_t kEdges = 16;

    // Alternating +1/-1 steps (kinds 1/0), the sub on every other +1 edge.
    void PreparePulse() noexcept;
    // Only +1 steps, the sub alternating +1/-1, placed far in the past.
    void PrepareSaw() noexcept;
    // Above 0.01 the sub takes part, else every edge is its base step.
    void SetSubAmount(float s) noexcept;

    VcoEdge& Current() noexcept { return edges_[current_]; }
    VcoEdge& Next() noexcept { return edges_[(current_ + 1) % kEdges]; }
    const VcoEdge& Edge(int32_t j) const noexcept { return edges_[j]; }
    // The next record becomes the current edge, `age` samples old.
    void Place(float age) noexcept;

    // An edge more than a sample late is placed 0.99 late: one edge, never one per missed segment.
    static float Lateness(float x) noexcept { return x < 1.0f ? x : 0.99f; }

    // The impulses of this sample, ages advanced; `kEffective` picks the amplitude with the sub.
    template <bool kEffective>
    float Sum() noexcept;

private:
    template <bool kEffective>
    static float Value(VcoEdge& e, const float* table) noexcept;

    VcoEdge edges_[kEdges];
    int32_t current_ = 0;
};

// The generator state over the ring: integrator, sawtooth phase and slope,
// samples since the last master reset.
class BandLimitedOscillator {
public:
    static constexpr float kLeak = 0.999995f;
    static constexpr float kSawLeak = 0.9995f;

    VcoEdgeRing ring;
    float integrator = 0.0f;
    float phase = 0.0f;
    float slope = 0.0f;
    float master_count = 0.0f;

    // Free pulse: low for period - high, then high for `high` samples.
    float StepPulse(float period, float high) noexcept;
    // The pulse restarted (low segment first) every `master` samples.
    float StepSyncPulse(float period, float high, float master) noexcept;
    // Rising sawtooth, each edge dropping it by 1 (1 +- sub).
    float StepSaw(float period) noexcept;
    // The sawtooth restarted every `master` samples.
    float StepSyncSaw(float period, float master) noexcept;

private:
    float Segment(const VcoEdge& e, float period, float high) const noexcept {
        return e.kind == 1 ? high : period - high;
    }
};

// The DC fix: subtracts a unit-gain two-pole low-pass whose poles sit at
// w (-0.97612125 +- 0.21722645 j), a high-pass about two octaves below the
// oscillator when the cutoff follows it.
struct VcoDcFix {
    float g = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float x1 = 0.0f, s1 = 0.0f, s2 = 0.0f;

    void Design(float cutoff_hz, float design_rate) noexcept;
    void Clear() noexcept { x1 = s1 = s2 = 0.0f; }
    float Process(float x) noexcept {
        const float s = g * x1 - a1 * s1 - a2 * s2;
        s2 = s1;
        s1 = s;
        x1 = x;
        return x - s;
    }
};

}  // namespace qvn::analog
