#include "modular/module_type_row.h"
#include "modules/modal/modal_factories.h"

namespace {

constexpr ModuleTypeRow kRows[] = {
    TypeRow<qvn::modal::Resonator>(create_lyrofane_3_resonator),
    TypeRow<qvn::modal::ResonatorMixer>(create_lyrofane_3_resonator_mixer),
    CatalogRow("qvn_resonator", create_qvn_resonator, "create_qvn_resonator"),
};

}  // namespace

ModuleTypeRows modal_module_types() noexcept { return kRows; }
