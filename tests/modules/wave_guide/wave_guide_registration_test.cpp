#include "modules/wave_guide/wave_guide_factories.h"

#include <gtest/gtest.h>

#include "modular/catalog_builtin.h"

namespace {

// The family builds catalog types: its rows wire factories into the catalog's
// own entries (the general registry sweep then checks what they build).
TEST(WaveGuideFactories, RowsWireTheCatalogsOwnTypes) {
    CTypeRepository repo;
    register_builtin_module_types(repo);
    const char* keys[] = {"constant", "plectre", "noise", "tube", "tube4", "spring_reverb", "brass", "flute_resonator", "organ"};
    for (const char* key : keys) EXPECT_FALSE(catalog_factory_available(*repo.FindType(key)));
    EXPECT_EQ(wire_module_type_rows(repo, wave_guide_module_types()), 9);
    for (const char* key : keys) EXPECT_TRUE(catalog_factory_available(*repo.FindType(key))) << key;
}

}  // namespace
