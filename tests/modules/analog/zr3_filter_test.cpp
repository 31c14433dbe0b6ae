/*
 * Checks the drive curves, the ladder type and the master-slave link of the multimode filter. The
 * curves are fed single values directly and then whole blocks through a filter. The other tests
 * create filters by name, set parameters by id, run blocks and read the cutoff or feedback back
 * from the object behind the record. A slave is linked by handing it the master's state, after
 * which the master has to run first in each round.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "filter_rig.h"
#include "modules/analog/zr3_multimode_filter.h"

namespace analog_test {

using namespace qvn::analog;

namespace {

constexpr int kCutoff = 2, kResonance = 3, kLfoCutoff = 6, kType = 16, kOnOff = 65535, kDrive = 18,
              kLadderEmphasis = 26, kSlaveMode = 19, kSlaveRatio = 27;
// Added to a parameter's id, this gives the id of its modulation: 3 + 2743 = 2746 is the resonance
// modulation.
constexpr int kCompanion = 2743;
const char* const kZr3 = "zr3_multimode_filter";

ZR3MultimodeFilter& Zr3(const FilterRig& f) { return f.rig.Object<ZR3MultimodeFilter>(); }

// Passes the master's state pointer as an integer in a list of one argument. Returns false when
// the filter refuses it; on success Master() returns that same object.
bool AttachMaster(const FilterRig& slave, t_module* master) {
    const intptr_t arg = reinterpret_cast<intptr_t>(module_state(master));
    AttachArguments args(&arg, 1);
    return Zr3(slave).Attach(ZR3MultimodeFilter::kMasterFilterAttach, args);
}

}  // namespace

TEST(Zr3Drive, CurvesLimitAndLeaveTheLinearRangeAlone) {
    struct Case {
        int kind;
        float in, out;
    };
    // Kinds 0, 7 and -1 leave the sample as it is. Kind 3 doubles first, so 0.5 just reaches 1.0,
    // while 1.0 is bent to 1.578125. Kinds 4 and 6 limit the two signs differently. The 1e30
    // inputs check that a huge sample still lands on the limit, though its cube would overflow a
    // float.
    const Case cases[] = {
        {0, 3.0f, 3.0f},          {7, 3.0f, 3.0f},        {-1, -5.0f, -5.0f},        {2, 0.70710677f, 1.0f},
        {3, 0.5f, 1.0f},          {3, 1.0f, 1.578125f},   {3, -1.0f, -1.578125f},    {1, 22.0f, 7.125f},
        {1, -22.0f, -7.125f},     {4, -22.0f, -7.125f},   {4, 22.0f, 3.919f},        {6, 10.0f, 1.29997f},
        {5, 1e30f, 2.0f},         {6, -1e30f, -8.0f},     {1, 0.25f, 0.25f},
    };
    for (const Case& c : cases) {
        float x = c.in;
        multimode_drive(c.kind, &x, 1);
        EXPECT_NEAR(x, c.out, std::fabs(c.out) * 2e-4f) << "kind " << c.kind << " in " << c.in;
    }
    // Value and slope continue smoothly through the knee.
    for (int kind = 1; kind <= 6; ++kind) {
        // Two points just past 1, where the linear range ends. Dividing by the kind's gain puts
        // them there after amplification: for kind 3 the inputs are 0.50005 and 0.5001. A slope
        // near 1 then matches the straight part below.
        float y[2] = {1.0001f, 1.0002f};
        const float gain = kind == 3 || kind == 6 ? 2.0f : (kind == 2 || kind == 5 ? 1.4142135f : 1.0f);
        y[0] /= gain;
        y[1] /= gain;
        multimode_drive(kind, y, 2);
        EXPECT_NEAR((y[1] - y[0]) / 0.0001f, 1.0f, 0.02f) << kind;
    }
}

TEST(Zr3Drive, ShapesTheFilteredSignalButNeverTheDry) {
    FilterRig f(kZr3);
    f.Set(kCutoff, 20000);
    f.Set(kDrive, 3);
    // A square wave that changes sign every 64 samples, well above the level where kind 3 starts
    // to bend.
    auto loud = [](int64_t n) { return (n & 64) ? 3.0f : -3.0f; };
    const float* out = f.Block(loud);
    float peak = 0.0f;
    for (int j = 0; j < 512; ++j) peak = std::max(peak, std::fabs(out[j]));
    EXPECT_LE(peak, 2.0f);  // kind 3 never exceeds its limit
    f.Set(kOnOff, 0);
    // These blocks are discarded so that the switch-off has settled before samples are compared
    // for exact equality.
    for (int b = 0; b < 6; ++b) f.Block(loud);
    // Read before the block runs, as it is the number of the block's first sample; loud(start + j)
    // then recomputes the input.
    const int64_t start = f.frame;
    out = f.Block(loud);
    for (int j = 0; j < 512; ++j) ASSERT_EQ(out[j], loud(start + j));
}

TEST(Zr3Ladder, FeedbackComesFromEmphasisAndResonanceModulationOnly) {
    struct Case {
        const char* what;
        int param;
        float value;
        float feedback;
        double dc_gain;
    };
    // The expected gain is 3.5 / (1 + feedback): feedback 1 gives 1.75 and feedback 4 gives 0.7.
    // An emphasis of 9 is held at 4.
    const Case cases[] = {
        {"defaults", 0, 0, 0, 3.5},
        {"resonance itself has no effect", kResonance, 10, 0, 3.5},
        {"emphasis 4", kLadderEmphasis, 4, 4, 0.7},
        {"emphasis 1", kLadderEmphasis, 1, 1, 1.75},
        {"resonance modulation 5", kResonance + kCompanion, 5, 1, 1.75},
        {"emphasis beyond its range", kLadderEmphasis, 9, 4, 0.7},
    };
    for (const Case& c : cases) {
        FilterRig f(kZr3);
        f.Set(kType, 6);
        // Id 0 marks the row that keeps the defaults.
        if (c.param) f.Set(c.param, c.value);
        const double g = f.Gain(0);
        EXPECT_FLOAT_EQ(Zr3(f).Ladder().Feedback(), c.feedback) << c.what;
        EXPECT_NEAR(g, c.dc_gain, c.dc_gain * 2e-3) << c.what;
    }
    // The cutoff law is the state-variable families' one.
    FilterRig f(kZr3);
    f.Set(kType, 6);
    // With the control at 1, one unit raises the cutoff by an octave, here from 1000 to 2000 Hz.
    f.Set(kLfoCutoff, 1);
    f.Control(3, 1.0f);
    f.Silence(8);
    EXPECT_NEAR(Zr3(f).Ladder().Cutoff().current, 2000.0f, 0.5f);
}

TEST(Zr3Slave, FollowsItsMastersModulatedCutoff) {
    FilterRig master(kZr3);
    master.Set(kLfoCutoff, 1);
    master.Control(3, 1.0f);  // one octave up: 2 kHz
    FilterRig slave(kZr3);
    FilterRig second(kZr3);  // a slave of the slave, one octave above it
    second.Set(kSlaveMode, 1);
    second.Set(kSlaveRatio, 1);
    EXPECT_EQ(Zr3(slave).Master(), nullptr);
    ASSERT_TRUE(AttachMaster(slave, master.rig.dut));
    ASSERT_TRUE(AttachMaster(second, slave.rig.dut));
    EXPECT_EQ(Zr3(slave).Master(), &Zr3(master));

    struct Case {
        float mode, ratio;
        float slave_hz, second_hz;
    };
    // The master stands at 2000 Hz. Ratio 1 doubles that to 4000 and the second slave doubles it
    // again to 8000; ratio -1 halves it to 1000. In mode 0 the ratio has no effect and the slave
    // keeps its own 1000, which the second still doubles.
    const Case cases[] = {{1, 1, 4000, 8000}, {1, -1, 1000, 2000}, {0, 1, 1000, 2000}};
    for (const Case& c : cases) {
        slave.Set(kSlaveMode, c.mode);
        slave.Set(kSlaveRatio, c.ratio);
        // Several rounds let a new cutoff pass down the chain and settle.
        for (int b = 0; b < 8; ++b) {
            master.Silence(1);  // the master runs first in the module order
            slave.Silence(1);
            second.Silence(1);
        }
        EXPECT_NEAR(slave.Filter().SvfCutoff(MultimodeFilterBase::kLowPass, false), c.slave_hz, 0.5f)
            << c.mode << " " << c.ratio;
        EXPECT_NEAR(second.Filter().SvfCutoff(MultimodeFilterBase::kLowPass, false), c.second_hz, 0.5f)
            << c.mode << " " << c.ratio;
    }
    EXPECT_EQ(Zr3(slave).SegmentBaseCutoff(3), Zr3(master).SegmentBaseCutoff(3));
}

TEST(Zr3Slave, TakesOnlyAnotherZr3FilterAsMaster) {
    FilterRig f(kZr3);
    FilterRig master(kZr3);
    FilterRig other("hp3_multimode_filter");
    ZR3MultimodeFilter& z = Zr3(f);
    EXPECT_EQ(z.Accepts(10), 1);
    for (int kind : {0, 2, 8, 9, 11, 20}) EXPECT_EQ(z.Accepts(kind), 0) << kind;

    // A valid master goes in first, so that the refused one below can be seen to leave it in
    // place.
    ASSERT_TRUE(AttachMaster(f, master.rig.dut));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(AttachMaster(f, other.rig.dut));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("ERROR ZR3MultimodeFilter::Attach"), std::string::npos);
    EXPECT_EQ(z.Master(), &Zr3(master));  // the earlier master stays

    const intptr_t arg = reinterpret_cast<intptr_t>(module_state(master.rig.dut));
    AttachArguments args(&arg, 1);
    // The argument is a valid master, so only the kind 8 can cause the refusal.
    EXPECT_FALSE(z.Attach(8, args));
    // Through the record's attach slot, as the graph interface sends it.
    EXPECT_NE(f.rig.dut->attach(f.rig.dut, 10, arg), 0);
}

}  // namespace analog_test
