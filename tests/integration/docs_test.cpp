// What the README and the scripting guide promise, checked against the built
// products: the render host's options, its reading of displayed values and
// what it stores, the guide's example graph (it renders in tune, at the
// guide's levels, without DC), what the shortest Release does and what a
// state's graph part holds, and the per-user install and uninstall (their
// arguments, the install commands) with the sizes and the library versions
// the README gives; and the architecture page's table of includes across
// module families, checked against the sources.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/integration/instrument_player.h"
#include "tests/integration/shell_command.h"
#include "tests/support/sound_measures.h"
#include "tests/support/typed_values.h"

namespace fs = std::filesystem;

namespace {

using xj3test::Quote;
using xj3test::RunCommand;

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A type's entry in the module reference: from its heading to the next.
std::string ReferenceEntry(const std::string& reference, const std::string& key) {
    const size_t at = reference.find("### `" + key + "`");
    if (at == std::string::npos) return std::string();
    return reference.substr(at, reference.find("\n### ", at + 1) - at);
}

// The line of an entry that starts "- head:", without its newline.
std::string EntryLine(const std::string& entry, const std::string& head) {
    const size_t at = entry.find("\n- " + head + ":");
    return at == std::string::npos ? std::string() : entry.substr(at + 1, entry.find('\n', at + 1) - at - 1);
}

// Keys struck together (at velocity 100 unless given) and held for one
// second (or the quarters of a second given), then a second of silence (96
// ticks a quarter at the default 120 beats a minute).
void WriteChord(const fs::path& path, const std::vector<int>& keys, int velocity = 100, int quarterSeconds = 4) {
    std::string track;
    for (int key : keys) track += {'\x00', '\x90', static_cast<char>(key), static_cast<char>(velocity)};
    const int held = 48 * quarterSeconds;  // ticks, below 2^14
    for (size_t i = 0; i < keys.size(); ++i) {
        if (i == 0) {
            if (held >= 0x80) track += static_cast<char>(0x80 | held >> 7);
            track += static_cast<char>(held & 0x7F);
        }
        else track += '\x00';
        track += {'\x80', static_cast<char>(keys[i]), 0};
    }
    track += {'\x81', '\x40', '\xFF', '\x2F', '\x00'};
    std::string file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k', 0, 0};
    file += {static_cast<char>(track.size() >> 8), static_cast<char>(track.size() & 0xFF)};
    std::ofstream(path, std::ios::binary) << file << track;
}

// One held note.
void WriteOneNote(const fs::path& path, int key, int velocity = 100, int quarterSeconds = 4) {
    WriteChord(path, {key}, velocity, quarterSeconds);
}

// Bytes of a file, or of every file in a folder (links not followed).
uintmax_t BytesOf(const fs::path& path) {
    if (!fs::is_directory(fs::symlink_status(path))) return fs::file_size(path);
    uintmax_t total = 0;
    for (const auto& e : fs::recursive_directory_iterator(path))
        if (fs::is_regular_file(e.symlink_status())) total += e.file_size();
    return total;
}

// A size written as tools/install.sh prints one ("9.2 MiB", "155 KiB": KiB
// to the whole, MiB to a tenth at most) is the bytes measured, rounded to
// its last digit. `upTo` above 1 allows for bytes that only stand in for
// others up to that factor bigger: the README's program sizes are those of
// a release build, whose editor code, compiled with a precompiled header,
// makes a program that carries it a page or two bigger than this build's
// (4 KiB the plug-in, 8 KiB the standalone program, 0.04 % and 0.07 %, when
// last measured).
constexpr double kReleaseBuildUpTo = 1.002;
void ExpectSize(const std::string& written, uintmax_t bytes, double upTo = 1.0) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(written, m, std::regex(R"(([0-9]+)(?:\.([0-9]+))? (KiB|MiB))"))) << written;
    const double unit = m[3] == "KiB" ? 1024.0 : 1048576.0;
    EXPECT_LE(m[2].length(), m[3] == "KiB" ? 0u : 1u) << written << ": finer than the installer prints it";
    const double value = std::atof((m[1].str() + "." + m[2].str()).c_str()) * unit;
    const double half = 0.5 * std::pow(10.0, -static_cast<double>(m[2].length())) * unit;
    const double low = static_cast<double>(bytes), high = low * upTo;
    EXPECT_TRUE(value - half <= high && value + half > low)
        << written << " is not " << low / unit << (high > low ? " to " + std::to_string(high / unit) : "") << " "
        << m[3] << " rounded";
}

// The newest version of a library's symbols (`prefix` GLIBC: GLIBC_2.35 is
// {2, 35}) that the ELF file at `path` needs, from its version needs.
std::vector<int> NewestNeeded(const fs::path& path, const std::string& prefix) {
    const auto r = RunCommand("readelf -V --wide " + Quote(path.string()));
    std::vector<int> newest;
    const std::regex name("Name: " + prefix + "_([0-9.]+)");
    for (auto it = std::sregex_iterator(r.output.begin(), r.output.end(), name); it != std::sregex_iterator(); ++it) {
        std::vector<int> version;
        std::istringstream parts((*it)[1].str());
        for (std::string part; std::getline(parts, part, '.');) version.push_back(std::atoi(part.c_str()));
        newest = std::max(newest, version);
    }
    return newest;
}

class Docs : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string(XJ3_RENDER).empty() || std::string(XJ3_VST).empty()) GTEST_SKIP() << "render host not built";
        dir_ = fs::temp_directory_path() / ("xj3_docs_test_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path Source(const std::string& relative) const { return fs::path(XJ3_SOURCE_DIR) / relative; }
    // A stand-in project with the four targets the installer builds and
    // installs, each a small file, configured in `build` and built with
    // `build_arguments`: the installer's tests need not compile the
    // instrument again.
    bool StandInProject(const fs::path& build, const std::string& build_arguments) const {
        const fs::path project = dir_ / "project";
        fs::create_directories(project);
        std::ofstream(project / "CMakeLists.txt") << R"(cmake_minimum_required(VERSION 3.16)
project(stand_in NONE)
foreach(t velmora_xj3_vst velmora_xj3_vst3_64 velmora_xj3_standalone xj3-render)
  add_custom_target(${t} COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/${t})
endforeach()
set(b ${CMAKE_BINARY_DIR})
install(FILES ${b}/velmora_xj3_vst DESTINATION lib/vst RENAME velmora_xj3_vst.so)
install(FILES ${b}/velmora_xj3_vst DESTINATION "lib/vst/velmora_xj3_vst Data")
install(FILES ${b}/velmora_xj3_vst3_64 DESTINATION lib/vst3/velmora_xj3_vst3_64.vst3)
install(FILES ${b}/velmora_xj3_standalone DESTINATION bin)
install(FILES ${b}/velmora_xj3_standalone DESTINATION "bin/velmora_xj3_standalone Data")
install(FILES ${b}/xj3-render DESTINATION bin)
)";
        const auto made = RunCommand("cmake -S " + Quote(project.string()) + " -B " + Quote(build.string()) +
                                     " && cmake --build " + Quote(build.string()) + " " + build_arguments);
        EXPECT_EQ(made.status, 0) << made.output;
        return made.status == 0;
    }
    fs::path dir_;
};

}  // namespace

// Every option the README shows for the render host is one the host has, and
// the other way round.
TEST_F(Docs, TheReadmeListsTheRenderHostsOptions) {
    const std::string readme = ReadText(Source("README.md"));
    const auto help = RunCommand(Quote(XJ3_RENDER) + " --help");
    ASSERT_EQ(help.status, 0);
    auto options = [](const std::string& text) {
        std::set<std::string> found;
        const std::regex option(R"((?:^|\n)\s+(--[a-z-]+))");
        for (std::sregex_iterator i(text.begin(), text.end(), option), end; i != end; ++i) found.insert((*i)[1]);
        return found;
    };
    // The README's block of options: the indented lines after "xj3-render [options]".
    const size_t usage = readme.find("xj3-render [options]");
    ASSERT_NE(usage, std::string::npos);
    const std::string block = readme.substr(usage, readme.find("\n\n", usage) - usage);
    const std::set<std::string> documented = options(block), offered = options(help.output);
    EXPECT_FALSE(documented.empty());
    EXPECT_EQ(documented, offered);
}

