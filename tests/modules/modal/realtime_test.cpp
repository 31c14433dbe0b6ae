// The audio path of the modal family's modules: blocks, parameter messages
// (type and quality changes rebuild tables on the audio thread), resets,
// idle blocks and the silencing of an exploding block must not allocate.
// This binary counts every operator new while a flag is set.
#include <gtest/gtest.h>

#include "tests/support/allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>

#include "tests/support/module_rig.h"
#include "modules/modal/modal_factories.h"

namespace modal_test {

using xj3test::g_allocations;
using xj3test::g_counting;

namespace {

TEST(ModalRealTime, BlocksMessagesResetsAndIdleBlocksDoNotAllocate) {
    using qvn::modal::Resonator;
    for (const auto& type : modal_module_types()) {
        SCOPED_TRACE(type.type_key);
        // The modal objects take the catalog's words.
        const std::string key = type.type_key;
        const char* words = key.find("string") != std::string::npos ? "1 261.62 10 0 11 0.2 0.2 "
                            : key.find("membrane") != std::string::npos || key.find("plate") != std::string::npos
                                ? "1.2 1 261.62 10 25 0.3 0.25 0.3 0.25 "
                            : key.find("beam") != std::string::npos || key.find("marimba") != std::string::npos
                                ? "1 261.62 10 11 0.2 0.2 "
                            : key.rfind("ob_reso", 0) == 0 ? "0 "
                                                           : "";
        t_module* m = type.factory(("44100 1024 " + std::string(words) + "m").c_str());
        ASSERT_NE(m, nullptr);
        xj3test::Rig rig(m);
        g_allocations = 0;
        g_counting = true;
        for (int block = 0; block < 40; ++block) {
            // Every object type and quality, both resonators, coupled or not.
            rig.Set(Resonator::kOn, static_cast<float>(block % 2));
            rig.Set(Resonator::kCoupled, static_cast<float>((block / 2) % 2));
            rig.Set(Resonator::kType + (block % 2) * Resonator::kResonatorIdStride, static_cast<float>(block % 9));
            rig.Set(Resonator::kQuality, static_cast<float>(block % 5));
            rig.Set(Resonator::kExciError, 0.5f);
            rig.Set(Resonator::kExciX + 2743, 0.1f);
            rig.Fill(1, static_cast<float>(block % 2));
            rig.Fill(2, 0.0f);
            rig.In(2)[0] = block == 30 ? std::numeric_limits<float>::infinity() : 1.0f;
            rig.Fill(3, 0.5f);
            rig.Fill(6, -0.5f);
            rig.Run(block % 3 ? xj3test::kChunk : 37);
            if (block == 10) m->reset(m);
            if (m->idle_process) m->idle_process(m, 128);
        }
        g_counting = false;
        EXPECT_EQ(g_allocations.load(), 0);
    }
}

TEST(ModalRealTime, ObTypeAndQualityChangesDoNotAllocate) {
    for (auto* factory : {create_ob_resonator, create_ob_reso_kez}) {
        xj3test::Rig rig(factory("44100 1024 0 ob"));
        rig.dut->gui_writer = nullptr;  // the test writer's list would allocate
        g_allocations = 0;
        g_counting = true;
        for (int block = 0; block < 72; ++block) {
            rig.Deliver(60, static_cast<float>(block % 9), PARAM_OLD_SCHOOL_INT);
            rig.Deliver(45, static_cast<float>(block / 9 % 4), PARAM_OLD_SCHOOL_INT);
            rig.Deliver(36, static_cast<float>(block), PARAM_OLD_SCHOOL_INT);
            rig.Deliver(50 + (block + 3) % 9, 1.0f, PARAM_OLD_SCHOOL_INT);
            rig.Fill(1, static_cast<float>(block % 2));
            rig.Fill(6, static_cast<float>(block % 3 == 0));
            rig.Fill(2, 0.0f);
            rig.In(2)[0] = 1.0f;
            rig.Run(block % 3 ? xj3test::kChunk : 37);
            if (block == 40) rig.dut->reset(rig.dut);
        }
        g_counting = false;
        EXPECT_EQ(g_allocations.load(), 0);
    }
}

}  // namespace

}  // namespace modal_test
