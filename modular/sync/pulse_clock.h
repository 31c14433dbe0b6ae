#pragma once
// The pulse-counting clock of the clocked LFOs ("sync_lfo", "zb_sync_lfo").
// A clock signal between modules is a square wave of 0 and 1; each rise
// through 0.1 is a pulse. A cycle of a sync value of q beats spans 60 q
// pulses; the internal clock makes 240 pulses per beat at its tempo. At
// every pulse the owner spreads the phase still to go over the pulses still
// to come at the interval it last measured, so the cycle ends on its pulse
// even when the tempo drifts.
//
// Plain data: the owner embeds it in its record and steps it per sample.
#include <cstdint>
#include <iosfwd>
#include <string>

#include "modular/sync/sync_clock.h"

struct PulseClock {
    float sample_rate = 44100.0f;
    float tempo = 120.0f;              // beats per minute of the internal clock
    float half_period = 0.0f;          // samples between toggles of the internal square
    float level = 0.0f;                // the clock signal in use
    bool high = false;                 // edge detector
    float counter = 0.0f;              // samples since the internal square last toggled
    int32_t samples_since_pulse = 0;

    // Whole beats 1..999 and tenths 0..9 (values outside are limited).
    void SetTempo(int32_t whole, int32_t tenths) noexcept {
        whole = whole < 1 ? 1 : (whole > 999 ? 999 : whole);
        tenths = tenths < 0 ? 0 : (tenths > 9 ? 9 : tenths);
        tempo = static_cast<float>(whole) + 0.1f * static_cast<float>(tenths);
        Retime();
    }
    void SetSampleRate(float rate) noexcept {
        sample_rate = rate;
        Retime();
    }
    void Retime() noexcept { half_period = sample_rate * 30.0f / (240.0f * tempo); }

    // One sample of the internal square; its level.
    float Internal() noexcept {
        counter += 1.0f;
        if (counter > half_period) {
            counter -= half_period;
            level = level > 0.5f ? 0.0f : 1.0f;
        }
        return level;
    }

    // Takes this sample's clock level; true on a pulse.
    bool Pulse(float clock) noexcept {
        level = clock;
        if (clock < 0.1f) {
            high = false;
            return false;
        }
        if (!(clock >= 0.1f) || high) return false;  // NaN is no pulse
        high = true;
        return true;
    }

    // Counts the sample; saturates rather than overflowing when the clock stops for hours.
    void Count() noexcept {
        if (samples_since_pulse < INT32_MAX) ++samples_since_pulse;
    }
};

// Pulses in one cycle of sync value `steps` (limited to the table's 0..24).
inline int32_t sync_value_pulses(int32_t steps) noexcept {
    steps = steps < 0 ? 0 : (steps >= kSyncValueCount ? kSyncValueCount - 1 : steps);
    return static_cast<int32_t>(get_sync_value_beats()[steps] * 60.0f);
}

// The phase from `start` to `end` spread over `pulses_left` intervals of
// `interval` samples; 0 before the first interval is measured.
inline float steered_increment(float end, float start, int32_t pulses_left, int32_t interval) noexcept {
    if (interval == 0 || pulses_left == 0) return 0.0f;
    return (end - start) / (static_cast<float>(pulses_left) * static_cast<float>(interval));
}

// The seven integer settings both clocked LFO records keep, with the state
// keys they share: clock source, whole tempo, tenths, sync value, wave type,
// polarity, pulse width (the records' own defaults and meanings).
struct ClockedLfoSettings {
    static constexpr int kCount = 7;
    // A line is the indent, the key padded to 21 characters (20 and the
    // blank after it; no blank before it) and the value.
    static constexpr int kKeyWidth = 20;
    static const char* const kKeys[kCount];

    int32_t values[kCount];

    int32_t& clock_source() noexcept { return values[0]; }
    int32_t clock_source() const noexcept { return values[0]; }
    int32_t& tempo_coarse() noexcept { return values[1]; }
    int32_t& tempo_fine() noexcept { return values[2]; }
    int32_t& steps() noexcept { return values[3]; }
    int32_t& wave_type() noexcept { return values[4]; }
    int32_t& polarity() noexcept { return values[5]; }
    int32_t& pulse_width() noexcept { return values[6]; }

    // Seven lines "indent key value" (the tempo as whole beats).
    void Write(std::ostream& out, const char* indent) const;
    // True when `key` names a setting (then set from the value word).
    bool Read(const std::string& key, const std::string& value) noexcept;
    // +1 for polarity 0, -1 for 1; any other value keeps `current`.
    float Sign(float current) noexcept {
        return polarity() == 0 ? 1.0f : (polarity() == 1 ? -1.0f : current);
    }
};

// The reset message: a rise of the value from 0 to 1 asks for one reset.
struct ResetMessageLatch {
    bool request = false;
    bool latch = false;
    void Take(int32_t value) noexcept {
        if (value == 1 && !latch) request = latch = true;
        if (value == 0) latch = false;
    }
};
