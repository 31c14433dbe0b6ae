/*
 * Builds the table of module types in the modulation family and returns it through one function.
 * Each row ties a type to the factory function that makes it, and the factories are stored as
 * pointers, so nothing is constructed here. The rows are compile-time constants with static
 * storage.
 */
#include "modular/module_type_row.h"
#include "modules/modulation/direct_delay_fade_envelope.h"
#include "modules/modulation/direct_modulation_matrix_module.h"
#include "modules/modulation/direct_sync_lfo.h"
#include "modules/modulation/dunmere_custom_lfo.h"
#include "modules/modulation/generic_param_modulation_matrix.h"
#include "modules/modulation/hp3_voltage_vibrato.h"
#include "modules/modulation/param_modulation_matrix.h"
#include "modules/modulation/sync_lfo.h"
#include "modules/modulation/wk3_param_modulation_matrix.h"

namespace {

using namespace qvn::modulation;

// Most rows name only a class and a factory. The direct matrix passes its key, port markers and
// words separately, and "sync_lfo" passes its key and factory name as strings. Each generic matrix
// size is a distinct type, so it needs its own row and factory.
constexpr ModuleTypeRow kRows[] = {
    TypeRow<ParamModulationMatrix>(create_param_modulation_matrix),
    TypeRow<WK3ParamModulationMatrix>(create_wk3_param_modulation_matrix),
    TypeRow(DirectModulationMatrixModule::kTypeKey, create_direct_modulation_matrix_module, kPortsFromWords,
            kPortsFromWords, DirectModulationMatrixModule::kWords),
    TypeRow<GenericParamModulationMatrix<8, 4>>(create_generic_param_modulation_matrix_8_4),
    TypeRow<GenericParamModulationMatrix<4, 4>>(create_generic_param_modulation_matrix_4_4),
    TypeRow<GenericParamModulationMatrix<1, 1>>(create_generic_param_modulation_matrix_1_1),
    CatalogRow("sync_lfo", create_sync_lfo, "create_sync_lfo"),
    TypeRow<DirectSyncLFO>(create_direct_sync_lfo),
    TypeRow<DirectDelayFadeEnvelope>(create_direct_delay_fade_envelope),
    TypeRow<CombinedDelayFadeEnvelope>(create_combined_delay_fade_envelope),
    TypeRow<VoltageVibrato>(create_hp3_voltage_vibrato),
    TypeRow<DunmereCustomLfoModule>(create_dunmere_custom_lfo),
};

}  // namespace

ModuleTypeRows modulation_module_types() noexcept { return kRows; }
