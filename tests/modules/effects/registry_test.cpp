// The effects family's variants record the type text of the catalog type
// they vary (the general registry sweep checks only that the text names a
// known type): a state file or script finds them by that text.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "modular/catalog_builtin.h"
#include "modular/module.h"
#include "modular/module_type_row.h"
#include "modular/type_repository.h"
#include "modules/effects/effects_factories.h"

namespace effects_test {

namespace {

// The type text of records of the extra types that share a catalog type's text.
const char* RecordedText(const char* key) {
    const std::string k = key;
    if (k.find("tremolo") != std::string::npos) return "tremolo";
    if (k == "sync_phaser") return "phaser";
    // The instrument's amplifier and cabinet: the scripts' types with a switch fade.
    if (k.rfind("velmora_xj3_", 0) == 0) return key + 12;
    if (k == "harpell_distortion") return "distortion";
    if (k == "auto_wah_minus_20_db") return "auto_wah";
    if (k == "qvn_stst_chorus_unity_gain") return "qvn_stereo_chorus";
    const char* recorded = catalog_recorded_type_text(key);
    return recorded ? recorded : key;
}

TEST(EffectsRegistry, EveryTypeRecordsItsTypeText) {
    CTypeRepository repo;
    register_builtin_module_types(repo);
    const ModuleTypeRows rows = effects_module_types();
    EXPECT_EQ(register_module_type_rows(repo, "Lua Synth Custom Modules", rows), static_cast<int>(rows.size()));
    for (const ModuleTypeRow& t : rows) {
        SCOPED_TRACE(t.type_key);
        CModuleType* type = repo.FindType(t.type_key);
        ASSERT_NE(type, nullptr);
        // The instrument's types read their switch fade from the text.
        const std::string words = std::string(t.type_key).rfind("velmora_xj3_", 0) == 0
                                      ? "0.02"
                                      : default_construction_arguments(*type);
        const std::string text = "44100 1024 " + words + " fx";
        t_module* m = type->Create(text.c_str());
        ASSERT_NE(m, nullptr) << text;
        EXPECT_STREQ(m->type_key, RecordedText(t.type_key));
        module_free(m);
    }
    // The multi-effect's phaser has no key: no script makes one, while its
    // factory (which the multi-effect calls) still builds a "phaser".
    EXPECT_EQ(repo.FindType("sync_phaser_with_settings"), nullptr);
    t_module* phaser = create_sync_phaser_with_settings("44100 1024 550.0 0.5 0.0 0.0 fx");
    ASSERT_NE(phaser, nullptr);
    EXPECT_STREQ(phaser->type_key, "phaser");
    module_free(phaser);
}

// The keys of a record's state text, in order.
std::vector<std::string> StateKeys(t_module* m) {
    std::ostringstream out;
    m->save_state(m, out, "");
    std::istringstream lines(out.str());
    std::vector<std::string> keys;
    for (std::string key, value; lines >> key >> value;) keys.push_back(key);
    return keys;
}

// The scripts' amplifiers and cabinet save exactly their own parameters; the
// instrument's amplifier and cabinet, the same types with a switch fade as
// their construction word, save the same lines under the same type text,
// and without the word (or with one out of range) are not made.
TEST(EffectsRegistry, TheAmplifiersAndTheCabinetSaveOnlyTheirOwnParameters) {
    std::vector<std::string> decibels;
    for (const char* name : {"Channel1Drive", "Channel1Punch", "Channel1Level", "Channel2Drive", "Channel2Growl",
                             "Channel2Level", "EqLow", "EqHigh"}) {
        decibels.push_back(name);
        decibels.push_back(std::string(name) + "_auto_modulator");
    }
    auto with = [&](std::vector<std::string> first) {
        first.insert(first.end(), decibels.begin(), decibels.end());
        return first;
    };
    const std::vector<std::string> zr3 = with({"OnOff", "Channel"}), cabinet = {"OnOff", "OpenClosed"};
    struct Case {
        t_module* (*factory)(const char*);
        const char* words;  // before the name
        const char* type_text;
        std::vector<std::string> keys;
    };
    const Case cases[] = {
        {create_guitar_amplifier, "", "guitar_amplifier", with({"OnOff", "Channel", "Channel1Bite"})},
        {create_guitar_amplifier_zr3, "", "guitar_amplifier_zr3", zr3},
        {create_velmora_xj3_guitar_amplifier_zr3, "0.02 ", "guitar_amplifier_zr3", zr3},
        {create_guitar_cabinet_2, "", "guitar_cabinet_2", cabinet},
        {create_velmora_xj3_guitar_cabinet_2, "0.02 ", "guitar_cabinet_2", cabinet},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type_text) + " " + c.words);
        t_module* m = c.factory(("44100 1024 " + std::string(c.words) + "fx").c_str());
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(m->type_key, c.type_text);
        EXPECT_STREQ(m->instance_name, "fx");
        EXPECT_EQ(StateKeys(m), c.keys);
        module_free(m);
    }
    // Without its fade word, or with one out of range, the instrument's class is not made, and says which.
    using Factory = t_module* (*)(const char*);
    for (const auto& [factory, name] : std::vector<std::pair<Factory, const char*>>{
             {create_velmora_xj3_guitar_amplifier_zr3, "create_velmora_xj3_guitar_amplifier_zr3"},
             {create_velmora_xj3_guitar_cabinet_2, "create_velmora_xj3_guitar_cabinet_2"}}) {
        for (const auto& [text, said] : std::vector<std::pair<const char*, const char*>>{
                 {"44100 1024 fx", "the fade in seconds (a number, 0 .. 1) is missing"},
                 {"44100 1024 1.5 fx", "the fade in seconds 1.5 is outside 0 .. 1"},
                 {"44100 1024 -0.1 fx", "the fade in seconds -0.1 is outside 0 .. 1"}}) {
            testing::internal::CaptureStderr();
            EXPECT_EQ(factory(text), nullptr) << text;
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_EQ(err.rfind(std::string("ERROR ") + name + ": " + said + "\n", 0), 0u) << err;
        }
    }
}

}  // namespace

}  // namespace effects_test
