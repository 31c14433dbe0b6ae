/*
 * Holds the sync value tables and the control side of the phase clock; the per-sample step in the
 * header consumes the increment and flags set here. In the internal mode the increment comes from
 * the tempo, in the external mode from measured pulse intervals, and the external flag decides
 * which of them may write it.
 */
#include "modular/sync/sync_clock.h"

#include <algorithm>
#include <limits>

namespace {

// "d" is a dotted length, "t" a triplet; "1/8t" is a third of "1/8" (not
// two thirds like the other triplets), as existing presets expect.
constexpr float kSyncValueBeats[kSyncValueCount] = {
    4.0f,  96.0f,      64.0f, 42.666668f, 48.0f,      32.0f, 21.333334f, 24.0f,      16.0f,
    10.666667f, 12.0f, 8.0f,  5.3333335f, 6.0f,       4.0f,  2.6666667f, 3.0f,       2.0f,
    1.3333334f, 1.5f,  1.0f,  0.6666667f, 0.75f,      0.5f,  0.1666667f};

constexpr const char* kSyncValueNames[kSyncValueCount] = {
    "Off", "16d", "16", "16t", "8d", "8", "8t", "4d", "4", "4t", "2d", "2", "2t",
    "1d", "1", "1t", "1/2d", "1/2", "1/2t", "1/4d", "1/4", "1/4t", "1/8d", "1/8", "1/8t"};

// A literal rather than a string built at start-up: no static initialiser,
// and it lives as long as the program.
constexpr char kSyncValueNamesText[] =
    "\"Off 16d 16  16t 8d  8   8t  4d  4   4t  2d  2   2t  1d  1   1t  1/2d1/2 1/2t1/4d1/4 1/4t1/8d1/8 1/8t\"";
// Two quotes and 25 names of 4 characters make 102; the subtracted 1 is the terminating zero. A
// name padded wrongly fails the build instead of shifting the names after it.
static_assert(sizeof(kSyncValueNamesText) - 1 == 2 + 4 * kSyncValueCount);

}  // namespace

const float* get_sync_value_beats() noexcept { return kSyncValueBeats; }

float get_sync_value_count() noexcept { return static_cast<float>(kSyncValueCount); }

const char* get_sync_value_names() noexcept { return kSyncValueNamesText; }

void fill_sync_value_names(std::vector<std::string>& names) { names.assign(std::begin(kSyncValueNames), std::end(kSyncValueNames)); }

void sync_clock_init(t_sync_clock* clock, float sample_rate) noexcept {
    clock->sample_rate = sample_rate;
    clock->phase = 0.0f;
    clock->reset_phase = 0.0f;
    clock->tempo = 120.0f;
    clock->length_bars = 1.0f;
    clock->reset_input_on = 0;
    clock->last_reset_input = 0.0f;
    clock->reset_pending = 1;
    clock->first_pulse_pending = 0;
    clock->external = 0;
    clock->last_clock_input = 0.0f;
    clock->pulse_counter = 0;
    // 120 cycles per minute are 2 per second, so at 44100 Hz the increment is 2 / 44100; the other
    // limit is half a cycle per sample.
    clock->increment = std::min(0.5f * sample_rate, 2.0f) / sample_rate;
}

void sync_clock_set_tempo(t_sync_clock* clock, float cycles_per_minute) noexcept {
    clock->tempo = cycles_per_minute < 0.0f ? 0.0f : cycles_per_minute;
    // While pulses drive the clock the tempo is only stored. To return to the internal mode, call
    // sync_clock_set_external with 0 first, or the new tempo does not reach the increment.
    if (!clock->external)
        clock->increment = std::min(0.5f * clock->sample_rate, clock->tempo * 0.016666668f) / clock->sample_rate;
}

void sync_clock_set_external(t_sync_clock* clock, int32_t external) noexcept {
    // Only the change to external restarts the measurement, so repeating the call with the mode
    // already on does not disturb a running count.
    if (external && !clock->external) {
        // The time from this switch to the first pulse is no full interval, so that pulse must not
        // set the increment.
        clock->first_pulse_pending = 1;
        clock->pulse_counter = 0;
    }
    clock->external = external ? 1 : 0;
}

