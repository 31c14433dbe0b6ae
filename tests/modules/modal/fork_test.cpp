// The fork resonator ("fork").
#include "modules/modal/fork.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "modules/modal/dsp/fork_resonator.h"
#include "tests/support/module_rig.h"
#include "tests/support/record_state.h"
#include "tests/support/sound_measures.h"

namespace modal_test {

namespace {

using qvn::modal::ForkResonator;
using qvn::modal::fork_kernel;
using xj3test::Rig;

constexpr float kRate = 44100.0f;

struct ForkRig : Rig {
    ForkRig() : Rig(create_fork("44100 1024 f")) {}
    ForkResonator& K() const { return fork_kernel(dut); }
    // Base frequency of a section, rad/s.
    float Omega(ForkResonator::Section s) const { return K().omega(s) * kRate; }
    void Message(int id, float v) const { Deliver(id, v, PARAM_OLD_SCHOOL_FLOAT); }
};

TEST(Fork, TunesItsTineByConstructionMessageAndState) {
    ForkRig rig;
    ASSERT_NE(rig.dut, nullptr);
    EXPECT_NEAR(rig.Omega(ForkResonator::kTone), 1643.8068f, 0.01f);
    EXPECT_NEAR(rig.Omega(ForkResonator::kNoise), 2307.877f, 0.01f);
    EXPECT_NEAR(rig.Omega(ForkResonator::kTine1), 11667.246f, 0.05f);
    EXPECT_FLOAT_EQ(rig.K().damping(ForkResonator::kTone), 40.0f);
    const struct {
        const char* how;
        const char* body;  // null: the old_new message
        float tine;
    } cases[] = {{"message", nullptr, 11671.02f},
                 {"state without old_new", " release_time 1\n", 11671.02f},
                 {"state with old_new 0", " old_new 0\n", 12081.971f},
                 {"state with old_new 1", " old_new 1\n", 10257.347f}};
    for (const auto& c : cases) {
        if (c.body)
            xj3test::LoadBody(rig.dut, c.body);
        else
            rig.Message(40, 1.0f);
        EXPECT_NEAR(rig.Omega(ForkResonator::kTine1), c.tine, 0.05f) << c.how;
    }
}

TEST(Fork, BalanceSharesTheTineAmplitudeAtEqualPower) {
    ForkRig rig;
    EXPECT_FLOAT_EQ(rig.K().tine_gain(0), 1.0f);  // the balance is applied only from the first tine message on
    EXPECT_FLOAT_EQ(rig.K().tine_gain(1), 1.0f);
    rig.Message(11, 114.286f);  // amplitude_tine 2^(0.072667174 v - 8.30482) = 1
    const float a = rig.K().tine_amplitude();
    EXPECT_NEAR(a, 1.0f, 1e-3f);
    EXPECT_NEAR(rig.K().tine_gain(0), a * 0.7071068f, 1e-5f);
    EXPECT_NEAR(rig.K().tine_gain(1), a * 0.7071068f, 1e-5f);
    rig.Message(17, 127.0f);  // all on the second partial
    EXPECT_NEAR(rig.K().tine_gain(0), 0.0f, 1e-5f);
    EXPECT_NEAR(rig.K().tine_gain(1), a, 1e-5f);
}

// A struck note: gate up with an impulse, then the gate falls at frame
// `release` while the pitch input moves (or not) in the same frame. The
// noise section, which ignores the gate, is muted.
std::vector<float> Note(float release_message, bool pitch_moves, int64_t release) {
    ForkRig rig;
    rig.Message(37, release_message);
    rig.K().SetNoiseAmplitude(0.0f);
    rig.input_fn[1] = [release](int64_t f) { return f < release ? 1.0f : 0.0f; };
    rig.input_fn[2] = [](int64_t f) { return f == 0 ? 1.0f : 0.0f; };
    rig.input_fn[3] = [release, pitch_moves](int64_t f) { return pitch_moves && f >= release ? 0.5f : 0.0f; };
    rig.Play(1024);
    return rig.Played();
}

TEST(Fork, IsSilentUntilItsFirstRecomputeAndAReleaseWithAMovingPitchCutsRegardlessOfTheReleaseTime) {
    ForkRig fresh;
    fresh.Fill(2, 1.0f);
    EXPECT_EQ(xj3test::PeakOf(fresh.Render(3)), 0.0);

    const int64_t release = 600;  // inside the second chunk
    const std::vector<float> short_cut = Note(10.0f, true, release), long_cut = Note(120.0f, true, release);
    const std::vector<float> short_release = Note(10.0f, false, release), long_release = Note(120.0f, false, release);
    EXPECT_GT(xj3test::PeakOf(short_cut, 0, release), 0.0);
    // Held: the release time does not matter.
    for (int64_t f = 0; f < release; ++f) ASSERT_EQ(short_release[f], long_release[f]) << f;
    // A plain release follows the release time; a cut does not.
    double differs = 0.0;
    for (int64_t f = release + 10; f < 1024; ++f) {
        ASSERT_NEAR(short_cut[f], long_cut[f], 1e-6f) << f;
        differs = std::max(differs, static_cast<double>(std::fabs(short_release[f] - long_release[f])));
    }
    EXPECT_GT(differs, 1e-3 * xj3test::PeakOf(short_release));
    // The cut damps at 586.7 per second: about 12 dB down after 4 ms more.
    const size_t at = release + 20;
    const double early = xj3test::PeakOf(short_cut, at, at + 60), late = xj3test::PeakOf(short_cut, at + 176, at + 236);
    EXPECT_NEAR(std::log(early / late) / (176.0 / kRate), 586.70361, 120.0);
}

TEST(Fork, SectionsAboveTheirLimitFallSilentAndComeBack) {
    ForkRig rig;
    rig.Fill(1, 1.0f);
    rig.Run();
    for (int s = 0; s < ForkResonator::kSections; ++s) EXPECT_TRUE(rig.K().enabled(ForkResonator::Section(s))) << s;
    rig.Fill(3, 2.0f);  // the tine at 46670 rad/s: 1.06 rad/sample, its second partial 2.98 (under 0.95 pi)
    rig.Run();
    EXPECT_TRUE(rig.K().enabled(ForkResonator::kTine2));
    rig.Fill(3, 2.1f);
    rig.Run();
    EXPECT_FALSE(rig.K().enabled(ForkResonator::kTine2));
    EXPECT_TRUE(rig.K().enabled(ForkResonator::kTine1));
    EXPECT_TRUE(rig.K().enabled(ForkResonator::kNoise));  // the noise does not follow the pitch
    rig.Fill(3, 0.0f);
    rig.Run();
    EXPECT_TRUE(rig.K().enabled(ForkResonator::kTine2));
}

TEST(Fork, MessagesAnswerOnTheirScaleAndTheMapsBackStayDefined) {
    ForkRig rig;
    module_set_saved(rig.dut, 1);
    for (int id : {1, 3, 11, 13, 14, 21, 23, 24, 37}) {
        rig.Message(id, 64.0f);
        EXPECT_NEAR(rig.Get(id), 64.0f, 2.0f) << id;
    }
    for (int id : {17, 20, 40}) {
        rig.Message(id, id == 40 ? 1.0f : 100.0f);
        EXPECT_EQ(rig.Get(id), id == 40 ? 1.0f : 100.0f) << id;
    }
    bool found = false;
    EXPECT_EQ(rig.Get(99, &found), 0.0f);
    EXPECT_TRUE(found);
    // A rate of 0 would divide by zero: ignored.
    const float tone = rig.K().omega(ForkResonator::kTone);
    rig.Message(0, 0.0f);
    EXPECT_EQ(rig.K().omega(ForkResonator::kTone), tone);
    rig.Message(0, 22050.0f);
    EXPECT_FLOAT_EQ(rig.K().omega(ForkResonator::kTone), 2.0f * tone);
    // Amplitudes and times of 0 from a state: the answers stay on the scale.
    rig.writer.messages.clear();
    xj3test::LoadBody(rig.dut, " amplitude_tone 0\n release_time 0\n damping_noise 0\n amplitude_noise -1\n");
    EXPECT_EQ(rig.Get(1), 0.0f);
    EXPECT_EQ(rig.Get(37), 0.0f);
    EXPECT_EQ(rig.Get(23), 127.0f);
    EXPECT_EQ(rig.Get(21), 0.0f);
    std::vector<int> posted;
    for (const param_message& msg : rig.writer.messages) posted.push_back(msg.param_id);
    EXPECT_EQ(posted, (std::vector<int>{37, 3, 1, 13, 14, 11, 17, 20, 23, 24, 21, 40}));
}

TEST(Fork, StateTextKeysAndValues) {
    ForkRig rig;
    EXPECT_EQ(xj3test::SaveBody(rig.dut),
              "   release_time     1\n   damping_tone     40\n   amplitude_tone   1\n   damping_tine     40\n"
              "   damp_freq_tine   0\n   amplitude_tine   1\n   tine_balance     0.5\n   noise_pitch      0\n"
              "   damping_noise    40\n   damp_freq_noise  0\n   amplitude_noise  1\n   old_new      0\n");
}

}  // namespace

}  // namespace modal_test
