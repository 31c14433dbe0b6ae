// "mallet_noise_source": filter designs, envelope wiring, event generator,
// retrigger level and the 1 ms control chunks.
#include <cmath>
#include <cstdint>

#include "helper_rig.h"
#include "mallet_noise_ids.h"
#include "modules/electric_piano/mallet_noise_source.h"

namespace electric_piano_test {

namespace {

using qvn::electric_piano::MalletNoiseSource;

// Added to a parameter's id, this reaches a second value that modifies the first: the sustain
// takes it as a sum, the times as octaves.
constexpr int kAuto = 2743;

MalletNoiseSource& Noise(Rig& rig) { return rig.Object<MalletNoiseSource>(); }

// Fills the five inputs in the module's order. The rig's buffers keep these values from run to
// run, so a test fills them again only when something changes, and n has to cover the longest run
// that follows.
void Inputs(Rig& rig, float gate, float pitch, float vel, float lfo, float audio, int n = 512) {
    rig.Fill(1, gate, n);
    rig.Fill(2, pitch, n);
    rig.Fill(3, vel, n);
    rig.Fill(4, lfo, n);
    rig.Fill(5, audio, n);
}

enum class Shape { kLowpass, kHighpass, kBandpass, kFlat, kOther };

// Tells the filter type from the numerator alone: b0 * (1, 2, 1) is a lowpass, b0 * (1, -2, 1) a
// highpass and b0 * (1, 0, -1) a bandpass. A numerator equal to the denominator passes everything
// unchanged and is tested first. The targets are read, so it does not matter whether the
// coefficients are still gliding.
Shape ShapeOf(const t_ramped_biquad& s) {
    const float b0 = s.b0.target, b1 = s.b1.target, b2 = s.b2.target;
    const auto near = [](float a, float b) { return std::fabs(a - b) <= 1e-6f * (1.0f + std::fabs(b)); };
    if (near(b0, s.a0.target) && near(b1, s.a1.target) && near(b2, s.a2.target)) return Shape::kFlat;
    if (near(b1, 0.0f) && near(b2, -b0)) return Shape::kBandpass;
    if (near(b1, 2.0f * b0) && near(b2, b0)) return Shape::kLowpass;
    if (near(b1, -2.0f * b0) && near(b2, b0)) return Shape::kHighpass;
    return Shape::kOther;
}

// The design frequency in radians per sample, from a1 = -2 cos w.
float OmegaOf(const t_ramped_biquad& s) { return std::acos(-0.5f * s.a1.target); }

// The fraction of a type is dropped, so 2.9 is the highpass 2 and 4.5 the band 4, which is made of
// a lowpass followed by a highpass. Types outside the range leave both sections flat, as does 5,
// whose filtering is done by the bank.
TEST(MalletNoiseSource, FilterTypeChoosesTheNoiseFilter) {
    struct {
        float type;
        Shape first, second;
    } cases[] = {
        {0.0f, Shape::kFlat, Shape::kFlat},         {0.5f, Shape::kFlat, Shape::kFlat},
        {-1.0f, Shape::kFlat, Shape::kFlat},        {1.0f, Shape::kLowpass, Shape::kLowpass},
        {2.9f, Shape::kHighpass, Shape::kHighpass}, {3.0f, Shape::kBandpass, Shape::kBandpass},
        {4.0f, Shape::kLowpass, Shape::kHighpass},  {4.5f, Shape::kLowpass, Shape::kHighpass},
        {5.0f, Shape::kFlat, Shape::kFlat},         {5.5f, Shape::kFlat, Shape::kFlat},
        {6.0f, Shape::kFlat, Shape::kFlat},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        Rig rig(create_mallet_noise_source(Text(48000).c_str()));
        rig.Set(kFilterType, c.type);
        Inputs(rig, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 48);
        rig.Run(48);
        EXPECT_EQ(ShapeOf(Noise(rig).NoiseSection(0)), c.first);
        EXPECT_EQ(ShapeOf(Noise(rig).NoiseSection(1)), c.second);
    }
}

TEST(MalletNoiseSource, FilterTypeFiveRunsTheBankAndOthersBypassIt) {
    // A burst of events, then none: the held value is a constant that the
    // bank passes at DC only through band 1 (a lowpass with four times its gain).
    struct {
        float type;
        float dc_gain;
    } cases[] = {{5.0f, 4.0f}, {0.0f, 1.0f}, {5.5f, 1.0f}};
    // The bank needs a type of exactly 5: 5.5 leaves the sections flat too, but must not run the
    // bank, hence its gain of 1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        Rig rig(create_mallet_noise_source(Text(44100).c_str()));
        Noise(rig).Seed(77);
        Load(rig.dut, kFilterType, c.type);
        Load(rig.dut, kDensity, 1e9f);
        Load(rig.dut, kDelay, 0.0f);
        Load(rig.dut, kAttack, 0.0f);
        Inputs(rig, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f);
        rig.Run(64);
        // With the density at 0 no further event comes, so the last value drawn is held. The 51200
        // frames that follow, over a second, let the filters settle on it.
        rig.Set(kDensity, 0.0f);
        for (int b = 0; b < 100; ++b) rig.Run(512);
        const float held = Noise(rig).HeldValue();
        // The output is divided by the held value below, so a draw near 0 would make the ratio
        // meaningless.
        ASSERT_GT(std::fabs(held), 0.01f);
        EXPECT_NEAR(rig.Out(1)[511] / held, c.dc_gain, 1e-3f);
    }
}

TEST(MalletNoiseSource, BandWidthAndQ) {
    const float rate = 48000.0f;
    Rig rig(create_mallet_noise_source(Text(48000).c_str()));
    rig.Set(kFilterType, 4.0f);
    // At width 0 both edges of the band fall on the cutoff itself, by default 1000 Hz.
    rig.Set(kFilterWidth, 0.0f);
    Inputs(rig, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 48);
    rig.Run(48);
    const float w1000 = 6.2831855f * 1000.0f / rate;
    EXPECT_NEAR(OmegaOf(Noise(rig).NoiseSection(0)), w1000, 1e-4f);
    EXPECT_NEAR(OmegaOf(Noise(rig).NoiseSection(1)), w1000, 1e-4f);

    rig.Set(kFilterWidth, 1e30f);  // lowpass to 0.46 x rate, highpass to 2^-24 Hz: the designers' limits
    rig.Run(48);
    // 2.8274333 is 0.45 * 2 pi, or 21600 Hz at this rate: the huge width must end at a limit and
    // not in an overflow.
    EXPECT_NEAR(OmegaOf(Noise(rig).NoiseSection(0)), 2.8274333f, 1e-3f);
    // 0.0018849557 radians is 14.4 Hz at this rate. The coefficient is compared instead of the
    // angle, because so close to -2 a rounding step in a1 moves its arc cosine a long way.
    EXPECT_NEAR(Noise(rig).NoiseSection(1).a1.target, -2.0f * std::cos(0.0018849557f), 1e-6f);

    // These types have to ignore the width of 1e30 still set, or w would not be that of 1000 Hz.
    // With Q 2, a0 is 1 + sin(w) / (2 * 2), which gives the expected sin(w) / 4.
    for (float type : {1.0f, 2.0f, 3.0f}) {
        SCOPED_TRACE(type);
        rig.Set(kFilterType, type);
        rig.Set(kFilterQ, 4.0f);  // each section gets Q 2
        rig.Run(48);
        const t_ramped_biquad& s = Noise(rig).NoiseSection(0);
        EXPECT_NEAR(s.a0.target - 1.0f, std::sin(w1000) / 4.0f, 1e-6f);
    }
}

TEST(MalletNoiseSource, EnvelopeParametersReachTheirSegments) {
    Rig rig(create_mallet_noise_source(Text(48000).c_str()));
    MalletNoiseSource& n = Noise(rig);
    // Each row is the sustain, its second value and the level expected: the sum, kept within 0 to
    // 1. So 0.7 + 0.5 ends at 1 and 0.5 - 0.9 at 0.
    const float sustain_cases[][3] = {{0.7f, 0.5f, 1.0f}, {0.5f, -0.9f, 0.0f}, {0.25f, 0.25f, 0.5f}};
    for (const auto& c : sustain_cases) {
        rig.Set(kSustain, c[0]);
        rig.Set(kSustain + kAuto, c[1]);
        EXPECT_FLOAT_EQ(n.Envelope(MalletNoiseSource::kLinearGate).segment(2).level, c[2]);
        EXPECT_FLOAT_EQ(n.Envelope(MalletNoiseSource::kExpGate).segment(2).level, c[2]);
    }
    rig.Set(kDecay, 0.4f);
    // The second value of a time counts in octaves: 0.4 * 2^1 = 0.8.
    rig.Set(kDecay + kAuto, 1.0f);  // 0.8 s
    for (int e : {MalletNoiseSource::kLinearGate, MalletNoiseSource::kExpGate})
        EXPECT_FLOAT_EQ(n.Envelope(e).segment(2).time, 0.8f);
    // Segment 1 is the attack in all the envelopes, but the later ones differ. The gated envelopes
    // have the decay to the sustain level at 2 and the release at 3; the one-shots have the hold
    // at 2 and the decay at 3, so the release set below must not reach them.
    for (int e : {MalletNoiseSource::kLinearOneShot, MalletNoiseSource::kExpOneShot}) {
        EXPECT_FLOAT_EQ(n.Envelope(e).segment(3).time, 0.8f);
        EXPECT_FLOAT_EQ(n.Envelope(e).segment(2).time, 0.5f);  // the hold stays
    }
    rig.Set(kRelease, 0.3f);
    EXPECT_FLOAT_EQ(n.Envelope(MalletNoiseSource::kExpGate).segment(3).time, 0.3f);
    EXPECT_FLOAT_EQ(n.Envelope(MalletNoiseSource::kExpOneShot).segment(3).time, 0.8f);
    // 0.2 * 2^-1 = 0.1 s, for the gated envelopes and the one-shots alike.
    rig.Set(kAttack + kAuto, -1.0f);
    for (int e = 0; e < MalletNoiseSource::kEnvelopeCount; ++e)
        EXPECT_FLOAT_EQ(n.Envelope(e).segment(1).time, 0.1f);
}

// Envelope values after a gate-on from rest, defaults, at 10 kHz.
TEST(MalletNoiseSource, EnvelopeTimelineAfterDeclare) {
    // The defaults are 0.2 s delay, 0.2 s attack, 0.5 s hold and 0.2 s decay. The attack runs from
    // 0.2 to 0.4 s, so 0.3 s is half way up. A one-shot then holds to 0.9 s and falls to 0 at 1.1
    // s, which puts 1.0 s half way down; a gated envelope stays at its sustain of 1.
    struct {
        int env;
        float seconds;
        float value;
    } cases[] = {
        {MalletNoiseSource::kLinearGate, 0.1f, 0.0f},    {MalletNoiseSource::kLinearGate, 0.3f, 0.5f},
        {MalletNoiseSource::kLinearGate, 0.5f, 1.0f},    {MalletNoiseSource::kLinearGate, 2.0f, 1.0f},
        {MalletNoiseSource::kLinearOneShot, 0.3f, 0.5f}, {MalletNoiseSource::kLinearOneShot, 0.8f, 1.0f},
        {MalletNoiseSource::kLinearOneShot, 1.0f, 0.5f}, {MalletNoiseSource::kLinearOneShot, 1.2f, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.env << " at " << c.seconds);
        Rig rig(create_mallet_noise_source(Text(10000).c_str()));
        Inputs(rig, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 500);
        // Rounded to the nearest frame, since a product such as 0.3f * 10000 may fall just below
        // the whole number.
        const int frames = static_cast<int>(c.seconds * 10000.0f + 0.5f);
        for (int done = 0; done < frames; done += 500) rig.Run(std::min(500, frames - done));
        EXPECT_NEAR(Noise(rig).Envelope(c.env).value(), c.value, 2e-3f);
    }
}

TEST(MalletNoiseSource, OffPassesMixedInputAndResets) {
    Rig rig(create_mallet_noise_source(Text(48000).c_str()));
    Noise(rig).Seed(5);
    Load(rig.dut, kMixVolume, 0.5f);
    Inputs(rig, 1.0f, 0.0f, 0.0f, 0.0f, 0.3f);
    rig.Run(512);
    EXPECT_NE(Noise(rig).HeldValue(), 0.0f);
    rig.Set(kOnOff, 0.0f);
    // Switching off clears the held value and puts the envelopes at rest (index -1) in the message
    // itself, before another block is run.
    EXPECT_EQ(Noise(rig).HeldValue(), 0.0f);
    EXPECT_EQ(Noise(rig).Envelope(MalletNoiseSource::kExpGate).current_index(), -1);
    Inputs(rig, 1.0f, 0.0f, 0.0f, 0.0f, 0.3f);
    rig.In(5)[7] = -2.0f;
    rig.Run(512);
    for (int j : {0, 7, 511}) EXPECT_EQ(rig.Out(1)[j], rig.In(5)[j] * 0.5f);
    // The pair not in use still runs: the one-shot envelope has left its 0.2 s delay start.
    EXPECT_EQ(Noise(rig).Envelope(MalletNoiseSource::kLinearOneShot).current_index(), 0);
    // The delay of 0.2 s is 9600 frames at 48000 Hz, of which the 512 run while the module was off
    // have passed.
    EXPECT_EQ(Noise(rig).Envelope(MalletNoiseSource::kLinearOneShot).remaining(), 9600 - 512);
    rig.Set(kOnOff, 1.0f);
    EXPECT_EQ(Noise(rig).Envelope(MalletNoiseSource::kLinearOneShot).current_index(), -1);
}

// The event generator of the module, reproduced: with density at or above
// the draw rate every draw is an event.
TEST(MalletNoiseSource, EveryDrawIsAnEventAtFullDensity) {
    struct {
        int rate;
        float dirac;
        // Draws are made every so many samples to stay near 44100 a second: at 96000 Hz that is
        // every second sample, at 48000 Hz every one.
        int divisor;
    } cases[] = {{44100, 0.0f, 1}, {48000, 1.0f, 1}, {96000, 1.0f, 2}, {96000, 0.0f, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, Dirac " << c.dirac);
        Rig rig(create_mallet_noise_source(Text(c.rate).c_str()));
        Noise(rig).Seed(12345);
        Load(rig.dut, kDirac, c.dirac);
        Load(rig.dut, kDensity, 1e9f);
        Load(rig.dut, kDelay, 0.0f);
        Load(rig.dut, kAttack, 0.0f);
        Inputs(rig, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f);
        rig.Run(512);
        uint64_t state = 12345;
        float held = 0.0f;
        // Single impulses are scaled up with the rate, by 96000 / 44100 = 2.18 for instance; held
        // values are not.
        const float scale = c.dirac > 0.0f ? static_cast<float>(c.rate) / 44100.0f : 1.0f;
        const int ramp = c.rate / 1000;  // the level's glide-in
        for (int j = 0; j < 512; ++j) {
            // Between draws an impulse train is 0, while the other kind repeats the last value.
            float x = c.dirac > 0.0f ? 0.0f : held;
            if (j % c.divisor == 0) {
                state = state * 279470273u % 4294967291u;
                // The low 24 bits times 2^-23, less 1, give a value from -1 up to just below 1.
                held = static_cast<float>(state & 0xFFFFFF) * 1.1920929e-7f - 1.0f;
                x = held * scale;
            }
            // The skip comes after the draw, so the generator here keeps in step with the module's
            // while the level is still gliding in.
            if (j <= ramp) continue;
            ASSERT_NEAR(rig.Out(1)[j], x, 1e-4f) << j;
        }
    }
}

TEST(MalletNoiseSource, ZeroDensityHoldsTheValue) {
    Rig rig(create_mallet_noise_source(Text(44100).c_str()));
    Load(rig.dut, kDensity, 0.0f);
    Inputs(rig, 1.0f, 0.0f, 0.0f, 0.0f, 0.25f);
    rig.Run(512);
    EXPECT_EQ(Noise(rig).HeldValue(), 0.0f);
    EXPECT_NEAR(rig.Out(1)[300], 0.25f, 1e-12f);
}

// A note that restarts at nearly the same pitch goes on from the level it had. The envelope stands
// at 0.8 with a gain of 1 and the new velocity halves the gain, so 0.8 * 1 / 0.5 = 1.6 keeps the
// loudness. A pitch 0.005 away still counts as the same, 0.1 away does not, and then the factor is
// 1.
TEST(MalletNoiseSource, RetriggerAtTheSamePitchKeepsTheLevel) {
    struct {
        float pitch2;
        float expected;
    } cases[] = {{0.5f, 1.6f}, {0.505f, 1.6f}, {0.6f, 1.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pitch2);
        Rig rig(create_mallet_noise_source(Text(10000).c_str()));
        Load(rig.dut, kVolumeVelMod, 1.0f);
        Load(rig.dut, kDelay, 0.0f);
        Load(rig.dut, kAttack, 0.0f);
        Load(rig.dut, kDecay, 0.01f);
        Load(rig.dut, kSustain, 0.8f);
        // A release this long keeps the envelope at about 0.8 through the short gap between the
        // notes.
        Load(rig.dut, kRelease, 1000.0f);
        Inputs(rig, 1.0f, 0.5f, 0.0f, 0.0f, 0.0f);  // velocity gain 1
        rig.Run(500);
        EXPECT_NEAR(Noise(rig).Envelope(MalletNoiseSource::kExpGate).value(), 0.8f, 1e-5f);
        // 10 frames are one millisecond at this rate, a full control chunk, so the module sees the
        // gate go down.
        rig.Fill(1, 0.0f, 10);
        rig.Run(10);
        Inputs(rig, 1.0f, c.pitch2, -1.0f, 0.0f, 0.0f);  // velocity gain 0.5
        rig.Run(10);
        EXPECT_NEAR(Noise(rig).RetriggerNormaliser(), c.expected, 1e-3f);
    }
}

TEST(MalletNoiseSource, NoteOnSnapsTheFilterLaterChangesGlide) {
    Rig rig(create_mallet_noise_source(Text(48000).c_str()));
    rig.Set(kFilterType, 1.0f);
    Inputs(rig, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 48);
    rig.Run(10);
    const t_ramped_biquad& s = Noise(rig).NoiseSection(0);
    EXPECT_EQ(s.b0.remaining, 0);
    EXPECT_EQ(s.b0.current, s.b0.target);
    rig.Set(kFilterCutoff, 2000.0f);
    rig.Run(10);
    // The glide takes 30 samples and 10 have been run. The first design, made at the note-on, had
    // nothing to glide from and was in force at once.
    EXPECT_EQ(s.b0.remaining, 20);
}

// A chunk is the rate divided by 1000, rounded down but at least 1. At 44100 Hz chunks of 44
// frames start at 0, 44 and so on, the last before frame 500 at 11 * 44 = 484; at 999 Hz each
// frame is a chunk of its own, hence 499.
TEST(MalletNoiseSource, ControlsAreReadAtEachMillisecondChunk) {
    struct {
        int rate;
        float last_chunk_start;
    } cases[] = {{48000, 480.0f}, {44100, 484.0f}, {96000, 480.0f}, {999, 499.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        Rig rig(create_mallet_noise_source(Text(c.rate).c_str()));
        Inputs(rig, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f);
        // The pitch input carries the frame number, so the last pitch read tells at which frame it
        // was read.
        for (int j = 0; j < 512; ++j) rig.In(2)[j] = static_cast<float>(j);
        rig.Run(500);
        EXPECT_EQ(Noise(rig).LastPitch(), c.last_chunk_start);
    }
}

}  // namespace

}  // namespace electric_piano_test
