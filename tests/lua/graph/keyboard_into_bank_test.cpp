// The contract between the keyboard and the voice bank, as the instrument's
// graph wires them (docs/architecture.md, "The keyboard and the bank"):
// keyboard voice k is the bank's voice k (outputs 3k - 2 .. 3k into inputs
// 3k - 2 .. 3k: gate, pitch, velocity) and both sleep with the poly time
// savers' group k; the keyboard's gate and pitch signals count their
// writes, and the counts stand while the keyboard has nothing new to say.
// Either side changing what it does breaks this test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <string>

#include "graph_test_support.h"
#include "keyboard_into_bank.h"
#include "lua/lua_synth_interface.h"
#include "modular/module.h"
#include "modular/time_saver.h"
#include "modular/wires.h"

using graphtest::Graph;

namespace {

constexpr int kVoices = 4;
constexpr uint32_t kBlock = 32;

// Each note struck alone (every voice asleep before it), held, then
// released until every voice sleeps again: the keyboard voice that plays
// it wakes its own group and no other, the bank's voice of that number
// sounds (a bank voice sleeping with another group would be silent), and
// the note's gate and pitch signals are counted, their counts moving when
// the note starts and standing while it is held.
TEST(KeyboardIntoBank, KeyboardVoiceKIsTheBanksVoiceKAndWakesGroupKWithCountedWrites) {
    Graph g;
    ASSERT_TRUE(g.Build(graphtest::KeyboardIntoBankScript(kVoices)));
    t_module* const keys = g.Module("keyboard");
    t_module* const bank = g.Module("bank");
    ASSERT_NE(keys, nullptr);
    ASSERT_NE(bank, nullptr);
    const time_saver_set* const savers = g.graph.GetSynth()->GetPolySavers();
    ASSERT_NE(savers, nullptr);
    ASSERT_GE(savers->group_count, kVoices);
    const auto run_until_asleep = [&] {
        for (int b = 0; b < 4 * 44100 / static_cast<int>(kBlock) && savers->active_count > 0; ++b) g.Process(kBlock);
        return savers->active_count == 0;
    };
    ASSERT_TRUE(run_until_asleep());
    std::set<int> played;  // the keyboard voices the notes went to
    for (int key : {48, 55, 60, 64, 67, 72, 79, 84}) {
        SCOPED_TRACE(testing::Message() << "key " << key);
        g.midi.Clear();
        g.midi.Add(0, 0x90, static_cast<uint8_t>(key), 100);
        g.Process(kBlock);
        g.midi.Clear();
        // The one keyboard voice whose gate is up.
        int voice = -1;
        for (int k = 0; k < kVoices; ++k) {
            const float* gate = module_output_buffer(keys, 3 * k + 1);
            ASSERT_NE(gate, nullptr);
            if (gate[kBlock - 1] > 0.0f) {
                EXPECT_EQ(voice, -1) << "two voices hold one note";
                voice = k;
            }
        }
        ASSERT_GE(voice, 0);
        played.insert(voice);
        // Its inputs in the bank are its outputs, in the same order.
        for (int port = 0; port < 3; ++port)
            ASSERT_EQ(bank->buffer_table[3 * voice + port].buffer, module_output_buffer(keys, 3 * voice + port + 1));
        const t_signal* const gate = bank->buffer_table[3 * voice].signal;
        const t_signal* const pitch = bank->buffer_table[3 * voice + 1].signal;
        ASSERT_NE(gate, nullptr);
        ASSERT_NE(pitch, nullptr);
        EXPECT_TRUE(gate->counted);
        EXPECT_TRUE(pitch->counted);
        // Held: its group alone is awake, the bank sounds, and the counts
        // stand once the keyboard has written the note.
        double level = 0.0;
        uint32_t gate_writes = 0, pitch_writes = 0;
        for (int b = 1; b < 100; ++b) {
            g.Process(kBlock);
            for (uint32_t j = 0; j < kBlock; ++j) level += static_cast<double>(g.left[j]) * g.left[j];
            ASSERT_TRUE(savers->groups[voice].active) << "block " << b;
            ASSERT_EQ(savers->active_count, 1) << "block " << b;
            if (b == 50) {
                gate_writes = gate->writes;
                pitch_writes = pitch->writes;
            } else if (b > 50) {
                ASSERT_EQ(gate->writes, gate_writes) << "block " << b;
                ASSERT_EQ(pitch->writes, pitch_writes) << "block " << b;
            }
        }
        EXPECT_GT(level, 1e-3);
        g.midi.Add(0, 0x80, static_cast<uint8_t>(key), 0);
        g.Process(kBlock);
        g.midi.Clear();
        EXPECT_NE(gate->writes, gate_writes) << "the release was not counted";
        ASSERT_TRUE(run_until_asleep());
    }
    EXPECT_GT(played.size(), 1u) << "every note went to one voice: the test covers too little";
}

}  // namespace
