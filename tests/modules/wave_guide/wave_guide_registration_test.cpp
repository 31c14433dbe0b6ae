#include "modules/wave_guide/wave_guide_factories.h"

#include <gtest/gtest.h>

#include "modular/catalog_builtin.h"

namespace wave_guide_test {

namespace {

// The family builds catalog types: its rows wire factories into the catalog's
// own entries (the general registry sweep then checks what they build).
TEST(WaveGuideFactories, RowsWireTheCatalogsOwnTypes) {
    const char* const kKeys[] = {"constant", "plectre", "noise", "lfo", "ob_stereo_lfo", "noise_mallet", "noise_damper",
                                 "vco", "tone_wheel", "vcs", "tube", "tube4", "spring_reverb", "brass",
                                 "flute_resonator", "organ"};
    CTypeRepository repo;
    register_builtin_module_types(repo);
    for (const char* key : kKeys) EXPECT_FALSE(catalog_factory_available(*repo.FindType(key)));
    EXPECT_EQ(wire_module_type_rows(repo, wave_guide_module_types()), 16);
    for (const char* key : kKeys) EXPECT_TRUE(catalog_factory_available(*repo.FindType(key))) << key;
}

}  // namespace

}  // namespace wave_guide_test
