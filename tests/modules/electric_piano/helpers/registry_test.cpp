// Registration of every helper type, creation by key, and the audio path
// without allocation (this binary counts operator new while a flag is set).
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <string>

#include "helper_rig.h"
#include "tests/support/allocation_counter.h"
#include "modular/catalog_builtin.h"

using xj3test::g_allocations;
using xj3test::g_counting;

namespace {

using helper_test::Rig;

std::string ConstructionFor(const char* key, int rate = 44100) {
    return helper_test::Text(rate, std::strcmp(key, "scaler_module") == 0 ? "1 2" : "");
}

// The graph interface's listing: "In" and "Out" ports under the custom category.
void List(CTypeRepository& repo, const char* key, int inputs, int outputs) {
    QVNModuleTypeFill* type = repo.GetCategory("Lua Synth Custom Modules")->CreateType(key);
    ASSERT_NE(type, nullptr);
    for (int i = 0; i < inputs; ++i) type->AddInput("In");
    for (int i = 0; i < outputs; ++i) type->AddOutput("Out");
}

TEST(MalletHelperRegistration, EveryListedTypeIsWiredAndCreatableByKey) {
    const ModuleTypeRows types = qvn::electric_piano::MalletHelperTypes();
    const size_t count = types.size();
    ASSERT_EQ(count, 22u);  // the helper keys of the scripts' vocabulary
    CTypeRepository repo;
    std::set<std::string> keys;
    for (size_t i = 0; i < count; ++i) {
        keys.insert(types[i].type_key);
        List(repo, types[i].type_key, types[i].inputs, types[i].outputs);
    }
    EXPECT_EQ(keys.size(), count);
    EXPECT_EQ(wire_module_type_rows(repo, types), static_cast<int>(count));
    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(types[i].type_key);
        const QVNModuleTypeUse* type = repo.FindType(types[i].type_key);
        ASSERT_NE(type, nullptr);
        EXPECT_TRUE(catalog_factory_available(*type));
        t_module* m = type->Create(ConstructionFor(types[i].type_key).c_str());
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(m->type_key, types[i].type_key);
        EXPECT_STREQ(m->instance_name, "m");
        EXPECT_EQ(m->n_inputs, types[i].inputs);
        EXPECT_EQ(m->n_outputs, types[i].outputs);
        module_free(m);
    }
}

TEST(MalletHelperRegistration, MalformedConstructionTextsGiveNoModule) {
    const ModuleTypeRows types = qvn::electric_piano::MalletHelperTypes();
    for (size_t i = 0; i < types.size(); ++i) {
        for (const char* text : {"", "x y z", "44100"}) {
            testing::internal::CaptureStderr();
            t_module* m = types[i].factory(text);
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_EQ(m, nullptr) << types[i].type_key << " '" << text << "'";
            EXPECT_FALSE(err.empty());
            module_free(m);
        }
    }
}

// Blocks with gate edges and MIDI, parameter messages to every registered
// parameter, resets, idle blocks and a proxy attachment: no allocation.
TEST(MalletHelperRealTime, AudioPathDoesNotAllocate) {
    const ModuleTypeRows types = qvn::electric_piano::MalletHelperTypes();
    const size_t count = types.size();
    t_module* spare = create_impulse_delay(helper_test::Text(44100).c_str());  // a proxy target
    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(types[i].type_key);
        t_module* m = types[i].factory(ConstructionFor(types[i].type_key, 48000).c_str());
        ASSERT_NE(m, nullptr);
        std::vector<int> event_inputs;
        for (int k = 1; k <= m->n_inputs; ++k) event_inputs.push_back(k);
        Rig rig(m, 512, event_inputs);
        std::vector<int> ids;
        for (t_param_link* l = m->params->first; l; l = l->next) ids.push_back(l->param->GetId());
        g_allocations = 0;
        g_counting = true;
        for (int block = 0; block < 6; ++block) {
            for (int k = 1; k <= m->n_inputs; ++k) {
                for (int j = 0; j < 512; ++j) rig.In(k)[j] = ((j / 100 + block + k) % 2) ? 0.75f : 0.0f;
                rig.Events(k)->Add(3, 0xE0, 10, 90);
                rig.Events(k)->Add(50, 0xB0, 1, 30 + block);
                rig.Events(k)->Add(90, 0xD0, 20 + block, 0);
            }
            for (int id : ids) rig.Set(id, 0.3f * static_cast<float>(block % 3));
            if (block == 2) m->reset(m);
            if (block == 3 && m->accepts(m, ATTACH_MODULE_PROXY_DECLARATION)) {
                EXPECT_NE(m->attach(m, ATTACH_MODULE_PROXY_DECLARATION, reinterpret_cast<intptr_t>(spare),
                                    intptr_t{2}),
                          0);
            }
            if (block == 4 && m->idle_process) {
                rig.Idle(512);
            } else {
                rig.Run(256);
                rig.Run(256);
            }
            for (int k = 1; k <= m->n_inputs; ++k) rig.Events(k)->Clear();
        }
        g_counting = false;
        EXPECT_EQ(g_allocations.load(), 0);
    }
    module_free(spare);
}

}  // namespace
