#pragma once
// Factories of the effect module types and the family's registration. Each
// factory takes the construction text "rate block name" and returns a new
// record, or null (with a message on stderr) when the text is malformed.
#include "modular/catalog_builtin.h"
#include "modular/type_repository.h"
#include "modules/effects/guitar_amplifier.h"
#include "modules/effects/guitar_amplifier_zr3.h"

namespace qvn {

// "guitar_amplifier" is a row of the built-in catalog; "guitar_amplifier_zr3"
// is an extra type of the graph interface.
constexpr CatalogFamilyType kEffectsModuleTypes[] = {
    {"guitar_amplifier", create_guitar_amplifier, "create_guitar_amplifier"},
    {"guitar_amplifier_zr3", create_guitar_amplifier_zr3, nullptr},
};

}  // namespace qvn

// Wires the family's factories into a repository: the catalog row
// "guitar_amplifier", and the extra types of the family the repository
// already holds (the graph interface registers its extra types first).
// Returns the number of types wired.
int register_effects_factories(QVNTypeRepositoryUse& repo);
