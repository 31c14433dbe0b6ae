/*
 * Fills and drains an injected MIDI ring on one thread, to pin down what a reader gets back:
 * entries in push order, a refusal instead of an overwrite when full, and a skip marker that
 * discards what was queued before it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "product_common/injected_midi_ring.h"

namespace {

struct Entry {
    uint32_t message;
    double time;
    float value;
};

// Empties the ring in one call. A non-null clears is incremented, not set, for each clear the ring
// reports, so callers zero it first.
std::vector<Entry> DrainAll(InjectedMidiRing& ring, int* clears = nullptr) {
    std::vector<Entry> out;
    ring.Drain([&] { if (clears) ++*clears; },
               [&](uint32_t m, double t, float v) { out.push_back({m, t, v}); });
    return out;
}

}  // namespace

TEST(InjectedMidiRing, KeepsOrderAndFieldsAndRefusesWhenFull) {
    InjectedMidiRing ring;
    // The index is split over two 7-bit data bytes, so 4099 becomes 3 and 32.
    for (uint32_t i = 0; i < InjectedMidiRing::kSize; ++i)
        ASSERT_TRUE(ring.Push(InjectedMidiRing::Pack(0x90, i & 0x7F, (i >> 7) & 0x7F), i * 0.5, float(i)));
    // Full: the unread entries are kept, the new one is refused.
    EXPECT_FALSE(ring.Push(InjectedMidiRing::Pack(0x80, 1, 2), 9.0, 9.0f));
    EXPECT_FALSE(ring.PushSkip());
    // A refused skip marker counts just like a refused message.
    EXPECT_EQ(ring.Refused(), 2u);
    const std::vector<Entry> got = DrainAll(ring);
    ASSERT_EQ(got.size(), InjectedMidiRing::kSize);
    for (uint32_t i = 0; i < InjectedMidiRing::kSize; i += 4099) {
        EXPECT_EQ(got[i].message, InjectedMidiRing::Pack(0x90, i & 0x7F, (i >> 7) & 0x7F));
        EXPECT_EQ(got[i].time, i * 0.5);
        EXPECT_EQ(got[i].value, float(i));
    }
    EXPECT_EQ(got.back().value, float(InjectedMidiRing::kSize - 1));
    // Room again, and the counters wrap around the array.
    EXPECT_TRUE(ring.Push(InjectedMidiRing::Pack(0xB0, 7, 127), 0.0, -1.5f));
    const std::vector<Entry> next = DrainAll(ring);
    ASSERT_EQ(next.size(), 1u);
    // The status sits in the lowest byte, then the data bytes: 0xB0, 7 shifted by 8, 127 shifted
    // by 16.
    EXPECT_EQ(next[0].message, 0x7F07B0u);
    EXPECT_EQ(next[0].value, -1.5f);
}

TEST(InjectedMidiRing, SkipDropsWhatCameBeforeTheMarker) {
    InjectedMidiRing ring;
    ring.Push(InjectedMidiRing::Pack(0x90, 60, 1), 0, 0);
    ring.Push(InjectedMidiRing::Pack(0x90, 61, 1), 0, 0);
    ASSERT_TRUE(ring.PushSkip());
    ring.Push(InjectedMidiRing::Pack(0x90, 62, 1), 0, 0);
    int clears = 0;
    const std::vector<Entry> got = DrainAll(ring, &clears);
    EXPECT_EQ(clears, 1);
    ASSERT_EQ(got.size(), 2u);
    // Notes 60 and 61 are gone; the marker itself comes out as controller 123, MIDI's all notes
    // off.
    EXPECT_EQ(got[0].message, InjectedMidiRing::Pack(0xB0, 123, 0));
    EXPECT_EQ(got[1].message, InjectedMidiRing::Pack(0x90, 62, 1));
    // The skip is used up: later entries pass and nothing is cleared.
    ring.Push(InjectedMidiRing::Pack(0x90, 63, 1), 0, 0);
    clears = 0;
    EXPECT_EQ(DrainAll(ring, &clears).size(), 1u);
    EXPECT_EQ(clears, 0);
}
