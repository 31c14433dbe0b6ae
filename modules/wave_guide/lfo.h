#pragma once
// `lfo`: a low-frequency triangle, square, sine or stepped random wave from
// -1 to 1. The rate is free (0.15 Hz to about 19.2 Hz on the 0..127 scale)
// or, with a host-driven sync port attached (attach kind 8), a note length
// at the host's tempo, its phase aligned to the song position when the
// transport starts. Two lamps (ids 3 and 4) show which half of the cycle
// runs, checked every 2502 samples. Each wave has its own tick and process,
// exchanged when the wave changes, so the sample loop never tests the wave.
//
// Construction text "rate block name"; no inputs, one output. Messages
// (0..127): 1 rate, 2 wave (1 square, 2 sine, 3 random, else triangle),
// 7 sync on/off; read-only 5 (display value) and 8 (division index).
#include <cstdint>

#include "modular/sync_input.h"
#include "platform/random.h"

struct t_module;

t_module* create_lfo(const char* construction);

namespace qvn::wave_guide {

enum LfoParameter : int32_t {
    LFO_RATE = 1,
    LFO_WAVE_TYPE = 2,
    LFO_LAMP_FIRST_HALF = 3,
    LFO_LAMP_SECOND_HALF = 4,
    LFO_DISPLAY = 5,
    LFO_SYNC = 7,
    LFO_DIVISION = 8,
};

enum LfoWave : int32_t { LFO_TRIANGLE = 0, LFO_SQUARE = 1, LFO_SINE = 2, LFO_RANDOM = 3 };

struct LfoState {
    float sample_rate;
    float frequency;  // free rate, Hz
    float increment;  // cycles per sample
    float phase;      // 0..1
    int32_t lamp_countdown;
    int32_t wave_type;  // LfoWave; names the installed tick and process
    float value;        // running triangle, square level or held random value
    int32_t lamp_state;  // 1 while the second half of the cycle is shown
    CSyncInputPort* sync_port;
    uint8_t sync_on;
    float sync_beats;  // cycle length in beats when synchronised
    uint8_t resync;    // recompute the synchronised rate at the next block
    t_sync_state transport_snapshot;
    qvn::Random random;
};

// The free rate of a 0..127 value: 0.15 Hz x e^(0.03819241 v).
float lfo_frequency_from_old_school(float v) noexcept;

// Restarts the record's generator (the random wave's levels) from `seed`.
void lfo_seed(t_module* lfo, uint32_t seed) noexcept;

}  // namespace qvn::wave_guide
