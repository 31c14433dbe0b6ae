#pragma once
// The clocked LFO under "sync_lfo" and "zb_sync_lfo": the seven settings and
// what follows from them (the internal clock's tempo, the pulses of a cycle,
// the width's two forms, the sign), the running phase, the reset message and
// the pulse step that spreads the rest of a cycle over the pulses still to
// come. The records keep their own waves, inputs and messages around it.
//
// Plain data with methods: a record embeds it in its state and steps it per
// sample; nothing allocates.
#include <cmath>
#include <cstdint>

#include "modular/sync/pulse_clock.h"
#include "platform/random.h"

namespace qvn {

struct SyncLfoKernel {
    // Indices into the settings (a record's message ids from its first).
    enum Setting : int32_t { kClockSource, kTempoCoarse, kTempoFine, kSteps, kWaveType, kPolarity, kPulseWidth };
    static constexpr int32_t kSettings = ClockedLfoSettings::kCount;

    ClockedLfoSettings settings;
    PulseClock clock;
    int32_t pulses_per_cycle = 0;
    float sign = 1.0f;
    float w = 0.5f;  // the width 0..1 (127 is 1)
    float b = 0.5f;  // the width 0.05..0.95, never 0 or 1
    float phase = 0.0f;
    float increment = 0.0f;
    int32_t pulse_count = 0;
    ResetMessageLatch reset;
    Random random;

    explicit SyncLfoKernel(ClockedLfoSettings defaults) noexcept : settings(defaults) {}

    void Init(float sample_rate, uint32_t seed) noexcept {
        clock.SetSampleRate(sample_rate);
        random.Seed(seed);
    }

    // A setting's message: the whole tempo comes as tempo - 1; the values the
    // clock and the table cannot take are limited; what follows is updated
    // (the wave type is the record's to select).
    void Set(int32_t setting, int32_t v) noexcept;
    // A setting's value as a message gives it back.
    int32_t Answer(int32_t setting) const noexcept {
        const int32_t v = settings.values[setting];
        return setting == kTempoCoarse ? v - 1 : v;
    }

    // The tempo limited to 1..999 and tenths, the internal clock set to it.
    void UpdateTempo() noexcept;
    // The sync value kept in the table (0..24), the pulses of its cycle.
    void UpdateSteps() noexcept;
    // w and b from the pulse width (as it stands: not limited).
    void UpdateWidth() noexcept {
        const float pw = static_cast<float>(settings.pulse_width());
        w = pw * 0.007874016f;
        b = 0.05f + pw * 0.007086614f;
    }
    void UpdatePolarity() noexcept { sign = settings.Sign(sign); }

    // A reset asked for by message: the phase to `start`, the pulses counted afresh.
    bool TakeResetRequest(float start) noexcept {
        if (!reset.request) return false;
        reset.request = false;
        phase = start;
        pulse_count = 0;
        return true;
    }

    // Whether the clock comes from an input (the clock source 1).
    bool External() const noexcept { return settings.clock_source() == 1; }
    // This sample's clock level: input `in` at frame k for an external clock
    // (silence without a wire), else the internal square.
    float Level(bool external, const float* in, int32_t k) noexcept {
        return external ? (in ? in[k] : 0.0f) : clock.Internal();
    }

    // The pulse step. On a pulse that completes the cycle `wrap(phase)` gives
    // the phase the new cycle starts from; then a steered cycle spreads `end`
    // less that over the pulses still to come (a free one keeps its increment
    // and its phase's fraction), and a clock gone backwards waits at `hold`.
    template <class Wrap>
    void Pulse(float level, bool steered, float end, float hold, Wrap&& wrap) noexcept {
        if (!clock.Pulse(level)) return;
        float start = phase;
        if (pulse_count >= pulses_per_cycle) {
            start = wrap(start);
            pulse_count = 0;
        }
        if (steered) {
            increment = steered_increment(end, start, pulses_per_cycle - pulse_count, clock.samples_since_pulse);
        } else {
            start = WholeCyclesOff(start);
        }
        if (increment < 0.0f) {
            phase = hold;
            increment = 0.0f;
        } else {
            phase = start;
        }
        ++pulse_count;
        clock.samples_since_pulse = 0;
    }

    static float WholeCyclesOff(float p) noexcept { return p - std::floor(p); }
};

}  // namespace qvn
