// The channel equaliser (transparency when fresh, a peak that fades in, types
// out of range, frequency modulation) and the two-shelf tone control (shelf
// gains at both ends, the 4000-frame glide, gains too large to design).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "modules/effects/channel_eq.h"
#include "modules/effects/vm3_eq3.h"
#include "platform/denormals.h"
#include "tests/support/sound_measures.h"
#include "tests/support/module_rig.h"
#include "tests/support/sound_measures.h"

namespace effects_test {

using xj3test::Rig;

namespace {

using namespace qvn::effects;

constexpr float kPi = 3.14159265f;

// Peak amplitude of a sine of `hz` through a fresh channel equaliser whose
// band 1 has `type`, +6 dB, Q 1 at 1 kHz, switched on after one block.
std::vector<float> PeakBandRender(float type, float hz, int blocks) {
    Rig r(create_channel_eq("44100 512 eq"), 512);
    r.Set(1, type);
    r.Set(2, 1000.0f);
    r.Set(3, 1.0f);
    r.Set(4, 6.0f);
    r.Run(512);  // the type change snaps every ramp of the band
    r.Set(0, 1.0f);
    std::vector<float> y;
    for (int b = 0; b < blocks; ++b) {
        for (int i = 0; i < 512; ++i) {
            const float s = std::sin(2.0f * kPi * hz * static_cast<float>(b * 512 + i) / 44100.0f);
            r.In(1)[i] = s;
            r.In(2)[i] = -s;
        }
        r.Run(512);
        for (int i = 0; i < 512; ++i) {
            EXPECT_FLOAT_EQ(r.Out(2)[i], -r.Out(1)[i]);
            y.push_back(r.Out(1)[i]);
        }
    }
    return y;
}

double Peak(const std::vector<float>& y, size_t from, size_t to) {
    double m = 0.0;
    for (size_t i = from; i < to; ++i) m = std::max(m, static_cast<double>(std::fabs(y[i])));
    return m;
}

TEST(ChannelEq, AFreshModulePassesItsInput) {
    Rig r(create_channel_eq("44100 512 eq"), 512);
    const std::vector<float> x = xj3test::Noise(512, 0.8f, 3);
    for (int b = 0; b < 4; ++b) {
        std::copy(x.begin(), x.end(), r.In(1));
        std::copy(x.rbegin(), x.rend(), r.In(2));
        r.Run(512);
        for (int i = 0; i < 512; ++i) {
            ASSERT_EQ(r.Out(1)[i], x[i]);
            ASSERT_EQ(r.Out(2)[i], x[511 - i]);
        }
    }
}

TEST(ChannelEq, APeakBandFadesInToSixDecibelsAtItsFrequency) {
    const std::vector<float> at = PeakBandRender(2.0f, 1000.0f, 40);
    // After the 0.1 s fade (4410 frames) the 1 kHz sine is doubled.
    EXPECT_NEAR(Peak(at, 8000, at.size()), 1.995, 0.02);
    // The fade: a quarter of the way in the gain is still well under +6 dB.
    EXPECT_LT(Peak(at, 900, 1200), 1.5);
    EXPECT_GT(Peak(at, 900, 1200), 1.1);
    // Far from the band the level stays.
    const std::vector<float> far = PeakBandRender(2.0f, 60.0f, 40);
    EXPECT_NEAR(Peak(far, 10000, far.size()), 1.0, 0.02);
}

TEST(ChannelEq, TypesOutOfRangeLeaveTheBandOutAndFractionsTruncate) {
    struct Case {
        float type;
        double peak;
    } cases[] = {{5.0f, 1.0}, {-1.0f, 1.0}, {std::numeric_limits<float>::quiet_NaN(), 1.0}, {2.9f, 1.995}};
    for (const Case& c : cases) {
        const std::vector<float> y = PeakBandRender(c.type, 1000.0f, 24);
        EXPECT_NEAR(Peak(y, 8000, y.size()), c.peak, 0.02) << c.type;
    }
}

TEST(ChannelEq, FrequencyModulationIsInOctavesAndLimited) {
    struct Case {
        float freq, modulation, designed;
    } cases[] = {{500.0f, 1.0f, 1000.0f}, {15000.0f, 1.0f, 20000.0f}, {40.0f, -2.0f, 20.0f}};
    for (const Case& c : cases) {
        Rig r(create_channel_eq("44100 512 eq"), 512);
        r.Set(1, 2.0f);
        r.Set(2, c.freq);
        r.Set(2 + 2743, c.modulation);
        r.Run(512);
        EXPECT_FLOAT_EQ(r.Object<ChannelEq>().Band(0).DesignedFrequency(), c.designed) << c.freq;
    }
}

// At rates below 40.8 kHz a band is designed a little below half the rate,
// however high its frequency: a flat high shelf at 5 kHz at 8 kHz passes its
// input unchanged for good, its states finite, where a design above half the
// rate ran away.
TEST(ChannelEq, BandsStayBelowHalfTheRate) {
    for (int rate : {8000, 9000, 44100}) {
        SCOPED_TRACE(rate);
        Rig r(create_channel_eq((std::to_string(rate) + " 512 eq").c_str()), 512);
        r.Set(0, 1.0f);
        r.Set(2, 5000.0f);
        r.Set(4, 0.0f);
        r.Set(1, 3.0f);  // high shelf, flat
        const float limit = std::min(20000.0f, 0.49f * static_cast<float>(rate));
        bool same = true;
        for (int b = 0; b < 200; ++b) {
            for (int i = 0; i < 512; ++i) {
                const float s = 0.5f * std::sin(2.0f * kPi * 440.0f * static_cast<float>(b * 512 + i) / rate);
                r.In(1)[i] = s;
                r.In(2)[i] = s;
            }
            r.Run(512);
            for (int i = 0; i < 512; ++i) same = same && r.Out(1)[i] == r.In(1)[i];
        }
        EXPECT_FLOAT_EQ(r.Object<ChannelEq>().Band(0).DesignedFrequency(), std::min(5000.0f, limit));
        EXPECT_TRUE(same);
    }
}

// Bands 1..3 of `r` as low shelf +6 dB, peak -4 dB, high shelf +3 dB, band
// b + 1 on when bit b of `on` is set; the type set last snaps every ramp.
void SetThreeBands(Rig& r, unsigned on = 7) {
    const float bands[3][4] = {{1.0f, 120.0f, 0.7f, 6.0f}, {2.0f, 900.0f, 1.5f, -4.0f}, {3.0f, 4000.0f, 0.8f, 3.0f}};
    for (int b = 0; b < 3; ++b) {
        const int base = 5 * b;
        r.Set(base, (on >> b) & 1 ? 1.0f : 0.0f);
        for (int f = 1; f <= 3; ++f) r.Set(base + 1 + f, bands[b][f]);
        r.Set(base + 1, bands[b][0]);
    }
}

// Resting bands run as one cascade: each side is exactly every band's own
// difference equation in turn, the switched-off bands left out (three, two
// or one band on), at block sizes even and odd.
TEST(ChannelEq, RestingBandsAreTheirDifferenceEquationsInCascade) {
    for (unsigned on : {7u, 5u, 1u}) {
        for (int32_t frames : {512, 7}) {
            SCOPED_TRACE(testing::Message() << "bands " << on << " x " << frames);
            Rig r(create_channel_eq("44100 512 eq"), 512);
            SetThreeBands(r, on);
            const BandShape shapes[3] = {BandShape::kLowShelf, BandShape::kPeak, BandShape::kHighShelf};
            const float f[3] = {120.0f, 900.0f, 4000.0f}, q[3] = {0.7f, 1.5f, 0.8f}, g[3] = {6.0f, -4.0f, 3.0f};
            CookbookBand k[3];
            for (int b = 0; b < 3; ++b) ASSERT_TRUE(k[b].Design(shapes[b], 44100.0f, f[b], g[b], q[b]));
            BandState state[2][3];
            for (int block = 0; block < 4; ++block) {
                const std::vector<float> x = xj3test::Noise(static_cast<size_t>(frames), 0.8f, 7 + block);
                std::copy(x.begin(), x.end(), r.In(1));
                std::copy(x.rbegin(), x.rend(), r.In(2));
                r.Run(frames);
                for (int side = 0; side < 2; ++side) {
                    for (int i = 0; i < frames; ++i) {
                        float y = side == 0 ? x[i] : x[frames - 1 - i];
                        for (int b = 0; b < 3; ++b)
                            if ((on >> b) & 1) y = RunBand(k[b], state[side][b], y);
                        ASSERT_EQ(r.Out(side + 1)[i], y) << block << " " << side << " " << i;
                    }
                }
            }
        }
    }
}

// Flat bands (all at 0 dB, three, two or one of them on) still run their
// difference equations: a block of noise, one with negative zeros (in odd
// frames only), one loud enough to drive the states past the float range
// (they start afresh after it), one with denormals of both signs (in even
// frames only), at several block sizes; denormals flushed as on the audio
// thread.
TEST(ChannelEq, FlatBandsAreTheirDifferenceEquationsInCascade) {
    const qvn::ScopedFlushDenormals flush;
    for (unsigned on : {7u, 3u, 1u}) {
        for (int32_t frames : {512, 32, 5}) {
            SCOPED_TRACE(testing::Message() << "bands " << on << " x " << frames);
            Rig r(create_channel_eq("44100 512 eq"), 512);
            SetThreeBands(r, on);
            const BandShape shapes[3] = {BandShape::kLowShelf, BandShape::kPeak, BandShape::kHighShelf};
            const float f[3] = {120.0f, 900.0f, 4000.0f}, q[3] = {0.7f, 1.5f, 0.8f};
            CookbookBand k[3];
            for (int b = 0; b < 3; ++b) {
                r.Set(5 * b + 4, 0.0f);
                ASSERT_TRUE(k[b].Design(shapes[b], 44100.0f, f[b], 0.0f, q[b]));
            }
            r.Run(frames);  // the type changes snap every ramp; silence leaves the states at 0
            BandState state[2][3];
            const float scale[] = {0.8f, 0.8f, 3.0e38f, 0.8f, 0.8f};
            for (int block = 0; block < 5 * 512 / frames; ++block) {
                const int kind = block * frames / 512;
                const std::vector<float> x = xj3test::Noise(static_cast<size_t>(frames), scale[kind], 5 + block);
                std::copy(x.begin(), x.end(), r.In(1));
                std::copy(x.rbegin(), x.rend(), r.In(2));
                if (kind == 1)  // odd frames only, the sides in turn
                    for (int i = 1; i < frames; i += 2) r.In(1 + (i / 2) % 2)[i] = -0.0f;
                if (kind == 4)  // even frames only
                    for (int i = 0; i < frames; i += 2) r.In(1 + (i / 2) % 2)[i] = (i / 2) % 2 ? 1e-40f : -1e-40f;
                r.Run(frames);
                for (int side = 0; side < 2; ++side) {
                    for (int i = 0; i < frames; ++i) {
                        float y = r.In(side + 1)[i];
                        for (int b = 0; b < 3; ++b)
                            if ((on >> b) & 1) y = RunBand(k[b], state[side][b], y);
                        ASSERT_EQ(std::memcmp(&r.Out(side + 1)[i], &y, sizeof y), 0)
                            << block << " " << side << " " << i;
                    }
                    for (BandState& st : state[side]) KeepFinite(st);
                }
            }
        }
    }
}

// Constant inputs held until the bands' states settle (silence, a DC far
// below hearing as a sleeping keyboard's bus carries, a loud DC, -0 against
// +0), at flat and at boosted settings and several block sizes, then a change
// in the last frame: still every band's difference equation, bit for bit.
TEST(ChannelEq, ConstantInputsAreTheDifferenceEquationsInCascade) {
    struct Case {
        bool flat;
        float left, right;
        int32_t frames;
    };
    const Case kCases[] = {{true, 0.0f, 0.0f, 32},     {true, 1.4e-19f, 1.4e-19f, 32}, {false, 1.4e-19f, 0.0f, 7},
                           {false, 0.3f, -0.3f, 64},   {true, -0.0f, 0.0f, 16},        {true, 0.5f, 0.5f, 2}};
    const BandShape shapes[3] = {BandShape::kLowShelf, BandShape::kPeak, BandShape::kHighShelf};
    const float f[3] = {120.0f, 900.0f, 4000.0f}, q[3] = {0.7f, 1.5f, 0.8f}, boost[3] = {6.0f, -4.0f, 3.0f};
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.flat << " " << c.left << ", " << c.right << " x " << c.frames);
        Rig r(create_channel_eq("44100 512 eq"), 512);
        SetThreeBands(r);
        CookbookBand k[3];
        for (int b = 0; b < 3; ++b) {
            if (c.flat) r.Set(5 * b + 4, 0.0f);
            ASSERT_TRUE(k[b].Design(shapes[b], 44100.0f, f[b], c.flat ? 0.0f : boost[b], q[b]));
        }
        r.Run(512);  // the type changes snap every ramp
        BandState state[2][3];
        for (int side = 0; side < 2; ++side)
            for (int i = 0; i < 512; ++i)
                for (int b = 0; b < 3; ++b) RunBand(k[b], state[side][b], 0.0f);
        const int blocks = 20000 / c.frames;
        for (int block = 0; block <= blocks; ++block) {
            const float level[2] = {c.left, c.right};
            for (int side = 0; side < 2; ++side) std::fill(r.In(side + 1), r.In(side + 1) + c.frames, level[side]);
            if (block == blocks) r.In(1)[c.frames - 1] = 0.25f;
            r.Run(c.frames);
            for (int side = 0; side < 2; ++side) {
                for (int i = 0; i < c.frames; ++i) {
                    float y = r.In(side + 1)[i];
                    for (int b = 0; b < 3; ++b) y = RunBand(k[b], state[side][b], y);
                    ASSERT_EQ(std::memcmp(&r.Out(side + 1)[i], &y, sizeof y), 0) << block << " " << side << " " << i;
                }
            }
        }
    }
}

