#include "modular/module_type_row.h"
#include "modules/effects/effects_factories.h"

namespace {

// "guitar_amplifier", "guitar_cabinet", "tremolo", "phaser", "distortion" and "dist_waveshaper"
// are rows of the built-in catalog.
constexpr ModuleTypeRow kRows[] = {
    CatalogRow("guitar_amplifier", create_guitar_amplifier, "create_guitar_amplifier"),
    TypeRow<qvn::effects::GuitarAmplifierZr3Module>(create_guitar_amplifier_zr3),
    CatalogRow("guitar_cabinet", create_guitar_cabinet, "create_guitar_cabinet"),
    TypeRow<qvn::effects::GuitarCabinet2Module>(create_guitar_cabinet_2),
    // The instrument's amplifier and cabinet: the two above with a switch fade.
    TypeRow<qvn::effects::VelmoraXj3GuitarAmplifierZr3>(create_velmora_xj3_guitar_amplifier_zr3),
    TypeRow<qvn::effects::VelmoraXj3GuitarCabinet2>(create_velmora_xj3_guitar_cabinet_2),
    TypeRow<qvn::effects::GuitarSpringReverbModule>(create_guitar_spring_reverb),
    CatalogRow("tremolo", create_tremolo, "create_tremolo"),
    TypeRow<qvn::effects::VelmoraTremoloType>(create_velmora_tremolo),
    TypeRow<qvn::effects::TremoloWithWaveMixType>(create_tremolo_with_wave_mix),
    TypeRow<qvn::effects::MpeTremoloPhaseSourceType>(create_mpe_tremolo_phase_source),
    TypeRow<qvn::effects::MpeTremoloType>(create_mpe_tremolo),
    CatalogRow("phaser", create_phaser, "create_phaser", qvn::effects::kPhaserWords),
    TypeRow<qvn::effects::SyncPhaserType>(create_sync_phaser),
    CatalogRow("distortion", create_distortion, "create_distortion"),
    TypeRow<qvn::effects::HarpellDistortionType>(create_harpell_distortion),
    // The waveshaper distortions: the catalog's one and the scripts' one with tone.
    CatalogRow("dist_waveshaper", create_dist_waveshaper, "create_dist_waveshaper"),
    TypeRow<qvn::effects::DistWaveshaperWithToneModule>(create_dist_waveshaper_with_tone),
    // Auto-wah, equalisers, chorus and compressor ("auto_wah", "qvn_stst_chorus"
    // and "qvn_st_compressor" are catalog rows).
    CatalogRow("auto_wah", create_auto_wah, "create_auto_wah"),
    TypeRow<qvn::effects::AutoWahMinus20DbType>(create_auto_wah_minus_20_db),
    TypeRow<qvn::effects::HarpellEqualizerType>(create_harpell_equalizer),
    CatalogRow("qvn_stst_chorus", create_qvn_stst_chorus, "create_qvn_stst_chorus"),
    TypeRow<qvn::effects::StereoChorusUnityGainType>(create_qvn_stst_chorus_unity_gain),
    CatalogRow("qvn_st_compressor", create_qvn_st_compressor, "create_qvn_st_compressor"),
    TypeRow<qvn::effects::EqCompType>(create_qvn_eq_comp),
    // The scripts' channel equaliser and two-shelf tone control.
    TypeRow<qvn::effects::ChannelEq>(create_channel_eq),
    TypeRow<qvn::effects::VM3Equalizer3>(create_vm3_eq3),
};

}  // namespace

ModuleTypeRows effects_module_types() noexcept { return kRows; }
