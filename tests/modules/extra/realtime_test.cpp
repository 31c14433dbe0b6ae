// The audio path of every extra module: blocks, parameter messages, resets
// and idle blocks must not allocate. This binary counts every operator new
// while a flag is set.
#include <gtest/gtest.h>

#include "tests/support/allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "tests/support/module_rig.h"
#include "modules/extra/extra_registration.h"

using xj3test::g_allocations;
using xj3test::g_counting;

namespace {

TEST(ExtraRealTime, BlocksMessagesResetsAndIdleBlocksDoNotAllocate) {
    for (const ModuleTypeRow& t : extra_module_types()) {
        SCOPED_TRACE(t.type_key);
        testing::internal::CaptureStdout();
        t_module* m = t.factory("44100 1024 4 m");
        testing::internal::GetCapturedStdout();
        ASSERT_NE(m, nullptr);
        std::vector<int> event_inputs;
        for (int k = 1; k <= m->n_inputs; ++k) event_inputs.push_back(k);
        xj3test::Rig rig(m, 512, event_inputs);
        rig.writer.messages.reserve(4096);
        for (int k = 1; k <= m->n_inputs; ++k) {
            rig.Fill(k, 0.25f * static_cast<float>(k), 512);
            rig.Events(k)->Add(5, 0xB0, 7, 90);
        }
        g_allocations = 0;
        g_counting = true;
        for (int block = 0; block < 20; ++block) {
            for (int id = 0; id < 8; ++id) rig.Set(id, 0.3f * static_cast<float>(block % 4));
            rig.Set(1 + 2743, 0.5f);
            rig.Run(block % 2 ? 512 : 37);
            if (block == 10) m->reset(m);
            if (m->idle_process) rig.Idle(128);
        }
        g_counting = false;
        EXPECT_EQ(g_allocations.load(), 0);
    }
}

}  // namespace
