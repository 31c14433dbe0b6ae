// Every type of the effects family as a script adds it: by key, with the
// catalog's default construction words, from a repository filled the way
// the engine fills it (catalog first, then the family's rows). Each builds, carries its recorded type text,
// and turns silence into finite silence.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "modular/catalog_builtin.h"
#include "modular/module.h"
#include "modular/module_type_row.h"
#include "modular/type_repository.h"
#include "modules/effects/effects_factories.h"
#include "tests/support/module_rig.h"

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

TEST(EffectsRegistry, EveryTypeBuildsFromTheDefaultConstructionWords) {
    CTypeRepository repo;
    register_builtin_module_types(repo);
    const ModuleTypeRows rows = effects_module_types();
    EXPECT_EQ(register_module_type_rows(repo, "Lua Synth Custom Modules", rows), static_cast<int>(rows.size()));
    for (const ModuleTypeRow& t : rows) {
        SCOPED_TRACE(t.type_key);
        CModuleType* type = repo.FindType(t.type_key);
        ASSERT_NE(type, nullptr);
        ASSERT_TRUE(catalog_factory_available(*type));
        // As synthGraph.add builds it: rate, block, the default words, a blank, the name.
        const std::string text = "44100 1024 " + default_construction_arguments(*type) + " fx";
        xj3test::Rig r(type->Create(text.c_str()));
        ASSERT_NE(r.dut, nullptr) << text;
        EXPECT_STREQ(r.dut->type_key, RecordedText(t.type_key));
        EXPECT_STREQ(r.dut->instance_name, "fx");
        if (type->GetInputCount() > 0) {
            EXPECT_EQ(r.dut->n_inputs, static_cast<int32_t>(type->GetInputCount()));
        }
        if (type->GetOutputCount() > 0) {
            EXPECT_EQ(r.dut->n_outputs, static_cast<int32_t>(type->GetOutputCount()));
        }
        for (int b = 0; b < 4; ++b) {
            r.Run();
            for (int o = 1; o <= r.dut->n_outputs; ++o)
                for (int i = 0; i < xj3test::kChunk; ++i) ASSERT_TRUE(std::isfinite(r.Out(o)[i])) << o << " " << i;
        }
    }
}

}  // namespace
