#include "modular/module_type_row.h"
#include "modules/modal/modal_factories.h"

namespace {

constexpr ModuleTypeRow kRows[] = {
    TypeRow<qvn::lyrofane_3::Resonator>(create_lyrofane_3_resonator),
    TypeRow<qvn::lyrofane_3::ResonatorMixer>(create_lyrofane_3_resonator_mixer),
};

}  // namespace

ModuleTypeRows modal_module_types() noexcept { return kRows; }
