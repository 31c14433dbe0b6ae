/*
 * Prints the samples either side of the join between two successive renders of one chord; only the
 * instrument's opening is asserted.
 */
#include <gtest/gtest.h>
#include <cstdio>
#include "tests/integration/instrument_player.h"
TEST(Explore, Continuity) {
    // One second is 44100 samples, 4 past 689 blocks of 64; the second length is exactly 689
    // blocks, 44096 samples.
    for (double first : {1.0, 64.0 * 689 / 44100.0}) {
        xj3test::Instrument piano;
        ASSERT_TRUE(piano.Open(44100.0, 64));
        std::vector<xj3test::Event> chord;
        for (int key : {48, 55, 60, 64, 67}) chord.push_back({0.02, 0x90, static_cast<uint8_t>(key), 100});
        auto a = piano.Render(chord, first);
        auto b = piano.Render({}, 0.1);
        printf("first %.6f (%zu samples): end %.5f %.5f %.5f | next %.5f %.5f %.5f\n", first, a.samples.size(),
               a.samples[a.samples.size() - 3], a.samples[a.samples.size() - 2], a.samples.back(), b.samples[0], b.samples[1], b.samples[2]);
    }
}
