// The brass record's parameter actions: each of its value parameters moved
// away from its default, alone, changes the note it plays as it did before
// the actions became a table (the digest was taken from the record as it
// stood then).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "modular/module.h"
#include "modules/wave_guide/brass.h"
#include "parameters/parameter.h"
#include "tests/support/module_rig.h"
#include "tests/support/sample_digest.h"

namespace wave_guide_test {

using xj3test::Rig;

TEST(BrassParameterActions, EachParameterMovedAlonePlaysTheNoteItPlayedBefore) {
    std::vector<int> ids;
    {
        Rig probe(create_brass("44100 1024 horn"));
        for (t_param_link* l = probe.dut->params->first; l; l = l->next)
            if (!l->param->IsStringParameter()) ids.push_back(l->param->GetId());
    }
    ASSERT_GT(ids.size(), 80u);
    xj3test::SampleDigest all;
    for (int id : ids) {
        Rig rig(create_brass("44100 1024 horn"));
        Parameter* p = module_find_parameter_by_id(rig.dut, id)->param;
        rig.Set(id, p->GetInternalValue() * 1.25f + 0.05f);
        rig.input_fn[1] = [](int64_t k) { return k < 3000 ? 0.0f : 0.25f; };
        rig.input_fn[2] = [](int64_t) { return 0.8f; };
        rig.input_fn[3] = [](int64_t k) { return (k >= 64 && k < 2500) || (k >= 3000 && k < 5000) ? 1.0f : 0.0f; };
        rig.input_fn[4] = [](int64_t k) { return k % 400 < 200 ? 0.1f : -0.1f; };
        rig.input_fn[6] = [](int64_t) { return 0.6f; };
        rig.Play(6000);
        all.Add(rig.Played(1));
        all.Add(rig.Played(2));
    }
    EXPECT_EQ(all.Value(), 0x66cf678ee3b17fe1ull) << "0x" << std::hex << all.Value();
}

}  // namespace wave_guide_test
