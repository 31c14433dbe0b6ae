#pragma once
// Factories of the keyboard module types and the family's registration. Each
// factory takes the construction text "rate block bend-range channel
// polyphony name" and returns a new record, or null (with a message on
// stderr) when the text is malformed.
#include "modular/catalog_builtin.h"
#include "modular/type_repository.h"

struct t_module;

t_module* create_poly_keyboard(const char* construction);
t_module* create_poly_keyboard_with_midi_input(const char* construction);
t_module* create_poly_keyboard_w_velmora_behaviour(const char* construction);
t_module* create_zb_polyvkey(const char* construction);
t_module* create_honest_polyvkey(const char* construction);
t_module* create_zb_polyvkey_with_midi_input_wire(const char* construction);
t_module* create_velmora_zb_polyvkey(const char* construction);

namespace qvn {

// The family's type keys with their factories. "zb_polyvkey" is a row of the
// built-in catalog; the others are extra types of the graph interface.
using KeyboardModuleType = CatalogFamilyType;
constexpr KeyboardModuleType kKeyboardModuleTypes[] = {
    {"poly_keyboard", create_poly_keyboard, nullptr},
    {"poly_keyboard_with_midi_input", create_poly_keyboard_with_midi_input, nullptr},
    {"poly_keyboard_w_velmora_behaviour", create_poly_keyboard_w_velmora_behaviour, nullptr},
    {"zb_polyvkey", create_zb_polyvkey, "create_zb_polyvkey"},
    {"honest_polyvkey", create_honest_polyvkey, nullptr},
    {"zb_polyvkey_with_midi_input_wire", create_zb_polyvkey_with_midi_input_wire, nullptr},
    {"velmora_zb_polyvkey", create_velmora_zb_polyvkey, nullptr},
};

}  // namespace qvn

// Wires the family's factories into a repository: the catalog row
// "zb_polyvkey", and every extra type of the family the repository already
// holds (the graph interface registers its extra types before calling this).
// Returns the number of types wired.
int register_keyboard_factories(QVNTypeRepositoryUse& repo);
