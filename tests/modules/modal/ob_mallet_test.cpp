/*
 * Drives the ob and qvn variants of a mallet module through a test rig and checks both the
 * rendered sound and the state of the kernel behind it. Settings are delivered as messages, the
 * trigger signal is written into input 1, the module runs chunk by chunk, and output 1 is
 * collected into one vector. Module state carries over from one render to the next, so the order
 * of strikes, settings and silent stretches inside a test matters. Comparisons between variants or
 * settings use separate rigs, so that no ringing leaks from one case into another.
 */
#include "modules/modal/ob_mallet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "modules/modal/dsp/noisy_mallet.h"
#include "modules/modal/modal_factories.h"
#include "tests/support/module_rig.h"
#include "tests/support/record_state.h"
#include "tests/support/sound_measures.h"

namespace modal_test {

namespace {

using namespace qvn::modal;
using xj3test::Rig;

struct MalletRig : Rig {
    explicit MalletRig(bool qvn, const char* text = "44100 1024 mallet")
        : Rig(qvn ? create_qvn_mallet(text) : create_ob_mallet(text)) {}
    NoisyMallet& K() const { return MalletKernel(dut); }
    void Old(int id, int v) const { Deliver(id, static_cast<float>(v), PARAM_OLD_SCHOOL_INT); }
    // `frames` samples with the trigger from `trigger(frame)`.
    template <class F>
    std::vector<float> Render(int frames, F trigger) {
        // Frames are split into runs of at most kChunk, because the rig's buffers are filled and
        // read one chunk at a time. The trigger function gets the frame counted from the start of
        // this call, so its index restarts at 0 on the next call while the module keeps its state.
        std::vector<float> out;
        for (int done = 0; done < frames;) {
            const int n = std::min(frames - done, xj3test::kChunk);
            for (int i = 0; i < n; ++i) In(1)[i] = trigger(done + i);
            Run(n);
            out.insert(out.end(), Out(1), Out(1) + n);
            done += n;
        }
        return out;
    }
    // The one-sample pulse leaves the trigger low afterwards, so a second call on the same rig
    // gives a fresh rising edge and strikes again.
    std::vector<float> Strike(int frames = 512) {
        return Render(frames, [](int i) { return i == 0 ? 1.0f : 0.0f; });
    }
};

std::vector<float> Silence(MalletRig& rig, int frames) {
    return rig.Render(frames, [](int) { return 0.0f; });
}

// With the amount at its default, the ob kind mixes differently for a triggered strike (0.125) and
// a manual one (0.5), while the qvn kind uses 0.25 for both.
TEST(NoisyMallet, NoiseMixAtZeroAmount) {
    const struct {
        bool qvn;
        float strike, manual;
    } cases[] = {{false, 0.125f, 0.5f}, {true, 0.25f, 0.25f}};
    for (const auto& c : cases) {
        MalletRig rig(c.qvn);
        rig.Strike();
        EXPECT_NEAR(rig.K().Mix(), c.strike, 1e-6) << c.qvn;
        rig.Old(kMalletManual, 1);
        // The manual strike is picked up while audio is processed, so a few frames must run before
        // the mix is read.
        Silence(rig, 16);
        EXPECT_NEAR(rig.K().Mix(), c.manual, 1e-6) << c.qvn;
    }
}

// The expected values fit atan(2a - 1) / pi + 0.5, where a is the amount plus its companion: a = 0
// gives 0.25, a = 0.5 gives 0.5 and a = 4 gives 0.955.
TEST(NoisyMallet, QvnMixTakesTheAmountOffsetAndSnapsNearItsEnds) {
    MalletRig rig(true);
    rig.Set(kMalletNoiseAmount + 2743, 0.5f);  // the amount's companion
    rig.Strike();
    EXPECT_NEAR(rig.K().Mix(), 0.5f, 1e-6);
    rig.Set(kMalletNoiseAmount + 2743, 0.0f);
    rig.Set(kMalletNoiseAmount, 4.0f);  // atan(7) / pi + 0.5 = 0.955: a manual strike makes it 1
    rig.Old(kMalletManual, 1);
    Silence(rig, 16);
    EXPECT_EQ(rig.K().Mix(), 1.0f);
    rig.Strike();  // below 0.999 at a strike: kept
    EXPECT_NEAR(rig.K().Mix(), std::atan(7.0f) / 3.14159265f + 0.5f, 1e-5);
}

// Holding the trigger must match a one-sample pulse sample for sample. The third rig drops the
// trigger for frames 1000 to 1499, so its second strike starts at 1500, where the held rig has
// already decayed below 1e-9.
TEST(NoisyMallet, HeldTriggerStrikesOnce) {
    for (bool qvn : {false, true}) {
        MalletRig held(qvn), pulse(qvn), again(qvn);
        const std::vector<float> a = held.Render(3000, [](int) { return 1.0f; });
        const std::vector<float> b = pulse.Strike(3000);
        const std::vector<float> c = again.Render(3000, [](int i) { return i < 1000 || i >= 1500 ? 1.0f : 0.0f; });
        EXPECT_EQ(a, b) << qvn;
        EXPECT_GT(xj3test::PeakOf(a, 0, 200), 1e-4) << qvn;
        // Falling below 0.1 and rising again strikes again.
        EXPECT_LT(xj3test::PeakOf(a, 1500, 1700), 1e-9) << qvn;
        EXPECT_GT(xj3test::PeakOf(c, 1500, 1700), 1e-4) << qvn;
    }
}

TEST(NoisyMallet, ForceFilterGainIsTheSameAtCdRate) {
    for (float rate : {44100.0f, 48000.0f}) {
        MalletBiquad ob, qvn;
        const std::string text = std::to_string(static_cast<int>(rate)) + " 1024 m";
        MalletRig r_ob(false, text.c_str()), r_qvn(true, text.c_str());
        r_ob.Strike(4);
        r_qvn.Strike(4);
        ob = r_ob.K().ForceFilter();
        qvn = r_qvn.K().ForceFilter();
        EXPECT_FLOAT_EQ(ob.a1, qvn.a1);
        EXPECT_FLOAT_EQ(ob.a2, qvn.a2);
        EXPECT_NEAR(ob.b1 / qvn.b1, rate * 0.0025f / 110.25f, 1e-5) << rate;
        EXPECT_FLOAT_EQ(ob.b0 * 2.0f, ob.b1);
    }
    // The designs stay stable past Nyquist: w is limited to 2.9919932.
    MalletBiquad f;
    // A cutoff of 1e6 Hz at 44100 would give w of about 142 without the limit. In a normalised
    // biquad a2 is the product of the poles, so it has to stay below 1 for a stable filter.
    NoisyMallet::DesignForce(f, 1e6f, 44100.0f, 110.25f);
    EXPECT_LT(f.a2, 1.0f);
    EXPECT_GT(f.a2, 0.0f);
}

TEST(NoisyMallet, ManualTriggerStrikesOnlyWhileOn) {
    MalletRig rig(false);
    rig.Old(kMalletOnOff, 0);
    rig.Old(kMalletManual, 1);
    EXPECT_EQ(xj3test::PeakOf(Silence(rig, 512)), 0.0);
    // The manual strike sent while the module was off must not be kept and played once it is
    // switched on; it takes a new message to strike.
    rig.Old(kMalletOnOff, 1);
    EXPECT_LT(xj3test::PeakOf(Silence(rig, 512)), 1e-12);
    rig.Old(kMalletManual, 1);
    EXPECT_GT(xj3test::PeakOf(Silence(rig, 512)), 1e-4);
    rig.Old(kMalletManual, 2);  // only 1 triggers
    Silence(rig, 2048);
    EXPECT_LT(xj3test::PeakOf(Silence(rig, 512)), 1e-9);
}

// Both rigs are stopped 20 frames into the same strike, so their filters still hold energy. Only
// one is switched off and on again; the control shows that the sound would otherwise still be
// ringing.
TEST(NoisyMallet, OffSilencesOnceAndOnAgainStartsFromSilentFilters) {
    MalletRig rig(false), control(false);
    rig.Strike(20);
    control.Strike(20);
    rig.Old(kMalletOnOff, 0);
    rig.Run();
    for (int i = 0; i < xj3test::kChunk; ++i) ASSERT_EQ(rig.Out(1)[i], 0.0f);
    // A marker in the output buffer shows whether the module writes to it: the first run after
    // switching off clears the output, and later runs leave it alone.
    rig.Out(1)[3] = 0.5f;
    rig.Run();
    EXPECT_EQ(rig.Out(1)[3], 0.5f);
    rig.Old(kMalletOnOff, 1);
    EXPECT_LT(xj3test::PeakOf(Silence(rig, 64)), 1e-12);
    EXPECT_GT(xj3test::PeakOf(Silence(control, 64)), 1e-6);
}

// A NaN that reached a recursive filter would stay in its feedback for good. The test therefore
// checks the output during the bad modulation, then returns the input to 0 and expects a later
// strike to be finite and audible.
TEST(NoisyMallet, NonFiniteModulationLeavesNoTrace) {
    MalletRig rig(false);
    rig.Old(kMalletStrengthMod, 127);
    rig.Fill(2, std::numeric_limits<float>::quiet_NaN());
    rig.Strike();
    for (int i = 0; i < xj3test::kChunk; ++i) ASSERT_TRUE(std::isfinite(rig.Out(1)[i]));
    rig.Fill(2, 0.0f);
    const std::vector<float> out = rig.Render(1024, [](int i) { return i > 100 && i < 200 ? 1.0f : 0.0f; });
    for (float v : out) ASSERT_TRUE(std::isfinite(v));
    EXPECT_GT(xj3test::PeakOf(out), 1e-4);
}

// Each stored setting gets a fresh rig and must reproduce the reference exactly, sample for
// sample, so a setting that starts to affect the sound fails here.
TEST(NoisyMallet, StoredOnlySettingsLeaveTheSound) {
    MalletRig reference(false);
    const std::vector<float> expected = reference.Strike(1024);
    for (int id : {kMalletForceType, kMalletStiffnessEmphasis, kMalletNoiseEmphasis}) {
        MalletRig rig(false);
        rig.Old(id, 100);
        EXPECT_EQ(rig.Strike(1024), expected) << id;
    }
    // The noise type makes the next strike redesign the noise filter.
    MalletRig rig(false);
    rig.Old(kMalletNoiseType, 100);
    EXPECT_NE(rig.Strike(1024), expected);
    MalletBiquad designed;
    NoisyMallet::DesignNoise(designed, 1000.0f, 44100.0f, 0.71428573f);
    EXPECT_FLOAT_EQ(rig.K().NoiseFilter().a2, designed.a2);
}

// Only the companion is set, so the check fails if a change to it does not lead to a redesign at
// the next strike. One octave up turns 1000 Hz into 2000 Hz.
TEST(NoisyMallet, QvnNoiseFrequencyCompanionMarksTheNoiseFilter) {
    MalletRig rig(true);
    rig.Set(kMalletNoiseFrequency + 2743, 1.0f);  // one octave up
    rig.Strike(4);
    MalletBiquad designed;
    NoisyMallet::DesignNoise(designed, 1000.0f * 2.0f, 44100.0f, 0.71428573f);
    EXPECT_NEAR(rig.K().NoiseFilter().a1, designed.a1, 1e-4);
    EXPECT_NEAR(rig.K().NoiseFilter().a2, designed.a2, 1e-4);
}

// These ids lie 2743 above the base ids 3, 7 and 8, the same offset as for the companions set in
// the tests above.
TEST(NoisyMallet, CompanionsBelongToTheQvnKindOnly) {
    MalletRig ob(false), qvn(true);
    for (int id : {2746, 2750, 2751}) {
        EXPECT_EQ(module_find_parameter_by_id(ob.dut, id), nullptr) << id;
        ASSERT_NE(module_find_parameter_by_id(qvn.dut, id), nullptr) << id;
    }
    EXPECT_STREQ(module_find_parameter_by_id(qvn.dut, 2746)->param->GetName(), "stiffness_auto_modulator");
}

TEST(NoisyMallet, StateTextHasTwelveKeysAtWidthTwentySix) {
    MalletRig rig(false);
    std::istringstream in(xj3test::SaveBody(rig.dut));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 12u);
    // Three blanks, the key padded to 26 and one more blank put the value at column 30. The
    // spelling of the key is part of the saved format and must not be corrected.
    EXPECT_EQ(lines[0], "   strenght                   0.1");
    EXPECT_EQ(lines[4], "   stiffness_emphasis         1");
    EXPECT_EQ(lines[11], "   module_on_off              1");

    MalletRig loaded(true);
    loaded.dut->saved = 1;
    xj3test::LoadBody(loaded.dut, "  stiffness 1234\n  noise_type 2\n  module_on_off 0\n");
    EXPECT_FLOAT_EQ(module_find_parameter_by_id(loaded.dut, kMalletStiffness)->param->GetInternalValue(), 1234.0f);
    EXPECT_FALSE(loaded.K().On());
    // Loading posts one message more than there are keys: the on/off setting comes twelfth and the
    // manual trigger last.
    ASSERT_EQ(loaded.writer.messages.size(), 13u);
    EXPECT_EQ(loaded.writer.messages[11].param_id, kMalletOnOff);
    EXPECT_EQ(loaded.writer.messages[12].param_id, kMalletManual);
}

}  // namespace

}  // namespace modal_test
