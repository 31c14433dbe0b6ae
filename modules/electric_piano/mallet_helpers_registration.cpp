/*
 * Lists the helper module types in one table and connects their factories to the module type
 * repository. Registration walks the table, looks up each type by its key, compares the input and
 * output counts and only then sets the factory. A row that fails is reported on stderr and
 * skipped, so the others are still connected.
 */
#include <cstdio>

#include "modular/catalog_builtin.h"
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

namespace xj {

namespace {

// Key and counts come from the class itself, so they cannot drift from it; the factory is given
// separately.
template <class T>
constexpr MalletHelperType Row(t_module_factory factory) {
    return MalletHelperType{T::kTypeKey, factory, T::kInputs, T::kOutputs};
}

// All factories have the same function type, so the compiler does not notice one paired with the
// wrong class. Keep the two names in a row matched.
const MalletHelperType kTypes[] = {
    Row<MalletNoiseSource>(create_mallet_noise_source),
    Row<MalletPitchModulator>(create_mallet_pitch_modulator),
    Row<FelmarkModulationHub>(create_felmark_modulation_hub),
    Row<FelmarkFilter>(create_felmark_filter),
    Row<FelmarkStereoCrossfade>(create_felmark_stereo_crossfade),
    Row<FelmarkGain>(create_felmark_gain),
    Row<DunmereStereoAmp>(create_dunmere_stereo_amp),
    Row<DunmereNoiseSource>(create_dunmere_noise_source),
    Row<MalletPostPolyphonyMixer>(create_mallet_post_polyphony_mixer),
    Row<NorvaleQMalletPostPolyphonyMixer>(create_norvale_q_mallet_post_polyphony_mixer),
    Row<LyrofanePostPolyphonyMixer>(create_lyrofane_post_polyphony_mixer),
    Row<StereoVolumeWithSideChain>(create_stereo_volume_with_side_chain),
    Row<DunmereStereoVolume>(create_dunmere_stereo_volume),
    Row<DunmerePitchModule>(create_dunmere_pitch_module),
    Row<ScalerModule>(create_scaler_module),
    Row<DunmereMidiModulationSource>(create_dunmere_midi_modulation_source),
    Row<OneSamplePitchWheelSource>(create_one_sample_pitch_wheel_source),
    Row<RepeatingGateSignal>(create_repeating_gate_signal),
    Row<Res2InputMod>(create_res_2_input_mod),
    Row<ResMixer>(create_res_mixer),
    Row<ImpulseDelay>(create_impulse_delay),
    Row<DirectParamProxy>(create_direct_param_proxy),
};

}  // namespace

// The table has static lifetime, so the pointer stays valid; count follows the table when rows are
// added.
const MalletHelperType* MalletHelperTypes(size_t& count) noexcept {
    count = sizeof(kTypes) / sizeof(kTypes[0]);
    return kTypes;
}

}  // namespace xj

// Returns how many factories were set. A result below the table's 22 rows means that at least one
// type was not connected.
int register_mallet_helper_factories(QVNTypeRepositoryUse& repo) {
    int wired = 0;
    size_t count = 0;
    const xj::MalletHelperType* types = xj::MalletHelperTypes(count);
    for (size_t i = 0; i < count; ++i) {
        const xj::MalletHelperType& t = types[i];
        const QVNModuleTypeUse* type = repo.FindType(t.type_key);
        if (!type) {
            std::fprintf(stderr, "ERROR register_mallet_helper_factories: module type '%s' is not listed\n",
                         t.type_key);
            continue;
        }
        // A listing with other counts would describe a module the factory does not build: the
        // modulation hub, for one, must be listed with 2 inputs and 3 outputs.
        if (type->GetInputCount() != static_cast<uint32_t>(t.inputs) ||
            type->GetOutputCount() != static_cast<uint32_t>(t.outputs)) {
            std::fprintf(stderr,
                         "ERROR register_mallet_helper_factories: module type '%s' lists %u inputs and %u "
                         "outputs, its modules have %d and %d\n",
                         t.type_key, type->GetInputCount(), type->GetOutputCount(), t.inputs, t.outputs);
            continue;
        }
        // Counted only when the catalog accepts the factory.
        wired += catalog_set_factory(repo, t.type_key, t.factory) ? 1 : 0;
    }
    return wired;
}