// "--param" takes what the plug-in displays, and --list-params shows it.
TEST_F(Docs, TheRenderHostReadsValuesAsThePluginDisplaysThem) {
    const fs::path midi = dir_ / "a4.mid", state = dir_ / "state.txt";
    WriteOneNote(midi, 69);
    const auto r = RunCommand(Quote(XJ3_RENDER) + " --tail 0 --param Decay=4s --param Model=Reed --param " +
                              Quote("Tuning A4=442Hz") + " --param 'stereo width=0.25' --param Volume=-6dB" +
                              " --save-state " + Quote(state.string()) + " " + Quote(XJ3_VST) + " " +
                              Quote(midi.string()) + " " + Quote((dir_ / "out.wav").string()));
    ASSERT_EQ(r.status, 0) << r.output;
    std::map<std::string, double> values;
    std::istringstream lines(ReadText(state));
    for (std::string key, value; lines >> key >> value && key != "graph";) values[key] = std::atof(value.c_str());
    EXPECT_EQ(values["model"], 1);
    EXPECT_NEAR(values["decay"], 4.0, 0.01);
    EXPECT_NEAR(values["tuning"], 442.0, 0.01);
    EXPECT_NEAR(values["width"], 0.25, 1e-6);  // a plain number is the normalised value
    EXPECT_NEAR(values["volume"], -6.0, 0.06);

    const auto bad = RunCommand(Quote(XJ3_RENDER) + " --param Model=Banjo " + Quote(XJ3_VST) + " " +
                                Quote(midi.string()) + " " + Quote((dir_ / "bad.wav").string()));
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.output.find("parameter 'Model' shows no value 'Banjo'"), std::string::npos) << bad.output;
    const auto far = RunCommand(Quote(XJ3_RENDER) + " --param 'Tuning A4=500Hz' " + Quote(XJ3_VST) + " " +
                                Quote(midi.string()) + " " + Quote((dir_ / "bad.wav").string()));
    EXPECT_EQ(far.status, 1);
    EXPECT_NE(far.output.find("cannot show '500Hz'"), std::string::npos) << far.output;
    EXPECT_FALSE(fs::exists(dir_ / "bad.wav"));

    const auto list = RunCommand(Quote(XJ3_RENDER) + " --list-params " + Quote(XJ3_VST) + " 2>/dev/null");
    ASSERT_EQ(list.status, 0) << list.output;
    std::istringstream rows(list.output);
    std::string row;
    int count = 0;
    std::getline(rows, row);  // the heading
    while (std::getline(rows, row)) ++count;
    EXPECT_EQ(count, 29);
    EXPECT_NE(list.output.find("Tine | Reed"), std::string::npos) << list.output;
    EXPECT_NE(list.output.find("Tuning A4"), std::string::npos) << list.output;
}

// A bare number is the normalised value unless the parameter also shows that
// number: then the render host asks which is meant, naming both spellings.
// Choices go by the host's short texts or the editor's names; an infinity is
// no value.
TEST_F(Docs, TheRenderHostTakesEachValueOneWayOnly) {
    const fs::path midi = dir_ / "a4.mid", state = dir_ / "state.txt", wav = dir_ / "out.wav";
    WriteOneNote(midi, 69);
    auto render = [&](const std::string& param) {
        fs::remove(state);
        fs::remove(wav);
        return RunCommand(Quote(XJ3_RENDER) + " --tail 0 --param " + Quote(param) + " --save-state " +
                          Quote(state.string()) + " " + Quote(XJ3_VST) + " " + Quote(midi.string()) + " " +
                          Quote(wav.string()));
    };
    const struct Taken {
        const char* param;
        const char* key;
        double value;  // in the state text
    } taken[] = {
        {"Decay=norm:1", "decay", 40.0},   {"Decay=1s", "decay", 1.0},         {"Decay=1 s", "decay", 1.0},
        {"Stereo Width=0.25", "width", 0.25}, {"Stereo Width=0", "width", 0.0}, {"Pitch Bend Range=1st", "bend_range", 1},
        {"Effect=PingPng", "effect", 6},   {"Effect=Ping-Pong Delay", "effect", 6}, {"effect=3-band eq", "effect", 19},
    };
    for (const Taken& t : taken) {
        SCOPED_TRACE(t.param);
        const auto r = render(t.param);
        ASSERT_EQ(r.status, 0) << r.output;
        std::map<std::string, double> values;
        std::istringstream lines(ReadText(state));
        for (std::string key, value; lines >> key >> value && key != "graph";) values[key] = std::atof(value.c_str());
        EXPECT_NEAR(values[t.key], t.value, 5e-3 * std::max(1.0, t.value));  // within the display's rounding
    }
    const struct Refused {
        const char* param;
        const char* message;
    } refused[] = {
        {"Decay=1", "write 'Decay=1s' for the one, 'Decay=norm:1' for the other"},
        {"Pitch Bend Range=1", "write 'Pitch Bend Range=1st' for the one, 'Pitch Bend Range=norm:1' for the other"},
        {"Decay=norm:2", "norm: takes a number from 0 to 1"},
        {"Volume=-inf", "cannot show '-inf'"},
        {"Decay=inf s", "cannot show 'inf s'"},
        {"Volume=nan", "cannot show 'nan'"},
        // A parameter that shows whole numbers takes a bare whole number as one it shows.
        {"Polyphony=1", "cannot show '1': it shows 2 .. 64; write 'Polyphony=norm:1' for the normalised value"},
        {"Polyphony=65", "cannot show '65': it shows 2 .. 64"},
        {"Release=19ms", "cannot show '19ms': it shows 0.020s .. 3.00s"},
        {"Decay=4Hz", "shows no value '4Hz'"},
    };
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.param);
        const auto r = render(c.param);
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(wav));
        EXPECT_FALSE(fs::exists(state));
    }
}

// A value typed as the parameter shows it is that value, for every host
// parameter: the ends of its range land where the normalised 0 and 1 land,
// a value between on itself (within 1e-6), a step on its step.
TEST_F(Docs, TheRenderHostSetsTheValueTyped) {
    const auto& rows = xj3test::TypedValues();
    ASSERT_EQ(rows.size(), 29u);
    std::vector<std::string> low, high, between, zero, one;
    for (const auto& row : rows) {
        low.push_back(std::string(row.name) + "=" + row.low);
        high.push_back(std::string(row.name) + "=" + row.high);
        if (row.between) between.push_back(std::string(row.name) + "=" + row.between);
        zero.push_back(std::string(row.name) + "=norm:0");
        one.push_back(std::string(row.name) + "=norm:1");
    }
    std::string output;
    auto render = [&](const std::vector<std::string>& params) {
        auto values = xj3test::RenderedValues(XJ3_RENDER, XJ3_VST, params, dir_, output);
        EXPECT_FALSE(values.empty()) << output;
        return values;
    };
    const auto lows = render(low), highs = render(high), betweens = render(between);
    const auto zeros = render(zero), ones = render(one);
    auto at = [](const std::map<std::string, double>& values, const char* key) {
        const auto v = values.find(key);
        return v == values.end() ? std::nan("") : v->second;
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(at(lows, row.key), at(zeros, row.key)) << row.low;
        EXPECT_NEAR(at(lows, row.key), row.lowPlain, 1e-6 * std::fabs(row.lowPlain)) << row.low;
        EXPECT_EQ(at(highs, row.key), at(ones, row.key)) << row.high;
        EXPECT_NEAR(at(highs, row.key), row.highPlain, 1e-6 * std::fabs(row.highPlain)) << row.high;
        if (row.between) {
            EXPECT_NEAR(at(betweens, row.key), row.betweenPlain, 1e-6 * std::fabs(row.betweenPlain)) << row.between;
        }
    }
    // Texts read as typed, or refused with the reason.
    for (const auto& typed : xj3test::StrictlyTyped()) {
        const std::string param = std::string(typed.name) + "=" + typed.text;
        SCOPED_TRACE(param);
        const auto values = xj3test::RenderedValues(XJ3_RENDER, XJ3_VST, {param}, dir_, output);
        if (typed.refusal) {
            EXPECT_TRUE(values.empty()) << "taken as " << at(values, typed.key);
            EXPECT_NE(output.find(typed.refusal), std::string::npos) << output;
        } else {
            EXPECT_NEAR(at(values, typed.key), typed.plain, 1e-6 * typed.plain) << output;
        }
    }
}

