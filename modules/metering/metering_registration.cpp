/*
 * Gathers the family's module types and their create functions in one compile-time table, which
 * metering_module_types hands out. "level" has no module class to name, so its row spells out its
 * key.
 */
#include "modules/metering/metering_factories.h"

namespace {

using namespace qvn::metering;

// "level" is a row of the built-in catalog.
constexpr ModuleTypeRow kRows[] = {
    CatalogRow("level", create_level, "create_level"),
    TypeRow<LevelModule>(create_level_rms),
    TypeRow<MiniVuMeter>(create_mini_vu_meter),
    TypeRow<StereoVuMeter>(create_stereo_vu_meter),
    TypeRow<MonoVuMeter>(create_mono_vu_meter),
    TypeRow<NKSRecorder>(create_nks_recorder),
    TypeRow<WaveformDisplayBackend>(create_waveform),
    TypeRow<Object>(create_object),
};

}  // namespace

ModuleTypeRows metering_module_types() noexcept { return kRows; }