// A glide that starts after resting blocks and ends inside a block hands
// the bands' states over both ways: the output does not depend on the block
// size.
TEST(ChannelEq, AGlideBetweenRestingBlocksDoesNotDependOnTheBlockSize) {
    std::vector<float> reference[3];
    for (int32_t block : {512, 64, 8}) {
        SCOPED_TRACE(block);
        Rig r(create_channel_eq("44100 512 eq"), 512);
        SetThreeBands(r);
        const std::vector<float> noise = xj3test::Noise(8192, 0.8f, 11);
        r.input_fn[1] = [&noise](int64_t j) { return noise[static_cast<size_t>(j)]; };
        r.input_fn[2] = [&noise](int64_t j) { return -0.5f * noise[8191 - static_cast<size_t>(j)]; };
        for (int32_t done = 0; done < 1024; done += block) r.Chunk(block);
        r.Set(5 + 4, 5.0f);  // band 2: -4 dB to +5 dB over 2205 frames
        r.Set(2, 300.0f);    // and band 1's frequency
        for (int32_t done = 0; done < 6144; done += block) r.Chunk(block);
        for (int o : {1, 2}) {
            if (reference[o].empty()) reference[o] = r.Played(o);
            ASSERT_EQ(r.Played(o).size(), reference[o].size());
            for (size_t j = 0; j < reference[o].size(); ++j) ASSERT_EQ(r.Played(o)[j], reference[o][j]) << o << " " << j;
        }
    }
}

