#include "modular/module_type_row.h"
#include "modules/effect_library/effect_eq_3.h"
#include "modules/effect_library/effect_lists.h"
#include "modules/effect_library/reverberator.h"
#include "modules/effect_library/sync_ping_pong_delay.h"
#include "modules/effect_library/wah.h"
#include "modules/effect_library/zb_sync_chorus.h"

// Every type of the family.
ModuleTypeRows effect_library_module_types() noexcept;

namespace {

constexpr ModuleTypeRow kRows[] = {
    TypeRow<EffectEq3>(create_effect_eq3),
    CatalogRow("reverberator", create_reverberator, "create_reverberator"),
    CatalogRow("sync_ping_pong_delay", create_sync_ping_pong_delay, "create_sync_ping_pong_delay"),
    CatalogRow("wah", create_wah, "create_wah"),
    CatalogRow("zb_sync_chorus", create_zb_sync_chorus, "create_zb_sync_chorus"),
    TypeRow<MultiEffectController>(create_module_reorderer),
    TypeRow<EffectController>(create_multi_module_proxy),
};

}  // namespace

ModuleTypeRows effect_library_module_types() noexcept { return kRows; }
