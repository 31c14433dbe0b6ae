// The MPE tremolo and its shared phase source: note starts take the phase,
// expression drives volume and rate within their bounds.
#include <gtest/gtest.h>

#include "modular/module.h"
#include "parameters/parameter.h"
#include "modules/effects/dsp/mpe_tremolo.h"
#include "modules/effects/mpe_tremolo.h"
#include "modules/effects/tremolo.h"
#include "tests/support/module_rig.h"

namespace effects_test {

using namespace qvn::effects;
using xj3test::Rig;

namespace {

enum Input { kClock = 1, kReset, kAudio, kE1, kE2, kGate, kStartPhase };

TEST(MpeTremolo, RisingGateTakesThePhaseAndTheSquareJumps) {
    Rig r(create_mpe_tremolo("44100 1024 v"));
    r.Set(kTremoloWaveTypeId, 1.0f);
    r.Fill(kAudio, 1.0f);
    r.Run(300);  // the clock is somewhere near 0.0136
    r.Fill(kStartPhase, 0.75f);
    r.In(kGate)[10] = 1.0f;
    r.Run(11);
    // Into the second half at once: the square is at -1 without its 53 ms edge.
    EXPECT_FLOAT_EQ(MpeTremoloKernelOf(r.dut).Clock().phase, 0.75f);
    EXPECT_EQ(MpeTremoloKernelOf(r.dut).Square(), -1.0f);
    // A held gate does not take the phase again.
    r.Fill(kGate, 1.0f);
    r.Run(100);
    EXPECT_GT(MpeTremoloKernelOf(r.dut).Clock().phase, 0.75f);
}

TEST(MpeTremolo, ExpressionSetsTheVolume) {
    struct Case {
        float expression_on, initial_touch, aftertouch, e1, e2, volume;
    } cases[] = {
        {0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f},   // expression off: initial touch ignored
        {1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 4.0f},   // full touch doubles, squared
        {1.0f, 0.0f, -1.0f, 1.0f, 0.5f, 1.0f},  // negative aftertouch is clamped away
        {1.0f, 0.0f, 1.0f, 0.5f, 0.5f, 2.25f},  // half aftertouch: 1.5 squared
    };
    for (const Case& c : cases) {
        Rig r(create_mpe_tremolo("44100 1024 v"));
        r.Set(kTremoloOnOffId, 0.0f);
        r.Set(kMpeOnOffId, c.expression_on);
        r.Set(18, c.initial_touch);
        r.Set(17, c.aftertouch);
        r.dut->reset(r.dut);  // the routing ramps jump to their targets
        r.Fill(kAudio, 0.5f);
        r.Fill(kE1, c.e1);
        r.Fill(kE2, c.e2);
        // Fade out the switched-off tremolo first.
        for (int b = 0; b < 12; ++b) r.Run();
        EXPECT_FLOAT_EQ(r.Out(1)[511], 0.5f * c.volume) << c.volume;
        EXPECT_FLOAT_EQ(r.Out(2)[511], 0.5f * c.volume) << c.volume;
    }
}

TEST(MpeTremolo, RateRoutingIsLimitedToTheTopSpeed) {
    Rig r(create_mpe_tremolo("44100 1024 v"));
    r.Set(15, 10.0f);  // ten octaves per unit of e1
    r.dut->reset(r.dut);
    r.Fill(kE1, 1.0f);
    r.Run(1);
    const float first = MpeTremoloKernelOf(r.dut).Clock().phase;
    r.Run(1);
    EXPECT_NEAR(MpeTremoloKernelOf(r.dut).Clock().phase - first, 1150.0f / 60.0f / 44100.0f, 1e-7f);
}

TEST(MpeTremolo, PhaseSourceStartsAtZeroAndAdvancesAtTheSpeed) {
    Rig r(create_mpe_tremolo_phase_source("44100 1024 ps"));
    EXPECT_EQ(r.dut->n_inputs, 7);
    EXPECT_EQ(r.dut->n_outputs, 1);
    EXPECT_EQ(module_get_version(r.dut), 2);
    EXPECT_STREQ(r.dut->type_key, "tremolo");
    r.Run(4);
    EXPECT_EQ(r.Out()[0], 0.0f);
    for (int i = 1; i < 4; ++i) EXPECT_FLOAT_EQ(r.Out()[i] - r.Out()[i - 1], 2.0f / 44100.0f);
    // Its speed survives a new rate.
    r.Set(kTremoloSpeedId, 60.0f);
    r.dut->set_sample_rate(r.dut, 48000);
    r.Run(3);
    EXPECT_FLOAT_EQ(r.Out()[2] - r.Out()[1], 1.0f / 48000.0f);
}

}  // namespace

}  // namespace effects_test
