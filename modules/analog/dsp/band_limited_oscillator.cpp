#include "modules/analog/dsp/band_limited_oscillator.h"

#include <cmath>

namespace qvn::analog {
namespace {

struct ImpulseTable {
    float h[kImpulseTableSize];
    ImpulseTable() noexcept {
        constexpr double kPi = 3.14159265358979323846;
        for (int32_t i = 0; i < kImpulseTableSize; ++i) {
            const double e = static_cast<double>(i) / kImpulseSteps - kImpulseSpan;
            // The window is a little wider than the span (pi / 13.5): not zero at its ends.
            const double window = 0.5 + 0.5 * std::cos(0.23271057 * e);
            h[i] = i == kImpulseSpan * kImpulseSteps ? 1.0f
                                                     : static_cast<float>(std::sin(kPi * e) / (kPi * e) * window);
        }
    }
};

}  // namespace

const float* vco_impulse_table() noexcept {
    static const ImpulseTable table;
    return table.h;
}

void VcoEdgeRing::PreparePulse() noexcept {
    for (int32_t j = 0; j < kEdges; ++j) {
        VcoEdge& e = edges_[j];
        e = VcoEdge{};
        e.base = j % 2 == 0 ? 1.0f : -1.0f;
        e.sub_pattern = j % 4 == 0 ? 1.0f : (j % 4 == 2 ? -1.0f : 0.0f);
        e.amplitude = e.base;
        e.kind = j % 2;
    }
    current_ = 0;
}

void VcoEdgeRing::PrepareSaw() noexcept {
    for (int32_t j = 0; j < kEdges; ++j) {
        VcoEdge& e = edges_[j];
        e = VcoEdge{};
        e.base = 1.0f;
        e.sub_pattern = j % 2 == 0 ? 1.0f : -1.0f;
        e.amplitude = e.base;
        e.age = -100.0f;
        e.index = -100 * kImpulseSteps;
    }
    current_ = 0;
}

void VcoEdgeRing::SetSubAmount(float s) noexcept {
    for (VcoEdge& e : edges_) e.amplitude = s > 0.01f ? e.base + s * e.sub_pattern : e.base;
}

void VcoEdgeRing::Place(float age) noexcept {
    current_ = (current_ + 1) % kEdges;
    VcoEdge& e = edges_[current_];
    const float scaled = static_cast<float>(kImpulseSteps) * age;
    const float whole = std::floor(scaled);
    e.age = age;
    e.index = static_cast<int32_t>(whole);
    e.fraction = scaled - whole;
    e.active = true;
}

template <bool kEffective>
float VcoEdgeRing::Value(VcoEdge& e, const float* t) noexcept {
    const int32_t i = e.index;
    if (i < 0) return 0.0f;
    if (i >= kImpulseTableSize - 1) {
        e.active = false;
        return 0.0f;
    }
    const float a = kEffective ? e.amplitude : e.base;
    return a * (t[i] + e.fraction * (t[i + 1] - t[i]));
}

template <bool kEffective>
float VcoEdgeRing::Sum() noexcept {
    const float* t = vco_impulse_table();
    VcoEdge& c = edges_[current_];
    float sum = c.active ? Value<kEffective>(c, t) : 0.0f;
    c.index += kImpulseSteps;  // the current edge keeps counting: it times the next one
    c.age += 1.0f;
    // The records behind it while they sound; at most the other fifteen, so a
    // ring that sounds whole is never walked round twice.
    int32_t j = current_;
    for (int32_t n = 1; n < kEdges; ++n) {
        j = (j + kEdges - 1) % kEdges;
        VcoEdge& e = edges_[j];
        if (!e.active) break;
        sum += Value<kEffective>(e, t);
        e.index += kImpulseSteps;
        e.age += 1.0f;
    }
    return sum;
}

template float VcoEdgeRing::Sum<true>() noexcept;
template float VcoEdgeRing::Sum<false>() noexcept;

float BandLimitedOscillator::StepPulse(float period, float high) noexcept {
    const float delta = ring.Current().age - Segment(ring.Current(), period, high);
    if (delta >= 0.0f) ring.Place(VcoEdgeRing::Lateness(delta));
    integrator = integrator * kLeak + ring.Sum<true>();
    return -integrator;
}

float BandLimitedOscillator::StepSyncPulse(float period, float high, float master) noexcept {
    const float delta_master = master_count - master;
    const float delta = ring.Current().age - Segment(ring.Current(), period, high);
    if (delta_master < 0.0f) {
        if (delta >= 0.0f) ring.Place(VcoEdgeRing::Lateness(delta));
    } else {
        // The slave edge fell before the reset: it still sounds.
        if (delta >= 0.0f && delta > delta_master) ring.Place(VcoEdgeRing::Lateness(delta));
        master_count = VcoEdgeRing::Lateness(delta_master);
        // The slave restarts with its low segment: while low, the edge to
        // high moves to one low segment after the reset; else it drops now.
        if (ring.Next().base <= 0.0f) {
            ring.Place(master_count - Segment(ring.Current(), period, high));
        } else {
            ring.Place(master_count);
        }
    }
    integrator = integrator * kLeak + ring.Sum<false>();
    master_count += 1.0f;
    return -integrator;
}

float BandLimitedOscillator::StepSaw(float period) noexcept {
    // 13 - phase x period: the edge starts 13 samples early so that its
    // impulse centre falls on the wrap.
    const float x = phase / slope + static_cast<float>(kImpulseSpan);
    if (x >= 0.0f) {
        ring.Place(x >= 1.0f ? 0.99f : x);
        phase += 1.0f;
    }
    slope = -1.0f / period;
    integrator = integrator * kSawLeak + ring.Sum<true>() + slope;
    phase += slope;
    return -integrator;
}

float BandLimitedOscillator::StepSyncSaw(float period, float master) noexcept {
    const float delta_master = master_count - master;
    const float x = phase / slope + static_cast<float>(kImpulseSpan);
    if (delta_master >= 0.0f) {
        if (x >= 0.0f && x > delta_master) {
            ring.Place(VcoEdgeRing::Lateness(x));
            ring.Current().base = 1.0f;
            phase += 1.0f;
        }
        master_count = VcoEdgeRing::Lateness(delta_master);
        // The jump that puts the next natural edge one slave period after the reset.
        const float jump = (master_count - static_cast<float>(kImpulseSpan)) * slope - phase + 1.0f;
        ring.Place(master_count);
        ring.Current().base = jump;
        phase += jump;
    } else if (x >= 0.0f) {
        ring.Place(VcoEdgeRing::Lateness(x));
        ring.Current().base = 1.0f;
        phase += 1.0f;
    }
    slope = -1.0f / period;
    const float sum = ring.Sum<false>() + slope;
    master_count += 1.0f;
    integrator = integrator * kLeak + sum;
    phase += slope;
    return -integrator;
}

void VcoDcFix::Design(float cutoff_hz, float design_rate) noexcept {
    const double w = 2.0 * 3.14159265358979323846 * cutoff_hz / design_rate;
    const double b1 = -2.0 * std::exp(-0.97612125 * w) * std::cos(0.21722645 * w);
    const double b2 = std::exp(-1.9522425 * w);
    a1 = static_cast<float>(b1);
    a2 = static_cast<float>(b2);
    g = 1.0f + a1 + a2;  // unit gain at DC in the arithmetic the filter runs in
}

}  // namespace qvn::analog
