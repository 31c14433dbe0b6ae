#include "modular/module_type_row.h"
#include "modules/electric_piano/electric_piano_factories.h"
#include "modules/electric_piano/direct_param_proxy.h"
#include "modules/electric_piano/dunmere_noise_source.h"
#include "modules/electric_piano/dunmere_pitch_module.h"
#include "modules/electric_piano/dunmere_stereo_amp.h"
#include "modules/electric_piano/felmark_filter.h"
#include "modules/electric_piano/felmark_modulation_hub.h"
#include "modules/electric_piano/impulse_delay.h"
#include "modules/electric_piano/mallet_helpers.h"
#include "modules/electric_piano/mallet_noise_source.h"
#include "modules/electric_piano/mallet_pitch_modulator.h"
#include "modules/electric_piano/mallet_post_polyphony_mixer.h"
#include "modules/electric_piano/res_mixer.h"

namespace {

// The helpers that serve the mallet and resonator models beside their voices.
constexpr ModuleTypeRow kHelperRows[] = {
    TypeRow<xj::MalletNoiseSource>(create_mallet_noise_source),
    TypeRow<xj::MalletPitchModulator>(create_mallet_pitch_modulator),
    TypeRow<xj::FelmarkModulationHub>(create_felmark_modulation_hub),
    TypeRow<xj::FelmarkFilter>(create_felmark_filter),
    TypeRow<xj::FelmarkStereoCrossfade>(create_felmark_stereo_crossfade),
    TypeRow<xj::FelmarkGain>(create_felmark_gain),
    TypeRow<xj::DunmereStereoAmp>(create_dunmere_stereo_amp),
    TypeRow<xj::DunmereNoiseSource>(create_dunmere_noise_source),
    TypeRow<xj::MalletPostPolyphonyMixer>(create_mallet_post_polyphony_mixer),
    TypeRow<xj::NorvaleQMalletPostPolyphonyMixer>(create_norvale_q_mallet_post_polyphony_mixer),
    TypeRow<xj::LyrofanePostPolyphonyMixer>(create_lyrofane_post_polyphony_mixer),
    TypeRow<xj::StereoVolumeWithSideChain>(create_stereo_volume_with_side_chain),
    TypeRow<xj::DunmereStereoVolume>(create_dunmere_stereo_volume),
    TypeRow<xj::DunmerePitchModule>(create_dunmere_pitch_module),
    TypeRow<xj::ScalerModule>(create_scaler_module),
    TypeRow<xj::DunmereMidiModulationSource>(create_dunmere_midi_modulation_source),
    TypeRow<xj::OneSamplePitchWheelSource>(create_one_sample_pitch_wheel_source),
    TypeRow<xj::RepeatingGateSignal>(create_repeating_gate_signal),
    TypeRow<xj::Res2InputMod>(create_res_2_input_mod),
    TypeRow<xj::ResMixer>(create_res_mixer),
    TypeRow<xj::ImpulseDelay>(create_impulse_delay),
    TypeRow<xj::DirectParamProxy>(create_direct_param_proxy),
};

constexpr auto kRows = JoinRows(xj::kElectricPianoModuleTypes, kHelperRows);

}  // namespace

ModuleTypeRows xj::MalletHelperTypes() noexcept { return kHelperRows; }

ModuleTypeRows electric_piano_module_types() noexcept { return kRows; }
