// xj3-render: plays a Standard MIDI File through a VST 2.4 instrument library,
// offline, and writes the result to a WAV or AIFF file (or to standard
// output) — the way a DAW would bounce it.
#include <juce_audio_formats/juce_audio_formats.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modules/keyboard/dsp/midi_file_reader.h"
#include "parameters/display_search.h"
#include "tools/host/plugin_host.h"

#ifndef XJ3_VERSION
#define XJ3_VERSION "unknown"
#endif

namespace {

enum class Format { kByName, kWav, kAiff };

struct Options {
    std::string plugin, midi, output;
    double rate = 44100.0;
    int block = 512;
    double tail = 2.0;
    int bits = 24;
    Format format = Format::kByName;
    bool listParams = false;
    // Name and value as given: the value is matched against the plug-in's
    // display, or read as a normalised number.
    std::vector<std::pair<std::string, std::string>> params;
    std::string loadState, saveState;
};

void Usage(std::FILE* to) {
    std::fprintf(
        to,
        "usage: xj3-render [options] <plugin library> <input.mid> <output>\n"
        "       xj3-render --list-params [--load-state FILE] [--param NAME=VALUE]... <plugin library>\n"
        "       xj3-render --help | --version\n"
        "\n"
        "Plays a Standard MIDI File through a VST 2.4 instrument offline, as a DAW\n"
        "bounces a track, and writes the sound to <output>: a WAV file (.wav), an\n"
        "AIFF file (.aif, .aiff), or WAV on standard output for \"-\". A summary\n"
        "(length, notes, peak and RMS level, render speed) goes to standard output,\n"
        "or to standard error when the audio does.\n"
        "\n"
        "options:\n"
        "  --rate HZ            sample rate, 8000..384000 (default 44100)\n"
        "  --block N            host block size in frames, 1..8192 (default 512)\n"
        "  --tail SECONDS       render this long after the last event, 0..600 (default 2)\n"
        "  --bits N             16 or 24-bit integer samples, or 32-bit float (WAV only)\n"
        "                       (default 24)\n"
        "  --format wav|aiff    the output's format whatever its name (default: by the\n"
        "                       name's extension; WAV for \"-\")\n"
        "  --param NAME=VALUE   set a host parameter before rendering (repeatable). VALUE\n"
        "                       as the plug-in displays it (\"Decay=4s\", \"Model=Reed\",\n"
        "                       \"Tuning A4=442Hz\"), or a plain number 0..1: the\n"
        "                       normalised value a host sends\n"
        "  --load-state FILE    load a plug-in state (the host's chunk) first\n"
        "  --save-state FILE    save the plug-in state after rendering\n"
        "  --list-params        print every host parameter with its default (as\n"
        "                       displayed and normalised) and its range or choices\n"
        "  -h, --help           print this help and exit\n"
        "  --version            print the version and exit\n"
        "\n"
        "A render that lasts more than a second shows its progress on standard error\n"
        "when that is a terminal.\n"
        "\n"
        "exit status:\n"
        "  0  the output was written (or the help, version or parameter list printed)\n"
        "  1  an error: a bad option, an unreadable input, an output that cannot be\n"
        "     written, an unknown parameter or value, a state the plug-in refused, or\n"
        "     an interruption (Ctrl-C, SIGTERM, SIGHUP); nothing is written then.\n"
        "     Also 1 when the plug-in produced non-finite samples: the file is\n"
        "     written and the summary says so.\n");
}

// A whole decimal number in [lo, hi]; nullopt otherwise.
std::optional<double> NumberIn(const char* text, double lo, double hi) {
    const char* end = text + std::strlen(text);
    double value = 0.0;
    auto [p, ec] = std::from_chars(text, end, value);
    if (ec != std::errc() || p != end || !(value >= lo && value <= hi)) return std::nullopt;
    return value;
}

// false: stop with status 1; done: stop with status 0 (help, version).
bool ParseArgs(int argc, char** argv, Options& o, bool& done) {
    done = false;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&](const char* what) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "xj3-render: %s needs a value\n", what);
                return nullptr;
            }
            return argv[++i];
        };
        if (a == "--rate") {
            const char* v = next("--rate");
            if (!v) return false;
            auto r = NumberIn(v, 8000.0, 384000.0);
            if (!r) {
                std::fprintf(stderr, "xj3-render: sample rate %s is out of range (8000..384000)\n", v);
                return false;
            }
            o.rate = *r;
        } else if (a == "--block") {
            const char* v = next("--block");
            if (!v) return false;
            auto b = NumberIn(v, 1.0, 8192.0);
            if (!b || *b != std::floor(*b)) {
                std::fprintf(stderr, "xj3-render: block size %s is out of range (1..8192)\n", v);
                return false;
            }
            o.block = static_cast<int>(*b);
        } else if (a == "--tail") {
            const char* v = next("--tail");
            if (!v) return false;
            auto t = NumberIn(v, 0.0, 600.0);
            if (!t) {
                std::fprintf(stderr, "xj3-render: tail %s is out of range (0..600 s)\n", v);
                return false;
            }
            o.tail = *t;
        } else if (a == "--bits") {
            const char* v = next("--bits");
            if (!v) return false;
            const std::string s = v;
            if (s != "16" && s != "24" && s != "32") {
                std::fprintf(stderr, "xj3-render: --bits takes 16, 24 or 32, not %s\n", v);
                return false;
            }
            o.bits = std::atoi(v);
        } else if (a == "--format") {
            const char* v = next("--format");
            if (!v) return false;
            const juce::String s = juce::String(v).toLowerCase();
            if (s == "wav") o.format = Format::kWav;
            else if (s == "aiff" || s == "aif") o.format = Format::kAiff;
            else {
                std::fprintf(stderr, "xj3-render: --format takes wav or aiff, not %s\n", v);
                return false;
            }
        } else if (a == "--param") {
            const char* v = next("--param");
            if (!v) return false;
            std::string s = v;
            auto eq = s.find('=');
            if (eq == std::string::npos || eq == 0 || eq + 1 == s.size()) {
                std::fprintf(stderr, "xj3-render: --param wants NAME=VALUE, got '%s'\n", v);
                return false;
            }
            o.params.emplace_back(s.substr(0, eq), s.substr(eq + 1));
        } else if (a == "--load-state") {
            const char* v = next("--load-state");
            if (!v) return false;
            o.loadState = v;
        } else if (a == "--save-state") {
            const char* v = next("--save-state");
            if (!v) return false;
            o.saveState = v;
        } else if (a == "--list-params") {
            o.listParams = true;
        } else if (a == "-h" || a == "--help") {
            Usage(stdout);
            done = true;
            return true;
        } else if (a == "--version") {
            std::printf("xj3-render %s (the Velmora XJ-3 render host)\n", XJ3_VERSION);
            done = true;
            return true;
        } else if (a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "xj3-render: unknown option %s (--help lists them)\n", a.c_str());
            return false;
        } else {
            positional.push_back(a);
        }
    }
    const size_t wanted = o.listParams ? 1 : 3;
    if (positional.size() != wanted) {
        Usage(stderr);
        return false;
    }
    o.plugin = positional[0];
    if (!o.listParams) {
        o.midi = positional[1];
        o.output = positional[2];
    }
    return true;
}

