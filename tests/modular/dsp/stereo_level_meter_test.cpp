#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "modular/dsp/stereo_level_meter.h"
#include "platform/denormals.h"

namespace {

constexpr float kRate = 44100.0f;

std::vector<float> Sine(float amplitude, size_t frames, size_t start = 0) {
    std::vector<float> x(frames);
    for (size_t i = 0; i < frames; ++i)
        x[i] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * 441.0 / kRate * static_cast<double>(start + i)));
    return x;
}

// Runs a side for about 2.3 s (many time constants of the mean square).
void Settle(StereoLevelMeter& m, int c, float amplitude) {
    for (size_t block = 0; block < 200; ++block) {
        const std::vector<float> x = Sine(amplitude, 512, block * 512);
        m.Process(c, x.data(), x.size());
    }
}

TEST(StereoLevelMeter, ReadsMeanSquareAboveTheOffsetAndFlagsOvers) {
    struct Case {
        float amplitude;
        float level;  // mean square a^2 / 2 (x^2 limited to 9), + 20 dB, capped at 20
        bool over;
    };
    const Case cases[] = {
        {0.5f, 10.0f * std::log10(0.125f) + 20.0f, false},
        {0.05f, 10.0f * std::log10(0.00125f) + 20.0f, false},
        {2.0f, 20.0f, true},
        {100.0f, 20.0f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.amplitude);
        StereoLevelMeter m;
        m.Init(kRate);
        Settle(m, 1, c.amplitude);
        EXPECT_NEAR(m.level[1], c.level, 0.02f);
        EXPECT_EQ(m.over[1], c.over);
        EXPECT_EQ(m.level[0], -100.0f);  // the other side is untouched
        EXPECT_FALSE(m.over[0]);
    }
}

