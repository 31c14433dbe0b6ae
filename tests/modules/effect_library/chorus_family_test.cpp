// The library's choruses and flangers (qvn_flanger, qvn_chorus,
// qvn_stereo_chorus, flanger, stereo_chorus) and the soundboard.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "modular/module.h"
#include "modules/effect_library/dsp/chorus_family.h"
#include "modules/effect_library/dsp/soundboard.h"
#include "modules/effect_library/dsp/swept_delay.h"
#include "modules/effect_library/flanger.h"
#include "modules/effect_library/qvn_chorus.h"
#include "modules/effect_library/qvn_flanger.h"
#include "modules/effect_library/soundboard.h"
#include "tests/support/module_rig.h"
#include "tests/support/record_state.h"

namespace effect_library_test {

using namespace qvn::effect_library;
using xj3test::LoadBody;
using xj3test::Rig;
using xj3test::SaveBody;

namespace {

// Compares absolute frames, so a test that has already played must pass its current frame as the
// position.
float Impulse(int64_t f, int64_t at) { return f == at ? 1.0f : 0.0f; }

// ---- qvn_flanger, qvn_chorus, qvn_stereo_chorus ----

TEST(QvnFlanger, CentredPhaseDelaysByExactlyTheSetTime) {
    Rig r(create_qvn_flanger("48000 1024 f"));
    ASSERT_NE(r.dut, nullptr);
    // Mix 1 leaves only the delayed signal, so the input itself must not show at frame 0 of the
    // impulse.
    LoadBody(r.dut, " mix 1");  // loaded: no glide
    r.Play(2048);          // the tap walks from 1.2 ms to 1 ms
    const ChorusFamily& k = QvnFlangerKernelOf(r.dut);
    // 1 ms at 48000 Hz is 48 samples, and the kernel keeps half a sample less. The tap holds 47.5
    // as a whole part of 47 and a fraction of 32, and the impulse still arrives undivided at frame
    // 48.
    EXPECT_FLOAT_EQ(k.TargetDelay(), 47.5f);
    EXPECT_EQ(k.Tap(0).t, 47);
    EXPECT_EQ(k.Tap(0).f, 32);
    const int64_t at = r.now;
    // The start frame is captured by value because the rig's own counter moves on while it plays.
    r.input_fn[1] = [at](int64_t f) { return Impulse(f, at); };
    r.Play(200);
    const std::vector<float>& y = r.Played(1);
    for (int64_t i = 0; i < 200; ++i) {
        const float expected = i == 48 ? 1.0f : 0.0f;
        EXPECT_NEAR(y[static_cast<size_t>(at + i)], expected, 1e-6f) << i;
    }
}

// No mix is set, so the defaults apply. Input 2 gets a slow sweep to show that modulation leaves
// no trace either; the comparison is exact, with a dry gain of 0.7 for the stereo chorus and 1 for
// the others.
TEST(QvnChorusFamily, MixZeroIsTheDryShareAlone) {
    struct Case {
        t_module* (*create)(const char*);
        float dry;
    } cases[] = {{create_qvn_flanger, 1.0f}, {create_qvn_chorus, 1.0f}, {create_qvn_stereo_chorus, 0.7f}};
    for (const Case& c : cases) {
        Rig r(c.create("44100 1024 c"));
        r.input_fn[1] = [](int64_t f) { return std::sin(0.05f * static_cast<float>(f)); };
        r.input_fn[2] = [](int64_t f) { return std::sin(0.001f * static_cast<float>(f)); };
        r.Play(3000);
        for (int o = 1; o <= r.dut->n_outputs; ++o)
            for (int64_t f = 0; f < 3000; f += 7)
                ASSERT_EQ(r.Played(o)[static_cast<size_t>(f)], c.dry * std::sin(0.05f * static_cast<float>(f)))
                    << r.dut->type_key << " output " << o << " frame " << f;
    }
}

// One block must post exactly one message. The delay is reported under parameter 5 by the mono
// modules and under 10 by the stereo chorus.
TEST(QvnChorusFamily, FirstBlockPostsTheDefaultDelay) {
    struct Case {
        t_module* (*create)(const char*);
        int id;
        int value;
    } cases[] = {{create_qvn_flanger, 5, 10}, {create_qvn_chorus, 5, 10}, {create_qvn_stereo_chorus, 10, 10}};
    for (const Case& c : cases) {
        Rig r(c.create("44100 1024 c"));
        r.Run();
        ASSERT_EQ(r.writer.messages.size(), 1u) << r.dut->type_key;
        EXPECT_EQ(r.writer.messages[0].param_id, c.id);
        EXPECT_EQ(r.writer.messages[0].value.as_int, c.value);
    }
}

TEST(QvnChorusFamily, MessageGlidesOverFourThousandFramesWhileALoadJumps) {
    // 20 ms is 882 samples, less half a sample: 881.5.
    const float target = 44100.0f * 0.001f * 20.0f - 0.5f;
    Rig glide(create_qvn_chorus("44100 1024 c"));
    glide.Run();
    glide.Set(1, 20.0f);
    glide.Play(2000);
    const float halfway = QvnChorusKernelOf(glide.dut).TargetDelay();
    // After 2000 of the 4000 frames the delay must be well on its way but clearly short of 881.5,
    // which rules out both a jump and a stalled glide.
    EXPECT_GT(halfway, 300.0f);
    EXPECT_LT(halfway, target - 50.0f);
    // Brings the total to 4100 frames, just past the end of the glide, so the target must be
    // reached exactly.
    glide.Play(2100);
    EXPECT_FLOAT_EQ(QvnChorusKernelOf(glide.dut).TargetDelay(), target);

    Rig jump(create_qvn_chorus("44100 1024 c"));
    jump.Run();
    LoadBody(jump.dut, " delay 20");
    // One frame is enough, since a loaded value skips the glide.
    jump.Run(1);
    EXPECT_FLOAT_EQ(QvnChorusKernelOf(jump.dut).TargetDelay(), target);
}

TEST(QvnChorusFamily, TapsWalkOneSamplePerSampleAndStayInsideTheLine) {
    Rig r(create_qvn_flanger("44100 1024 f"));
    // 5 ms is 220.5 samples, so the target is 220, which the tap can reach within the 512 frames
    // played next at one sample per frame.
    LoadBody(r.dut, " delay 5 depth 1");
    r.Play(512);
    const ChorusFamily& k = QvnFlangerKernelOf(r.dut);
    // A modulation of -1 at full depth asks for delay 0: held at 2.
    r.Fill(2, -1.0f);
    int32_t before = k.Tap(0).t;
    // Running single frames makes each pass one step of the tap, so a drop of more than 1 would be
    // a jump. 400 frames cover the 218 steps from 220 down to 2.
    for (int i = 0; i < 400; ++i) {
        r.Run(1);
        ASSERT_GE(k.Tap(0).t, before - 1);
        before = k.Tap(0).t;
    }
    EXPECT_EQ(k.Tap(0).t, 2);
    r.Fill(2, 1.0e6f);  // far beyond the line
    // Climbing from 2 to 8189 takes 8187 frames at one sample each, so 9000 is enough to reach the
    // upper limit.
    r.Play(9000);
    EXPECT_EQ(k.Tap(0).t, 8189);
    // A NaN on the modulation input must not reach the output through the tap position.
    r.Fill(2, std::nanf(""));
    r.Run();
    for (float y : r.OutFrames()) ASSERT_TRUE(std::isfinite(y));
}

TEST(QvnChorusFamily, FourTapsComeInOnTheNextControlUpdate) {
    Rig r(create_qvn_stereo_chorus("44100 1024 c"));
    r.Run();
    EXPECT_EQ(QvnChorusKernelOf(r.dut).Voices(), 2);
    r.Set(2, 1.0f);
    // The voice count does not change with the message itself but at a control update, which falls
    // within these 10 frames.
    r.Run(10);
    EXPECT_EQ(QvnChorusKernelOf(r.dut).Voices(), 4);
    r.Set(2, 0.0f);
    r.Run(10);
    EXPECT_EQ(QvnChorusKernelOf(r.dut).Voices(), 2);
}

// ---- flanger, stereo_chorus ----

TEST(Flanger, LongestKnobIsFourThousandSamplesAtAnyRate) {
    for (int rate : {44100, 48000, 96000}) {
        const std::string text = std::to_string(rate) + " 1024 0.0038 0 0 0 f";
        Rig r(create_flanger(text.c_str()));
        // The knob's top value is delivered as an integer controller, not as a delay in seconds,
        // so the same position must give the same 4096 samples at 44100, 48000 and 96000 Hz.
        r.Deliver(1, 127, PARAM_OLD_SCHOOL_INT);
        EXPECT_EQ(SweptDelayOf(r.dut).Target(0), 4096.0f) << rate;
        EXPECT_EQ(r.Get(1), 127.0f);
        // The time shown is in whole milliseconds and adds the half sample back: 4096.5 samples
        // are 92.9 ms at 44100 Hz, shown as 92, and 42.7 ms at 96000 Hz, shown as 42.
        EXPECT_EQ(r.Get(5), std::trunc(4096.5f / static_cast<float>(rate) * 1000.0f)) << rate;
    }
}

TEST(Flanger, StillSweepDelaysByTheSetTimeAndFeedsBack) {
    Rig r(create_flanger("48000 1024 0.001 0.5 0 1 f"));  // D = 47.5: an exact 48-sample echo
    r.input_fn[1] = [](int64_t f) { return Impulse(f, 0); };
    r.Play(200);
    const std::vector<float>& y = r.Played(1);
    for (int64_t i = 0; i < 200; ++i) {
        // Echoes every 48 samples, each half the one before.
        const float expected = i > 0 && i % 48 == 0 ? std::ldexp(1.0f, -static_cast<int>(i / 48 - 1)) : 0.0f;
        EXPECT_NEAR(y[static_cast<size_t>(i)], expected, 1e-6f) << i;
    }
}

TEST(StereoChorus, CrossFeedbackAloneIsAPingPong) {
    Rig r(create_stereo_chorus("48000 1024 0.001 0 0 1 c"));
    // 64 must come out as exactly 0.5: 64 / 127 would be 0.504 and miss the tolerance below.
    r.Deliver(5, 64, PARAM_OLD_SCHOOL_INT);  // cross feedback 0.5
    r.input_fn[1] = [](int64_t f) { return Impulse(f, 0); };
    r.Play(200);
    const std::vector<float>& left = r.Played(1);
    const std::vector<float>& right = r.Played(2);
    // Only the left input gets the impulse. It leaves on the left at 48, crosses to the right at
    // half level at 96 and returns to the left at a quarter at 144; own-side feedback is 0, so the
    // opposite side is silent at 48 and 96.
    EXPECT_NEAR(left[48], 1.0f, 1e-6f);
    EXPECT_NEAR(right[48], 0.0f, 1e-6f);
    EXPECT_NEAR(right[96], 0.5f, 1e-6f);
    EXPECT_NEAR(left[96], 0.0f, 1e-6f);
    EXPECT_NEAR(left[144], 0.25f, 1e-6f);
}

TEST(StereoChorus, InverterSweepsTheSidesApart) {
    Rig r(create_stereo_chorus("44100 1024 0.005 0 0.5 0.5 c"));
    r.Deliver(10, 1, PARAM_OLD_SCHOOL_INT);
    // Read before the modulation is applied. Both sides are measured against this one value, since
    // they share the set time until the inverter turns the right side's sweep around.
    const int32_t start = SweptDelayOf(r.dut).WholeDelay(0);
    r.Fill(3, 1.0f);
    // With input 3 at 1, one block has to move the left delay up and the right delay down by more
    // than 50 samples.
    r.Run();
    EXPECT_GT(SweptDelayOf(r.dut).WholeDelay(0), start + 50);
    EXPECT_LT(SweptDelayOf(r.dut).WholeDelay(1), start - 50);
    EXPECT_EQ(r.Get(10), 1.0f);
}

TEST(StereoChorus, StateReloadsAndIgnoresTheSampleLines) {
    Rig a(create_stereo_chorus("44100 1024 0.004 0.2 0.3 0.4 a"));
    a.Deliver(2, 100, PARAM_OLD_SCHOOL_INT);
    a.Deliver(5, 30, PARAM_OLD_SCHOOL_INT);
    a.Deliver(10, 1, PARAM_OLD_SCHOOL_INT);
    const std::string text = SaveBody(a.dut);
    Rig b(create_stereo_chorus("44100 1024 0.001 0 0 0 b"));
    // The second module starts from other values, so a match can only come from the loaded text.
    // The added sample positions must be accepted without moving the delay away from the one its
    // knobs ask for.
    LoadBody(b.dut, text + " sample_fdelay_l 9 sample_idelay_r 3");
    for (int id = 1; id <= 10; ++id) EXPECT_EQ(b.Get(id), a.Get(id)) << id;
    EXPECT_EQ(SweptDelayOf(b.dut).Target(0), SweptDelayOf(a.dut).Target(0));

    Rig f(create_flanger("44100 1024 0.004 0.2 0.3 0.4 f"));
    Rig g(create_flanger("44100 1024 0.001 0 0 0 g"));
    LoadBody(g.dut, SaveBody(f.dut));
    for (int id = 1; id <= 5; ++id) EXPECT_EQ(g.Get(id), f.Get(id)) << id;
}

// ---- soundboard ----

TEST(Soundboard, LineLengthsFollowRateRatioAndPreset) {
    struct Case {
        const char* text;
        const char* state;  // applied after creation, or empty
        float ratio;
        // All expected lengths are prime, close to the plainly scaled value: the first line has
        // 239 samples at ratio 1, and 0.7 * 239 = 167.3 gives 167. At 48000 Hz that becomes about
        // 182 and lands on 181. Two diffusers may share a length, as 31 and 13 do here.
        int32_t l[4], s[4];
    } cases[] = {
        {"44100 1024 s", "", 0.7f, {167, 199, 233, 283}, {29, 31, 41, 47}},
        {"44100 1024 s", " size_ratio 1", 1.0f, {239, 283, 331, 409}, {43, 47, 61, 71}},
        {"48000 1024 s", "", 0.7f, {181, 211, 251, 313}, {31, 31, 43, 53}},
        {"44100 1024 s", " size_ratio 0.3 type 2", 0.3f, {13, 23, 31, 43}, {13, 13, 17, 19}},
    };
    for (const Case& c : cases) {
        Rig r(create_soundboard(c.text));
        ASSERT_NE(r.dut, nullptr);
        if (*c.state) LoadBody(r.dut, c.state);
        const Soundboard& net = SoundboardOf(r.dut);
        EXPECT_FLOAT_EQ(SoundboardRatio(r.dut), c.ratio);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(net.LineLength(i), c.l[i]) << c.text << c.state << " line " << i;
            EXPECT_EQ(net.DiffuserLength(i), c.s[i]) << c.text << c.state << " line " << i;
        }
        r.input_fn[1] = [](int64_t f) { return Impulse(f, 0); };
        r.Play(4096);
        for (float y : r.Played(1)) ASSERT_TRUE(std::isfinite(y));
    }
}

TEST(Soundboard, SizeZonesAndStereoSpread) {
    Rig r(create_soundboard("44100 1024 s"));
    EXPECT_FLOAT_EQ(SoundboardSize(r.dut), 48.0f / 127.0f);
    EXPECT_EQ(r.Get(1), 1.0f);
    // The parameter picks a zone rather than a size: zone 1 is the default ratio of 0.7, 3 is 1.3
    // and 4 is 2. Reading it back returns the zone number.
    r.Deliver(1, 4, PARAM_OLD_SCHOOL_INT);
    EXPECT_FLOAT_EQ(SoundboardSize(r.dut), 144.0f / 127.0f);
    EXPECT_FLOAT_EQ(SoundboardRatio(r.dut), 2.0f);
    EXPECT_EQ(r.Get(1), 4.0f);
    r.Deliver(1, 3, PARAM_OLD_SCHOOL_INT);
    EXPECT_FLOAT_EQ(SoundboardRatio(r.dut), 1.3f);

    // Stereo 0: one signal on both sides; stereo 127 spreads after 4000 frames.
    r.input_fn[1] = [](int64_t f) { return std::sin(0.3f * static_cast<float>(f)) * (f % 500 < 20 ? 1.0f : 0.0f); };
    r.Play(1024);
    EXPECT_EQ(r.Played(1), r.Played(2));
    r.Deliver(9, 127, PARAM_OLD_SCHOOL_INT);
    r.Play(2000);
    // 2000 frames into the 4000-frame glide the spread must lie between its ends; the 2100 frames
    // that follow pass the end.
    const float halfway = SoundboardOf(r.dut).Spread();
    EXPECT_GT(halfway, 0.1f);
    EXPECT_LT(halfway, 0.95f);
    r.Play(2100);
    EXPECT_FLOAT_EQ(SoundboardOf(r.dut).Spread(), std::sin(1.5707951f));
    EXPECT_NE(r.Played(1).back(), r.Played(2).back());
}

TEST(Soundboard, ReadingThePresetLeavesTheResonanceAlone) {
    // Two equal modules get the same input, and the only difference is the question put to one of
    // them between blocks. Any side effect of reading parameter 8 would make the second half of
    // the sound differ.
    Rig asked(create_soundboard("44100 1024 a"));
    Rig quiet(create_soundboard("44100 1024 q"));
    for (Rig* r : {&asked, &quiet}) {
        r->input_fn[1] = [](int64_t f) { return Impulse(f, 0); };
        r->Play(512);
    }
    EXPECT_EQ(asked.Get(8), 0.0f);
    for (Rig* r : {&asked, &quiet}) r->Play(512);
    EXPECT_EQ(asked.Played(1), quiet.Played(1));
    // Shows that the resonance is still ringing at the end, so the equality above is not just
    // silence compared with silence.
    EXPECT_NE(asked.Played(1).back(), 0.0f);
}

TEST(Soundboard, SwitchingOffFadesThenCopiesAndOnStartsCleared) {
    Rig r(create_soundboard("44100 1024 s"));
    r.input_fn[1] = [](int64_t f) { return std::sin(0.02f * static_cast<float>(f)); };
    r.Play(2048);
    r.Deliver(7, 0, PARAM_OLD_SCHOOL_INT);
    r.Run(200);  // halfway through the 441-frame fade
    // 200 of 441 frames leave about 0.55, in the middle of the accepted range.
    const float level = SoundboardOf(r.dut).On();
    EXPECT_GT(level, 0.4f);
    EXPECT_LT(level, 0.7f);
    r.Deliver(7, 1, PARAM_OLD_SCHOOL_INT);  // back on before the fade ended: from where it is
    r.Run(1);
    // A restart of the fade from 0 would fall below the level read before, so a higher value shows
    // it continued from there.
    EXPECT_GT(SoundboardOf(r.dut).On(), level);
    r.Deliver(7, 0, PARAM_OLD_SCHOOL_INT);
    // Lets the 441-frame fade run out before the start frame is taken, so the exact comparison
    // below covers only frames that are plain copies of the input.
    r.Play(2048);
    const int64_t at = r.now;
    r.Play(512);
    for (int64_t f = at; f < at + 512; ++f)
        ASSERT_EQ(r.Played(1)[static_cast<size_t>(f)], std::sin(0.02f * static_cast<float>(f)));
    EXPECT_EQ(r.Get(7), 0.0f);
    EXPECT_NE(SaveBody(r.dut).find("bypass"), std::string::npos);
}

TEST(Soundboard, ExtremeSettingsStayFinite) {
    Rig r(create_soundboard("22050 1024 s"));
    LoadBody(r.dut, " size_ratio 50 diffusion -0.95 decay 100 cutoff 0.05");
    EXPECT_LT(SoundboardOf(r.dut).LineLength(3), Soundboard::kLineSize);
    r.Deliver(1, 4, PARAM_OLD_SCHOOL_INT);  // ratio 2: the diffusers' coefficient would pass 1
    r.input_fn[1] = [](int64_t f) { return (f % 97) == 0 ? 1.0f : 0.0f; };
    // Two seconds at this rate, with a pulse every 97 frames, give a loop gain above 1 time to
    // grow past the range of a float.
    r.Play(44100);
    for (float y : r.Played(1)) ASSERT_TRUE(std::isfinite(y));
    Rig zero(create_soundboard("44100 1024 z"));
    // A ratio of 0 asks for lines of no length at all; the network must still run and give finite
    // output.
    LoadBody(zero.dut, " size_ratio 0");
    zero.input_fn[1] = [](int64_t f) { return Impulse(f, 0); };
    zero.Play(4096);
    for (float y : zero.Played(2)) ASSERT_TRUE(std::isfinite(y));
}

}  // namespace

}  // namespace effect_library_test
