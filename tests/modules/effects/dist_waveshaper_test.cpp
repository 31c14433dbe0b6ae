// The waveshaper distortions: the bypass, the curve text the interface
// draws, the delay of each oversampling choice, the tone shelves and the mix.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "modular/module.h"
#include "modules/effects/dist_waveshaper.h"
#include "tests/support/module_rig.h"
#include "tests/support/sound_measures.h"

namespace effects_test {

using xj3test::Rig;

namespace {

using namespace qvn::effects;

using Dist = DistWaveshaperModule;

// Runs one block as long as the vector, so a test can play 4 or 8 frames as easily as 512. The
// module keeps its state from one call to the next on the same rig, and the result is a copy that
// later runs leave alone.
std::vector<float> RunBlock(const Rig& r, const std::vector<float>& in) {
    std::copy(in.begin(), in.end(), r.In(1));
    r.Run(static_cast<int32_t>(in.size()));
    return std::vector<float>(r.Out(), r.Out() + in.size());
}

// Asks the module as its interface would and copies the string out of the pointer in the answer.
// The checks are EXPECT because ASSERT cannot be used in a function that returns a value.
std::string CurveText(t_module* m) {
    param_message answer{};
    EXPECT_EQ(m->get_parameter(m, Dist::kCurveTextId, &answer), 0);
    EXPECT_EQ(answer.kind, PARAM_STRING);
    return *static_cast<const std::string*>(answer.value.as_ptr);
}

// Both rigs are set to strong distortion first, so an output exactly equal to the input can only
// come from the bypass or from the mix.
TEST(DistWaveshaper, OffCopiesAndMixZeroGivesTheExactInput) {
    const std::vector<float> x = xj3test::Noise(512, 0.9f, 987654321u);
    Rig off(create_dist_waveshaper("44100 1024 d"));
    off.Set(Dist::kShapeId, 4.0f);  // Metal
    off.Set(Dist::kPreGainId, 100.0f);
    off.Set(Dist::kOnOffId, 0.0f);
    EXPECT_EQ(RunBlock(off, x), x);

    Rig dry(create_dist_waveshaper_with_tone("44100 1024 d"));
    dry.Set(Dist::kShapeId, 6.0f);  // Destroyer
    dry.Set(Dist::kPreGainId, 100.0f);
    dry.Set(DistWaveshaperWithToneModule::kToneId, 3.0f);
    dry.Set(DistWaveshaperWithToneModule::kMixId, 0.0f);
    RunBlock(dry, x);  // the mix glides to 0 within 441 samples
    // The first block still holds the 441-frame glide. This second one runs wholly at mix 0, so it
    // can be compared sample for sample.
    EXPECT_EQ(RunBlock(dry, x), x);

    // Whatever comes in, what goes out is finite (the shapers and filters recover).
    Rig wet(create_dist_waveshaper_with_tone("44100 1024 d"));
    wet.Set(Dist::kShapeId, 2.0f);
    std::vector<float> bad = x;
    bad[10] = std::numeric_limits<float>::quiet_NaN();
    bad[20] = std::numeric_limits<float>::infinity();
    for (float y : RunBlock(wet, bad)) ASSERT_TRUE(std::isfinite(y));
    // A clean block on the same rig shows that neither the NaN nor the infinity stayed behind in a
    // filter's history.
    for (float y : RunBlock(wet, x)) ASSERT_TRUE(std::isfinite(y));
}

TEST(DistWaveshaper, CurveTextFollowsShapeAndBiasOnly) {
    Rig r(create_dist_waveshaper("44100 1024 d"));
    const std::string nothing = CurveText(r.dut);
    // rfind from position 0 can only match at the start, so this is a prefix test. The default
    // shape draws the line y = x in steps of 0.08: -4, -3.92, -3.84.
    EXPECT_EQ(nothing.rfind("a -4 2 4 -2 m -4 0 l 4 0 m 0 2 l 0 -2 m -4 -4 l -3.92 -3.92 l -3.84 -3.84 ", 0), 0u)
        << nothing;
    // 20 is the length of the expected ending, its double space before the e included.
    EXPECT_EQ(nothing.substr(nothing.size() - 20), "l 3.92 3.92 l 4 4  e") << nothing;

    r.Set(Dist::kShapeId, 7.0f);  // Vantrel Tube
    r.Set(Dist::kBiasId, 0.1f);
    const std::string tube = CurveText(r.dut);
    // With the bias at 0.1 the vertical line moves from 0 to 0.1 and the horizontal one from 0 to
    // 0.095, and the curve no longer starts at -4 -4.
    EXPECT_NE(tube.find("m -4 0.095 l 4 0.095 m 0.1 2 l 0.1 -2 m -4 -0.875 "), std::string::npos) << tube;
    EXPECT_NE(tube.find("l 4 0.5  e"), std::string::npos) << tube;

    // Both settings change the sound, yet the text must stay identical to the last character.
    r.Set(Dist::kPreGainId, 8.0f);
    r.Set(Dist::kOversamplingId, 3.0f);
    EXPECT_EQ(CurveText(r.dut), tube);
    // The text is neither saved nor settable.
    std::ostringstream state;
    r.dut->save_state(r.dut, state, "");
    EXPECT_EQ(state.str().find("a -4"), std::string::npos);
}

TEST(DistWaveshaper, EachOversamplingChoiceDelaysAsItsChain) {
    struct Case {
        int oversampling;
        size_t peak;
    };
    // Metal stays linear for a small impulse; the 20 Hz high-pass barely
    // touches it.
    for (const Case c : {Case{0, 0}, Case{1, 6}, Case{2, 6}, Case{3, 6}}) {
        Rig r(create_dist_waveshaper("44100 1024 d"));
        r.Set(Dist::kShapeId, 4.0f);
        r.Set(Dist::kOversamplingId, static_cast<float>(c.oversampling));
        std::vector<float> x(64, 0.0f);
        x[0] = 0.05f;
        const std::vector<float> y = RunBlock(r, x);
        size_t peak = 0;
        // The strict comparison keeps the earliest of equal peaks.
        for (size_t i = 1; i < y.size(); ++i)
            if (std::fabs(y[i]) > std::fabs(y[peak])) peak = i;
        EXPECT_EQ(peak, c.peak) << c.oversampling;
    }
    // Shape "Nothing" never delays, whatever the choice.
    for (int oversampling = 0; oversampling < 4; ++oversampling) {
        Rig r(create_dist_waveshaper("44100 1024 d"));
        r.Set(Dist::kOversamplingId, static_cast<float>(oversampling));
        std::vector<float> x(64, 0.0f);
        x[0] = 0.5f;
        // The first sample of a 20 Hz first-order high-pass: 125.66371 is 2 pi times 20, so 0.5 /
        // 1.001425 gives about 0.49929. A delayed output would still be near zero here.
        EXPECT_NEAR(RunBlock(r, x)[0], 0.5f / (1.0f + 125.66371f / 44100.0f / 2.0f), 1e-6f) << oversampling;
    }
}

// The impulse enters at frame 3 and needs six more, so it leaves at frame 9 of the 4x chain's own
// time. The chain has run 4 frames before the switch, which puts the impulse at index 5 of the 8
// resumed frames if the chain stands still while another choice runs.
TEST(DistWaveshaper, AShaperComingBackResumesItsHistoryUntilReset) {
    Rig r(create_dist_waveshaper("44100 1024 d"));
    r.Set(Dist::kShapeId, 4.0f);
    r.Set(Dist::kOversamplingId, 3.0f);
    std::vector<float> x(4, 0.0f);
    x[3] = 0.05f;
    RunBlock(r, x);  // the impulse is still inside the 4x filters
    r.Set(Dist::kOversamplingId, 0.0f);
    RunBlock(r, std::vector<float>(4, 0.0f));
    r.Set(Dist::kOversamplingId, 3.0f);
    const std::vector<float> resumed = RunBlock(r, std::vector<float>(8, 0.0f));
    EXPECT_GT(xj3test::PeakOf(resumed), 0.03);  // the impulse arrives, six samples after it went in
    r.Object<Dist>().Reset();
    EXPECT_LT(xj3test::PeakOf(RunBlock(r, std::vector<float>(8, 0.0f))), 1e-20);  // the anti-denormal offset only
}

// An asymmetric curve with a bias turns a constant into another constant, which the high-pass has
// to remove. At frame 10 hardly any of it has decayed, while 1.16 s is well over a hundred of the
// filter's 8 ms time constants.
TEST(DistWaveshaper, ConstantInputDecaysThroughTheHighPass) {
    Rig r(create_dist_waveshaper("44100 1024 d"));
    r.Set(Dist::kShapeId, 1.0f);  // American: asymmetric
    r.Set(Dist::kBiasId, 0.08f);
    r.Fill(1, 0.3f);
    const std::vector<float> y = r.Render(100);  // 1.16 s
    EXPECT_GT(std::fabs(y[10]), 0.1f);
    EXPECT_LT(std::fabs(y.back()), 1e-4f);
}

// Tone only cuts in these cases: above 1 it lowers the low end by its own factor, below 1 the high
// end. For 3.16228, 20 log10(1 / 3.16228) is -10 dB at DC and the top stays at 0 dB.
TEST(DistWaveshaper, ToneTiltsBySixDecibelsPerSide) {
    struct Case {
        float tone;
        double dc_db, nyquist_db;
    };
    for (const Case c : {Case{3.16228f, -10.0, 0.0}, Case{0.316228f, 0.0, -10.0}, Case{1.0f, 0.0, 0.0}}) {
        Rig r(create_dist_waveshaper_with_tone("44100 1024 d"));
        r.Set(Dist::kOnOffId, 0.0f);  // the shelves act on the copied input
        r.Set(DistWaveshaperWithToneModule::kToneId, c.tone);
        r.Fill(1, 1.0f);
        const std::vector<float> dc = r.Render(20);
        EXPECT_NEAR(xj3test::Db(dc.back()), c.dc_db, 0.01) << c.tone;
        // Clears what the constant input left in the shelves, so that the second level is measured
        // from rest.
        r.Object<Dist>().Reset();
        float* in = r.In(1);
        // The block has an even length, so when it is repeated the alternation carries on across
        // the block border.
        for (int i = 0; i < 512; ++i) in[i] = (i % 2) ? -1.0f : 1.0f;
        const std::vector<float> ny = r.Render(20);
        EXPECT_NEAR(xj3test::Db(std::fabs(ny.back())), c.nyquist_db, 0.01) << c.tone;
    }
}

TEST(DistWaveshaper, ToneByMessageGlidesOtherChangesJump) {
    using Tone = DistWaveshaperWithToneModule;
    Rig r(create_dist_waveshaper_with_tone("44100 1024 d"));
    const t_ramped_biquad& low = r.Object<Tone>().LowShelf();
    r.Set(Dist::kOnOffId, 0.0f);
    r.Fill(1, 1.0f);
    r.Render(2);
    r.Set(Tone::kToneId, 3.16228f);
    // Read before any block has run: the message has only started the glide, with its 30 steps
    // still to go.
    EXPECT_EQ(low.b0.remaining, 30);
    // The shelf history carries on: no step at the change.
    EXPECT_NEAR(r.Render(1)[0], 1.0f, 1e-3f);
    EXPECT_EQ(low.b0.remaining, 0);
    // Setting the value directly and then reporting it as loaded takes the other path: the
    // coefficients are at their targets at once, before any audio runs.
    module_find_parameter_by_id(r.dut, Tone::kToneId)->param->SetInternalValue(1.5f);
    r.dut->parameter_changed(r.dut, Tone::kToneId, PARAM_CHANGED_LOADED);
    EXPECT_EQ(low.b0.remaining, 0);
    // The expected low shelf for a gain of 1 / 1.5. Its root is 0.8165 and the tangent 0.014249,
    // so the ratio is 1.011634 / 1.017451, about 0.99428. Dividing by a0 is needed because the
    // stored coefficients are not normalised.
    EXPECT_NEAR(low.b0.current / low.a0.current, (1.0f + std::sqrt(1.0f / 1.5f) * std::tan(1256.6371f / 88200.0f)) /
                                                     (1.0f + std::tan(1256.6371f / 88200.0f) / std::sqrt(1.0f / 1.5f)),
                1e-6f);
}

}  // namespace

}  // namespace effects_test
