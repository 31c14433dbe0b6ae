/*
 * Lists the modal module types in one constant table and hands that table out through a single
 * function. Each row ties a type to the factory that builds it; the rows for strings, bars and
 * surfaces also carry a word list, which the struck and the bowed form of an object share.
 */
#include "modular/module_type_row.h"
#include "modules/modal/modal_factories.h"
#include "modules/modal/modal_objects.h"

namespace {

// The key, the factory and the quoted factory name are separate arguments that the compiler does
// not compare, so a renamed factory needs its string changed by hand.
constexpr ModuleTypeRow kRows[] = {
    TypeRow<qvn::modal::Resonator>(create_lyrofane_3_resonator),
    TypeRow<qvn::modal::ResonatorMixer>(create_lyrofane_3_resonator_mixer),
    CatalogRow("qvn_resonator", create_qvn_resonator, "create_qvn_resonator"),
    // The modal objects; their engines (multi_mode, bowed_multi_mode) are
    // built by them only.
    CatalogRow("string", create_string, "create_string", qvn::modal::kStringWords),
    CatalogRow("beam", create_beam, "create_beam", qvn::modal::kBarWords),
    CatalogRow("marimba", create_marimba, "create_marimba", qvn::modal::kBarWords),
    CatalogRow("membrane", create_membrane, "create_membrane", qvn::modal::kSurfaceWords),
    CatalogRow("plate", create_plate, "create_plate", qvn::modal::kSurfaceWords),
    CatalogRow("bowed_string", create_bowed_string, "create_bowed_string", qvn::modal::kStringWords),
    CatalogRow("bowed_beam", create_bowed_beam, "create_bowed_beam", qvn::modal::kBarWords),
    CatalogRow("bowed_marimba", create_bowed_marimba, "create_bowed_marimba", qvn::modal::kBarWords),
    CatalogRow("bowed_membrane", create_bowed_membrane, "create_bowed_membrane", qvn::modal::kSurfaceWords),
    CatalogRow("bowed_plate", create_bowed_plate, "create_bowed_plate", qvn::modal::kSurfaceWords),
    CatalogRow("fork", create_fork, "create_fork"),
    CatalogRow("ob_resonator", create_ob_resonator, "create_ob_resonator"),
    CatalogRow("ob_reso_kez", create_ob_reso_kez, "create_ob_reso_kez"),
    CatalogRow("ob_mallet", create_ob_mallet, "create_ob_mallet"),
    CatalogRow("qvn_mallet", create_qvn_mallet, "create_qvn_mallet"),
};

}  // namespace

// kRows has static storage, so the result stays valid after the call.
ModuleTypeRows modal_module_types() noexcept { return kRows; }
