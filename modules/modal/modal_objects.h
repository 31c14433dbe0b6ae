#pragma once
// The modal objects: strings, beams, marimba bars, membranes and plates,
// struck ("string", "beam", "marimba", "membrane", "plate") or bowed
// ("bowed_string", ...). None has DSP of its own: a factory reads its
// construction words, builds a modal system whose lowest mode lies at the
// requested frequency, turns the excitation and listening positions into
// sample points, and returns the record of the struck engine
// ("multi_mode", multi_mode.h) or the bowed one ("bowed_multi_mode",
// bowed_multi_mode.h), whose type key the record carries.
//
// Construction words after "rate block", before the name:
//   string:          length frequency decay inharmonicity modes excitation listening
//   beam, marimba:   length frequency decay modes excitation listening
//   membrane, plate: length width frequency decay modes excitation-x excitation-y
//                    listening-x listening-y
// Lengths, widths and positions in metres; the length (and width) only
// scale the positions and give a surface its aspect ratio. A word the
// object's table below does not take is refused with a message.
#include <span>

#include "modular/module.h"
#include "modular/taken_range.h"

namespace qvn::modal {

enum class ModalObject { kString, kBeam, kBowedBeam, kMarimba, kMembrane, kPlate };

// The lowest mode lies at the frequency word; a mode above this share of the
// sample rate is silent (the resonator bank's limit, 0.9 pi rad/sample).
constexpr double kSoundingShareOfRate = 0.45;

// What the factories take for their words, in the catalog's order; the
// others (decay, inharmonicity, positions) are taken as given.
constexpr TakenRange kObjectLength{.what = "length", .min = 0, .above_min = true};
constexpr TakenRange kObjectWidth{.what = "width", .min = 0, .above_min = true};
constexpr TakenRange kObjectFrequency{
    .what = "frequency",
    .min = 0,
    .above_min = true,
    .note = "the lowest mode's, silent above 0.45 times the sample rate (19845 Hz at 44100 Hz) unless the pitch "
            "input brings it below, which a message says, and refused where it would leave the object no mode"};
// Beyond this the O(n^3) matrix work of the builders stalls the host.
constexpr TakenRange kObjectModes{.what = "number of modes", .min = 1, .max = 256};
constexpr TakenRange kStringWords[] = {kObjectLength, kObjectFrequency, {}, {}, kObjectModes, {}, {}};
constexpr TakenRange kBarWords[] = {kObjectLength, kObjectFrequency, {}, kObjectModes, {}, {}};
constexpr TakenRange kSurfaceWords[] = {kObjectLength, kObjectWidth, kObjectFrequency, {}, kObjectModes,
                                        {}, {}, {}, {}};

// The engine a modal object builds: create_multi_mode or create_bowed_multi_mode.
using ModalEngineFactory = t_module* (*)(const char* construction);

// `factory` names the caller in messages; `own_key` is passed on to the
// engine; `transposed` orders a surface's points y-major (the bowed
// membrane's order).
t_module* create_modal_object(const char* factory, const char* own_key, ModalObject object, bool transposed,
                              const char* construction, ModalEngineFactory engine);

}  // namespace qvn::modal
