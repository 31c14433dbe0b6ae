// The factory presets that ship with the scripts: each loads through the
// plug-in and plays (sound, no non-finite sample, peaks under full scale),
// ships in the plug-in's data folder, and sounds as it is named on the demo
// rendered by the render host: at the default sound's level (within 3 dB
// RMS), under 0 dBFS, the dark ones darker and the bright and driven ones
// brighter than their model's default (spectral centroid). The figures are
// printed for the voicing notes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/integration/instrument_player.h"
#include "tests/integration/shell_command.h"
#include "tests/support/plugin_under_test.h"
#include "tests/support/sound_measures.h"

namespace {

namespace fs = std::filesystem;
using xj3test::Instrument;
using xj3test::ReadFloatWav;
using xj3test::Signal;

const fs::path kPresets = fs::path(XJ3_SOURCE_DIR) / "scripts" / "presets";

std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every factory preset, "Group/Name" to its file, in a stable order.
std::map<std::string, fs::path> ListFactoryPresets() {
    std::map<std::string, fs::path> presets;
    if (!fs::exists(kPresets)) return presets;
    for (const auto& group : fs::directory_iterator(kPresets)) {
        if (!group.is_directory()) continue;
        for (const auto& file : fs::directory_iterator(group.path()))
            if (file.path().extension() == ".txt")
                presets[group.path().filename().string() + "/" + file.path().stem().string()] = file.path();
    }
    return presets;
}

// The parameter lines of a state text (all before its graph part).
std::vector<std::string> ParameterLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t pos = text.find('\n');
    while (pos != std::string::npos && pos + 1 < text.size()) {
        const size_t end = text.find('\n', pos + 1);
        const std::string line = text.substr(pos + 1, end == std::string::npos ? std::string::npos : end - pos - 1);
        if (line.rfind("graph ", 0) == 0) break;
        lines.push_back(line);
        pos = end;
    }
    return lines;
}

class FactoryPresets : public ::testing::Test {
protected:
    void SetUp() override {
        if (PluginUnderTest().empty()) GTEST_SKIP() << "the plug-in target velmora_xj3_vst is not part of this build";
        presets_ = ListFactoryPresets();
    }
    std::map<std::string, fs::path> presets_;
};

// Each preset loads through the plug-in (its parameters are those the
// plug-in then saves) and plays a hard chord and a melody over it.
TEST_F(FactoryPresets, EachLoadsThroughThePluginAndPlays) {
    ASSERT_GE(presets_.size(), 12u) << "in " << kPresets;
    // They ship: the plug-in's data folder holds the same files, and so does
    // the VST 3 bundle beside it.
    const fs::path built = fs::path(PluginUnderTest()).parent_path();
    const fs::path shipped[] = {built / "velmora_xj3_vst Data" / "presets",
                                built / "velmora_xj3_vst3_64.vst3" / "Contents" / "Resources" /
                                    "Velmora XJ-3 Shared Data" / "presets"};
    for (const auto& [name, file] : presets_) {
        SCOPED_TRACE(name);
        for (const fs::path& folder : shipped)
            EXPECT_EQ(Read(folder / fs::relative(file, kPresets)), Read(file)) << "not shipped in " << folder;
        const std::string text = Read(file);
        Instrument piano;
        ASSERT_TRUE(piano.Open(44100.0)) << piano.Host().Error();
        ASSERT_TRUE(piano.Host().SetChunk(std::vector<char>(text.begin(), text.end())));
        const std::vector<char> saved = piano.Host().GetChunk();
        EXPECT_EQ(ParameterLines(std::string(saved.begin(), saved.end())), ParameterLines(text));

        std::vector<xj3test::Event> events;
        for (int key : {48, 55, 60, 64, 67, 71}) events.push_back({0.05, 0x90, static_cast<uint8_t>(key), 110});
        for (int k = 0; k < 8; ++k) {
            const auto key = static_cast<uint8_t>(72 + (k * 5) % 17);
            for (const auto& e : xj3test::Note(key, 70 + 7 * k, 1.0 + 0.25 * k, 1.2 + 0.25 * k)) events.push_back(e);
        }
        const Signal out = piano.Render(events, 4.0);
        bool finite = true;
        for (size_t i = 0; i < out.samples.size(); ++i)
            finite = finite && std::isfinite(out.samples[i]) && std::isfinite(out.right[i]);
        EXPECT_TRUE(finite);
        const double peak = std::max(xj3test::PeakOf(out.samples), xj3test::PeakOf(out.right));
        EXPECT_LT(peak, 1.0);
        EXPECT_GT(xj3test::StereoRmsDb(out.samples, out.right, 0, out.samples.size()), -40.0);
    }
}

// What each preset is meant to be, against its model's default sound.
enum class Colour { kAsDefault, kDarker, kBrighter };

struct Measured {
    double rms_db = 0, peak_db = 0, centroid_hz = 0;
};

