/*
 * Runs two filters through the same three checks: processing allocates no memory, extreme settings
 * never produce a non-finite sample, and one bad input sample does not spoil later blocks. Each
 * test builds a FilterRig from the module name it is given, changes settings through Set and
 * control inputs through Control, then renders audio with Block.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../../support/allocation_counter.h"
#include "filter_rig.h"
#include "platform/random.h"

namespace analog_test {

namespace {

constexpr int kCutoff = 2, kResonance = 3, kType = 16, kResp = 17, kOnOff = 65535;

class MultimodeFilterRealtime : public ::testing::TestWithParam<std::string> {};

}  // namespace

TEST_P(MultimodeFilterRealtime, AudioPathDoesNotAllocate) {
    FilterRig f(GetParam());
    auto signal = [](int64_t n) { return static_cast<float>(std::sin(0.05 * static_cast<double>(n))); };
    // One block runs before counting starts, so allocations made while building the filter or in
    // its first block are not held against it.
    f.Block(signal);
    xj3test::g_allocations = 0;
    xj3test::g_counting = true;
    for (int type = 0; type <= 7; ++type) {
        for (int resp = 0; resp <= 1; ++resp) {
            f.Set(kType, static_cast<float>(type));
            f.Set(kResp, static_cast<float>(resp));
            f.Set(18, static_cast<float>(type));  // drive (ZR3 only)
            f.Set(kCutoff, 300.0f * static_cast<float>(type + 1));
            f.Control(3, 0.1f * static_cast<float>(type));
            f.Block(signal);
            f.Block(signal, 100);
        }
    }
    f.Set(kOnOff, 0);
    for (int b = 0; b < 6; ++b) f.Block(signal);
    f.Set(kOnOff, 1);
    f.rig.dut->reset(f.rig.dut);
    f.Block(signal);
    // Counting stops before the assertion, so that only the filter's work between the two switches
    // is measured. Switching off, running on while off, switching on again and reset all fall
    // inside it.
    xj3test::g_counting = false;
    EXPECT_EQ(xj3test::g_allocations.load(), 0);
}

TEST_P(MultimodeFilterRealtime, ExtremeSettingsAndInputsNeverGiveNonFiniteOutput) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Doubling 1.7e38 still just fits in a float, whose limit is about 3.4e38, but a little more
    // gain overflows.
    const float values[] = {0.0f, -1.0f, 1e-30f, 1e30f, -1e30f, 1.7e38f, -1.7e38f, 1e5f, 0.5f, 20000.0f};
    const float controls[] = {0.0f, 1.0f, -1.0f, 1e30f, -1e30f, inf, -inf, nan, 100.0f};
    const float audio[] = {1.0f, 1e30f, -1e30f, 3e38f, inf, nan};
    const int ids[] = {kCutoff, kResonance, 4, 6, 8, 10, 12, 14, kCutoff + 2743, kResonance + 2743, 18, 26};
    // The fixed seed makes failures repeatable. The sequence runs on from one type to the next, so
    // a failure in a later type depends on the draws before it.
    qvn::Random random(12345);
    // The counts passed in are the array lengths written out: 12 ids, 10 values, 9 controls, 6
    // levels. Change them together with the arrays.
    auto pick = [&random](int n) { return random.Next() % n; };
    for (int type = 0; type <= 6; ++type) {
        // One filter lives through all 40 rounds, so damage to its state in one round would show
        // up in the next.
        FilterRig f(GetParam());
        f.Set(kType, static_cast<float>(type));
        for (int round = 0; round < 40; ++round) {
            f.Set(kResp, static_cast<float>(round % 2));
            f.Set(ids[pick(12)], values[pick(10)]);
            f.Set(ids[pick(12)], values[pick(10)]);
            for (int input = 2; input <= 7; ++input) f.Control(input, controls[pick(9)]);
            const float level = audio[pick(6)];
            const float* out = f.Block([level](int64_t n) { return (n % 7 == 0) ? level : 0.3f; });
            for (int j = 0; j < 512; ++j) {
                ASSERT_TRUE(std::isfinite(out[j])) << "type " << type << " round " << round << " frame " << j;
            }
        }
    }
}

TEST_P(MultimodeFilterRealtime, NonFiniteInputRestartsTheFilterSilent) {
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()};
    for (int type = 0; type <= 6; ++type) {
        for (float x : bad) {
            FilterRig f(GetParam());
            f.Set(kType, static_cast<float>(type));
            f.Set(kResonance, 4);
            f.Block([x](int64_t n) { return n == 100 ? x : 0.5f; });
            const float* out = nullptr;
            // Only the second clean block is examined; the first gives the filter time to recover.
            for (int b = 0; b < 2; ++b) {
                out = f.Block([](int64_t n) { return static_cast<float>(std::sin(0.1 * static_cast<double>(n))); });
            }
            for (int j = 0; j < 512; ++j) {
                ASSERT_TRUE(std::isfinite(out[j])) << "type " << type << " after " << x;
                // A finite check alone would pass a state that had blown up to a huge number; the
                // input here is a sine of amplitude 1.
                ASSERT_LT(std::fabs(out[j]), 100.0f) << "type " << type << " after " << x;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Both, MultimodeFilterRealtime,
                         ::testing::Values("hp3_multimode_filter", "zr3_multimode_filter"));

}  // namespace analog_test
