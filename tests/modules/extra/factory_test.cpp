// The extra factories over the StandardModule adapter, and the family's
// registration into a type repository.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "tests/support/module_rig.h"
#include "modular/catalog_builtin.h"
#include "modular/type_repository.h"
#include "modules/extra/extra_registration.h"
#include "modules/extra/lyrofane_2_velocity_adapter.h"
#include "modules/extra/mono_gain.h"
#include "modules/extra/plain_gain.h"
#include "modules/extra/smooth_stereo_selector.h"
#include "modules/extra/stereo_gain.h"
#include "modules/extra/stereo_multi_selector.h"

namespace extra_test {

namespace {

struct TextCase {
    const char* text;
    int rate;
    const char* name;
};

TEST(ExtraFactory, ConstructionTextGivesRateAndName) {
    const TextCase cases[] = {
        {"44100 1024 lfo_1", 44100, "lfo_1"},
        {"48000 512 lfo_1", 48000, "lfo_1"},  // the block size has no effect
        {"44100 1024", 44100, ""},
        {"44100 1024 extra lfo_1", 44100, "extra"},  // a class without words takes the next word as name
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.text);
        t_module* m = create_plain_gain(c.text);
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(m->type_key, "plain_gain");
        EXPECT_STREQ(m->instance_name, c.name);
        StandardModule* object = standard_module_of(m);
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(object->GetSampleRate(), c.rate);
        // The ramp length follows the rate of the text: a hundredth of it.
        auto* gain = static_cast<qvn::extra::PlainGain*>(object);
        EXPECT_EQ(gain->GainParameter().ramp.length, c.rate / 100);
        EXPECT_EQ(m->idle_process, nullptr);
        module_free(m);
    }
}

TEST(ExtraFactory, EveryTypeBuildsWithThePortsItsEntryDeclares) {
    CTypeRepository repo;
    EXPECT_EQ(register_module_type_rows(repo, "Lua Synth Custom Modules", extra_module_types()), 17);
    for (const ModuleTypeRow& t : extra_module_types()) {
        SCOPED_TRACE(t.type_key);
        if (t.catalog_factory_name) continue;  // joins the built-in catalog's entry (below)
        QVNModuleTypeUse* type = repo.FindType(t.type_key);
        ASSERT_NE(type, nullptr);
        EXPECT_STREQ(type->GetCategory()->GetName(), "Lua Synth Custom Modules");
        EXPECT_TRUE(catalog_factory_available(*type));
        testing::internal::CaptureStdout();
        t_module* m = type->Create("44100 1024 3 m1");  // the 3 is the multi-selector's N
        testing::internal::GetCapturedStdout();
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(m->type_key, t.type_key);
        if (t.inputs == kPortsFromWords) {
            // The multi-selector reads N stereo pairs, the passthrough N channels.
            EXPECT_EQ(m->n_inputs, std::strcmp(t.type_key, "passthrough") == 0 ? 3 : 6);
            EXPECT_EQ(type->GetInputCount(), 0u);
        } else {
            // The stereo high-pass reads its cutoff word; none of the others reads words.
            EXPECT_STREQ(m->instance_name, std::strcmp(t.type_key, "stereo_highpass1") == 0 ? "m1" : "3");
            EXPECT_EQ(static_cast<uint32_t>(m->n_inputs), type->GetInputCount());
            EXPECT_EQ(static_cast<uint32_t>(m->n_outputs), type->GetOutputCount());
        }
        module_free(m);
    }
}

TEST(ExtraFactory, RegistrationWiresTypesListedBeforeAndListsNothingTwice) {
    CTypeRepository repo;
    // Listed before the family registers: the entry stays, the factory joins it.
    QVNModuleTypeFill* sel = repo.GetCategory("Lua Synth Custom Modules")->CreateType("smooth_stereo_selector");
    for (int i = 0; i < 20; ++i) sel->AddInput("In");
    for (int i = 0; i < 2; ++i) sel->AddOutput("Out");
    const char* category = "Lua Synth Custom Modules";
    EXPECT_EQ(register_module_type_rows(repo, category, extra_module_types()), 17);
    EXPECT_TRUE(catalog_factory_available(*repo.FindType("smooth_stereo_selector")));
    EXPECT_EQ(repo.FindType("smooth_stereo_selector")->GetInputCount(), 20u);
    EXPECT_EQ(repo.FindType("smooth_stereo_selector")->GetOutputCount(), 2u);
    // A second call lists nothing twice and keeps the wired factories.
    const uint32_t count = repo.GetTypeCount();
    EXPECT_EQ(register_module_type_rows(repo, category, extra_module_types()), 0);
    EXPECT_EQ(repo.GetTypeCount(), count);
    EXPECT_EQ(repo.FindType("smooth_stereo_selector")->GetInputCount(), 20u);
}

TEST(ExtraFactory, MalformedTextIsRefusedWithAMessage) {
    for (const char* text : {"", "lfo_1", "x 1024 a"}) {
        SCOPED_TRACE(text);
        testing::internal::CaptureStderr();
        t_module* m = create_stereo_gain(text);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(m, nullptr);
        EXPECT_NE(err.find("ERROR StandardModule factory stereo_gain"), std::string::npos) << err;
    }
}

struct MultiCase {
    const char* text;
    int inputs;          // -1: refused
    const char* trace;   // on stderr with XJ3_DEBUG set
    const char* name;    // refused: the first line on stderr
};

// Each creation traces its port counts for a developer (XJ3_DEBUG), never on
// stdout: inside a host that belongs to the host.
TEST(ExtraFactory, MultiSelectorPortsComeFromItsWord) {
    const MultiCase cases[] = {
        {"44100 1024 3 sel", 6, "DSKKkk 6 2\n", "sel"},
        {"44100 1024 1 one", 2, "DSKKkk 2 2\n", "one"},
        {"44100 1024 0 none", 0, "DSKKkk 0 2\n", "none"},  // no pairs: no inputs
        // N is required: without it the name would be read as N.
        {"44100 1024 sel", -1, "",
         "ERROR create_stereo_multi_selector: the number of pairs (a whole number, 0 .. 2048) is missing\n"},
        {"44100 1024", -1, "",
         "ERROR create_stereo_multi_selector: the number of pairs (a whole number, 0 .. 2048) is missing\n"},
        {"44100 1024 -2 neg", -1, "",
         "ERROR create_stereo_multi_selector: the number of pairs -2 is outside 0 .. 2048\n"},
        {"44100 1024 2049 big", -1, "",
         "ERROR create_stereo_multi_selector: the number of pairs 2049 is outside 0 .. 2048\n"},
        {"44100 1024 99999999999 big", -1, "",
         "ERROR create_stereo_multi_selector: the number of pairs 1e+11 is outside 0 .. 2048\n"},
    };
    for (const bool debug : {false, true}) {
        for (const MultiCase& c : cases) {
            SCOPED_TRACE(std::string(c.text) + (debug ? " with XJ3_DEBUG" : ""));
            if (debug) setenv("XJ3_DEBUG", "1", 1);
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            t_module* m = create_stereo_multi_selector(c.text);
            const std::string out = testing::internal::GetCapturedStdout();
            const std::string err = testing::internal::GetCapturedStderr();
            unsetenv("XJ3_DEBUG");
            EXPECT_EQ(out, "");
            EXPECT_EQ(err.find("DSKKkk") != std::string::npos, debug && *c.trace) << err;
            if (debug && *c.trace) {
                EXPECT_NE(err.find(c.trace), std::string::npos) << err;
            }
            if (c.inputs < 0) {
                EXPECT_EQ(m, nullptr);
                EXPECT_EQ(err.rfind(c.name, 0), 0u) << err;
                EXPECT_EQ(err.find("port counts"), std::string::npos) << err;
                continue;
            }
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(m->n_inputs, c.inputs);
            EXPECT_EQ(m->n_outputs, 2);
            EXPECT_STREQ(m->instance_name, c.name);
            auto* sel = static_cast<qvn::extra::StereoMultiSelector*>(standard_module_of(m));
            EXPECT_EQ(sel->Choice().id, 1);
            EXPECT_STREQ(sel->Choice().GetName(), "choice");
            module_free(m);
        }
    }
}

TEST(ExtraFactory, StateTextHoldsTheGainAndItsCompanion) {
    t_module* m = create_stereo_gain("44100 1024 g");
    xj3test::Rig rig(m);
    rig.Set(1, 0.25f);
    rig.Set(2744, -0.5f);
    std::ostringstream out;
    m->save_state(m, out, "");
    EXPECT_EQ(out.str(), " Gain 0.25\n Gain_auto_modulator -0.5\n");
}

}  // namespace

}  // namespace extra_test
