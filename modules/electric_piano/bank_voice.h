#pragma once
// What the voice bank (electric_piano_xj3_voice_bank.h) keeps of each voice
// and shares between them; the voice mix's loop runs them.
#include <cstdint>

#include "modular/chunk.h"
#include "modules/electric_piano/dsp/tine_reed_voice.h"
#include "modules/electric_piano/pedal_input.h"

namespace qvn::electric_piano {

// One voice of the bank: its two models, and for each what its last block
// served from samples rendered ahead saw of the keyboard's write counts, and
// whether it waits for the voice's key to come up before it hears the gate
// (a model switched to under a held key does not strike it).
struct BankVoice {
    struct Seen {
        uint32_t gate_writes = 0;
        uint32_t pitch_writes = 0;
        bool counted = false;  // both signals counted their writes when the counts were taken
    };
    TineReedVoice models[2]{TineReedVoice(Instrument::kTine), TineReedVoice(Instrument::kReed)};
    Seen seen[2];
    bool waits_for_release[2] = {false, false};
};

// What the voices share while they run: the pedal, where a kernel renders
// a block that is not served from samples ahead (read before the next voice
// runs), and the gate a waiting kernel is given in place of the keyboard's.
struct BankShared {
    PedalInput pedal;
    alignas(64) float scratch[2][kChunkFrames] = {};
    alignas(64) float gate[kChunkFrames] = {};
};

}  // namespace qvn::electric_piano
