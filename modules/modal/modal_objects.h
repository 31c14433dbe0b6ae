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
// scale the positions and give a surface its aspect ratio. A frequency,
// length or width that is not positive, or a mode count outside 1..256, is
// refused with a message.
#include "modular/module.h"

namespace qvn::modal {

enum class ModalObject { kString, kBeam, kBowedBeam, kMarimba, kMembrane, kPlate };

// The engine a modal object builds: create_multi_mode or create_bowed_multi_mode.
using ModalEngineFactory = t_module* (*)(const char* construction);

// `factory` names the caller in messages; `own_key` is passed on to the
// engine; `transposed` orders a surface's points y-major (the bowed
// membrane's order).
t_module* create_modal_object(const char* factory, const char* own_key, ModalObject object, bool transposed,
                              const char* construction, ModalEngineFactory engine);

}  // namespace qvn::modal
