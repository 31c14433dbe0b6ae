#include "modular/module_type_row.h"
#include "modules/modal/modal_factories.h"

namespace {

constexpr ModuleTypeRow kRows[] = {
    TypeRow<qvn::modal::Resonator>(create_lyrofane_3_resonator),
    TypeRow<qvn::modal::ResonatorMixer>(create_lyrofane_3_resonator_mixer),
    CatalogRow("qvn_resonator", create_qvn_resonator, "create_qvn_resonator"),
    // The modal objects; their engines (multi_mode, bowed_multi_mode) are
    // built by them only.
    CatalogRow("string", create_string, "create_string"),
    CatalogRow("beam", create_beam, "create_beam"),
    CatalogRow("marimba", create_marimba, "create_marimba"),
    CatalogRow("membrane", create_membrane, "create_membrane"),
    CatalogRow("plate", create_plate, "create_plate"),
    CatalogRow("bowed_string", create_bowed_string, "create_bowed_string"),
    CatalogRow("bowed_beam", create_bowed_beam, "create_bowed_beam"),
    CatalogRow("bowed_marimba", create_bowed_marimba, "create_bowed_marimba"),
    CatalogRow("bowed_membrane", create_bowed_membrane, "create_bowed_membrane"),
    CatalogRow("bowed_plate", create_bowed_plate, "create_bowed_plate"),
    CatalogRow("fork", create_fork, "create_fork"),
    CatalogRow("ob_resonator", create_ob_resonator, "create_ob_resonator"),
    CatalogRow("ob_reso_kez", create_ob_reso_kez, "create_ob_reso_kez"),
    CatalogRow("ob_mallet", create_ob_mallet, "create_ob_mallet"),
    CatalogRow("qvn_mallet", create_qvn_mallet, "create_qvn_mallet"),
};

}  // namespace

ModuleTypeRows modal_module_types() noexcept { return kRows; }
