/*
 * Adds a graph's extra module types to a module type repository and connects module types to the
 * functions that build them. One routine walks a constant table and creates a type with its ports
 * for each key the repository accepts, giving a factory to the passthrough alone. A second routine
 * calls the module families so that they wire their own factories, and it expects the types to be
 * listed by then. The passthrough is implemented here in full: its factory parses a construction
 * text and installs a process function that copies each input to the output of the same number.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "lua/lua_synth_interface.h"
#include "modules/electric_piano/electric_piano_factories.h"
#include "modules/electric_piano/mallet_helpers.h"
#include "modules/analog/analog_factories.h"
#include "modules/effects/effects_factories.h"
#include "modules/extra/extra_registration.h"
#include "modules/keyboard/keyboard_factories.h"
#include "modules/keyboard/keyboard_io_factories.h"
#include "modules/keyboard/midi_cv_registration.h"
#include "modules/modal/modal_factories.h"
#include "modules/wave_guide/wave_guide_factories.h"
#include "modular/catalog_builtin.h"
#include "modular/module.h"
#include "modular/time_saver.h"
#include "modular/wires.h"

// The extra module types of the graph interface, in registration order, with
// the ports each declares ("In" inputs, then "Out" outputs; -1: none
// declared). Three keys are already in the built-in catalog and are skipped
// by the first-registration-wins rule.
namespace {

// One row of the table below. The key serves as the type's identity and as both of its names, so
// changing it changes what a graph script must ask for.
struct ExtraType {
    const char* key;
    // Signed so that -1 can mark undeclared ports. The registration loops count up from 0 while
    // below this value, so -1 and 0 both add no port.
    int inputs;
    int outputs;
};

// Keys should be unique: a second row with the same key would be dropped whole, with its port
// counts, when the table is registered.
constexpr ExtraType kExtraTypes[] = {
    {"zb_sync_lfo", -1, -1},
    {"zb_noise", -1, -1},
    {"transport", -1, -1},
    {"stereo_audio_out", -1, -1},
    {"stereo_audio_in", -1, -1},
    {"dunmere_custom_lfo", 3, 1},
    {"felmark_filter", 1, 1},
    {"felmark_stereo_crossfade", 2, 2},
    {"felmark_gain", 1, 1},
    {"felmark_modulation_hub", 2, 3},
    {"dunmere_stereo_amp", 3, 2},
    {"dunmere_noise_source", 4, 1},
    {"dunmere_pitch_module", 4, 1},
    {"scaler_module", 1, 1},
    {"dunmere_midi_modulation_source", 1, 3},
    {"res_2_input_mod", 2, 1},
    {"res_mixer", 5, 2},
    {"dunmere_stereo_volume", 2, 2},
    {"plektor_eq", 1, 1},
    {"plektor2_low_cut", 1, 1},
    {"plektor_string_mixer", 6, 1},
    {"plektor_slow_rms", 1, 0},
    {"plektor_side_chain_mixer", 4, 2},
    {"plektor_tone_modulation_amount", 7, 6},
    {"plektor_2_strummer", 1, 1},
    {"plektor_strummer_mx2", 1, 1},
    {"plektor_strummer_mx2_tavin", 1, 1},
    {"plektor_strummer_mx2_jorvath", 1, 1},
    {"plektor_2_chord_detector", 1, 1},
    {"plektor_auto_chord", 1, 1},
    {"plektor_auto_chord_immediate_refresh", 1, 1},
    {"plektor_2_keyswitch", 1, 2},
    {"plektor_sort_keyswitch", 1, 1},
    {"plektor_mode_keyswitch", 2, 3},
    {"midi_merger_4", 4, 1},
    {"mallet_noise_source", 5, 1},
    {"DirectModulationMatrixModule", 0, 0},
    {"mallet_pitch_modulator", 5, 4},
    {"mallet_post_polyphony_mixer", 4, 2},
    {"norvale_q_mallet_post_polyphony_mixer", 4, 2},
    {"lyrofane_post_polyphony_mixer", 4, 2},
    {"vm3_eq3", 1, 1},
    {"stereo_volume_with_side_chain", 4, 2},
    {"impulse_delay", 1, 1},
    {"repeating_gate_signal", 0, 1},
    {"mallet_vm2", -1, -1},
    {"electric_piano", -1, -1},
    {"electric_piano_xj3_tine", -1, -1},
    {"electric_piano_xj3_reed", -1, -1},
    {"tremolo_with_wave_mix", -1, -1},
    {"mpe_tremolo_phase_source", -1, -1},
    {"velmora_tremolo", -1, -1},
    {"mpe_tremolo", -1, -1},
    {"poly_keyboard_w_velmora_behaviour", -1, -1},
    {"dist_waveshaper_with_tone", 1, 1},
    {"sync_phaser", -1, -1},
    {"direct_sync_lfo", 3, 1},
    {"direct_delay_fade_envelope", 11, 11},
    {"combined_delay_fade_envelope", 2, 1},
    {"auto_wah_minus_20_db", -1, -1},
    {"smooth_stereo_selector", 20, 2},
    {"zb_vadsr2", 2, 3},
    {"zv2_filter_env", 2, 2},
    {"multichannel_audio_in", 0, 16},
    {"passthrough", -1, -1},
    {"level_rms", 1, 0},
    {"zb_amp_zr2", -1, -1},
    {"zb_vco_dc_fix", -1, -1},
    {"string_machine", -1, -1},
    {"harpell_equalizer", -1, -1},
    {"harpell_pitch_wheel_handler", 2, 4},
    {"harpell_distortion", -1, -1},
    {"guitar_amplifier_zr3", 1, 1},
    {"guitar_spring_reverb", 1, 1},
    {"guitar_cabinet_2", 1, 1},
    {"guitar_string_mx1", -1, -1},
    {"guitar_soundboard_mx1", -1, -1},
    {"qvn_stst_chorus_unity_gain", -1, -1},
    {"qvn_st_compressor", -1, -1},
    {"stereo_gain", 2, 2},
    {"mono_gain", 1, 1},
    {"mixer_with_gain_2", 2, 1},
    {"mixer_with_gain_3", 3, 1},
    {"mixer_with_gain_4", 4, 1},
    {"stereo_mixer_with_gain_2", 4, 2},
    {"double_stereo_mixer", 4, 2},
    {"double_stereo_mixer_with_vu_meter", 4, 2},
    {"plain_gain", 1, 1},
    {"stereo_mix_with_gain", 4, 2},
    {"mono_gain_volume_cc7", 2, 1},
    {"stereo_gain_volume_cc7", 3, 2},
    {"lyrofane_2_velocity_adapter", 1, 1},
    {"midi_raw_input", 0, 1},
    {"midi_raw_to_clean", 1, 1},
    {"midi_to_cv_basic", 1, 5},
    {"mpe_source", 3, 3},
    {"midi_polyphony_manager", 1, 128},
    {"direct_midi_to_cv_basic", 1, 5},
    {"one_sample_pitch_wheel_source", 1, 1},
    {"midi_channel_selector", 1, 1},
    {"midi_damper_pedal", 1, 1},
    {"midi_all_notes_off", 1, 1},
    {"midi_all_sound_off", 1, 1},
    {"midi_prepared_input", 0, 1},
    {"honest_polyvkey", -1, -1},
    {"zb_polyvkey_with_midi_input_wire", -1, -1},
    {"poly_keyboard", -1, -1},
    {"poly_keyboard_with_midi_input", -1, -1},
    {"velmora_zb_polyvkey", -1, -1},
    {"hp3_multimode_filter", 7, 1},
    {"zr3_multimode_filter", 7, 1},
    {"hp3_voltage_vibrato", 2, 1},
    {"midi_file_player_2", 2, 1},
    {"multi_midi_file_player", 2, 1},
    {"direct_param_proxy", 1, 0},
    {"midi_split", 1, 2},
    {"param_modulation_matrix", 1, 0},
    {"wk3_param_modulation_matrix", 1, 0},
    {"mini_vu_meter", 2, 0},
    {"stereo_vu_meter", 2, 0},
    {"mono_vu_meter", 1, 0},
    {"object", 2, 2},
    {"channel_eq", 2, 2},
    {"mono_time_saver", 4, 0},
    {"qvn_eq_comp", -1, -1},
    {"module_reorderer", 12, 4},
    {"multi_module_proxy", 4, 4},
    {"stereo_multi_selector", -1, -1},
    {"nks_recorder", 2, 0},
    {"generic_param_modulation_matrix_8_4", 1, 0},
    {"generic_param_modulation_matrix_4_4", 1, 0},
    {"generic_param_modulation_matrix_1_1", 1, 0},
    {"lyrofane_3_resonator", 8, 1},
    {"lyrofane_3_resonator_mixer", 3, 1},
    {"lyrofane_3_pitch_wheel", 0, 1},
    {"waveform", 4, 0},
};
// Derived from the array, so a row can be added or removed without changing a count elsewhere.
constexpr size_t kExtraTypeCount = sizeof(kExtraTypes) / sizeof(kExtraTypes[0]);

// Lives in the state block that module_alloc reserves with the module. The factory assigns the
// field directly and runs no constructor, so this should stay plain data.
struct PassthroughState {
    int32_t channels;
};

// A passthrough carries at most as many channels as any module has ports.
constexpr int32_t kMaxPassthroughChannels = 4096;

// Copies one block per channel. Ports are numbered from 1, hence the loop from 1 to n inclusive.
void PassthroughProcess(t_module* m, int32_t frames) {
    // The smallest of the three counts bounds the loop, so no port is addressed that the module
    // lacks. With 4 channels but 2 outputs, for example, only ports 1 and 2 are copied.
    const int32_t n = std::min({module_state_as<PassthroughState>(m)->channels, m->n_inputs, m->n_outputs});
    // A negative count must not reach the cast to size_t below, where it would become an enormous
    // length.
    if (frames <= 0) return;
    for (int32_t i = 1; i <= n; ++i) {
        const float* in = module_input_buffer(m, i);
        float* out = module_output_buffer(m, i);
        // An output may share its input's buffer, in which case the samples are already in place.
        // memmove also allows the two ranges to overlap partly, which memcpy does not.
        if (in && out && in != out) std::memmove(out, in, sizeof(float) * static_cast<size_t>(frames));
    }
}

}  // namespace

// Builds a passthrough from a text of rate, block size, channel count and instance name. For
// example, "48000 64 2 thru" gives a module named thru with two inputs and two outputs. Gives null
// when the text is null or malformed, or when a later step fails.
t_module* CreatePassthroughModule(const char* construction) noexcept {
    if (!construction) return nullptr;
    float rate = 0.0f;
    int block = 0, channels = 0;
    char name[64] = {0};
    // All four fields must be present. The name ends at the first white space and is cut at 63
    // characters, leaving room for the terminator in the 64-byte array. Zero channels are accepted
    // and give a module without ports; 4096 is the highest count allowed. Rate and block size are
    // parsed only to reach the fields after them.
    if (std::sscanf(construction, "%f %d %d %63s", &rate, &block, &channels, name) != 4 || channels < 0 ||
        channels > kMaxPassthroughChannels) {
        std::fprintf(stderr, "ERROR CreatePassthroughModule: malformed construction text '%s'\n", construction);
        return nullptr;
    }
    t_module* m = module_alloc(sizeof(PassthroughState));
    if (!m) return nullptr;
    module_init(m, channels, channels);
    // The same number that set the port counts, so the process function normally covers every
    // port.
    module_state_as<PassthroughState>(m)->channels = channels;
    m->process = PassthroughProcess;
    // If either string cannot be set, the half-built module is freed here, because the caller
    // receives only null and could not release it.
    if (!module_set_type_key(m, "passthrough") || !module_set_instance_name(m, name)) {
        module_free(m);
        return nullptr;
    }
    return m;
}

// Creates the types of the table in the custom category; a null repository is ignored.
void RegisterLuaSynthExtraTypes(CTypeRepository* repository) {
    if (!repository) return;
    for (size_t i = 0; i < kExtraTypeCount; ++i) {
        const ExtraType& t = kExtraTypes[i];
        CCategory* category = repository->GetCategory(kLuaSynthCustomCategory);
        CModuleType* type = category ? category->CreateType(t.key) : nullptr;
        // A refused key skips the rest of the pass, so the earlier type keeps its own names,
        // factory and ports. A missing category takes the same path.
        if (!type) continue;  // the first registration of a key wins
        type->SetNames(t.key, t.key, "Extra module");
        // The module families wire the other factories afterwards; a type
        // left without one is listed but reported as not available when added.
        if (std::strcmp(t.key, "passthrough") == 0) type->SetFactory(CreatePassthroughModule);
        // A row of {2, 3} adds two ports named "In" and then three named "Out". The names repeat,
        // so ports of one direction differ only by position.
        for (int k = 0; k < t.inputs; ++k) type->AddInput("In");
        for (int k = 0; k < t.outputs; ++k) type->AddOutput("Out");
    }
}

// Call this after the types have been registered, since the families attach factories to types
// already in the repository. A null repository is ignored.
void RegisterLuaSynthModuleFamilies(CTypeRepository* repository) {
    if (!repository) return;
    // One call per module family; each wires its catalog rows and extra types.
    register_keyboard_factories(*repository);
    register_keyboard_io_factories(*repository);
    register_midi_cv_factories(*repository);
    register_electric_piano_factories(*repository);
    register_mallet_helper_factories(*repository);
    register_modal_factories(*repository);
    register_extra_module_types(*repository);
    register_effects_factories(*repository);
    register_analog_factories(*repository);
    register_wave_guide_factories(*repository);
    // This key comes from the table above and gets its factory directly by name, apart from the
    // family calls.
    catalog_set_factory(*repository, "mono_time_saver", create_mono_time_saver);
}
