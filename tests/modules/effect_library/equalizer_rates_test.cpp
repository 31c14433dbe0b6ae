// The equalisers at the low rates the instrument accepts, where some of their
// frequencies (defaults among them) lie above half the rate: a held tone
// renders finite, alike whatever the block size, and as loud as at 44.1 kHz.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "modular/module.h"
#include "modules/effect_library/qvn_big_eq.h"
#include "modules/effect_library/qvn_equalizer.h"
#include "modules/effects/harpell_equalizer.h"
#include "modules/effects/qvn_eq_comp.h"
#include "tests/support/module_rig.h"
#include "tests/support/sound_measures.h"

namespace effect_library_test {

using namespace qvn::effects;
using xj3test::Rig;

namespace {

struct Equalizer {
    const char* name;
    t_module* (*create)(const char*);
    std::vector<std::pair<int, float>> settings;  // parameter messages before the first block
};

// Each at its defaults, with the bands above the lower rates' half rate
// switched on and bent where the defaults leave them flat.
const Equalizer kEqualizers[] = {
    {"harpell_equalizer", create_harpell_equalizer, {}},
    {"harpell_equalizer boosted",
     create_harpell_equalizer,
     {{kEqHighGainId, 6.0f}, {kEqMid2FreqId, 10000.0f}, {kEqMid2GainId, 3.0f}}},
    {"harpell_equalizer compatible", create_harpell_equalizer, {{kEqCompatId, 1.0f}, {kEqHighGainId, 6.0f}}},
    {"qvn_eq_comp", create_qvn_eq_comp, {{140, 6.0f}}},
    {"qvn_equalizer", create_qvn_equalizer, {{7, 1.0f}, {40, 6.0f}}},
    {"qvn_big_eq", create_qvn_big_eq, {}},
    // Band 4 as a high shelf.
    {"qvn_big_eq boosted", create_qvn_big_eq, {{74, 1.0f}, {76, 5.0f}, {70, 6.0f}, {71, 18000.0f}}},
};

// A 440 Hz tone held for `seconds` through a fresh `eq` at `rate`, in blocks
// of `block`; the first output.
std::vector<float> HeldTone(const Equalizer& eq, int rate, int block, double seconds) {
    Rig r(eq.create((std::to_string(rate) + " 512 eq").c_str()));
    for (const auto& [id, value] : eq.settings) r.Set(id, value);
    const auto total = static_cast<size_t>(seconds * rate);
    std::vector<float> out;
    out.reserve(total);
    for (size_t at = 0; at < total; at += static_cast<size_t>(block)) {
        const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(block), total - at));
        for (int i = 0; i < n; ++i) {
            const double t = static_cast<double>(at + static_cast<size_t>(i)) / rate;
            const auto x = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 440.0 * t));
            for (int in = 1; in <= r.dut->n_inputs; ++in) r.In(in)[i] = x;
        }
        r.Run(n);
        out.insert(out.end(), r.Out(), r.Out() + n);
    }
    return out;
}

// The tone's RMS level in dB over the second half of `y`, once the filters
// have settled.
double LevelDb(const std::vector<float>& y) { return xj3test::RmsDb(y, y.size() / 2, y.size() - y.size() / 2); }

// Finite, alike at blocks of 1 and 512, and the tone as loud as at 44.1 kHz:
// a band above half the rate neither runs away nor folds back onto the tone.
TEST(EqualizerRates, AHeldToneRendersAlikeAtEveryBlockSizeAndAsAt44100) {
    for (const Equalizer& eq : kEqualizers) {
        const double reference = LevelDb(HeldTone(eq, 44100, 512, 1.0));
        for (int rate : {8000, 9000, 11025, 22050}) {
            SCOPED_TRACE(std::string(eq.name) + " at " + std::to_string(rate) + " Hz");
            const std::vector<float> whole = HeldTone(eq, rate, 512, 2.0);
            const std::vector<float> single = HeldTone(eq, rate, 1, 2.0);
            ASSERT_EQ(single.size(), whole.size());
            double worst = 0.0;
            size_t at = 0;
            const auto finite = [](const std::vector<float>& y) {
                return std::all_of(y.begin(), y.end(), [](float x) { return std::isfinite(x); });
            };
            if (!finite(whole) || !finite(single)) {
                ADD_FAILURE() << "non-finite output";
                continue;
            }
            for (size_t i = 0; i < whole.size(); ++i) {
                const double d = std::fabs(static_cast<double>(single[i]) - whole[i]);
                if (d > worst) {
                    worst = d;
                    at = i;
                }
            }
            EXPECT_LT(worst, 1e-4) << "at frame " << at;
            EXPECT_NEAR(LevelDb(whole), reference, 0.5);
        }
    }
}

}  // namespace

}  // namespace effect_library_test
