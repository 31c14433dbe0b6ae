#pragma once
// The effect module types. Each factory takes the construction text "rate
// block name" (the catalog's "phaser" also its four settings before the
// name; the instrument's amplifier and cabinet their switch fade before it)
// and returns a new record, or null (with a message on stderr) when the
// text is malformed.
#include "modular/module_type_row.h"
#include "modules/effects/auto_wah.h"
#include "modules/effects/channel_eq.h"
#include "modules/effects/dist_waveshaper.h"
#include "modules/effects/distortion.h"
#include "modules/effects/guitar_amplifier.h"
#include "modules/effects/guitar_amplifier_zr3.h"
#include "modules/effects/guitar_cabinet.h"
#include "modules/effects/guitar_cabinet_2.h"
#include "modules/effects/guitar_spring_reverb.h"
#include "modules/effects/harpell_equalizer.h"
#include "modules/effects/mpe_tremolo.h"
#include "modules/effects/phaser.h"
#include "modules/effects/qvn_eq_comp.h"
#include "modules/effects/qvn_st_compressor.h"
#include "modules/effects/qvn_stst_chorus.h"
#include "modules/effects/tremolo.h"
#include "modules/effects/velmora_xj3_guitar_amplifier_zr3.h"
#include "modules/effects/velmora_xj3_guitar_cabinet_2.h"
#include "modules/effects/vm3_eq3.h"

// Every type of the family (effects_registration.cpp).
ModuleTypeRows effects_module_types() noexcept;
