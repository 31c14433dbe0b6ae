// The built plug-in as a player hears it: hard chords stay finite, mono and
// below full scale whatever the host's block size, and release tails die away.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/host/plugin_host.h"

namespace {

struct Player {
    xj3host::PluginHost host;
    int block = 512;

    bool Open(double rate, int blockSize) {
        block = blockSize;
        return host.Load(XJ3_VST) && host.Start(rate, blockSize);
    }
    void Set(const char* name, float value) {
        const int index = host.FindParameter(name);
        ASSERT_GE(index, 0) << name;
        host.SetParameter(index, value);
    }
    void Notes(const std::vector<int>& keys, int velocity) {
        for (int key : keys) {
            xj3host::MidiMessage m;
            m.bytes[0] = velocity > 0 ? 0x90 : 0x80;
            m.bytes[1] = static_cast<uint8_t>(key);
            m.bytes[2] = static_cast<uint8_t>(velocity > 0 ? velocity : 64);
            host.QueueMidi(m);
        }
    }
    // Appends `blocks` host blocks of the left channel to `out`; fails on a
    // left/right difference (the instrument is mono by design).
    void Play(int blocks, std::vector<float>& out) {
        std::vector<float> left(static_cast<size_t>(block)), right(static_cast<size_t>(block));
        for (int b = 0; b < blocks; ++b) {
            host.Process(left.data(), right.data(), block);
            ASSERT_TRUE(std::equal(left.begin(), left.end(), right.begin())) << "left and right differ";
            out.insert(out.end(), left.begin(), left.end());
        }
    }
};

double LargestStep(const std::vector<float>& x, size_t from, size_t to) {
    double m = 0.0;
    for (size_t i = from + 1; i < to && i < x.size(); ++i) m = std::max(m, std::fabs(double(x[i]) - x[i - 1]));
    return m;
}

const std::vector<int> kChord = {36, 48, 55, 60, 64, 67, 72, 76, 79, 84};

}  // namespace

TEST(PluginSound, HardChordIsFiniteMonoBelowFullScaleAndDiesAway) {
    if (std::string(XJ3_VST).empty()) GTEST_SKIP() << "the plug-in library is not built";
    struct Case {
        float model;
        double rate;
        int block;
    } cases[] = {{0.0f, 44100.0, 512}, {1.0f, 44100.0, 64}, {0.0f, 48000.0, 1000}, {1.0f, 48000.0, 512}};
    for (const Case& c : cases) {
        SCOPED_TRACE("model " + std::to_string(c.model) + ", rate " + std::to_string(c.rate) + ", block " +
                     std::to_string(c.block));
        Player p;
        ASSERT_TRUE(p.Open(c.rate, c.block)) << p.host.Error();
        p.Set("Model", c.model);
        p.Set("Volume", 1.0f);  // +6 dB: the loudest the knob goes
        std::vector<float> out;
        const int second = static_cast<int>(c.rate) / c.block;
        // Struck in the very first block, which also applies the parameters:
        // the notes must still end at their note-offs.
        p.Notes(kChord, 127);
        p.Play(second, out);
        p.Notes(kChord, 0);
        p.Play(4 * second, out);
        double peak = 0.0, sum = 0.0;
        for (float v : out) {
            ASSERT_TRUE(std::isfinite(v));
            peak = std::max(peak, double(std::fabs(v)));
            sum += v;
        }
        EXPECT_GT(peak, 0.1) << "the chord is not heard";
        EXPECT_LT(peak, 1.0);
        EXPECT_LT(std::fabs(sum / double(out.size())), 1e-3) << "DC offset";
        const size_t n = out.size();
        EXPECT_LT(LargestStep(out, n - size_t(c.rate) / 2, n), 1e-6) << "the release tail does not die away";
    }
}
