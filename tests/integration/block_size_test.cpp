// A held note with no other event renders alike whatever the host's block
// size, at every rate the instrument accepts: only what is read once per
// block (the pedal, the slices of 512) may differ, and a held note reads
// none of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "tests/support/plugin_under_test.h"
#include "tools/host/plugin_host.h"

namespace {

// A4 struck at the first frame and held, rendered in host blocks of `block`.
std::vector<float> HeldA4(double rate, int block, double seconds) {
    xj3host::PluginHost h;
    if (!h.Load(PluginUnderTest()) || !h.Start(rate, block)) {
        ADD_FAILURE() << h.Error();
        return {};
    }
    h.SetOffline(true);
    const auto total = static_cast<size_t>(seconds * rate);
    std::vector<float> out(total), left(static_cast<size_t>(block)), right(left);
    h.QueueMidi({0, {0x90, 69, 100}});
    for (size_t pos = 0; pos < total; pos += static_cast<size_t>(block)) {
        const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(block), total - pos));
        h.Process(left.data(), right.data(), n);
        for (int i = 0; i < n; ++i) out[pos + static_cast<size_t>(i)] = left[static_cast<size_t>(i)] + right[static_cast<size_t>(i)];
    }
    return out;
}

}  // namespace

TEST(BlockSize, AHeldNoteRendersAlikeAtEveryBlockSizeAndRate) {
    if (PluginUnderTest().empty()) GTEST_SKIP() << "velmora_xj3_vst not built";
    for (double rate : {8000.0, 9000.0, 11025.0, 44100.0, 96000.0}) {
        const double seconds = rate < 20000.0 ? 2.0 : 0.5;
        const std::vector<float> reference = HeldA4(rate, 512, seconds);
        ASSERT_FALSE(reference.empty());
        double level = 0.0;
        for (float x : reference) level = std::max(level, static_cast<double>(std::fabs(x)));
        ASSERT_GT(level, 0.01) << rate;  // it sounds
        for (int block : {1, 37, 4096}) {
            const std::vector<float> other = HeldA4(rate, block, seconds);
            ASSERT_EQ(other.size(), reference.size());
            double worst = 0.0;
            size_t at = 0;
            for (size_t i = 0; i < other.size(); ++i) {
                const double d = std::fabs(static_cast<double>(other[i]) - reference[i]);
                if (d > worst) {
                    worst = d;
                    at = i;
                }
            }
            EXPECT_LT(worst, 1e-4) << rate << " Hz, blocks of " << block << ": at frame " << at;
        }
    }
}
