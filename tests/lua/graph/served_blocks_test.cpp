// A held chord at 32- and 64-frame blocks through the voice bank, its tines
// playing: with the engine's fast paths on, the kernels hand out blocks
// rendered ahead and the bank places a voice as it stood. Whatever the
// keyboard or the host does meanwhile must leave every frame as the general
// route (fast paths off) makes it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "graph_test_support.h"
#include "keyboard_into_bank.h"
#include "lua/lua_synth_interface.h"
#include "modular/module.h"
#include "modular/time_saver.h"
#include "modular/fast_paths.h"

using graphtest::Graph;

namespace {

constexpr int kVoices = 8;

// MIDI events are handed to the block with their frame offset inside it. The other kinds act at
// once, before the block is rendered, so they take effect at its start whatever their exact time.
enum Kind { kMidi, kKeyboardParameter, kVoiceParameter, kReset, kRebuild };

struct Event {
    double seconds;
    Kind kind;
    int a, b, c;  // MIDI status and data; or a parameter's id (keyboard) and value
};

struct Timeline {
    const char* name;
    std::vector<Event> events;
    bool sleeps = false;  // a voice falls asleep and is woken again
};

const int kChord[kVoices] = {48, 52, 55, 60, 64, 67, 72, 76};

// Plays a little over one second of the chord with the timeline's events in a fresh graph. The
// result holds, for each block in turn, its left frames and then its right frames; the caller
// relies on this layout to name the block of a difference. A failed build gives an empty result.
std::vector<float> Play(const Timeline& t, uint32_t block, bool* slept_and_woke) {
    std::vector<Event> events;
    for (int key : kChord) events.push_back({0.0, kMidi, 0x90, key, 90});
    events.insert(events.end(), t.events.begin(), t.events.end());
    for (int key : kChord) events.push_back({0.95, kMidi, 0x80, key, 0});
    Graph g;
    std::vector<float> out;
    if (!g.Build(graphtest::KeyboardIntoBankScript(kVoices))) {
        ADD_FAILURE() << "the graph was not built";
        return out;
    }
    constexpr uint32_t kTotal = 44100;
    int least_awake = kVoices, previous = kVoices;
    bool woke = false;
    // The last block is rendered whole: at 32 frames, 1379 blocks make 44128 frames.
    for (uint32_t at = 0; at < kTotal; at += block) {
        g.midi.Clear();
        for (const Event& e : events) {
            // The fraction is cut off: 0.3013 s is frame 13287, which lies 7 frames into the
            // 32-frame block at 13280 and 39 frames into the 64-frame block at 13248.
            const auto frame = static_cast<uint32_t>(e.seconds * 44100);
            // The range excludes its end, so an event on a block boundary is played once, in the
            // later block. The whole list is scanned each time, so it need not be sorted.
            if (frame < at || frame >= at + block) continue;
            // Fetched again for each event, because a rebuild among them tears the graph down and
            // a pointer held across it could be stale.
            LuaSynth* synth = g.graph.GetSynth();
            switch (e.kind) {
                case kMidi:
                    g.midi.Add(frame - at, static_cast<uint8_t>(e.a), static_cast<uint8_t>(e.b),
                               static_cast<uint8_t>(e.c));
                    break;
                case kKeyboardParameter:
                    synth->SetParameterInternal(g.Module("keyboard")->module_id, e.a, static_cast<float>(e.b));
                    break;
                case kVoiceParameter: {
                    t_module* voice = g.Module("bank");
                    const t_param_link* p = module_find_parameter_by_name(voice, "tine.fork_release_time_param");
                    if (!p) {
                        ADD_FAILURE() << "no release time";
                        break;
                    }
                    // The value is written in hundredths, so 50 sets 0.5. The id comes from the
                    // lookup by name, and the event's own id field is not read here.
                    synth->SetParameterInternal(voice->module_id, p->param->GetId(), e.b / 100.0f);
                    break;
                }
                case kReset:
                    // This is the rate the graph already runs at, so it is reset and not rebuilt.
                    g.graph.SetSamplingRate(44100.0f);
                    break;
                case kRebuild:
                    g.graph.Terminate();
                    EXPECT_TRUE(g.graph.Initialize(44100.0f));
                    break;
            }
        }
        g.Process(block);
        out.insert(out.end(), g.left, g.left + block);
        out.insert(out.end(), g.right, g.right + block);
        const time_saver_set* savers = g.graph.GetSynth()->GetPolySavers();
        if (savers->active_count < least_awake) least_awake = savers->active_count;
        // The previous count starts at all eight voices, so a rise can only come after a voice has
        // dropped out.
        woke |= savers->active_count > previous;
        previous = savers->active_count;
    }
    *slept_and_woke = woke;
    return out;
}

TEST(ServedBlocks, AHeldChordPlaysAsTheGeneralRouteWhateverTheKeyboardDoes) {
    // The times fall while the chord is held. In the second timeline the new strike comes about 22
    // frames after the release, yet in the next block at both sizes. A bend of 0 and 64 is the
    // centre position, 64 * 128 = 8192.
    const Timeline timelines[] = {
        {"a key released while served", {{0.3013, kMidi, 0x80, 60, 0}}},
        {"a key struck again", {{0.3, kMidi, 0x80, 64, 0}, {0.3005, kMidi, 0x90, 64, 70}, {0.5, kMidi, 0x90, 64, 100}}},
        {"bent and back", {{0.3, kMidi, 0xE0, 0, 80}, {0.32, kMidi, 0xE0, 0, 64}}},
        {"the pedal",
         {{0.2, kMidi, 0xB0, 64, 127}, {0.3, kMidi, 0x80, 55, 0}, {0.3, kMidi, 0x80, 67, 0}, {0.6, kMidi, 0xB0, 64, 0}}},
        {"the tuning", {{0.3, kKeyboardParameter, 10, 442, 0}, {0.5, kKeyboardParameter, 10, 440, 0}}},
        {"a voice parameter", {{0.25, kVoiceParameter, 0, 50, 0}, {0.4, kVoiceParameter, 0, 100, 0}}},
        {"a voice sleeps and wakes",
         {{0.02, kMidi, 0x80, 76, 0}, {0.02, kMidi, 0x80, 72, 0}, {0.7, kMidi, 0x90, 76, 100}},
         true},
        {"a host reset", {{0.35, kReset, 0, 0, 0}, {0.36, kMidi, 0x90, 60, 100}}},
        {"the graph rebuilt", {{0.35, kRebuild, 0, 0, 0}, {0.36, kMidi, 0x90, 60, 100}}},
    };
    for (const uint32_t block : {32u, 64u}) {
        for (const Timeline& t : timelines) {
            SCOPED_TRACE(std::string(t.name) + " at " + std::to_string(block));
            bool slept = false;
            // The switch is set before Play builds its graph, so each run keeps to one route from
            // its first block to its last.
            qvn::SetFastPaths(false);
            const std::vector<float> plain = Play(t, block, &slept);
            qvn::SetFastPaths(true);
            const std::vector<float> ahead = Play(t, block, &slept);
            ASSERT_EQ(plain.size(), ahead.size());
            if (t.sleeps) {
                // The flag was overwritten by the second run, so this confirms the sleep and the
                // waking on the fast route.
                EXPECT_TRUE(slept);
            }
            // Two silent runs would also be equal, so the reference must contain sound for the
            // comparison to mean anything.
            double level = 0.0;
            for (float x : plain) level += static_cast<double>(x) * x;
            EXPECT_GT(level, 0.0);
            // The size stands for "no difference". Values are compared bit by bit, so even 0.0
            // against -0.0 counts as a difference.
            size_t first = plain.size();
            for (size_t i = 0; i < plain.size() && first == plain.size(); ++i)
                if (std::memcmp(&plain[i], &ahead[i], sizeof(float)) != 0) first = i;
            // A block contributes twice its length in values: at 32 frames, index 200 lies in
            // block 200 / 64 = 3, counted from 0.
            EXPECT_EQ(first, plain.size()) << "first different value at block " << first / (2 * block);
        }
    }
}

}  // namespace
