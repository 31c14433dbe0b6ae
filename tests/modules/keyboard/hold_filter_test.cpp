#include <gtest/gtest.h>

#include <tuple>
#include <utility>
#include <vector>

#include "modules/keyboard/dsp/hold_filter.h"

namespace keyboard_test {

using namespace qvn::keyboard;

namespace {

using Out = std::tuple<uint32_t, int, int>;  // frame, key, velocity

struct Block {
    bool hold = false;
    std::vector<NoteEvent> notes;  // frames relative to the block
    bool force = false;
};

struct Flags {
    bool retrigger_off = false;
    bool velocity_memory = false;
};

// Runs blocks of n frames, each with its own list starting at frame position 0
// (as a keyboard sees one host block after another); returns each block's output.
std::vector<std::vector<Out>> RunBlocks(HoldFilter& f, const std::vector<Block>& blocks, Flags flags, int n = 512) {
    std::vector<std::vector<Out>> result;
    for (const Block& b : blocks) {
        int rp = 0;
        f.Process(b.hold, b.notes.data(), static_cast<int>(b.notes.size()), &rp, 0, n, b.force, flags.retrigger_off,
                  flags.velocity_memory);
        std::vector<Out> outs;
        for (int i = 0; i < f.Output().Count(); ++i) {
            const NoteEvent& e = f.Output()[i];
            outs.emplace_back(e.frame_offset, e.note, e.velocity);
        }
        result.push_back(outs);
    }
    return result;
}

NoteEvent On(uint32_t frame, int key, int velocity = 100) { return NoteEvent{frame, key, velocity, 0}; }
NoteEvent Off(uint32_t frame, int key) { return NoteEvent{frame, key, 0, 0}; }

}  // namespace

TEST(HoldFilter, PedalSequences) {
    struct Case {
        const char* name;
        std::vector<Block> blocks;
        Flags flags;
        std::vector<Out> last_block;
    };
    const Case cases[] = {
        {"release withheld until the pedal lifts in a later block",
         {{true, {On(3, 60), Off(9, 60)}}, {true, {}}, {false, {}}},
         {},
         {{0, 60, 0}}},
        {"lift releases in key order with the last key struck last",
         {{true, {On(0, 60), On(1, 67), On(2, 64), Off(5, 60), Off(6, 64), Off(7, 67)}}, {false, {}}},
         {},
         {{0, 60, 0}, {0, 67, 0}, {0, 64, 0}}},
        {"retrigger: a sustained key struck again gets a note-off first",
         {{true, {On(0, 60), Off(5, 60), On(20, 60, 90)}}},
         {true, false},
         {{0, 60, 100}, {20, 60, 0}, {20, 60, 90}}},
        {"without retrigger only the note-on passes",
         {{true, {On(0, 60), Off(5, 60), On(20, 60, 90)}}},
         {false, false},
         {{0, 60, 100}, {20, 60, 90}}},
        {"force releases sustained keys with no pedal change",
         {{true, {On(0, 60), Off(1, 60), On(2, 62), Off(3, 62)}}, {true, {}, true}},
         {},
         {{0, 60, 0}, {0, 62, 0}}},
        {"without the pedal notes pass unchanged",
         {{false, {On(4, 60, 33), Off(8, 60)}}},
         {},
         {{4, 60, 33}, {8, 60, 0}}},
        {"repeated note-ons and note-offs of keys not down are absorbed",
         {{false, {Off(0, 61), On(1, 60), On(2, 60), Off(3, 60), Off(4, 60)}}},
         {},
         {{1, 60, 100}, {3, 60, 0}}},
        {"a key down when the pedal lifts is not released",
         {{true, {On(0, 60)}}, {false, {}}},
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HoldFilter f;
        f.Init(44100.0f);
        auto outs = RunBlocks(f, c.blocks, c.flags);
        EXPECT_EQ(outs.back(), c.last_block);
    }
}

TEST(HoldFilter, VelocityMemoryBlendsSofterReStrikesByAge) {
    // Velocity 100, sustained, struck again 2 s (200 blocks of 441 frames) later.
    struct Case {
        int restrike_velocity;
        int blocks_later;
        bool velocity_memory;
        int expected;
    };
    const Case cases[] = {
        {40, 200, true, 70},    // weight 0.5 after two seconds
        {110, 200, true, 110},  // louder strikes are not blended
        {40, 200, false, 40},
        {40, 1000, true, 40},   // past the 10 s cap: no memory
        {40, 0, true, 99},      // struck again at once: (100-40)*w + 40 with w just below 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blocks_later);
        HoldFilter f;
        f.Init(44100.0f);
        std::vector<Block> blocks;
        blocks.push_back({true, {On(0, 60, 100), Off(10, 60)}});
        for (int i = 1; i < c.blocks_later; ++i) blocks.push_back({true, {}});
        std::vector<NoteEvent> restrike{On(0, 60, c.restrike_velocity)};
        if (c.blocks_later == 0) blocks.back().notes.push_back(On(20, 60, c.restrike_velocity));
        else blocks.push_back({true, restrike});
        auto outs = RunBlocks(f, blocks, {false, c.velocity_memory}, 441);
        ASSERT_FALSE(outs.back().empty());
        EXPECT_EQ(std::get<2>(outs.back().back()), c.expected);
    }
}

// Ages stop being counted once every held key has reached the cap; a key
// struck after that ages again from its strike.
TEST(HoldFilter, AKeyStruckAfterEveryAgeReachedTheCapAgesAgain) {
    HoldFilter f;
    f.Init(44100.0f);
    std::vector<Block> blocks;
    blocks.push_back({true, {On(0, 50, 100), Off(10, 50)}});
    for (int i = 0; i < 1100; ++i) blocks.push_back({true, {}});  // 11 s: key 50 at the cap
    blocks.push_back({true, {On(0, 60, 100), Off(10, 60)}});
    for (int i = 1; i < 200; ++i) blocks.push_back({true, {}});
    blocks.push_back({true, {On(0, 60, 40), On(5, 50, 40)}});  // 2 s later; key 50 long past the cap
    auto outs = RunBlocks(f, blocks, {false, true}, 441);
    EXPECT_EQ(outs.back(), (std::vector<Out>{{0, 60, 70}, {5, 50, 40}}));
}

// Ages are frames since the key's last note-on, whatever the blocks: the
// same re-strike 2 s after a strike blends the same at every block length,
// and a key struck again starts a new age.
TEST(HoldFilter, VelocityMemoryAgesCountFramesNotBlocks) {
    struct Case {
        int block;
        int64_t first_strike;  // key 60 at velocity 100 (a second strike at 1 s when set)
        bool second_strike;
        int64_t restrike;  // at velocity 40, under the pedal
        int expected;
    };
    const Case cases[] = {
        {441, 0, false, 88200, 70}, {32, 0, false, 88200, 70},   {512, 0, false, 88200, 70},
        {1, 0, false, 88200, 70},   {32, 5, false, 88205, 70},   {32, 0, true, 44100 + 88200, 70},
        {512, 0, true, 44100 + 88200, 70}, {32, 0, false, 441000, 40},  // at the cap: no memory
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "block " << c.block << " restrike " << c.restrike);
        std::vector<std::pair<int64_t, NoteEvent>> events{{c.first_strike, On(0, 60, 100)},
                                                          {c.first_strike + 10, Off(0, 60)}};
        if (c.second_strike) {
            events.push_back({44100, On(0, 60, 100)});
            events.push_back({44110, Off(0, 60)});
        }
        events.push_back({c.restrike, On(0, 60, 40)});
        HoldFilter f;
        f.Init(44100.0f);
        std::vector<Block> blocks;
        for (int64_t start = 0; start <= c.restrike; start += c.block) {
            Block b{true, {}};
            for (const auto& [frame, note] : events) {
                if (frame < start || frame >= start + c.block) continue;
                b.notes.push_back(note);
                b.notes.back().frame_offset = static_cast<uint32_t>(frame - start);
            }
            blocks.push_back(b);
        }
        auto outs = RunBlocks(f, blocks, {false, true}, c.block);
        ASSERT_FALSE(outs.back().empty());
        EXPECT_EQ(std::get<2>(outs.back().back()), c.expected);
    }
}

TEST(HoldFilter, ReadPositionAndBlockWindow) {
    HoldFilter f;
    f.Init(48000.0f);
    const std::vector<NoteEvent> notes{On(10, 60), On(70, 62), Off(130, 60)};
    int rp = 0;
    f.Process(false, notes.data(), 3, &rp, 0, 64, false, true, false);
    EXPECT_EQ(rp, 1);
    ASSERT_EQ(f.Output().Count(), 1);
    f.Process(false, notes.data(), 3, &rp, 64, 64, false, true, false);
    EXPECT_EQ(rp, 2);
    ASSERT_EQ(f.Output().Count(), 1);
    EXPECT_EQ(f.Output()[0].frame_offset, 70u);  // frames stay in the list's base
    f.Process(false, notes.data(), 3, &rp, 128, 64, false, true, false);
    EXPECT_EQ(rp, 3);
    EXPECT_EQ(f.HeldCount(), 1);
}

TEST(HoldFilter, HeldCountAndClear) {
    HoldFilter f;
    f.Init(44100.0f);
    std::vector<NoteEvent> notes{On(0, 60), On(1, 62), Off(2, 60), Off(3, 60), Off(4, 62), Off(5, 62)};
    int rp = 0;
    f.Process(true, notes.data(), 6, &rp, 0, 512, false, true, false);
    EXPECT_EQ(f.HeldCount(), 0);  // never below zero
    EXPECT_EQ(f.KeyStateOf(60), HoldFilter::kSustained);
    EXPECT_TRUE(f.PedalState());
    f.Clear();
    EXPECT_EQ(f.KeyStateOf(60), HoldFilter::kUp);
    EXPECT_FALSE(f.PedalState());
    rp = 0;
    std::vector<NoteEvent> none;
    f.Process(false, none.data(), 0, &rp, 0, 512, false, true, false);
    EXPECT_EQ(f.Output().Count(), 0);  // cleared keys are not released again
}

TEST(HoldFilter, FullBlockNeverOverrunsAndBadKeysAreIgnored) {
    HoldFilter f;
    f.Init(44100.0f);
    std::vector<NoteEvent> notes;
    for (int i = 0; i < 1500; ++i) notes.push_back(i % 2 ? Off(i, 60) : On(i, 60));
    notes.push_back(On(1500, 200));
    notes.push_back(On(1501, -3));
    int rp = 0;
    f.Process(false, notes.data(), static_cast<int>(notes.size()), &rp, 0, 2048, false, true, false);
    EXPECT_EQ(f.Output().Count(), NoteList::kCapacity);
    EXPECT_EQ(rp, static_cast<int>(notes.size()));
    for (int i = 0; i < f.Output().Count(); ++i) EXPECT_EQ(f.Output()[i].note, 60);
}

}  // namespace keyboard_test
