#pragma once
// The MIDI-to-control, MPE, pitch-wheel and MIDI-file-player module types and
// their registration as extra types of the graph interface.
#include "modular/type_repository.h"
#include "modules/keyboard/keyboard_factories.h"
#include "modules/keyboard/midi_file_player.h"
#include "modules/keyboard/midi_to_cv.h"
#include "modules/keyboard/mpe_source.h"
#include "modules/keyboard/pitch_wheel.h"

namespace qvn {

constexpr KeyboardModuleType kMidiCvModuleTypes[] = {
    {"direct_midi_to_cv_basic", create_direct_midi_to_cv_basic, nullptr},
    {"midi_to_cv_basic", create_midi_to_cv_basic, nullptr},
    {"mpe_source", create_mpe_source, nullptr},
    {"lyrofane_3_pitch_wheel", create_lyrofane_3_pitch_wheel, nullptr},
    {"harpell_pitch_wheel_handler", create_harpell_pitch_wheel_handler, nullptr},
    {"midi_file_player_2", create_midi_file_player_2, nullptr},
    {"multi_midi_file_player", create_multi_midi_file_player, nullptr},
};

}  // namespace qvn

// Wires each factory into the extra type of the same key that the repository
// already holds (the graph interface registers its extra types first).
// Returns the number of types wired.
int register_midi_cv_factories(QVNTypeRepositoryUse& repo);