// The README's Release row: at the knob's shortest setting, 20 ms, a note
// let go is not gone in 20 ms: from C3 up it falls the decibels the row
// gives in those 20 ms and reaches -40 dB within the span it gives, on both
// models and at soft to hard strikes; the bass takes longer, and the Reed's
// top notes ring on for the seconds the row gives at any setting (key-up at
// 1 s, each note rendered by the render host and measured to -40 dB).
TEST_F(Docs, TheReadmeSaysWhatTheShortestReleaseDoes) {
    const std::string readme = std::regex_replace(ReadText(Source("README.md")), std::regex(R"(\s+)"), " ");
    std::smatch row;
    ASSERT_TRUE(std::regex_search(readme, row, std::regex(R"(\| Release \| ([^|]*) \|)")));
    const std::string text = row[1];
    std::smatch m, top;
    ASSERT_TRUE(std::regex_search(text, m, std::regex("At its shortest, 20 ms, a note falls ([0-9]+) to ([0-9]+) dB in "
                                                      "those 20 ms and reaches −40 dB after ([0-9]+) to ([0-9]+) ms "
                                                      "from C3 up")))
        << text;
    ASSERT_TRUE(std::regex_search(text, top, std::regex("The Reed's notes from G♯6 up ring on by design, the same at "
                                                        "every setting: they take ([0-9.]+) to ([0-9.]+) s to fall 40 "
                                                        "dB \\(G♯6 ([0-9.]+) s, C7 ([0-9.]+) s, C8 ([0-9.]+) s\\)")))
        << text;
    const double leastDb = std::atof(m[1].str().c_str()), mostDb = std::atof(m[2].str().c_str());
    const double fastest = std::atof(m[3].str().c_str()) / 1000.0, slowest = std::atof(m[4].str().c_str()) / 1000.0;

    const fs::path midi = dir_ / "note.mid", wav = dir_ / "note.wav";
    // Seconds from key-up to -40 dB (-1: not within the take) and the level
    // 20 ms after key-up, dB re the level there.
    auto released = [&](const char* model, int key, int velocity, const char* release, double& at20,
                        int quarterSeconds = 4) {
        WriteOneNote(midi, key, velocity, quarterSeconds);
        const auto r = RunCommand(Quote(XJ3_RENDER) + " --bits 32 --tail 2 --param Release=" + release +
                                  " --param Model=" + model + " " + Quote(XJ3_VST) + " " + Quote(midi.string()) + " " +
                                  Quote(wav.string()));
        EXPECT_EQ(r.status, 0) << r.output;
        xj3test::Signal take;
        EXPECT_TRUE(xj3test::ReadFloatWav(wav, take));
        if (take.samples.empty()) return 0.0;
        const size_t off = static_cast<size_t>(take.rate * quarterSeconds / 4);  // key-up
        const size_t window = xj3test::EnvelopeWindow(take.rate, 440.0 * std::pow(2.0, (key - 69) / 12.0));
        at20 = xj3test::LevelAtDb(take.samples, off, take.rate, 0.02, window);
        return xj3test::SecondsToFall(take.samples, off, take.rate, -40.0, window);
    };
    double shortest = 1e9, longest = 0.0;
    for (const char* model : {"Tine", "Reed"}) {
        for (int key : {48, 60, 69, 84}) {
            for (const auto& [velocity, quarters] : {std::pair{1, 4}, {100, 2}, {100, 3}, {100, 4}, {127, 4}}) {
                SCOPED_TRACE(std::string(model) + " key " + std::to_string(key) + " velocity " +
                             std::to_string(velocity) + " held " + std::to_string(quarters) + "/4 s");
                double at20 = 0.0;
                const double fall = released(model, key, velocity, "20ms", at20, quarters);
                std::printf("%s key %d velocity %d held %d/4 s, Release 20 ms: %.1f dB after 20 ms, -40 dB after "
                            "%.0f ms\n",
                            model, key, velocity, quarters, at20, fall * 1000.0);
                ASSERT_GT(fall, 0.0);
                EXPECT_GE(-at20, leastDb - 1.0);
                EXPECT_LE(-at20, mostDb + 1.0);
                shortest = std::min(shortest, fall);
                longest = std::max(longest, fall);
            }
        }
    }
    // The span given is the one measured, to 5 ms.
    EXPECT_NEAR(shortest, fastest, 0.005);
    EXPECT_NEAR(longest, slowest, 0.005);
    EXPECT_NE(text.find("below C3 it takes longer, up to a third of a second at the bottom of the keyboard"),
              std::string::npos)
        << text;
    double bass = 0.0, at20 = 0.0;
    for (const char* model : {"Tine", "Reed"})
        for (int key : {21, 24, 36}) bass = std::max(bass, released(model, key, 100, "20ms", at20));
    EXPECT_GT(bass, 0.3);
    EXPECT_LT(bass, 0.35);

    // The Reed's top keys, G♯6 to C8: the seconds to -40 dB, the same at the
    // shortest and the longest Release, span the seconds given (to 0.05 s),
    // and the keys named take theirs (to 0.01 s).
    const double topLeast = std::atof(top[1].str().c_str()), topMost = std::atof(top[2].str().c_str());
    double topShortest = 1e9, topLongest = 0.0;
    std::map<int, double> fallOf;
    for (int key : {92, 94, 96, 100, 104, 108}) {
        for (const char* release : {"20ms", "3s"}) {
            SCOPED_TRACE(std::string("Reed key ") + std::to_string(key) + " Release " + release);
            const double fall = released("Reed", key, 100, release, at20);
            std::printf("Reed key %d, Release %s: -40 dB after %.2f s\n", key, release, fall);
            ASSERT_GT(fall, 0.0) << "not within the take";
            if (fallOf.count(key)) {
                EXPECT_NEAR(fall, fallOf[key], 0.01) << "differs with the Release";
            }
            fallOf[key] = fall;
            topShortest = std::min(topShortest, fall);
            topLongest = std::max(topLongest, fall);
        }
    }
    EXPECT_NEAR(topShortest, topLeast, 0.05);
    EXPECT_NEAR(topLongest, topMost, 0.05);
    EXPECT_NEAR(fallOf[92], std::atof(top[3].str().c_str()), 0.01);
    EXPECT_NEAR(fallOf[96], std::atof(top[4].str().c_str()), 0.01);
    EXPECT_NEAR(fallOf[108], std::atof(top[5].str().c_str()), 0.01);
}

// How long the demo's build takes varies with the machine: the README gives
// a range that holds every time measured on 2 cores from a fresh clone
// (minutes, and minutes of CPU time), and says what it depends on.
TEST_F(Docs, TheReadmeGivesTheBuildTimesRangeAndWhatItDependsOn) {
    const std::string readme = std::regex_replace(ReadText(Source("README.md")), std::regex(R"(\s+)"), " ");
    const size_t hear = readme.find("## Hear it first");
    ASSERT_NE(hear, std::string::npos);
    const std::string section = readme.substr(hear, readme.find("## Install", hear) - hear);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(section, m,
                                  std::regex(R"(([0-9]+) to ([0-9]+) minutes on 2 cores \(([0-9]+) to ([0-9]+) minutes of CPU time\))")))
        << section;
    const double least = std::stod(m[1]), most = std::stod(m[2]), leastCpu = std::stod(m[3]), mostCpu = std::stod(m[4]);
    const struct Measured {
        double minutes, cpu;
    } measured[] = {{6.0 + 4.0 / 60.0, 10.2}, {15.0, 23.9}, {11.0, 21.0}};
    for (const Measured& t : measured) {
        SCOPED_TRACE(t.minutes);
        EXPECT_LE(least, std::floor(t.minutes));
        EXPECT_GE(most, t.minutes);
        EXPECT_LE(leastCpu, std::floor(t.cpu));
        EXPECT_GE(mostCpu + 0.5, t.cpu);
    }
    EXPECT_NE(section.find("The time depends on how fast the machine's cores are and on what else runs on it"),
              std::string::npos)
        << section;
}

// Ardour 7.3 crashes in its own code when a knob of the VST 2.4 editor moves
// while the parameter's lane is in Touch; the VST 3 records the same move.
// The Hosts section says which plug-in to record with.
TEST_F(Docs, TheReadmeTellsArdourUsersToRecordEditorAutomationWithTheVst3) {
    const std::string readme = std::regex_replace(ReadText(Source("README.md")), std::regex(R"(\s+)"), " ");
    const size_t hosts = readme.find("## Hosts");
    ASSERT_NE(hosts, std::string::npos);
    const std::string section = readme.substr(hosts, readme.find("## ", hosts + 3) - hosts);
    EXPECT_NE(section.find("**In Ardour, use the VST 3 plug-in.** With the VST 2.4 plug-in, Ardour 7.3 crashes, in "
                           "its own code, when a knob of the plug-in's editor is turned while that parameter's "
                           "automation lane is in Touch"),
              std::string::npos)
        << section;
}

// The Hosts section tells a musician which plug-in to use in Ardour and what
// its lanes do with a learned controller; the developers' part says what the
// plug-in calls in its host, and from where, in each format. That a refresh
// never comes beside the host's activation is not said of the VST 2.4
// refresh (a host thread may be turning the processing on or off
// meanwhile), nor of a VST 3 restart under way (the host may begin one of
// its held calls on another thread during it). Ardour and Qtractor give an
// inactive plug-in no MIDI, so the Hosts section does not promise that a
// controller sent meanwhile moves its knob, and says what to do after a
// pedal or a wheel let go meanwhile.
TEST_F(Docs, TheReadmeSaysWhatReachesTheHostAndFromWhere) {
    const std::string readme = std::regex_replace(ReadText(Source("README.md")), std::regex(R"(\s+)"), " ");
    auto part = [&](const std::string& heading) {
        const size_t at = readme.find(heading);
        EXPECT_NE(at, std::string::npos) << heading;
        return at == std::string::npos ? std::string() : readme.substr(at, readme.find("## ", at + heading.size()) - at);
    };
    const std::string hosts = part("## Hosts"), calls = part("### What the plug-in calls in its host");
    for (const char* said : {"In Ardour, use the VST 3 plug-in.",
                             "open the plug-in's own editor once after opening the project",
                             "no Ardour records a learned MIDI controller into its lanes",
                             "at the stop the lane returns to its old line and the plug-in follows it",
                             "a movement's first controller step begins the touch",
                             "a single step is kept and recorded too",
                             "Play plays its line over it",
                             "a Write pass writes Ardour's own value over them",
                             "Ardour and Qtractor give an inactive plug-in no MIDI at all",
                             "press and lift the pedal and move the wheels back to rest"})
        EXPECT_NE(hosts.find(said), std::string::npos) << said;
    for (const char* said : {
             "VST 2.4: the display refresh (`audioMasterUpdateDisplay`), on the host's interface thread",
             "it may come while another thread of the host turns the plug-in's processing on or off",
             "a restart for changed values (`restartComponent`), once per change",
             "only on a thread on which the host is calling the plug-in",
             "never on the plug-in's own threads or an audio thread, and none begins while the host's activation",
             "No restart comes for such a move: the edits tell it.",
             "output parameter changes",
             "that its project changed (`setDirty`)",
             "which Ardour takes into its copy of the values only, not into its own value of the parameter",
         })
        EXPECT_NE(calls.find(said), std::string::npos) << said;
    for (const char* untrue : {"never beside the host's activation or state transfer",
                               "keep everything the plug-in changes by itself", "Ardour with no plug-in window open",
                               "Manual, Latch and Write keep the move", "The last move is always followed by one of them",
                               "once the plug-in's window has been opened", "about every 30 ms, `endEdit`",
                               "never records a movement's first controller step", "however long",
                               "a controller the host sends while the plug-in is inactive moves its learned knob"})
        EXPECT_EQ(readme.find(untrue), std::string::npos) << untrue;
    // A learned controller's gesture in VST 3 ends after one rest time: the
    // README gives the number the wrapper uses.
    const std::string wrapper = ReadText(Source("wrappers/vst3/host_conversation.h"));
    std::smatch rest;
    ASSERT_TRUE(std::regex_search(wrapper, rest, std::regex(R"(kGestureRest\{(\d+)\})")));
    EXPECT_NE(calls.find("`endEdit` once the knob has rested " + rest[1].str() + " ms"), std::string::npos)
        << "the README's rest time is not the wrapper's, " << rest[1].str() << " ms";
}

