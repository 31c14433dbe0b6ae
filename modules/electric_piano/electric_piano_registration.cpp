/*
 * Collects the family's module type rows into constant tables and returns them through two
 * functions. A row pairs a type with the factory that builds it: helpers give their class as a
 * template argument, while the two voice-summing records give their key and a description of their
 * words, and take their port counts from the construction words. The voice and mallet rows come
 * from electric_piano_factories.h. The helper table is used twice, on its own and inside the
 * joined table, so a row added to it shows up in both results.
 */
#include "modular/module_type_row.h"
#include "modules/electric_piano/electric_piano_factories.h"
#include "modules/electric_piano/direct_param_proxy.h"
#include "modules/electric_piano/dunmere_midi_modulation_source.h"
#include "modules/electric_piano/dunmere_noise_source.h"
#include "modules/electric_piano/dunmere_pitch_module.h"
#include "modules/electric_piano/dunmere_stereo_amp.h"
#include "modules/electric_piano/electric_piano_xj3_voice_bank.h"
#include "modules/electric_piano/electric_piano_xj3_voice_mix.h"
#include "modules/electric_piano/felmark_filter.h"
#include "modules/electric_piano/felmark_gain.h"
#include "modules/electric_piano/felmark_modulation_hub.h"
#include "modules/electric_piano/felmark_stereo_crossfade.h"
#include "modules/electric_piano/impulse_delay.h"
#include "modules/electric_piano/mallet_helpers.h"
#include "modules/electric_piano/mallet_noise_source.h"
#include "modules/electric_piano/mallet_pitch_modulator.h"
#include "modules/electric_piano/dunmere_stereo_volume.h"
#include "modules/electric_piano/mallet_post_polyphony_mixer.h"
#include "modules/electric_piano/stereo_volume_with_side_chain.h"
#include "modules/electric_piano/one_sample_pitch_wheel_source.h"
#include "modules/electric_piano/repeating_gate_signal.h"
#include "modules/electric_piano/res_2_input_mod.h"
#include "modules/electric_piano/res_mixer.h"
#include "modules/electric_piano/scaler_module.h"

namespace {

// The helpers that serve the mallet and resonator models beside their voices.
constexpr ModuleTypeRow kHelperRows[] = {
    TypeRow<qvn::electric_piano::MalletNoiseSource>(create_mallet_noise_source),
    TypeRow<qvn::electric_piano::MalletPitchModulator>(create_mallet_pitch_modulator),
    TypeRow<qvn::electric_piano::FelmarkModulationHub>(create_felmark_modulation_hub),
    TypeRow<qvn::electric_piano::FelmarkFilter>(create_felmark_filter),
    TypeRow<qvn::electric_piano::FelmarkStereoCrossfade>(create_felmark_stereo_crossfade),
    TypeRow<qvn::electric_piano::FelmarkGain>(create_felmark_gain),
    TypeRow<qvn::electric_piano::DunmereStereoAmp>(create_dunmere_stereo_amp),
    TypeRow<qvn::electric_piano::DunmereNoiseSource>(create_dunmere_noise_source),
    TypeRow<qvn::electric_piano::MalletPostPolyphonyMixer>(create_mallet_post_polyphony_mixer),
    TypeRow<qvn::electric_piano::NorvaleQMalletPostPolyphonyMixer>(create_norvale_q_mallet_post_polyphony_mixer),
    TypeRow<qvn::electric_piano::LyrofanePostPolyphonyMixer>(create_lyrofane_post_polyphony_mixer),
    TypeRow<qvn::electric_piano::StereoVolumeWithSideChain>(create_stereo_volume_with_side_chain),
    TypeRow<qvn::electric_piano::DunmereStereoVolume>(create_dunmere_stereo_volume),
    TypeRow<qvn::electric_piano::DunmerePitchModule>(create_dunmere_pitch_module),
    TypeRow<qvn::electric_piano::ScalerModule>(create_scaler_module),
    TypeRow<qvn::electric_piano::DunmereMidiModulationSource>(create_dunmere_midi_modulation_source),
    TypeRow<qvn::electric_piano::OneSamplePitchWheelSource>(create_one_sample_pitch_wheel_source),
    TypeRow<qvn::electric_piano::RepeatingGateSignal>(create_repeating_gate_signal),
    TypeRow<qvn::electric_piano::Res2InputMod>(create_res_2_input_mod),
    TypeRow<qvn::electric_piano::ResMixer>(create_res_mixer),
    TypeRow<qvn::electric_piano::ImpulseDelay>(create_impulse_delay),
    TypeRow<qvn::electric_piano::DirectParamProxy>(create_direct_param_proxy),
};

// After the voices: the record that places and sums them all, and the bank
// that also runs them.
constexpr ModuleTypeRow kMixRows[] = {
    TypeRow(qvn::electric_piano::VoiceMix::kTypeKey, create_electric_piano_xj3_voice_mix, kPortsFromWords,
            kPortsFromWords, qvn::electric_piano::VoiceMix::kWords),
    TypeRow(qvn::electric_piano::VoiceBank::kTypeKey, create_electric_piano_xj3_voice_bank, kPortsFromWords,
            kPortsFromWords, qvn::electric_piano::VoiceBank::kWords),
};

// Voices and mallets come first, then the helpers, then the two summing records: 5 + 22 + 2 = 29
// rows. Being constexpr, the table is ready before any dynamic initialiser runs, so it can be
// asked for during start-up. A type that is in none of the three arrays is missing from the
// family's registration.
constexpr auto kRows = JoinRows(qvn::electric_piano::kElectricPianoModuleTypes, kHelperRows, kMixRows);

}  // namespace

// Gives the helper rows alone, without voices, mallets or the summing records. The same rows are
// in the full table too, so a caller that takes both lists meets each helper twice.
ModuleTypeRows qvn::electric_piano::MalletHelperTypes() noexcept { return kHelperRows; }

// The table behind the result is constant and has static storage, so repeated calls give the same
// rows in the same order.
ModuleTypeRows electric_piano_module_types() noexcept { return kRows; }
