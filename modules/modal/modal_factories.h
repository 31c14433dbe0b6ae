#pragma once
// The modal family's module types; the factories take the engine's
// construction text ("rate 1024 name") and return a new record, or null (with
// a message on stderr) when the text is malformed.
#include "modular/module_type_row.h"
#include "modules/modal/bowed_multi_mode.h"
#include "modules/modal/fork.h"
#include "modules/modal/lyrofane_3_resonator.h"
#include "modules/modal/lyrofane_3_resonator_mixer.h"
#include "modules/modal/multi_mode.h"
#include "modules/modal/ob_mallet.h"
#include "modules/modal/ob_resonator.h"
#include "modules/modal/qvn_resonator.h"

// Every type of the family (modal_registration.cpp).
ModuleTypeRows modal_module_types() noexcept;
