/*
 * Builds one shared windowed-sinc table, then places, times and reads the four impulse slots.
 * Restart or Create must come first, since both step functions work on the counters and signs left
 * in the slots. RingStep grows the slots before reading them, ChainStep after. Index 0 is the
 * table's start, so an impulse peaks six samples after its impulse time.
 */
#include "modules/wave_guide/dsp/vco_impulse_engine.h"

#include <cmath>

namespace qvn::wave_guide {

namespace {

struct ImpulseTable {
    float h[kVcoImpulseTableSize];
    ImpulseTable() noexcept {
        constexpr float kPi = 3.1415927f;
        for (int32_t i = 0; i < kVcoImpulseTableSize; ++i) {
            const float x = static_cast<float>(i) * 0.03125f - 6.0f;
            // A raised cosine that would reach zero at 6.5: the ends are small, not zero.
            const float window = 0.5f + 0.5f * std::cos(0.48332196f * x);
            // At i = 192, x is exactly 0 and the quotient would be 0/0, so its limit is stored.
            h[i] = i == 192 ? 1.0f : window * std::sin(kPi * x) / (kPi * x);
        }
    }
};

}  // namespace

const float* vco_impulse_table() noexcept {
    static const ImpulseTable table;
    return table.h;
}

void VcoImpulseSlot::Start(float x) noexcept {
    counter = x;
    // Flooring keeps the fraction non-negative for times ahead: x = -0.3 gives -9.6, hence index
    // -10 and fraction 0.4.
    const double scaled = 32.0 * static_cast<double>(x);
    double whole = std::floor(scaled);
    // An edge far outside the table never sounds; keep the integer defined.
    if (!(whole > -static_cast<double>(kIndexCeiling))) whole = -static_cast<double>(kIndexCeiling);
    if (whole > static_cast<double>(kIndexCeiling)) whole = static_cast<double>(kIndexCeiling);
    index = static_cast<int32_t>(whole);
    fraction = static_cast<float>(scaled - std::floor(scaled));
    // Catches NaN or infinite x, and a fraction the cast rounds up to 1.
    if (!(fraction >= 0.0f && fraction < 1.0f)) fraction = 0.0f;
}

void VcoImpulseRing::Restart(float pulse_width, float period, bool alternating) noexcept {
    const float high = pulse_width * period;
    const float starts[kSlots] = {-1.0f, -high, -period, -(high + period)};
    for (int32_t k = 0; k < kSlots; ++k) {
        VcoImpulseSlot& s = slots[k];
        // Start leaves the sign alone and the slot count is even, so signs keep alternating round
        // the ring.
        s.amplitude = (alternating && k % 2 == 1) ? -1.0f : 1.0f;
        s.Start(starts[k]);
        s.duration = 1.0f;
    }
}

void VcoImpulseRing::Create(float pulse_width, float period) noexcept {
    Restart(pulse_width, period, true);
    for (int32_t k = 0; k < kSlots; ++k) slots[k].selector = k % 2;
    current = 0;
    block_durations[0] = pulse_width * period;
    block_durations[1] = (1.0f - pulse_width) * period;
}

float VcoImpulseRing::RingStep(bool& started) noexcept {
    const float* table = vco_impulse_table();
    float sum = 0.0f;
    for (VcoImpulseSlot& s : slots) {
        s.Grow();
        sum += s.Value(table);
    }
    started = false;
    for (int32_t k = 0; k < kSlots; ++k) {
        const VcoImpulseSlot& s = slots[k];
        if (s.counter >= 0.0f && s.counter < 1.0f) {
            // The overshoot carries over, so fractional durations keep their timing: counter 0.25
            // and duration 100.5 give -100.25.
            slots[Successor(k)].Start(s.counter - s.duration);
            started = true;
        }
    }
    return sum;
}

void VcoImpulseRing::ChainStep(float duration, float values[kSlots]) noexcept {
    const float d = slots[current].counter - duration;
    if (d >= 0.0f) {
        current = Successor(current);
        slots[current].Start(-1.0f);
    } else if (d >= -1.0f) {
        current = Successor(current);
        // With counter 10 and duration 10.25, d is -0.25: the successor is silent now and grows to
        // 0.75 for the next sample.
        slots[current].Start(d);
    }
    const float* table = vco_impulse_table();
    for (int32_t k = 0; k < kSlots; ++k) {
        values[k] = slots[k].Value(table);
        slots[k].Grow();
    }
}

}  // namespace qvn::wave_guide