struct TimedMidi {
    double seconds;
    int order;
    uint8_t bytes[3];
};

// The engine's own reader checks the file's structure first: a header whose
// tracks are missing, or a track that runs on without its end-of-track (a
// valid header followed by garbage), is not a file to render silence from.
bool CheckMidiStructure(const std::string& path, const juce::File& file) {
    using namespace qvn::keyboard;
    juce::MemoryBlock bytes;
    if (!file.loadFileAsData(bytes)) {
        std::fprintf(stderr, "xj3-render: cannot read MIDI file %s\n", path.c_str());
        return false;
    }
    MidiSequence sequence;
    MidiFileReader reader(sequence);
    const bool read = reader.Read(static_cast<const uint8_t*>(bytes.getData()), bytes.getSize());
    if (!read || reader.Error() >= kMidiFileMissingTracks) {
        const char* what = reader.Error() == kMidiFileMissingTracks ? "tracks the header announces are missing"
                           : reader.Error() == kMidiFileMalformed ? "a track is damaged or ends without its end-of-track"
                           : reader.Error() == kMidiFileTruncated ? "the file ends inside a message"
                           : reader.Error() == kMidiFileNoRunningStatus ? "a data byte has no status before it"
                                                                         : "no Standard MIDI File header";
        std::fprintf(stderr, "xj3-render: %s is not a readable Standard MIDI File: %s\n", path.c_str(), what);
        return false;
    }
    return true;
}

