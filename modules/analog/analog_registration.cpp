#include "modular/module_type_row.h"
#include "modules/analog/analog_factories.h"
#include "modules/analog/hp3_multimode_filter.h"
#include "modules/analog/zb_sync_lfo.h"
#include "modules/analog/zr3_multimode_filter.h"

namespace {

constexpr ModuleTypeRow kRows[] = {
    TypeRow<qvn::analog::HP3MultimodeFilter>(create_hp3_multimode_filter),
    TypeRow<qvn::analog::ZR3MultimodeFilter>(create_zr3_multimode_filter),
    CatalogRow("plus", create_plus, "create_plus"),  // plus, mix2..mix5, polymixer
    CatalogRow("selector2", create_selector, "create_selector"),  // selector2..selector4
    TypeRow<qvn::analog::ZbSyncLfoType>(create_zb_sync_lfo),
};

}  // namespace

ModuleTypeRows analog_module_types() noexcept { return kRows; }
