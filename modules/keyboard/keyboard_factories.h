#pragma once
// Factories of the keyboard module types and the family's registration. Each
// factory takes the construction text "rate block bend-range channel
// polyphony name" and returns a new record, or null (with a message on
// stderr) when the text is malformed.
#include "modular/module_type_row.h"

struct t_module;

t_module* create_poly_keyboard(const char* construction);
t_module* create_poly_keyboard_with_midi_input(const char* construction);
t_module* create_poly_keyboard_w_velmora_behaviour(const char* construction);
t_module* create_zb_polyvkey(const char* construction);
t_module* create_honest_polyvkey(const char* construction);
t_module* create_zb_polyvkey_with_midi_input_wire(const char* construction);
t_module* create_velmora_zb_polyvkey(const char* construction);

namespace qvn::keyboard {

// The keyboards. "zb_polyvkey" is a row of the built-in catalog; the others
// take their ports from the polyphony word.
constexpr ModuleTypeRow kKeyboardModuleTypes[] = {
    TypeRow("poly_keyboard", create_poly_keyboard, kPortsFromWords, kPortsFromWords),
    TypeRow("poly_keyboard_with_midi_input", create_poly_keyboard_with_midi_input, kPortsFromWords, kPortsFromWords),
    TypeRow("poly_keyboard_w_velmora_behaviour", create_poly_keyboard_w_velmora_behaviour, kPortsFromWords,
            kPortsFromWords),
    CatalogRow("zb_polyvkey", create_zb_polyvkey, "create_zb_polyvkey"),
    TypeRow("honest_polyvkey", create_honest_polyvkey, kPortsFromWords, kPortsFromWords),
    TypeRow("zb_polyvkey_with_midi_input_wire", create_zb_polyvkey_with_midi_input_wire, kPortsFromWords,
            kPortsFromWords),
    TypeRow("velmora_zb_polyvkey", create_velmora_zb_polyvkey, kPortsFromWords, kPortsFromWords),
};

}  // namespace qvn::keyboard

// Every type of the family: keyboards, I/O, MIDI to control
// (keyboard_registration.cpp).
ModuleTypeRows keyboard_module_types() noexcept;
