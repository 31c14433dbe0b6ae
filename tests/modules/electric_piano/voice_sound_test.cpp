// What every electric-piano voice must do, checked on all three: tuning,
// strike timing, velocity, release, on/off, damper noise and finiteness.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "modules/electric_piano/dsp/tone_bar_voice.h"
#include "modules/electric_piano/dsp/tine_reed_voice.h"
#include "tests/modules/electric_piano/voice_render.h"

namespace electric_piano_test {

namespace {

// Puts the two kernel classes behind one interface, so that each test body is written once for
// every Kind. Process has the signature that Render calls, which lets Render drive an AnyVoice
// directly. Parameters are set by name because each kernel has its own table of names and ids.
class AnyVoice {
public:
    // Voices are deleted through unique_ptr<AnyVoice>, so the destructor has to be virtual.
    virtual ~AnyVoice() = default;
    virtual void Process(const float* gate, const float* pitch, const float* velocity, float* out, size_t n) = 0;
    virtual void Set(const char* name, float value) = 0;
    virtual void SetSustain(bool down) = 0;
    virtual void Seed(uint32_t seed) = 0;
    virtual uint32_t Silenced() const = 0;
};

// Shares its name with the kernel it holds. Inside this namespace the plain name means this
// adapter, so the kernel has to be written with its full qualification.
class ToneBarVoice : public AnyVoice {
public:
    explicit ToneBarVoice(float rate) { EXPECT_TRUE(voice_.Init(rate)); }
    void Process(const float* g, const float* p, const float* v, float* out, size_t n) override {
        voice_.Process(g, p, v, out, n);
    }
    // Looks for an exact name in the table and passes that entry's id on. An unknown name fails
    // the test without stopping it, and no parameter is changed.
    void Set(const char* name, float value) override {
        for (const auto& info : qvn::electric_piano::ToneBarVoice::kParameters)
            if (std::strcmp(info.name, name) == 0) return voice_.SetParameter(info.id, value);
        ADD_FAILURE() << "no parameter " << name;
    }
    void SetSustain(bool down) override { voice_.SetSustain(down); }
    void Seed(uint32_t seed) override { voice_.SeedRandom(seed); }
    uint32_t Silenced() const override { return voice_.silenced_blocks(); }

private:
    qvn::electric_piano::ToneBarVoice voice_;
};

// Serves both tine and reed; the instrument is given at construction, before Init. The parameter
// table is read from the voice object here, not from its class.
class Xj3Voice : public AnyVoice {
public:
    Xj3Voice(qvn::electric_piano::Instrument instrument, float rate) : voice_(instrument) { voice_.Init(rate); }
    void Process(const float* g, const float* p, const float* v, float* out, size_t n) override {
        voice_.Process(g, p, v, out, n);
    }
    void Set(const char* name, float value) override {
        for (int i = 0; i < voice_.parameter_count(); ++i)
            if (std::strcmp(voice_.parameters()[i].info.name, name) == 0)
                return voice_.SetParameter(voice_.parameters()[i].info.id, value);
        ADD_FAILURE() << "no parameter " << name;
    }
    void SetSustain(bool down) override { voice_.SetSustain(down); }
    void Seed(uint32_t seed) override { voice_.SeedRandom(seed); }
    uint32_t Silenced() const override { return voice_.silenced_blocks(); }

private:
    qvn::electric_piano::TineReedVoice voice_;
};

enum class Kind { kToneBar, kTine, kReed };

// gtest builds the test names from this text, so it must differ for each kind and hold no spaces
// or dashes. A new kind needs its own case here and in MakeVoice, since the default means reed in
// both.
std::string KindName(const testing::TestParamInfo<Kind>& info) {
    switch (info.param) {
        case Kind::kToneBar: return "ToneBar";
        case Kind::kTine: return "Tine";
        default: return "Reed";
    }
}

std::unique_ptr<AnyVoice> MakeVoice(Kind kind, float rate = 44100.0f) {
    switch (kind) {
        case Kind::kToneBar: return std::make_unique<ToneBarVoice>(rate);
        case Kind::kTine: return std::make_unique<Xj3Voice>(qvn::electric_piano::Instrument::kTine, rate);
        default: return std::make_unique<Xj3Voice>(qvn::electric_piano::Instrument::kReed, rate);
    }
}

class VoiceSound : public testing::TestWithParam<Kind> {};

TEST_P(VoiceSound, FundamentalFollowsThePitchInput) {
    const float rate = 44100.0f;
    // The targets are 261.6256 * 2^pitch, so -1 halves it to 130.8. The search is limited to 10 %
    // either side, 396 to 484 Hz for 440, where the 0.5 Hz tolerance is about 2 cents.
    for (const auto& [pitch, hz] : {std::pair{0.75f, 440.0}, std::pair{0.0f, 261.6255653}, std::pair{-1.0f, 130.8127827}}) {
        auto voice = MakeVoice(GetParam(), rate);
        const auto out = Render(*voice, Note{0, 200000, pitch, 0.2f, {}}, 2 * 44100);
        const double found = PeakFrequency(out, 4410, 44100, rate, hz * 0.9, hz * 1.1);
        EXPECT_NEAR(found, hz, 0.5) << "pitch " << pitch;
    }
}

TEST_P(VoiceSound, StrikeComesTheContactDelayAfterTheRise) {
    // The expected delay in samples halves with each octave and is rounded down: 111 at pitch 0,
    // 55 at pitch 1, and 111 / 128, so 0, at pitch 7.
    for (const auto& [pitch, delay] : {std::pair{0.0f, 111}, std::pair{7.0f, 0}, std::pair{1.0f, 55}}) {
        auto voice = MakeVoice(GetParam());
        const auto out = Render(*voice, Note{100, 130, pitch, 0.5f, {}}, 1024);  // shorter than the delay
        // At pitch 0 the strike is due at sample 211, long after the gate fell at 130, and must
        // still come. Quiet up to that sample and sound on it pin the strike to one exact sample.
        EXPECT_LT(xj3test::PeakOf(out, 0, 100 + delay), 1e-12f) << pitch;
        EXPECT_GT(std::fabs(out[100 + delay]), 1e-9f) << pitch;
    }
}

TEST_P(VoiceSound, LouderVelocityIsLouder) {
    double rms[2];
    for (int i = 0; i < 2; ++i) {
        auto voice = MakeVoice(GetParam());
        voice->Set("mallet_force_vel_param", 1.0f);
        const auto out = Render(*voice, Note{0, 100000, 0.75f, i == 0 ? -0.5f : 1.0f, {}}, 22050);
        rms[i] = Rms(out, 0, out.size());
    }
    EXPECT_GT(rms[1], 1.5 * rms[0]);
    // Without this floor a silent soft note would pass, since any sound is more than 1.5 times
    // zero.
    EXPECT_GT(rms[0], 1e-4);
}

TEST_P(VoiceSound, ReleaseDecaysFarFasterThanAHeldNote) {
    const size_t fall = 22050;
    auto held = MakeVoice(GetParam());
    auto released = MakeVoice(GetParam());
    const auto a = Render(*held, Note{0, 200000, 0.75f, 0.5f, {}}, 2 * 44100);
    const auto b = Render(*released, Note{0, fall, 0.75f, 0.5f, {}}, 2 * 44100);
    const size_t later = fall + 8820;  // 0.2 s after the key went up
    // The held note is the yardstick because it decays as well. Over the same 50 ms the released
    // one must be below 2 % of it, about 34 dB down.
    EXPECT_LT(Rms(b, later, 2205), 0.02 * Rms(a, later, 2205));
    EXPECT_LT(xj3test::PeakOf(b, 2 * 44100 - 4410, 2 * 44100), 1e-6f);  // silent well after the release
}

TEST_P(VoiceSound, OffWritesZerosAndFreezesTheVoice) {
    auto paused = MakeVoice(GetParam());
    auto straight = MakeVoice(GetParam());
    std::vector<float> gate(512, 1.0f), pitch(512, 0.3f), velocity(512, 0.0f), a(512), b(512);
    for (int block = 0; block < 3; ++block) {
        paused->Process(gate.data(), pitch.data(), velocity.data(), a.data(), 512);
        straight->Process(gate.data(), pitch.data(), velocity.data(), b.data(), 512);
    }
    paused->Set("on_off", 0.0f);
    // The buffer still holds the sound of the third block, so zeros here show that Process
    // overwrote it. The other voice is not run meanwhile, which keeps both at the same point of
    // the note.
    paused->Process(gate.data(), pitch.data(), velocity.data(), a.data(), 512);
    for (float s : a) ASSERT_EQ(s, 0.0f);
    paused->Set("on_off", 1.0f);
    paused->Process(gate.data(), pitch.data(), velocity.data(), a.data(), 512);
    // This is the fourth sounding block for both voices; exact equality means that the block spent
    // switched off moved no state forward.
    straight->Process(gate.data(), pitch.data(), velocity.data(), b.data(), 512);
    for (int i = 0; i < 512; ++i) ASSERT_EQ(a[i], b[i]) << "continues where it stopped, sample " << i;
}

// Largest sample difference between two renders; b must be at least as long as a.
float MaxDifference(const std::vector<float>& a, const std::vector<float>& b) {
    float m = 0.0f;
    for (size_t i = 0; i < a.size(); ++i) m = std::max(m, std::fabs(a[i] - b[i]));
    return m;
}

// Two voices with differently seeded generators: what differs is damper noise.
// (Idle stages are fed 1e-22, so "none" is below 1e-15 rather than exactly 0.)
float NoiseBetweenSeeds(Kind kind, float strength, float balance, bool sustain) {
    std::vector<float> out[2];
    for (int seed = 0; seed < 2; ++seed) {
        auto voice = MakeVoice(kind);
        voice->Seed(seed + 1);
        voice->Set("noise_damper_strength_param", strength);
        voice->Set("noise_damper_balance_param", balance);
        voice->SetSustain(sustain);
        // Everything but the seed is the same in both renders, so the note itself cancels in the
        // difference. The gate falls halfway, which takes in noise from the strike as well as from
        // the release.
        out[seed] = Render(*voice, Note{0, 4410, 0.0f, 0.5f, {}}, 8820);
    }
    return MaxDifference(out[0], out[1]);
}

TEST_P(VoiceSound, DamperNoiseOnlyWithStrength) {
    EXPECT_LT(NoiseBetweenSeeds(GetParam(), 0.0f, 0.0f, false), 1e-15f);
    EXPECT_GT(NoiseBetweenSeeds(GetParam(), 1.0f, 0.0f, false), 1e-7f);
}

TEST_P(VoiceSound, SustainPedalSilencesTheReleaseNoise) {
    // Balance 1 puts all of the noise on the release.
    EXPECT_GT(NoiseBetweenSeeds(GetParam(), 1.0f, 1.0f, false), 1e-7f);
    // The line above shows that noise is there with the pedal up, so its absence here is due to
    // the pedal alone.
    EXPECT_LT(NoiseBetweenSeeds(GetParam(), 1.0f, 1.0f, true), 1e-15f);
}

TEST_P(VoiceSound, EveryKeyPitchAndRateStaysFinite) {
    for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
        for (int key = 0; key < 128; ++key) {
            auto voice = MakeVoice(GetParam(), rate);
            voice->Set("noise_damper_strength_param", 1.0f);
            voice->Set("mallet_force_vel_param", 1.0f);
            // Keys 0 to 127 give pitches from -5 to about 5.58 octaves. Odd keys are struck at
            // full velocity and even ones at the lowest, and the gate falls halfway, so each
            // render includes a release.
            const float pitch = (key - 60) / 12.0f;
            const auto out = Render(*voice, Note{10, 3000, pitch, key % 2 ? 1.0f : -1.0f, {}}, 6000);
            for (size_t i = 0; i < out.size(); ++i)
                ASSERT_TRUE(std::isfinite(out[i])) << "rate " << rate << " key " << key << " sample " << i;
            ASSERT_EQ(voice->Silenced(), 0u) << "rate " << rate << " key " << key;
        }
        // Held notes struck at one pitch, then swept down through the whole range twice.
        for (float start : {10.0f, 0.0f, -3.0f}) {
            auto voice = MakeVoice(GetParam(), rate);
            voice->Set("noise_damper_strength_param", 1.0f);
            Note note{0, 30000, start, 0.8f, {}};
            // The pitch holds still for 200 samples to let the strike happen at the start value.
            // The ramp then gives 9.6 at sample 200 and nearly -10 at 9999, and jumps back to 10
            // at 10000, so sudden leaps are covered as well as the slide.
            note.pitch_at = [start](size_t t) {
                return t < 200 ? start : 10.0f - 20.0f * static_cast<float>(t % 10000) / 10000.0f;
            };
            const auto out = Render(*voice, note, 40000);
            for (size_t i = 0; i < out.size(); ++i)
                ASSERT_TRUE(std::isfinite(out[i])) << "rate " << rate << " sweep sample " << i;
            ASSERT_EQ(voice->Silenced(), 0u) << "rate " << rate << " sweep from " << start;
        }
    }
}

TEST_P(VoiceSound, ZeroPickUpDistanceStaysFinite) {
    for (float symmetry : {0.0f, 1.0f}) {
        auto voice = MakeVoice(GetParam(), 96000.0f);
        voice->Set("pick_up_distance_param", 0.0f);
        voice->Set("pick_up_symmetry_param", symmetry);
        const auto out = Render(*voice, Note{0, 20000, 2.0f, 1.0f, {}}, 30000);
        for (float s : out) ASSERT_TRUE(std::isfinite(s));
        EXPECT_EQ(voice->Silenced(), 0u);
        // Finite output alone could be plain silence, so the voice must also be heard.
        EXPECT_GT(xj3test::PeakOf(out, 0, out.size()), 0.0f);
    }
}

TEST_P(VoiceSound, ABrokenInputBlockIsSilencedAndTheVoiceRecovers) {
    auto voice = MakeVoice(GetParam());
    Note broken{0, 600, 0.0f, 0.5f, {}};
    broken.pitch_at = [](size_t t) { return t >= 300 && t < 330 ? std::nanf("") : 0.0f; };  // covers a recompute sample
    const auto out = Render(*voice, broken, 1024);
    EXPECT_EQ(voice->Silenced(), 1u);
    // The NaN pitch covers only samples 300 to 329, yet the whole 512-sample block must be zero,
    // including the strike before it. A count of 1 means that the second block was already
    // rendered normally.
    EXPECT_EQ(xj3test::PeakOf(out, 0, 512), 0.0f);
    for (float s : out) ASSERT_TRUE(std::isfinite(s));
    // Sample time starts again at 0 on the same voice. The gate has been down since sample 600 of
    // the last render and stays down for 100 more, so this is a clean new rise.
    const auto next = Render(*voice, Note{100, 20000, 0.0f, 0.5f, {}}, 22050);
    for (float s : next) ASSERT_TRUE(std::isfinite(s));
    EXPECT_GT(Rms(next, 1000, 10000), 1e-4);
}

// Runs each TEST_P above once for every kind listed; a new kind is not tested until it is added
// here.
INSTANTIATE_TEST_SUITE_P(AllVoices, VoiceSound, testing::Values(Kind::kToneBar, Kind::kTine, Kind::kReed), KindName);

}  // namespace

}  // namespace electric_piano_test