// Blocks in which every band rests run without looking at the bands again:
// a change after them still takes effect, whether it comes as a message or
// as a modulator's push (the value set, then the change reported), and a
// band switched off fades out.
TEST(ChannelEq, RestingBandsFollowEveryLaterChange) {
    enum How { kMessage, kModulatorPush, kSwitchOff };
    for (How how : {kMessage, kModulatorPush, kSwitchOff}) {
        SCOPED_TRACE(how);
        Rig r(create_channel_eq("44100 512 eq"), 512);
        r.Set(1, 1.0f);  // a low shelf: +6 dB at DC
        r.Set(2, 500.0f);
        r.Set(4, 6.0f);
        r.Set(0, 1.0f);
        for (int b = 0; b < 8; ++b) r.Run(64);
        ASSERT_FLOAT_EQ(r.Object<ChannelEq>().Band(0).DesignedFrequency(), 500.0f);
        const int modulator = 2 + 2743;
        if (how == kMessage) {
            r.Set(modulator, 1.0f);
        } else if (how == kModulatorPush) {
            module_find_parameter_by_id(r.dut, modulator)->param->SetInternalValue(1.0f);
            r.dut->parameter_changed(r.dut, modulator, 0);
        } else {
            r.Set(0, 0.0f);
        }
        for (int b = 0; b < 80; ++b) r.Run(64);  // past the glide and the fade
        r.Fill(1, 0.5f, 64);
        r.Run(64);
        if (how == kSwitchOff) {
            EXPECT_EQ(r.Out(1)[63], 0.5f);
        } else {
            EXPECT_FLOAT_EQ(r.Object<ChannelEq>().Band(0).DesignedFrequency(), 1000.0f);
        }
    }
}