// The README's account of the state: every parameter, then the graph's own
// state without the module values the parameters set, so two states that
// differ only in their parameters have the same graph part.
TEST_F(Docs, TheReadmeSaysWhatAStatesGraphPartHolds) {
    const std::string readme = std::regex_replace(ReadText(Source("README.md")), std::regex(R"(\s+)"), " ");
    EXPECT_NE(readme.find("a versioned text of every parameter plus the graph's own state, which leaves out the "
                          "module values the parameters set"),
              std::string::npos);
    EXPECT_EQ(readme.find("written exactly as before"), std::string::npos);

    const fs::path midi = dir_ / "a4.mid";
    WriteOneNote(midi, 69);
    auto saved = [&](const std::string& params, const std::string& name) {
        const fs::path state = dir_ / name;
        const auto r = RunCommand(Quote(XJ3_RENDER) + " --tail 0" + params + " --save-state " +
                                  Quote(state.string()) + " " + Quote(XJ3_VST) + " " + Quote(midi.string()) + " " +
                                  Quote((dir_ / "a4.wav").string()));
        EXPECT_EQ(r.status, 0) << r.output;
        return ReadText(state);
    };
    const std::string plain = saved("", "plain.txt");
    const std::string moved = saved(" --param Volume=-12dB --param Tone=80% --param Decay=4s --param Release=1s"
                                    " --param Bell=150% --param \"EQ Mid Frequency=2kHz\" --param Tremolo=On",
                                    "moved.txt");
    for (const std::string* state : {&plain, &moved}) EXPECT_EQ(state->rfind("velmora_xj3_state 1\n", 0), 0u) << *state;
    const size_t a = plain.find("\ngraph "), b = moved.find("\ngraph ");
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(b, std::string::npos);
    EXPECT_NE(plain.substr(0, a), moved.substr(0, b)) << "the parameters were not set";
    const std::string graph = plain.substr(plain.find('\n', a + 1) + 1);
    EXPECT_FALSE(graph.empty());
    EXPECT_EQ(moved.substr(moved.find('\n', b + 1) + 1), graph);
}

// The guide's example graph, installed as a script author would (a copy of
// the plug-in beside a data folder holding the example as the graph
// script): it plays A4 in tune, at a sane level, without DC, and the shipped
// parameter list that drives none of its modules makes no error, only the
// guide's one line. Its levels are the guide's: a single note near the
// figure given, a chord below the plug-in's round-off.
TEST_F(Docs, TheGuidesExampleGraphPlaysInTune) {
    const std::string example = ReadText(Source("docs/examples/simple_graph.lua"));
    ASSERT_FALSE(example.empty());
    // The guide shows the file as it is.
    EXPECT_NE(ReadText(Source("docs/scripting.md")).find(example), std::string::npos)
        << "docs/scripting.md does not quote docs/examples/simple_graph.lua";

    const fs::path plugin = dir_ / "my_piano.so", data = dir_ / "my_piano Data";
    fs::copy_file(XJ3_VST, plugin);
    fs::copy(Source("scripts"), data, fs::copy_options::recursive);
    fs::copy_file(Source("docs/examples/simple_graph.lua"), data / "synth" / "velmora_xj3_graph.lua",
                  fs::copy_options::overwrite_existing);
    const fs::path midi = dir_ / "a4.mid", wav = dir_ / "a4.wav";
    WriteOneNote(midi, 69);
    const auto r = RunCommand(Quote(XJ3_RENDER) + " --bits 32 --tail 1 " + Quote(plugin.string()) + " " +
                              Quote(midi.string()) + " " + Quote(wav.string()));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("ERROR"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("rror"), std::string::npos) << r.output;
    // The guide's one line on the parameters that drive none of its modules.
    EXPECT_NE(r.output.find("host parameters drive only modules this graph does not have"), std::string::npos)
        << r.output;

    xj3test::Signal take;
    ASSERT_TRUE(xj3test::ReadFloatWav(wav, take));
    const std::vector<float>& left = take.samples;
    const double rate = take.rate;
    ASSERT_EQ(rate, 44100.0);
    ASSERT_GT(left.size(), 44100u);
    // The held second: its fundamental, level and mean over 0.2..0.9 s.
    const size_t from = 8820, to = 39690;
    EXPECT_NEAR(xj3test::FundamentalHz(left, from, to - from, rate), 440.0, 440.0 * 0.005);
    double sum = 0;
    for (size_t i = from; i < to; ++i) sum += left[i];
    const double rms = xj3test::Rms(left, from, to - from), peak = xj3test::PeakOf(left, from, to);
    EXPECT_GT(xj3test::Db(peak), -30.0);
    EXPECT_LT(xj3test::Db(peak), -3.0);
    EXPECT_LT(std::fabs(sum / (to - from)), 0.01 * rms) << "DC";
    // And the release lets it fall silent.
    double tail = 0;
    for (size_t i = left.size() - 4410; i < left.size(); ++i) tail = std::max(tail, static_cast<double>(std::fabs(left[i])));
    EXPECT_LT(tail, 0.01 * peak);

    // The levels the guide gives: a single note and a chord at the same
    // velocity peak near its figures, the chord below the plug-in's round-off.
    const std::string guide = std::regex_replace(ReadText(Source("docs/scripting.md")), std::regex(R"(\s+)"), " ");
    auto figure = [&](const std::string& words) {
        std::smatch m;
        EXPECT_TRUE(std::regex_search(guide, m, std::regex(words + " −([0-9.]+) dBFS"))) << words;
        return m.empty() ? 0.0 : -std::atof(m[1].str().c_str());
    };
    const double singleDb = figure("a single note peaks near"), chordDb = figure("notes struck together peak near");
    const double roundOffDb = figure("rounds off anything above");
    auto peakDb = [&](const std::vector<int>& keys) {
        WriteChord(midi, keys);
        const auto played = RunCommand(Quote(XJ3_RENDER) + " --bits 32 --tail 1 " + Quote(plugin.string()) + " " +
                                       Quote(midi.string()) + " " + Quote(wav.string()));
        EXPECT_EQ(played.status, 0) << played.output;
        xj3test::Signal out;
        EXPECT_TRUE(xj3test::ReadFloatWav(wav, out));
        return xj3test::Db(std::max(xj3test::PeakOf(out.samples), xj3test::PeakOf(out.right)));
    };
    const std::vector<int> chord = {48, 60, 64, 67, 72};  // C3 C4 E4 G4 C5
    for (int key : chord) {
        SCOPED_TRACE(key);
        EXPECT_NEAR(peakDb({key}), singleDb, 3.0);
    }
    const double chordPeak = peakDb(chord);
    EXPECT_NEAR(chordPeak, chordDb, 1.0);
    EXPECT_LT(chordPeak, roundOffDb);
}

// The guide's example with a second module added under its name `dc_block`,
// rendered with XJ3_DEBUG as a script author debugging it would: the new
// module takes the name over (the output, wired from `dc_block` after it,
// hears the unfed gain: silence) and the render says so once, with the
// script's whole path and line; it says once, without a tab, where the
// scripts came from, though two Lua states boot from there.
TEST_F(Docs, AGuideGraphThatReusesANameIsToldWhereAndTheScriptsFolderOnce) {
    std::string script = ReadText(Source("docs/examples/simple_graph.lua"));
    const std::string dc = "  g.add('dc_block', 'stereo_highpass1', '5')\n";
    const size_t at = script.find(dc);
    ASSERT_NE(at, std::string::npos);
    script.insert(at + dc.size(), "  g.add('dc_block', 'stereo_gain')\n");
    const long line = std::count(script.begin(), script.begin() + static_cast<long>(at + dc.size()), '\n') + 1;

    const fs::path plugin = dir_ / "my_piano.so", data = dir_ / "my_piano Data";
    fs::copy_file(XJ3_VST, plugin);
    fs::copy(Source("scripts"), data, fs::copy_options::recursive);
    const fs::path graph = data / "synth" / "velmora_xj3_graph.lua";
    std::ofstream(graph, std::ios::trunc) << script;
    const fs::path midi = dir_ / "a4.mid", wav = dir_ / "a4.wav";
    WriteOneNote(midi, 69);
    const auto r = RunCommand("XJ3_DEBUG=1 " + Quote(XJ3_RENDER) + " --tail 0 " + Quote(plugin.string()) + " " +
                              Quote(midi.string()) + " " + Quote(wav.string()));
    ASSERT_EQ(r.status, 0) << r.output;
    auto times = [&](const std::string& text) {
        size_t n = 0;
        for (size_t p = r.output.find(text); p != std::string::npos; p = r.output.find(text, p + 1)) ++n;
        return n;
    };
    const std::string taken = graph.string() + ":" + std::to_string(line) +
                              ": synthGraph.add: a module of type 'stereo_highpass1' is named 'dc_block' already: the "
                              "new module of type 'stereo_gain' takes the name over";
    EXPECT_EQ(times(taken), 1u) << r.output;
    EXPECT_EQ(times("synthGraph.add:"), 1u) << r.output;
    const std::string loading = "Loading Lua code and assets from " + data.string() + ".\n";
    EXPECT_EQ(times("Loading Lua code"), 1u) << r.output;
    EXPECT_EQ(times(loading), 1u) << r.output;
}

