// The MIDI hand-over of the standalone program: the input filter, the ring's
// order across its wrap-around, a full ring, and the VST 2.4 events the
// audio side makes of what it takes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "standalone/standalone_midi_ring.h"

using qvn::StandaloneMidiRing;

namespace {

// Tests how short MIDI messages get from the input side to the audio side. One test runs the
// filter on raw bytes. The other two write into a ring, then read it back through this helper,
// which turns each slot into an event, checks the fixed fields and returns the four data bytes, so
// a test can compare whole sequences. ResetTo picks the slot where the empty ring starts, which
// brings the wrap within a few writes.
std::vector<std::vector<uint8_t>> DrainAll(StandaloneMidiRing& ring) {
    std::vector<std::vector<uint8_t>> out;
    ring.Drain([&](const StandaloneMidiRing::Slot& s) {
        vst2::VstMidiEvent e;
        // The event starts as garbage, so a field that the fill leaves unwritten shows up as 0x55
        // bytes instead of passing as a lucky zero.
        std::memset(&e, 0x55, sizeof e);
        qvn::FillStandaloneMidiEvent(e, s);
        EXPECT_EQ(e.type, vst2::kVstMidiType);
        EXPECT_EQ(e.byteSize, 32);
        EXPECT_EQ(e.deltaFrames, 0);
        EXPECT_EQ(e.flags, 1);  // real-time
        // The OR is zero only when all six fields are zero.
        EXPECT_EQ(e.noteLength | e.noteOffset | e.detune | e.noteOffVelocity | e.reserved1 | e.reserved2, 0);
        out.push_back({static_cast<uint8_t>(e.midiData[0]), static_cast<uint8_t>(e.midiData[1]),
                       static_cast<uint8_t>(e.midiData[2]), static_cast<uint8_t>(e.midiData[3])});
    });
    return out;
}

}  // namespace

TEST(StandaloneMidiFilter, PassesWhatTheChannelAndTheMessageKindAllow) {
    struct Case {
        std::vector<uint8_t> bytes;
        int channel;
        bool passes;
    };
    // Channel 0 accepts every channel; otherwise the low four bits of the status byte plus one
    // must match, so 0x91 is channel 2 and fails for 1. Clock (0xF8) has no channel and passes
    // only with 0.
    const Case cases[] = {
        {{0x90, 0x3C, 0x64}, 1, true},         {{0x91, 0x3C, 0x64}, 1, false},
        {{0xF8}, 1, false},                    {{0x90, 0x3C, 0x64}, 0, true},
        {{0x91, 0x3C, 0x64}, 0, true},         {{0xF8}, 0, true},
        {{0x9F, 0x3C, 0x64}, 16, true},        {{0xFE}, 0, false},
        {{0xF0, 0x7E, 0xF7}, 0, false},        {{0x90, 0x3C, 0x64, 0x00}, 0, false},
        {{0xC0, 0x05}, 1, true},               {{}, 0, false},
        // A channel no message carries lets nothing through.
        {{0x90, 0x3C, 0x64}, 17, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qvn::StandaloneMidiFilterPasses(c.bytes.data(), static_cast<int>(c.bytes.size()), c.channel), c.passes)
            << "first byte " << (c.bytes.empty() ? -1 : c.bytes[0]) << " channel " << c.channel;
}

TEST(StandaloneMidiRing, HandsOverOneTwoAndThreeByteMessagesInOrderAcrossTheWrap) {
    auto ring = std::make_unique<StandaloneMidiRing>();
    EXPECT_TRUE(DrainAll(*ring).empty());

    ring->ResetTo(9998);
    const uint8_t note[] = {0x90, 0x3C, 0x64};
    const uint8_t program[] = {0xC0, 0x05};
    const uint8_t clock[] = {0xF8};
    const uint8_t off[] = {0x80, 0x3C, 0x00};
    EXPECT_TRUE(ring->Write(note, 3));     // slot 9998
    EXPECT_TRUE(ring->Write(program, 2));  // slot 9999
    EXPECT_TRUE(ring->Write(clock, 1));    // slot 0
    EXPECT_TRUE(ring->Write(off, 3));      // slot 1
    // A fourth byte is refused without using a slot, so four messages still wait.
    EXPECT_FALSE(ring->Write(note, 4));
    EXPECT_EQ(ring->Waiting(), 4);

    const std::vector<std::vector<uint8_t>> expected = {
        {0x90, 0x3C, 0x64, 0}, {0xC0, 0x05, 0, 0}, {0xF8, 0, 0, 0}, {0x80, 0x3C, 0x00, 0}};
    EXPECT_EQ(DrainAll(*ring), expected);
    EXPECT_EQ(ring->Waiting(), 0);
    EXPECT_TRUE(DrainAll(*ring).empty());
}

TEST(StandaloneMidiRing, AFullRingKeepsItsBacklogAndDropsTheNewest) {
    auto ring = std::make_unique<StandaloneMidiRing>();
    ring->ResetTo(5000);
    for (int i = 0; i < StandaloneMidiRing::kSlots - 1; ++i) {
        // The index is spread over two data bytes, so message 300 carries 44 and 2 and a lost or
        // swapped message is noticed.
        const uint8_t m[] = {0xB0, static_cast<uint8_t>(i % 128), static_cast<uint8_t>((i / 128) % 128)};
        ASSERT_TRUE(ring->Write(m, 3)) << i;
    }
    const uint8_t extra[] = {0x90, 0x7F, 0x7F};
    EXPECT_FALSE(ring->Write(extra, 3));
    EXPECT_EQ(ring->Waiting(), StandaloneMidiRing::kSlots - 1);

    const auto taken = DrainAll(*ring);
    ASSERT_EQ(taken.size(), static_cast<size_t>(StandaloneMidiRing::kSlots - 1));
    for (size_t i = 0; i < taken.size(); ++i) {
        ASSERT_EQ(taken[i][1], i % 128) << i;
        ASSERT_EQ(taken[i][2], (i / 128) % 128) << i;
    }
    // Room again once the reader has taken the backlog.
    EXPECT_TRUE(ring->Write(extra, 3));
}