TEST_F(FactoryPresets, SoundAsNamedAtTheDefaultLevelOnTheDemo) {
    if (std::string(XJ3_RENDER).empty()) GTEST_SKIP() << "the render host xj3-render is not part of this build";
    const fs::path dir = fs::temp_directory_path() / ("xj3_presets_test_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    auto render = [&](const std::string& options) {
        const fs::path wav = dir / "take.wav";
        const auto r = xj3test::RunCommand(xj3test::Quote(XJ3_RENDER) + " --bits 32 " + options + " " +
                                           xj3test::Quote(PluginUnderTest()) + " " +
                                           xj3test::Quote(std::string(XJ3_SOURCE_DIR) + "/tools/demo/demo.mid") +
                                           " " + xj3test::Quote(wav.string()));
        EXPECT_EQ(r.status, 0) << r.output;
        Signal s;
        EXPECT_TRUE(ReadFloatWav(wav, s)) << r.output;
        Measured m;
        if (s.samples.empty()) return m;
        m.rms_db = xj3test::StereoRmsDb(s.samples, s.right, 0, s.samples.size());
        m.peak_db = xj3test::Db(std::max(xj3test::PeakOf(s.samples), xj3test::PeakOf(s.right)));
        m.centroid_hz = xj3test::CentroidHz(xj3test::MonoMix(s.samples, s.right), 0, s.samples.size(), s.rate);
        return m;
    };
    const Measured tine = render(""), reed = render("--param Model=Reed");
    std::printf("%-28s %8s %8s %10s\n", "sound", "RMS dB", "peak dB", "centroid");
    std::printf("%-28s %8.1f %8.1f %8.0f Hz\n", "default Tine", tine.rms_db, tine.peak_db, tine.centroid_hz);
    std::printf("%-28s %8.1f %8.1f %8.0f Hz\n", "default Reed", reed.rms_db, reed.peak_db, reed.centroid_hz);

    // The names say it; the figures must agree.
    const std::map<std::string, Colour> meant = {
        {"Tine/Dark Ballad", Colour::kDarker},      {"Tine/Bright Bell", Colour::kBrighter},
        {"Tine/Driven Phaser", Colour::kBrighter},  {"Reed/Mellow Reed", Colour::kDarker},
        {"Reed/Bright Reed", Colour::kBrighter},    {"Reed/Barking Reed", Colour::kBrighter},
    };
    for (const auto& [name, colour] : meant) EXPECT_TRUE(presets_.count(name)) << name << " is missing";
    for (const auto& [name, file] : presets_) {
        SCOPED_TRACE(name);
        const Measured m = render("--load-state " + xj3test::Quote(file.string()));
        const bool isReed = ParameterLines(Read(file)).front() == "model 1";
        const Measured& base = isReed ? reed : tine;
        std::printf("%-28s %8.1f %8.1f %8.0f Hz\n", name.c_str(), m.rms_db, m.peak_db, m.centroid_hz);
        EXPECT_LT(m.peak_db, 0.0);
        EXPECT_NEAR(m.rms_db, tine.rms_db, 3.0) << "against the default sound";
        const auto it = meant.find(name);
        const Colour c = it == meant.end() ? Colour::kAsDefault : it->second;
        if (c == Colour::kDarker) {
            EXPECT_LT(m.centroid_hz, 0.8 * base.centroid_hz);
        }
        if (c == Colour::kBrighter) {
            EXPECT_GT(m.centroid_hz, 1.2 * base.centroid_hz);
        }
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// A phrase of chords (a ii-V-I-vi turnaround twice, four and five notes,
// velocity 64 rising to 120, each held into the next) through the plug-in.
Measured ChordPhrase(const std::string& state) {
    Instrument piano;
    EXPECT_TRUE(piano.Open(44100.0)) << piano.Host().Error();
    if (!state.empty()) {
        EXPECT_TRUE(piano.Host().SetChunk(std::vector<char>(state.begin(), state.end())));
    }
    const std::vector<std::vector<int>> chords = {
        {50, 57, 60, 65}, {43, 55, 59, 65, 69}, {48, 55, 60, 64, 71}, {45, 57, 60, 64, 67}};
    std::vector<xj3test::Event> events;
    for (int bar = 0; bar < 8; ++bar) {
        const double on = 0.05 + 0.75 * bar;
        const int velocity = 64 + 8 * bar;
        for (int key : chords[static_cast<size_t>(bar % 4)])
            for (const auto& e : xj3test::Note(key, velocity, on, on + 0.8)) events.push_back(e);
    }
    const Signal s = piano.Render(events, 7.0);
    Measured m;
    m.rms_db = xj3test::StereoRmsDb(s.samples, s.right, 0, s.samples.size());
    m.peak_db = xj3test::Db(std::max(xj3test::PeakOf(s.samples), xj3test::PeakOf(s.right)));
    return m;
}

// The same evenness on chords: every preset within 3 dB RMS of the default
// sound, its peaks keeping the 3 dB of headroom a hard chord keeps at the
// default sound.
TEST_F(FactoryPresets, EachSitsAtTheDefaultLevelOnAChordPhrase) {
    const Measured tine = ChordPhrase("");
    std::printf("%-28s %8s %8s\n", "chord phrase", "RMS dB", "peak dB");
    std::printf("%-28s %8.1f %8.1f\n", "default Tine", tine.rms_db, tine.peak_db);
    for (const auto& [name, file] : presets_) {
        SCOPED_TRACE(name);
        const Measured m = ChordPhrase(Read(file));
        std::printf("%-28s %8.1f %8.1f\n", name.c_str(), m.rms_db, m.peak_db);
        EXPECT_NEAR(m.rms_db, tine.rms_db, 3.0);
        EXPECT_LE(m.peak_db, -3.0);
    }
}

}  // namespace