// The guide's example with a second `level` added at its end, wired
// nowhere: the slip leaves the graph playing as the example does, when the
// plug-in rebuilds it for the host's sample rate and when a project saved
// with it is loaded (the first `level` keeps the gain the script gave it,
// the second its own), and the take-over is said once at every rate.
TEST_F(Docs, TheGuidesExampleWithANameAddedTwicePlaysAsWrittenAtEveryRateAndFromItsState) {
    const std::string example = ReadText(Source("docs/examples/simple_graph.lua"));
    std::string slipped = example;
    const std::string last = "  g.connect('dc_block', 2, 'out', 2)\n";
    const size_t at = slipped.find(last);
    ASSERT_NE(at, std::string::npos);
    slipped.insert(at + last.size(), "  g.add('level', 'stereo_gain')\n");
    auto install = [&](const std::string& name, const std::string& graph) {
        const fs::path plugin = dir_ / (name + ".so"), data = dir_ / (name + " Data");
        fs::copy_file(XJ3_VST, plugin);
        fs::copy(Source("scripts"), data, fs::copy_options::recursive);
        std::ofstream(data / "synth" / "velmora_xj3_graph.lua", std::ios::trunc) << graph;
        return plugin;
    };
    const fs::path plain = install("plain", example), slip = install("slip", slipped);
    const fs::path midi = dir_ / "a4.mid";
    WriteOneNote(midi, 69);
    std::string said;
    auto render = [&](const fs::path& plugin, const std::string& options) {
        const fs::path wav = dir_ / "take.wav";
        const auto r = RunCommand(Quote(XJ3_RENDER) + " --bits 32 --tail 1 " + options + " " +
                                  Quote(plugin.string()) + " " + Quote(midi.string()) + " " + Quote(wav.string()));
        EXPECT_EQ(r.status, 0) << r.output;
        said = r.output;
        xj3test::Signal take;
        EXPECT_TRUE(xj3test::ReadFloatWav(wav, take));
        return take;
    };
    auto times = [&](const std::string& text) {
        size_t n = 0;
        for (size_t p = said.find(text); p != std::string::npos; p = said.find(text, p + 1)) ++n;
        return n;
    };
    for (const char* rate : {"44100", "48000", "22050"}) {
        SCOPED_TRACE(rate);
        const fs::path plain_state = dir_ / "plain.state", slip_state = dir_ / "slip.state";
        const std::string options = std::string("--rate ") + rate + " --save-state ";
        const xj3test::Signal written = render(plain, options + Quote(plain_state.string()));
        EXPECT_GT(xj3test::Db(xj3test::PeakOf(written.samples)), -30.0);
        EXPECT_TRUE(render(slip, options + Quote(slip_state.string())) == written);
        EXPECT_EQ(times("takes the name over"), 1u) << said;
        // Each project loaded back at the rate it was saved at.
        const xj3test::Signal reloaded = render(plain, std::string("--rate ") + rate + " --load-state " +
                                                           Quote(plain_state.string()));
        EXPECT_TRUE(render(slip, std::string("--rate ") + rate + " --load-state " + Quote(slip_state.string())) ==
                    reloaded);
        EXPECT_EQ(times("takes the name over"), 1u) << said;
    }
}

// The module reference (docs/reference/module-types.md) a script author
// writes the guide's example from: each type the example adds lists at least
// the construction words the example gives it, and each value the example
// sets, and each such parameter's default, lies in the range it shows.
TEST_F(Docs, TheModuleReferenceCoversTheGuidesExample) {
    const std::string example = ReadText(Source("docs/examples/simple_graph.lua"));
    const std::string reference = ReadText(Source("docs/reference/module-types.md"));
    ASSERT_FALSE(example.empty());
    ASSERT_FALSE(reference.empty());
    auto entry = [&](const std::string& key) { return ReferenceEntry(reference, key); };
    const auto line = EntryLine;
    std::map<std::string, std::string> typeOf;  // module name -> type key
    const std::regex add(R"(g\.add(?:Poly)?\('([^']+)', '([^']+)'(?:, ([^)]+))?\))");
    size_t adds = 0;
    for (std::sregex_iterator i(example.begin(), example.end(), add), end; i != end; ++i, ++adds) {
        const std::string name = (*i)[1], key = (*i)[2], argument = (*i)[3];
        typeOf[name] = key;
        SCOPED_TRACE(key);
        const std::string e = entry(key);
        ASSERT_FALSE(e.empty()) << "not in the reference";
        const std::string words = line(e, "construction words");
        ASSERT_FALSE(words.empty()) << e;
        // The example's words: a quoted text, or a number of voices made a text.
        size_t given = 0;
        if (argument.size() > 1 && argument.front() == '\'') {
            std::istringstream in(argument.substr(1, argument.find('\'', 1) - 1));
            for (std::string w; in >> w;) ++given;
            if (argument.find("..") != std::string::npos) ++given;
        } else if (!argument.empty()) {
            given = 1;
        }
        const size_t listed = words.find(": none") != std::string::npos
                                  ? 0
                                  : static_cast<size_t>(std::count(words.begin(), words.end(), ';')) + 1;
        EXPECT_GE(listed, given) << words;
    }
    EXPECT_GE(adds, 6u);
    const std::regex set(R"(g\.setInternalValue\('([^']+)', '([^']+)', ([-0-9.e]+)\))");
    size_t sets = 0;
    for (std::sregex_iterator i(example.begin(), example.end(), set), end; i != end; ++i, ++sets) {
        const std::string module = (*i)[1], parameter = (*i)[2];
        const double value = std::atof((*i)[3].str().c_str());
        SCOPED_TRACE(module + " " + parameter);
        ASSERT_TRUE(typeOf.count(module));
        const std::string parameters = line(entry(typeOf[module]), "parameters");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(parameters, m,
                                      std::regex("`" + parameter + R"(` \(id [0-9]+\): default ([-0-9.e+]+), range ([-0-9.e+]+|unbounded) \.\. ([-0-9.e+]+|unbounded))")))
            << parameters;
        const double lo = m[2] == "unbounded" ? -HUGE_VAL : std::atof(m[2].str().c_str());
        const double hi = m[3] == "unbounded" ? HUGE_VAL : std::atof(m[3].str().c_str());
        EXPECT_GE(value, lo) << parameters;
        EXPECT_LE(value, hi) << parameters;
    }
    EXPECT_GE(sets, 1u);
    // The high-pass's corner the example gives is in its parameter's range,
    // and so is its default.
    const std::string highpass = line(entry("stereo_highpass1"), "parameters");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(highpass, m,
                                  std::regex(R"(`cutoff_frequency` \(id 1\): default ([0-9.e+]+), range ([0-9.e+]+) \.\. ([0-9.e+]+))")))
        << highpass;
    const double lo = std::atof(m[2].str().c_str()), hi = std::atof(m[3].str().c_str());
    EXPECT_LE(lo, 5.0);
    EXPECT_GE(hi, 500.0);
    EXPECT_GE(std::atof(m[1].str().c_str()), lo);
    EXPECT_LE(std::atof(m[1].str().c_str()), hi);
}