bool ReadMidi(const std::string& path, std::vector<TimedMidi>& events, double& firstTempo, int& notes) {
    juce::File file(juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(path)));
    juce::FileInputStream in(file);
    if (!in.openedOk()) {
        std::fprintf(stderr, "xj3-render: cannot open MIDI file %s\n", path.c_str());
        return false;
    }
    if (!CheckMidiStructure(path, file)) return false;
    juce::MidiFile mf;
    if (!mf.readFrom(in) || mf.getTimeFormat() == 0) {
        std::fprintf(stderr, "xj3-render: %s is not a readable Standard MIDI File\n", path.c_str());
        return false;
    }
    juce::MidiMessageSequence tempos;
    mf.findAllTempoEvents(tempos);
    firstTempo = 120.0;
    if (tempos.getNumEvents() > 0) {
        double spq = tempos.getEventPointer(0)->message.getTempoSecondsPerQuarterNote();
        if (spq > 0.0) firstTempo = 60.0 / spq;
    }
    mf.convertTimestampTicksToSeconds();
    int order = 0;
    notes = 0;
    for (int t = 0; t < mf.getNumTracks(); ++t) {
        const juce::MidiMessageSequence* seq = mf.getTrack(t);
        for (int i = 0; i < seq->getNumEvents(); ++i) {
            const juce::MidiMessage& m = seq->getEventPointer(i)->message;
            if (m.isMetaEvent() || m.isSysEx() || m.getRawDataSize() < 1 || m.getRawDataSize() > 3) continue;
            TimedMidi e{};
            e.seconds = std::max(0.0, m.getTimeStamp());
            e.order = order++;
            const uint8_t* raw = m.getRawData();
            for (int b = 0; b < m.getRawDataSize(); ++b) e.bytes[b] = raw[b];
            if (m.isNoteOn()) ++notes;
            events.push_back(e);
        }
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const TimedMidi& a, const TimedMidi& b) { return a.seconds < b.seconds; });
    return true;
}

// Larger than any state the plug-in saves (it refuses bigger blobs itself):
// a longer file, or an endless one such as a device, is not read to its end.
constexpr size_t kMaxStateFileBytes = 64u * 1024u * 1024u;

enum class ReadResult { kOk, kUnreadable, kTooLarge };

ReadResult ReadStateFile(const std::string& path, std::vector<char>& data) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return ReadResult::kUnreadable;
    data.clear();
    char chunk[65536];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        const size_t n = static_cast<size_t>(in.gcount());
        if (data.size() + n > kMaxStateFileBytes) return ReadResult::kTooLarge;
        data.insert(data.end(), chunk, chunk + n);
    }
    return in.bad() ? ReadResult::kUnreadable : ReadResult::kOk;
}

bool LoadState(xj3host::PluginHost& host, const std::string& path) {
    std::vector<char> blob;
    const ReadResult read = ReadStateFile(path, blob);
    if (read == ReadResult::kTooLarge) {
        std::fprintf(stderr, "xj3-render: state file %s is larger than %zu bytes, more than any plug-in state\n",
                     path.c_str(), kMaxStateFileBytes);
        return false;
    }
    if (read != ReadResult::kOk) {
        std::fprintf(stderr, "xj3-render: cannot read state file %s\n", path.c_str());
        return false;
    }
    if (!host.SetChunk(blob)) {
        std::fprintf(stderr, "xj3-render: the plug-in refused the state in %s\n", path.c_str());
        return false;
    }
    return true;
}

// ---- parameter values as the plug-in displays them ---------------------------------
// The plug-in's VST 2.4 interface turns a value into text (effGetParamDisplay)
// but, like most, does not read text back. A host that lets its user type a
// value finds it the other way round: it moves the parameter and reads what
// the plug-in shows. So does this one (qvn::DisplaySearch, which the
// editor's typed values use too), with the plug-in's own display call, and
// never a second copy of its formatters.

