// The built plug-in as a player hears it: hard chords stay finite and below
// full scale whatever the host's block size, and release tails die away.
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
    // Appends `blocks` host blocks of each channel to `left` and `right`.
    void Play(int blocks, std::vector<float>& left, std::vector<float>& right) {
        std::vector<float> l(static_cast<size_t>(block)), r(static_cast<size_t>(block));
        for (int b = 0; b < blocks; ++b) {
            host.Process(l.data(), r.data(), block);
            left.insert(left.end(), l.begin(), l.end());
            right.insert(right.end(), r.begin(), r.end());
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

TEST(PluginSound, HardChordIsFiniteBelowFullScaleAndDiesAway) {
    if (std::string(XJ3_VST).empty()) GTEST_SKIP() << "the plug-in library is not built";
    struct Case {
        float model;
        double rate;
        int block;
        float drive = 0.5f;  // normalised Pick-up Drive
    } cases[] = {{0.0f, 44100.0, 512},       {1.0f, 44100.0, 64},        {0.0f, 48000.0, 1000},
                 {1.0f, 48000.0, 512},       {0.0f, 44100.0, 512, 1.0f}, {1.0f, 44100.0, 512, 1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE("model " + std::to_string(c.model) + ", rate " + std::to_string(c.rate) + ", block " +
                     std::to_string(c.block) + ", drive " + std::to_string(c.drive));
        Player p;
        ASSERT_TRUE(p.Open(c.rate, c.block)) << p.host.Error();
        p.Set("Model", c.model);
        p.Set("Volume", 1.0f);  // +6 dB: the loudest the knob goes
        p.Set("Pick-up Drive", c.drive);
        std::vector<float> left, right;
        const int second = static_cast<int>(c.rate) / c.block;
        // Struck in the very first block, which also applies the parameters:
        // the notes must still end at their note-offs.
        p.Notes(kChord, 127);
        p.Play(second, left, right);
        p.Notes(kChord, 0);
        p.Play(4 * second, left, right);
        double peak = 0.0, sum = 0.0;
        for (const std::vector<float>* channel : {&left, &right}) {
            for (float v : *channel) {
                ASSERT_TRUE(std::isfinite(v));
                peak = std::max(peak, double(std::fabs(v)));
                sum += v;
            }
        }
        EXPECT_GT(peak, 0.1) << "the chord is not heard";
        EXPECT_LT(peak, 1.0);
        // The pick-ups' curve makes DC in a hard chord; the graph's DC blocker
        // takes it off.
        EXPECT_LT(std::fabs(sum / double(2 * left.size())), 1e-3) << "DC offset";
        const size_t n = left.size();
        EXPECT_LT(LargestStep(left, n - size_t(c.rate) / 2, n), 1e-6) << "the release tail does not die away";
        EXPECT_LT(LargestStep(right, n - size_t(c.rate) / 2, n), 1e-6) << "the release tail does not die away";
    }
}
