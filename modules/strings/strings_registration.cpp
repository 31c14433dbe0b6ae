#include "modular/module_type_row.h"
#include "modules/strings/guitar_string.h"

namespace {

// "guitar_string" is a row of the built-in catalog.
constexpr ModuleTypeRow kRows[] = {
    CatalogRow("guitar_string", create_guitar_string, "create_guitar_string"),
};

}  // namespace

ModuleTypeRows strings_module_types() noexcept { return kRows; }
