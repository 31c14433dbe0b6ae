/*
 * Holds the family's constant table of module types, one row per type, and hands it out through a
 * single function. A new type needs its header included here and a row in the table.
 */
#include "modular/module_type_row.h"
#include "modules/wave_guide/brass.h"
#include "modules/wave_guide/constant.h"
#include "modules/wave_guide/flute_resonator.h"
#include "modules/wave_guide/lfo.h"
#include "modules/wave_guide/noise.h"
#include "modules/wave_guide/noise_damper.h"
#include "modules/wave_guide/noise_mallet.h"
#include "modules/wave_guide/ob_stereo_lfo.h"
#include "modules/wave_guide/organ.h"
#include "modules/wave_guide/plectre.h"
#include "modules/wave_guide/spring_reverb.h"
#include "modules/wave_guide/tone_wheel.h"
#include "modules/wave_guide/tube.h"
#include "modules/wave_guide/vco.h"
#include "modules/wave_guide/vcs.h"
#include "modules/wave_guide/wave_guide_factories.h"

namespace {

// Each row pairs a type name with a factory function and that function's name as text. The
// compiler does not check the text against the function, so rename both together. Being constexpr,
// the table is complete before any dynamic initialisation runs, whichever source file that belongs
// to.
constexpr ModuleTypeRow kRows[] = {
    CatalogRow("constant", create_constant, "create_constant"),
    CatalogRow("plectre", create_plectre, "create_plectre"),
    CatalogRow("noise", create_noise, "create_noise"),
    CatalogRow("lfo", create_lfo, "create_lfo"),
    CatalogRow("ob_stereo_lfo", qvn::wave_guide::create_ob_stereo_lfo, "create_ob_stereo_lfo"),
    CatalogRow("noise_mallet", create_noise_mallet, "create_noise_mallet"),
    CatalogRow("noise_damper", create_noise_damper, "create_noise_damper"),
    CatalogRow("vco", create_vco, "create_vco"),
    CatalogRow("tone_wheel", create_tone_wheel, "create_tone_wheel"),
    CatalogRow("vcs", create_vcs, "create_vcs"),
    CatalogRow("tube", create_tube, "create_tube", qvn::wave_guide::TubeType::kTaken),
    CatalogRow("tube4", create_tube4, "create_tube4", qvn::wave_guide::Tube4Type::kTaken),
    CatalogRow("spring_reverb", create_spring_reverb, "create_spring_reverb"),
    CatalogRow("brass", create_brass, "create_brass"),
    CatalogRow("flute_resonator", create_flute_resonator, "create_flute_resonator"),
    CatalogRow("organ", create_organ, "create_organ"),
};

}  // namespace

// The table has static storage duration, so a result that refers to its rows stays valid for the
// whole run.
ModuleTypeRows wave_guide_module_types() noexcept { return kRows; }
