#pragma once
// The modal family's module types and their registration. Both are extra
// types of the graph interface; the factories take the engine's construction
// text ("rate 1024 name") and return a new record, or null (with a message on
// stderr) when the text is malformed.
#include "modular/catalog_builtin.h"
#include "modular/type_repository.h"
#include "modules/modal/lyrofane_3_resonator.h"
#include "modules/modal/lyrofane_3_resonator_mixer.h"

namespace qvn::lyrofane_3 {

constexpr CatalogFamilyType kModalModuleTypes[] = {
    {Resonator::kTypeKey, create_lyrofane_3_resonator, nullptr},
    {ResonatorMixer::kTypeKey, create_lyrofane_3_resonator_mixer, nullptr},
};

}  // namespace qvn::lyrofane_3

// Wires each factory into the type of the same key that the repository
// already holds (the graph interface registers its extra types first).
// Returns the number of types wired.
int register_modal_factories(QVNTypeRepositoryUse& repo);
