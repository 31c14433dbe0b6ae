#pragma once
// The module table of a synth: module ids 0..4095 to modules, so that
// parameter messages, state operations and MIDI-learned controllers can
// address a module by number; it also holds the MIDI-learn link lists
// (17 learn channels x 130 controls). Used on the audio thread only.
#include <cstdint>

#include "modular/midi_event.h"
#include "modular/param_message.h"

struct t_module;

constexpr uint32_t kModuleTableSize = 4096;
constexpr int kLearnChannels = 17;  // 1..16 the MIDI channels, 17 omni

// One MIDI-learn binding of a control to a module parameter; the MIDI-learn
// operations make and apply them, the table owns them.
struct t_midi_learn_link {
    t_module* module;
    uint32_t module_id;
    uint32_t parameter_id;
    float range;   // learned maximum minus learned minimum, on a 0..1 scale
    float offset;  // learned minimum x 127 (plus a rounding bias)
    t_midi_learn_link* next;
};

struct t_module_table_slot {
    t_module* module;
    t_module_table_slot* next;  // further entries of the same id; nothing links any
};

struct t_module_table {
    t_module_table_slot* slots;         // kModuleTableSize entries
    t_midi_learn_link** learn_lists;    // kLearnChannels x kMidiControls heads
    int32_t next_id;
};

// Index of the list of (learn channel 1..17, control 0..129).
inline int module_table_learn_index(int learn_channel, int control) noexcept {
    return (learn_channel - 1) * kMidiControls + control;
}

// Empty slots and lists, next id 1; null when memory is exhausted.
t_module_table* module_table_new() noexcept;
// Frees every learn link, both arrays and the table.
void module_table_free(t_module_table* table) noexcept;
// Ids above 4095 are ignored.
void module_table_set(t_module_table* table, t_module* module, uint32_t id) noexcept;
t_module* module_table_get(const t_module_table* table, uint32_t id) noexcept;
int32_t module_table_next_id(t_module_table* table) noexcept;
// Hands the message to every module of the slot its module id names, through
// module_dispatch_message (voice copies first). Unknown ids reach nobody.
void module_table_dispatch(t_module_table* table, param_message* message) noexcept;
