/*
 * Checks the table that links module type names to factories. A fresh repository is first given a
 * category with the expected types, then the table is wired into it, and a module is built through
 * the factory found for a type to compare its names and port counts.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>

#include "modular/module.h"
#include "modules/keyboard/midi_cv_factories.h"

namespace keyboard_test {

namespace {

// The extra types as the graph interface lists them (key, inputs, outputs).
struct ExtraType {
    const char* key;
    int inputs;
    int outputs;
};
constexpr ExtraType kExpected[] = {
    {"direct_midi_to_cv_basic", 1, 5},
    {"midi_to_cv_basic", 1, 5},
    {"mpe_source", 3, 3},
    {"lyrofane_3_pitch_wheel", 0, 1},
    {"harpell_pitch_wheel_handler", 2, 4},
    {"midi_file_player_2", 2, 1},
    {"multi_midi_file_player", 2, 1},
};

TEST(MidiCvRegistration, EveryExtraTypeGetsAFactoryBuildingItsPorts) {
    CTypeRepository repo;
    CCategory* category = repo.GetCategory("Extra");
    ASSERT_NE(category, nullptr);
    for (const ExtraType& t : kExpected) ASSERT_NE(category->CreateType(t.key), nullptr);
    // The returned count has to equal the seven types created above.
    EXPECT_EQ(wire_module_type_rows(repo, qvn::keyboard::kMidiCvModuleTypes), static_cast<int>(std::size(kExpected)));
    for (const ExtraType& t : kExpected) {
        const QVNModuleTypeUse* type = repo.FindType(t.key);
        ASSERT_NE(type, nullptr) << t.key;
        ASSERT_NE(type->GetFactory(), nullptr) << t.key;
        t_module* m = type->GetFactory()("44100 1024 unit");
        ASSERT_NE(m, nullptr) << t.key;
        // The last word of the construction text becomes the instance name.
        EXPECT_STREQ(m->type_key, t.key);
        EXPECT_STREQ(m->instance_name, "unit");
        EXPECT_EQ(m->n_inputs, t.inputs) << t.key;
        EXPECT_EQ(m->n_outputs, t.outputs) << t.key;
        module_free(m);
    }
}

TEST(MidiCvRegistration, MalformedConstructionTextIsRefused) {
    for (const ModuleTypeRow& t : qvn::keyboard::kMidiCvModuleTypes) {
        // A factory has to return null when the text does not start with numbers.
        EXPECT_EQ(t.factory("not a number"), nullptr) << t.type_key;
    }
}

}  // namespace

}  // namespace keyboard_test
