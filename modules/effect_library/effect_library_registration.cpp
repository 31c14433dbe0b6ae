#include "modular/module_type_row.h"
#include "modules/effect_library/effect_eq_3.h"

// Every type of the family.
ModuleTypeRows effect_library_module_types() noexcept;

namespace {

constexpr ModuleTypeRow kRows[] = {
    TypeRow<EffectEq3>(create_effect_eq3),
};

}  // namespace

ModuleTypeRows effect_library_module_types() noexcept { return kRows; }