// Steady level of the tone control for DC (`nyquist` false) or an
// alternating signal, after `frames`.
double ShelfLevel(Rig& r, bool nyquist, int frames) {
    double level = 0.0;
    for (int done = 0; done < frames; done += 512) {
        for (int i = 0; i < 512; ++i) r.In(1)[i] = nyquist && (i & 1) ? -0.25f : 0.25f;
        r.Run(512);
        level = std::fabs(r.Out()[511]) / 0.25;
    }
    return level;
}

TEST(VM3Equalizer3, ShelfGainsActAtTheirEndsOfTheSpectrum) {
    struct Case {
        float low, high;
        double dc, nyquist;
    } cases[] = {{0.0f, 0.0f, 1.0, 1.0}, {1.0f, 0.0f, 2.0, 1.0}, {0.0f, -1.0f, 1.0, 0.5}, {-1.0f, 1.0f, 0.5, 2.0}};
    for (const Case& c : cases) {
        for (bool nyquist : {false, true}) {
            Rig r(create_vm3_eq3("44100 512 eq"), 512);
            r.Set(VM3Equalizer3::kLowId, c.low);
            r.Set(VM3Equalizer3::kHighId, c.high);
            EXPECT_NEAR(ShelfLevel(r, nyquist, 44100), nyquist ? c.nyquist : c.dc, 0.01) << c.low << " " << c.high;
        }
    }
}

