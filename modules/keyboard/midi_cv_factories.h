/*
 * Ties each module class of the family to the function that creates it, in one compile-time table.
 */
#pragma once
// The MIDI-to-control, MPE, pitch-wheel and MIDI-file-player module types.
#include "modular/module_type_row.h"
#include "modules/keyboard/keyboard_factories.h"
#include "modules/keyboard/midi_file_player.h"
#include "modules/keyboard/midi_to_cv.h"
#include "modules/keyboard/mpe_source.h"
#include "modules/keyboard/pitch_wheel.h"

namespace qvn::keyboard {

// A row takes the class as its template argument and the creating function as its value, so a new
// type needs both of them here.
constexpr ModuleTypeRow kMidiCvModuleTypes[] = {
    TypeRow<DirectMidiToCvBasicModule>(create_direct_midi_to_cv_basic),
    TypeRow<MidiToCvBasicModule>(create_midi_to_cv_basic),
    TypeRow<MPESource>(create_mpe_source),
    TypeRow<keyboard::PitchWheel>(create_lyrofane_3_pitch_wheel),
    TypeRow<HarpellPitchWheelHandler>(create_harpell_pitch_wheel_handler),
    TypeRow<MidiFilePlayer2Module>(create_midi_file_player_2),
    TypeRow<MultiMidiFilePlayerModule>(create_multi_midi_file_player),
};

}  // namespace qvn::keyboard
