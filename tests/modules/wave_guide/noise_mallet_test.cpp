/*
 * Drives two trigger-controlled noise exciters, the mallet and the damper, through a rig that
 * holds the module, its input and output buffers and its message writer. The mallet tests compare
 * the two-stage pulse (s1, then s2) and the noise factor on top of it with values computed from
 * the cutoff. The damper tests play one gate through a long block and read peak levels in separate
 * windows for its rise and its fall. Module state survives between runs on one rig, and several
 * tests depend on that.
 */
#include "modules/wave_guide/noise_mallet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "modular/midi_event.h"
#include "modular/module.h"
#include "modules/wave_guide/noise_damper.h"
#include "tests/support/module_rig.h"
#include "tests/support/record_state.h"

namespace wave_guide_test {

namespace {

using namespace qvn::wave_guide;
using xj3test::Rig;

void Send(Rig& r, int id, float v) { r.Deliver(id, v, PARAM_OLD_SCHOOL_FLOAT); }

// The pulse (before the noise) sample by sample, for a trigger signal.
std::vector<float> Pulse(Rig& r, const std::vector<float>& trigger) {
    // Runs one frame at a time because s2 holds only the latest value; a longer block would hide
    // the samples in between. The module is not reset here, so a second call continues from the
    // state the first one left.
    std::vector<float> pulse;
    for (float x : trigger) {
        r.In(1)[0] = x;
        r.Run(1);
        pulse.push_back(noise_mallet_state(r.dut).s2);
    }
    return pulse;
}

int Peaks(const std::vector<float>& x) {
    int n = 0;
    // Strict on the left and loose on the right, so a flat top counts once, at its first sample.
    // The end samples are not candidates, and writing i + 1 < size() keeps an empty vector from
    // wrapping the unsigned bound. The 1e-6 floor ignores rounding ripple in the tail.
    for (size_t i = 1; i + 1 < x.size(); ++i) n += x[i] > x[i - 1] && x[i] >= x[i + 1] && x[i] > 1e-6f;
    return n;
}

TEST(NoiseMallet, OneStrikePerRiseOfTheTrigger) {
    Rig r(create_noise_mallet("44100 1024 500 1 mallet"), 1);
    ASSERT_NE(r.dut, nullptr);
    std::vector<float> trigger(3000, 1.0f);
    EXPECT_EQ(Peaks(Pulse(r, trigger)), 1) << "held high";
    // The module still sees the trigger as held from the previous call, so these ten low samples
    // are what re-arms it. The strike then comes from the rise at sample 10.
    std::fill(trigger.begin(), trigger.begin() + 10, 0.05f);
    EXPECT_EQ(Peaks(Pulse(r, trigger)), 1) << "fell and rose again";
}

TEST(NoiseMallet, StrikeSizeAndNoiseFactor) {
    Rig r(create_noise_mallet("44100 1024 500 1 mallet"), 64);
    NoiseMalletState& s = noise_mallet_state(r.dut);
    // The same seed goes into the reference generator below, which makes the first noise draw
    // predictable.
    s.random.Seed(3);
    Send(r, NOISE_MALLET_TRIGGER, 1.0f);  // strikes at the next block's first sample, trigger input low
    r.Run(64);
    const float w = 500.0f * 6.2831853f / 44100.0f;
    // Block processing scales with the square root of w: w is about 0.0712, a about 0.249, and two
    // stages from rest give a * a, about 0.062, before the noise factor.
    const float a = std::sqrt(w) / (1.0f + w);
    qvn::Random reference(3);
    const float noise = 1.0f + static_cast<float>(reference.Next()) / 32768.0f;
    EXPECT_NEAR(r.Out()[0], noise * a * a, noise * a * a * 2e-3f);
    for (int i = 0; i < 64; ++i) {
        // Only sample 0 has a known pulse level to divide by, so only there can the noise factor
        // be isolated and held below 2. Later samples are just checked for sign.
        const float factor = r.Out()[i] / (i == 0 ? a * a : 1.0f);
        ASSERT_GE(r.Out()[i], 0.0f) << i;
        if (i == 0) {
            EXPECT_LT(factor, 2.0f * 1.002f);
        }
    }
    r.Run(64);  // the request was for one block only
    EXPECT_LT(r.Out()[63], r.Out()[0] + 1e-3f);
}

TEST(NoiseMallet, TickStrikesWithTheLinearGain) {
    Rig r(create_noise_mallet("44100 1024 500 1 mallet"), 1);
    r.In(1)[0] = 1.0f;
    r.dut->tick(r.dut);
    const NoiseMalletState& s = noise_mallet_state(r.dut);
    const float w = 500.0f * 6.2831853f / 44100.0f;
    // The single-sample path uses w itself where the block path uses its root, so a is about
    // 0.0665. From rest an input of 10 leaves 0.665 in s1 and 0.0442 in s2.
    const float a = w / (1.0f + w);
    EXPECT_NEAR(s.s1, 10.0f * a, 10.0f * a * 2e-3f);
    EXPECT_NEAR(s.s2, 10.0f * a * a, 10.0f * a * a * 4e-3f);
    // The noise factor lies from 1 up to 2, so the output is bracketed by s2 and twice s2.
    EXPECT_GE(r.Out()[0], s.s2);
    EXPECT_LT(r.Out()[0], 2.0f * s.s2);
}

TEST(NoiseMallet, MessagesAndStatePostEvenUnsaved) {
    Rig r(create_noise_mallet("44100 1024 500 1 mallet"));
    Send(r, NOISE_MALLET_STIFFNESS, 0.0f);
    EXPECT_NEAR(noise_mallet_state(r.dut).cutoff, 16.0f, 1e-3f);
    EXPECT_EQ(r.Get(NOISE_MALLET_STIFFNESS), 0.0f);
    Send(r, NOISE_MALLET_STRENGTH, 64.0f);
    EXPECT_EQ(noise_mallet_state(r.dut).strength, 1.0f);
    EXPECT_EQ(r.Get(NOISE_MALLET_STRENGTH), 64.0f);
    // Starts as true so that a false afterwards can only come from Get: the trigger has no value
    // to read back.
    bool found = true;
    r.Get(NOISE_MALLET_TRIGGER, &found);
    EXPECT_FALSE(found);
    xj3test::LoadBody(r.dut, xj3test::SaveBody(r.dut));
    std::vector<int> posted;
    for (const param_message& m : r.writer.messages) posted.push_back(m.param_id);
    // The comparison covers the order of the posts as well as their ids.
    EXPECT_EQ(posted, (std::vector<int>{1, 2, 4, 5}));
}

// ---- the damper ----

struct Damper {
    explicit Damper(float balance) : r(create_noise_damper("44100 1024 500 1 damper"), 8000) {
        // Sets the internal 0..1 value directly, past the message mapping in which 64 stands for
        // 0.5.
        noise_damper_state(r.dut).balance.SetInternalValue(balance);
    }
    // Peak level after a gate rise at 0 and its fall at 4000 (hold as given).
    std::pair<float, float> Play(float hold) {
        for (int i = 0; i < 8000; ++i) {
            r.In(1)[i] = i < 4000 ? 1.0f : 0.0f;
            r.In(2)[i] = hold;
        }
        r.Run(8000);
        float strike = 0.0f, release = 0.0f;
        // The split at 4000 matches the gate's fall. A strike has to die away within its half, or
        // its tail would be counted as a release.
        for (int i = 0; i < 4000; ++i) strike = std::max(strike, std::fabs(r.Out()[i]));
        for (int i = 4000; i < 8000; ++i) release = std::max(release, std::fabs(r.Out()[i]));
        return {strike, release};
    }
    Rig r;
};

TEST(NoiseDamper, BalanceSharesTheStrengthBetweenStrikeAndRelease) {
    struct Case {
        float balance;
        bool strike, release;
    };
    for (const Case c : {Case{0.0f, true, false}, Case{1.0f, false, true}, Case{0.5f, true, true}}) {
        Damper d(c.balance);
        const auto [strike, release] = d.Play(0.0f);
        EXPECT_EQ(strike > 1e-4f, c.strike) << c.balance << " " << strike;
        EXPECT_EQ(release > 1e-4f, c.release) << c.balance << " " << release;
    }
}

TEST(NoiseDamper, HoldAndSustainSuppressStrikes) {
    {
        // A gate rising while hold is high gives no strike; its fall with hold low still releases.
        Damper d(0.5f);
        // Hold is already high when the gate rises at 100, drops at 2000 while the gate is still
        // up, and is low when the gate falls at 4000. The strike window therefore also shows that
        // the end of hold does not fire a late strike.
        for (int i = 0; i < 8000; ++i) {
            d.r.In(1)[i] = i >= 100 && i < 4000 ? 1.0f : 0.0f;
            d.r.In(2)[i] = i < 2000 ? 1.0f : 0.0f;
        }
        d.r.Run(8000);
        float before = 0.0f, strike = 0.0f, release = 0.0f;
        for (int i = 0; i < 100; ++i) before = std::max(before, std::fabs(d.r.Out()[i]));
        for (int i = 100; i < 4000; ++i) strike = std::max(strike, std::fabs(d.r.Out()[i]));
        for (int i = 4000; i < 8000; ++i) release = std::max(release, std::fabs(d.r.Out()[i]));
        EXPECT_LT(before, 1e-12f) << "practically silent before the first strike";
        EXPECT_LT(strike, 1e-6f);
        EXPECT_GT(release, 1e-4f);
    }
    // The sustain pedal of the attached input's channel: neither strike nor release.
    Damper d(0.5f);
    t_midi_input* midi = midi_input_new();
    ASSERT_NE(midi, nullptr);
    midi_input_set_omni(midi, true);
    EXPECT_EQ(d.r.dut->attach(d.r.dut, ATTACH_MIDI_INPUT, midi, 0), 1);
    EXPECT_EQ(d.r.dut->accepts(d.r.dut, ATTACH_MIDI_INPUT), 17);
    // Set after attaching: the module reads the tracker through the pointer it was given, and omni
    // mode selects this tracker.
    midi->trackers[kMidiOmniTracker]->sustain = 1;
    const auto [strike, release] = d.Play(0.0f);
    EXPECT_LT(strike, 1e-6f);
    EXPECT_LT(release, 1e-6f);
    // Has to precede midi_input_free, because the module would otherwise keep a pointer to freed
    // memory. The strike heard afterwards shows that the pedal alone had silenced the earlier
    // pass.
    d.r.dut->reset(d.r.dut);  // forgets the input
    midi_input_free(midi);
    EXPECT_GT(d.Play(0.0f).first, 1e-4f);
}

TEST(NoiseDamper, MessagesAndState) {
    Rig r(create_noise_damper("44100 1024 500 1 damper"));
    Send(r, NOISE_DAMPER_BALANCE, 64.0f);
    EXPECT_EQ(noise_damper_state(r.dut).balance.InternalValue(), 0.5f);
    EXPECT_EQ(r.Get(NOISE_DAMPER_BALANCE), 64.0f);
    Send(r, NOISE_DAMPER_STRENGTH, 0.0f);
    EXPECT_NEAR(noise_damper_state(r.dut).strength, 0.0316f, 1e-4f);  // -30 dB
    Send(r, NOISE_DAMPER_STIFFNESS, 52.0f);
    EXPECT_NEAR(noise_damper_state(r.dut).cutoff, 64.0f, 1e-3f);
    const std::string body = xj3test::SaveBody(r.dut);
    Rig b(create_noise_damper("44100 1024 500 1 damper"));
    xj3test::LoadBody(b.dut, body);
    EXPECT_EQ(b.Get(NOISE_DAMPER_BALANCE), 64.0f);
    EXPECT_EQ(b.Get(NOISE_DAMPER_STRENGTH), r.Get(NOISE_DAMPER_STRENGTH));
    std::vector<int> posted;
    for (const param_message& m : b.writer.messages) posted.push_back(m.param_id);
    EXPECT_EQ(posted, (std::vector<int>{1, 3, 2}));
}

}  // namespace

}  // namespace wave_guide_test