TEST(StereoLevelMeter, RecoversFromNonFiniteInput) {
    StereoLevelMeter m;
    m.Init(kRate);
    const float bad[] = {0.5f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
    m.Process(0, bad, 3);
    EXPECT_TRUE(std::isfinite(m.level[0]));
    Settle(m, 0, 0.5f);
    EXPECT_NEAR(m.level[0], 10.0f * std::log10(0.125f) + 20.0f, 0.02f);
}

TEST(StereoLevelMeter, BothSidesInOnePassMatchEachSideAlone) {
    StereoLevelMeter apart, together;
    apart.Init(kRate);
    together.Init(kRate);
    // Different signals per side, an over on the left only, odd block lengths.
    for (size_t frames : {1u, 7u, 32u, 333u, 512u}) {
        const std::vector<float> left = Sine(1.5f, frames, frames * 3), right = Sine(0.2f, frames, frames);
        apart.Process(0, left.data(), frames);
        apart.Process(1, right.data(), frames);
        together.ProcessBoth(left.data(), right.data(), frames);
        for (int c = 0; c < 2; ++c) {
            SCOPED_TRACE(testing::Message() << frames << " frames, side " << c);
            EXPECT_EQ(together.channel[c].meanSquare, apart.channel[c].meanSquare);
            EXPECT_EQ(together.channel[c].peak, apart.channel[c].peak);
            EXPECT_EQ(together.channel[c].integrator, apart.channel[c].integrator);
            EXPECT_EQ(together.level[c], apart.level[c]);
            EXPECT_EQ(together.over[c], apart.over[c]);
        }
    }
    EXPECT_TRUE(together.over[0]);
    EXPECT_FALSE(together.over[1]);
}

// Both sides at once are the two sides one after the other, bit for bit:
// loud and clipping signals, attack and release, negative zeros, a NaN in
// one side only, states carried from block to block.
TEST(StereoLevelMeter, BothSidesAtOnceAreTheSidesInTurn) {
    StereoLevelMeter pair, turn;
    pair.Init(kRate);
    turn.InitVu(48000);  // different coefficients per side must stay apart
    pair.channel[1] = turn.channel[1];
    turn = pair;
    for (int block = 0; block < 6; ++block) {
        SCOPED_TRACE(block);
        std::vector<float> left = Sine(block == 2 ? 5.0f : 0.7f, 300, 300 * block);
        std::vector<float> right = Sine(block % 2 ? 0.01f : 1.5f, 300, 77 * block);
        for (size_t i = 0; i < 300; i += 7) right[i] = -0.0f;
        if (block == 3) right[150] = std::numeric_limits<float>::quiet_NaN();
        pair.ProcessBoth(left.data(), right.data(), left.size());
        turn.Process(0, left.data(), left.size());
        turn.Process(1, right.data(), right.size());
        for (int c = 0; c < 2; ++c) {
            EXPECT_EQ(pair.channel[c].meanSquare, turn.channel[c].meanSquare) << c;
            EXPECT_EQ(pair.channel[c].peak, turn.channel[c].peak) << c;
            EXPECT_EQ(pair.channel[c].integrator, turn.channel[c].integrator) << c;
            EXPECT_EQ(std::signbit(pair.channel[c].integrator), std::signbit(turn.channel[c].integrator)) << c;
            EXPECT_EQ(pair.level[c], turn.level[c]) << c;
            EXPECT_EQ(pair.over[c], turn.over[c]) << c;
        }
    }
}

TEST(StereoVuMeterState, DecayFallsAsSilenceWouldWithoutTheFloor) {
    // Two equal meters after a loud burst: one is fed silence, the other decays.
    StereoLevelMeter fed, decayed;
    const float w = static_cast<float>(2.0 * M_PI / kRate);
    fed.SetUp(1.4285714f * w, 100.0f * w, 0.1f * w);
    Settle(fed, 0, 2.0f);
    Settle(fed, 1, 0.5f);
    decayed = fed;
    ASSERT_TRUE(fed.over[0]);
    const std::vector<float> silence(512, 0.0f);
    const float k = fed.channel[0].meanSquareCoefficient;
    bool over_cleared = false;
    for (int block = 0; block < 200; ++block) {
        const float before = decayed.channel[0].meanSquare;
        for (int c = 0; c < 2; ++c) fed.Process(c, silence.data(), silence.size());
        StereoVuMeterState::Decay(decayed, silence.size());
        // Mean square: (1 - k)^n of what it was, the level recomputed from it.
        EXPECT_NEAR(decayed.channel[0].meanSquare / before, std::pow(1.0 - k, 512.0), 1e-4);
        EXPECT_NEAR(decayed.level[0], std::min(10.0f * std::log10(decayed.channel[0].meanSquare) + 20.0f, 20.0f),
                    1e-4f);
        for (int c = 0; c < 2; ++c) {
            // The clip envelope releases exactly as under silent input.
            EXPECT_EQ(decayed.channel[c].peak, fed.channel[c].peak);
            EXPECT_EQ(decayed.channel[c].integrator, fed.channel[c].integrator);
            EXPECT_EQ(decayed.over[c], fed.over[c]);
            EXPECT_NEAR(decayed.level[c], fed.level[c], 0.01f);  // well above the floor here
        }
        over_cleared = over_cleared || !decayed.over[0];
    }
    EXPECT_TRUE(over_cleared);  // a peak of 2 falls below 1 within about 1.1 s

    // Silence fed in settles on the anti-denormal floor; decay goes to zero.
    for (int block = 0; block < 2000; ++block) {
        for (int c = 0; c < 2; ++c) fed.Process(c, silence.data(), silence.size());
        StereoVuMeterState::Decay(decayed, silence.size());
    }
    EXPECT_GT(fed.channel[0].meanSquare, 0.0f);
    EXPECT_GT(fed.level[0], -180.0f);
    for (int c = 0; c < 2; ++c) {
        EXPECT_EQ(decayed.channel[c].meanSquare, 0.0f);
        EXPECT_NEAR(decayed.level[c], -210.0f, 1e-3f);
        EXPECT_EQ(decayed.channel[c].peak, fed.channel[c].peak);  // the release is slow
        EXPECT_FALSE(decayed.over[c]);
    }
}

TEST(StereoVuMeterState, ZeroFramesOnlyRecomputesTheReadings) {
    StereoLevelMeter m;
    m.Init(kRate);
    Settle(m, 0, 2.0f);
    const StereoLevelMeter::Channel before = m.channel[0];
    const float level = m.level[0];
    m.level[0] = -100.0f;  // as a reset leaves it
    m.over[0] = false;
    StereoVuMeterState::Decay(m, 0);
    EXPECT_EQ(m.channel[0].meanSquare, before.meanSquare);
    EXPECT_EQ(m.channel[0].peak, before.peak);
    EXPECT_EQ(m.channel[0].integrator, before.integrator);
    EXPECT_EQ(m.level[0], level);
    EXPECT_TRUE(m.over[0]);
}

// Constant signals held until the states settle (silence, a level far below
// the floor, a steady DC, negative zeros), then a change in the last frame,
// at several block sizes, one side settled while the other still releases:
// both sides at once stay the sides in turn, bit for
// bit, and a new offset still moves the level of a settled meter.
TEST(StereoLevelMeter, ConstantSignalsBothSidesAtOnceAreTheSidesInTurn) {
    struct Case {
        float left, right;
        size_t frames;
        float right_first = 0.0f;  // the right side's first block: a loud one leaves its peak releasing
    };
    const Case kCases[] = {{0.0f, 0.0f, 32},    {0.0f, 0.0f, 2},   {3.5e-20f, 3.5e-20f, 32},
                           {0.25f, -0.5f, 64},  {-0.0f, 0.0f, 17}, {0.0f, 3.5e-20f, 32, 2.0f}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.left << ", " << c.right << " x " << c.frames);
        StereoLevelMeter pair, turn;
        pair.Init(kRate);
        turn.Init(kRate);
        std::vector<float> left(c.frames), right(c.frames);
        const size_t blocks = 3 * 44100 / c.frames;  // the mean square settles within about 2 s
        for (size_t block = 0; block <= blocks; ++block) {
            std::fill(left.begin(), left.end(), c.left);
            std::fill(right.begin(), right.end(), block == 0 && c.right_first != 0.0f ? c.right_first : c.right);
            if (block == blocks) right.back() = 0.75f;
            if (block == blocks - 1) pair.channel[0].offset = turn.channel[0].offset = -10.0f;
            pair.ProcessBoth(left.data(), right.data(), c.frames);
            turn.Process(0, left.data(), c.frames);
            turn.Process(1, right.data(), c.frames);
            for (int side = 0; side < 2; ++side) {
                const StereoLevelMeter::Channel &a = pair.channel[side], &b = turn.channel[side];
                ASSERT_EQ(std::memcmp(&a.meanSquare, &b.meanSquare, sizeof(float)), 0) << block << " " << side;
                ASSERT_EQ(std::memcmp(&a.peak, &b.peak, sizeof(float)), 0) << block << " " << side;
                ASSERT_EQ(std::memcmp(&a.integrator, &b.integrator, sizeof(float)), 0) << block << " " << side;
                ASSERT_EQ(pair.level[side], turn.level[side]) << block << " " << side;
                ASSERT_EQ(pair.over[side], turn.over[side]) << block << " " << side;
            }
            if (block == blocks - 1) {
                const float expected = std::min(
                    10.0f * std::log10(std::max(pair.channel[0].meanSquare, 1e-23f)) + 10.0f, 10.0f);
                EXPECT_EQ(pair.level[0], expected);
            }
        }
    }
}