// The parameter by its name as the host lists it; letter case only matters
// when two names differ by nothing else.
int FindParameter(xj3host::PluginHost& host, const std::string& name) {
    if (const int exact = host.FindParameter(name); exact >= 0) return exact;
    int found = -1;
    for (int i = 0; i < host.ParameterCount(); ++i) {
        if (juce::String(host.ParameterName(i)).equalsIgnoreCase(juce::String(name))) {
            if (found >= 0) return -1;
            found = i;
        }
    }
    return found;
}

// What the parameter shows at a normalised value: set there, then read back
// (the display a qvn::DisplaySearch walks).
std::function<std::string(double)> DisplayAt(xj3host::PluginHost& host, int index) {
    return [&host, index](double v) {
        host.SetParameter(index, static_cast<float>(v));
        return host.ParameterDisplay(index);
    };
}

bool SetParameters(xj3host::PluginHost& host, const std::vector<std::pair<std::string, std::string>>& params) {
    for (const auto& [name, text] : params) {
        const int index = FindParameter(host, name);
        if (index < 0) {
            std::fprintf(stderr, "xj3-render: the plug-in has no parameter named '%s' (--list-params lists them)\n",
                         name.c_str());
            return false;
        }
        // A plain number within 0..1 is the normalised value, as before.
        if (auto v = NumberIn(text.c_str(), 0.0, 1.0)) {
            host.SetParameter(index, static_cast<float>(*v));
            continue;
        }
        const float before = host.GetParameter(index);
        // A plug-in that reads text itself gets it as a host's typed value.
        std::string typed = text;
        if (host.Dispatch(vst2::effString2Parameter, index, 0, typed.data()) != 0) continue;
        std::string why;
        const auto v = qvn::DisplaySearch(DisplayAt(host, index)).Find(text, why);
        if (!v) {
            host.SetParameter(index, before);
            std::fprintf(stderr, "xj3-render: parameter '%s' %s (a value as displayed, or 0..1)\n", name.c_str(),
                         why.c_str());
            return false;
        }
        host.SetParameter(index, static_cast<float>(*v));
    }
    return true;
}

// One line per host parameter: index, name, default (displayed and
// normalised), then its choices, or the range its display runs through.
void ListParameters(xj3host::PluginHost& host) {
    const int count = host.ParameterCount();
    size_t width = 4;
    for (int i = 0; i < count; ++i) width = std::max(width, host.ParameterName(i).size());
    std::printf("%3s  %-*s  %-20s  %s\n", "#", static_cast<int>(width), "name", "default", "range or choices");
    for (int i = 0; i < count; ++i) {
        const float now = host.GetParameter(i);
        const std::string shown = host.ParameterDisplay(i);
        const std::vector<std::string> all = qvn::DisplaySearch(DisplayAt(host, i)).Shown();
        host.SetParameter(i, now);
        // Texts that are not numbers make a list of choices (in travel
        // order); numbers a range.
        std::vector<std::string> distinct;
        bool numeric = true;
        for (const std::string& s : all) {
            if (!qvn::DisplayNumberAndUnit(s)) numeric = false;
            if (distinct.empty() || distinct.back() != s) distinct.push_back(s);
        }
        std::string range;
        if (!numeric && distinct.size() <= 64) {
            for (size_t k = 0; k < distinct.size(); ++k) range += (k ? " | " : "") + distinct[k];
        } else {
            range = all.front() + " .. " + all.back();
        }
        char normalised[32];
        std::snprintf(normalised, sizeof normalised, "%.4g", static_cast<double>(now));
        const std::string def = shown + " (" + normalised + ")";
        std::printf("%3d  %-*s  %-20s  %s\n", i + 1, static_cast<int>(width), host.ParameterName(i).c_str(),
                    def.c_str(), range.c_str());
    }
}

// ---- files ------------------------------------------------------------------------------

