#include "modules/electric_piano/dsp/tine_reed_voice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "modular/fast_paths.h"
#include "modules/electric_piano/electric_piano_xj3_voice_bank.h"

#include "tests/modules/electric_piano/reference_piano_voice.h"
#include "tests/modules/electric_piano/voice_render.h"
#include "tests/support/sound_measures.h"

namespace electric_piano_test {

namespace {

using qvn::electric_piano::Control;
using qvn::electric_piano::Instrument;

constexpr float kRate = 44100.0f;

// Runs the voice one sample at a time up to `until`, gate up during [rise, fall).
void Play(qvn::electric_piano::TineReedVoice& v, size_t from, size_t until, size_t rise, size_t fall, float pitch) {
    for (size_t t = from; t < until; ++t) {
        const float gate = (t >= rise && t < fall) ? 1.0f : 0.0f, velocity = 0.5f;
        float out;
        v.Process(&gate, &pitch, &velocity, &out, 1);
    }
}

// A mode's own damping per sample, from its frequency and quality.
double Damping(const qvn::electric_piano::TineReedVoice& v, int mode, double scale = 1.0) {
    return scale * v.frequency(mode) / (2.0 * v.quality(mode));
}

TEST(Xj3PianoVoice, ParameterTables) {
    const struct {
        Instrument instrument;
        int count;
        int on_off_id;
        const char* first;
    } cases[] = {{Instrument::kTine, 32, 28, "fork_release_time_param"},
                 {Instrument::kReed, 31, 27, "reed_release_time_param"}};
    for (const auto& c : cases) {
        qvn::electric_piano::TineReedVoice v(c.instrument);
        v.Init(48000.0f);
        ASSERT_EQ(v.parameter_count(), c.count);
        for (int i = 0; i < c.count; ++i) {
            EXPECT_EQ(v.parameters()[i].info.id, i + 1);
            EXPECT_EQ(v.GetParameter(i + 1), v.parameters()[i].info.default_value) << v.parameters()[i].info.name;
        }
        EXPECT_STREQ(v.parameters()[0].info.name, c.first);
        EXPECT_STREQ(v.parameters()[c.on_off_id - 1].info.name, "on_off");
        EXPECT_STREQ(v.parameters()[c.on_off_id + 3].info.name, "bonus_4_param");
        EXPECT_EQ(c.on_off_id + 4, c.count) << "the bonus parameters are the last";
        // Frequencies are bounded by half the construction rate; ranges clamp.
        v.Set(Control::kNoisePitch, 1e6f);
        EXPECT_EQ(v.Get(Control::kNoisePitch), 24000.0f);
        v.Set(Control::kFundamentalAmp, -3.0f);
        EXPECT_EQ(v.Get(Control::kFundamentalAmp), 0.0f);
        v.SetParameter(c.count + 1, 5.0f);  // unknown id: ignored
        v.SetParameter(1, std::nanf(""));
        EXPECT_EQ(v.Get(Control::kReleaseTime), 0.3f);
    }
}

// The overtones' fade at the top: below where it starts a note is the
// plain one; a reed struck at its end (key 96, where the modal step places
// the bell partial at 11.3 kHz, between the 5th and 6th harmonics) has no
// partial left there.
TEST(Xj3PianoVoice, TheOvertoneFadeTakesTheBellOutAtTheTop) {
    const auto render = [](float pitch, bool fade) {
        qvn::electric_piano::TineReedVoice v(Instrument::kReed);
        v.Init(kRate);
        v.Set(Control::kOvertoneAmp, 3.2f);
        // As the instrument has it: the partial at 7 times the fundamental,
        // ringing as at the default Decay.
        v.Set(Control::kBonus1, 0.9f);
        v.Set(Control::kOvertoneDamping, 6.2f);
        if (fade) v.SetKeyTracking({.overtone_fade_from = 2.0f, .overtone_fade_width = 1.0f});
        return Render(v, Note{0, 8000, pitch, 0.5f, {}}, 8000);
    };
    EXPECT_EQ(render(2.0f, true), render(2.0f, false)) << "below the fade";
    // What lies between the harmonics of C7, in dB of the whole.
    const auto between = [](const std::vector<float>& x) {
        return xj3test::aliasing::InharmonicDb(x, 500, 4096, 2093.0, kRate);
    };
    EXPECT_GT(between(render(3.0f, false)), -50.0) << "no partial to take out";
    EXPECT_LT(between(render(3.0f, true)), -70.0);
}

TEST(Xj3PianoVoice, ExtensionParametersChangeNothing) {
    for (Instrument instrument : {Instrument::kTine, Instrument::kReed}) {
        qvn::electric_piano::TineReedVoice plain(instrument), extended(instrument);
        plain.Init(kRate);
        extended.Init(kRate);
        extended.Set(Control::kTineExt, 1.0f);
        extended.Set(Control::kToneExt, 1.0f);
        const Note note{0, 3000, 0.2f, 0.5f, {}};
        EXPECT_EQ(Render(plain, note, 6000), Render(extended, note, 6000));
    }
}

TEST(Xj3PianoVoice, OvertonesSitAtTheirModeRatios) {
    const struct {
        Instrument instrument;
        double ratio;
    } cases[] = {{Instrument::kTine, 7.35}, {Instrument::kTine, 20.70}, {Instrument::kReed, 9.27}};
    const double f0 = 261.6255653 / 2.0;  // an octave down, where the modes are barely warped
    for (const auto& c : cases) {
        qvn::electric_piano::TineReedVoice v(c.instrument);
        v.Init(kRate);
        v.Set(Control::kPickUpAmpIn, 0.002f);  // keep the pick-up linear: no harmonics of the fundamental
        const auto out = Render(v, Note{0, 100000, -1.0f, 0.5f, {}}, 12000);
        const double found = PeakFrequency(out, 600, 11025, kRate, f0 * c.ratio * 0.97, f0 * c.ratio * 1.03);
        EXPECT_NEAR(found / f0, c.ratio, 0.015 * c.ratio);
    }
}

TEST(Xj3PianoVoice, HeldReleaseAndCutDecayFollowTheirConstants) {
    // With the noise resonator's coupling made negligible (its divisor grows
    // as L^21), the fundamental decays at its own mode's rate. Pick-up linear.
    const float pitch = 0.75f;
    const double l = 1.6830945;  // fast_exp2(0.75)
    const double f0 = 261.6255653 * std::exp2(pitch);
    for (Instrument instrument : {Instrument::kTine, Instrument::kReed}) {
        auto make = [&] {
            auto v = std::make_unique<qvn::electric_piano::TineReedVoice>(instrument);
            v->Init(kRate);
            v->Set(Control::kNoiseDampFreq, -20.0f);
            v->Set(Control::kPickUpAmpIn, 0.002f);
            return v;
        };
        auto held = make();
        const auto a = Render(*held, Note{0, 200000, pitch, 0.5f, {}}, 44100);
        EXPECT_NEAR(DecayRate(a, kRate, f0, 0.4, 0.9, 0.1), 5.0 * l * 0.6931472, 0.1 * 5.0 * l * 0.6931472);

        auto released = make();
        const auto b = Render(*released, Note{0, 22050, pitch, 0.5f, {}}, 26000);
        const double release = 52.80333 / 0.3;
        EXPECT_NEAR(DecayRate(b, kRate, f0, 0.51, 0.53, 0.01), release, 0.1 * release);

        auto cut = make();
        Note moved{0, 22050, pitch, 0.5f, {}};
        moved.pitch_at = [&](size_t t) { return t < 22050 ? pitch : pitch + 0.001f; };  // a voice cut
        const auto c = Render(*cut, moved, 26000);
        EXPECT_NEAR(DecayRate(c, kRate, f0, 0.505, 0.515, 0.005), 586.70361, 0.1 * 586.70361);
    }
}

TEST(Xj3PianoVoice, ModeDampingsPerRecomputeMode) {
    const double t = 0.3;
    for (Instrument instrument : {Instrument::kTine, Instrument::kReed}) {
        for (float pitch : {-0.5f, 0.0f, 1.5f}) {
            const double l = std::exp2(pitch);  // whole and half octaves: fast_exp2 within 0.1 %
            qvn::electric_piano::TineReedVoice v(instrument);
            v.Init(kRate);
            Play(v, 0, 100, 10, 2000, pitch);
            EXPECT_NEAR(Damping(v, 1), 5.0 / kRate * l * 0.6931472, 2e-3 * 5.0 / kRate * l);
            EXPECT_NEAR(Damping(v, 2, 0.85), 50.0 / kRate * l * 0.6931472, 2e-3 * 50.0 / kRate * l);
            EXPECT_NEAR(Damping(v, 3, 0.87), 50.0 / kRate * l * 0.48520303, 2e-3 * 50.0 / kRate * l);
            // Released: the qualities glide for 0.01 s, then sit on their targets.
            Play(v, 100, 2001, 10, 2000, pitch);
            const double held_quality = 5.0 / kRate * l * 0.6931472;
            EXPECT_GT(Damping(v, 1), held_quality);
            Play(v, 2001, 2000 + 441, 10, 2000, pitch);
            EXPECT_NE(Damping(v, 1), 52.80333 / (kRate * t)) << "still gliding";
            Play(v, 2000 + 441, 2000 + 443, 10, 2000, pitch);
            EXPECT_NEAR(Damping(v, 1), 52.80333 / (kRate * t), 1e-6);
            EXPECT_NEAR(Damping(v, 2, 0.85), 105.60666 / (kRate * t), 1e-6);
            EXPECT_NEAR(Damping(v, 3, 0.87), 105.60666 * l / (kRate * t), 2e-3 * 105.60666 * l / (kRate * t));
        }
    }
}

TEST(Xj3PianoVoice, HeldDampingFollowsTheKeyBelowMiddleCOnly) {
    // The key tracking's damping k multiplies every held damping by 2^(k p)
    // below middle C; above it, and once released, the dampings are as
    // without it.
    for (Instrument instrument : {Instrument::kTine, Instrument::kReed}) {
        for (float pitch : {-2.0f, 1.5f}) {
            const double factor = pitch < 0.0f ? std::exp2(-0.5 * pitch) : 1.0, l = std::exp2(pitch);
            qvn::electric_piano::TineReedVoice v(instrument);
            v.Init(kRate);
            v.SetKeyTracking({.damping = -0.5f});
            Play(v, 0, 100, 10, 2000, pitch);
            EXPECT_NEAR(Damping(v, 1), factor * 5.0 / kRate * l * 0.6931472, 2e-3 * factor * 5.0 / kRate * l);
            EXPECT_NEAR(Damping(v, 2, 0.85), factor * 50.0 / kRate * l * 0.6931472, 2e-3 * factor * 50.0 / kRate * l);
            EXPECT_NEAR(Damping(v, 3, 0.87), factor * 50.0 / kRate * l * 0.48520303, 2e-3 * factor * 50.0 / kRate * l);
            Play(v, 100, 2000 + 443, 10, 2000, pitch);
            EXPECT_NEAR(Damping(v, 1), 52.80333 / (kRate * 0.3), 1e-6);
        }
    }
}

TEST(Xj3PianoVoice, ReedTopNotesKeepRingingAfterTheKeyIsUp) {
    for (const auto& [pitch, keeps] : {std::pair{3.0f, true}, std::pair{2.5f, false}}) {
        qvn::electric_piano::TineReedVoice v(Instrument::kReed);
        v.Init(kRate);
        Play(v, 0, 3000, 10, 1000, pitch);
        const double l = std::exp2(pitch);
        const double held1 = 5.0 / kRate * l * 0.6931472, held2 = 50.0 / kRate * l * 0.6931472;
        const double release3 = 105.60666 * l / (kRate * 0.3);
        if (keeps) {
            EXPECT_NEAR(Damping(v, 1), held1, 2e-3 * held1);
            EXPECT_NEAR(Damping(v, 2, 0.85), held2, 2e-3 * held2);
        } else {
            EXPECT_NEAR(Damping(v, 1), 52.80333 / (kRate * 0.3), 1e-6);
        }
        EXPECT_NEAR(Damping(v, 3, 0.87), release3, 2e-3 * release3);  // mode 3 always takes its release damping
    }
}

TEST(Xj3PianoVoice, SustainAtTheReleaseCutsTheNote) {
    qvn::electric_piano::TineReedVoice v(Instrument::kTine);
    v.Init(kRate);
    v.SetSustain(true);
    Play(v, 0, 1600, 10, 1000, 0.0f);
    EXPECT_NEAR(Damping(v, 1), 586.70361 / kRate, 1e-6);
    EXPECT_NEAR(Damping(v, 2, 0.85), 586.70361 / kRate, 1e-6);
}

TEST(Xj3PianoVoice, APitchChangeWhileHeldIsTakenWithin21Samples) {
    qvn::electric_piano::TineReedVoice v(Instrument::kTine);
    v.Init(kRate);
    Play(v, 0, 1000, 0, 100000, 0.0f);
    const float before = v.frequency(1);
    for (size_t t = 1000; t < 1021; ++t) {
        const float gate = 1.0f, pitch = 1.0f, velocity = 0.5f;
        float out;
        v.Process(&gate, &pitch, &velocity, &out, 1);
    }
    EXPECT_NE(v.frequency(1), before);
    EXPECT_NEAR(v.frequency(1), 2.0f * std::tan(1643.8055f * 2.0f / kRate / 2.0f), 1e-6f);
}

}  // namespace

namespace {

TEST(Xj3PianoVoice, ZeroOrNegativeTimesAndDampingsStayFinite) {
    for (Instrument instrument : {Instrument::kTine, Instrument::kReed}) {
        for (Control control :
             {Control::kReleaseTime, Control::kFundamentalDamping, Control::kOvertoneDamping, Control::kNoiseDamping}) {
            for (float value : {0.0f, -5.0f}) {
                qvn::electric_piano::TineReedVoice v(instrument);
                v.Init(kRate);
                v.Set(control, value);
                const auto out = Render(v, Note{0, 5000, 0.0f, 0.5f, {}}, 30000);
                for (float s : out) ASSERT_TRUE(std::isfinite(s));
                EXPECT_EQ(v.silenced_blocks(), 0u) << static_cast<int>(control) << " " << value;
            }
        }
    }
}

// The kernel (runs between events, exciters only while they sound, the bank
// as fixed linear maps) against the plain per-sample reference in double
// precision: every 7th key from A0 to C8, 10 s each with the damper noise on,
// held then released; hosts' block sizes, a pitch glide and the sustain
// pedal on some notes. The difference stays 80 dB under the signal, with the
// wider instructions the processor may have and (every other key) without.
TEST(Xj3PianoVoice, MatchesThePlainDoubleReferenceOverTheKeyboard) {
    constexpr size_t kTotal = static_cast<size_t>(10 * kRate);
    for (int pass = 0; pass < 4; ++pass) {
        const Instrument instrument = pass % 2 ? Instrument::kReed : Instrument::kTine;
        const bool wide = pass < 2;
        qvn::electric_piano::TineReedVoice::AllowWideInstructions(wide);
        int case_index = 0;
        for (int key = 21; key <= 108; key += wide ? 7 : 14, ++case_index) {
            qvn::electric_piano::TineReedVoice fast(instrument);
            ReferencePianoVoice plain(instrument);
            fast.Init(kRate);
            plain.Init(kRate);
            fast.Set(Control::kDamperStrength, 1.0f);
            plain.Set(Control::kDamperStrength, 1.0f);
            fast.SetKeyTracking({.damping = -0.5f});  // the bass damped sooner
            plain.SetKeyTracking({.damping = -0.5f});
            fast.SeedRandom(key);
            plain.SeedRandom(key);
            const bool glide = case_index % 3 == 1, pedal = case_index % 4 == 2;
            const size_t block = case_index % 2 ? 512 : 37;
            const float base = (key - 60) / 12.0f;
            std::vector<float> gate(block), pitch(block), velocity(block, 0.2f), a(block), b(block);
            double diff = 0.0, level = 0.0;
            for (size_t start = 0; start < kTotal; start += block) {
                const size_t n = std::min(block, kTotal - start);
                const bool down = pedal && start > kTotal / 3;
                fast.SetSustain(down);
                plain.SetSustain(down);
                for (size_t k = 0; k < n; ++k) {
                    const size_t t = start + k;
                    gate[k] = (t >= 100 && t < kTotal / 2) ? 1.0f : 0.0f;
                    pitch[k] = base + ((glide && t > 20000 && t < 30000) ? 1e-5f * static_cast<float>(t - 20000) : 0.0f);
                }
                fast.Process(gate.data(), pitch.data(), velocity.data(), a.data(), n);
                plain.Process(gate.data(), pitch.data(), velocity.data(), b.data(), n);
                for (size_t k = 0; k < n; ++k) {
                    diff += (double(a[k]) - b[k]) * (double(a[k]) - b[k]);
                    level += double(b[k]) * b[k];
                }
            }
            ASSERT_GT(level, 0.0) << key;
            EXPECT_LT(10.0 * std::log10(diff / level + 1e-300), -80.0)
                << (instrument == Instrument::kTine ? "tine" : "reed") << " key " << key << (wide ? "" : " baseline");
        }
    }
    qvn::electric_piano::TineReedVoice::AllowWideInstructions(true);
}

// Long free rings take the span-at-a-time path once the coefficients have
// held a while; a change of them mid-note (a parameter toggled every `period`
// samples, so some changes land just after the spans were built, or a pitch
// step) must reach the sound at once. Against the plain reference,
// with and without the wider instructions, at block sizes that leave
// remainders of every length.
TEST(Xj3PianoVoice, FreeRingsMatchTheReferenceThroughMidNoteChanges) {
    struct Case {
        Instrument instrument;
        int key;
        size_t block;
        size_t period;  // 0: nothing changes
        bool pitch;     // a pitch step of `b` octaves instead of a parameter
        Control control;
        float a, b;  // the values it toggles between
    };
    const Case cases[] = {
        {Instrument::kTine, 40, 512, 0, false, Control::kBonus4, 0.5f, 0.5f},
        {Instrument::kTine, 64, 55, 1100, false, Control::kBonus4, 0.5f, 0.9f},
        {Instrument::kTine, 88, 100, 1500, false, Control::kNoisePitch, 500.0f, 800.0f},
        {Instrument::kTine, 52, 37, 2500, false, Control::kBonus4, 0.5f, 0.8f},
        {Instrument::kTine, 70, 64, 3000, true, Control::kCount, 0.0f, 0.25f},
        {Instrument::kReed, 45, 40, 1100, false, Control::kBonus4, 0.5f, 0.2f},
        {Instrument::kReed, 76, 512, 2000, true, Control::kCount, 0.0f, -0.5f},
        {Instrument::kReed, 100, 61, 0, false, Control::kBonus4, 0.5f, 0.5f},
    };
    constexpr size_t kTotal = static_cast<size_t>(3 * kRate);
    for (const bool wide : {true, false}) {
        qvn::electric_piano::TineReedVoice::AllowWideInstructions(wide);
        for (const Case& c : cases) {
            qvn::electric_piano::TineReedVoice fast(c.instrument);
            ReferencePianoVoice plain(c.instrument);
            fast.Init(kRate);
            plain.Init(kRate);
            fast.SeedRandom(c.key);
            plain.SeedRandom(c.key);
            std::vector<float> gate(c.block), pitch(c.block), velocity(c.block, 0.6f), a(c.block), b(c.block);
            double diff = 0.0, level = 0.0;
            size_t toggles = 0;
            for (size_t start = 0; start < kTotal; start += c.block) {
                const size_t n = std::min(c.block, kTotal - start);
                if (c.period > 0 && start / c.period != toggles) {
                    toggles = start / c.period;
                    if (!c.pitch) {
                        fast.Set(c.control, toggles % 2 ? c.b : c.a);
                        plain.Set(c.control, toggles % 2 ? c.b : c.a);
                    }
                }
                for (size_t k = 0; k < n; ++k) {
                    gate[k] = (start + k >= 50 && start + k < kTotal - 20000) ? 1.0f : 0.0f;
                    pitch[k] = (c.key - 60) / 12.0f + (c.pitch && toggles % 2 ? c.b : 0.0f);
                }
                fast.Process(gate.data(), pitch.data(), velocity.data(), a.data(), n);
                plain.Process(gate.data(), pitch.data(), velocity.data(), b.data(), n);
                for (size_t k = 0; k < n; ++k) {
                    diff += (double(a[k]) - b[k]) * (double(a[k]) - b[k]);
                    level += double(b[k]) * b[k];
                }
            }
            ASSERT_GT(level, 0.0) << c.key;
            EXPECT_LT(10.0 * std::log10(diff / level + 1e-300), -80.0)
                << (c.instrument == Instrument::kTine ? "tine" : "reed") << " key " << c.key << " block " << c.block
                << (wide ? "" : " baseline");
        }
    }
    qvn::electric_piano::TineReedVoice::AllowWideInstructions(true);
}

// At 32- and 64-sample blocks a free ring is rendered a few blocks ahead;
// whatever comes in meanwhile (a release, a pitch step or blip, a parameter,
// a block of another length, the pedal, the model switched off and on, a
// note dying away) must leave every sample as block-by-block rendering
// makes it.
TEST(Xj3PianoVoice, RenderingAheadChangesNoSample) {
    struct Case {
        Instrument instrument;
        int key;
        size_t release;   // the gate falls here (mid-block)
        size_t period;    // every `period` samples the control toggles (0: never)
        Control control;  // kCount: a pitch step of `b` octaves
        float a, b;
        size_t odd;       // every `odd`-th block is 17 samples long (0: never)
        bool pedal;
        size_t gap;  // the key lifted for 100 samples here and struck again (0: never)
        size_t blip = 0;  // every `blip` samples the pitch is off for one sample (0: never)
        int then = 0;     // semitones from the key of the note struck after the gap
    };
    const Case cases[] = {
        {Instrument::kTine, 40, 60001, 0, Control::kBonus4, 0.5f, 0.5f, 0, false, 30011},
        {Instrument::kTine, 64, 50017, 3001, Control::kBonus4, 0.5f, 0.9f, 0, false, 0},
        {Instrument::kTine, 76, 40003, 2011, Control::kCount, 0.0f, 0.25f, 0, true, 0},
        {Instrument::kTine, 52, 30009, 4003, Control::kOnOff, 1.0f, 0.0f, 37, false, 0},
        {Instrument::kTine, 88, 20005, 5003, Control::kPickUpAmpOut, 0.5f, 0.8f, 0, false, 0},
        {Instrument::kTine, 60, 9001, 0, Control::kReleaseTime, 0.01f, 0.01f, 0, false, 0},
        {Instrument::kReed, 45, 45013, 2503, Control::kNoisePitch, 500.0f, 700.0f, 11, false, 20007},
        {Instrument::kReed, 70, 35007, 0, Control::kBonus1, 1.0f, 1.0f, 0, true, 0},
        // Mostly between the samples a recompute check falls on.
        {Instrument::kTine, 57, 65003, 0, Control::kBonus1, 1.0f, 1.0f, 0, false, 0, 1009},
        // Driven hard (the pick-up band-limited, as in the instrument's
        // bank), struck again mid-ring, the
        // drive moving; or taken mid-ring for another key (the note before
        // handed to a fading tail).
        {Instrument::kTine, 64, 50017, 0, Control::kPickUpAmpIn, 2.0f, 2.0f, 0, false, 30011},
        {Instrument::kReed, 76, 45013, 3001, Control::kPickUpAmpIn, 2.0f, 1.6f, 13, true, 20011},
        {Instrument::kTine, 64, 50017, 0, Control::kPickUpAmpIn, 2.0f, 2.0f, 0, false, 30011, 0, -7},
        {Instrument::kReed, 76, 45013, 3001, Control::kPickUpAmpIn, 2.0f, 1.6f, 13, true, 20011, 0, 5},
    };
    constexpr size_t kTotal = 70000;
    size_t blocks_with_samples_ahead = 0;
    size_t block = 32;
    auto render = [&](const Case& c) {
        qvn::electric_piano::TineReedVoice v(c.instrument);
        v.Init(kRate);
        // Driven hard as the instrument's kernels are: the pick-up band-limited.
        if (c.control == Control::kPickUpAmpIn) v.SetBankSettings(qvn::electric_piano::VoiceBank::kKernelSettings);
        v.SeedRandom(c.key);
        v.Set(Control::kDamperStrength, 1.0f);
        v.Set(c.control, c.a);
        std::vector<float> out(kTotal), gate(64), pitch(64), velocity(64, 0.6f);
        size_t toggles = 0, blocks = 0;
        for (size_t start = 0; start < kTotal;) {
            const size_t n = std::min(c.odd && ++blocks % c.odd == 0 ? size_t{17} : block, kTotal - start);
            if (c.period > 0 && start / c.period != toggles) {
                toggles = start / c.period;
                if (c.control != Control::kCount) v.Set(c.control, toggles % 2 ? c.b : c.a);
            }
            for (size_t k = 0; k < n; ++k) {
                const size_t t = start + k;
                const bool lifted = c.gap && t >= c.gap && t < c.gap + 100;
                gate[k] = (t >= 50 && t < c.release && !lifted) ? 1.0f : 0.0f;
                const int key = c.gap && t >= c.gap ? c.key + c.then : c.key;
                pitch[k] = (key - 60) / 12.0f + (c.control == Control::kCount && toggles % 2 ? c.b : 0.0f) +
                           (c.blip && t % c.blip == c.blip - 1 ? 0.001f : 0.0f);
            }
            v.SetSustain(c.pedal && start > c.release / 2);
            v.Process(gate.data(), pitch.data(), velocity.data(), out.data() + start, n);
            blocks_with_samples_ahead += v.samples_ahead() > 0;
            start += n;
        }
        return out;
    };
    for (const bool wide : {true, false}) {
        qvn::electric_piano::TineReedVoice::AllowWideInstructions(wide);
        for (const size_t length : {size_t{32}, size_t{64}}) {
            block = length;
            for (const Case& c : cases) {
                qvn::SetFastPaths(false);
                blocks_with_samples_ahead = 0;
                const std::vector<float> plain = render(c);
                ASSERT_EQ(blocks_with_samples_ahead, 0u);
                ASSERT_GT(Rms(plain, 0, 20000), 0.0);
                qvn::SetFastPaths(true);
                // Voices render their first samples ahead in different lengths:
                // sixteen made one after another cover every length.
                for (int voice = 0; voice < 16; ++voice) {
                    blocks_with_samples_ahead = 0;
                    const std::vector<float> ahead = render(c);
                    EXPECT_GE(blocks_with_samples_ahead, kTotal / block / 4) << "key " << c.key;  // much of a long ring
                    size_t first = kTotal;
                    for (size_t t = 0; t < kTotal && first == kTotal; ++t)
                        if (std::memcmp(&plain[t], &ahead[t], sizeof(float)) != 0) first = t;
                    EXPECT_EQ(first, kTotal) << (c.instrument == Instrument::kTine ? "tine" : "reed") << " key " << c.key
                                             << " voice " << voice << " block " << block
                                             << (wide ? "" : " baseline");
                }
            }
        }
    }
    qvn::electric_piano::TineReedVoice::AllowWideInstructions(true);
}

// The block a render ahead starts with is checked as a served block is: a
// caller that gives the next block the same inputs (and says so) still has a
// pitch sample off the render's, between the samples a recompute check falls
// on in that block, taken as block-by-block rendering takes it.
TEST(Xj3PianoVoice, TheBlockThatStartsARenderIsCheckedAsAServedBlock) {
    using Voice = qvn::electric_piano::TineReedVoice;
    constexpr size_t kBlocks = 160;
    std::vector<float> gate(32), pitch(32), velocity(32, 0.6f), out(32);
    // The gate up from the second block; in the blocks `off` and `off + 1`
    // the pitch is off at sample `at`.
    auto inputs = [&](size_t block, size_t off, size_t at) {
        std::fill(gate.begin(), gate.end(), block == 0 ? 0.0f : 1.0f);
        std::fill(pitch.begin(), pitch.end(), 0.25f);
        if (block == off || block == off + 1) pitch[at] = 0.3f;
    };
    for (size_t at = 0; at < 32; ++at) {
        // Voices take turns rendering ahead: the seventeenth made takes the first's.
        std::vector<std::unique_ptr<Voice>> voices;
        for (int k = 0; k <= 16; ++k) {
            voices.push_back(std::make_unique<Voice>(Instrument::kTine));
            voices.back()->Init(kRate);
        }
        // A block late in the ring that starts a render ahead, on steady inputs.
        size_t off = 0;
        size_t before = 0;
        for (size_t b = 0; b < kBlocks && off == 0; ++b) {
            inputs(b, kBlocks, 0);
            voices[0]->Process(gate.data(), pitch.data(), velocity.data(), out.data(), 32);
            if (b > 100 && voices[0]->samples_ahead() > before) off = b;
            before = voices[0]->samples_ahead();
        }
        ASSERT_NE(off, 0u);
        qvn::SetFastPaths(false);
        Voice plain(Instrument::kTine);
        plain.Init(kRate);
        std::vector<float> expected(kBlocks * 32);
        for (size_t b = 0; b < kBlocks; ++b) {
            inputs(b, off, at);
            plain.Process(gate.data(), pitch.data(), velocity.data(), expected.data() + b * 32, 32);
        }
        qvn::SetFastPaths(true);
        Voice& v = *voices[16];
        for (size_t b = 0; b < kBlocks; ++b) {
            inputs(b, off, at);
            const bool as_before = b == off + 1;  // the same inputs as the block before
            const float* block = v.ServeInPlace(gate.data(), pitch.data(), 32, as_before);
            if (!block) block = v.ProcessInPlace(gate.data(), pitch.data(), velocity.data(), out.data(), 32);
            for (size_t k = 0; k < 32; ++k)
                ASSERT_EQ(block[k], expected[b * 32 + k]) << "sample " << at << " off, block " << b << ", frame " << k;
        }
    }
}

// A knob moved block after block would drop every render ahead at the next
// block: while parameters arrive, each block renders only itself; once they
// rest, the voice renders ahead again.
TEST(Xj3PianoVoice, AMovingKnobHoldsRenderingAhead) {
    qvn::electric_piano::TineReedVoice v(Instrument::kTine);
    v.Init(kRate);
    std::vector<float> out(32), gate(32, 1.0f), pitch(32, 0.0f), velocity(32, 0.6f);
    for (int b = 0; b < 200; ++b) v.Process(gate.data(), pitch.data(), velocity.data(), out.data(), 32);
    size_t ahead_while_moving = 0;
    for (int b = 0; b < 100; ++b) {
        v.Set(Control::kPickUpAmpOut, b % 2 ? 0.5f : 0.6f);
        v.Process(gate.data(), pitch.data(), velocity.data(), out.data(), 32);
        ahead_while_moving += v.samples_ahead();
    }
    EXPECT_EQ(ahead_while_moving, 0u);
    size_t ahead_at_rest = 0;
    for (int b = 0; b < 20; ++b) {
        v.Process(gate.data(), pitch.data(), velocity.data(), out.data(), 32);
        ahead_at_rest += v.samples_ahead();
    }
    EXPECT_GT(ahead_at_rest, 0u);
}

}  // namespace

}  // namespace electric_piano_test
