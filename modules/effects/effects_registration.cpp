#include "modular/module_type_row.h"
#include "modules/effects/effects_factories.h"

namespace {

// "guitar_amplifier" is a row of the built-in catalog.
constexpr ModuleTypeRow kRows[] = {
    CatalogRow("guitar_amplifier", create_guitar_amplifier, "create_guitar_amplifier"),
    TypeRow<GuitarAmplifierZr3Module>(create_guitar_amplifier_zr3),
};

}  // namespace

ModuleTypeRows effects_module_types() noexcept { return kRows; }
