#pragma once
// Factories of the graph's I/O modules (host audio out and in, the transport
// clock, the MIDI stream modules) and their registration. Every factory takes
// the engine's construction text ("rate 1024 words… name") and returns a new
// record, or null with an "ERROR …" line on stderr when the text is malformed.
#include "modular/module_type_row.h"
#include "modules/keyboard/keyboard_factories.h"

struct t_module;

// Host audio.
t_module* create_stereo_audio_out(const char* construction);
t_module* create_stereo_audio_in(const char* construction);
t_module* create_multichannel_audio_in(const char* construction);

// Tempo clock ("transport") and the synth clock follower ("master_sync_input").
t_module* create_transport(const char* construction);
t_module* create_master_sync_input(const char* construction);

// MIDI input and clean-up; "midi_input" reads a channel word before the name.
t_module* create_midi_input(const char* construction);
t_module* create_midi_raw_input(const char* construction);
t_module* create_midi_prepared_input(const char* construction);
t_module* create_midi_channel_selector(const char* construction);
t_module* create_midi_damper_pedal(const char* construction);
t_module* create_midi_all_notes_off(const char* construction);
t_module* create_midi_all_sound_off(const char* construction);

// MIDI routing.
t_module* create_midi_split(const char* construction);
t_module* create_midi_merger(const char* construction);
t_module* create_midi_merger_4(const char* construction);
t_module* create_midi_raw_to_clean(const char* construction);
t_module* create_midi_polyphony_manager(const char* construction);

namespace qvn::keyboard {

// The I/O types of the keyboard family. Rows with a catalog factory name are
// rows of the built-in catalog; the others are extra types of the graph
// interface.
constexpr ModuleTypeRow kKeyboardIoModuleTypes[] = {
    CatalogRow("stereo_audio_out", create_stereo_audio_out, "create_stereo_audio_out"),
    CatalogRow("stereo_audio_in", create_stereo_audio_in, "create_stereo_audio_in"),
    TypeRow("multichannel_audio_in", create_multichannel_audio_in, 0, 16),
    TypeRow("transport", create_transport, kPortsFromWords, kPortsFromWords),
    CatalogRow("master_sync_input", create_master_sync_input, "create_master_sync_input"),
    CatalogRow("midi_input", create_midi_input, "create_midi_input"),
    TypeRow("midi_raw_input", create_midi_raw_input, 0, 1),
    TypeRow("midi_prepared_input", create_midi_prepared_input, 0, 1),
    TypeRow("midi_channel_selector", create_midi_channel_selector, 1, 1),
    TypeRow("midi_damper_pedal", create_midi_damper_pedal, 1, 1),
    TypeRow("midi_all_notes_off", create_midi_all_notes_off, 1, 1),
    TypeRow("midi_all_sound_off", create_midi_all_sound_off, 1, 1),
    TypeRow("midi_split", create_midi_split, 1, 2),
    CatalogRow("midi_merger", create_midi_merger, "create_midi_merger"),
    TypeRow("midi_merger_4", create_midi_merger_4, 4, 1),
    TypeRow("midi_raw_to_clean", create_midi_raw_to_clean, 1, 1),
    TypeRow("midi_polyphony_manager", create_midi_polyphony_manager, 1, 128),
};

}  // namespace qvn::keyboard
