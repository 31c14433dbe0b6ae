#include "modules/wave_guide/wave_guide_factories.h"

#include <gtest/gtest.h>

#include <string>

#include "modular/catalog_builtin.h"
#include "modular/module.h"

namespace {

TEST(WaveGuideFactories, CatalogBuildsEachTypeFromItsDefaultArguments) {
    CTypeRepository repo;
    register_builtin_module_types(repo);
    EXPECT_EQ(wire_module_type_rows(repo, wave_guide_module_types()), 3);
    struct Case {
        const char* key;
        int inputs;
        int outputs;
    } cases[] = {{"constant", 0, 1}, {"plectre", 4, 1}, {"noise", 0, 1}};
    for (const Case& c : cases) {
        QVNModuleTypeUse* type = repo.FindType(c.key);
        ASSERT_NE(type, nullptr) << c.key;
        EXPECT_TRUE(catalog_factory_available(*type)) << c.key;
        const std::string text = "44100 1024 " + default_construction_arguments(*type) + "inst";
        t_module* m = type->Create(text.c_str());
        ASSERT_NE(m, nullptr) << c.key << ": " << text;
        EXPECT_STREQ(m->type_key, catalog_recorded_type_text(c.key));
        EXPECT_STREQ(m->instance_name, "inst");
        EXPECT_EQ(m->n_inputs, c.inputs) << c.key;
        EXPECT_EQ(m->n_outputs, c.outputs) << c.key;
        EXPECT_EQ(static_cast<int>(type->GetInputCount()), c.inputs) << c.key;
        module_free(m);
    }
}

}  // namespace
