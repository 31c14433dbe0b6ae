#include "modular/module_type_row.h"
#include "modules/wave_guide/brass.h"
#include "modules/wave_guide/constant.h"
#include "modules/wave_guide/flute_resonator.h"
#include "modules/wave_guide/noise.h"
#include "modules/wave_guide/organ.h"
#include "modules/wave_guide/plectre.h"
#include "modules/wave_guide/spring_reverb.h"
#include "modules/wave_guide/tube.h"
#include "modules/wave_guide/wave_guide_factories.h"

namespace {

constexpr ModuleTypeRow kRows[] = {
    CatalogRow("constant", create_constant, "create_constant"),
    CatalogRow("plectre", create_plectre, "create_plectre"),
    CatalogRow("noise", create_noise, "create_noise"),
    CatalogRow("tube", create_tube, "create_tube"),
    CatalogRow("tube4", create_tube4, "create_tube4"),
    CatalogRow("spring_reverb", create_spring_reverb, "create_spring_reverb"),
    CatalogRow("brass", create_brass, "create_brass"),
    CatalogRow("flute_resonator", create_flute_resonator, "create_flute_resonator"),
    CatalogRow("organ", create_organ, "create_organ"),
};

}  // namespace

ModuleTypeRows wave_guide_module_types() noexcept { return kRows; }
