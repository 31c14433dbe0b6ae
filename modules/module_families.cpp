/*
 * Joins the module families into one table and uses it to find, describe and register module
 * types. Each family supplies a function returning its rows, and lookups walk those rows in family
 * order, with the engine's own rows as a last resort where they apply. Registration goes through
 * list_module_types first, which settles the port counts of each key, and then hands the rows over
 * for wiring. The construction-word functions answer from a family's own row when there is one and
 * otherwise from the type's creation parameters. The tables are constant, so nothing here changes
 * between calls.
 */
#include "modules/module_families.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "modular/time_saver.h"
#include "platform/os.h"

// The module families, in registration order: one line per family. Each
// defines `ModuleTypeRows <family>_module_types() noexcept` in
// modules/<family>/<family>_registration.cpp.
#define QVN_MODULE_FAMILIES(FAMILY) \
    FAMILY(keyboard)                \
    FAMILY(electric_piano)          \
    FAMILY(modal)                   \
    FAMILY(extra)                   \
    FAMILY(effects)                 \
    FAMILY(effect_library)          \
    FAMILY(analog)                  \
    FAMILY(wave_guide)              \
    FAMILY(metering)                \
    FAMILY(modulation)              \
    FAMILY(strings)                 \
    FAMILY(sequencers)              \
    FAMILY(chords)                  \
    /* end of the list */

#define QVN_DECLARE_FAMILY(name) ModuleTypeRows name##_module_types() noexcept;
// Expands to one declaration per family; the keyboard entry becomes `ModuleTypeRows
// keyboard_module_types() noexcept;`. They stand outside the unnamed namespace because the
// definitions live in other source files. A listed family without a definition fails at link time.
QVN_MODULE_FAMILIES(QVN_DECLARE_FAMILY)
#undef QVN_DECLARE_FAMILY

