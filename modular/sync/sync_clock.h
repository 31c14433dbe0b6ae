#pragma once
// Tempo synchronisation shared by every module family (arpeggiator, tempo
// effects, synchronised LFOs): the 25 sync values a user picks a cycle length
// from, and t_sync_clock, a phase clock that a module embeds in its own state
// and steps once per sample in its own loop.
//
// A sync value is an index 0..24: 0 is "Off" (no sync), 1..24 name a cycle
// length in beats (quarter notes). Driving a clock from a sync value:
//
//   if (sync >= 1 && sync <= 24) {
//       clock.length_bars = get_sync_value_beats()[sync] * 0.25f;
//       sync_clock_set_external(&clock, 1);
//   } else {
//       sync_clock_set_external(&clock, 0);
//       sync_clock_set_tempo(&clock, rate_hz * 60.0f);   // or a tempo in bpm
//   }
//   ... per sample:
//   sync_clock_step(&clock, clock_in[i], reset_in[i], 1.0f);
//   float phase = clock.phase;
//
// Everything here runs on the audio thread without allocating, except
// fill_sync_value_names (control side, fills a choice parameter's list).
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

constexpr int kSyncValueCount = 25;

// The cycle lengths in beats, indexed by sync value (25 entries). Index 0
// ("Off") holds 4 beats, one bar.
const float* get_sync_value_beats() noexcept;
// 25 as a float: the upper bound of sync-value parameters.
float get_sync_value_count() noexcept;
// The names for panel layouts: a double quote, the 25 names each padded
// with blanks to 4 characters, a double quote (102 characters).
const char* get_sync_value_names() noexcept;
// Replaces the vector's content by the 25 names, "Off" to "1/8t".
void fill_sync_value_names(std::vector<std::string>& names);

struct t_sync_clock {
    float sample_rate;        // Hz
    float phase;              // position in the cycle, 0..1
    float increment;          // phase advance per sample before the user's rate factor
    float reset_phase;        // the phase a reset sets (set by the user)
    float tempo;              // cycles per minute of the internal mode, never negative
    float length_bars;        // cycle length in bars in the external mode (set by the user)
    uint8_t reset_input_on;   // a rising reset input requests a reset (set by the user)
    float last_reset_input;
    uint8_t reset_pending;    // the next step sets phase = reset_phase
    uint8_t first_pulse_pending;  // the next clock pulse only starts the measurement
    uint8_t external;         // the increment comes from the clock pulses
    float last_clock_input;
    int32_t pulse_counter;    // samples since the last clock pulse
};

// Internal mode at 120 cycles per minute, phase 0, a reset pending (so the
// first step lands on reset_phase).
void sync_clock_init(t_sync_clock* clock, float sample_rate) noexcept;
// A negative tempo counts as 0 (the clock stops). Outside the external mode
// the increment follows at once, limited to half a cycle per sample.
void sync_clock_set_tempo(t_sync_clock* clock, float cycles_per_minute) noexcept;
// Entering the external mode restarts the pulse measurement; leaving it keeps
// the increment the pulses last set until sync_clock_set_tempo is called.
void sync_clock_set_external(t_sync_clock* clock, int32_t external) noexcept;
// The phase advance of one sample: increment x rate factor, at most 0.49999;
// written so that a NaN advance counts as 0.
inline float sync_clock_advance(const t_sync_clock* clock, float rate_factor) noexcept {
    constexpr float kMaxAdvance = 0.49999f;
    const float advance = clock->increment * rate_factor;
    if (!(advance > 0.0f)) return 0.0f;
    return advance > kMaxAdvance ? kMaxAdvance : advance;
}

// One sample: reset edge, clock pulses (one bar spans 240 pulse intervals),
// advance by increment x rate factor (at most 0.49999 per sample), reset.
// Inline: modules call it once per sample.
inline void sync_clock_step(t_sync_clock* clock, float clock_input, float reset_input, float rate_factor) noexcept {
    if (clock->reset_input_on && reset_input > 0.5f && !(clock->last_reset_input > 0.5f)) clock->reset_pending = 1;

    if (clock->external) {
        // Saturates rather than overflowing when the pulses stop for hours.
        if (clock->pulse_counter < std::numeric_limits<int32_t>::max()) ++clock->pulse_counter;
        if (clock_input > 0.5f && !(clock->last_clock_input > 0.5f)) {
            if (clock->first_pulse_pending)
                clock->first_pulse_pending = 0;
            else
                clock->increment = 1.0f / (static_cast<float>(clock->pulse_counter) * 240.0f * clock->length_bars);
            clock->pulse_counter = 0;
        }
    }

    clock->phase += sync_clock_advance(clock, rate_factor);
    if (clock->phase > 1.0f) clock->phase -= 1.0f;

    if (clock->reset_pending) {
        clock->phase = clock->reset_phase;
        clock->reset_pending = 0;
    }

    clock->last_clock_input = clock_input;
    clock->last_reset_input = reset_input;
}