// The module reference shows what a script gets: the ports of a module whose
// type lists none (they come from its construction words), the range a
// whole-number parameter is made for (with the word that a script's value
// beyond it is kept, never the int limits), and the type a mixer saves as.
TEST_F(Docs, TheModuleReferenceShowsThePortsRangesAndTypesModulesHave) {
    const std::string reference = ReadText(Source("docs/reference/module-types.md"));
    ASSERT_FALSE(reference.empty());
    EXPECT_EQ(reference.find("2.14748e+09"), std::string::npos);
    struct Case {
        const char* key;
        const char* head;
        const char* shows;
    };
    const Case cases[] = {
        {"electric_piano_xj3_tine", "inputs", "- inputs: 1, 2, 3"},
        {"electric_piano_xj3_tine", "outputs", "- outputs: 1, 2"},
        {"electric_piano_xj3_reed", "inputs", "- inputs: 1, 2, 3"},
        {"electric_piano_xj3_reed", "outputs", "- outputs: 1, 2"},
        {"electric_piano_xj3_voice_bank", "inputs", "- inputs: 1, 2, 3, 4, 5, 6 (with the words `2`; other words"},
        {"passthrough", "outputs", "- outputs: 1, 2 (with the words `2`; other words may give others)"},
        {"guitar_amplifier", "parameters",
         "`Channel1Drive` (id 3): default 0, range -10 .. 30 in whole numbers, not clamped (a value set beyond it is "
         "kept)"},
        {"guitar_amplifier", "parameters", "`EqHigh` (id 10): default 0, range -18 .. 18 in whole numbers, not clamped"},
        {"guitar_amplifier_zr3", "parameters", "`Channel2Level` (id 7): default 0, range -60 .. 0 in whole numbers, not clamped"},
        {"eq_band", "parameters", "`dbgain` (id 1): default 0, range -18 .. 18 in whole numbers, not clamped"},
        {"magic_eq", "parameters", "`dbgain` (id 1): default 0, range -12 .. 12 in whole numbers, not clamped"},
        {"spring_reverb", "parameters", "`diff_delay` (id 7): default 0, range 0 .. 127 in whole numbers, not clamped"},
        {"mix2", "saved as", "`plus`; its construction words are read as for `plus`"},
        {"polymixer", "saved as", "`plus`; its construction words are read as for `plus`"},
        // The mixers' factory takes up to 1024 inputs, whatever the catalog
        // offers for each key; the page says both.
        {"polymixer", "construction words",
         "`Number of Voices` (whole number, default 2, takes 1 .. 1024, the catalog's range 2 .. 32)"},
        {"mix2", "construction words",
         "`Number of Input` (whole number, default 2, takes 1 .. 1024, the catalog's range 2 .. 2)"},
        // What the string's and the keyboard's factories take, not the
        // catalog's ranges: 256 modes, any positive frequency, an
        // inharmonicity as given; 1 to 32 voices and channels 0 to 17,
        // clamped beyond; any pitch wheel range.
        {"string", "construction words",
         "`Frequency (Hz)` (number, default 261.62, takes more than 0, the catalog's range 1 .. 10000)"},
        {"string", "construction words",
         "`Inharmonicity` (number, default 0, not checked, the catalog's range 0 .. 0.1)"},
        {"string", "construction words",
         "`Number of Modes` (whole number, default 11, takes 1 .. 256, the catalog's range 1 .. 50)"},
        {"polyvkey", "construction words",
         "`Pitch Wheel Range` (number, default 1, not checked, the catalog's range -2 .. 2)"},
        {"polyvkey", "construction words",
         "`MIDI Channel` (whole number, default 0, takes 0 .. 17 and clamps a value beyond, with a message, the "
         "catalog's range 0 .. 16)"},
        {"polyvkey", "construction words",
         "`Number of Voices` (whole number, default 2, takes 1 .. 32 and clamps a value beyond, with a message, the "
         "catalog's range 2 .. 32)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.head);
        const std::string line = EntryLine(ReferenceEntry(reference, c.key), c.head);
        EXPECT_NE(line.find(c.shows), std::string::npos) << line;
    }
    // A type takes all its words or none: fewer words than a type's, or more,
    // and words not of their place's kind, are refused; the page says so.
    EXPECT_NE(reference.find("a type takes all its words\nor none"), std::string::npos);
    EXPECT_NE(reference.find("fewer or more words than these are\nrefused"), std::string::npos);
    EXPECT_NE(reference.find("and so is a word that is not a decimal number, or not a whole one"), std::string::npos);
}

// tools/install.sh puts the instrument where hosts look, for the user in
// $HOME; the installed plug-in finds its scripts and renders; tools/uninstall.sh
// takes away exactly that.
TEST_F(Docs, InstallsForTheUserAndUninstalls) {
    if (std::string(XJ3_STANDALONE).empty()) GTEST_SKIP() << "standalone not built";
    const fs::path home = dir_ / "home";
    fs::create_directories(home / ".vst");
    { std::ofstream(home / ".vst" / "other_plugin.so") << "another plug-in"; }
    const std::string env = "HOME=" + Quote(home.string()) + " ";
    const auto installed =
        RunCommand(env + "bash " + Quote(Source("tools/install.sh").string()) + " " + Quote(XJ3_BUILD_DIR));
    ASSERT_EQ(installed.status, 0) << installed.output;
    for (const char* path : {".vst/velmora_xj3_vst.so", ".vst/velmora_xj3_vst Data/support.lua",
                             ".vst/velmora_xj3_vst Data/synth/velmora_xj3_graph.lua",
                             ".vst3/velmora_xj3_vst3_64.vst3/Contents/x86_64-linux/velmora_xj3_vst3_64.so",
                             ".vst3/velmora_xj3_vst3_64.vst3/Contents/Resources/Velmora XJ-3 Shared.bin",
                             ".vst3/velmora_xj3_vst3_64.vst3/Contents/Resources/Velmora XJ-3 Shared Data/support.lua",
                             ".local/bin/velmora_xj3_standalone", ".local/bin/xj3-render",
                             ".local/lib/velmora-xj3/velmora_xj3_standalone Data/support.lua"})
        EXPECT_TRUE(fs::exists(home / path)) << path;
    // Shipped without debug information.
    const auto sections = RunCommand("readelf -S " + Quote((home / ".vst/velmora_xj3_vst.so").string()));
    EXPECT_EQ(sections.output.find(".debug_info"), std::string::npos);

    // The glibc and libstdc++ the README asks of a user's system are those
    // the installed plug-ins and programs need: the newest symbol versions
    // they import (libstdc++'s GLIBCXX_3.4.z named by the GCC release that
    // brought it), when this build makes the code a release build makes.
    if (XJ3_SHIPPED_CODE) {
        std::vector<int> glibc, glibcxx;
        for (const char* path : {".vst/velmora_xj3_vst.so",
                                 ".vst3/velmora_xj3_vst3_64.vst3/Contents/x86_64-linux/velmora_xj3_vst3_64.so",
                                 ".vst3/velmora_xj3_vst3_64.vst3/Contents/Resources/Velmora XJ-3 Shared.bin",
                                 ".local/lib/velmora-xj3/velmora_xj3_standalone", ".local/lib/velmora-xj3/xj3-render"}) {
            glibc = std::max(glibc, NewestNeeded(home / path, "GLIBC"));
            glibcxx = std::max(glibcxx, NewestNeeded(home / path, "GLIBCXX"));
        }
        ASSERT_EQ(glibc.size(), 2u);
        ASSERT_EQ(glibcxx.size(), 3u);
        const std::map<int, int> gccOf = {{28, 10}, {29, 11}, {30, 12}, {31, 13}, {32, 13}, {33, 14}};
        ASSERT_EQ(gccOf.count(glibcxx[2]), 1u) << "GLIBCXX_3.4." << glibcxx[2];
        const std::string glibcText = std::to_string(glibc[0]) + "." + std::to_string(glibc[1]);
        const std::string gccText = std::to_string(gccOf.at(glibcxx[2]));
        const std::string readme = std::regex_replace(ReadText(Source("README.md")), std::regex(R"(\s+)"), " ");
        const std::regex claim(R"(glibc ([0-9.]+) or newer, libstdc\+\+ of GCC ([0-9]+) or newer)");
        int claims = 0;
        for (auto it = std::sregex_iterator(readme.begin(), readme.end(), claim); it != std::sregex_iterator(); ++it) {
            ++claims;
            EXPECT_EQ((*it)[1].str(), glibcText) << it->str();
            EXPECT_EQ((*it)[2].str(), gccText) << it->str();
        }
        EXPECT_EQ(claims, 2) << "the system requirements and the plug-in's needs";
        for (const std::string& symbols : {"`GLIBC_" + glibcText + "`", "`GLIBCXX_3.4." + std::to_string(glibcxx[2]) + "`"})
            EXPECT_NE(readme.find(symbols), std::string::npos) << symbols;
    }

    // The sizes the README gives are those installed, as the installer prints
    // them: the scripts always, the programs when this build is optimised as
    // a release build is.
    {
        const std::string readme = ReadText(Source("README.md"));
        const fs::path lib = home / ".local/lib/velmora-xj3", bundle = home / ".vst3/velmora_xj3_vst3_64.vst3";
        const fs::path vst = home / ".vst/velmora_xj3_vst.so", vstData = home / ".vst/velmora_xj3_vst Data";
        struct Measured {
            uintmax_t bytes;
            bool scripts;
        };
        const auto program = [](const fs::path& p) { return Measured{BytesOf(p), false}; };
        const auto scripts = [](const fs::path& p) { return Measured{BytesOf(p), true}; };
        const Measured whole{BytesOf(vst) + BytesOf(vstData) + BytesOf(bundle) + BytesOf(lib), false};
        const std::string size = "([0-9.]+ [KM]iB)";
        const struct Row {
            std::string pattern;  // the row, each size a group
            std::vector<Measured> sizes;
        } rows[] = {
            {R"(\| `velmora_xj3_vst\.so` \(VST 2\.4\) \| )" + size + ", and " + size + " of scripts \\|",
             {program(vst), scripts(vstData)}},
            {R"(\| `velmora_xj3_vst3_64\.vst3` \(VST 3: wrapper )" + size + ", the engine copy " + size +
                 R"(, scripts\) \| )" + size + " \\|",
             {program(bundle / "Contents/x86_64-linux/velmora_xj3_vst3_64.so"),
              program(bundle / "Contents/Resources/Velmora XJ-3 Shared.bin"), program(bundle)}},
            {"\\| `velmora_xj3_standalone` \\| " + size + ", and " + size + " of scripts \\|",
             {program(lib / "velmora_xj3_standalone"), scripts(lib / "velmora_xj3_standalone Data")}},
            {"\\| `xj3-render` \\| " + size + " \\|", {program(lib / "xj3-render")}},
            {"\\| the whole install \\| " + size + " \\|", {whole}},
            {"installed, the instrument takes about " + size, {whole}},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.pattern);
            std::smatch m;
            ASSERT_TRUE(std::regex_search(readme, m, std::regex(row.pattern)));
            for (size_t i = 0; i < row.sizes.size(); ++i) {
                if (row.sizes[i].scripts) ExpectSize(m[i + 1], row.sizes[i].bytes);
                else if (XJ3_SHIPPED_CODE) ExpectSize(m[i + 1], row.sizes[i].bytes, kReleaseBuildUpTo);
            }
        }

        // The installer says how big each thing it put in place is, in the
        // measure of the table: the bytes of its files, not the disk blocks
        // they take.
        const std::map<std::string, uintmax_t> placed = {
            {vst.string(), BytesOf(vst)},
            {vstData.string(), BytesOf(vstData)},
            {bundle.string(), BytesOf(bundle)},
            {lib.string(), BytesOf(lib)},
            {"in all", whole.bytes}};
        std::map<std::string, std::string> said;
        std::istringstream lines(installed.output);
        for (std::string line; std::getline(lines, line);) {
            std::smatch m;
            if (std::regex_match(line, m, std::regex(R"(  ([0-9.]+ [KM]iB) +(.+))"))) said[m[2]] = m[1];
        }
        for (const auto& [what, bytes] : placed) {
            SCOPED_TRACE(what);
            ASSERT_EQ(said.count(what), 1u) << installed.output;
            ExpectSize(said[what], bytes);
        }
    }

    // The installed render host and plug-in, as a user runs them from a
    // folder of their own.
    const fs::path midi = dir_ / "a4.mid";
    WriteOneNote(midi, 69);
    const auto played = RunCommand("cd " + Quote(dir_.string()) + " && " + env +
                                   Quote((home / ".local/bin/xj3-render").string()) + " " +
                                   Quote((home / ".vst/velmora_xj3_vst.so").string()) + " a4.mid a4.wav");
    ASSERT_EQ(played.status, 0) << played.output;
    EXPECT_EQ(played.output.find("ERROR"), std::string::npos) << played.output;
    std::smatch peak;
    ASSERT_TRUE(std::regex_search(played.output, peak, std::regex(R"(peak (-?[0-9.]+) dBFS)"))) << played.output;
    EXPECT_GT(std::atof(peak[1].str().c_str()), -40.0) << "the installed plug-in played silence";

    const auto removed = RunCommand(env + "bash " + Quote(Source("tools/uninstall.sh").string()));
    ASSERT_EQ(removed.status, 0) << removed.output;
    for (const char* path : {".vst/velmora_xj3_vst.so", ".vst/velmora_xj3_vst Data", ".vst3/velmora_xj3_vst3_64.vst3",
                             ".local/bin/velmora_xj3_standalone", ".local/bin/xj3-render", ".local/lib/velmora-xj3"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(home / path))) << path;
    EXPECT_EQ(ReadText(home / ".vst" / "other_plugin.so"), "another plug-in");
}