namespace {

// The name is turned into a string and the function is stored as a pointer, not called, which lets
// the table be constexpr. The rows are fetched when a lookup runs.
#define QVN_FAMILY_ENTRY(name) ModuleFamily{#name, name##_module_types},
constexpr ModuleFamily kFamilies[] = {QVN_MODULE_FAMILIES(QVN_FAMILY_ENTRY)};
#undef QVN_FAMILY_ENTRY

// Types of the engine core (modular/), wired after the families.
constexpr ModuleTypeRow kEngineRows[] = {
    TypeRow("mono_time_saver", create_mono_time_saver, 4, 0),
};

// A listed key whose ports are its family row's.
constexpr int32_t kFromRow = -2;

// The extra types in listing order. Three keys are rows of the built-in
// catalog as well (stereo_audio_out, stereo_audio_in, qvn_st_compressor) and
// keep their catalog entry.
constexpr ListedModuleType kListed[] = {
#define L(key) {key, kFromRow, kFromRow}
    L("zb_sync_lfo"),
    L("zb_noise"),
    L("transport"),
    L("stereo_audio_out"),
    L("stereo_audio_in"),
    L("dunmere_custom_lfo"),
    L("felmark_filter"),
    L("felmark_stereo_crossfade"),
    L("felmark_gain"),
    L("felmark_modulation_hub"),
    L("dunmere_stereo_amp"),
    L("dunmere_noise_source"),
    L("dunmere_pitch_module"),
    L("scaler_module"),
    L("dunmere_midi_modulation_source"),
    L("res_2_input_mod"),
    L("res_mixer"),
    L("dunmere_stereo_volume"),
    L("plektor_eq"),
    L("plektor2_low_cut"),
    L("plektor_string_mixer"),
    L("plektor_slow_rms"),
    L("plektor_side_chain_mixer"),
    L("plektor_tone_modulation_amount"),
    L("plektor_2_strummer"),
    L("plektor_strummer_mx2"),
    L("plektor_strummer_mx2_tavin"),
    L("plektor_strummer_mx2_jorvath"),
    L("plektor_2_chord_detector"),
    L("plektor_auto_chord"),
    L("plektor_auto_chord_immediate_refresh"),
    L("plektor_2_keyswitch"),
    L("plektor_sort_keyswitch"),
    L("plektor_mode_keyswitch"),
    L("midi_merger_4"),
    L("mallet_noise_source"),
    L("DirectModulationMatrixModule"),
    L("mallet_pitch_modulator"),
    L("mallet_post_polyphony_mixer"),
    L("norvale_q_mallet_post_polyphony_mixer"),
    L("lyrofane_post_polyphony_mixer"),
    L("vm3_eq3"),
    L("stereo_volume_with_side_chain"),
    L("impulse_delay"),
    L("repeating_gate_signal"),
    L("mallet_vm2"),
    L("electric_piano"),
    L("electric_piano_xj3_tine"),
    L("electric_piano_xj3_reed"),
    L("electric_piano_xj3_voice_mix"),
    L("electric_piano_xj3_voice_bank"),
    L("tremolo_with_wave_mix"),
    L("mpe_tremolo_phase_source"),
    L("velmora_tremolo"),
    L("mpe_tremolo"),
    L("poly_keyboard_w_velmora_behaviour"),
    L("dist_waveshaper_with_tone"),
    L("sync_phaser"),
    L("direct_sync_lfo"),
    L("direct_delay_fade_envelope"),
    L("combined_delay_fade_envelope"),
    L("auto_wah_minus_20_db"),
    L("smooth_stereo_selector"),
    {"zb_vadsr2", 2, 3},
    {"zv2_filter_env", 2, 2},
    L("multichannel_audio_in"),
    L("passthrough"),
    L("level_rms"),
    L("zb_amp_zr2"),
    L("zb_vco_dc_fix"),
    L("string_machine"),
    L("harpell_equalizer"),
    L("harpell_pitch_wheel_handler"),
    L("harpell_distortion"),
    L("guitar_amplifier_zr3"),
    L("guitar_spring_reverb"),
    L("guitar_cabinet_2"),
    {"guitar_string_mx1", kPortsFromWords, kPortsFromWords},
    L("guitar_soundboard_mx1"),
    L("qvn_stst_chorus_unity_gain"),
    L("qvn_st_compressor"),
    L("stereo_gain"),
    L("mono_gain"),
    L("mixer_with_gain_2"),
    L("mixer_with_gain_3"),
    L("mixer_with_gain_4"),
    L("stereo_mixer_with_gain_2"),
    L("double_stereo_mixer"),
    L("double_stereo_mixer_with_vu_meter"),
    L("plain_gain"),
    L("stereo_mix_with_gain"),
    L("mono_gain_volume_cc7"),
    L("stereo_gain_volume_cc7"),
    L("lyrofane_2_velocity_adapter"),
    L("midi_raw_input"),
    L("midi_raw_to_clean"),
    L("midi_to_cv_basic"),
    L("mpe_source"),
    L("midi_polyphony_manager"),
    L("direct_midi_to_cv_basic"),
    L("one_sample_pitch_wheel_source"),
    L("midi_channel_selector"),
    L("midi_damper_pedal"),
    L("midi_all_notes_off"),
    L("midi_all_sound_off"),
    L("midi_prepared_input"),
    L("honest_polyvkey"),
    L("zb_polyvkey_with_midi_input_wire"),
    L("poly_keyboard"),
    L("poly_keyboard_with_midi_input"),
    L("velmora_zb_polyvkey"),
    L("hp3_multimode_filter"),
    L("zr3_multimode_filter"),
    L("hp3_voltage_vibrato"),
    L("midi_file_player_2"),
    L("multi_midi_file_player"),
    L("direct_param_proxy"),
    L("midi_split"),
    L("param_modulation_matrix"),
    L("wk3_param_modulation_matrix"),
    L("mini_vu_meter"),
    L("stereo_vu_meter"),
    L("mono_vu_meter"),
    L("object"),
    L("channel_eq"),
    L("mono_time_saver"),
    L("qvn_eq_comp"),
    {"module_reorderer", 12, 4},
    {"multi_module_proxy", 4, 4},
    L("stereo_multi_selector"),
    L("nks_recorder"),
    L("generic_param_modulation_matrix_8_4"),
    L("generic_param_modulation_matrix_4_4"),
    L("generic_param_modulation_matrix_1_1"),
    L("lyrofane_3_resonator"),
    L("lyrofane_3_resonator_mixer"),
    L("lyrofane_3_pitch_wheel"),
    L("waveform"),
    L("stereo_highpass1"),
#undef L
};

// Linear search, first match wins. The result points into the table behind `rows`, so that table
// must outlive the caller's use of it. The key must not be null, since strcmp reads it;
// find_module_type_row checks that beforehand.
const ModuleTypeRow* FindIn(ModuleTypeRows rows, const char* key) noexcept {
    for (const ModuleTypeRow& row : rows)
        if (std::strcmp(row.type_key, key) == 0) return &row;
    return nullptr;
}

}  // namespace

std::span<const ModuleFamily> module_families() noexcept { return kFamilies; }

// A null name matches no family and gives the same empty result as an unknown one.
ModuleTypeRows module_family_types(const char* name) noexcept {
    for (const ModuleFamily& f : kFamilies)
        if (name && std::strcmp(f.name, name) == 0) return f.types();
    return {};
}

// Families are searched in registration order and the engine rows last, so if two tables hold the
// same key the earlier one answers.
const ModuleTypeRow* find_module_type_row(const char* key) noexcept {
    if (!key) return nullptr;
    for (const ModuleFamily& f : kFamilies)
        if (const ModuleTypeRow* row = FindIn(f.types(), key)) return row;
    return FindIn(kEngineRows, key);
}

