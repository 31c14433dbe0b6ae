// The graph library as a creation function sees it: adding, polyphony,
// connections, parameter values, time savers, queries and its errors.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "graph_test_support.h"
#include "modular/module.h"
#include "lua/synth_graph.h"
#include "modular/simple_synth.h"
#include "modular/state_text.h"
#include "modules/analog/zb_amp.h"
#include "modules/analog/zb_sync_lfo.h"
#include "modules/module_families.h"
#include "modular/catalog_builtin.h"
#include "tests/support/construction_words.h"

using graphtest::Graph;

namespace {

TEST(SynthGraph, AddsModulesWithGivenOrDefaultArguments) {
    Graph g;
    ASSERT_TRUE(g.Build(R"(return function(s)
        s.add("a", "test_probe", "7 0.25")
        s.add("b", "test_probe")
        s.add("c", "test_probe", "")
        s.add("through", "passthrough", "2")
    end)"));
    ASSERT_EQ(graphtest::ConstructionTexts().size(), 3u);
    EXPECT_EQ(graphtest::ConstructionTexts()[0], "44100 1024 7 0.25 a");
    // Defaults from the creation parameters after the first two ("3 0.5 "),
    // then the blank that separates the arguments from the name.
    EXPECT_EQ(graphtest::ConstructionTexts()[1], "44100 1024 3 0.5  b");
    EXPECT_EQ(graphtest::ConstructionTexts()[2], "44100 1024 3 0.5  c");
    ASSERT_NE(g.Module("through"), nullptr);
    EXPECT_STREQ(g.Module("through")->type_key, "passthrough");
    EXPECT_EQ(g.Module("through")->n_inputs, 2);
    EXPECT_EQ(g.Module("a")->module_id, 600u);
}

TEST(SynthGraph, EffectTypesAreAddedWithTheCatalogsDefaultWords) {
    Graph g;
    ASSERT_TRUE(g.Build(R"(return function(s)
        for i, key in ipairs({'tremolo', 'velmora_tremolo', 'tremolo_with_wave_mix', 'mpe_tremolo_phase_source',
                              'mpe_tremolo', 'phaser', 'sync_phaser', 'distortion', 'harpell_distortion',
                              'auto_wah', 'auto_wah_minus_20_db', 'harpell_equalizer', 'qvn_stst_chorus',
                              'qvn_stst_chorus_unity_gain', 'qvn_st_compressor', 'qvn_eq_comp'}) do
            s.add('fx' .. i, key)
        end
    end)"));
    const char* recorded[] = {"tremolo",     "tremolo",           "tremolo",           "tremolo",
                              "tremolo",     "phaser",            "phaser",            "distortion",
                              "distortion",  "auto_wah",          "auto_wah",          "harpell_equalizer",
                              "qvn_stereo_chorus", "qvn_stereo_chorus", "qvn_st_compressor", "qvn_eq_comp"};
    for (int i = 0; i < static_cast<int>(std::size(recorded)); ++i) {
        const std::string name = "fx" + std::to_string(i + 1);
        ASSERT_NE(g.Module(name.c_str()), nullptr) << name;
        EXPECT_STREQ(g.Module(name.c_str())->type_key, recorded[i]) << name;
    }
}

TEST(SynthGraph, ModulationSourcesAreAddedWithTheCatalogsDefaultWordsAndVoicesDrawTheirOwnPhase) {
    Graph g;
    ASSERT_TRUE(g.Build(R"(return function(s)
        for i, key in ipairs({'sync_lfo', 'direct_sync_lfo', 'direct_delay_fade_envelope',
                              'combined_delay_fade_envelope', 'hp3_voltage_vibrato', 'dunmere_custom_lfo'}) do
            s.add('src' .. i, key)
        end
        s.setPolyphony(3)
        s.addPoly("lfo", "zb_sync_lfo")
        s.setOldSchoolValue("lfo", "phase", 127)
    end)"));
    const char* keys[] = {"sync_lfo", "direct_sync_lfo", "direct_delay_fade_envelope", "combined_delay_fade_envelope",
                          "hp3_voltage_vibrato", "dunmere_custom_lfo"};
    for (int i = 0; i < static_cast<int>(std::size(keys)); ++i) {
        const std::string name = "src" + std::to_string(i + 1);
        ASSERT_NE(g.Module(name.c_str()), nullptr) << name;
        EXPECT_STREQ(g.Module(name.c_str())->type_key, keys[i]) << name;
    }
    // Without reset on gate each voice copy draws its own offset below "phase".
    std::set<float> offsets;
    for (const char* name : {"lfo", "lfo_2", "lfo_3"}) {
        ASSERT_NE(g.Module(name), nullptr) << name;
        const float o = qvn::analog::zb_sync_lfo_phase_offset(g.Module(name));
        EXPECT_GE(o, 0.0f);
        EXPECT_LE(o, 1.0f);
        offsets.insert(o);
    }
    EXPECT_EQ(offsets.size(), 3u);
}

TEST(SynthGraph, LibraryEffectsAreAddedByKey) {
    const std::vector<std::string> keys = {"micro_delay", "eq_band",        "magic_eq",       "gtr_amp",
                                           "eq_3band",    "tone_stack",     "compressor",     "qvn_equalizer",
                                           "qvn_compressor", "qvn_big_eq",  "qvn_limiter",    "panpot",
                                           "hold",        "holder",         "inverter",       "repeater",
                                           "pick_up",     "guitar_pickup",  "zb_voltage_vibrato", "shifter"};
    std::string script = "return function(s)\n";
    for (size_t i = 0; i < keys.size(); ++i) script += "  s.add('fx" + std::to_string(i) + "', '" + keys[i] + "')\n";
    script += "end";
    Graph g;
    ASSERT_TRUE(g.Build(script));
    for (size_t i = 0; i < keys.size(); ++i) {
        const std::string name = "fx" + std::to_string(i);
        ASSERT_NE(g.Module(name.c_str()), nullptr) << keys[i];
        EXPECT_EQ(g.Module(name.c_str())->type_key, keys[i]);
    }
    // The panpot's angle comes from the catalog's default words (0.5).
    t_module* pan = g.Module("fx11");
    param_message angle{};
    EXPECT_EQ(pan->get_parameter(pan, 1, &angle), 0);
    EXPECT_EQ(angle.value.as_int, 64);
    // The pickup's default words centre the coil at distance 1.
    t_module* pickup = g.Module("fx16");
    for (int id : {1, 2}) {
        param_message answer{};
        EXPECT_EQ(pickup->get_parameter(pickup, id, &answer), 0);
        EXPECT_EQ(answer.value.as_int, 64) << id;
    }
}

TEST(SynthGraph, ModalObjectsAndTheForkAreAddedByKeyWithTheCatalogsDefaultWords) {
    Graph g;
    ASSERT_TRUE(g.Build(R"(return function(s)
        for i, key in ipairs({'string', 'beam', 'marimba', 'membrane', 'plate', 'bowed_string', 'bowed_beam',
                              'bowed_marimba', 'bowed_membrane', 'bowed_plate', 'fork'}) do
            s.add('m' .. i, key)
        end
    end)"));
    for (int i = 1; i <= 11; ++i) {
        const std::string name = "m" + std::to_string(i);
        ASSERT_NE(g.Module(name.c_str()), nullptr) << name;
        EXPECT_STREQ(g.Module(name.c_str())->type_key, i <= 5 ? "multi_mode" : (i <= 10 ? "bowed_multi_mode" : "fork"));
    }
}

TEST(SynthGraph, ChordDetectorsAreAddedByKeyAndRefuseAPartnerOtherThanMidiToControl) {
    Graph g;
    ASSERT_TRUE(g.Build(R"(return function(s)
        s.add('d2', 'plektor_2_chord_detector')
        s.add('d1', 'plektor_chord_detector')
        s.add('map', 'plektor_string_mapper')
        lib = s
    end)"));
    for (const char* name : {"d2", "d1", "map"}) {
        ASSERT_NE(g.Module(name), nullptr) << name;
        EXPECT_EQ(g.Module(name)->n_inputs, 1) << name;
        EXPECT_EQ(g.Module(name)->n_outputs, 1) << name;
    }
    EXPECT_STREQ(g.Module("d2")->type_key, "plektor_2_chord_detector");
    EXPECT_STREQ(g.Module("d1")->type_key, "plektor_chord_detector");
    EXPECT_STREQ(g.Module("map")->type_key, "plektor_string_mapper");
    ASSERT_EQ(luatest::RunLua(g.L, "refused = lib.setCapability('d2', 'pointer', 'd1')"), "");
    EXPECT_EQ(g.Eval("refused"), "false");
}

TEST(SynthGraph, AddPolyMakesNamedVoiceCopies) {
    Graph g;
    ASSERT_TRUE(g.Build(R"(return function(s)
        s.setPolyphony(4)
        s.addPoly("v", "test_probe")
        last = s.getLastModuleName()
        poly = s.getPolyphony()
        kind = s.getModuleType("v_3")
    end)"));
    t_module* v = g.Module("v");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(module_polyphony(v), 4);
    for (const char* name : {"v_2", "v_3", "v_4"}) {
        ASSERT_NE(g.Module(name), nullptr) << name;
        EXPECT_EQ(g.Module(name)->master, v) << name;
    }
    EXPECT_EQ(g.Module("v_5"), nullptr);
    EXPECT_EQ(g.Eval("last"), "v");
    EXPECT_EQ(g.Eval("poly"), "4");
    EXPECT_EQ(g.Eval("kind"), "test_probe");
}

// Each row: a statement run inside the creation function under pcall, and
// the error it must raise.
struct ErrorCase {
    const char* statement;
    const char* message;
};

class SynthGraphErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(SynthGraphErrors, RaisesTheWordedError) {
    Graph g;
    ASSERT_TRUE(g.Build(std::string("return function(s) ok, err = pcall(function() ") + GetParam().statement +
                        " end) end"));
    EXPECT_EQ(g.Eval("ok"), "false");
    EXPECT_NE(g.Eval("err").find(GetParam().message), std::string::npos) << g.Eval("err");
}

INSTANTIATE_TEST_SUITE_P(
    Messages, SynthGraphErrors,
    ::testing::Values(
        ErrorCase{"s.add('x', 'no_such_type')", "Unknown module type: no_such_type"},
        ErrorCase{"s.getLastModuleName()", "No module has been added to the graph yet."},
        ErrorCase{"s.getModuleType()", "No module has been added to the graph yet."},
        ErrorCase{"s.getModuleType('ghost')", "Module ghost doesn't exist."},
        ErrorCase{"s.setOldSchoolValue('Bias', 1)", "No module on which to set a parameter value."},
        ErrorCase{"s.add('p', 'test_probe') s.setOldSchoolValue('Nope', 1)", "Could not find parameter Nope in module p."},
        ErrorCase{"s.add('p', 'test_probe') s.setProcessable('p', 1)", "Processable argument must be a bool."},
        ErrorCase{"s.makePolyphonicModule({'a'})", "Expected table with more than one array elements"},
        ErrorCase{"s.add('p', 'test_probe') s.makePolyphonicModule({'p', 3})", "Expected string at index 2"},
        ErrorCase{"s.add('p', 'test_probe') s.makePolyphonicModule({'p', 'q'})", "Module q does not exist"},
        ErrorCase{"s.addSubSynth('n', 'NoSuchSynth', '')", "Unknown sub-synth type: NoSuchSynth"},
        ErrorCase{"s.add('two words', 'test_probe')", "Invalid module name"},
        ErrorCase{"s.setPolyphony(4) s.addPoly(string.rep('v', 62), 'test_probe')", "Invalid module name"},
        // A listed type without a factory fails clearly: the modal engines
        // take their system from a modal object only.
        ErrorCase{"s.add('x', 'multi_mode')", "module type 'multi_mode' is not available"},
        ErrorCase{"s.add('x', 'bowed_multi_mode')", "module type 'bowed_multi_mode' is not available"},
        // More construction words than a type takes would name the module by
        // the first extra one: refused, naming what the type takes.
        ErrorCase{"s.add('sw', 'on_off2', 'hello')",
                  "ERROR synthGraph.add: module type 'on_off2' takes no construction words; given 1: 'hello'"},
        ErrorCase{"s.add('eq2', 'magic_eq', '7')", "module type 'magic_eq' takes no construction words; given 1: '7'"},
        ErrorCase{"s.setPolyphony(2) s.addPoly('p', 'test_probe', ' 1  0.5 p2 ')",
                  "ERROR synthGraph.addPoly: module type 'test_probe' takes 2 construction words (Count, Level); "
                  "given 3: ' 1  0.5 p2 '"},
        ErrorCase{"s.add('m', 'mix2', '3 4')", "module type 'mix2' takes 1 construction word (Number of Input); given 2"},
        ErrorCase{"s.add('hp', 'stereo_highpass1', '5 hp')",
                  "module type 'stereo_highpass1' takes 1 construction word (cutoff); given 2: '5 hp'"},
        ErrorCase{"s.add('k', 'velmora_zb_polyvkey', '0.5 0 8 9')",
                  "module type 'velmora_zb_polyvkey' takes 3 construction words"},
        // A word a type cannot read in its place would leave itself, or its
        // tail, to be read as the module's name.
        ErrorCase{"s.add('hp', 'stereo_highpass1', '5Hz')",
                  "ERROR synthGraph.add: stereo_highpass1 reads its construction word 'cutoff' as a number; '5Hz' is "
                  "not one"},
        ErrorCase{"s.setPolyphony(2) s.addPoly('v', 'electric_piano_xj3_voice_bank', '2.5')",
                  "ERROR synthGraph.addPoly: electric_piano_xj3_voice_bank reads its construction word 'voices' as a "
                  "whole number; '2.5' is not one"},
        ErrorCase{"s.add('keys', 'polyvkey', '0.5 0 2.5')",
                  "ERROR synthGraph.add: polyvkey reads its construction word 'Number of Voices' as a whole number; "
                  "'2.5' is not one"},
        // The factory reads a C text: the words after a NUL would be lost.
        ErrorCase{"s.add('pmm', 'param_modulation_matrix', '1\\0 2 3')",
                  "ERROR synthGraph.add: the construction words of module type 'param_modulation_matrix' hold a NUL "
                  "byte after '1'"},
        // Too few words: the factory would read the name as the missing word.
        // A type takes all its words or none, and says so as for too many.
        ErrorCase{"s.add('few', 'test_probe', '4')",
                  "ERROR synthGraph.add: module type 'test_probe' takes 2 construction words (Count, Level); given 1: "
                  "'4'"},
        ErrorCase{"s.setPolyphony(2) s.addPoly('few', 'test_probe', '4')",
                  "ERROR synthGraph.addPoly: module type 'test_probe' takes 2 construction words (Count, Level); given "
                  "1: '4'"},
        ErrorCase{"s.add('x', 'tube', '0.01')",
                  "ERROR synthGraph.add: module type 'tube' takes 3 construction words (Radius (m), Length (m), Ending "
                  "Type); given 1: '0.01'"},
        ErrorCase{"s.add('x', 'string', '1 261.62')",
                  "ERROR synthGraph.add: module type 'string' takes 7 construction words (Length (m), Frequency (Hz), "
                  "Decay, Inharmonicity, Number of Modes, Excitation Point (m), Listening Point (m)); given 2: '1 "
                  "261.62'"},
        ErrorCase{"s.add('x', 'mallet', '500')",
                  "ERROR synthGraph.add: module type 'mallet' takes 2 construction words (Stiffness, Strength); "
                  "given 1: '500'"},
        ErrorCase{"s.add('x', 'phaser', '500')",
                  "ERROR synthGraph.add: module type 'phaser' takes 4 construction words (Frequency (s), Feedback, "
                  "Mix, Depth); given 1: '500'"},
        ErrorCase{"s.add('x', 'phaser', '500 0.5 0.5')",
                  "ERROR synthGraph.add: module type 'phaser' takes 4 construction words (Frequency (s), Feedback, "
                  "Mix, Depth); given 3: '500 0.5 0.5'"},
        ErrorCase{"s.add('x', 'DirectModulationMatrixModule', '3')",
                  "ERROR synthGraph.add: module type 'DirectModulationMatrixModule' takes 2 construction words "
                  "(inputs, outputs); given 1: '3'"},
        // A type whose words are required has no defaults to be made with.
        ErrorCase{"s.add('x', 'passthrough')",
                  "ERROR synthGraph.add: module type 'passthrough' takes 1 construction word (channels); given none"},
        ErrorCase{"s.add('x', 'stereo_multi_selector', '  ')",
                  "ERROR synthGraph.add: module type 'stereo_multi_selector' takes 1 construction word (pairs); given "
                  "none"},
        ErrorCase{"s.setPolyphony(2) s.addPoly('v', 'electric_piano_xj3_voice_bank')",
                  "ERROR synthGraph.addPoly: module type 'electric_piano_xj3_voice_bank' takes 1 construction word "
                  "(voices); given none"}));

// A refused add makes no module, under either name, and the words a type
// takes, or none, still make it under the script's name.
TEST(SynthGraph, SurplusConstructionWordsMakeNoModule) {
    Graph g;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(g.Build(R"(return function(s)
        s.setPolyphony(2)
        for i, call in ipairs({
            function() s.add('sw', 'on_off2', 'hello') end,
            function() s.add('eq2', 'magic_eq', '7') end,
            function() s.addPoly('p', 'test_probe', '1 0.5 p2') end,
            function() s.add('few', 'test_probe', '4') end,
            function() s.addPoly('fewer', 'test_probe', '4') end,
        }) do
            refused = (refused or 0) + (pcall(call) and 0 or 1)
        end
        s.add('hp', 'stereo_highpass1', '700')
        s.add('mix', 'mix2', '3')
        s.add('after', 'test_probe')
    end)"));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g.Eval("refused"), "5");
    // The refusal is the error the script caught, said nowhere else.
    EXPECT_EQ(err.find("ERROR synthGraph.add"), std::string::npos) << err;
    for (const char* name : {"sw", "hello", "eq2", "7", "p", "p_2", "p2", "p2_2"}) EXPECT_EQ(g.Module(name), nullptr) << name;
    ASSERT_NE(g.Module("hp"), nullptr);
    ASSERT_NE(g.Module("mix"), nullptr);
    // mix2 reads its one word as plus does: three inputs, saved as plus.
    EXPECT_EQ(g.Module("mix")->n_inputs, 3);
    EXPECT_STREQ(g.Module("mix")->type_key, "plus");
    // Fewer words than the type takes never reach its factory (which would
    // read the name as the missing word): only the last add made a probe.
    ASSERT_EQ(graphtest::ConstructionTexts().size(), 1u);
    EXPECT_EQ(graphtest::ConstructionTexts()[0], "44100 1024 3 0.5  after");
    for (const char* name : {"few", "fewer", "fewer_2"}) EXPECT_EQ(g.Module(name), nullptr) << name;
    EXPECT_EQ(g.Module("after")->module_id, g.Module("mix")->module_id + 1);
}

// A construction word outside what its type takes is refused by the type's
// factory, whose line on standard error names the word, the range it takes
// (at the graph's rate, where the range depends on it) and the module's
// factory, never a construction text the script did not write, a port count
// or an element of the module's insides; the add raises, naming the type,
// and makes no module.
TEST(SynthGraph, AWordOutsideItsRangeIsRefusedNamingTheWordTheRangeAndTheModule) {
    const struct Case {
        const char* key;
        const char* words;
        const char* said;
        float rate = 44100.0f;
    } cases[] = {
        {"passthrough", "4097", "ERROR create_passthrough: the number of channels 4097 is outside 0 .. 4096\n"},
        {"passthrough", "-1", "ERROR create_passthrough: the number of channels -1 is outside 0 .. 4096\n"},
        {"stereo_multi_selector", "2049",
         "ERROR create_stereo_multi_selector: the number of pairs 2049 is outside 0 .. 2048\n"},
        {"stereo_multi_selector", "-1",
         "ERROR create_stereo_multi_selector: the number of pairs -1 is outside 0 .. 2048\n"},
        {"DirectModulationMatrixModule", "-1 1",
         "ERROR create_direct_modulation_matrix_module: the number of inputs -1 is outside 0 .. 4096\n"},
        {"DirectModulationMatrixModule", "1 -1",
         "ERROR create_direct_modulation_matrix_module: the number of outputs -1 is outside 0 .. 4096\n"},
        {"DirectModulationMatrixModule", "4097 1",
         "ERROR create_direct_modulation_matrix_module: the number of inputs 4097 is outside 0 .. 4096\n"},
        // A tube's length is what its wave guide holds at the rate: 3.8e6 m
        // is taken at 44100 Hz, not at 48000 Hz.
        {"tube", "0 1 1", "ERROR create_tube: the radius 0 is not more than 0\n"},
        {"tube", "0.01 -0.1 1", "ERROR create_tube: the length -0.1 is outside 0 .. 3.89501e+06 at 44100 Hz\n"},
        {"tube", "0.01 3.8e6 1", "ERROR create_tube: the length 3.8e+06 is outside 0 .. 3.57854e+06 at 48000 Hz\n",
         48000.0f},
        {"tube4", "0.01 1 0.01 1 0.01 4e6 0.01 1 1",
         "ERROR create_tube4: the third tube's length 4e+06 is outside 0 .. 3.89501e+06 at 44100 Hz\n"},
        {"reverb", "0.01 3 0 5 0.01 7", "ERROR create_reverb: the second tube's radius 0 is not more than 0\n"},
        // A word given but out of range is not said to be missing.
        {"velmora_xj3_multi_effect", "1.01 5",
         "ERROR create_velmora_xj3_multi_effect: the fade in seconds 1.01 is outside 0 .. 1\n"},
        {"velmora_xj3_multi_effect", "0.01 200",
         "ERROR create_velmora_xj3_multi_effect: the DC corner in Hz 200 is outside 0 .. 100\n"},
        {"velmora_xj3_guitar_amplifier_zr3", "-0.1",
         "ERROR create_velmora_xj3_guitar_amplifier_zr3: the fade in seconds -0.1 is outside 0 .. 1\n"},
        {"velmora_xj3_guitar_cabinet_2", "1.5",
         "ERROR create_velmora_xj3_guitar_cabinet_2: the fade in seconds 1.5 is outside 0 .. 1\n"},
        {"plektor_side_chain_mixer", "-0.001",
         "ERROR create_plektor_side_chain_mixer: the largest gain -0.001 is not 0 or more\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " '" + c.words + "'");
        Graph g;
        testing::internal::CaptureStderr();
        const bool built = g.Build(std::string("return function(s) ok, err = pcall(s.add, 'x', '") + c.key + "', '" +
                                   c.words + "') end",
                                   c.rate);
        const std::string said = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(built);
        EXPECT_EQ(g.Eval("ok"), "false");
        EXPECT_NE(g.Eval("err").find(std::string("ERROR synthGraph.add: module x of type '") + c.key +
                                     "' could not be created"),
                  std::string::npos)
            << g.Eval("err");
        EXPECT_EQ(said.rfind(c.said, 0), 0u) << said;
        for (const char* internal : {"malformed", "port counts", "taken as", "needs", "unusable"})
            EXPECT_EQ(said.find(internal), std::string::npos) << said;
        EXPECT_EQ(g.Module("x"), nullptr);
    }
}

std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// Every creatable type that takes construction words, given a word it
// cannot read in each place (a word, a number with a unit, NaN, a hexadecimal
// number), raises and makes no module under any name; with the words it is
// made with (its defaults where they make one) it carries the script's name.
TEST(SynthGraph, AConstructionWordATypeCannotReadMakesNoModule) {
    struct Refused {
        std::string key, words, message;
    };
    std::vector<Refused> refused;
    std::vector<std::pair<std::string, std::string>> made;  // key, words ("" for the defaults)
    {
        Graph types;
        CTypeRepository* repo = types.graph.GetRepository();
        for (uint32_t i = 0; i < repo->GetTypeCount(); ++i) {
            const QVNModuleTypeUse& type = *repo->GetTypeByIndex(i);
            const std::vector<ConstructionWord> takes = construction_words(type);
            if (!catalog_factory_available(type) || takes.empty()) continue;
            const std::string key = type.GetKey();
            const std::string words = xj3test::ConstructionWordsFor(key.c_str(), type);
            made.emplace_back(key, words == default_construction_arguments(type) ? "" : words);
            std::vector<std::string> valid = Words(words);
            while (valid.size() < takes.size()) valid.push_back(std::to_string(valid.size() + 2));
            for (size_t place = 0; place < takes.size(); ++place) {
                for (const char* bad : {"abc", "5Hz", "nan", "0x10"}) {
                    std::string text;
                    for (size_t k = 0; k < valid.size(); ++k) text += (k ? " " : "") + (k == place ? bad : valid[k]);
                    refused.push_back({key, text,
                                       key + " reads its construction word '" + takes[place].name + "' as " +
                                           (takes[place].whole ? "a whole number" : "a number") + "; '" + bad +
                                           "' is not one"});
                }
            }
        }
    }
    ASSERT_GE(made.size(), 100u);  // the repository is complete
    std::string script = "return function(s)\n  s.setPolyphony(2)\n  s.add('before', 'test_probe')\n  errors = {}\n";
    for (size_t i = 0; i < refused.size(); ++i) {
        script += "  errors[" + std::to_string(i + 1) + "] = select(2, pcall(s." + (i % 2 ? "addPoly" : "add") +
                  ", 'bad" + std::to_string(i) + "', '" + refused[i].key + "', '" + refused[i].words + "'))\n";
    }
    script += "  s.add('after', 'test_probe')\n";
    for (size_t i = 0; i < made.size(); ++i) {
        script += "  s.add('ok" + std::to_string(i) + "', '" + made[i].first + "'" +
                  (made[i].second.empty() ? "" : ", '" + made[i].second + "'") + ")\n";
    }
    script += "end";
    Graph g;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool built = g.Build(script);
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(built);
    for (size_t i = 0; i < refused.size(); ++i) {
        const std::string error = g.Eval("errors[" + std::to_string(i + 1) + "]");
        EXPECT_NE(error.find(refused[i].message), std::string::npos)
            << refused[i].key << " '" << refused[i].words << "': " << error;
    }
    // Nothing was added between the two probes, under any name.
    ASSERT_NE(g.Module("after"), nullptr);
    EXPECT_EQ(g.Module("after")->module_id, g.Module("before")->module_id + 1);
    for (const char* tail : {"abc", "Hz", "nan", "x10"}) EXPECT_EQ(g.Module(tail), nullptr) << tail;
    for (size_t i = 0; i < made.size(); ++i) {
        const std::string name = "ok" + std::to_string(i);
        t_module* m = g.Module(name.c_str());
        ASSERT_NE(m, nullptr) << made[i].first << " '" << made[i].second << "'";
        EXPECT_STREQ(m->instance_name, name.c_str());
    }
}

TEST(SynthGraph, ErrorKeepsWhatWasBuiltBefore) {
    Graph g;
    ASSERT_TRUE(g.Build(R"(return function(s)
        s.add("first", "test_probe")
        s.add("x", "no_such_type")
        s.add("never", "test_probe")
    end)"));
    EXPECT_NE(g.Module("first"), nullptr);
    EXPECT_EQ(g.Module("never"), nullptr);
}

TEST(SynthGraph, ConnectFormsCarryAudio) {
    Graph g;
    // src(+1) feeds mid(+10) through connect(src) to the last added module;
    // mid feeds the sink through the four-argument form on both channels.
    ASSERT_TRUE(g.Build(R"(return function(s)
        s.add("src", "test_probe")
        s.setOldSchoolValue("Bias", 1)
        s.add("mid", "test_probe")
        s.connect("src")
        s.connect("src", 2, 2)
        s.setInternalValue("mid", 1, 10)
        s.add("out", "test_sink")
        s.connect("mid", 1, "out", 1)
        s.connect("mid", 2, "out", 2)
        s.connect("ghost", "out")
    end)"));
    g.Process(64);
    EXPECT_FLOAT_EQ(g.left[0], 11.0f);
    EXPECT_FLOAT_EQ(g.right[63], 11.0f);
}

// A connection the graph cannot make is left out and raises nothing; with
// XJ3_DEBUG set, standard error names each one where the script made it.
TEST(SynthGraph, IgnoredConnectionsRaiseNothingAndXj3DebugNamesThem) {
    const struct Case {
        const char* statement;
        const char* named;
    } cases[] = {
        {"s.connect('ghost', 1, 'out', 1)",
         "synthGraph.connect ignored the connection from ghost output 1 to out input 1: no module is named 'ghost'"},
        {"s.connect('p', 1, 'nobody', 1)",
         "synthGraph.connect ignored the connection from p output 1 to nobody input 1: no module is named 'nobody'"},
        {"s.connect('p', 3, 'out', 1)",
         "synthGraph.connect ignored the connection from p output 3 to out input 1: can't connect p output 3 to out "
         "input 1: p has only 2 outputs"},
        {"s.connect('p', 1, 5)",
         "synthGraph.connect ignored the connection from p output 1 to out input 5: can't connect p output 1 to out "
         "input 5: out has only 2 inputs"},
        {"s.connect('p', 1, 'out', 1) s.connect('p', 2, 'out', 1)",
         "synthGraph.connect ignored the connection from p output 2 to out input 1: the input is fed already"},
        {"s.connectPolyToMono('ghost', 1, 'out', 1, 1)",
         "synthGraph.connectPolyToMono ignored the connection from ghost output 1 to out input 1: no module is named"},
        {"s.connectMonoToPoly('p', 1, 1, 'ghost', 1)",
         "synthGraph.connectMonoToPoly ignored the connection from p output 1 to ghost input 1: no module is named"},
    };
    for (const bool debug : {false, true}) {
        const luatest::ScopedEnv env("XJ3_DEBUG", debug ? std::optional<std::string>("1") : std::nullopt);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.statement) + (debug ? " with XJ3_DEBUG" : ""));
            Graph g;
            testing::internal::CaptureStderr();
            ASSERT_TRUE(g.Build(std::string("return function(s)\ns.add('p', 'test_probe') s.add('out', 'test_sink')\n"
                                            "ok, err = pcall(function() ") + c.statement + " end)\nend"));
            const std::string printed = testing::internal::GetCapturedStderr();
            EXPECT_EQ(g.Eval("ok"), "true") << g.Eval("err");
            if (!debug) {
                EXPECT_EQ(printed, "");
                continue;
            }
            EXPECT_NE(printed.find(c.named), std::string::npos) << printed;
            EXPECT_NE(printed.find("]:3: synthGraph."), std::string::npos) << "the script's line: " << printed;
            EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
        }
    }
}

// A graph script in a folder whose path is longer than Lua's names for a
// file (it cuts them at the front, "...long/graph.lua"): the creation function
// is the body, from its second line on.
class LongPathScript {
public:
    explicit LongPathScript(const std::string& body)
        : folder_(std::filesystem::temp_directory_path() /
                  ("xj3_graph_" + std::to_string(::getpid()) + "/a folder deep enough for Lua to cut its name short")),
          file_(folder_ / "graph.lua") {
        std::filesystem::create_directories(folder_);
        std::ofstream(file_) << "return function(s)\n" << body << "\nend\n";
    }
    ~LongPathScript() { std::filesystem::remove_all(folder_.parent_path()); }
    std::string Chunk() const { return "return dofile('" + file_.string() + "')"; }
    std::string Where(int line) const { return file_.string() + ":" + std::to_string(line) + ": "; }

private:
    std::filesystem::path folder_, file_;
};

// An add the graph refuses ends the build with its error, said once, with
// the script's whole path and line in front.
TEST(SynthGraph, ARefusedAddIsSaidOnceWithTheScriptsWholePathAndLine) {
    const struct Case {
        const char* statement;
        const char* error;
    } cases[] = {
        {"s.add('x', 'multi_mode')", "ERROR synthGraph.add: module type 'multi_mode' is not available"},
        {"s.add('sw', 'on_off2', 'hello')",
         "ERROR synthGraph.add: module type 'on_off2' takes no construction words; given 1: 'hello'"},
        {"s.setPolyphony(2) s.addPoly('few', 'test_probe', '4')",
         "ERROR synthGraph.addPoly: module type 'test_probe' takes 2 construction words (Count, Level); given 1: '4'"},
        {"s.add('x', 'no_such_type')", "Unknown module type: no_such_type"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statement);
        const LongPathScript script(c.statement);
        Graph g;
        testing::internal::CaptureStderr();
        g.Build(script.Chunk());
        const std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_NE(printed.find(script.Where(2) + c.error), std::string::npos) << printed;
        const std::string bare = std::string(c.error).substr(0, 40);
        EXPECT_EQ(printed.find(bare), printed.rfind(bare)) << "said twice:\n" << printed;
        EXPECT_EQ(printed.find("..."), std::string::npos) << printed;
    }
}

// With XJ3_DEBUG set, a left-out connection is named where the script made
// it, by the script's whole path, and a count of ports in the right number.
TEST(SynthGraph, Xj3DebugNamesALeftOutConnectionByTheScriptsWholePath) {
    const luatest::ScopedEnv env("XJ3_DEBUG", std::optional<std::string>("1"));
    const struct Case {
        const char* statement;
        const char* ending;
    } cases[] = {
        {"s.connect('p', 1, 5)", "out has only 2 inputs\n"},
        {"s.connect('p', 3, 'out', 1)", "p has only 2 outputs\n"},
        {"s.connect('p', 1, 'one', 2)", "one has only 1 input\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statement);
        const LongPathScript script(std::string("s.add('p', 'test_probe') s.add('one', 'plus', '1') "
                                                "s.add('out', 'test_sink')\n") + c.statement);
        Graph g;
        testing::internal::CaptureStderr();
        ASSERT_TRUE(g.Build(script.Chunk()));
        const std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_EQ(printed.rfind(script.Where(3) + "synthGraph.connect ignored the connection", 0), 0u) << printed;
        const std::string ending = c.ending;
        EXPECT_TRUE(printed.size() >= ending.size() &&
                    printed.compare(printed.size() - ending.size(), ending.size(), ending) == 0)
            << printed;
    }
}

// A module added under a name in use takes the name over: later calls by
// that name reach the new module. The script is told so once per such add,
// where it made it, with its whole path and line, with XJ3_DEBUG or without;
// adds under new names say nothing.
TEST(SynthGraph, AModuleUnderANameInUseTakesItOverAndTheAddIsSaidOnce) {
    const struct Case {
        const char* statement;
        const char* name;
        const char* said;
    } cases[] = {
        {"s.add('p', 'plus', '2')", "p",
         "synthGraph.add: a module of type 'test_probe' is named 'p' already: the new module of type 'plus' takes the "
         "name over, and later calls by it reach the new one\n"},
        {"s.setPolyphony(3) s.addPoly('v', 'plus', '2')", "v_2",
         "synthGraph.addPoly: modules are named 'v' (type 'test_probe'), 'v_3' (type 'test_probe') already: the new "
         "modules of type 'plus' take the names over, and later calls by them reach the new ones\n"},
        {"s.addLua('p', 2, 2, function() end)", "p",
         "synthGraph.addLua: a module of type 'test_probe' is named 'p' already: the new module of type "},
    };
    for (const bool debug : {false, true}) {
        const luatest::ScopedEnv env("XJ3_DEBUG", debug ? std::optional<std::string>("1") : std::nullopt);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.statement) + (debug ? " with XJ3_DEBUG" : ""));
            const LongPathScript script(std::string("s.add('p', 'test_probe') s.add('v', 'test_probe') "
                                                    "s.add('v_3', 'test_probe') s.add('out', 'test_sink')\n") +
                                        c.statement + "\ns.connect('" + c.name + "', 1, 'out', 1)");
            Graph g;
            testing::internal::CaptureStderr();
            ASSERT_TRUE(g.Build(script.Chunk()));
            const std::string printed = testing::internal::GetCapturedStderr();
            EXPECT_EQ(printed.rfind(script.Where(3) + c.said, 0), 0u) << printed;
            EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
            // The name reaches the new module, which the connection made after
            // the add wired to the output.
            ASSERT_NE(g.Module(c.name), nullptr);
            EXPECT_STRNE(g.Module(c.name)->type_key, "test_probe");
            EXPECT_TRUE(module_output_connected(g.Module(c.name), 1));
        }
    }
    Graph fresh;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(fresh.Build("return function(s) s.setPolyphony(2) s.add('a', 'test_probe') s.addPoly('b', "
                            "'test_probe') s.add('b_3', 'test_probe') end"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Every module under the graph's root named `name`, in the order the state
// saves them, and their Bias.
std::vector<t_module*> ModulesNamed(const Graph& g, const char* name) {
    std::vector<t_module*> named;
    for (t_module* m = g.graph.GetSynth()->GetRoot()->first_child; m; m = m->next_sibling)
        if (m->instance_name && std::strcmp(m->instance_name, name) == 0) named.push_back(m);
    return named;
}
std::vector<float> BiasesOf(const Graph& g, const char* name) {
    std::vector<float> biases;
    for (t_module* m : ModulesNamed(g, name)) biases.push_back(graphtest::Probe(m)->bias.value);
    return biases;
}

// A slip a script may make: a second module added under a name in use (of
// the same type, or of another) takes the name over, and the first plays on
// with the values it was given. Each keeps its own values when the graph is
// rebuilt for the host's sample rate and through its state saved and loaded
// back, and the take-over is said once per line, not again at the rebuild.
TEST(SynthGraph, TwoModulesOfOneNameKeepEachTheirValuesThroughARebuildAndAState) {
    const LongPathScript script(
        "s.add('p', 'test_probe') s.setInternalValue('p', 'Bias', 3)\n"
        "s.add('p', 'test_probe') s.setInternalValue('p', 'Bias', 5)\n"
        "s.add('q', 'test_probe') s.setInternalValue('q', 'Bias', 2)\n"
        "s.add('q', 'test_sink') s.setInternalValue('q', 'Bias', 9)");
    Graph g;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(g.Build(script.Chunk()));
    for (const float rate : {48000.0f, 22050.0f, 44100.0f}) {
        g.graph.SetSamplingRate(rate);
        ASSERT_EQ(g.graph.GetSynth()->sample_rate, static_cast<int32_t>(rate));
        EXPECT_EQ(BiasesOf(g, "p"), (std::vector<float>{3.0f, 5.0f})) << rate;
        EXPECT_EQ(BiasesOf(g, "q"), (std::vector<float>{2.0f, 9.0f})) << rate;
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said,
              script.Where(3) +
                  "synthGraph.add: a module of type 'test_probe' is named 'p' already: the new module of type "
                  "'test_probe' takes the name over, and later calls by it reach the new one\n" +
                  script.Where(5) +
                  "synthGraph.add: a module of type 'test_probe' is named 'q' already: the new module of type "
                  "'test_sink' takes the name over, and later calls by it reach the new one\n");

    // What the graph holds after its build (a value set since) is what its
    // state gives back, with nothing read as another type's state.
    graphtest::Probe(ModulesNamed(g, "p").at(0))->bias.value = 7.0f;
    std::string text(4096, '\0');
    uint64_t size = text.size();
    ASSERT_EQ(g.graph.SpecialRequest(kSpecialSaveState, text.data(), &size), 0);
    ASSERT_EQ(state_text_problem(text.c_str()), "");
    Graph other;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(other.Build(script.Chunk()));
    EXPECT_EQ(other.graph.SpecialRequest(kSpecialLoadState, text.data(), nullptr), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(BiasesOf(other, "p"), (std::vector<float>{7.0f, 5.0f}));
    EXPECT_EQ(BiasesOf(other, "q"), (std::vector<float>{2.0f, 9.0f}));
    EXPECT_EQ(other.graph.LoadNotes(), "");
}

// A Lua string literal of `bytes`, every byte outside printable ASCII (and
// the quote and the backslash) written as a decimal escape.
std::string LuaLiteral(const std::string& bytes) {
    std::string literal = "'";
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7F || c == '\'' || c == '\\') literal += "\\" + std::to_string(u);
        else literal += c;
    }
    return literal + "'";
}

// A module name the graph takes is one its state carries back: braces,
// which stand for the state's blocks, control characters and bytes that are
// no UTF-8 are refused at the add, where the script made it, as blanks are;
// UTF-8 letters are taken, saved, looked at and loaded back like any plain
// name. The refusal shows the whole name, a NUL byte no end to it, its
// characters as they are and every other byte (a control character, C1
// included, a byte of no well-formed UTF-8 character) escaped, as is a
// backslash.
TEST(SynthGraph, AModuleNameTheGraphTakesIsANameItsStateCarries) {
    using namespace std::string_literals;
    const struct Case {
        std::string name;
        bool taken;
        std::string shown;  // in the refusal
    } cases[] = {
        {"x{", false, "x{"},
        {"x}", false, "x}"},
        {"{", false, "{"},
        {"two words", false, "two words"},
        {"a\x01z", false, "a\\x01z"},
        {"a\0z"s, false, "a\\x00z"},
        {"a\x7fz", false, "a\\x7fz"},
        {"a\xc2\x85z", false, "a\\xc2\\x85z"},                 // C1 control U+0085
        {"a\xc0\xafz", false, "a\\xc0\\xafz"},                 // overlong "/"
        {"a\x80z", false, "a\\x80z"},                          // lone continuation byte
        {"caf\xe9", false, "caf\\xe9"},                        // Latin-1, no UTF-8
        {"caf\xc3\xa9 \xe6\x97\xa5", false, "caf\xc3\xa9 \xe6\x97\xa5"},  // UTF-8 letters, a blank
        {"back\\slash{", false, "back\\\\slash{"},
        {"caf\xc3\xa9", true, ""},
        {"\xe6\x97\xa5\xe6\x9c\xac", true, ""},
        {"plain_name2", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown.empty() ? c.name : c.shown);
        const LongPathScript script("s.add(" + LuaLiteral(c.name) + ", 'test_probe')\ns.setInternalValue(" +
                                    LuaLiteral(c.name) + ", 'Bias', 4)\ns.add('after', 'test_probe')");
        Graph g;
        testing::internal::CaptureStderr();
        g.Build(script.Chunk());
        const std::string said = testing::internal::GetCapturedStderr();
        if (!c.taken) {
            EXPECT_NE(said.find(script.Where(2) + "Invalid module name: '" + c.shown +
                                "' (one word of 1 to 63 bytes of UTF-8, with no '{', '}' or control character)\n"),
                      std::string::npos)
                << said;
            EXPECT_EQ(g.Module(c.name.c_str()), nullptr);
            EXPECT_EQ(g.Module("after"), nullptr);
            continue;
        }
        EXPECT_EQ(said, "");
        ASSERT_NE(g.Module(c.name.c_str()), nullptr);
        std::string text(4096, '\0');
        uint64_t size = text.size();
        ASSERT_EQ(g.graph.SpecialRequest(kSpecialSaveState, text.data(), &size), 0);
        EXPECT_NE(text.find(" " + c.name + " version"), std::string::npos) << text;
        EXPECT_EQ(state_text_problem(text.c_str()), "");
        graphtest::Probe(g.Module(c.name.c_str()))->bias.value = 0.0f;
        testing::internal::CaptureStderr();
        EXPECT_EQ(g.graph.SpecialRequest(kSpecialLoadState, text.data(), nullptr), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(graphtest::Probe(g.Module(c.name.c_str()))->bias.value, 4.0f);
    }
}

TEST(SynthGraph, PolyToMonoAndMonoToPolyUseSuccessiveVoicesAndPorts) {
    Graph g;
    // src outputs 1 and 2 feed input 1 of v and v_2; their outputs 1 feed
    // inputs 1 and 2 of the last added module.
    ASSERT_TRUE(g.Build(R"(return function(s)
        s.setPolyphony(2)
        s.add("src", "test_probe")
        s.setInternalValue("Bias", 1)
        s.addPoly("v", "test_probe")
        s.setInternalValue("v", "Bias", 3)
        s.connectMonoToPoly("src", 1, 1, "v", 1)
        s.add("out", "test_sink")
        s.connectPolyToMono("v", 1)
    end)"));
    g.Process(32);
    EXPECT_FLOAT_EQ(g.left[0], 4.0f);
    EXPECT_FLOAT_EQ(g.right[31], 4.0f);
}

TEST(SynthGraph, TimeSaverSectionsGroupModulesAndSettingsReachTheGroups) {
    Graph g;
    ASSERT_TRUE(g.Build(R"(return function(s)
        s.setPolyphony(2)
        s.beginPolyTimeSaver()
        s.addPoly("v", "test_probe")
        s.endPolyTimeSaver()
        s.beginTimeSaver()
        s.add("m", "test_probe")
        s.endTimeSaver()
        s.add("free", "test_probe")
        s.attachTimeSaver("free")
        s.attachPolyTimeSaver()
        s.setTimeSaverDelay(0)
        s.setPolyTimeSaverDelay(0.5)
        s.setTimeSaverThreshold(0.25)
        s.setPolyTimeSaverThreshold(0.125)
    end)"));
    LuaSynth* synth = g.graph.GetSynth();
    EXPECT_EQ(g.Module("v")->time_saver, &synth->GetPolySavers()->groups[0]);
    EXPECT_EQ(g.Module("v_2")->time_saver, &synth->GetPolySavers()->groups[1]);
    EXPECT_EQ(g.Module("m")->time_saver, synth->GetMonoSaver());
    EXPECT_EQ(g.Module("free")->time_saver, nullptr);
    EXPECT_EQ(synth->GetMonoSaver()->hold_samples, 4000);  // 0 s falls back
    EXPECT_FLOAT_EQ(synth->GetMonoSaver()->threshold, 0.25f);
    EXPECT_EQ(synth->GetPolySavers()->groups[1].hold_samples, 22050);
    EXPECT_FLOAT_EQ(synth->GetPolySavers()->groups[0].threshold, 0.125f);
    // The groups handed to "free" itself: the mono group, then the poly set.
    ASSERT_EQ(graphtest::AttachCalls().size(), 2u);
    EXPECT_EQ(graphtest::AttachCalls()[0].kind, ATTACH_TIME_SAVER);
    EXPECT_EQ(graphtest::AttachCalls()[0].a, reinterpret_cast<intptr_t>(synth->GetMonoSaver()));
    EXPECT_EQ(graphtest::AttachCalls()[1].kind, ATTACH_POLY_TIME_SAVERS);
    EXPECT_EQ(graphtest::AttachCalls()[1].a, reinterpret_cast<intptr_t>(synth->GetPolySavers()));
    EXPECT_TRUE(synth->PolySaversUsed());
    EXPECT_TRUE(synth->MonoSaverUsed());
}

TEST(SynthGraph, QueriesAndVoiceManagement) {
    Graph g;
    ASSERT_TRUE((g.Build(R"(return function(s)
        s.add("a", "test_probe")
        s.add("b", "test_probe")
        s.add("c", "test_probe")
        s.makePolyphonicModule({"a", "b"})
        s.enslave("a", "c")
        s.enslave("a", "ghost")
        has, hasNot = s.hasModule("a"), s.hasModule("zz")
        rate = s.getSamplingRate()
        s.setProcessable("c", false)
        s.setProcessable(true)
    end)", 48000.0f)));
    EXPECT_EQ(g.Module("b")->master, g.Module("a"));
    EXPECT_EQ(g.Module("c")->master, g.Module("a"));
    EXPECT_EQ(module_polyphony(g.Module("a")), 3);
    EXPECT_EQ(g.Eval("has"), "true");
    EXPECT_EQ(g.Eval("hasNot"), "false");
    EXPECT_EQ(g.Eval("rate"), "48000");
    EXPECT_EQ(g.Module("c")->processable, 1);  // setProcessable(true) on the last added, c, and its voices
}

TEST(SynthGraph, GetTypesListsCategoriesTypesPortsParametersAndMessages) {
    Graph g;
    ASSERT_TRUE(g.Build(R"(return function(s)
        for _, category in ipairs(s.getTypes()) do
            if category.name == "Test" then probe = category[1] end
            if category.name == "Lua Synth Custom Modules" then custom = category end
        end
    end)"));
    EXPECT_EQ(g.Eval("probe.name"), "Probe");
    EXPECT_EQ(g.Eval("probe.type"), "test_probe");
    EXPECT_EQ(g.Eval("probe.help"), "A probe");
    EXPECT_EQ(g.Eval("probe.inputs[1]"), "In 1");
    EXPECT_EQ(g.Eval("probe.outputs[1]"), "Out 1");
    EXPECT_EQ(g.Eval("probe.init[3]"), "Count (0.000000 to 0.000000)");
    EXPECT_EQ(g.Eval("probe.init[4]"), "Level (0.000000 to 1.000000)");
    EXPECT_EQ(g.Eval("probe.parameters[1]"), "1 - Bias");
    // The custom category as the repository holds it, every type in order.
    std::string keys;
    const CCategory* category = g.graph.GetRepository()->FindCategory(kCustomModuleCategory);
    ASSERT_NE(category, nullptr);
    for (uint32_t i = 0; i < category->GetTypeCount(); ++i) keys += std::string(category->GetTypeByIndex(i)->GetKey()) + " ";
    EXPECT_NE(keys.find("hp3_multimode_filter "), std::string::npos);
    EXPECT_EQ(g.Eval("(function() local t = {} for i = 1, #custom do t[i] = custom[i].type .. ' ' end "
                     "return table.concat(t) end)()"),
              keys);
    EXPECT_EQ(g.Eval("custom[1].help"), "Extra module");
}

QvnDSPInterface* CreateNothing(const char*, lua_State*, CTypeRepository*) { return nullptr; }
void DestroyNothing(QvnDSPInterface*) {}

TEST(SynthGraph, AddSubSynthHandsTheRecordToTheNewModule) {
    Graph g;
    SubSynthTypeRegistration registration{"LuaSynthModule", CreateNothing, DestroyNothing};
    ASSERT_EQ(g.graph.SpecialRequest(kSpecialRegisterSubSynth, &registration, nullptr), 0);
    SetSubSynthModuleFactory(graphtest::CreateSubSynthProbe);
    ASSERT_TRUE(g.Build("return function(s) s.addSubSynth('nest', 'LuaSynthModule', 'return {}, function() end') end"));
    SetSubSynthModuleFactory(nullptr);
    auto* module = static_cast<graphtest::SubSynthProbeModule*>(standard_module_of(g.Module("nest")));
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->seen_type, "LuaSynthModule");
    EXPECT_EQ(module->seen_text, "return {}, function() end");
    EXPECT_EQ(module->seen.create, &CreateNothing);
    EXPECT_EQ(module->seen.destroy, &DestroyNothing);
    EXPECT_EQ(module->seen.L, g.L.L);
    EXPECT_EQ(module->seen.repository, g.graph.GetRepository());
}

TEST(SynthGraph, UnboundGlobalCopyDoesNothing) {
    Graph g;
    EXPECT_EQ(g.graph.SpecialRequest(kSpecialRegisterLua, g.L.L, nullptr), 0);
    EXPECT_EQ(g.graph.GetLuaState(), g.L.L);
    lua_getfield(g.L, LUA_REGISTRYINDEX, "LUA_SYNTH_INTERFACE_POINTER");
    EXPECT_EQ(lua_touserdata(g.L, -1), &g.graph);
    lua_pop(g.L, 1);
    EXPECT_EQ(luatest::RunLua(g.L, "n = select('#', synthGraph.getTypes()); synthGraph.add('x', 'nope')"), "");
    EXPECT_EQ(g.Eval("n"), "0");
}

}  // namespace

TEST(SynthGraph, AnalogVoiceTypesAreAddedByKeyAndTheVariantsKeepTheirBaseKey) {
    Graph g;
    ASSERT_TRUE(g.Build(R"(return function(s)
        for i, key in ipairs({'zb_vco', 'zb_vco_dc_fix', 'zb_amp', 'zb_amp_zr2', 'zb_noise'}) do
            s.add('v' .. i, key)
        end
    end)"));
    const char* records[] = {"zb_vco", "zb_vco", "zb_amp", "zb_amp", "zb_noise"};
    for (int i = 0; i < 5; ++i) {
        const std::string name = "v" + std::to_string(i + 1);
        ASSERT_NE(g.Module(name.c_str()), nullptr) << name;
        EXPECT_STREQ(g.Module(name.c_str())->type_key, records[i]) << name;
    }
    EXPECT_EQ(qvn::analog::zb_amp_control_length(g.Module("v3")), 100);
    EXPECT_EQ(qvn::analog::zb_amp_control_length(g.Module("v4")), 44);
}
