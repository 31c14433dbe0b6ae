#pragma once
// "brass": a lip-blown brass instrument (kernel modules/wave_guide/dsp/brass.h).
//
// Construction text "rate block name". Inputs: 1 pitch in octaves (0 = MIDI
// note 60), 2 level 0..1 read at each note start, 3 gate, 4 vibrato, 5 mod
// wheel, 6 breath, 7 pitch bend. Outputs: 1 radiated pressure, 2 the
// mouthpiece pressure through the note's pitch-tracking band-pass.
//
// 107 registered parameters: 87 values and 20 per-note tables. The tables
// and the action switches never enter the state text; a loaded state rebuilds
// the running bore delays from the stored ones at the running rate.
#include <cstdint>

#include "modules/wave_guide/dsp/note_vel_control.h"
#include "parameters/array_parameter.h"

struct t_module;

namespace qvn::wave_guide {

class BrassModel;

struct BrassType {
    static constexpr const char* kTypeKey = "brass";
    static constexpr int32_t kInputs = 7, kOutputs = 2;
    static constexpr int kParameters = 107;
};

// Parameter ids the tests and the interface use.
enum BrassParameterId : int32_t {
    kBrassResetInstrument = 1,
    kBrassTubeRadius = 4,
    kBrassOverblowNote = 8,
    kBrassReedFrequencyView = 13,
    kBrassReedFreq = 14,
    kBrassUa = 24,
    kBrassZeta = 32,
    kBrassModeId = 29,
    kBrassFullRange = 69,
    kBrassCoarse = 59,
    kBrassNoteCorrespTable = 58,
    kBrassPitchDetected = 63,
    kBrassLengthCorrectionPlus = 66,
    kBrassLengthCorrection = 68,
    kBrassGammaMeter = 73,
    kBrassTubeD = 85,
    kBrassRegD = 86,
    kBrassTuningDone = 132,
};

// The kernel of a brass record (null for any other record).
BrassModel* BrassModelOf(t_module* m) noexcept;

}  // namespace qvn::wave_guide

extern template class ArrayParameter<t_note_vel_control>;

t_module* create_brass(const char* construction);
