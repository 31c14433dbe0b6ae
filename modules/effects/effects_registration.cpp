#include "modular/module_type_row.h"
#include "modules/effects/effects_factories.h"

namespace {

// "guitar_amplifier", "tremolo", "phaser" and "distortion" are rows of the
// built-in catalog.
constexpr ModuleTypeRow kRows[] = {
    CatalogRow("guitar_amplifier", create_guitar_amplifier, "create_guitar_amplifier"),
    TypeRow<GuitarAmplifierZr3Module>(create_guitar_amplifier_zr3),
    CatalogRow("tremolo", create_tremolo, "create_tremolo"),
    TypeRow("velmora_tremolo", create_velmora_tremolo, 3, 2),
    TypeRow("tremolo_with_wave_mix", create_tremolo_with_wave_mix, 4, 2),
    TypeRow("mpe_tremolo_phase_source", create_mpe_tremolo_phase_source, 7, 1),
    TypeRow("mpe_tremolo", create_mpe_tremolo, 7, 2),
    CatalogRow("phaser", create_phaser, "create_phaser"),
    TypeRow("sync_phaser", create_sync_phaser, 4, 1),
    CatalogRow("distortion", create_distortion, "create_distortion"),
    TypeRow("harpell_distortion", create_harpell_distortion, 1, 1),
};

}  // namespace

ModuleTypeRows effects_module_types() noexcept { return kRows; }
