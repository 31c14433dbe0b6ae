// The effects family's variants record the type text of the catalog type
// they vary (the general registry sweep checks only that the text names a
// known type): a state file or script finds them by that text.
#include <gtest/gtest.h>

#include <string>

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
        const std::string text = "44100 1024 " + default_construction_arguments(*type) + " fx";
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

}  // namespace

}  // namespace effects_test
