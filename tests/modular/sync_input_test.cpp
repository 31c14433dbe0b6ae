/*
 * Checks how a sync port turns block lengths into beat positions, from its own tempo or from a
 * host transport, and how beat lengths map to division indexes and knob values. Each Advance
 * leaves the block's start in previous and its end in current, so the tests read both after a
 * call. The last two tests call plain functions and need no port.
 */
#include "modular/sync_input.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(SyncInput, FreeRunningPortMovesAtItsOwnTempo) {
    CSyncInputPort port;
    EXPECT_FALSE(port.IsHostDriven());
    EXPECT_FALSE(port.FollowsHost());
    EXPECT_EQ(port.current.tempo, 120.0f);
    // One second at 120 beats per minute is 2 beats; the half second that follows adds 1 more.
    port.Advance(44100, 44100.0f);
    EXPECT_EQ(port.previous.position, 0.0);
    EXPECT_EQ(port.current.position, 2.0);
    port.Advance(22050, 44100.0f);
    EXPECT_EQ(port.previous.position, 2.0);
    EXPECT_EQ(port.current.position, 3.0);
}

TEST(SyncInput, HostDrivenPortCopiesTheTransportEachBlock) {
    QvnSyncInputPort port;
    EXPECT_TRUE(port.IsHostDriven());
    EXPECT_TRUE(port.FollowsHost());
    TransportInfo host{1, 16.0, 90.0};
    port.host_transport = &host;
    port.Advance(441, 44100.0f);
    EXPECT_EQ(port.previous.position, 16.0);
    EXPECT_EQ(port.previous.tempo, 90.0f);
    EXPECT_EQ(port.previous.playing, 1);
    // 441 frames last 0.01 s, which is 0.015 beats at 90. The exact comparison needs the same
    // float widened to double; the double literal 16.015 differs slightly.
    EXPECT_EQ(port.current.position, 16.0 + static_cast<double>(0.015f));
    EXPECT_NEAR(port.current.position, 16.015, 1e-6);

    // Stopped: each block continues where the one before ended.
    host.playing = 0;
    // The host jumps to 100 so that a stopped port still copying its position would fail here.
    host.ppqPosition = 100.0;
    const double reached = port.current.position;
    port.Advance(441, 44100.0f);
    EXPECT_EQ(port.previous.position, reached);
    EXPECT_EQ(port.previous.playing, 0);
    port.Advance(441, 44100.0f);
    EXPECT_NEAR(port.previous.position, reached + 0.015, 1e-6);

    // Without a transport it runs free like its base.
    port.host_transport = nullptr;
    // The tempo last copied, 90, stays in force, so one second adds 1.5 beats and not 2.
    const double before = port.current.position;
    port.Advance(44100, 44100.0f);
    EXPECT_EQ(port.previous.position, before);
    EXPECT_NEAR(port.current.position, before + 1.5, 1e-6);
}

TEST(SyncInput, TempoDivisions) {
    struct Nearest {
        float beats;
        int index;
    };
    // 0.104166664 lies midway between the first two divisions, 0.0833 and 0.125, and the tie goes
    // to the lower index.
    for (const Nearest& c : {Nearest{1.0f, 10}, Nearest{0.1f, 0}, Nearest{100.0f, 23}, Nearest{5.0f, 18},
                             Nearest{0.104166664f, 0}, Nearest{0.125f, 1}, Nearest{-3.0f, 0},
                             Nearest{std::nanf(""), 0}}) {
        EXPECT_EQ(tempo_division_nearest(c.beats), c.index) << c.beats;
    }
    struct Knob {
        float value;
        int index;
    };
    for (const Knob& c : {Knob{127.0f, 23}, Knob{0.0f, 0}, Knob{-5.0f, 0}, Knob{5.3f, 1}, Knob{1e30f, 23},
                          Knob{std::nanf(""), 0}}) {
        EXPECT_EQ(tempo_division_from_knob(c.value), c.index) << c.value;
    }
    // The knob's 127 units split into 24 equal steps of about 5.29, and an index maps to the
    // middle of its step: 0.5 x 5.29 = 2.646. That is why 5.3 already selects index 1.
    EXPECT_EQ(tempo_division_to_knob(0), 2.6458335f);
    EXPECT_FLOAT_EQ(tempo_division_to_knob(23), 124.35417f);
    // Every division's knob value selects it again.
    for (int i = 0; i < kTempoDivisionCount; ++i) {
        EXPECT_EQ(tempo_division_from_knob(tempo_division_to_knob(i)), i);
        EXPECT_EQ(tempo_division_nearest(kTempoDivisionBeats[i]), i);
    }
    EXPECT_EQ(kTempoDivisionBeats[0], 0.083333328f);
    EXPECT_EQ(kTempoDivisionBeats[3], 0.16666666f);
    EXPECT_EQ(kTempoDivisionBeats[21], 10.666667f);
}

TEST(SyncInput, BeatConversions) {
    const t_sync_state state{1, 90.0f, 4.0};
    EXPECT_FLOAT_EQ(beats_to_seconds(&state, 3.0f), 2.0f);
    EXPECT_EQ(sync_state_advance(&state, 441, 44100.0f), 4.0 + static_cast<double>(0.015f));
}
