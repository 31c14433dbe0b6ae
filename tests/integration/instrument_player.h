#pragma once
// One instance of the built plug-in, rendering offline as a DAW bounces a
// track: MIDI events in, both channels out; and a reader of the takes the
// render host writes. Shared by the tests that listen to the instrument.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/plugin_under_test.h"
#include "tools/host/plugin_host.h"

namespace xj3test {

constexpr int kPlayerBlock = 512;

struct Signal {
    std::vector<float> samples;  // left
    double rate;
    std::vector<float> right;
    size_t Frame(double seconds) const { return static_cast<size_t>(seconds * rate); }
    bool operator==(const Signal& other) const {
        return samples == other.samples && right == other.right && rate == other.rate;
    }
};

struct Event {
    double seconds;
    uint8_t status, data1, data2;
};

inline std::vector<Event> Note(int key, int velocity, double on, double off) {
    return {{on, 0x90, static_cast<uint8_t>(key), static_cast<uint8_t>(velocity)},
            {off, 0x80, static_cast<uint8_t>(key), 64}};
}

// Reads a 32-bit float stereo WAV file as the render host writes it (--bits
// 32); false for any other file.
inline bool ReadFloatWav(const std::filesystem::path& p, Signal& out) {
    std::ifstream in(p, std::ios::binary);
    const std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) return false;
    auto u32 = [&](size_t at) {
        uint32_t v;
        std::memcpy(&v, b.data() + at, 4);
        return v;
    };
    auto u16 = [&](size_t at) {
        uint16_t v;
        std::memcpy(&v, b.data() + at, 2);
        return v;
    };
    int channels = 0, bits = 0, format = 0;
    for (size_t at = 12; at + 8 <= b.size();) {
        const std::string id = b.substr(at, 4);
        const uint32_t size = u32(at + 4);
        if (id == "fmt ") {
            format = u16(at + 8);
            channels = u16(at + 10);
            out.rate = u32(at + 12);
            bits = u16(at + 22);
        } else if (id == "data") {
            if (format != 3 || bits != 32 || channels != 2) return false;
            const size_t frames = std::min<size_t>(size, b.size() - at - 8) / 8;
            out.samples.resize(frames);
            out.right.resize(frames);
            for (size_t i = 0; i < frames; ++i) {
                std::memcpy(&out.samples[i], b.data() + at + 8 + i * 8, 4);
                std::memcpy(&out.right[i], b.data() + at + 12 + i * 8, 4);
            }
            return true;
        }
        at += 8 + size + (size & 1);
    }
    return false;
}

class Instrument {
public:
    // `block`: the host's block size (a DAW's buffer), kPlayerBlock unless
    // a test listens at another.
    bool Open(double rate, int block = kPlayerBlock) {
        rate_ = rate;
        block_ = block > 0 ? block : kPlayerBlock;
        if (!host_.Load(PluginUnderTest())) return false;
        host_.SetOffline(true);
        return host_.Start(rate, block_);
    }
    xj3host::PluginHost& Host() { return host_; }
    // The host switches the running instance to a new sample rate.
    bool ChangeRate(double rate) {
        rate_ = rate;
        return host_.ChangeSampleRate(rate);
    }

    // Sets a parameter by its host name; false when there is none.
    bool Set(const std::string& name, float normalised) {
        const int i = host_.FindParameter(name);
        if (i < 0) return false;
        host_.SetParameter(i, normalised);
        return true;
    }

    // Renders `seconds` of audio with the events.
    Signal Render(std::vector<Event> events, double seconds) {
        std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.seconds < b.seconds; });
        const auto total = static_cast<size_t>(seconds * rate_);
        const auto block = static_cast<size_t>(block_);
        std::vector<float> left(total + block), right(total + block);
        size_t next = 0;
        for (size_t pos = 0; pos < total; pos += block) {
            const int n = static_cast<int>(std::min<size_t>(block, total - pos));
            for (; next < events.size(); ++next) {
                const auto frame = static_cast<size_t>(std::llround(events[next].seconds * rate_));
                if (frame >= pos + n) break;
                xj3host::MidiMessage m;
                m.frame = static_cast<int32_t>(frame > pos ? frame - pos : 0);
                m.bytes[0] = events[next].status;
                m.bytes[1] = events[next].data1;
                m.bytes[2] = events[next].data2;
                host_.QueueMidi(m);
            }
            host_.Process(left.data() + pos, right.data() + pos, n);
        }
        left.resize(total);
        right.resize(total);
        mono_ = left == right;
        return Signal{std::move(left), rate_, std::move(right)};
    }
    bool LastRenderWasMono() const { return mono_; }

private:
    xj3host::PluginHost host_;
    double rate_ = 44100.0;
    int block_ = kPlayerBlock;
    bool mono_ = false;
};

}  // namespace xj3test
