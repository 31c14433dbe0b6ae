#pragma once
// This family's module types (`constant`, `plectre`, `noise`, `lfo`,
// `ob_stereo_lfo`, `noise_mallet`, `noise_damper`, `vco`, `tone_wheel`, `vcs`,
// `tube`, `tube4`, `spring_reverb`, `brass`, `flute_resonator`, `organ`): rows
// of the built-in catalog.
#include "modular/module_type_row.h"

// Every type of the family (wave_guide_registration.cpp).
ModuleTypeRows wave_guide_module_types() noexcept;
