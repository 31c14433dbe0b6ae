/*
 * Checks the ToneBarVoice kernel on its own, comparing it with fixed numbers or with a second
 * render. Tests take fresh voices from MakeVoice and feed them gate, pitch and velocity per
 * sample, through Render or, where inputs change at the release or parameters change between
 * blocks, by calling Process themselves. Pitch counts octaves from 261.63 Hz, so 0.75 is 440 Hz.
 * The one setting not made on a voice is AllowWideUnits, which its test puts back to true.
 */
#include "modules/electric_piano/dsp/tone_bar_voice.h"
#include "modules/electric_piano/dsp/wide_units.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "tests/modules/electric_piano/voice_render.h"

namespace electric_piano_test {

namespace {

using V = qvn::electric_piano::ToneBarVoice;

constexpr float kRate = 44100.0f;

// EXPECT rather than ASSERT, because ASSERT can only be used in functions that return void; a
// failed Init is reported and the voice is still handed back.
std::unique_ptr<V> MakeVoice(float rate = kRate) {
    auto v = std::make_unique<V>();
    EXPECT_TRUE(v->Init(rate));
    return v;
}

// The omegas are in radians per sample, so multiplying by the rate gives radians per second:
// 1643.8 / (2 * pi) is 261.6 Hz, the fundamental at pitch 0. Using two rates shows that the tuning
// does not move with the sample rate.
TEST(ToneBarVoice, TunedFromSingleModeStrings) {
    for (float rate : {44100.0f, 96000.0f}) {
        auto v = MakeVoice(rate);
        EXPECT_NEAR(v->tone_omega() * rate, 1643.8, 0.1);
        EXPECT_NEAR(v->noise_omega() * rate, 2307.9, 0.1);
        EXPECT_NEAR(v->tine_omega() * rate, 12081.971, 0.01);
    }
}

TEST(ToneBarVoice, ParameterTable) {
    auto v = MakeVoice(48000.0f);
    // The loop indexes 27 entries, so a wrong table size has to end the test here. Ids start at 1
    // and follow table order, which is why entry id - 1 belongs to id.
    ASSERT_EQ(sizeof(V::kParameters) / sizeof(V::kParameters[0]), 27u);
    for (int i = 0; i < 27; ++i) {
        EXPECT_EQ(V::kParameters[i].id, i + 1);
        EXPECT_EQ(v->GetParameter(i + 1), V::kParameters[i].default_value) << V::kParameters[i].name;
    }
    EXPECT_STREQ(V::kParameters[V::kPickUpModel - 1].name, "pick_up_model_param");
    EXPECT_STREQ(V::kParameters[V::kOnOff - 1].name, "on_off");
    v->SetParameter(V::kMalletStiffness, 1e9f);
    EXPECT_EQ(v->GetParameter(V::kMalletStiffness), 24000.0f);
    v->SetParameter(V::kTineBalance, -7.0f);
    EXPECT_EQ(v->GetParameter(V::kTineBalance), -1.0f);
    // Neither 0 nor 28 is a parameter id: reading 28 gives 0, not the 1 just written.
    v->SetParameter(0, 1.0f);
    v->SetParameter(28, 1.0f);
    EXPECT_EQ(v->GetParameter(28), 0.0f);
}

// Amplitude decay rates at the output, per second, against the constants.
TEST(ToneBarVoice, HeldReleaseAndCutDecayFollowTheirConstants) {
    const float pitch = 0.75f;
    const double r = std::sqrt(1.6830945);  // sqrt(fast_exp2(0.75))
    const double f0 = 261.6255653 * std::exp2(pitch);
    const size_t fall = 22050;
    const struct {
        const char* what;
        bool sustain;
        float release_velocity;
        float release_pitch;
        double rate;
    } cases[] = {
        {"release", false, 0.5f, pitch, r * 52.80333 / 0.3},
        {"cut by the pedal", true, 0.5f, pitch, 586.7036},
        {"cut by velocity -1", false, -1.0f, pitch, 586.7036},
        {"cut by a pitch change", false, 0.5f, pitch + 0.01f, 586.7036},
    };
    auto held = MakeVoice();
    const auto a = Render(*held, Note{0, 200000, pitch, 0.5f, {}}, 44100);
    // About 1.297 * 0.693 * 5 = 4.5 per second while held. The release case comes to about 228,
    // and the cuts use a fixed 586.7 without the pitch factor r.
    const double held_rate = r * 0.6931472 * 5.0;
    EXPECT_NEAR(DecayRate(a, kRate, f0, 0.3, 0.8, 0.1), held_rate, 0.1 * held_rate);
    for (const auto& c : cases) {
        auto v = MakeVoice();
        v->SetSustain(c.sustain);
        std::vector<float> out(26000), gate(512), p(512), vel(512);
        for (size_t start = 0; start < out.size(); start += 512) {
            const size_t n = std::min<size_t>(512, out.size() - start);
            for (size_t k = 0; k < n; ++k) {
                // The fall at 22050 lies inside the block that starts at 22016, and pitch and
                // velocity change on that same sample, so the values that decide between release
                // and cut arrive together with the fall.
                const bool up = start + k < fall;
                gate[k] = up ? 1.0f : 0.0f;
                p[k] = up ? pitch : c.release_pitch;
                vel[k] = up ? 0.5f : c.release_velocity;
            }
            v->Process(gate.data(), p.data(), vel.data(), out.data() + start, n);
        }
        // The measured span is only 10 ms long because at 587 per second the level drops to about
        // e^-5.9, or 0.3 %, in that time.
        const double t0 = fall / kRate + 0.002;
        EXPECT_NEAR(DecayRate(out, kRate, f0, t0, t0 + 0.01, 0.005), c.rate, 0.1 * c.rate) << c.what;
    }
}

TEST(ToneBarVoice, HighNotesLoseTineBFirst) {
    const struct {
        float pitch;
        bool tone, tine_a, tine_b;
    } cases[] = {{0.0f, true, true, true}, {2.5f, true, true, false}, {4.0f, true, false, false},
                 {6.5f, false, false, false}};
    // At 6.5 octaves the fundamental would be 261.6 * 2^6.5, about 23.7 kHz, beyond half the 44.1
    // kHz rate. Section 3 stays on at every pitch tried.
    for (const auto& c : cases) {
        auto v = MakeVoice();
        Render(*v, Note{0, 1000, c.pitch, 0.5f, {}}, 512);
        EXPECT_EQ(v->section_active(0), c.tone) << c.pitch;
        EXPECT_EQ(v->section_active(1), c.tine_a) << c.pitch;
        EXPECT_EQ(v->section_active(2), c.tine_b) << c.pitch;
        EXPECT_TRUE(v->section_active(3));
    }
}

TEST(ToneBarVoice, GainChangesWaitForTheNextRecompute) {
    auto steady = MakeVoice();
    auto changed = MakeVoice();
    std::vector<float> gate(512, 1.0f), pitch(512, 0.0f), velocity(512, 0.0f), a(512), b(512);
    for (int block = 0; block < 6; ++block) {
        // The note has been running for two blocks when one voice gets new settings. With gate,
        // pitch and velocity constant, the outputs must stay exactly equal through block 5.
        if (block == 2) {
            changed->SetParameter(V::kToneAmp, 4.0f);
            changed->SetParameter(V::kToneDamping, 50.0f);
            changed->SetParameter(V::kPickUpAmpOut, 3.0f);
        }
        steady->Process(gate.data(), pitch.data(), velocity.data(), a.data(), 512);
        changed->Process(gate.data(), pitch.data(), velocity.data(), b.data(), 512);
        for (int i = 0; i < 512; ++i) ASSERT_EQ(a[i], b[i]) << "block " << block << " sample " << i;
    }
    // A pitch change recomputes the sections: now the new gain and damping are heard.
    std::fill(pitch.begin(), pitch.end(), 0.01f);
    steady->Process(gate.data(), pitch.data(), velocity.data(), a.data(), 512);
    changed->Process(gate.data(), pitch.data(), velocity.data(), b.data(), 512);
    EXPECT_NE(a, b);
}

TEST(ToneBarVoice, ModelParameterSwitchesThePickUp) {
    auto v = MakeVoice();
    Render(*v, Note{0, 100000, 0.0f, 0.5f, {}}, 512);
    // Setting the parameter only files a request; the active model changes once Process runs. The
    // next render begins with the gate still up, so the note goes on without a new rise.
    v->SetParameter(V::kPickUpModel, 1.0f);
    EXPECT_EQ(v->pick_up().requested_model(), 1);
    EXPECT_EQ(v->pick_up().active_model(), 0);
    const auto out = Render(*v, Note{0, 100000, 0.0f, 0.5f, {}}, 2000);
    EXPECT_EQ(v->pick_up().active_model(), 1);
    EXPECT_EQ(v->pick_up().switcher_value(), 1.0f);
    for (float s : out) ASSERT_TRUE(std::isfinite(s));
}

TEST(ToneBarVoice, ZeroOrNegativeTimesAndDampingsStayFinite) {
    for (int id : {V::kReleaseTime, V::kToneDamping, V::kTineDamping, V::kNoiseDamping}) {
        for (float value : {0.0f, -5.0f}) {
            auto v = MakeVoice();
            v->SetParameter(id, value);
            const auto out = Render(*v, Note{0, 5000, 0.0f, 0.5f, {}}, 30000);
            for (float s : out) ASSERT_TRUE(std::isfinite(s)) << "id " << id << " value " << value;
            // A silenced block comes out as zeros and would pass the finite check, so the count
            // must be 0 as well.
            EXPECT_EQ(v->silenced_blocks(), 0u) << "id " << id << " value " << value;
        }
    }
}

// The sample loop is built for the baseline units and, chosen at run time,
// for wider ones with fused multiply-add: both give the same notes (the
// rounding differs) with every section sounding and with some switched off.
TEST(ToneBarVoice, WideAndBaselineBuildsAgree) {
    for (float pitch : {-1.0f, 2.5f, 4.0f}) {
        std::vector<float> out[2];
        for (int wide = 0; wide < 2; ++wide) {
            qvn::electric_piano::AllowWideUnits(wide == 1);
            auto v = MakeVoice();
            // Blocks of 37 samples cannot be split evenly into groups of 2, 4 or 8, so leftover
            // samples are rendered too.
            out[wide] = Render(*v, Note{100, 30000, pitch, 0.5f, {}}, 60000, 37);
        }
        // Put back before the first ASSERT, which would leave the test and carry the last setting
        // into later ones.
        qvn::electric_piano::AllowWideUnits(true);
        const float peak = xj3test::PeakOf(out[0], 0, out[0].size());
        ASSERT_GT(peak, 0.0f) << pitch;
        float difference = 0.0f;
        for (size_t i = 0; i < out[0].size(); ++i) difference = std::max(difference, std::fabs(out[0][i] - out[1][i]));
        EXPECT_LT(difference, 1e-4f * peak) << "pitch " << pitch;
    }
}

}  // namespace

}  // namespace electric_piano_test