// Given a build folder that holds only part of what it installs (the demo
// builds the VST 2.4 plug-in and the render host alone), tools/install.sh
// builds the rest there first. A stand-in project with the four targets
// keeps the test from compiling the instrument again.
TEST_F(Docs, InstallingFromABuildFolderBuildsWhatIsMissingThere) {
    const auto help = RunCommand("bash " + Quote(Source("tools/install.sh").string()) + " --help");
    EXPECT_EQ(help.status, 0) << help.output;
    EXPECT_NE(help.output.find("usage:"), std::string::npos) << help.output;

    const fs::path build = dir_ / "build", home = dir_ / "home";
    ASSERT_TRUE(StandInProject(build, "--target velmora_xj3_vst xj3-render"));
    const auto installed = RunCommand("HOME=" + Quote(home.string()) + " bash " +
                                      Quote(Source("tools/install.sh").string()) + " " + Quote(build.string()));
    ASSERT_EQ(installed.status, 0) << installed.output;
    for (const char* path : {".vst/velmora_xj3_vst.so", ".vst3/velmora_xj3_vst3_64.vst3/velmora_xj3_vst3_64",
                             ".local/lib/velmora-xj3/velmora_xj3_standalone", ".local/bin/xj3-render"})
        EXPECT_TRUE(fs::exists(home / path)) << path;
}

// The uninstaller takes away the folders the installer made and nothing
// else: in a fresh home every folder above the installed things, once it is
// empty again; a folder that was there before, or that holds something else
// by then, stays. A second install remembers what the first one made.
TEST_F(Docs, UninstallingRemovesTheEmptyFoldersTheInstallerMade) {
    const fs::path build = dir_ / "build";
    ASSERT_TRUE(StandInProject(build, "--target velmora_xj3_vst velmora_xj3_vst3_64 velmora_xj3_standalone xj3-render"));
    const std::vector<std::string> folders = {".vst", ".vst3", ".local", ".local/lib", ".local/bin"};
    const struct Case {
        const char* home;
        std::vector<std::string> before;  // folders there before the install
        std::string added;                // a file put in a made folder after it ("": none)
        std::set<std::string> stay;       // folders left after the uninstall
        int installs;                     // the second over the first
    } cases[] = {
        {"fresh", {}, "", {}, 2},
        {"with ~/.local/bin", {".local", ".local/bin"}, "", {".local", ".local/bin"}, 2},
        {"with ~/.vst", {".vst"}, "", {".vst"}, 1},
        {"a file in ~/.vst3 since", {}, ".vst3/other.vst3", {".vst3"}, 1},
        {"a file in ~/.local/lib since", {}, ".local/lib/other", {".local", ".local/lib"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.home);
        const fs::path home = dir_ / "home";
        fs::remove_all(home);
        fs::create_directories(home);
        for (const std::string& folder : c.before) fs::create_directories(home / folder);
        const std::string env = "HOME=" + Quote(home.string()) + " ";
        const std::string install = env + "bash " + Quote(Source("tools/install.sh").string()) + " " + Quote(build.string());
        for (int time = 0; time < c.installs; ++time) {
            const auto installed = RunCommand(install);
            ASSERT_EQ(installed.status, 0) << installed.output;
        }
        if (!c.added.empty()) std::ofstream(home / c.added) << "another";
        const auto removed = RunCommand(env + "bash " + Quote(Source("tools/uninstall.sh").string()));
        ASSERT_EQ(removed.status, 0) << removed.output;
        std::set<std::string> left;
        for (const std::string& folder : folders)
            if (fs::exists(fs::symlink_status(home / folder))) left.insert(folder);
        EXPECT_EQ(left, c.stay) << removed.output;
        if (!c.added.empty()) {
            EXPECT_TRUE(fs::exists(home / c.added));
        }
    }
}

// The uninstaller answers --help with its usage and refuses any argument it
// does not take, and either way removes nothing.
TEST_F(Docs, TheUninstallerReadsItsArgumentsBeforeRemovingAnything) {
    const fs::path build = dir_ / "build", home = dir_ / "home";
    ASSERT_TRUE(StandInProject(build, "--target velmora_xj3_vst velmora_xj3_vst3_64 velmora_xj3_standalone xj3-render"));
    const std::string env = "HOME=" + Quote(home.string()) + " ";
    const auto installed =
        RunCommand(env + "bash " + Quote(Source("tools/install.sh").string()) + " " + Quote(build.string()));
    ASSERT_EQ(installed.status, 0) << installed.output;
    const struct Case {
        const char* arguments;
        int status;
        const char* says;  // besides the usage
    } cases[] = {
        {"--help", 0, "Removes what tools/install.sh installed"},
        {"-h", 0, "Removes what tools/install.sh installed"},
        {"--force", 1, "unknown argument '--force'"},
        {"everything", 1, "unknown argument 'everything'"},
        {"'' ''", 1, "unknown argument ''"},
    };
    const std::string uninstall = env + "bash " + Quote(Source("tools/uninstall.sh").string());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const auto r = RunCommand(uninstall + " " + c.arguments);
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_NE(r.output.find("usage: "), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("removed"), std::string::npos) << r.output;
        for (const char* path : {".vst/velmora_xj3_vst.so", ".vst/velmora_xj3_vst Data", ".vst3/velmora_xj3_vst3_64.vst3",
                                 ".local/bin/velmora_xj3_standalone", ".local/bin/xj3-render", ".local/lib/velmora-xj3"})
            EXPECT_TRUE(fs::exists(fs::symlink_status(home / path))) << path;
    }
    const auto removed = RunCommand(uninstall);
    EXPECT_EQ(removed.status, 0) << removed.output;
    EXPECT_FALSE(fs::exists(home / ".local/lib/velmora-xj3")) << removed.output;
}

// Configuring an unchanged build again rewrites no generated source: one
// rewritten would make the plug-in link again at every release build.
TEST_F(Docs, ConfiguringAgainRewritesNoGeneratedSource) {
    const fs::path project = dir_ / "project", build = dir_ / "build";
    fs::create_directories(project);
    std::ofstream(project / "CMakeLists.txt") << "cmake_minimum_required(VERSION 3.16)\nproject(stand_in NONE)\n"
                                                 "include(" + Source("cmake/Xj3Helpers.cmake").string() + ")\n";
    const std::string configure = "cmake -S " + Quote(project.string()) + " -B " + Quote(build.string());
    ASSERT_EQ(RunCommand(configure).status, 0);
    const fs::path generated = build / "xj3_empty.cpp";
    ASSERT_TRUE(fs::exists(generated));
    const auto written = fs::last_write_time(generated);
    const auto again = RunCommand(configure);
    ASSERT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(fs::last_write_time(generated), written);
}

