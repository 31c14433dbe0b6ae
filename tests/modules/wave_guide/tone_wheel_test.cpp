/*
 * Drives tone wheel records through a test rig and checks the shared wave and contact tables, the
 * key's course from contact delay through make envelope to steady sound or break, the parameter
 * messages and the saved state. Input 1 is the key and input 2 a pitch in octaves. The tests also
 * read the record's state directly, since delay and envelope position are not visible at the
 * output. The contact delay is drawn from a random generator in that state, so a test that needs a
 * known delay seeds it before the key goes down.
 */
#include "modules/wave_guide/tone_wheel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "modular/module.h"
#include "tests/support/module_rig.h"
#include "tests/support/record_state.h"
#include "tests/support/sound_measures.h"

namespace wave_guide_test {

namespace {

using namespace qvn::wave_guide;
using xj3test::Rig;

constexpr int kSecond = 44100;

// Buttons and switches go in as floats too, so every parameter here takes the same delivery path.
void Send(Rig& r, int id, float v) { r.Deliver(id, v, PARAM_OLD_SCHOOL_FLOAT); }

TEST(ToneWheel, WaveTablesHoldTheirHarmonics) {
    const ToneWheelTables& t = tone_wheel_tables();
    // One row per colour, one column per harmonic from 1 to 5; the loop also tries harmonic 6,
    // which must be absent from every colour.
    const double amplitudes[4][5] = {{0.24998751, 0.0024998751, 0, 0, 0},
                                     {0.24723409, 0.037085116, 0, 0, 0},
                                     {0.22174217, 0.08869687, 0.059131246, 0.044348434, 0},
                                     {0.20664607, 0.10332303, 0.06888202, 0.051661517, 0.041329216}};
    for (int c = 0; c < kToneWheelColours; ++c)
        for (int k = 1; k <= 6; ++k) {
            double sum = 0.0;
            // Correlating one table cycle with a sine of k cycles leaves only harmonic k, because
            // the others sum to zero over whole cycles. The sum is amplitude times half the table
            // size, hence the factor 2 / size below.
            for (int i = 0; i < kToneWheelTableSize; ++i) sum += t.waves[c][i] * std::sin(2.0 * M_PI * k * i / kToneWheelTableSize);
            EXPECT_NEAR(2.0 * sum / kToneWheelTableSize, k <= 5 ? amplitudes[c][k - 1] : 0.0, 1e-5) << c << " " << k;
        }
    // Contact envelopes: made closes (ends at 1), break opens (ends at 0).
    for (int q = 0; q < kToneWheelQualities; ++q) {
        EXPECT_GT(t.make[q][kToneWheelEnvelopeSize - 1], 0.5f) << q;
        EXPECT_LT(t.brk[q][kToneWheelEnvelopeSize - 1], 0.5f) << q;
        for (int i = 0; i < kToneWheelEnvelopeSize; ++i) {
            ASSERT_GE(t.make[q][i], 0.0f);
            ASSERT_LE(t.make[q][i], 1.0f);
        }
    }
}

TEST(ToneWheel, KeyContactWaitsThenMakesThenSounds) {
    Rig r(create_tone_wheel("44100 1024 wheel"), kSecond);
    ASSERT_NE(r.dut, nullptr);
    tone_wheel_state(r.dut).random.Seed(99);
    // A second generator with the same seed repeats the record's first draw, so the delay is known
    // in advance. This holds only while the contact delay is the first number drawn after seeding.
    const int delay = static_cast<int>(static_cast<float>(qvn::Random(99).Next()) * 0.03125f);
    r.Fill(1, 1.0f, r.chunk);
    const std::vector<float> out = r.Render(1, kSecond);
    int first = 0;
    while (first < kSecond && out[first] == 0.0f) ++first;
    // Frames 0 to delay stay at zero, which makes delay + 1 silent frames before the first
    // sounding one.
    EXPECT_EQ(first, delay + 1);
    EXPECT_LT(std::fabs(out[first]), 0.01f) << "the make envelope starts from nothing";
    EXPECT_EQ(tone_wheel_state(r.dut).switching, TONE_WHEEL_SOUNDING);
    // Leaves out the first 512 sounding frames, where the make envelope still shapes the wave and
    // could disturb the crossings.
    const double hz = xj3test::CrossingFrequency(out, first + 512, kSecond - first - 512, kSecond);
    EXPECT_NEAR(hz, 261.63, 0.3);

    // The pitch input in octaves, scaled by the pitch amount of 1.
    r.Fill(2, 1.0f, r.chunk);
    const std::vector<float> up = r.Render(1, kSecond);
    EXPECT_NEAR(xj3test::CrossingFrequency(up, 0, kSecond, kSecond), 2.0 * 261.63, 0.6);
}

TEST(ToneWheel, ReleaseBeforeOrDuringTheContact) {
    // Released while the contact delay still runs: silent at once.
    {
        Rig r(create_tone_wheel("44100 1024 wheel"), 600);
        tone_wheel_state(r.dut).random.Seed(5);  // a delay above 0
        r.Fill(1, 1.0f, r.chunk);
        r.Run(1);
        ASSERT_GT(tone_wheel_state(r.dut).contact_delay, 0);
        r.Fill(1, 0.0f, r.chunk);
        r.Run(600);
        for (int i = 0; i < 600; ++i) ASSERT_EQ(r.Out()[i], 0.0f) << i;
        EXPECT_EQ(tone_wheel_state(r.dut).switching, TONE_WHEEL_SILENT);
    }
    // Released in the middle of the make envelope: the break plays from there.
    Rig r(create_tone_wheel("44100 1024 wheel"), 2000);
    ToneWheelState& s = tone_wheel_state(r.dut);
    r.Fill(1, 1.0f, r.chunk);
    r.Run(1);
    // The delay is random, so the run length is taken from the state after the first frame; 300
    // more frames then land inside the envelope whatever was drawn.
    const int run_to = s.contact_delay + 300;
    r.Run(run_to);
    const int position = s.envelope_position;
    ASSERT_GT(position, 100);
    ASSERT_LT(position, 512);
    r.Fill(1, 0.0f, r.chunk);
    r.Run(2000);
    int last = -1;
    for (int i = 0; i < 2000; ++i)
        if (r.Out()[i] != 0.0f) last = i;
    // The break goes on from the position the make had reached, and the envelope ends at entry
    // 511. From position 300, say, the last sounding frame is 511 - 300 = 211.
    EXPECT_EQ(last, 511 - position);
}

TEST(ToneWheel, FootageButtonsAndMessages) {
    Rig r(create_tone_wheel("44100 1024 wheel"));
    r.dut->saved = 1;
    Send(r, TONE_WHEEL_FOOTAGE, 3.0f);
    const float by_number = tone_wheel_state(r.dut).log2_base;
    EXPECT_EQ(r.Get(TONE_WHEEL_FOOTAGE), 3.0f);
    EXPECT_EQ(r.Get(12), 0.0f);
    Send(r, 12, 1.0f);
    EXPECT_EQ(tone_wheel_state(r.dut).log2_base, by_number);  // both are 8'
    EXPECT_EQ(r.Get(12), 1.0f);

    r.writer.messages.clear();
    Send(r, 15, 1.0f);  // 2' while 8' is lit: 8' goes dark
    Send(r, 15, 1.0f);  // again: stays lit
    ASSERT_EQ(r.writer.messages.size(), 2u);
    EXPECT_EQ(r.writer.messages[0].param_id, 12);
    EXPECT_EQ(r.writer.Value(0), 0.0f);
    EXPECT_EQ(r.writer.messages[1].param_id, 15);
    EXPECT_EQ(r.writer.Value(1), 1.0f);
    // Footage halves for each octave: 8' to 2' is a factor of 4, so the base rises by 2.
    EXPECT_NEAR(tone_wheel_state(r.dut).log2_base, by_number + 2.0f, 1e-5f);

    Send(r, TONE_WHEEL_FOOTAGE, 40.0f);  // outside the table: the nearest footage, nothing read beyond it
    // The ratio is kept in octaves, so 3 means a factor of 8.
    EXPECT_NEAR(tone_wheel_state(r.dut).log2_ratio, 3.0f, 1e-5f);

    Send(r, TONE_WHEEL_FINE, 64.0f);
    EXPECT_EQ(tone_wheel_state(r.dut).fine, 0.0f);
    EXPECT_EQ(r.Get(TONE_WHEEL_FINE), 64.0f);
    Send(r, TONE_WHEEL_FINE, 0.0f);
    EXPECT_NEAR(tone_wheel_state(r.dut).fine, -0.25f, 1e-4f);
    EXPECT_EQ(r.Get(TONE_WHEEL_FINE), 0.0f);
    Send(r, TONE_WHEEL_PITCH_MOD, 30.0f);
    Send(r, TONE_WHEEL_NOISE, 30.0f);
    // Both amounts are held at 1, and the held value is what reads back, unlike the colour below.
    EXPECT_EQ(r.Get(TONE_WHEEL_PITCH_MOD), 1.0f);
    EXPECT_EQ(r.Get(TONE_WHEEL_NOISE), 1.0f);
    Send(r, TONE_WHEEL_COLOUR, 6.0f);  // kept, but the table in use stays
    EXPECT_EQ(r.Get(TONE_WHEEL_COLOUR), 6.0f);
    EXPECT_EQ(tone_wheel_state(r.dut).colour, 0);
}

TEST(ToneWheel, StateRoundTripPostsInItsOrder) {
    Rig a(create_tone_wheel("44100 1024 wheel"));
    Send(a, TONE_WHEEL_FINE, 90.0f);
    Send(a, 14, 1.0f);  // 2' 2/3
    Send(a, TONE_WHEEL_SWITCH, 2.0f);
    Send(a, TONE_WHEEL_COLOUR, 3.0f);
    const std::string body = xj3test::SaveBody(a.dut);
    // rfind with position 0 can match only at the start, so this checks that fine_tune is the
    // first entry.
    EXPECT_EQ(body.rfind("   fine_tune       ", 0), 0u) << body;

    Rig b(create_tone_wheel("44100 1024 wheel"));
    b.dut->saved = 1;
    xj3test::LoadBody(b.dut, body);
    EXPECT_EQ(tone_wheel_state(b.dut).log2_base, tone_wheel_state(a.dut).log2_base);
    EXPECT_EQ(tone_wheel_state(b.dut).quality, 2);
    EXPECT_EQ(tone_wheel_state(b.dut).colour, 3);
    std::vector<int> posted;
    for (const param_message& m : b.writer.messages) posted.push_back(m.param_id);
    // The order is part of the check: the button ids 10 to 18 come in one block after 2, and 6
    // comes before 5.
    EXPECT_EQ(posted, (std::vector<int>{1, 2, 10, 11, 12, 13, 14, 15, 16, 17, 18, 3, 4, 6, 5}));
}

}  // namespace

}  // namespace wave_guide_test
