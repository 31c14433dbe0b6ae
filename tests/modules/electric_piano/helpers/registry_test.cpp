// Registration of every helper type, malformed construction texts, and the
// proxy attachment without allocation (this binary counts operator new while
// a flag is set).
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <string>

#include "helper_rig.h"
#include "tests/support/allocation_counter.h"
#include "modular/catalog_builtin.h"

namespace electric_piano_test {

using xj3test::g_allocations;
using xj3test::g_counting;

namespace {

std::string ConstructionFor(const char* key, int rate = 44100) {
    return Text(rate, std::strcmp(key, "scaler_module") == 0 ? "1 2" : "");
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
    // Creation by key, ports and instance names: the registry sweep's.
    for (size_t i = 0; i < count; ++i)
        EXPECT_TRUE(catalog_factory_available(*repo.FindType(types[i].type_key))) << types[i].type_key;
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

// The registry sweep runs every type's audio path without allocating; here
// the proxy attachment the sweep does not make, and the blocks after it.
TEST(MalletHelperRealTime, ProxyAttachmentAndTheBlocksAfterItDoNotAllocate) {
    const ModuleTypeRows types = qvn::electric_piano::MalletHelperTypes();
    t_module* spare = create_impulse_delay(Text(44100).c_str());  // a proxy target
    int proxies = 0;
    for (size_t i = 0; i < types.size(); ++i) {
        t_module* m = types[i].factory(ConstructionFor(types[i].type_key, 48000).c_str());
        ASSERT_NE(m, nullptr);
        if (!m->accepts(m, ATTACH_MODULE_PROXY_DECLARATION)) {
            module_free(m);
            continue;
        }
        SCOPED_TRACE(types[i].type_key);
        ++proxies;
        Rig rig(m);
        std::vector<int> ids;
        for (t_param_link* l = m->params->first; l; l = l->next) ids.push_back(l->param->GetId());
        g_allocations = 0;
        g_counting = true;
        EXPECT_NE(m->attach(m, ATTACH_MODULE_PROXY_DECLARATION, reinterpret_cast<intptr_t>(spare), intptr_t{2}), 0);
        for (int block = 0; block < 3; ++block) {
            for (int id : ids) rig.Set(id, 0.3f * static_cast<float>(block));
            rig.Run(256);
        }
        g_counting = false;
        EXPECT_EQ(g_allocations.load(), 0);
    }
    EXPECT_GT(proxies, 0);
    module_free(spare);
}

}  // namespace

}  // namespace electric_piano_test
