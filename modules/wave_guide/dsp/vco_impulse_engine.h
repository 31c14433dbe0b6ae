#pragma once
// The band-limited impulses of the `vco`'s pulse, sawtooth and impulse train.
// Every edge of the wave is a windowed sinc (12 samples wide, read from a
// table oversampled 32 times, linearly interpolated) placed at its exact
// fractional time; four slots in a ring let up to four impulses overlap. The
// pulse and the sawtooth integrate the sum (a leaky integrator turns the
// impulses into steps), the impulse train outputs it as it is.
//
// Two schedules: the ring, per sample, where each slot whose impulse time has
// just come starts its successor one duration later; and the chain, for
// blocks, where only the current slot times the next edge.
#include <cstdint>

namespace qvn::wave_guide {

// 385 entries, x = i / 32 - 6 from -6 to +6; entry 192 (x = 0) is 1.
constexpr int32_t kVcoImpulseSteps = 32;
constexpr int32_t kVcoImpulseTableSize = 385;
const float* vco_impulse_table() noexcept;

struct VcoImpulseSlot {
    float amplitude;   // +1 or -1
    float counter;     // samples since the slot's impulse time; negative while it is ahead
    float fraction;    // 32 x counter = index + fraction
    int32_t index;
    float duration;    // per-sample schedule: time from this impulse to the successor's
    int32_t selector;  // block pulse: 0 after a rising impulse, 1 after a falling one

    // The slot's impulse time is `x` samples ago (x < 0: still ahead).
    void Start(float x) noexcept;
    // The slot's share of this sample: 0 outside the table.
    float Value(const float* table) const noexcept {
        if (index < 0 || index > kVcoImpulseTableSize - 2) return 0.0f;
        return amplitude * (table[index] + (table[index + 1] - table[index]) * fraction);
    }
    // One sample later. The index stops growing far past the table, so a
    // slot left idle for hours never wraps round into it again.
    void Grow() noexcept {
        if (index < kIndexCeiling) index += kVcoImpulseSteps;
        counter += 1.0f;
    }

    static constexpr int32_t kIndexCeiling = 1 << 24;
};

struct VcoImpulseRing {
    static constexpr int32_t kSlots = 4;

    VcoImpulseSlot slots[kSlots];
    int32_t current;          // the chain's current slot
    float block_durations[2];  // the chain's pulse: after a rising impulse, after a falling one

    static int32_t Successor(int32_t k) noexcept { return (k + 1) % kSlots; }

    // The slots' impulses at -1, -pw T, -T and -(pw T + T), alternating
    // (pulse) or all rising (sawtooth); every duration 1.
    void Restart(float pulse_width, float period, bool alternating) noexcept;
    // Restart as a pulse, selectors 0 1 0 1, slot 0 current, block durations
    // pw T and (1 - pw) T.
    void Create(float pulse_width, float period) noexcept;

    // Ring schedule, one sample: every slot grows and gives its value (the
    // sum); then every slot whose counter lies in 0..1 starts its successor.
    // `started` tells whether any did.
    float RingStep(bool& started) noexcept;

    // Chain schedule, one sample: the current slot's successor starts when
    // `duration` has passed (at once, at -1, when overdue by a sample or
    // more); then every slot gives its value and grows. `values` receives
    // the four shares.
    void ChainStep(float duration, float values[kSlots]) noexcept;

    float CurrentBlockDuration() const noexcept { return block_durations[slots[current].selector != 0 ? 1 : 0]; }
};

}  // namespace qvn::wave_guide