// The test command configures the build without benchmarks, and the choice
// stays with the build folder: the README must say how to get them.
TEST_F(Docs, TheReadmeSaysHowToBuildTheBenchmarks) {
    ASSERT_NE(ReadText(Source("tools/test.sh")).find("-DXJ3_BUILD_BENCH=OFF"), std::string::npos);
    const std::string readme = ReadText(Source("README.md"));
    const size_t benchmarks = readme.find("Benchmarks are");
    ASSERT_NE(benchmarks, std::string::npos);
    const std::string paragraph = readme.substr(benchmarks, readme.find("\n\n", benchmarks) - benchmarks);
    EXPECT_NE(paragraph.find("-DXJ3_BUILD_BENCH=ON"), std::string::npos) << paragraph;
}

// The architecture page's table of includes across module families is the
// code's, both ways: every include of another family's header is a row, and
// every row an include. DSP code includes nothing of Lua, JUCE or the
// products, and the core no family.
TEST(ArchitecturePage, NamesEveryIncludeAcrossFamilies) {
    const fs::path root(XJ3_SOURCE_DIR);
    using Include = std::pair<std::string, std::string>;  // the file, what it includes
    std::set<Include> named;
    {
        std::istringstream page(ReadText(root / "docs/architecture.md"));
        const std::regex row(R"(^\| `(modules/[^`]+)` \| `(modules/[^`]+)` \| .+ \|$)");
        for (std::string line; std::getline(page, line);) {
            std::smatch m;
            if (std::regex_match(line, m, row)) named.emplace(m[1], m[2]);
        }
    }
    ASSERT_FALSE(named.empty()) << "the page has no table of includes across families";

    // "modules/<family>/…" gives the family; "modules/module_families.h" none.
    const auto family_of = [](const std::string& path) {
        const size_t slash = path.find('/', 8);
        return slash == std::string::npos ? std::string() : path.substr(8, slash - 8);
    };
    const auto starts = [](const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; };
    const std::regex include_line(R"(^\s*#\s*include\s*["<]([^">]+)[">])");
    std::set<Include> found;
    std::vector<std::string> forbidden;
    for (const char* top : {"modules", "modular", "parameters", "platform"}) {
        for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
            const std::string extension = entry.path().extension().string();
            if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
            const std::string file = fs::relative(entry.path(), root).generic_string();
            std::istringstream text(ReadText(entry.path()));
            for (std::string line; std::getline(text, line);) {
                std::smatch m;
                if (!std::regex_search(line, m, include_line)) continue;
                const std::string target = m[1];
                const bool scripting = starts(target, "lua/") || starts(target, "lua.") ||
                                       starts(target, "lauxlib") || starts(target, "lualib");
                const bool product = starts(target, "juce") || target.find("/juce") != std::string::npos ||
                                     starts(target, "product_") || starts(target, "standalone/") ||
                                     starts(target, "wrappers/");
                if (std::string(top) != "platform" && (scripting || product)) {
                    forbidden.push_back(file + " includes " + target);
                } else if (starts(target, "modules/")) {
                    if (std::string(top) != "modules") forbidden.push_back(file + " includes " + target);
                    else if (family_of(target) != family_of(file)) found.emplace(file, target);
                }
            }
        }
    }
    for (const std::string& f : forbidden) ADD_FAILURE() << f;
    for (const Include& i : found) {
        EXPECT_TRUE(named.count(i)) << i.first << " includes " << i.second << ", not on the page";
    }
    for (const Include& i : named) {
        EXPECT_TRUE(found.count(i)) << "the page names " << i.first << " including " << i.second;
    }
}

// What the README says of the render host's outputs and typed values is what
// it does: --param stores the value nearest to the one typed that the host's
// normalised 32-bit float holds (each figure given is the one the state
// saves), and a device or a FIFO named without a format's extension needs
// --format.
TEST_F(Docs, TheReadmeSaysWhatTheRenderHostStoresAndWhatAFifoNeeds) {
    std::string readme = ReadText(Source("README.md"));
    readme = std::regex_replace(readme, std::regex(R"(\s+)"), " ");
    const fs::path midi = dir_ / "a4.mid", state = dir_ / "state.txt", fifo = dir_ / "a.fifo";
    WriteOneNote(midi, 69);
    const struct Stored {
        const char* param;
        const char* key;
    } stored[] = {{"Decay=1s", "decay"}, {"Volume=-6dB", "volume"}, {"EQ Mid Frequency=1kHz", "eq_mid_freq"}};
    for (const Stored& s : stored) {
        SCOPED_TRACE(s.param);
        fs::remove(state);
        const auto r = RunCommand(Quote(XJ3_RENDER) + " --tail 0 --param " + Quote(s.param) + " --save-state " +
                                  Quote(state.string()) + " " + Quote(XJ3_VST) + " " + Quote(midi.string()) + " " +
                                  Quote((dir_ / "out.wav").string()));
        ASSERT_EQ(r.status, 0) << r.output;
        std::string value;
        std::istringstream lines(ReadText(state));
        for (std::string key, v; lines >> key >> v && key != "graph";)
            if (key == s.key) value = v;
        ASSERT_FALSE(value.empty());
        const std::string named = "`" + std::string(s.param) + "` ";
        EXPECT_TRUE(readme.find(named + value) != std::string::npos ||
                    readme.find(named + "stores " + value) != std::string::npos)
            << "the README does not give " << value << " for " << s.param;
    }
    EXPECT_EQ(readme.find("sets that very value"), std::string::npos);

    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto r = RunCommand(Quote(XJ3_RENDER) + " --tail 0 " + Quote(XJ3_VST) + " " + Quote(midi.string()) + " " +
                              Quote(fifo.string()));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("cannot tell the format of " + fifo.string()), std::string::npos) << r.output;
    const size_t from = readme.find("A device or a FIFO given as the output");
    ASSERT_NE(from, std::string::npos);
    const std::string sentence = readme.substr(from, readme.find(". ", from) - from);
    EXPECT_NE(sentence.find("needs `--format`"), std::string::npos) << sentence;
}

// Each figure the README gives for what a typed value stores is the one the
// render host's state holds, and every end of a range that is not stored as
// typed (the normalised 0 or 1 lands a float's rounding off it) is among
// them: the README may not call them all exact.
TEST_F(Docs, TheReadmeGivesWhatEveryRangeEndStores) {
    const std::string readme = ReadText(Source("README.md"));
    const size_t from = readme.find("What is set, and stored in the state");
    ASSERT_NE(from, std::string::npos);
    const std::string paragraph =
        std::regex_replace(readme.substr(from, readme.find("\n\n", from) - from), std::regex(R"(\s+)"), " ");
    const auto& rows = xj3test::TypedValues();
    const auto keyOf = [&rows](const std::string& name) {
        for (const auto& row : rows)
            if (name == row.name) return std::string(row.key);
        return std::string();
    };
    std::string output;
    // "`Volume=6dB` 5.99999952", "`Decay=1s` stores 0.99999994": by name, the figures given.
    std::map<std::string, std::set<double>> given;
    const std::regex figure(R"(`([^`=]+)=([^`]+)` (?:stores )?(-?[0-9][0-9.e+-]*))");
    for (std::sregex_iterator it(paragraph.begin(), paragraph.end(), figure), end; it != end; ++it) {
        const std::string name = (*it)[1], param = name + "=" + (*it)[2].str();
        const double stored = std::strtod((*it)[3].str().c_str(), nullptr);
        SCOPED_TRACE(it->str());
        const std::string key = keyOf(name);
        ASSERT_FALSE(key.empty()) << "no parameter " << name;
        const auto values = xj3test::RenderedValues(XJ3_RENDER, XJ3_VST, {param}, dir_, output);
        ASSERT_EQ(values.count(key), 1u) << output;
        EXPECT_EQ(values.at(key), stored);
        given[name].insert(stored);
    }
    EXPECT_GE(given.size(), 3u) << paragraph;

    std::vector<std::string> low, high;
    for (const auto& row : rows) {
        low.push_back(std::string(row.name) + "=" + row.low);
        high.push_back(std::string(row.name) + "=" + row.high);
    }
    const auto lows = xj3test::RenderedValues(XJ3_RENDER, XJ3_VST, low, dir_, output);
    ASSERT_FALSE(lows.empty()) << output;
    const auto highs = xj3test::RenderedValues(XJ3_RENDER, XJ3_VST, high, dir_, output);
    ASSERT_FALSE(highs.empty()) << output;
    for (const auto& row : rows) {
        for (const auto& [typed, plain, stored] : {std::tuple(row.low, row.lowPlain, lows.at(row.key)),
                                                   std::tuple(row.high, row.highPlain, highs.at(row.key))}) {
            if (stored == plain) continue;
            EXPECT_EQ(given[row.name].count(stored), 1u)
                << "the README does not say that " << row.name << "=" << typed << " stores " << std::setprecision(9)
                << stored;
        }
    }
}

// Every install command the README gives installs what ships: from the
// release build, stripped, as the installer does.
TEST_F(Docs, TheReadmeInstallsTheReleaseBuildStripped) {
    const std::string readme = std::regex_replace(ReadText(Source("README.md")), std::regex(R"(\s+)"), " ");
    const std::regex command(R"(cmake --install ([^\s`]+)([^`#]*))");
    int commands = 0;
    for (std::sregex_iterator it(readme.begin(), readme.end(), command), end; it != end; ++it) {
        SCOPED_TRACE(it->str());
        ++commands;
        EXPECT_EQ((*it)[1].str(), "build-release");
        EXPECT_NE((*it)[2].str().find("--strip"), std::string::npos);
    }
    EXPECT_GE(commands, 2);
}
