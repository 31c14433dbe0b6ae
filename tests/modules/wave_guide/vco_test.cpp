/*
 * Checks the oscillator from three sides: parameters and saved state, the waves that a record
 * renders, and the impulse slots and ring beneath them. A record can render in blocks through Run
 * or one sample at a time through tick, and the two forms have different pulse limits and DC
 * values, so several tests exercise both. Period and pulse width glide to their targets, and new
 * values reach the sounding wave only at an update. Tests that need an update at once therefore
 * set the state's countdown to 0 before the next frame.
 */
#include "modules/wave_guide/vco.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "modular/dsp/fast_exp2.h"
#include "modular/module.h"
#include "modules/wave_guide/dsp/vco_impulse_engine.h"
#include "tests/support/module_rig.h"
#include "tests/support/record_state.h"
#include "tests/support/sound_measures.h"

namespace wave_guide_test {

namespace {

using namespace qvn::wave_guide;
using xj3test::Rig;

constexpr int kSecond = 44100;

void Send(Rig& r, int id, float v) { r.Deliver(id, v, PARAM_OLD_SCHOOL_FLOAT); }

TEST(Vco, ParametersMapAndReadBack) {
    Rig r(create_vco("44100 1024 osc"));
    ASSERT_NE(r.dut, nullptr);
    VcoState& s = vco_state(r.dut);
    struct Case {
        int id;
        float v;
        float internal;  // the value the message sets
        float reported;
    };
    // Out-of-range input is held before it is stored: range 9 becomes 2 and reads back as 4,
    // because the reading is the internal value plus 2. A NaN must end at the lowest range, not
    // pass through the limits into the pitch.
    const Case cases[] = {
        {VCO_COARSE, 0.0f, 0.0f, 0.0f},          {VCO_COARSE, 127.0f, 11.9999f, 127.0f},
        {VCO_COARSE, 64.0f, 8.0314f, 64.0f},     {VCO_FINE, 0.0f, -0.25f, 0.0f},
        {VCO_FINE, 64.0f, 0.0f, 64.0f},          {VCO_FINE, 127.0f, 0.2422f, 127.0f},
        {VCO_RANGE, 9.0f, 2.0f, 4.0f},           {VCO_RANGE, -3.0f, -2.0f, 0.0f},
        {VCO_RANGE, 2.0f, 0.0f, 2.0f},           {VCO_RANGE, std::nanf(""), -2.0f, 0.0f},           {VCO_PULSE_WIDTH, 0.0f, 0.0365f, 0.0f},
        {VCO_PULSE_WIDTH, 127.0f, 0.5f, 127.0f}, {VCO_MOD1, 64.0f, 1.0f, 64.0f},
        {VCO_PULSE_WIDTH_MOD, 127.0f, 1.0f, 127.0f},
    };
    for (const Case& c : cases) {
        Send(r, c.id, c.v);
        // Pulse width is compared by its target, since its current value is still gliding right
        // after the message.
        const float internal = c.id == VCO_COARSE ? s.coarse
                               : c.id == VCO_FINE ? s.fine
                               : c.id == VCO_RANGE ? s.range
                               : c.id == VCO_PULSE_WIDTH ? s.pulse_width.target
                               : c.id == VCO_MOD1 ? s.mod1
                                                  : s.pulse_width_mod;
        EXPECT_NEAR(internal, c.internal, 1e-3f) << c.id << " " << c.v;
        EXPECT_EQ(r.Get(c.id), c.reported) << c.id << " " << c.v;
    }
    // Middle C: coarse 64, fine 64, range 2.
    Send(r, VCO_COARSE, 64.0f);
    // The table leaves fine at 127 and range at its lowest, so both are set back before the pitch
    // is checked.
    Send(r, VCO_FINE, 64.0f);
    Send(r, VCO_RANGE, 2.0f);
    // Coarse 64 is 8.0314 in octaves above 1 Hz, and 2 to that power is about 261.6 Hz; the
    // reading drops the fraction and gives 261.
    EXPECT_NEAR(vco_base_frequency(s), 261.6f, 0.3f);
    EXPECT_EQ(r.Get(VCO_FREQUENCY), 261.0f);
    bool found = false;
    // The flag tells an answer of 0 from no answer at all.
    EXPECT_EQ(r.Get(12, &found), 0.0f);
    EXPECT_TRUE(found) << "unknown ids are answered with 0";
}

TEST(Vco, EveryShapeRunsAtTheBasePitch) {
    for (int wave : {VCO_SINE, VCO_PULSE, VCO_SAW}) {
        Rig r(create_vco("44100 1024 osc"), kSecond);
        Send(r, VCO_WAVE_TYPE, static_cast<float>(wave));
        const std::vector<float> out = r.Render(2, kSecond);
        // Only the sound after the first second is measured. The mean is then taken out, because a
        // wave with an offset would cross zero unevenly or not at all.
        std::vector<float> centred(out.begin() + kSecond, out.end());
        const double mean = std::accumulate(centred.begin(), centred.end(), 0.0) / centred.size();
        for (float& v : centred) v -= static_cast<float>(mean);
        const double hz = xj3test::CrossingFrequency(centred, 0, centred.size(), kSecond);
        // 1.442695 is 1 / ln 2, so the exponent is log2(44100) - 8.031329 = 7.397, a period of
        // about 168.6 samples and a pitch of about 261.6 Hz. Using the same fast_exp2 keeps its
        // approximation error out of the tight bound.
        const double expected = 44100.0 / fast_exp2(std::log(44100.0f) * 1.442695f - 8.031329f);
        EXPECT_NEAR(hz, expected, expected * 2e-4) << wave;
        EXPECT_NEAR(hz, 261.62, 261.62 * 1e-3) << wave;
    }
}

TEST(Vco, PitchGlidesOver2100SamplesAndModulationActsAtTheNextUpdate) {
    Rig r(create_vco("44100 1024 osc"), 2100);
    VcoState& s = vco_state(r.dut);
    Send(r, VCO_COARSE, 70.0f);
    const float target = s.BasePeriod();
    // Stops one sample short of the glide's end, to show that it takes the full 2100 samples and
    // not fewer.
    r.Run(2099);
    EXPECT_NE(s.period.current, target);
    EXPECT_EQ(s.period.remaining, 1);
    Send(r, VCO_COARSE, 70.0f);  // the same value again restarts the glide from where it stands
    EXPECT_EQ(s.period.remaining, VcoState::kRampLength);
    r.Run(2100);
    EXPECT_EQ(s.period.current, target);

    Send(r, VCO_MOD1, 64.0f);
    Send(r, VCO_MOD2, 64.0f);
    r.Fill(1, 0.5f);
    // Both amounts are 1, so the inputs add up to 0.5 + 0.5 = 1 octave and the period halves. The
    // glided base period is not changed by this, only current_period.
    r.Fill(2, 0.5f);  // one octave in all
    const float before = s.current_period;
    r.Run(21);
    EXPECT_NEAR(s.current_period, before / 2.0f, before * 1e-3f);
}

TEST(Vco, BlockPulseKeepsFourSamplesEachSide) {
    Rig r(create_vco("44100 1024 osc"), 64);
    VcoState& s = vco_state(r.dut);
    struct Case {
        float pulse_width;
        float rising, falling;
    };
    for (const Case c : {Case{0.5f, 5.0f, 5.0f}, Case{0.2f, 4.0f, 6.0f}, Case{0.7f, 6.0f, 4.0f}}) {
        // Puts the glide at rest with nothing remaining, so the period stays exactly 10 samples
        // and the expected durations are round numbers.
        s.period = t_smooth_var{10.0f, 10.0f, 0.0f, 0, VcoState::kRampLength};
        s.pulse_width = t_smooth_var{c.pulse_width, c.pulse_width, 0.0f, 0, VcoState::kRampLength};
        // Forces the update on the very next frame; otherwise the ring would keep the durations of
        // the case before.
        s.countdown = 0;
        r.Run(1);
        // The high part is width times period, held between 4 and period - 4. Width 0.2 asks for 2
        // samples and gets 4, leaving 6; width 0.7 asks for 7 and gets 6, leaving 4.
        EXPECT_FLOAT_EQ(s.ring.block_durations[0], c.rising) << c.pulse_width;
        EXPECT_FLOAT_EQ(s.ring.block_durations[1], c.falling) << c.pulse_width;
    }
    // The per-sample form floors the high part at 1.1 samples.
    s.pulse_width = t_smooth_var{0.05f, 0.05f, 0.0f, 0, VcoState::kRampLength};
    s.countdown = 0;
    // Width 0.05 of 10 samples asks for only 0.5, so the high part becomes 1.1 and the low part 10
    // - 1.1 = 8.9.
    r.dut->tick(r.dut);
    EXPECT_FLOAT_EQ(s.ring.slots[0].duration, 1.1f);
    EXPECT_FLOAT_EQ(s.ring.slots[1].duration, 8.9f);
}

TEST(Vco, PerSamplePulseKeepsItsHighPartWithinThePeriod) {
    // A large width modulation would make the high part longer than the
    // cycle; the slots would then start their successors too late and the
    // wave would die away.
    Rig r(create_vco("44100 1024 osc"), 1);
    VcoState& s = vco_state(r.dut);
    Send(r, VCO_PULSE_WIDTH, 127.0f);
    Send(r, VCO_PULSE_WIDTH_MOD, 127.0f);
    Send(r, VCO_WAVE_TYPE, VCO_IMPULSES);
    // One frame is enough, as the rig holds a single frame and each tick works on frame 0.
    r.Fill(3, 5.0f, 1);
    std::vector<float> out;
    for (int i = 0; i < 4000; ++i) {
        r.dut->tick(r.dut);
        out.push_back(r.Out()[0]);
    }
    EXPECT_LE(s.ring.slots[0].duration, s.current_period - 1.1f + 1e-3f);
    EXPECT_GE(s.ring.slots[1].duration, 1.1f - 1e-3f);
    // At about 168.6 samples a cycle, frames 3000 to 4000 lie some 18 cycles in, late enough for a
    // dying chain of impulses to have gone quiet.
    EXPECT_GT(xj3test::PeakOf(out, 3000, 4000), 0.5) << "still sounding";
}

TEST(Vco, SawtoothFormsSubtractTheirOwnDc) {
    Rig r(create_vco("44100 1024 osc"), 64);
    VcoState& s = vco_state(r.dut);
    Send(r, VCO_WAVE_TYPE, VCO_SAW);
    r.Run(1);
    EXPECT_FLOAT_EQ(s.dc_per_sample, 1.0f / s.current_period);
    // Without a new update the tick would go on with the value that the block form left behind.
    s.countdown = 0;
    r.dut->tick(r.dut);
    // The per-sample form needs its own factor: at a period of 168.6 samples it subtracts about
    // 0.00657 a sample, against 0.00593 in the block form.
    EXPECT_FLOAT_EQ(s.dc_per_sample, 1.107f / s.current_period);
}

TEST(Vco, ImpulseTrainAfterCreationAlternates) {
    Rig r(create_vco("44100 1024 osc"), 2000);
    Send(r, VCO_WAVE_TYPE, VCO_IMPULSES);
    r.Run(2000);
    const std::span<float> out = r.OutFrames();
    std::vector<int> at;
    std::vector<float> sign;
    // A peak needs both neighbours, so the ends are left out. Comparing with >= on the left and >
    // on the right counts a peak of two equal samples once.
    for (int i = 1; i + 1 < 2000; ++i)
        if (std::fabs(out[i]) > 0.5f && std::fabs(out[i]) >= std::fabs(out[i - 1]) && std::fabs(out[i]) > std::fabs(out[i + 1])) {
            at.push_back(i);
            sign.push_back(out[i] > 0.0f ? 1.0f : -1.0f);
        }
    ASSERT_GE(at.size(), 6u);
    // The period is about 168.6 samples and b, a fifth of it, about 33.7. A negative impulse
    // follows a positive one after b, and the next positive one follows after the remaining 134.9.
    const float t = 0.0038223378f * 44100.0f, b = 0.2f * t;
    for (size_t k = 2; k < at.size(); ++k) {
        EXPECT_EQ(sign[k], -sign[k - 1]);
        const float gap = static_cast<float>(at[k] - at[k - 1]);
        // Peaks are found on whole samples while the impulses fall between them, hence the
        // tolerance of one sample.
        EXPECT_NEAR(gap, sign[k - 1] > 0.0f ? b : t - b, 1.0f) << k;
    }
}

TEST(Vco, UnknownWaveTypesAreKeptAndStatesLoadWholeRanges) {
    Rig r(create_vco("44100 1024 osc"));
    Send(r, VCO_WAVE_TYPE, VCO_SINE);
    const auto sine = r.dut->process;
    Send(r, VCO_WAVE_TYPE, 7.0f);
    // The render function is chosen by wave type, so an unknown type must leave the previous one
    // in place while its number is still kept and saved.
    EXPECT_EQ(r.dut->process, sine);
    EXPECT_EQ(r.Get(VCO_WAVE_TYPE), 7.0f);
    const std::string body = xj3test::SaveBody(r.dut);
    EXPECT_NE(body.find("   wave_type        7\n"), std::string::npos) << body;

    Rig b(create_vco("44100 1024 osc"));
    b.dut->saved = 1;
    // The body already holds a range; the one appended after it wins, and -1.5 loses its fraction
    // toward zero to become -1.
    xj3test::LoadBody(b.dut, body + " range -1.5");
    EXPECT_EQ(vco_state(b.dut).range, -1.0f);
    EXPECT_EQ(b.Get(VCO_WAVE_TYPE), 7.0f);
    EXPECT_EQ(b.writer.messages.size(), 9u);

    // A new sample rate leaves the pitch as it was.
    const float period = vco_state(b.dut).BasePeriod();
    b.dut->set_sample_rate(b.dut, 96000);
    EXPECT_EQ(vco_state(b.dut).BasePeriod(), period);
}

TEST(Vco, NoiseDrawsFromTheRecordsOwnGenerator) {
    // What one record draws does not depend on another drawing in between
    // (a shared generator would interleave them, across threads even).
    Rig a(create_vco("44100 1024 osc"), 256), b(create_vco("44100 1024 osc"), 256);
    Send(a, VCO_WAVE_TYPE, VCO_NOISE);
    Send(b, VCO_WAVE_TYPE, VCO_NOISE);
    vco_state(a.dut).random.Seed(11);
    a.Run(128);
    const std::vector<float> alone(a.Out(), a.Out() + 128);
    // The same seed must give the same noise again, this time drawn by tick, so the test also ties
    // the per-sample form to the block form value for value.
    vco_state(a.dut).random.Seed(11);
    for (int i = 0; i < 128; ++i) {
        a.dut->tick(a.dut);
        EXPECT_EQ(a.Out()[0], alone[i]) << i;
        b.Run(7);
    }
    for (float v : alone) {
        ASSERT_LE(v, 0.9f);
        ASSERT_GE(v, -0.9f);
    }
}

TEST(VcoImpulseEngine, TableAndSlotTiming) {
    const float* t = vco_impulse_table();
    // The table has 32 steps per sample and its centre at 192 = 6 * 32, so it covers six samples
    // on either side of the impulse.
    EXPECT_EQ(t[192], 1.0f);
    const float x = 6.0f;
    // A raised-cosine window times sin(pi x) / (pi x), taken at x = 6. The sine is nearly zero at
    // whole x, so the table starts and ends without an audible step.
    const float end = (0.5f + 0.5f * std::cos(0.48332196f * x)) * std::sin(3.1415927f * x) / (3.1415927f * x);
    EXPECT_FLOAT_EQ(t[384], end);
    EXPECT_FLOAT_EQ(t[0], end);
    EXPECT_LT(std::fabs(end), 1e-3f);

    VcoImpulseSlot s{1.0f, 0.0f, 0.0f, 0, 1.0f, 0};
    s.Start(-1.0f);
    EXPECT_EQ(s.Value(t), 0.0f);
    float peak = 0.0f;
    int peak_at = 0;
    // Starting at -1, the counter reaches 0 on the first Grow and table entry 0 is read. Six more
    // steps of 32 reach entry 192, the peak, at n = 7; entry 384 comes at n = 13, so 14 steps
    // cover the whole table.
    for (int n = 1; n <= 14; ++n) {
        s.Grow();
        if (n == 1) {
            EXPECT_EQ(s.Value(t), t[0]);
        }
        if (s.Value(t) > peak) peak = s.Value(t), peak_at = n;
    }
    EXPECT_EQ(peak_at, 7);  // six samples after its counter passed 0
    EXPECT_EQ(peak, 1.0f);

    // Overdue by more than a sample: the successor starts at once at -1.
    VcoImpulseRing ring;
    ring.Create(0.5f, 10.0f);
    // Puts slot 0 far beyond its share of the 10-sample cycle, so its successor is overdue.
    ring.slots[0].counter = 12.0f;
    float v[VcoImpulseRing::kSlots];
    ring.ChainStep(5.0f, v);
    EXPECT_EQ(ring.current, 1);
    // A start at -1 that reads 0 here has already grown once, so the new slot moves on within the
    // same step that starts it.
    EXPECT_EQ(ring.slots[1].counter, 0.0f);
    EXPECT_EQ(ring.slots[1].index, 0);
}

TEST(VcoImpulseEngine, AnIdleSlotNeverWrapsBackIntoTheTable) {
    // About 25 minutes at 44.1 kHz: 32 table steps a sample would overflow the index.
    const float* t = vco_impulse_table();
    VcoImpulseSlot s{1.0f, 0.0f, 0.0f, 0, 1.0f, 0};
    s.Start(20.0f);
    // 2^26 steps of 32 come to 2^31, just beyond a 32-bit int, and the extra 1000 carry the count
    // clearly past that point. The index must stop above the table size, where Value gives 0.
    for (int64_t n = 0; n < (int64_t{1} << 26) + 1000; ++n) s.Grow();
    EXPECT_GT(s.index, kVcoImpulseTableSize);
    EXPECT_EQ(s.Value(t), 0.0f);
}

}  // namespace

}  // namespace wave_guide_test
