#pragma once
// MIDI learn: bindings of a MIDI controller (or channel pressure, 128, or
// pitch bend, 129) on one learn channel to one parameter of one module, with
// a range. Learn channels 1..16 are MIDI channels 0..15, 17 is omni. The
// links live in the module table's lists, newest first; the synth applies
// them after every block (Synth::ApplyMidiControllers).
//
// Audio thread only. add and remove take an optional list of spare links so
// that learning while blocks run neither allocates nor frees: with a spare
// list, add takes a link from it and remove gives links back to it.
#include <cstdint>

#include "modular/module_table.h"

struct t_module;
struct t_midi_input;

// Ignored (false) for a control above 129, a null module or a learn channel
// outside 1..17, or when no link can be had. range = maximum - minimum,
// offset = minimum x 127.
bool midi_learn_add(t_module_table* table, t_module* module, uint32_t parameter_id, int learn_channel, int control,
                    float minimum, float maximum, t_midi_learn_link** spare = nullptr) noexcept;
// Null for a null table or a channel / control out of range.
t_midi_learn_link* midi_learn_first(const t_module_table* table, int learn_channel, int control) noexcept;
t_midi_learn_link* midi_learn_next(const t_midi_learn_link* link) noexcept;
uint32_t midi_learn_parameter(const t_midi_learn_link* link) noexcept;
t_module* midi_learn_module(const t_midi_learn_link* link) noexcept;
// value x range + offset, minus 0.3 for a reversed range; 0 for null.
float midi_learn_value(const t_midi_learn_link* link, int value) noexcept;
// Removes every link of the module and parameter; one use of the tracker of
// (learn channel - 1) of the input is released per link. Returns the count.
int32_t midi_learn_remove(t_midi_input* input, t_module_table* table, t_module* module, uint32_t parameter_id,
                          t_midi_learn_link** spare = nullptr) noexcept;
// New lower end x (clamped to 0..1) for every link of the module and parameter.
void midi_learn_set_min(t_module_table* table, t_module* module, uint32_t parameter_id, float x) noexcept;
// New upper end x (x 1.01, at most 1) for every link of the module and parameter.
void midi_learn_set_max(t_module_table* table, t_module* module, uint32_t parameter_id, float x) noexcept;
bool midi_learn_has(const t_module_table* table, const t_module* module, uint32_t parameter_id) noexcept;

// Spare links made ahead of time (on the control side) and freed again.
void midi_learn_spare_fill(t_midi_learn_link** spare, int count) noexcept;
void midi_learn_spare_free(t_midi_learn_link** spare) noexcept;
