#pragma once
// Factories of the analog voice, filter and envelope module types and the
// family's registration. Each factory takes the construction text
// "rate block-size instance-name" and returns a new record, or null (with a
// message on stderr) when the text is malformed.
#include "modular/catalog_builtin.h"
#include "modular/type_repository.h"

struct t_module;

t_module* create_hp3_multimode_filter(const char* construction);
t_module* create_zr3_multimode_filter(const char* construction);

namespace qvn {

// The family's type keys with their factories (extra types of the graph interface).
constexpr CatalogFamilyType kAnalogModuleTypes[] = {
    {"hp3_multimode_filter", create_hp3_multimode_filter, nullptr},
    {"zr3_multimode_filter", create_zr3_multimode_filter, nullptr},
};

}  // namespace qvn

// Wires the family's factories into a repository: every type of the family
// the repository already holds (the graph interface registers its extra
// types before calling this). Returns the number of types wired.
int register_analog_factories(QVNTypeRepositoryUse& repo);
