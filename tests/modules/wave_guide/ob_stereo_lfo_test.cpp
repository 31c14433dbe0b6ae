/*
 * Exercises a two-channel low-frequency oscillator by rendering whole seconds and counting events
 * in them, such as ramp wraps and level changes. The right channel either runs at its own speed
 * (spin) or keeps a fixed phase distance from the left. Parameters act on the running oscillator,
 * so the tests often render some samples first, and the order of settings and renders matters.
 */
#include "modules/wave_guide/ob_stereo_lfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "modular/module.h"
#include "modular/sync_input.h"
#include "tests/support/module_rig.h"

namespace wave_guide_test {

namespace {

using qvn::wave_guide::ObStereoLfoModule;
using qvn::wave_guide::create_ob_stereo_lfo;
using xj3test::Rig;
using Id = ObStereoLfoModule::Id;

// Serves as both the sample rate and the rig's block length, so one Run lasts exactly one second.
constexpr int kSecond = 44100;

struct Lfo {
    Lfo() : r(create_ob_stereo_lfo("44100 1024 stereo"), kSecond) {}
    ObStereoLfoModule& object() { return r.Object<ObStereoLfoModule>(); }
    // One second of both channels.
    void Second(std::vector<float>& left, std::vector<float>& right) {
        r.Run(kSecond);
        left.assign(r.Out(1), r.Out(1) + kSecond);
        right.assign(r.Out(2), r.Out(2) + kSecond);
    }
    Rig r;
};

// Wraps of a rising ramp: the places where it falls.
int Falls(const std::vector<float>& x) {
    int n = 0;
    // The ramp spans -1 to 1, so a wrap drops by nearly 2 while ordinary steps rise. The margin of
    // 1 separates the two.
    for (size_t i = 1; i < x.size(); ++i) n += x[i] < x[i - 1] - 1.0f;
    return n;
}

int LevelChanges(const std::vector<float>& x) {
    int n = 0;
    // Two equal draws in a row would count as no change.
    for (size_t i = 1; i < x.size(); ++i) n += x[i] != x[i - 1];
    return n;
}

TEST(ObStereoLfo, OffGivesExactZeros) {
    Lfo l;
    ASSERT_NE(l.r.dut, nullptr);
    l.r.Run(kSecond);
    // Proves the oscillator was sounding, so the zeros below come from the switch.
    ASSERT_NE(l.r.Out(1)[100], 0.0f);
    l.r.Set(Id::kOnOff, 0.0f);
    std::vector<float> left, right;
    l.Second(left, right);
    for (int i = 0; i < kSecond; ++i) ASSERT_TRUE(left[i] == 0.0f && right[i] == 0.0f) << i;
}

TEST(ObStereoLfo, SpinRunsTheRightChannelFasterWithItsOwnLevels) {
    Lfo l;
    l.r.Set(Id::kStereoMode, 0.0f);  // "Spin", relative spin 0.5 by default
    l.r.Set(Id::kWaveform, 3.0f);    // "Ramp Up", 2 Hz
    // The right channel's factor is 1 plus the relative spin: 1 + 0.5 turns 2 Hz into 3 Hz, hence
    // two wraps on the left and three on the right.
    EXPECT_FLOAT_EQ(l.object().Increment(1), 1.5f * l.object().Increment(0));
    l.r.Run(1000);  // away from phase 0, so that no wrap falls on the second's edge
    std::vector<float> left, right;
    l.Second(left, right);
    EXPECT_EQ(Falls(left), 2);
    EXPECT_EQ(Falls(right), 3);

    l.r.Set(Id::kWaveform, 5.0f);  // "Sample and Hold": the right draws its own levels
    l.Second(left, right);
    std::set<float> left_levels(left.begin(), left.end()), right_levels(right.begin(), right.end());
    std::set<float> shared;
    for (float v : right_levels) if (left_levels.count(v)) shared.insert(v);
    EXPECT_LE(shared.size(), 1u);
    EXPECT_EQ(LevelChanges(left), 4) << "twice per nominal cycle of 2 Hz";
}

TEST(ObStereoLfo, PhaseModeLagsByAFixedPartAndRepeatsTheLeftLevels) {
    Lfo l;
    l.r.Set(Id::kRelativePhase, 0.25f);
    l.r.Set(Id::kWaveform, 3.0f);  // "Ramp Up": 2a - 1
    std::vector<float> left, right;
    l.Second(left, right);
    for (int i = 0; i < kSecond; i += 997) {
        const float a = (left[i] + 1.0f) / 2.0f;
        const float b = (right[i] + 1.0f) / 2.0f;
        // Takes the difference modulo one cycle: with a = 0.9 and b = 0.15 it is -0.75, which
        // becomes 0.25.
        const float lag = b - a < 0.0f ? b - a + 1.0f : b - a;
        ASSERT_NEAR(lag, 0.25f, 1e-3f) << i;
    }
    l.r.Set(Id::kWaveform, 5.0f);
    // This first second is thrown away, so that levels from before the waveform change are gone
    // when the sets are compared.
    l.Second(left, right);
    l.Second(left, right);
    std::set<float> left_levels(left.begin(), left.end());
    // The right channel's first level is exempt because it may have been drawn before this window
    // began.
    for (float v : right) ASSERT_TRUE(left_levels.count(v) || v == right.front()) << v;
}

TEST(ObStereoLfo, SyncedToOneBarAt120BpmTakesTwoSeconds) {
    Lfo l;
    QvnSyncInputPort host;
    host.previous = t_sync_state{1, 120.0f, 0.0};
    EXPECT_EQ(l.r.dut->accepts(l.r.dut, ATTACH_SYNC_INPUT), 1);
    l.r.dut->attach(l.r.dut, ATTACH_SYNC_INPUT, &host);
    l.r.Set(Id::kRate, 7.0f);  // ignored while synchronised
    l.r.Set(Id::kSyncRate, 6.0f);  // "1"
    l.r.Set(Id::kSync, 1.0f);
    l.r.Set(Id::kWaveform, 3.0f);
    std::vector<float> left, right, more, more_right;
    for (int second = 0; second < 3; ++second) {
        l.Second(more, more_right);
        left.insert(left.end(), more.begin(), more.end());
    }
    // One bar of four beats at 120 bpm lasts two seconds, so the increment times 88200 samples
    // makes one cycle. The rate of 7 set above would give a very different figure.
    EXPECT_NEAR(l.object().Increment(0) * 2.0f * kSecond, 1.0f, 1e-4f);
    EXPECT_EQ(l.object().Increment(1), l.object().Increment(0));
    // The wrap falls at two seconds and the next would come at four, outside the three rendered
    // here.
    EXPECT_EQ(Falls(left), 1);  // from phase 0 at the transport start: one wrap in three seconds
}

TEST(ObStereoLfo, PhaseMovesTheRunningPhaseByTheChange) {
    Lfo l;
    l.r.Run(1000);
    const float before = l.object().Phase(0);
    l.r.Set(Id::kPhase, 0.25f);
    EXPECT_NEAR(l.object().Phase(0), std::fmod(before + 0.25f, 1.0f), 1e-6f);
    l.r.Set(Id::kPhase, 0.0f);
    // Going back to 0 applies a change of -0.25, which undoes the first move. No samples run in
    // between, so the phase must return to where it was.
    EXPECT_NEAR(l.object().Phase(0), before, 1e-6f);
}

}  // namespace

}  // namespace wave_guide_test