// Two names for one file: the same path, or the same file reached another
// way (a link, "./", another spelling of the folder).
bool SameFile(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty() || a == "-" || b == "-") return false;
    const juce::File cwd = juce::File::getCurrentWorkingDirectory();
    const juce::File fa(cwd.getChildFile(juce::String(a))), fb(cwd.getChildFile(juce::String(b)));
    if (fa == fb) return true;
    std::error_code ec;
    return std::filesystem::equivalent(fa.getFullPathName().toStdString(), fb.getFullPathName().toStdString(), ec);
}

// A file this run writes must be a new place: no input, no folder, a folder
// that exists.
bool CheckWritable(const std::string& path, const char* what, const std::vector<std::string>& inputs) {
    for (const std::string& input : inputs) {
        if (SameFile(path, input)) {
            std::fprintf(stderr, "xj3-render: the %s %s is one of the input or state files\n", what, path.c_str());
            return false;
        }
    }
    const juce::File file(juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(path)));
    if (file.isDirectory()) {
        std::fprintf(stderr, "xj3-render: the %s %s is a folder, not a file\n", what, path.c_str());
        return false;
    }
    if (!file.getParentDirectory().isDirectory()) {
        std::fprintf(stderr, "xj3-render: the folder of %s does not exist\n", path.c_str());
        return false;
    }
    return true;
}

Format FormatForName(const std::string& path) {
    if (path == "-") return Format::kWav;
    const juce::String ext = juce::File::createFileWithoutCheckingPath(juce::String(path)).getFileExtension().toLowerCase();
    if (ext == ".wav" || ext == ".wave") return Format::kWav;
    if (ext == ".aif" || ext == ".aiff") return Format::kAiff;
    return Format::kByName;
}

// Copies a finished file to a descriptor (standard output) whole.
bool CopyToDescriptor(const juce::File& file, int fd) {
    std::ifstream in(file.getFullPathName().toStdString(), std::ios::binary);
    if (!in) return false;
    char chunk[65536];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        const char* p = chunk;
        size_t left = static_cast<size_t>(in.gcount());
        while (left > 0) {
            const ssize_t n = ::write(fd, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            p += n;
            left -= static_cast<size_t>(n);
        }
    }
    return !in.bad();
}

// Set by SIGINT, SIGTERM and SIGHUP: the render stops at the next block and
// removes its temporary files instead of leaving partial ones behind.
volatile std::sig_atomic_t g_interrupted = 0;
void OnInterrupt(int) { g_interrupted = 1; }

double ToDb(double v) { return v > 0.0 ? 20.0 * std::log10(v) : -std::numeric_limits<double>::infinity(); }

// "12.3 s of 45.6 s (27 %)" on one terminal line, redrawn a few times a
// second once a render has taken more than a second.
class Progress {
public:
    explicit Progress(double totalSeconds) : total_(totalSeconds), on_(::isatty(STDERR_FILENO) == 1) {}
    void Update(double renderedSeconds) {
        if (!on_) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(200)) return;
        last_ = now;
        shown_ = true;
        std::fprintf(stderr, "\rxj3-render: %.1f s of %.1f s (%.0f %%)", renderedSeconds, total_,
                     total_ > 0 ? 100.0 * renderedSeconds / total_ : 100.0);
        std::fflush(stderr);
    }
    void Clear() {
        if (shown_) std::fprintf(stderr, "\r\033[K");
        shown_ = false;
    }

private:
    double total_;
    bool on_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now(), last_ = start_;
};

}  // namespace

