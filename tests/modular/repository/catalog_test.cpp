/*
 * Checks the built-in module catalog against fixed tables of categories, types, names, parameters,
 * messages and role flags, then checks the factories behind the types. The fixture fills a new
 * CTypeRepository for each test, so a factory wired in one test does not reach the repository of
 * the next. Lookups go from a key to its type, and from there to parameters by index and to
 * messages by index or id. The last tests wire a small inverter module into the catalog and take
 * it from construction text through a processed block to the freed record.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "modular/catalog_builtin.h"
#include "modular/module.h"
#include "modular/type_repository.h"
#include "modular/wires.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

struct CatalogTest : testing::Test {
    void SetUp() override { register_builtin_module_types(repo); }
    // Precondition: the key is registered, because the result is a reference. The check is
    // EXPECT_NE since the fatal ASSERT forms return without a value and so do not compile in a
    // function that returns one.
    QVNModuleTypeUse& Type(const char* key) {
        QVNModuleTypeUse* t = repo.FindType(key);
        EXPECT_NE(t, nullptr) << key;
        return *t;
    }
    std::vector<int> MessageIds(const char* key) {
        std::vector<int> ids;
        // Relies on GetMessage giving null for the first index past the end, so no count is
        // needed. The ids come out in index order, which is what the order test compares.
        for (uint32_t i = 0; QVNMessage* m = Type(key).GetMessage(i); ++i) ids.push_back(m->GetId());
        return ids;
    }
    CTypeRepository repo;
};

TEST_F(CatalogTest, CategoriesInOrderWithTheirTypeCounts) {
    struct Expected {
        const char* name;
        uint32_t types;
    };
    // Counts cover only the types placed directly in a category, which is why In/Out has 0 here
    // although its subcategories are full. These rows add up to 152.
    const Expected top[] = {{"Default", 3},  {"Generators", 18}, {"Resonators", 19}, {"Filters", 11},
                            {"Envelopes", 18}, {"Effects", 48},    {"In/Out", 0},       {"Logic", 8},
                            {"Sequencers", 7}, {"Mixers", 6},      {"Routing", 7},      {"MIDI", 7}};
    ASSERT_EQ(repo.GetCategoryCount(), std::size(top));
    for (uint32_t i = 0; i < std::size(top); ++i) {
        EXPECT_STREQ(repo.GetCategoryByIndex(i)->GetName(), top[i].name);
        EXPECT_EQ(repo.GetCategoryByIndex(i)->GetTypeCount(), top[i].types) << top[i].name;
    }
    // These subcategories hold 11 + 2 + 3 + 2 + 12 + 12 = 42 types. With the 152 of the top level
    // that makes the 194 expected below, so a new type changes its category's row and the total.
    const Expected in_out[] = {{"MIDI", 11}, {"Inputs", 2}, {"Outputs", 3}, {"Sync", 2}, {"Inlets", 12}, {"Outlets", 12}};
    QVNCategoryUse* io = repo.FindCategory("In/Out");
    ASSERT_EQ(io->GetSubcategoryCount(), std::size(in_out));
    for (uint32_t i = 0; i < std::size(in_out); ++i) {
        EXPECT_STREQ(io->GetSubcategoryByIndex(i)->GetName(), in_out[i].name);
        EXPECT_EQ(io->GetSubcategoryByIndex(i)->GetTypeCount(), in_out[i].types) << in_out[i].name;
    }
    EXPECT_EQ(repo.GetTypeCount(), 194u);
    EXPECT_NE(repo.FindType("polyvkey"), nullptr);
    EXPECT_NE(repo.FindType("not"), nullptr);
    // The name MIDI is used twice, at the top level with 7 types and inside In/Out with 11.
    // Looking it up has to give the top-level one, not the first subcategory.
    EXPECT_NE(repo.FindCategory("MIDI"), io->GetSubcategoryByIndex(0));

    // First and last rows of the long categories keep the tables' order.
    QVNCategoryUse* effects = repo.FindCategory("Effects");
    const char* effects_head[] = {"distortion", "eq_3band", "guitar_pickup", "dist_waveshaper"};
    for (uint32_t i = 0; i < 4; ++i) EXPECT_STREQ(effects->GetTypeByIndex(i)->GetKey(), effects_head[i]);
    // Index 47 is the last of the 48 effects. Together with the four at the head it catches a
    // table that was registered in another order or had rows put in at either end.
    EXPECT_STREQ(effects->GetTypeByIndex(47)->GetKey(), "electric_guitar_string");
    EXPECT_STREQ(repo.FindCategory("Generators")->GetTypeByIndex(0)->GetKey(), "constant");
    EXPECT_STREQ(repo.FindCategory("Generators")->GetTypeByIndex(17)->GetKey(), "qvn_mallet");
    EXPECT_STREQ(repo.FindCategory("Resonators")->GetTypeByIndex(11)->GetKey(), "bowed_string");
    // Index 18 is the last of 19 resonators, as 17 is the last of 18 generators above; index 11
    // fixes one place in the middle as well.
    EXPECT_STREQ(repo.FindCategory("Resonators")->GetTypeByIndex(18)->GetKey(), "qvn_resonator");
}

TEST_F(CatalogTest, RegisteringAgainAddsNothingAndEarlierKeysKeepTheirRows) {
    // SetUp has registered everything once already. Both the whole catalog and a single family are
    // repeated, and neither may add a type, a category or a subcategory entry.
    register_builtin_module_types(repo);
    register_effect_types(repo);
    EXPECT_EQ(repo.GetTypeCount(), 194u);
    EXPECT_EQ(repo.GetCategoryCount(), 12u);
    EXPECT_EQ(repo.FindCategory("Effects")->GetTypeCount(), 48u);
    // Subcategory 4 is Inlets, counting from 0; its 12 types must not become 24.
    EXPECT_EQ(repo.FindCategory("In/Out")->GetSubcategoryByIndex(4)->GetTypeCount(), 12u);

    // The scripting host's extra types come after the catalog: a key it
    // repeats is refused and keeps the catalog's row.
    QVNCategoryFill* custom = repo.GetCategory("Lua Synth Custom Modules");
    // Keys are unique across the whole repository, not per category: the new category is empty,
    // yet the key is refused because Outputs already holds it. Callers have to expect null from
    // CreateType.
    EXPECT_EQ(custom->CreateType("stereo_audio_out"), nullptr);
    EXPECT_STREQ(Type("stereo_audio_out").GetDisplayName(), "Stereo Audio Out");
    EXPECT_STREQ(Type("stereo_audio_out").GetCategory()->GetName(), "Outputs");

    // A key taken before the catalog keeps its first registration.
    CTypeRepository early;
    // Registered before the catalog, so here the catalog is the one that finds its key taken.
    QVNModuleTypeFill* own = early.GetCategory("Mine")->CreateType("vlowpass2");
    own->SetNames("Own", "Own", "");
    register_builtin_module_types(early);
    EXPECT_STREQ(early.FindType("vlowpass2")->GetDisplayName(), "Own");
    // The catalog must skip the whole row and not just its names; otherwise its 4 parameters for
    // vlowpass2 would be attached to the foreign type.
    EXPECT_EQ(early.FindType("vlowpass2")->GetParameterCount(), 0u);
    // The total stays 194 because the early type stands in for the catalog row that was skipped:
    // 193 catalog rows and this one.
    EXPECT_EQ(early.GetTypeCount(), 194u);
}

TEST_F(CatalogTest, RowsKeepTheirShapesAndDefaultArguments) {
    struct Row {
        const char* key;
        const char* display;
        uint32_t inputs, outputs, params, messages;
        const char* defaults;
    };
    // The defaults text leaves out the first two parameters and writes one space after each
    // remaining value. For vlowpass2, 4 parameters less 2 leave "500 1 ", and mix4 has 3, which
    // leaves "4 ". A type with two parameters or fewer gives an empty text, as hold does with 1.
    const Row rows[] = {
        {"vlowpass2", "VLowpass 2", 3, 1, 4, 5, "500 1 "},
        {"mix4", "Mix4", 4, 1, 3, 0, "4 "},
        {"polyvkey", "Polyvkey", 0, 3, 5, 3, "1 0 2 "},
        {"constant", "Constant", 0, 1, 3, 0, "1 "},
        {"plectre", "Plectrum", 4, 1, 4, 6, "500 1 "},
        {"string", "String", 3, 1, 9, 4, "1 261.62 10 0 11 0.2 0.2 "},
        {"membrane", "Membrane", 3, 1, 11, 4, "1.2 1 261.62 10 25 0.3 0.25 0.3 0.25 "},
        {"multi_mode", "", 0, 0, 0, 4, ""},
        {"tube", "Tube", 1, 1, 5, 1, "0.01 1 1 "},
        {"brass", "Brass", 7, 2, 2, 44, ""},
        {"noise", "Noise", 0, 1, 2, 0, ""},
        {"adsr", "Adsr", 1, 1, 6, 5, "0.1 0.1 1 0.1 "},
        {"pr", "Pr", 1, 2, 2, 0, ""},
        {"reverb", "Tube Reverb", 1, 1, 8, 1, "0.01 3 0.01 5 0.01 7 "},
        {"phaser", "Phaser", 2, 1, 6, 6, "500 0 0 0 "},
        {"flanger", "Flanger", 2, 1, 6, 4, "0.0038 0 0 0 "},
        {"guitar_pickup", "Guitar Pickup", 2, 1, 3, 3, "0 "},
        {"hold", "Sample & Hold", 2, 1, 1, 1, ""},
        {"divider", "Divider", 1, 1, 2, 4, ""},
        {"mover", "Mover", 0, 0, 3, 2, "0.1 "},  // the first two entries are skipped, whatever they are
        {"midi_input", "MIDI Input", 0, 1, 3, 0, "1 "},
        {"plektor_midi_to_cv", "Plektor MIDI To CV", 1, 42, 2, 0, ""},
        {"sequencer", "Multi Sequencer", 3, 7, 2, 7, ""},
        {"sequencer_sg", "Single Gate Sequencer", 3, 4, 2, 7, ""},
        {"inlet_3", "Inlet  3", 0, 3, 0, 0, ""},
        {"inlet_12", "Inlet 12", 0, 12, 0, 0, ""},
        {"outlet_11", "Outlet 11", 11, 0, 0, 0, ""},
        {"selector3", "Selector 3", 3, 1, 3, 1, "3 "},
        {"plus", "", 2, 1, 3, 0, "2 "},
        {"tone_stack", "tone_stack", 1, 1, 2, 2, ""},
        {"sync_delay", "Sync Delay ", 2, 1, 2, 1, ""},
        {"sync_ping_pong_delay", "Sync Ping Pong Delay ", 3, 2, 2, 7, ""},
    };
    for (const Row& r : rows) {
        // Puts the key into the message of each failed check in this pass, since the numbers alone
        // would not tell which row is wrong.
        SCOPED_TRACE(r.key);
        QVNModuleTypeUse& t = Type(r.key);
        EXPECT_STREQ(t.GetDisplayName(), r.display);
        EXPECT_EQ(t.GetInputCount(), r.inputs);
        EXPECT_EQ(t.GetOutputCount(), r.outputs);
        EXPECT_EQ(t.GetParameterCount(), r.params);
        EXPECT_EQ(t.GetMessageCount(), r.messages);
        EXPECT_EQ(default_construction_arguments(t), r.defaults);
    }
}

TEST_F(CatalogTest, TextsAndSpellingsAsRegistered) {
    struct Text {
        std::string actual;
        const char* expected;
    };
    // Odd spellings and double spaces, such as "Ouput Value" or "Inlet  3" in the table before,
    // are expected letter for letter, so correcting a catalog text means changing its row here.
    // Each text is copied into a std::string, which must not be built from null; a type whose
    // texts are null therefore cannot be listed and is checked by pointer after the loop.
    const Text texts[] = {
        {Type("inlet_3").GetShortName(), "inlet_3"},
        {Type("inlet_3").GetOutputName(2), "inlet #3"},
        {Type("outlet_11").GetInputName(10), "outlet #11"},
        {Type("ob_stereo_lfo").GetShortName(), "Orbisan Stero LFO"},
        {Type("ob_stereo_lfo").GetDisplayName(), "Orbisan Stereo LFO"},
        {Type("zb_amp").GetShortName(), "Zabrion Amp"},
        {Type("constant").GetParameter(0)->GetName(), "Number of Const"},
        {Type("constant").GetParameter(2)->GetName(), "Ouput Value"},
        {Type("brass").GetOutputName(1), "Fundamemental Signal"},
        {Type("selector2").GetParameter(2)->GetName(), "Num Positon"},
        {Type("polyvkey").GetParameter(1)->GetName(), "New MIDI Channel Handling"},
        {Type("hold").GetParameter(0)->GetName(), "Buffer Size"},
        {Type("divider").GetParameter(1)->GetName(), "Method"},
        {Type("mover").GetParameter(0)->GetName(), "Sampling Rate"},
        {Type("mover").GetParameter(1)->GetName(), "Resonance Freq"},
        {Type("mover").GetHelpText(), "???"},
        {Type("mult").GetHelpText(), ""},
        {Type("plus").GetShortName(), ""},
        {Type("multi_mode").GetHelpText(), ""},
        {Type("panpot").GetOutputName(0), "Output Left  Signal"},
        {Type("stereo_chorus").GetMessage(2)->GetName(), "Left Feddback"},
        {Type("vadsr").GetMessage(5)->GetName(), "Decay  Modulation"},
        {Type("comb").FindMessage(3)->GetDescription(), "Set the range of the base frequenc"},
        {Type("brass").FindMessage(9)->GetDescription(), "Burger "},
        {Type("brass").FindMessage(54)->GetName(), "print note corespondance table"},
        {Type("sequencer_cv").GetInputName(1), "Start / Stop signal"},
        {Type("plektor_midi_to_cv").GetOutputName(0), "Channel 1 Palm Mute"},
        {Type("plektor_midi_to_cv").GetOutputName(41), "Channel 6 Velocity"},
        {Type("on_off").GetHelpText(), "{{\\b On/Off} \\par This module switch on or off its input (without click).\\par \\par} "},
        {Type("midi_merger").GetHelpText(), "{{\\b MIDI Merger} \\par This module merges two MIDI stream. \\par} "},
        {Type("plektor_keyswitch").GetHelpText(), "{{\\b Plektor Keyswitch} \\par For Plektor. \\par} "},
        {Type("mix2").GetHelpText(),
         "{{\\b Mix2} \\par This module is used to add 2 signals together with no relative gain\\par coefficients.  The output is "
         "the sum of the inputs.  This module has no\\par front panel control.\\par} "},
        {Type("inlet_1").GetHelpText(),
         "{{\\b Inlet1} \\par This module creates 1 input for a subpatch.  After selecting the \\par module, connect the output of "
         "the {\\b Inlet1} module to the inputs in \\par your subpatch which you want to connect to another patch.  Subpatches \\par "
         "may have between 0 and 12 inputs, 0 and 12 outputs, but at least one \\par input or output.  A patch with an {\\b Inlet} "
         "module will automatically \\par be considered as a subpatch. \\par} "},
        {Type("outlet_2").GetHelpText(),
         "{{\\b Outlet2} \\par This module creates 2 outputs for a subpatch.  After selecting the \\par module, connect the outputs "
         "in your subpactch which you want to connect \\par to another patch, to the inputs of the {\\b Outlet2} module.  Subpatches "
         "\\par may have between 0 and 12 inputs, 0 and 12 outputs, but at least one \\par input or output.  A patch with an {\\b "
         "Outlet} module will automatically \\par be considered as a subpatch. \\par} "},
        {Type("sequencer_dg_s").GetHelpText(),
         "{{\\b Dual Gate Sequencer with Song Mode} \\par This module is a 16-step dual gate sequencer which means that it plays "
         "\\par sequences or patterns of 16 steps in loop and can output two gate \\par signals on each step. It also has a song mode "
         "so it can play sequences \\par of different patterns to create complex rhythmic structures. \\par \\par This module has "
         "three inputs and five outputs. \\par \\par The first input is a clock signal that can come from a {\\i Sync Lfo} \\par or "
         "from the first input of any other sequencer. The second input \\par is a signal that will start playing the sequence when "
         "it goes from \\par 0 volt to 1 volt and that will stop it when it goes from 1 volt to \\par 0 volt. It can come from the "
         "second output of another sequencer or \\par from the gate output of a keyboard. The third input is a signal that \\par "
         "will make the sequencer start from the beginning when it goes from \\par 0 volt to 1 volt. It can come from the gate "
         "output of a keyboard, \\par from the reset output of a {\\i Sync Lfo} or from the third output of \\par another "
         "sequencer. \\par \\par The first three outputs can be connected to the first three inputs \\par of another sequencer so "
         "that they are synced. The last two outputs \\par are the two gate signals that can be used to trigger other modules. "
         "\\par} "},
    };
    for (const Text& t : texts) EXPECT_EQ(t.actual, t.expected);

    // Null and empty are different results: audio_send is registered but has no names at all,
    // while plus has a short name that is the empty string.
    EXPECT_EQ(Type("audio_send").GetDisplayName(), nullptr);
    EXPECT_EQ(Type("audio_send").GetHelpText(), nullptr);
    EXPECT_EQ(Type("audio_send").GetParameterCount(), 0u);
    // Every other row got its names; titles of generated help texts are the display names.
    const std::string sync_help = Type("sync_delay").GetHelpText();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The display name is "Sync Delay " with a space at its end, and the title inside the braces
    // has to lose that space.
    EXPECT_EQ(sync_help.rfind("{{\\b Sync Delay} ", 0), 0u) << sync_help;
    // The display name is "Sample & Hold", but the title spells the sign out as "and", so the two
    // texts are not always identical.
    EXPECT_EQ(std::string(Type("hold").GetHelpText()).rfind("{{\\b Sample and Hold} ", 0), 0u);
    EXPECT_EQ(std::string(Type("vlowpass2").GetHelpText()).rfind("{{\\b VLowpass 2} ", 0), 0u);
}

TEST_F(CatalogTest, BrassMessagesKeepDuplicateNamesUnderTheirIds) {
    // Two messages share a name, so a name does not identify a message and only the id does. The
    // ids also have gaps: there are 44 messages, yet the text test finds one under id 54.
    QVNModuleTypeUse& brass = Type("brass");
    ASSERT_EQ(brass.GetMessageCount(), 44u);
    QVNMessage* first = brass.FindMessage(3);
    QVNMessage* second = brass.FindMessage(5);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_STREQ(first->GetName(), "Tube Conicity");
    EXPECT_STREQ(second->GetName(), "Tube Conicity");
    EXPECT_STREQ(brass.FindMessage(32)->GetDescription(), "zeta");
    EXPECT_STREQ(brass.GetMessage(0)->GetName(), "Reset");
    // Index 43 is the last of the 44 messages; FindMessage(43) would search for an id instead and
    // is a different question.
    EXPECT_STREQ(brass.GetMessage(43)->GetName(), "print filter response");
}

TEST_F(CatalogTest, MessagesKeepRegistrationOrder) {
    // The order is that of registration and not of the ids: tremolo starts with 9 and has 65535
    // between 3 and 5. Whole vectors are compared, so an extra, lost or moved message fails.
    EXPECT_EQ(MessageIds("tremolo"), (std::vector<int>{9, 2, 3, 65535, 5, 10}));
    EXPECT_EQ(MessageIds("wah"), (std::vector<int>{65535, 1, 3, 5, 4}));
    EXPECT_EQ(MessageIds("sync_ping_pong_delay"), (std::vector<int>{5, 1, 8, 4, 3, 6, 7}));
    EXPECT_EQ(MessageIds("gain4"), (std::vector<int>{1, 3, 5, 7}));
    EXPECT_EQ(MessageIds("vadar"), (std::vector<int>{1, 4, 20, 6, 9, 5}));
    // These three sequencers have to share one list, in the same order; a change to one of them
    // needs its own expectation.
    for (const char* key : {"sequencer_dg_s", "sequencer_cv", "sequencer"})
        EXPECT_EQ(MessageIds(key), (std::vector<int>{4, 5, 10, 6, 1, 2, 14})) << key;
}

TEST_F(CatalogTest, ParameterKindsRangesAndFlags) {
    struct P {
        const char* key;
        uint32_t index;
        int32_t kind;
        // One set of floats serves both kinds. The integers in the table are small enough for a
        // float to hold exactly, so casting them back to int32_t loses nothing.
        float def, min, max;
        int flag;
    };
    // Indices count from 0 and include the two entries that the defaults text leaves out. Entry 3
    // of vlowpass2 has the default 1, which is the last value of its "500 1 " in the shapes test.
    const P ps[] = {
        {"vlowpass2", 0, PARAMETER_KIND_INT, 44100, 4000, 44100, 0},
        {"vlowpass2", 1, PARAMETER_KIND_INT, 1024, 256, 4096, 0},
        {"vlowpass2", 3, PARAMETER_KIND_FLOAT, 1, 0.001f, 50, 1},
        {"tube", 4, PARAMETER_KIND_INT, 1, 0, 1, 1},
        {"ob_resonator", 2, PARAMETER_KIND_INT, 0, 0, 1, 0},
        {"membrane", 8, PARAMETER_KIND_FLOAT, 0.25f, 0, 1000, 1},
        {"mix4", 2, PARAMETER_KIND_INT, 4, 4, 4, 0},
        {"plus", 2, PARAMETER_KIND_INT, 2, 2, 32, 1},
        {"polyvkey", 1, PARAMETER_KIND_INT, 1, 0, 4096, 0},
        {"polyvkey", 3, PARAMETER_KIND_INT, 0, 0, 16, 1},
        {"zb_polyvkey", 4, PARAMETER_KIND_INT, 2, 2, 64, 1},
        {"gain", 2, PARAMETER_KIND_INT, 0, 0, 1, 1},
        {"guitar_string", 2, PARAMETER_KIND_INT, 0, -20, 4, 1},
        {"divider", 1, PARAMETER_KIND_INT, 0, 0, 1, 0},
        {"constant", 2, PARAMETER_KIND_FLOAT, 1, -100000, 100000, 1},
        {"midi_input", 2, PARAMETER_KIND_INT, 1, 0, 16, 1},
    };
    for (const P& p : ps) {
        SCOPED_TRACE(std::string(p.key) + " #" + std::to_string(p.index));
        const QVNParameter* q = Type(p.key).GetParameter(p.index);
        // Fatal on purpose: the lines below read through the pointer, and an index past the last
        // parameter should end the test with a message instead.
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(q->GetKind(), p.kind);
        EXPECT_EQ(q->GetFlag(), p.flag);
        if (p.kind == PARAMETER_KIND_INT) {
            EXPECT_EQ(q->GetIntDefault(), int32_t(p.def));
            EXPECT_EQ(q->GetIntMin(), int32_t(p.min));
            EXPECT_EQ(q->GetIntMax(), int32_t(p.max));
            // A parameter fills the limits of its own kind only. The maximum of the other kind has
            // to stay 0, here for integers and in the other branch for floats.
            EXPECT_EQ(q->GetFloatMax(), 0.f);
        } else {
            EXPECT_FLOAT_EQ(q->GetFloatDefault(), p.def);
            EXPECT_FLOAT_EQ(q->GetFloatMin(), p.min);
            EXPECT_FLOAT_EQ(q->GetFloatMax(), p.max);
            EXPECT_EQ(q->GetIntMax(), 0);
        }
    }
}

TEST_F(CatalogTest, RoleFlagsOnTheirRowsOnly) {
    struct R {
        ModuleTypeRole role;
        std::vector<const char*> keys;
    };
    const R roles[] = {
        {ROLE_A, {"outlet_1", "outlet_12"}},
        {ROLE_B, {"inlet_1", "inlet_12"}},
        {ROLE_D, {"polyvkey", "polykey", "zb_polyvkey", "itpolyvkey"}},
        {ROLE_E, {"polymixer"}},
        {ROLE_F, {"audio_out", "stereo_audio_out"}},
        {ROLE_G, {"audio_in", "stereo_audio_in"}},
        {ROLE_J, {"plus", "noise_damper", "multi_mode", "fork", "bowed_multi_mode"}},
    };
    // Counts each role flag on each type in the repository. Checking the listed keys alone would
    // miss a flag set on a wrong row, but such a flag raises this total above the expected one.
    int marked = 0;
    for (uint32_t i = 0; QVNModuleTypeUse* t = repo.GetTypeByIndex(i); ++i)
        for (int r = 0; r < ROLE_COUNT; ++r) marked += t->HasRole(ModuleTypeRole(r));
    int expected = 0;
    for (const R& r : roles) {
        for (const char* key : r.keys) EXPECT_TRUE(Type(key).HasRole(r.role)) << key;
        expected += int(r.keys.size());
    }
    // The table names 18 pairs of key and role. The first and last outlet and inlet are among
    // them, so 10 outlets and 10 inlets remain, and the total is 38.
    EXPECT_EQ(marked, expected + 20);  // outlets and inlets 2 to 11
}

TEST_F(CatalogTest, RecordedTypeTextsThatDifferFromKeys) {
    struct K {
        const char* key;
        const char* recorded;
    };
    // The recorded text is what a created record carries as its type_key, and it does not lead
    // back to one key: mix3 and polymixer both record "plus", and slider and volume both record
    // "volume". Some keys, such as toggle, record themselves.
    const K ks[] = {{"audio_out", "audio_send"},       {"slider", "volume"},          {"volume", "volume"},
                    {"master_sync_input", "transport_slave"}, {"master_recorder_trig", "start_stop_send"},
                    {"not", "logical_not"},             {"less", "logical_less"},      {"toggle", "toggle"},
                    {"mix3", "plus"},                   {"polymixer", "plus"},         {"selector4", "selector4"},
                    {"breath_ctrl", "mod_wheel"},       {"after_touch", "mod_wheel"},  {"damper", "damper"},
                    {"qvn_stst_chorus", "qvn_stereo_chorus"}, {"knob", "knob"}};
    for (const K& k : ks) EXPECT_STREQ(catalog_recorded_type_text(k.key), k.recorded) << k.key;
    // An unknown key gives null, so callers can tell it from a key that records its own name.
    EXPECT_EQ(catalog_recorded_type_text("no_such_type"), nullptr);
}

TEST_F(CatalogTest, TypesWithoutModuleFailClearly) {
    // No factory at all is one case, and a factory that refuses is another: the types below have a
    // function to call, which prints an error and gives null. Code that creates a module has to
    // check for both.
    for (const char* key : {"mover", "mult", "audio_send", "pr", "divider", "inlet_1", "outlet_12"})
        EXPECT_EQ(Type(key).GetFactory(), nullptr) << key;

    struct Missing {
        const char* key;
        const char* message;
    };
    // The message names the factory and the requested key, which may differ: mix2 goes through
    // create_plus, and not through create_logical_not. The comparison is exact, so the call may
    // write nothing else to stderr.
    const Missing missing[] = {
        {"vlowpass2", "ERROR create_vlowpass2: module type 'vlowpass2' is not available\n"},
        {"mix2", "ERROR create_plus: module type 'mix2' is not available\n"},
        {"midi_input", "ERROR create_midi_input: module type 'midi_input' is not available\n"},
        {"not", "ERROR create_logical_not: module type 'not' is not available\n"},
        {"multi_mode",
         "ERROR create_multi_mode: module type 'multi_mode' is built by its modal objects only and cannot be created from a "
         "construction text\n"},
    };
    for (const Missing& m : missing) {
        QVNModuleTypeUse& t = Type(m.key);
        ASSERT_NE(t.GetFactory(), nullptr) << m.key;
        EXPECT_FALSE(catalog_factory_available(t));
        CaptureStderr();
        EXPECT_EQ(t.GetFactory()("44100 1024 500 1 f"), nullptr);
        EXPECT_EQ(GetCapturedStderr(), m.message);
    }
}

// A small record module standing in for a family's factory: it reads the
// standard text with bounded, counted conversions.
void InvertProcess(t_module* m, int32_t frames) {
    // Buffer numbers start at 1, not 0, and the module has one input and one output.
    const float* in = module_input_buffer(m, 1);
    float* out = module_output_buffer(m, 1);
    for (int32_t i = 0; i < frames; ++i) out[i] = -in[i];
}
// Gives null for a null text, for missing words and for a failed allocation, and otherwise a
// record that the caller frees with module_free.
t_module* create_test_inverter(const char* text) {
    float rate = 0;
    int block = 0;
    char name[64];
    // The width 63 leaves one byte of name for the terminator, so a longer word is cut and cannot
    // overrun it. A result other than 3 means that rate, block or name was not read. For "44100
    // 1024 probe_inverter" the name is the third word.
    if (!text || std::sscanf(text, "%f %d %63s", &rate, &block, name) != 3) return nullptr;
    t_module* m = module_alloc(0);
    if (!m) return nullptr;
    // Has to come before the callback is set, because module_init fills the slots with their
    // defaults and would replace InvertProcess.
    module_init(m, 1, 1);
    m->process = InvertProcess;
    module_set_type_key(m, "inverter");
    module_set_instance_name(m, name);
    return m;
}

TEST_F(CatalogTest, WiringFactoriesByNameAndByKey) {
    CaptureStderr();
    // The result is the number of types wired. An unknown factory name gives 0 and an error on
    // stderr, so a misspelled name does not pass unnoticed.
    EXPECT_EQ(catalog_wire_factory(repo, "create_no_such_thing", create_test_inverter), 0);
    EXPECT_NE(GetCapturedStderr().find("ERROR catalog_wire_factory"), std::string::npos);

    // Wiring goes by factory name and reaches every type that shares it: plus, four mixers and
    // polymixer make 6.
    EXPECT_EQ(catalog_wire_factory(repo, "create_plus", create_test_inverter), 6);  // plus, mix2..mix5, polymixer
    EXPECT_EQ(Type("polymixer").GetFactory(), &create_test_inverter);
    EXPECT_TRUE(catalog_factory_available(Type("mix5")));
    CaptureStderr();
    // The same call now finds no type left under that name, since the first one replaced the
    // factory of all six.
    EXPECT_EQ(catalog_wire_factory(repo, "create_plus", create_test_inverter), 0);  // nothing left to wire
    // The text is dropped, but the call is needed: googletest allows one stderr capture at a time,
    // and the next one starts below.
    GetCapturedStderr();

    // Modal systems never travel in construction text.
    CaptureStderr();
    EXPECT_EQ(catalog_wire_factory(repo, "create_multi_mode", create_test_inverter), 0);
    // Setting by key must refuse as well, or it would be a way round the rule that wiring by name
    // applies. The two lines after it cover an unknown key and a null factory for a key that does
    // exist.
    EXPECT_FALSE(catalog_set_factory(repo, "bowed_multi_mode", create_test_inverter));
    EXPECT_FALSE(catalog_set_factory(repo, "no_such_type", create_test_inverter));
    EXPECT_FALSE(catalog_set_factory(repo, "vca", nullptr));
    const std::string refused = GetCapturedStderr();
    EXPECT_NE(refused.find("'bowed_multi_mode' cannot be created"), std::string::npos) << refused;
    // A refused wiring leaves the type as it was, still unavailable.
    EXPECT_FALSE(catalog_factory_available(Type("multi_mode")));

    // Wiring by key changes this one type, whereas wiring by name may change several.
    EXPECT_TRUE(catalog_set_factory(repo, "vca", create_test_inverter));
    EXPECT_EQ(Type("vca").GetFactory(), &create_test_inverter);
}

// Every registered type whose factory builds modules is created from its
// default construction text, run for a block of silence and freed; every
// other type with a factory refuses clearly.
TEST_F(CatalogTest, EveryAvailableTypeRunsABlockOfSilence) {
    // Exactly one type uses this factory name. It is the one that gets through the whole run
    // below; the other types with a factory are expected to refuse.
    ASSERT_EQ(catalog_wire_factory(repo, "create_inverter", create_test_inverter), 1);
    int created = 0, refused = 0;
    for (uint32_t i = 0; QVNModuleTypeUse* type = repo.GetTypeByIndex(i); ++i) {
        const std::string key = type->GetKey();
        SCOPED_TRACE(key);
        if (!type->GetFactory()) continue;
        // The defaults end in a space, or are empty, so the name can follow directly. For
        // vlowpass2 the text is "44100 1024 500 1 probe_vlowpass2".
        const std::string text = "44100 1024 " + default_construction_arguments(*type) + "probe_" + key;
        if (!catalog_factory_available(*type)) {
            CaptureStderr();
            EXPECT_EQ(type->GetFactory()(text.c_str()), nullptr);
            // Only the quoted key is looked for, because the wording differs between types, as
            // multi_mode shows in the test before.
            EXPECT_NE(GetCapturedStderr().find("'" + key + "'"), std::string::npos);
            ++refused;
            continue;
        }
        t_module* m = type->GetFactory()(text.c_str());
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(m->type_key, catalog_recorded_type_text(key.c_str()));
        EXPECT_STREQ(m->instance_name, ("probe_" + key).c_str());
        // The pool's size has to match the 512 frames processed and read below; the 1024 in the
        // text is only the block given at construction. Binding comes before reset and process,
        // because process works on these buffers.
        t_buffer_pool* pool = buffer_pool_new(512);
        ASSERT_NE(pool, nullptr);
        module_tree_bind_buffers(pool, m);
        if (m->reset) m->reset(m);
        // Both callbacks are optional and may be null.
        if (m->process) m->process(m, 512);
        for (int32_t o = 1; o <= m->n_outputs; ++o) {
            const float* out = module_output_buffer(m, o);
            ASSERT_NE(out, nullptr);
            // Fatal, so the first NaN or infinity ends the test instead of reporting up to 512
            // frames.
            for (int f = 0; f < 512; ++f) ASSERT_TRUE(std::isfinite(out[f])) << "output " << o << " frame " << f;
        }
        // The record goes first, while the pool that its buffers came from still exists.
        module_free(m);
        buffer_pool_free(pool);
        ++created;
    }
    EXPECT_EQ(created, 1);
    // 5 single types and 24 inlets and outlets have no factory and are skipped without being
    // counted. That leaves 194 - 29 = 165 types, one created and 164 refused. Wiring a further
    // factory here moves a type from one count to the other.
    EXPECT_EQ(refused, 194 - 29 - 1);  // mover, mult, audio_send, pr, divider and the 24 inlets/outlets have none
}

}  // namespace