// A side's input for the bit-for-bit comparisons below, `length` samples:
// noise at several levels, silence and constants, a step, a burst that then
// releases, NaN and infinity bursts, denormals, and values at and beyond the
// clamps (|x| 3, x^2 9).
std::vector<float> Signal(int kind, size_t length, unsigned seed) {
    std::minstd_rand random(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const float clamps[] = {3.0f,   -3.0f,         std::nextafter(3.0f, 4.0f), std::nextafter(3.0f, 0.0f), 9.0f, -9.0f,
                            1e30f, -std::numeric_limits<float>::max(), 0.0f, 1e-20f};
    std::vector<float> x(length);
    for (size_t i = 0; i < length; ++i) {
        const float noise = uniform(random);
        switch (kind) {
            case 0: x[i] = 1e-3f * noise; break;
            case 1: x[i] = 0.3f * noise; break;
            case 2: x[i] = 6.0f * noise; break;  // beyond both clamps half the time
            case 3: x[i] = 0.0f; break;
            case 4: x[i] = -0.5f; break;
            case 5: x[i] = -0.0f; break;
            case 6: x[i] = i < length * 2 / 5 ? 0.0f : 0.8f; break;
            case 7: x[i] = i < length / 10 ? 2.0f * noise : 0.0f; break;
            case 8: {
                const size_t k = i % 97;
                x[i] = k == 5 ? nan : k == 40 ? inf : k == 41 ? -inf : k == 70 ? -nan : 0.5f * noise;
                break;
            }
            case 9: x[i] = (i % 2 ? -1.0f : 1.0f) * (1e-39f + 1e-41f * static_cast<float>(i % 13)); break;
            case 10: x[i] = clamps[i % (sizeof clamps / sizeof clamps[0])]; break;
        }
    }
    return x;
}
constexpr int kSignals = 11;

int Bits(float v) {
    int bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

// Both sides at once against each side alone, bit for bit, for every pair of
// the signals above (different per side, the same kind with different
// noise), blocks of 1 to 512 frames with the states carried between them,
// different coefficients and offsets per side, with and without denormals
// flushed; a pass without levels leaves them as they were.
TEST(StereoLevelMeter, BothSidesAtOnceMatchTheOneSidedStepsBitForBit) {
    const size_t kFrames[] = {1, 3, 32, 33, 512, 33, 3, 32, 1, 512, 7};
    size_t length = 0;
    for (size_t n : kFrames) length += n;
    for (bool flush : {false, true}) {
        for (int a = 0; a < kSignals; ++a) {
            for (int b = 0; b < kSignals; ++b) {
                SCOPED_TRACE(testing::Message() << "left " << a << ", right " << b << (flush ? ", flushed" : ""));
                std::unique_ptr<qvn::ScopedFlushDenormals> flushing;
                if (flush) flushing = std::make_unique<qvn::ScopedFlushDenormals>();
                StereoLevelMeter pair;
                pair.Init(kRate);
                StereoLevelMeter vu;
                vu.InitVu(48000);
                pair.channel[1] = vu.channel[1];
                pair.channel[1].offset = -6.0f;
                StereoLevelMeter turn = pair;
                const std::vector<float> left = Signal(a, length, 17u + a), right = Signal(b, length, 91u + b);
                size_t at = 0;
                for (size_t block = 0; block < std::size(kFrames); ++block) {
                    const size_t n = kFrames[block];
                    const bool levels = block % 4 != 2;
                    const float levelsBefore[2] = {pair.level[0], pair.level[1]};
                    pair.ProcessBoth(left.data() + at, right.data() + at, n, levels);
                    turn.Process(0, left.data() + at, n);
                    turn.Process(1, right.data() + at, n);
                    at += n;
                    for (int c = 0; c < 2; ++c) {
                        const StereoLevelMeter::Channel &p = pair.channel[c], &t = turn.channel[c];
                        SCOPED_TRACE(testing::Message() << "block " << block << ", side " << c);
                        ASSERT_EQ(Bits(p.meanSquare), Bits(t.meanSquare)) << p.meanSquare << " " << t.meanSquare;
                        ASSERT_EQ(Bits(p.peak), Bits(t.peak)) << p.peak << " " << t.peak;
                        ASSERT_EQ(Bits(p.integrator), Bits(t.integrator)) << p.integrator << " " << t.integrator;
                        ASSERT_EQ(pair.over[c], turn.over[c]);
                        ASSERT_EQ(Bits(pair.level[c]), Bits(levels ? turn.level[c] : levelsBefore[c]));
                    }
                }
            }
        }
    }
}

}  // namespace

// The clip envelope is d = (m - peak) * attack rising, -peak * release
// falling, peak = integrator + 0.5 d, integrator += d: the meter's state
// follows these steps bit for bit (with denormals flushed, as on the audio
// thread), through bursts of several heights and the decays between them.
TEST(StereoLevelMeter, EnvelopeFollowsItsStepsBitForBit) {
    qvn::ScopedFlushDenormals flush;
    StereoLevelMeter meter;
    meter.Init(kRate);
    const StereoLevelMeter::Channel& ch = meter.channel[0];
    const float attack = ch.attackCoefficient, release = ch.releaseCoefficient;
    float peak = 0.0f, integrator = 0.0f;
    std::vector<float> x(512);
    for (int block = 0; block < 400; ++block) {
        const float amplitude = block % 50 < 3 ? 2.5f / static_cast<float>(1 + block % 7) : 0.0f;
        const std::vector<float> s = Sine(amplitude, x.size(), static_cast<size_t>(block) * 512);
        for (size_t i = 0; i < x.size(); ++i) {
            x[i] = s[i];
            const float m = std::min(std::fabs(x[i]), 3.0f);
            const float d = peak < m ? (m - peak) * attack : -peak * release;
            peak = integrator + 0.5f * d;
            integrator += d;
        }
        if (peak <= 1e-23f) peak = 0.0f;
        meter.ProcessBoth(x.data(), x.data(), x.size());
        ASSERT_EQ(std::memcmp(&ch.peak, &peak, sizeof peak), 0) << block;
        ASSERT_EQ(std::memcmp(&ch.integrator, &integrator, sizeof integrator), 0) << block;
    }
}
