#include "modular/dsp/simd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// Every position of a block counts, in the grouped part and in the tail.
TEST(Simd, AllFiniteFindsOneBadValueAnywhere) {
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    for (size_t n : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{13}, size_t{512}}) {
        std::vector<float> x(n);
        for (size_t i = 0; i < n; ++i) x[i] = std::sin(0.1f * static_cast<float>(i)) * 3.0e38f;
        EXPECT_TRUE(qvn::dsp::AllFinite(x.data(), n)) << n;
        for (size_t at = 0; at < n; ++at) {
            for (float b : bad) {
                const float keep = x[at];
                x[at] = b;
                EXPECT_FALSE(qvn::dsp::AllFinite(x.data(), n)) << "n " << n << " at " << at << " value " << b;
                x[at] = keep;
            }
        }
    }
}

// Equality as the scalar == has it: every lane counts, NaN equals nothing,
// the two zeros are equal.
TEST(Simd, AllEqualComparesEveryLaneAsScalarEqualityDoes) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int lane = 0; lane < 4; ++lane) {
        qvn::dsp::Float4 v = qvn::dsp::Splat4(0.25f);
        EXPECT_TRUE(qvn::dsp::AllEqual(v, 0.25f));
        v[lane] = 0.2500001f;
        EXPECT_FALSE(qvn::dsp::AllEqual(v, 0.25f)) << lane;
        v[lane] = nan;
        EXPECT_FALSE(qvn::dsp::AllEqual(v, 0.25f)) << lane;
    }
    EXPECT_FALSE(qvn::dsp::AllEqual(qvn::dsp::Splat4(nan), nan));
    EXPECT_TRUE(qvn::dsp::AllEqual(qvn::dsp::Float4{0.0f, -0.0f, 0.0f, -0.0f}, -0.0f));
}

// Sameness of the bits: one differing value anywhere (grouped part or tail)
// counts, -0 differs from +0, a NaN matches the same NaN.
TEST(Simd, AllSameBitsFindsOneDifferentValueAnywhere) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (float level : {0.0f, 1.4e-19f, nan}) {
        for (size_t n : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{13}, size_t{32}}) {
            std::vector<float> x(n, level);
            EXPECT_TRUE(qvn::dsp::AllSameBits(x.data(), n)) << level << " " << n;
            for (size_t at = 0; at < n && n > 1; ++at) {
                for (float other : {level == 0.0f ? -0.0f : 0.0f, 0.5f}) {
                    x[at] = other;
                    EXPECT_FALSE(qvn::dsp::AllSameBits(x.data(), n)) << level << " n " << n << " at " << at;
                    x[at] = level;
                }
            }
        }
    }
}

// Every length fills exactly its frames: nothing before or after is touched.
TEST(Simd, FillWritesExactlyTheFrames) {
    for (size_t n : {size_t{0}, size_t{1}, size_t{3}, size_t{4}, size_t{5}, size_t{9}, size_t{32}}) {
        std::vector<float> x(n + 2, -1.0f);
        qvn::dsp::Fill(x.data() + 1, n, 0.5f);
        EXPECT_EQ(x.front(), -1.0f) << n;
        EXPECT_EQ(x.back(), -1.0f) << n;
        for (size_t i = 1; i <= n; ++i) EXPECT_EQ(x[i], 0.5f) << n << " " << i;
    }
}

// Every frame is its own product, in place or not, in the grouped part and the tail.
TEST(Simd, ScaleMultipliesEveryFrame) {
    for (size_t n : {size_t{0}, size_t{3}, size_t{4}, size_t{13}}) {
        std::vector<float> x(n), out(n + 1, -1.0f);
        for (size_t i = 0; i < n; ++i) x[i] = std::sin(0.7f * static_cast<float>(i)) - 0.3f;
        qvn::dsp::Scale(out.data(), x.data(), n, 0.37f);
        EXPECT_EQ(out.back(), -1.0f) << n;
        for (size_t i = 0; i < n; ++i) EXPECT_EQ(out[i], x[i] * 0.37f) << n << " " << i;
        qvn::dsp::Scale(x.data(), x.data(), n, 0.37f);
        for (size_t i = 0; i < n; ++i) EXPECT_EQ(x[i], out[i]) << n << " " << i;
    }
}

}  // namespace