TEST(VM3Equalizer3, AChangeGlidesOverFourThousandFramesInStepsOfTen) {
    Rig r(create_vm3_eq3("44100 512 eq"), 512);
    r.Run(512);
    r.Set(VM3Equalizer3::kLowId, 1.0f);
    std::vector<float> gains;
    for (int i = 0; i < 4100; ++i) {
        r.Run(1);
        gains.push_back(r.Object<VM3Equalizer3>().Kernel().LowGain());
    }
    // 400 steps, one every 10 frames (the tick phase carries over from the first block).
    std::vector<size_t> steps;
    float previous = 0.0f;
    for (size_t i = 0; i < gains.size(); ++i) {
        if (gains[i] != previous) steps.push_back(i);
        previous = gains[i];
    }
    ASSERT_EQ(steps.size(), 400u);
    for (size_t k = 1; k < steps.size(); ++k) EXPECT_EQ(steps[k] - steps[k - 1], 10u) << k;
    EXPECT_EQ(gains.back(), 1.0f);
    EXPECT_LT(gains[steps.back() - 1], 1.0f);
}

TEST(VM3Equalizer3, HugeGainsAreHeldSoTheShelvesStayFinite) {
    const float inf = std::numeric_limits<float>::infinity();
    for (float g : {1e30f, -1e30f, inf, -inf, 200.0f}) {
        Rig r(create_vm3_eq3("44100 512 eq"), 512);
        r.Set(VM3Equalizer3::kLowId, g);
        r.Set(VM3Equalizer3::kHighId, -g);
        for (int b = 0; b < 12; ++b) {
            for (int i = 0; i < 512; ++i) r.In(1)[i] = (i & 1) ? -0.5f : 0.5f;
            r.Run(512);
            for (int i = 0; i < 512; ++i) ASSERT_TRUE(std::isfinite(r.Out()[i])) << g << " " << i;
        }
        const auto& k = r.Object<VM3Equalizer3>().Kernel();
        EXPECT_TRUE(std::isfinite(k.Low().b0) && std::isfinite(k.Low().b1) && std::isfinite(k.High().a)) << g;
    }
}

}  // namespace

}  // namespace effects_test
