// The pick-up driven hard: the harmonics its curve makes above half the
// rate must not fold back between those of the note, and the band-limited
// form the stage takes for that (where a voice asks for it) must sound as
// the plain stage does below them. Up to the voices' default drive the
// stage stays the plain one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "modules/electric_piano/dsp/pick_up.h"
#include "tests/support/sound_measures.h"

namespace electric_piano_test {

// The stage's eight-wide helpers are inlined into the runs made here.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

using qvn::electric_piano::PickUp;

constexpr float kRate = 44100.0f;

// The plain stage of each model written out, offset and distance 1, no
// switching (the voices' maths per sample), at input gain parameter `drive`.
struct PlainStage {
    int model;
    float drive;
    float u_prev = 0.0f, z = 0.0f, v_prev = 0.0f;
    float operator()(float y) {
        const float h = 0.5f * drive;
        if (model == 0) {
            const float k = 4398.226f / kRate, b0 = (0.95f / kRate) / (k + 2.0f), a1 = (2.0f - k) / (k + 2.0f);
            const float u = y * 35000.0f * h;
            z = b0 * (u + u_prev) + a1 * z;
            const float q = z + 1.0f, q2 = q * q;
            const float v = u * 7.142857e-05f * q * (0.8208554f + 0.0119986f * q2) / (1.0f + 0.1894016f * q2);
            const float out = (v - v_prev) * 0.5f * kRate / 4410.0f;
            v_prev = v;
            u_prev = u;
            return out;
        }
        const float u = y * h, q = u + 1.0f, q2 = q * q;
        const float out = kRate / 7200.0f * 0.5f * (u - u_prev) * q * (1.0590756f + 0.032329477f * q2) /
                          (1.0f + q2 * (1.8034482f + 0.31450027f * q2));
        u_prev = u;
        return out;
    }
};

// A stage as a voice that asks for the band-limited stage has it.
void Prepare(PickUp& pick_up, int model, float drive) {
    pick_up.Init(kRate, model == 0 ? 35000.0f : PickUp::kDefaultInputScale);
    pick_up.FixModel(model);
    pick_up.SetBandLimitedDrive(true);
    pick_up.SetInputGain(drive);
}

// The section sums y through a pick-up at input gain parameter `drive`
// (one note held): sample by sample, or in runs of uneven lengths as a
// voice renders them.
std::vector<float> Through(int model, float drive, const std::vector<float>& y, bool runs, bool* band_limited = nullptr) {
    PickUp pick_up;
    Prepare(pick_up, model, drive);
    std::vector<float> out(y.size());
    out[0] = pick_up.Process(y[0], 0.0f, true);  // latches the note
    if (band_limited) *band_limited = pick_up.oversampled();
    for (size_t i = 1; i < y.size();) {
        if (!runs) {
            out[i] = pick_up.Process(y[i], 0.0f, true);
            ++i;
            continue;
        }
        const size_t m = std::min<size_t>(y.size() - i, 37 + i % 300);
        std::copy(y.begin() + i, y.begin() + i + m, out.begin() + i);
        PickUp::Run run = pick_up.BeginRun();
        if (run.oversampled) {
            if (model == 0)
                run.FinishOversampled<0>(out.data() + i, m);
            else
                run.FinishOversampled<1>(out.data() + i, m);
        } else {
            std::vector<float> zs(m);
            if (model == 0) run.IntegrateAll(out.data() + i, zs.data(), m);
            if (model == 0)
                run.Finish<0>(out.data() + i, zs.data(), m);
            else
                run.Finish<1>(out.data() + i, zs.data(), m);
        }
        pick_up.EndRun(run);
        i += m;
    }
    return out;
}

std::vector<float> Plain(int model, float drive, const std::vector<float>& y) {
    PlainStage stage{model, drive};
    std::vector<float> out(y.size());
    for (size_t i = 0; i < y.size(); ++i) out[i] = stage(y[i]);
    return out;
}

std::vector<float> Tones(std::initializer_list<double> hz, double amplitude, size_t n) {
    std::vector<float> y(n, 0.0f);
    for (double f : hz) {
        const std::vector<float> s = xj3test::Sine(f, amplitude, n, kRate);
        for (size_t i = 0; i < n; ++i) y[i] += s[i];
    }
    return y;
}

// The full Drive knob (input gain parameter 2): model 1 bends a 5 kHz tone
// into harmonics far above half the rate; model 0 multiplies two tones
// (13 and 15 kHz) into their sum, 28 kHz, which would sound at 16.1 kHz.
TEST(PickUpAliasing, HardDrivenCurveFoldsNothingBack) {
    constexpr size_t kLength = 16384;
    {
        const std::vector<float> y = Tones({5000.0}, 1.5, kLength);
        bool band_limited = false;
        const std::vector<float> out = Through(1, 2.0f, y, true, &band_limited);
        EXPECT_TRUE(band_limited);
        const double plain = xj3test::aliasing::InharmonicDb(Plain(1, 2.0f, y), 4096, 8192, 5000.0, kRate);
        EXPECT_GT(plain, -30.0) << "the plain stage folds back";
        EXPECT_LT(xj3test::aliasing::InharmonicDb(out, 4096, 8192, 5000.0, kRate), -55.0);
    }
    {
        const std::vector<float> y = Tones({13000.0, 15000.0}, 0.1, kLength);
        auto folded = [](const std::vector<float>& x) {
            return xj3test::Db(xj3test::ToneMagnitude(x, 4096, 8192, 16100.0, kRate) /
                               xj3test::ToneMagnitude(x, 4096, 8192, 13000.0, kRate));
        };
        EXPECT_GT(folded(Plain(0, 2.0f, y)), -40.0) << "the plain stage folds back";
        EXPECT_LT(folded(Through(0, 2.0f, y, true)), -85.0);
    }
}

// A 200 Hz tone driven as hard: every harmonic up to 8 kHz as the plain
// stage gives it (the band-limited stage is kOversampledDelay samples
// late), within what the plain stage's own sampling changes (its product of a difference and
// the curve, taken at the rate).
TEST(PickUpAliasing, BelowTheFoldingHarmonicsItSoundsAsThePlainStage) {
    struct Case {
        int model;
        double amplitude;
        double db;  // largest harmonic error, re the fundamental
    } cases[] = {{0, 0.05, -65.0}, {1, 1.5, -38.0}, {1, 0.5, -55.0}};
    for (const Case& c : cases) {
        const std::vector<float> y = Tones({200.0}, c.amplitude, 16384);
        const std::vector<float> plain = Plain(c.model, 2.0f, y);
        const std::vector<float> out = Through(c.model, 2.0f, y, true);
        const size_t from = 4000, length = 8820;  // 40 periods
        const double fundamental = xj3test::ToneAmplitude(plain, from, length, 200.0, kRate);
        for (int k = 1; k <= 40; ++k) {
            const double a = xj3test::ToneAmplitude(out, from + PickUp::kOversampledDelay, length, 200.0 * k, kRate);
            const double b = xj3test::ToneAmplitude(plain, from, length, 200.0 * k, kRate);
            EXPECT_LT(xj3test::Db(std::fabs(a - b) / fundamental), c.db)
                << "model " << c.model << ", amplitude " << c.amplitude << ", harmonic " << k;
        }
    }
}

// What a voice's runs give is what the stage gives sample by sample, which
// is what the voices' plain-double reference uses.
TEST(PickUpAliasing, RunsGiveWhatSamplesGive) {
    for (int model : {0, 1}) {
        const std::vector<float> y = Tones({310.0, 4700.0}, model == 0 ? 0.02 : 0.8, 6000);
        const std::vector<float> a = Through(model, 2.0f, y, false), b = Through(model, 2.0f, y, true);
        double diff = 0.0, level = 0.0;
        for (size_t i = 0; i < a.size(); ++i) {
            diff += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
            level += double(a[i]) * a[i];
        }
        EXPECT_LT(10.0 * std::log10(diff / level), -100.0) << "model " << model;
    }
}

// Up to the voices' default input gain the stage is the plain one; above, a
// note takes the band-limited one, but only from silence: a sounding note
// would jump by the delay. A stage whose voice does not ask for it stays
// plain however hard driven.
TEST(PickUpAliasing, HardDriveTakesTheBandLimitedStageFromTheNextQuietNote) {
    for (int model : {0, 1}) {
        PickUp pick_up;
        Prepare(pick_up, model, 0.5f);
        const std::vector<float> y = Tones({440.0}, model == 0 ? 0.01 : 0.5, 3000);
        const std::vector<float> plain = Plain(model, 0.5f, y);
        for (size_t i = 0; i < 1000; ++i)
            ASSERT_NEAR(pick_up.Process(y[i], 0.0f, true), plain[i], 1e-5f * std::fabs(plain[i]) + 1e-12f) << "model " << model;
        EXPECT_FALSE(pick_up.oversampled());
        pick_up.SetInputGain(0.6f);
        pick_up.Process(y[1000], 0.0f, false);  // the key up: the next note latches
        pick_up.Process(y[1001], 0.0f, true);
        EXPECT_FALSE(pick_up.oversampled()) << "model " << model << ": changed while the note sounds";
        pick_up.Reset();  // silence
        pick_up.Process(y[1002], 0.0f, true);
        EXPECT_TRUE(pick_up.oversampled()) << "model " << model;

        PickUp unasked;
        unasked.Init(kRate, model == 0 ? 35000.0f : PickUp::kDefaultInputScale);
        unasked.FixModel(model);
        unasked.SetInputGain(2.0f);
        const std::vector<float> hard = Plain(model, 2.0f, y);
        for (size_t i = 0; i < 1000; ++i)
            ASSERT_NEAR(unasked.Process(y[i], 0.0f, true), hard[i], 1e-5f * std::fabs(hard[i]) + 1e-12f)
                << "model " << model;
        EXPECT_FALSE(unasked.oversampled()) << "model " << model;
    }
}

}  // namespace

}  // namespace electric_piano_test
