/*
 * Checks the timing and the settings of the mallet strike from the outside in. The contact delay
 * is stepped sample by sample until it reports a strike, the gate scan is compared with
 * hand-placed crossings, and the exciter is then run on whole blocks. In those blocks a gate rise,
 * or a trigger message standing in for one, must sound after the contact delay and not before.
 * Settings are written as messages or as state text and read back through accessors, and each test
 * initialises its own exciters, so nothing carries over between tests.
 */
#include "modules/electric_piano/dsp/mallet_exciter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace electric_piano_test {

namespace {

// Sample index of the first strike after a rise at sample `rise`, or -1.
int StrikeSample(float octaves, int rise, int gate_length, int total = 200000) {
    qvn::electric_piano::ContactDelay delay;
    for (int i = 0; i < total; ++i) {
        const bool up = i >= rise && i < rise + gate_length;
        // Returns at the first strike, so a repeated strike would go unnoticed here; the test that
        // counts strikes runs its own loop.
        if (delay.Step(up, !up, octaves)) return i;
    }
    return -1;
}

// Fractions are dropped, not rounded: one octave up gives 55.5 and so 55, three octaves give
// 13.875 and so 13.
TEST(ContactDelay, StrikesTrunc111Over2PowPitchAfterTheRise) {
    const struct {
        float octaves;
        int delay;
    } cases[] = {
        {0.0f, 111}, {1.0f, 55}, {-1.0f, 222}, {3.0f, 13},
        {6.78f, 1},     // 111 / 2^6.78 is just above 1
        {6.8f, 0},      // above log2(111): on the rise sample itself
        {7.0f, 0}, {10.0f, 0},
        {-10.0f, 113664},
    };
    // The gate length exceeds the 200000 samples run, so the gate never falls. The slowest case
    // strikes at 7 + 113664 = 113671, still within the run.
    for (const auto& c : cases) EXPECT_EQ(StrikeSample(c.octaves, 7, 1000000), 7 + c.delay) << c.octaves;
}

// The delay scales with the rate before it is truncated: at 96 kHz 111 becomes 241.63, so one
// octave down gives 483, not twice 241. A limit of 0 seconds means no limit; 0.004 s caps the
// delay at 176 samples at 44.1 kHz and 384 at 96 kHz.
TEST(ContactDelay, KeepsItsTimeAtEveryRateAndStaysWithinItsLimit) {
    const struct {
        float rate, max_seconds, octaves;
        int delay;
    } cases[] = {
        {44100.0f, 0.0f, 0.0f, 111},   {48000.0f, 0.0f, 0.0f, 120},   {96000.0f, 0.0f, 0.0f, 241},
        {96000.0f, 0.0f, -1.0f, 483},  {44100.0f, 0.004f, 0.0f, 111}, {44100.0f, 0.004f, -1.0f, 176},
        {44100.0f, 0.004f, -3.25f, 176}, {96000.0f, 0.004f, -3.25f, 384}, {96000.0f, 0.004f, 7.0f, 1}, {96000.0f, 0.004f, 8.0f, 0},
    };
    for (const auto& c : cases) {
        qvn::electric_piano::ContactDelay delay;
        // The limit has to survive the Reset as well, or the row at 44.1 kHz, one octave down,
        // would give 222 instead of 176.
        delay.SetSampleRate(c.rate, c.max_seconds);
        delay.Reset();  // keeps the rate
        int strike = -1;
        // The longest expected strike is at 5 + 483, so 2000 samples are ample; without a strike
        // the -1 stays and the comparison fails.
        for (int i = 0; i < 2000 && strike < 0; ++i)
            if (delay.Step(i >= 5, i < 5, c.octaves)) strike = i;
        EXPECT_EQ(strike, 5 + c.delay) << c.rate << " Hz, limit " << c.max_seconds << " s, " << c.octaves;
    }
}

TEST(ContactDelay, ShortPulseStillStrikesOnceAndANewRiseRestartsTheDelay) {
    EXPECT_EQ(StrikeSample(0.0f, 3, 5), 3 + 111);  // the fall does not cancel the strike
    qvn::electric_piano::ContactDelay delay;
    std::vector<int> strikes;
    // The run covers both sample 111, where the first rise would have struck, and 161, where the
    // second does, so a strike left over from the first rise would be counted.
    for (int i = 0; i < 400; ++i) {
        const bool up = (i >= 0 && i < 10) || (i >= 50 && i < 60);  // second rise inside the delay
        if (delay.Step(up, !up, 0.0f)) strikes.push_back(i);
    }
    ASSERT_EQ(strikes.size(), 1u);
    EXPECT_EQ(strikes[0], 50 + 111);
}

// The first sample whose gate crosses to the other side of 0.1 ends the
// steady part, wherever it falls (in a vector group or in the tail).
TEST(ContactDelay, GateSteadyForStopsAtTheFirstCrossing) {
    for (bool held : {false, true}) {
        // The two values lie on opposite sides of 0.1, so changing one sample makes exactly one
        // crossing.
        const float same = held ? 1.0f : 0.0f, other = held ? 0.0f : 0.5f;
        // Size 0 must return 0. Sizes 5 and 21 are multiples of neither four nor eight, so groups
        // of those widths leave a tail.
        for (size_t n : {size_t{0}, size_t{5}, size_t{8}, size_t{21}, size_t{512}}) {
            std::vector<float> gate(n, same);
            EXPECT_EQ(qvn::electric_piano::GateSteadyFor(gate.data(), n, held), n) << held << " n " << n;
            for (size_t at = 0; at < n; ++at) {
                gate[at] = other;
                EXPECT_EQ(qvn::electric_piano::GateSteadyFor(gate.data(), n, held), at) << held << " n " << n << " at " << at;
                // Restored before the next position is tried; otherwise the earlier crossing would
                // be found again.
                gate[at] = same;
            }
        }
    }
    // The last entry is the next float above 0.1, so the comparison must be strict: nine samples
    // of 0.1 count as low and index 9 is the crossing.
    const float edge[] = {0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, std::nextafter(0.1f, 1.0f)};
    EXPECT_EQ(qvn::electric_piano::GateSteadyFor(edge, 10, false), 9u);  // exactly 0.1 is not held
}

TEST(MalletExciter, StiffnessAndStrengthMessages) {
    qvn::electric_piano::MalletExciter m;
    m.Init(44100.0f, 500.0f, 1.0f, qvn::electric_piano::MalletExciter::Variant::kMallet);
    m.SetMessage(qvn::electric_piano::MalletExciter::kStiffness, 0.0f);
    EXPECT_FLOAT_EQ(m.cutoff(), 10.0f);
    m.SetMessage(qvn::electric_piano::MalletExciter::kStiffness, 127.0f);
    EXPECT_NEAR(m.cutoff(), 7598.0f, 8.0f);
    int value = -1;
    EXPECT_TRUE(m.GetMessage(qvn::electric_piano::MalletExciter::kStiffness, &value));
    EXPECT_EQ(value, 127);
    m.SetMessage(qvn::electric_piano::MalletExciter::kStrength, 0.0f);
    EXPECT_FLOAT_EQ(m.strength(), 0.015625f);
    m.SetMessage(qvn::electric_piano::MalletExciter::kStrength, 126.0f);
    EXPECT_FLOAT_EQ(m.strength(), 1.0f);
    EXPECT_TRUE(m.GetMessage(qvn::electric_piano::MalletExciter::kStrength, &value));
    EXPECT_EQ(value, 126);
    // An unknown id also overwrites the caller's variable with 0; it held 126 before this call.
    EXPECT_FALSE(m.GetMessage(9, &value));
    EXPECT_EQ(value, 0);
    m.SetMessage(9, 50.0f);  // ignored
    EXPECT_FLOAT_EQ(m.strength(), 1.0f);
}

// For kVm2, (x / 63.5) squared fits the rows 63 and 127. The middle, 64, stands apart: that square
// would be 1.0158, outside the tolerance, and an amount of 1 would truncate to 63 on reading back,
// yet 1 and 64 are expected.
TEST(MalletExciter, ModulationAmountsOfBothVariantsAndTheirReadBack) {
    using V = qvn::electric_piano::MalletExciter::Variant;
    const struct {
        V variant;
        float x;
        float amount;
        int read_back;
    } cases[] = {
        {V::kMallet, 0.0f, 0.0f, 0},
        {V::kMallet, 64.0f, 1.0f, 64},
        {V::kMallet, 127.0f, 4.89f, 127},
        {V::kVm2, 63.0f, 0.98433f, 62},  // the read-back truncates sqrt(amount) * 63.5 = 62.9999
        {V::kVm2, 64.0f, 1.0f, 64},
        {V::kVm2, 127.0f, 4.0f, 127},
        {V::kVm2, 0.0f, 0.0f, 0},
    };
    for (const auto& c : cases) {
        qvn::electric_piano::MalletExciter m;
        m.Init(44100.0f, 500.0f, 1.0f, c.variant);
        for (int id : {qvn::electric_piano::MalletExciter::kMod1, qvn::electric_piano::MalletExciter::kMod2, qvn::electric_piano::MalletExciter::kMod3}) {
            m.SetMessage(id, c.x);
            // Relies on the three modulation ids being consecutive, since the difference is used
            // as a zero-based index.
            EXPECT_NEAR(m.mod(id - qvn::electric_piano::MalletExciter::kMod1), c.amount, 0.005f) << c.x;
            int value = -1;
            EXPECT_TRUE(m.GetMessage(id, &value));
            EXPECT_EQ(value, c.read_back) << "variant " << static_cast<int>(c.variant) << " x " << c.x;
        }
    }
}

TEST(MalletExciter, GateRiseStrikesAfterTheContactDelayWithoutStiffnessModulation) {
    for (const auto& [s2, delay] : {std::pair{0.0f, 111}, std::pair{7.0f, 0}}) {
        qvn::electric_piano::MalletExciter m;
        m.Init(44100.0f, 500.0f, 1.0f, qvn::electric_piano::MalletExciter::Variant::kMallet);
        std::vector<float> gate(400, 0.0f), mod(400, s2), out(400);
        for (int i = 20; i < 400; ++i) gate[i] = 1.0f;
        // The second input is the pitch in octaves that shortens the delay: 0 strikes at sample
        // 131, 7 on the rise at 20. Inputs may be null.
        m.Process(gate.data(), mod.data(), nullptr, nullptr, out.data(), out.size());
        for (int i = 0; i < 20 + delay; ++i) ASSERT_LT(std::fabs(out[i]), 1e-15f) << i;
        EXPECT_GT(out[20 + delay], 1e-6f) << s2;
    }
}

TEST(MalletExciter, TrigMessageMakesTheNextBlockStartWithARise) {
    qvn::electric_piano::MalletExciter once, twice;
    // The gate input stays at zero throughout, so any strike must come from the message.
    const std::vector<float> silence(512, 0.0f);
    std::vector<float> a(512), b(512);
    for (qvn::electric_piano::MalletExciter* m : {&once, &twice}) {
        m->Init(44100.0f, 500.0f, 1.0f, qvn::electric_piano::MalletExciter::Variant::kMallet);
        m->SetMessage(qvn::electric_piano::MalletExciter::kTrig, 1.0f);
    }
    // With no pitch input the delay is that of 0 octaves, hence the strike at sample 111.
    once.Process(silence.data(), nullptr, nullptr, nullptr, a.data(), 512);
    twice.Process(silence.data(), nullptr, nullptr, nullptr, b.data(), 512);
    EXPECT_LT(std::fabs(a[110]), 1e-15f);
    EXPECT_GT(a[111], 1e-6f);
    EXPECT_EQ(silence[0], 0.0f);  // the input itself is left alone
    // The trigger is spent after its block: only a new message strikes again.
    twice.SetMessage(qvn::electric_piano::MalletExciter::kTrig, 1.0f);
    once.Process(silence.data(), nullptr, nullptr, nullptr, a.data(), 512);
    twice.Process(silence.data(), nullptr, nullptr, nullptr, b.data(), 512);
    // Both exciters have the same history, so they must agree bit for bit until the extra strike,
    // which then adds to the tail of the first.
    for (int i = 0; i < 111; ++i) ASSERT_EQ(a[i], b[i]) << i;
    EXPECT_GT(b[111] - a[111], 1e-6f);
    // A zero "Trig" value does nothing.
    qvn::electric_piano::MalletExciter quiet;
    quiet.Init(44100.0f, 500.0f, 1.0f, qvn::electric_piano::MalletExciter::Variant::kMallet);
    quiet.SetMessage(qvn::electric_piano::MalletExciter::kTrig, 0.0f);
    quiet.Process(silence.data(), nullptr, nullptr, nullptr, a.data(), 512);
    for (float v : a) ASSERT_LT(std::fabs(v), 1e-15f);
}

TEST(MalletExciter, StrikeCoefficientsFollowTheRateAndTheModulation) {
    qvn::electric_piano::MalletExciter m;
    m.Init(1024.0f, 500.0f, 1.0f, qvn::electric_piano::MalletExciter::Variant::kVm2);
    // A gate that is up from the first sample after Init counts as a rise, so four samples are
    // enough to strike.
    std::vector<float> gate(4, 1.0f), up(4, 8.0f), out(4);
    m.Process(gate.data(), up.data(), nullptr, nullptr, out.data(), 4);  // strike on the rise: 111 / 2^8 < 1
    // About 3.07, which puts c0 near 0.431 and c2 near 0.988.
    const float w = 6.2831855f * 500.0f / 1024.0f;  // mod1 is 0: no stiffness modulation
    EXPECT_NEAR(m.pulse().c0(), std::sqrt(w) / (w + 1.0f), 1e-3f);
    EXPECT_NEAR(m.pulse().c2(), 27.0f * w / (27.0f * w + 1.0f), 1e-5f);
    // After a rate change the first pair follows at once; the second waits for a strike.
    m.SetSampleRate(44100);
    const float w2 = 6.2831855f * 500.0f / 44100.0f;
    EXPECT_NEAR(m.pulse().c0(), w2 / (w2 + 1.0f), 1e-6f);
    // Still computed from the old w. With w2, about 0.071, c2 would be near 0.658, far outside the
    // tolerance.
    EXPECT_NEAR(m.pulse().c2(), 27.0f * w / (27.0f * w + 1.0f), 1e-5f);
}

TEST(MalletExciter, StateTextLinesAndReading) {
    qvn::electric_piano::MalletExciter m;
    m.Init(44100.0f, 500.0f, 1.0f, qvn::electric_piano::MalletExciter::Variant::kMallet);
    m.SetMessage(qvn::electric_piano::MalletExciter::kMod2, 64.0f);
    // Each line is the given indent, one more space, the name padded to 13 columns and the value.
    // The message value 64 shows up as the amount 1.
    EXPECT_EQ(m.StateText("  "),
              "   cutoff       500\n"
              "   strength     1\n"
              "   mod1         0\n"
              "   mod2         1\n"
              "   mod3         0\n");
    // State text carries the value itself, not the 0 to 127 scale of the messages.
    EXPECT_TRUE(m.SetStateValue("cutoff", "1234.5"));
    EXPECT_TRUE(m.SetStateValue("mod3", "2.5e-1"));
    EXPECT_FLOAT_EQ(m.cutoff(), 1234.5f);
    EXPECT_FLOAT_EQ(m.mod(2), 0.25f);
    // Bad values and unknown keys keep the previous state.
    EXPECT_FALSE(m.SetStateValue("cutoff", "loud"));
    // Standard number parsing accepts "inf", so being parseable is not enough: the value must also
    // be finite.
    EXPECT_FALSE(m.SetStateValue("cutoff", "inf"));
    EXPECT_FALSE(m.SetStateValue("colour", "3"));
    EXPECT_FLOAT_EQ(m.cutoff(), 1234.5f);
}

}  // namespace

}  // namespace electric_piano_test
