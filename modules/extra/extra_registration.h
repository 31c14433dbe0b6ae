#pragma once
// Registration of the extra module types this family holds: gains, volume by
// controller, mixers and selectors.
//
// The graph interface lists every extra type under "Lua Synth Custom
// Modules" first and then calls each family's registration, which gives its
// types their factories. A type of that list whose class does not exist yet
// keeps no factory, and adding it fails with "module type '<key>' is not
// available".
#include <cstddef>

#include "modules/extra/extra_factory.h"

namespace qvn::extra {

constexpr const char* kExtraTypeCategory = "Lua Synth Custom Modules";

// The family's types, in registration order.
const ExtraModuleType* ExtraModuleTypes(size_t& count) noexcept;

}  // namespace qvn::extra

// Wires the family's factories into the repository. A key the repository
// does not hold yet is first listed under "Lua Synth Custom Modules" with the
// ports of its class; a listed type whose declared ports disagree with its
// class is reported (the class's counts are what its records get). Returns
// the number of types wired.
int register_extra_module_types(QVNTypeRepositoryUse& repo);