// Compares factory pointers and skips rows without a catalog_factory_name. A null factory returns
// early so that it cannot match a row whose own factory is null.
const ModuleTypeRow* find_catalog_row_of(t_module_factory factory) noexcept {
    if (!factory) return nullptr;
    for (const ModuleFamily& f : kFamilies)
        for (const ModuleTypeRow& row : f.types())
            if (row.catalog_factory_name && row.factory == factory) return &row;
    return nullptr;
}

// Takes one of two routes. A row without a catalog_factory_name has its words text parsed; a
// catalog row, or a key with no row, falls through to the creation parameters.
std::vector<ConstructionWord> construction_words(const QVNModuleTypeUse& type) {
    std::vector<ConstructionWord> out;
    const ModuleTypeRow* row = find_module_type_row(type.GetKey());
    if (row && !row->catalog_factory_name) {
        // A row with null words yields an empty list.
        const std::string words = row->words ? row->words : "";
        // For "`size` (whole number, required, 1 .. 8); `gain` (number)" the first pass gives
        // size, whole and required, and the second gives gain, neither whole nor required. Since
        // "; " separates entries, the text inside an entry must not contain it.
        for (size_t at = 0; at < words.size();) {
            size_t end = words.find("; ", at);
            if (end == std::string::npos) end = words.size();
            // Both backquotes must lie before `end`, or a later entry's name would be taken.
            // Without an opening one `close` becomes `end`, and the whole entry then serves as the
            // name.
            const size_t open = words.find('`', at), close = open < end ? words.find('`', open + 1) : end;
            const std::string entry = words.substr(at, end - at);
            // "(whole number, required, 1 .. 1365)": what it says of itself.
            const std::string kind = entry.substr(0, entry.find(')'));
            out.push_back({close < end ? words.substr(open + 1, close - open - 1) : entry,
                           entry.find("(whole number") != std::string::npos, TakenRange{},
                           kind.find(", required") != std::string::npos});
            // Steps over the two-character separator. After the last entry this lands beyond the
            // text and ends the loop.
            at = end + 2;
        }
        return out;
    }
    // A catalog type: what its factory takes, from the catalog row that
    // wires that factory (several keys may share it).
    const ModuleTypeRow* wiring = find_catalog_row_of(type.GetFactory());
    // Without a wiring row the span is empty, so each word below gets a default TakenRange.
    const std::span<const TakenRange> taken = wiring ? wiring->taken : std::span<const TakenRange>();
    // The first two creation parameters are not construction words, so parameter 2 pairs with
    // taken[0], parameter 3 with taken[1]. A type with two or fewer parameters gives no words.
    for (uint32_t i = 2; i < type.GetParameterCount(); ++i) {
        const QVNParameter* p = type.GetParameter(i);
        const size_t at = i - 2;
        // A null parameter or name still adds an entry with an empty name, which keeps the later
        // words at their right positions.
        out.push_back({p && p->GetName() ? p->GetName() : "", p && p->GetKind() == PARAMETER_KIND_INT,
                       at < taken.size() ? taken[at] : TakenRange{}});
    }
    return out;
}

std::vector<std::string> construction_word_names(const QVNModuleTypeUse& type) {
    std::vector<std::string> names;
    // The names can be moved out because the vector is a temporary that lives until the loop ends.
    for (ConstructionWord& w : construction_words(type)) names.push_back(std::move(w.name));
    return names;
}

std::span<const ListedModuleType> listed_module_types() noexcept { return kListed; }

// Settles the ports of each listed key, then offers the family rows that are not catalog rows.
// Engine rows are not walked here, so a new type in kEngineRows also needs an entry in kListed to
// be listed.
void list_module_types(QVNTypeRepositoryUse& repo) {
    for (const ListedModuleType& t : kListed) {
        int32_t inputs = t.inputs, outputs = t.outputs;
        // Testing the inputs is enough, as the L macro writes kFromRow to both counts. Entries
        // with their own numbers, such as zb_vadsr2 with 2 and 3, skip the row lookup.
        if (inputs == kFromRow) {
            const ModuleTypeRow* row = find_module_type_row(t.key);
            // A key without a row is reported and left out, and the rest of the listing goes on.
            if (!row) {
                qvn::os::SayProblem("ERROR list_module_types: no family builds the listed type '%s'\n", t.key);
                continue;
            }
            inputs = row->inputs;
            outputs = row->outputs;
        }
        list_module_type(repo, kCustomModuleCategory, t.key, inputs, outputs);
    }
    // A family's type the listing does not name joins at the end.
    for (const ModuleFamily& f : kFamilies)
        for (const ModuleTypeRow& row : f.types())
            if (!row.catalog_factory_name)
                list_module_type(repo, kCustomModuleCategory, row.type_key, row.inputs, row.outputs);
}

// Listing comes before wiring because listed types are wired by key and so need their entries
// first. The engine rows are wired after all the families.
void register_module_families(QVNTypeRepositoryUse& repo) {
    list_module_types(repo);
    for (const ModuleFamily& f : kFamilies) wire_module_type_rows(repo, f.types());
    wire_module_type_rows(repo, kEngineRows);
}
