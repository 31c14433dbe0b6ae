#pragma once
// "flute_resonator" (a recorder: one bore of 13 sections with 12 tone holes
// that open and close by a fingering per note) and "organ" (a street organ:
// one open pipe per note, each note with its own mouth voicing), both blown
// by the jet-drive mouth at the left end of their pipe.
//
// Construction text "rate block name". Inputs: 1 the gate (only its first
// sample of a block is looked at: it lets the jet filter follow the jet
// velocity), 2 the blowing pressure, 3 the pitch in octaves (note
// int(pitch × 12 + 60.5), so 0 plays note 60). Output: the pressure at the
// mouth, scaled. A note's blowing gain applies from the block after the note
// was chosen; notes without a gain (outside 60..91 on the flute, 36..96 on
// the organ) do not sound.
//
// Both share their messages (1 sharpness, 2 noise, 3 channel length, 4
// labium, 7 tone, 9 jet width, 11 jet amplitude, 12 flue-to-labium
// distance; 0..127) and their state block (15 geometry keys).
#include <array>
#include <cstdint>
#include <iosfwd>

#include "modules/wave_guide/dsp/jet_drive.h"
#include "modules/wave_guide/dsp/network.h"

struct t_module;
struct param_message;

namespace qvn::wave_guide {

struct FluteResonatorType {
    static constexpr const char* kTypeKey = "flute_resonator";
    static constexpr int32_t kInputs = 3, kOutputs = 1;
};

// The record of both instruments.
struct WindState {
    struct Voice {
        float gain = 0.0f;          // blowing pressure per unit of input
        float output_scale = 0.002f;
        JetDrive::Mouth mouth;
    };
    // Where the 0..127 messages reach.
    struct Ranges {
        float w_max, y_range, a_j_max, a_v_max, a_n_max;
    };

    Network net;
    JetDrive jet;
    std::array<Voice, Network::kNotes> voices;
    Ranges ranges{};
    bool organ = false;
    float gain = 0.0f;          // the current note's, used from the next block on
    float output_scale = 0.01f;
    End mouth;                  // the mouth's end of the pipe
    Termination* pipe_end = nullptr;  // organ: the current pipe's open end
    Cylinder* pipe = nullptr;         // organ: the current pipe
};

WindState& WindOf(t_module* m) noexcept;

// The note of a pitch input, limited to the note table.
int32_t WindNoteOf(float pitch) noexcept;

// The factory steps both share: reads "rate block name", makes the record
// with the shared callbacks below, builds its network with `build` and the
// mouth of geometry `g` at the network's input (which gives the pipe
// section), and installs `process`. Null, with a message, when the text is
// malformed or memory is short. The caller then voices the notes.
t_module* NewWindInstrument(const char* factory, const char* type_key, const char* construction,
                            const JetDrive::Geometry& g, const WindState::Ranges& ranges, bool organ,
                            bool (*build)(Network&), void (*process)(t_module*, int32_t));

// The block's ports: gate, blowing pressure, pitch and the output; false
// when one is missing or there are no frames.
struct WindBlock {
    const float *gate, *pressure, *pitch;
    float* out;
};
bool WindBlockOf(t_module* m, int32_t frames, WindBlock& block) noexcept;

int32_t flute_resonator_set_parameter(t_module* m, param_message* msg);
int32_t flute_resonator_get_parameter(t_module* m, int32_t id, param_message* out);
int32_t flute_resonator_write_state(t_module* m, std::ostream& out, const char* indent);
int32_t flute_resonator_read_state(t_module* m, std::istream& in);

}  // namespace qvn::wave_guide

t_module* create_flute_resonator(const char* construction);
