#pragma once
// The extra module types this family holds: gains, volume by controller,
// mixers, selectors and the passthrough.
#include "modular/module_type_row.h"

// Every type of the family, in registration order (extra_registration.cpp).
ModuleTypeRows extra_module_types() noexcept;
