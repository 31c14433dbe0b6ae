#pragma once
// The effect module types. Each factory takes the construction text "rate
// block name" and returns a new record, or null (with a message on stderr)
// when the text is malformed.
#include "modular/module_type_row.h"
#include "modules/effects/guitar_amplifier.h"
#include "modules/effects/guitar_amplifier_zr3.h"

// Every type of the family (effects_registration.cpp).
ModuleTypeRows effects_module_types() noexcept;
