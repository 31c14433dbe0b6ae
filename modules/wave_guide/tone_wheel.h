#pragma once
// `tone_wheel`: one combo-organ voice at one footage. A one-cycle wave
// (four tone colours, from an almost pure sine to five harmonics) plays at
// 2^(input 2 x pitch amount + fine + 8.03133) Hz times the footage ratio,
// switched by the gate (input 1, key down above 0.1) through a simulated key
// contact: 0 to 1023 samples of silence, a bouncing 512-sample make
// envelope, then on release 0 to 1023 samples more of tone and a bouncing
// break envelope. Four switch qualities shape the bounce.
//
// Construction text "rate block name"; two inputs, one output. Messages
// (0..127): 1 fine, 2 footage 1..9, 3 switch quality, 4 tone colour, 5 pitch
// amount and 6 noise amount (taken as sent), 10 to 18 the footage buttons
// 16' to 1'.
#include <cstdint>

#include "platform/random.h"

struct t_module;

t_module* create_tone_wheel(const char* construction);

namespace qvn::wave_guide {

enum ToneWheelParameter : int32_t {
    TONE_WHEEL_FINE = 1,
    TONE_WHEEL_FOOTAGE = 2,
    TONE_WHEEL_SWITCH = 3,
    TONE_WHEEL_COLOUR = 4,
    TONE_WHEEL_PITCH_MOD = 5,
    TONE_WHEEL_NOISE = 6,
    TONE_WHEEL_FOOTAGE_FIRST = 10,  // "16'"
    TONE_WHEEL_FOOTAGE_LAST = 18,   // "1'"
};

enum ToneWheelSwitching : int32_t { TONE_WHEEL_SOUNDING = 0, TONE_WHEEL_SILENT = 1, TONE_WHEEL_SWITCHING = 2 };

constexpr int32_t kToneWheelTableSize = 4096;
constexpr int32_t kToneWheelEnvelopeSize = 512;
constexpr int32_t kToneWheelColours = 4;
constexpr int32_t kToneWheelQualities = 4;

// The fine mapping, v 0..127 to octaves (-0.25 at 0, 0 at 64, about +0.245
// at 127, steeper away from the middle), and back (truncated).
float tone_wheel_fine_from_old_school(float v) noexcept;
int32_t tone_wheel_fine_to_old_school(float fine) noexcept;

// The program-wide tables, built on first use and read-only afterwards.
struct ToneWheelTables {
    float waves[kToneWheelColours][kToneWheelTableSize];
    float make[kToneWheelQualities][kToneWheelEnvelopeSize];
    float brk[kToneWheelQualities][kToneWheelEnvelopeSize];
};
const ToneWheelTables& tone_wheel_tables() noexcept;

// Fills a contact envelope: `count` samples of bounce (runs of contact and
// of noise about the rising, or for a break the falling, line), the rest
// closed (1) or open (0), then a one-pole smoothing at `cutoff` Hz.
void tone_wheel_build_envelope(float cutoff, int32_t count, int32_t a, int32_t b, bool make, qvn::Random& random,
                               float* table) noexcept;

struct ToneWheelState {
    float sample_rate;
    int32_t switching;  // ToneWheelSwitching
    float fine;         // octaves
    float log2_base;    // fine + 8.03133 + log2 of the footage ratio
    float log2_ratio;
    int32_t footage_id;  // 1..9 from message 2, 10..18 from a footage button
    float noise;         // kept and saved only
    float pitch_mod;     // octaves per unit of input 2
    float phase;         // table entries, 0..4096
    int32_t colour;      // the wave table in use
    int32_t quality;     // the envelopes in use
    int32_t envelope_position;
    int32_t contact_delay;  // samples of silence before the make envelope
    int32_t hold_count;     // samples of tone before the break envelope
    int32_t colour_setting;   // as set, possibly outside 0..3
    int32_t quality_setting;  // as set, possibly outside 0..3
    qvn::Random random;       // the contact's timing
};

ToneWheelState& tone_wheel_state(t_module* tone_wheel) noexcept;

}  // namespace qvn::wave_guide
