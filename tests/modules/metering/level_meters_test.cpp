// "level_rms" and the three VU meters: readings, update timing, clip holds,
// the settle and fall while the module sleeps.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <utility>
#include <vector>

#include "modules/metering/metering_factories.h"
#include "tests/support/module_rig.h"

namespace metering_test {

using namespace qvn::metering;
using xj3test::Rig;

namespace {

// The last posted value of parameter `id`; NAN when never posted.
float LastPosted(const Rig& r, int id) {
    float v = NAN;
    for (const param_message& m : r.writer.messages)
        if (m.param_id == id) v = m.value.as_float;
    return v;
}

int Index(const Rig& r, int id) { return r.Object<LevelModule>().Reading(id).GetOldSchoolIntValue(); }

TEST(LevelRms, SilenceReadsTheFloorAfterTheFirstUpdateEvery2206Frames) {
    Rig r(create_level_rms("44100 1024 lvl"));
    EXPECT_EQ(Index(r, LevelModule::kPeak), 0);
    EXPECT_EQ(r.Object<LevelModule>().Reading(LevelModule::kPeak).GetDisplayText(), "-inf dB");
    r.Run(1);  // the first frame updates
    EXPECT_EQ(Index(r, LevelModule::kPeak), 27);
    EXPECT_EQ(Index(r, LevelModule::kRms), 30);
    EXPECT_EQ(r.Object<LevelModule>().Reading(LevelModule::kPeak).GetDisplayText(), "-100 dB");
    // A loud frame just before the next update shows at frame 2207, not before.
    r.Run(512);
    r.Run(512);
    r.Run(512);
    r.Run(512);
    r.Run(156);  // frames 2..2205
    r.Fill(1, 1.0f);
    r.Run(1);  // frame 2206: no update yet
    EXPECT_EQ(Index(r, LevelModule::kPeak), 27);
    r.Fill(1, 0.0f);
    r.Run(1);  // frame 2207
    EXPECT_EQ(Index(r, LevelModule::kPeak), 127);
    EXPECT_EQ(Index(r, LevelModule::kClip), 0);  // 1.0 is not above 1.0
}

TEST(LevelRms, OneSampleAboveFullScaleClipsFor200Updates) {
    Rig r(create_level_rms("44100 1024 lvl"), 4096);
    r.Run(1);
    r.In(1)[0] = 1.5f;
    r.Run(1);
    r.In(1)[0] = 0.0f;
    int clipped = 0, held = 0;
    float peak_before_fall = 0.0f;
    for (int update = 0; update < 260; ++update) {
        r.Run(2206);
        if (Index(r, LevelModule::kClip) == 1) ++clipped;
        if (Index(r, LevelModule::kPeak) == 127) ++held;
        if (update == 100) peak_before_fall = r.Object<LevelModule>().Ballistics().peak();
    }
    EXPECT_EQ(clipped, 200);
    // +3.5 dB held for 101 updates, then 0.43 dB per update: nine more round to 0 dB.
    EXPECT_EQ(held, 110);
    EXPECT_NEAR(r.Object<LevelModule>().Ballistics().peak() / peak_before_fall, std::pow(0.90503776, 159), 1e-3);
    EXPECT_EQ(r.Object<LevelModule>().Reading(LevelModule::kClip).GetDisplayText(), "Good");
}

TEST(LevelRms, OffsetWordShiftsTheTextsAndTimeChangesRestartThePower) {
    Rig r(create_level_rms("44100 1024 -18 lvl"));
    const EnumParameter& rms = r.Object<LevelModule>().Reading(LevelModule::kRms);
    EXPECT_EQ(rms.ValueNames()[127], "18 dB");
    EXPECT_EQ(rms.ValueNames()[0], "-inf dB");
    EXPECT_STREQ(r.dut->instance_name, "lvl");
    Rig plain(create_level_rms("44100 1024 lvl"));
    EXPECT_EQ(plain.Object<LevelModule>().Reading(LevelModule::kRms).ValueNames()[1], "-126 dB");
    // A full-scale sine settles at index 127; a time change clears the power.
    for (int i = 0; i < 200; ++i) {
        for (int j = 0; j < 512; ++j) r.In(1)[j] = std::sin(0.1f * static_cast<float>(i * 512 + j));
        r.Run();
    }
    EXPECT_EQ(Index(r, LevelModule::kRms), 127);
    for (float seconds : {5.0f, 0.01f}) {
        r.Set(LevelModule::kIntegrationTime, seconds);
        EXPECT_EQ(r.Object<LevelModule>().Ballistics().power(), 0.0f);
    }
}

TEST(LevelRms, NonFiniteInputReadsDefinedIndexesAndTheMeterRecovers) {
    // Two updates' frames in one chunk: the buffers hold them all.
    constexpr int32_t kTwoUpdates = 2206 * 2;
    for (float bad : {std::nanf(""), INFINITY}) {
        Rig r(create_level_rms("44100 1024 lvl"), kTwoUpdates);
        r.Fill(1, bad, kTwoUpdates);
        r.Run(kTwoUpdates);
        for (int id : {LevelModule::kPeak, LevelModule::kRms}) {
            EXPECT_GE(Index(r, id), 0) << bad;
            EXPECT_LE(Index(r, id), 127) << bad;
        }
        r.Fill(1, 0.0f, kTwoUpdates);
        r.Run(kTwoUpdates);
        EXPECT_EQ(Index(r, LevelModule::kRms), 30) << bad;  // back at the silence floor
    }
}

TEST(MonoVuMeter, SquareWavesReadTheirPowerAndClipOnlyAboveFullScale) {
    struct Case {
        float amplitude;
        float rms;
        float clip;
    } cases[] = {{1.0f, 20.0f, 0.0f}, {1.1f, 20.0f, 1.0f}, {0.1f, 0.0f, 0.0f}};
    for (const Case& c : cases) {
        Rig r(create_mono_vu_meter("44100 1024 vu"));
        for (int b = 0; b < 200; ++b) {
            for (int j = 0; j < 512; ++j) r.In(1)[j] = (j & 1) ? c.amplitude : -c.amplitude;
            r.Run();
        }
        EXPECT_NEAR(LastPosted(r, MonoVuMeter::kRms), c.rms, 0.05) << c.amplitude;
        EXPECT_EQ(LastPosted(r, MonoVuMeter::kClip), c.clip) << c.amplitude;
    }
    // At 1.1 the follower passes 1.0 after about 170 frames.
    Rig r(create_mono_vu_meter("44100 1024 vu"));
    r.Fill(1, 1.1f);
    r.Run(160);
    EXPECT_EQ(LastPosted(r, MonoVuMeter::kClip), 0.0f);
    r.Run(20);
    EXPECT_EQ(LastPosted(r, MonoVuMeter::kClip), 1.0f);
}

TEST(StereoVuMeter, SleepAfterLoudFallsAfterQuietSettles) {
    Rig r(create_stereo_vu_meter("44100 1024 vu"));
    r.Fill(1, 1.2f);
    r.Fill(2, 0.5f);
    for (int b = 0; b < 50; ++b) r.Run();
    EXPECT_EQ(LastPosted(r, StereoVuMeter::kLeftClip), 1.0f);
    const float loud = LastPosted(r, StereoVuMeter::kRightRms);  // the left side sits at the cap
    // Asleep after a loud block: the readings fall, posting every idle block,
    // and the clip flag drops once the envelope falls below 1.0.
    size_t posted = r.writer.messages.size();
    r.Idle();
    EXPECT_EQ(r.writer.messages.size(), posted + 4);
    EXPECT_LT(LastPosted(r, StereoVuMeter::kRightRms), loud);
    for (int b = 0; b < 200; ++b) r.Idle();
    EXPECT_EQ(LastPosted(r, StereoVuMeter::kLeftClip), 0.0f);
    // Woken by quiet processing, then asleep: snapped to -80 once, then silent.
    r.Fill(1, 0.0f);
    r.Fill(2, 0.0f);
    for (int b = 0; b < 400; ++b) r.Run();
    ASSERT_LE(LastPosted(r, StereoVuMeter::kRightRms), -80.0f);
    r.Idle();
    EXPECT_EQ(LastPosted(r, StereoVuMeter::kLeftRms), -80.0f);
    EXPECT_EQ(LastPosted(r, StereoVuMeter::kRightRms), -80.0f);
    posted = r.writer.messages.size();
    r.Idle();
    EXPECT_EQ(r.writer.messages.size(), posted);
    // A reset restarts the readings, not the meter's power.
    const float power = r.Object<StereoVuMeter>().Meter().channel[0].meanSquare;
    r.dut->reset(r.dut);
    EXPECT_EQ(r.Object<StereoVuMeter>().Meter().level[0], -100.0f);
    EXPECT_EQ(r.Object<StereoVuMeter>().Meter().channel[0].meanSquare, power);
}

TEST(MiniVuMeter, PeakHoldsATenthOfASecondThenFalls) {
    Rig r(create_mini_vu_meter("44100 1024 vu"));
    r.Fill(1, 1.0f);
    r.Fill(2, 0.0f);
    r.Run(441);  // one loud block: peak 20 dB
    EXPECT_FLOAT_EQ(LastPosted(r, MiniVuMeter::kLeftPeak), 20.0f);
    EXPECT_NEAR(LastPosted(r, MiniVuMeter::kRightPeak), -100.0f - 8.666667f * 0.01f, 1e-4);  // silent side falls
    r.Fill(1, 0.0f);
    int held = 0;
    while (held < 20) {
        r.Run(441);
        if (LastPosted(r, MiniVuMeter::kLeftPeak) != 20.0f) break;
        ++held;
    }
    EXPECT_GE(held, 10);  // 0.1 s of 10 ms blocks, give or take the rounding of the timer
    EXPECT_LE(held, 11);
    EXPECT_NEAR(LastPosted(r, MiniVuMeter::kLeftPeak), 20.0f - 8.666667f * 0.01f, 1e-4);
    // The RMS falls 4.333 dB/s while asleep; the peaks drop to -80 at once.
    const float rms = LastPosted(r, MiniVuMeter::kLeftRms);
    r.Idle(441);
    EXPECT_NEAR(LastPosted(r, MiniVuMeter::kLeftRms), rms - 0.043333f, 1e-4);
    EXPECT_EQ(LastPosted(r, MiniVuMeter::kLeftPeak), -80.0f);
    const size_t posted = r.writer.messages.size();
    r.Idle(441);
    EXPECT_EQ(r.writer.messages.size(), posted + 2);  // only the RMS readings from now on
}

}  // namespace

namespace {

// Integer events of the "level" record, as (id, value).
std::vector<std::pair<int, int>> IntEvents(const Rig& r) {
    std::vector<std::pair<int, int>> out;
    for (const param_message& m : r.writer.messages)
        if (m.kind == PARAM_OLD_SCHOOL_INT) out.emplace_back(m.param_id, m.value.as_int);
    return out;
}

TEST(LevelRecord, PostsNothingUntilItIsPartOfAGraph) {
    Rig r(create_level("44100 1024 lvl"));
    ASSERT_NE(r.dut, nullptr);
    EXPECT_STREQ(r.dut->type_key, "level");
    r.Fill(1, 1.0f);
    for (int i = 0; i < 10; ++i) r.Run();
    for (int i = 0; i < 2000; ++i) r.dut->tick(r.dut);
    EXPECT_TRUE(r.writer.messages.empty());
    // A state load still clears the three meters.
    std::istringstream body("a 1 b 2 }");
    r.dut->load_state(r.dut, body);
    const std::vector<std::pair<int, int>> cleared = {{21, 0}, {20, 0}, {22, 0}};
    EXPECT_EQ(IntEvents(r), cleared);
    EXPECT_EQ(create_level("lvl"), nullptr);
}

TEST(LevelRecord, PerFrameFullScaleClimbsTheBarAndTheMeters) {
    Rig r(create_level("44100 1024 lvl"));
    module_set_saved(r.dut, 1);
    r.In(1)[0] = 1.0f;
    for (int i = 0; i < 1058; ++i) r.dut->tick(r.dut);
    EXPECT_TRUE(r.writer.messages.empty());  // the first update comes on frame 1059
    r.dut->tick(r.dut);
    EXPECT_FALSE(r.writer.messages.empty());
    for (int i = 0; i < 44100 * 3; ++i) r.dut->tick(r.dut);
    int rms = -1, bar = 0, clip = -1;
    std::vector<int> leds(16, 0);
    for (const auto& [id, value] : IntEvents(r)) {
        if (id >= 1 && id <= 15) leds[id] = value;
        if (id == 20) rms = value;
        if (id == 21) clip = value;
    }
    for (int i = 1; i <= 15; ++i) bar += leds[i];
    EXPECT_GE(rms, 125);  // the average approaches 1.0 from below
    EXPECT_LE(rms, 127);
    EXPECT_EQ(bar, 13);  // just below 1.0: one LED short of the top of the bar
    EXPECT_EQ(leds[15], 0);  // LED 15 lights only as the peak dot
    EXPECT_EQ(clip, -1);  // never lit, so never posted: events only carry changes
    EXPECT_EQ(LevelLeds::Meter(1.0f), 127);
    EXPECT_EQ(LevelLeds::Segment(1.0f), 14);
    EXPECT_EQ(LevelLeds::Meter(0.0f), 0);
}

TEST(LevelRecord, BlockModeMetersTwiceTheInputOncePerBlock) {
    Rig r(create_level("44100 1024 lvl"));
    module_set_saved(r.dut, 1);
    r.Fill(1, 0.5f);
    r.Run();
    const auto first = IntEvents(r);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.back().first, 22);  // the block's meters come last, RMS then peak
    EXPECT_EQ(first[first.size() - 2].first, 20);
    for (int i = 0; i < 300; ++i) r.Run();
    int rms = -1, blocks_with_rms = 0;
    for (const auto& [id, value] : IntEvents(r)) {
        if (id != 20) continue;
        rms = value;
        ++blocks_with_rms;
    }
    EXPECT_GE(rms, 125);  // 0.5 doubled: an average near 1.0
    EXPECT_LE(blocks_with_rms, 301);
}

// A meter with one side unbound still meters the other.
TEST(StereoVuMeter, OneBoundSideIsMeteredAlone) {
    for (int bound : {1, 2}) {
        Rig r(create_stereo_vu_meter("44100 1024 vu"));
        r.Fill(bound, 0.5f);
        r.dut->buffer_table[bound == 1 ? 1 : 0].buffer = nullptr;  // the other input has no buffer
        for (int b = 0; b < 50; ++b) r.Run();
        const auto& meter = r.Object<StereoVuMeter>().Meter();
        EXPECT_GT(meter.level[bound - 1], -20.0f) << bound;
        EXPECT_EQ(meter.level[2 - bound], -100.0f) << bound;
    }
}

}  // namespace

}  // namespace metering_test