int main(int argc, char** argv) {
    Options o;
    bool done = false;
    if (!ParseArgs(argc, argv, o, done)) return 1;
    if (done) return 0;
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    std::signal(SIGHUP, OnInterrupt);
    // A reader that goes away (| head) is a write error, not a silent death
    // that leaves the temporary file behind.
    std::signal(SIGPIPE, SIG_IGN);

    if (o.listParams) {
        xj3host::PluginHost host;
        if (!host.Load(o.plugin)) {
            std::fprintf(stderr, "xj3-render: %s\n", host.Error().c_str());
            return 1;
        }
        host.Start(o.rate, o.block);
        if (!o.loadState.empty() && !LoadState(host, o.loadState)) return 1;
        if (!SetParameters(host, o.params)) return 1;
        ListParameters(host);
        host.Close();
        return 0;
    }

    const bool toStdout = o.output == "-";
    // Files this run writes are never one of its inputs, nor each other.
    if (!toStdout && !CheckWritable(o.output, "output", {o.midi, o.loadState, o.saveState, o.plugin})) return 1;
    if (!o.saveState.empty() && !CheckWritable(o.saveState, "state file", {o.midi, o.output, o.plugin})) return 1;

    const Format format = o.format != Format::kByName ? o.format : FormatForName(o.output);
    if (format == Format::kByName) {
        std::fprintf(stderr, "xj3-render: cannot tell the format of %s: name it .wav, .aif or .aiff, or give --format\n",
                     o.output.c_str());
        return 1;
    }
    if (format == Format::kAiff && o.bits == 32) {
        std::fprintf(stderr, "xj3-render: an AIFF file takes 16 or 24 bits; 32-bit float is for WAV\n");
        return 1;
    }
    if (toStdout && ::isatty(STDOUT_FILENO) == 1) {
        std::fprintf(stderr, "xj3-render: standard output is a terminal; redirect it to a file or a pipe\n");
        return 1;
    }

    std::vector<TimedMidi> events;
    double tempo = 120.0;
    int notes = 0;
    if (!ReadMidi(o.midi, events, tempo, notes)) return 1;

    // A file's timing can place an event days or years away; the frame
    // count must stay within what the block loop and the writers count.
    const double lastEvent = events.empty() ? 0.0 : events.back().seconds;
    const double frameCount = std::ceil((lastEvent + o.tail) * o.rate);
    if (!(frameCount <= static_cast<double>(std::numeric_limits<int>::max()))) {
        std::fprintf(stderr, "xj3-render: %s lasts %.0f s, longer than the %.0f s this host renders at %.0f Hz\n",
                     o.midi.c_str(), lastEvent + o.tail, std::numeric_limits<int>::max() / o.rate, o.rate);
        return 1;
    }
    const int64_t totalFrames = static_cast<int64_t>(frameCount);

    // The audio goes to a temporary file beside the output (for standard
    // output, in the temporary folder) and takes the output's place only
    // when complete. Standard output itself carries nothing but the audio:
    // everything printed meanwhile goes to standard error.
    const juce::File cwd = juce::File::getCurrentWorkingDirectory();
    const juce::File outFile = toStdout ? juce::File() : cwd.getChildFile(juce::String(o.output));
    std::optional<juce::TemporaryFile> tempFile;
    if (toStdout) tempFile.emplace(juce::String(format == Format::kWav ? ".wav" : ".aif"));
    else tempFile.emplace(outFile);
    juce::TemporaryFile& temp = *tempFile;
    int audioFd = -1;
    if (toStdout) {
        std::fflush(stdout);
        audioFd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        if (audioFd < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
            std::fprintf(stderr, "xj3-render: cannot take over standard output\n");
            return 1;
        }
    }

    xj3host::PluginHost host;
    if (!host.Load(o.plugin)) {
        std::fprintf(stderr, "xj3-render: %s\n", host.Error().c_str());
        return 1;
    }
    host.TimeInfo().tempo = tempo;
    host.TimeInfo().flags |= vst2::kVstTransportPlaying;
    host.Start(o.rate, o.block);

    if (!o.loadState.empty() && !LoadState(host, o.loadState)) return 1;
    if (!SetParameters(host, o.params)) return 1;

    // The file is written block by block as it is rendered: memory stays
    // that of one block however long the file plays.
    std::unique_ptr<juce::FileOutputStream> stream(temp.getFile().createOutputStream());
    if (!stream || stream->failedToOpen()) {
        std::fprintf(stderr, "xj3-render: cannot write %s\n", o.output.c_str());
        return 1;
    }
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::AudioFormat& audioFormat = format == Format::kWav ? static_cast<juce::AudioFormat&>(wav) : aiff;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        audioFormat.createWriterFor(stream.get(), o.rate, 2, o.bits, {}, 0));
    if (!writer) {
        std::fprintf(stderr, "xj3-render: cannot create a %s writer for %s\n",
                     audioFormat.getFormatName().toRawUTF8(), o.output.c_str());
        return 1;
    }
    stream.release();  // the writer owns the stream now

    std::vector<float> left(static_cast<size_t>(o.block)), right(left.size());
    const float* channels[2] = {left.data(), right.data()};
    double peak = 0.0, sum = 0.0;
    bool finite = true;
    double seconds = 0.0;
    size_t next = 0;
    Progress progress(static_cast<double>(totalFrames) / o.rate);
    auto interrupted = [&] {
        progress.Clear();
        writer.reset();
        temp.deleteTemporaryFile();
        host.Close();
        std::fprintf(stderr, "xj3-render: interrupted; %s was not written\n", o.output.c_str());
        return 1;
    };
    for (int64_t pos = 0; pos < totalFrames; pos += o.block) {
        if (g_interrupted) return interrupted();
        int n = static_cast<int>(std::min<int64_t>(o.block, totalFrames - pos));
        while (next < events.size()) {
            int64_t frame = static_cast<int64_t>(std::llround(events[next].seconds * o.rate));
            if (frame >= pos + n) break;
            xj3host::MidiMessage m;
            m.frame = static_cast<int32_t>(std::max<int64_t>(0, frame - pos));
            std::copy(std::begin(events[next].bytes), std::end(events[next].bytes), m.bytes);
            host.QueueMidi(m);
            ++next;
        }
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        const auto started = std::chrono::steady_clock::now();
        host.Process(left.data(), right.data(), n);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        for (int i = 0; i < n; ++i) {
            for (float v : {left[i], right[i]}) {
                if (!std::isfinite(v)) finite = false;
                peak = std::max(peak, static_cast<double>(std::fabs(v)));
                sum += static_cast<double>(v) * v;
            }
        }
        if (!writer->writeFromFloatArrays(channels, 2, n)) {
            progress.Clear();
            std::fprintf(stderr, "xj3-render: writing %s failed\n", o.output.c_str());
            return 1;
        }
        progress.Update(static_cast<double>(pos + n) / o.rate);
    }
    progress.Clear();
    double rms = totalFrames > 0 ? std::sqrt(sum / (2.0 * static_cast<double>(totalFrames))) : 0.0;

    // The state, like the audio, takes its place only when written whole.
    std::optional<juce::TemporaryFile> stateTemp;
    if (!o.saveState.empty()) {
        stateTemp.emplace(cwd.getChildFile(juce::String(o.saveState)));
        std::vector<char> blob = host.GetChunk();
        std::ofstream out(stateTemp->getFile().getFullPathName().toStdString(), std::ios::binary);
        if (!out || !out.write(blob.data(), static_cast<std::streamsize>(blob.size())) || !out.flush()) {
            std::fprintf(stderr, "xj3-render: cannot write state file %s\n", o.saveState.c_str());
            return 1;
        }
    }
    host.Close();
    writer.reset();  // completes the file's header
    if (g_interrupted) return interrupted();
    if (toStdout) {
        if (!CopyToDescriptor(temp.getFile(), audioFd)) {
            std::fprintf(stderr, "xj3-render: writing the audio to standard output failed\n");
            return 1;
        }
        ::close(audioFd);
    } else if (!temp.overwriteTargetFileWithTemporary()) {
        std::fprintf(stderr, "xj3-render: cannot move the rendered file to %s\n", o.output.c_str());
        return 1;
    }
    if (stateTemp && !stateTemp->overwriteTargetFileWithTemporary()) {
        std::fprintf(stderr, "xj3-render: cannot move the state to %s\n", o.saveState.c_str());
        return 1;
    }

    double duration = static_cast<double>(totalFrames) / o.rate;
    std::printf("rendered %s: %.2f s of stereo audio at %.0f Hz from %s (%d notes, %zu MIDI events)\n",
                toStdout ? "standard output" : o.output.c_str(), duration, o.rate, o.midi.c_str(), notes,
                events.size());
    std::printf("peak %.1f dBFS, RMS %.1f dBFS%s\n", ToDb(peak), ToDb(rms), finite ? "" : ", NON-FINITE SAMPLES");
    std::printf("render speed %.1fx real time (%.3f s wall-clock)\n", seconds > 0 ? duration / seconds : 0.0,
                seconds);
    return finite ? 0 : 1;
}
