// xj3-render: plays a Standard MIDI File through a VST 2.4 instrument library,
// offline, and writes the result to a WAV or AIFF file (or to standard
// output) — the way a DAW would bounce it.
#include <juce_audio_formats/juce_audio_formats.h>

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <lua.hpp>

#include "lua/value_formatters_lua.h"
#include "modules/keyboard/dsp/midi_file_reader.h"
#include "parameters/display_search.h"
#include "tools/host/interruptions.h"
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

constexpr const char* kUsage =
    "usage: xj3-render [options] <plugin library> <input.mid> <output>\n"
    "       xj3-render --list-params [--load-state FILE] [--param NAME=VALUE]... <plugin library>\n"
    "       xj3-render --help | --version\n";

void Usage(std::FILE* to) {
    std::fputs(kUsage, to);
    std::fprintf(
        to,
        "\n"
        "Plays a Standard MIDI File through a VST 2.4 instrument offline, as a DAW\n"
        "bounces a track, and writes the sound to <output>: a WAV file (.wav), an\n"
        "AIFF file (.aif, .aiff), or WAV on standard output for \"-\". An existing\n"
        "file is replaced, not written into: the new file takes the old one's mode\n"
        "(and its owner and group, where you may give them), and another hard link\n"
        "to the old file keeps the old bytes. A device, a FIFO or a pipe\n"
        "(/dev/stdout) is written into as it is (named without .wav, .aif or .aiff,\n"
        "it needs its format given with --format); a link is followed to its file.\n"
        "The audio never goes onto a terminal, as \"-\" or by name. A summary\n"
        "(length, notes, peak and RMS level or silent, render speed) goes to\n"
        "standard output, or to standard error when the audio or the state does.\n"
        "\n"
        "options:\n"
        "  --rate HZ            sample rate in whole hertz, 8000..384000 (default 44100)\n"
        "  --block N            host block size in frames, 1..8192 (default 512)\n"
        "  --tail SECONDS       render this long after the last event, 0..600 (default 2)\n"
        "  --bits N             16 or 24-bit integer samples, or 32-bit float (WAV only)\n"
        "                       (default 24)\n"
        "  --format wav|aiff    the output's format whatever its name (default: by the\n"
        "                       name's extension; WAV for \"-\")\n"
        "  --param NAME=VALUE   set a host parameter before rendering (repeatable). VALUE\n"
        "                       as the plug-in displays it, units optional (s and Hz\n"
        "                       also with the prefix m, k or M, in that letter case; a\n"
        "                       blank only between the number and its unit), sets the\n"
        "                       value nearest to it that the normalised value (a 32-bit\n"
        "                       float) holds: \"Decay=1s\" stores 0.99999994 s\n"
        "                       (\"Decay=4s\", \"Release=20ms\", \"Model=Reed\",\n"
        "                       \"EQ Mid Frequency=2kHz\", \"Effect=Ping-Pong Delay\");\n"
        "                       \"norm:\" and a number 0..1 the normalised value a host\n"
        "                       sends (\"Decay=norm:1\"). A plain number 0..1 is the\n"
        "                       normalised value too, unless the parameter shows that\n"
        "                       number (\"Decay=1\": write \"Decay=1s\" or \"Decay=norm:1\")\n"
        "                       or shows whole numbers only (\"Polyphony=16\": 16 voices;\n"
        "                       \"Polyphony=0.5\" is refused)\n"
        "  --load-state FILE    load a plug-in state (the host's chunk) first\n"
        "  --save-state FILE    save the plug-in state after rendering, before the audio\n"
        "                       is written; a file is replaced as the output is (\"-\":\n"
        "                       standard output, when the audio goes elsewhere)\n"
        "  --list-params        print every host parameter with its default (as\n"
        "                       displayed and normalised) and its range or choices\n"
        "                       (exit status 1, naming the cause, when the plug-in's\n"
        "                       scripts are missing or its graph or controller script\n"
        "                       fails)\n"
        "  -h, --help           print this help and exit\n"
        "  --version            print the version and exit\n"
        "\n"
        "A render that lasts more than a second shows its progress on standard error\n"
        "when that is a terminal.\n"
        "\n"
        "exit status:\n"
        "  0  the output was written (or the help, version or parameter list printed)\n"
        "  1  an error: a bad option, an unreadable input, an output that cannot be\n"
        "     written (an existing file you may not write is left as it is, as cp\n"
        "     leaves it; one no one may write, mode 0444, even by root; a new file is\n"
        "     made in the output's folder, or for a device, a FIFO or a pipe in the\n"
        "     temporary folder, TMPDIR or /tmp), a disk that fills or a file-size\n"
        "     limit (ulimit -f) while the audio or the state is written (a file that\n"
        "     was there is left as it was), an unknown or ambiguous parameter\n"
        "     value, a state the plug-in refused (or none to save), a graph or\n"
        "     controller script that failed in the plug-in (or scripts missing), a\n"
        "     damaged plug-in library, or an interruption\n"
        "     (Ctrl-C, SIGTERM, SIGHUP); nothing is written then, but for a state\n"
        "     already written into a FIFO, a device or standard output (the state\n"
        "     goes before the audio) when the audio's own wait is interrupted.\n"
        "     Also 1 when the plug-in produced non-finite samples: the file is\n"
        "     written and the summary says so.\n");
}

// The whole text as a decimal number: infinite where it lies beyond what a
// double holds (or too near 0 for one), so no range takes it; nullopt where
// the text is no number (NaN is none either).
std::optional<double> DecimalNumber(const char* text) {
    const char* end = text + std::strlen(text);
    double value = 0.0;
    auto [p, ec] = std::from_chars(text, end, value);
    if (p != end || p == text || std::isnan(value)) return std::nullopt;
    if (ec == std::errc::result_out_of_range) return std::numeric_limits<double>::infinity();
    if (ec != std::errc()) return std::nullopt;
    return value;
}

// A whole decimal number in [lo, hi]; nullopt otherwise.
std::optional<double> NumberIn(const char* text, double lo, double hi) {
    const std::optional<double> value = DecimalNumber(text);
    if (!value || !(*value >= lo && *value <= hi)) return std::nullopt;
    return value;
}

// An option's number in [lo, hi] (a whole one where `whole`); nullopt, with
// the reason said, otherwise: not a number, not a whole number, or out of
// range (`range` names it).
std::optional<double> OptionNumber(const char* what, const char* text, double lo, double hi, bool whole,
                                   const char* range) {
    const std::optional<double> value = DecimalNumber(text);
    if (!value) {
        std::fprintf(stderr, "xj3-render: %s %s is not a number (%s)\n", what, text, range);
        return std::nullopt;
    }
    if (!(*value >= lo && *value <= hi)) {
        std::fprintf(stderr, "xj3-render: %s %s is out of range (%s)\n", what, text, range);
        return std::nullopt;
    }
    if (whole && *value != std::floor(*value)) {
        std::fprintf(stderr, "xj3-render: %s %s is not a whole number (%s)\n", what, text, range);
        return std::nullopt;
    }
    return value;
}

// Items as a sentence lists them: "a", "a and b", "a, b and c".
std::string Listed(const std::vector<std::string>& items) {
    std::string text;
    for (size_t k = 0; k < items.size(); ++k)
        text += (k == 0 ? "" : k + 1 == items.size() ? " and " : ", ") + items[k];
    return text;
}

// false: stop with status 1; done: stop with status 0 (help, version).
bool ParseArgs(int argc, char** argv, Options& o, bool& done) {
    done = false;
    std::vector<std::string> positional;
    bool loadStateGiven = false, saveStateGiven = false;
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
            const auto r = OptionNumber("sample rate", v, 8000.0, 384000.0, true, "8000..384000 Hz");
            if (!r) return false;
            o.rate = *r;
        } else if (a == "--block") {
            const char* v = next("--block");
            if (!v) return false;
            const auto b = OptionNumber("block size", v, 1.0, 8192.0, true, "1..8192 frames");
            if (!b) return false;
            o.block = static_cast<int>(*b);
        } else if (a == "--tail") {
            const char* v = next("--tail");
            if (!v) return false;
            const auto t = OptionNumber("tail", v, 0.0, 600.0, false, "0..600 s");
            if (!t) return false;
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
            loadStateGiven = true;
        } else if (a == "--save-state") {
            const char* v = next("--save-state");
            if (!v) return false;
            o.saveState = v;
            saveStateGiven = true;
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
    // A word missing or one too many: said in a line, with the usage, not
    // the whole help.
    const std::vector<std::string> arguments = {"the plug-in library", "the MIDI file", "the output"};
    const size_t wanted = o.listParams ? 1 : 3;
    if (positional.size() != wanted) {
        if (positional.size() > wanted) {
            std::fprintf(stderr, "xj3-render: unexpected argument %s\n", positional[wanted].c_str());
        } else {
            const std::vector<std::string> missing(arguments.begin() + static_cast<long>(positional.size()),
                                                   arguments.begin() + static_cast<long>(wanted));
            std::fprintf(stderr, "xj3-render: %s %s missing\n", Listed(missing).c_str(),
                         missing.size() == 1 ? "is" : "are");
        }
        std::fprintf(stderr, "%s(--help lists the options)\n", kUsage);
        return false;
    }
    o.plugin = positional[0];
    if (!o.listParams) {
        o.midi = positional[1];
        o.output = positional[2];
    }
    // An empty name (a variable that was not set) names no file: said as
    // such, not as the folder it would resolve to. An empty --save-state is
    // no "don't save" either.
    const struct {
        const char* what;
        const std::string& name;
        bool given;
    } names[] = {{"plug-in library", o.plugin, true},
                 {"MIDI file", o.midi, !o.listParams},
                 {"output", o.output, !o.listParams},
                 {"--load-state file", o.loadState, loadStateGiven},
                 {"--save-state file", o.saveState, saveStateGiven}};
    for (const auto& n : names) {
        if (n.given && n.name.empty()) {
            std::fprintf(stderr, "xj3-render: the %s name is empty\n", n.what);
            return false;
        }
    }
    return true;
}

struct TimedMidi {
    double seconds;
    int order;
    uint8_t bytes[3];
};

// ---- interruption and waiting ------------------------------------------------------
// SIGINT, SIGTERM and SIGHUP stop the render at the next block, and it
// removes its temporary files instead of leaving partial ones behind
// (tools/host/interruptions.h: only the main thread takes them).
using xj3host::Interrupted;
using xj3host::InterruptionTaken;

// Files a run did not write, as a sentence says them with its verb: "a.wav
// was", "a.wav and b.state were".
std::string NamesOf(const std::vector<std::string>& notWritten) {
    return Listed(notWritten) + (notWritten.size() == 1 ? " was" : " were");
}

// Says that the run was interrupted (and which files it did not write, if
// any); the run's exit status.
int SayInterrupted(const std::vector<std::string>& notWritten = {}) {
    if (notWritten.empty()) std::fprintf(stderr, "xj3-render: interrupted\n");
    else std::fprintf(stderr, "xj3-render: interrupted; %s not written\n", NamesOf(notWritten).c_str());
    return 1;
}

// Waits until `fd` is ready for `events` (with fd < 0, until `timeout`
// passes): the count ppoll gives, or -1 with errno EINTR once the run is
// interrupted. The interruption signals, blocked everywhere else, are let in
// by ppoll alone, so a signal that lands after the look at the flag (or
// before it: it is pending) ends this wait, not only a second one.
int WaitReady(int fd, short events, const timespec* timeout) {
    const sigset_t letIn = xj3host::InterruptionsLetIn();
    int ready = -1;
    for (;;) {
        if (InterruptionTaken()) {
            errno = EINTR;
            break;
        }
        pollfd p{fd, events, 0};
        ready = ::ppoll(fd >= 0 ? &p : nullptr, fd >= 0 ? 1 : 0, timeout, &letIn);
        if (ready >= 0 || errno != EINTR) break;
    }
    return InterruptionTaken() ? -1 : ready;
}

// Opens a file, waiting as long as a FIFO's other end takes, unless the run
// is interrupted meanwhile. The descriptor does not block: its reads and
// writes wait in WaitReady. A FIFO opened to read waits for its writer's
// first bytes (or its leaving); one opened to write has no event to wait
// for until a reader comes, so the open is tried again every 20 ms.
int OpenWaiting(const std::string& path, int flags) {
    const timespec retry{0, 20 * 1000 * 1000};
    for (;;) {
        if (Interrupted()) {
            errno = EINTR;
            return -1;
        }
        const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        const int error = errno;
        struct stat st {};
        if (fd < 0 && error == ENXIO && (flags & O_ACCMODE) == O_WRONLY && ::stat(path.c_str(), &st) == 0 &&
            S_ISFIFO(st.st_mode)) {  // a FIFO without its reader (a device without one stays an error)
            if (WaitReady(-1, 0, &retry) < 0) return -1;
            continue;
        }
        if (fd < 0 && error == EINTR) continue;
        if (fd < 0) {
            errno = error;
            return fd;
        }
        if ((flags & O_ACCMODE) == O_RDONLY && ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode) &&
            WaitReady(fd, POLLIN, nullptr) < 0) {
            const int waited = errno;
            ::close(fd);
            errno = waited;
            return -1;
        }
        return fd;
    }
}

enum class ReadResult { kOk, kCannotOpen, kUnreadable, kTooLarge, kInterrupted };

// A file's bytes, read once (a pipe such as <(cat song.mid) cannot be read
// twice) and never beyond `limit`: a longer file, or an endless one such as a
// device, is not read to its end.
ReadResult ReadWhole(const std::string& path, size_t limit, std::vector<char>& data) {
    data.clear();
    const int fd = OpenWaiting(path, O_RDONLY);
    if (fd < 0) return InterruptionTaken() ? ReadResult::kInterrupted : ReadResult::kCannotOpen;
    ReadResult result = ReadResult::kOk;
    char chunk[65536];
    for (;;) {
        if (Interrupted()) {
            result = ReadResult::kInterrupted;
            break;
        }
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            if (errno == EAGAIN && WaitReady(fd, POLLIN, nullptr) < 0 && !InterruptionTaken())
                result = ReadResult::kUnreadable;
            if (result != ReadResult::kOk) break;
            continue;
        }
        if (n < 0) result = ReadResult::kUnreadable;
        if (n <= 0) break;
        if (data.size() + static_cast<size_t>(n) > limit) {
            result = ReadResult::kTooLarge;
            break;
        }
        data.insert(data.end(), chunk, chunk + n);
    }
    ::close(fd);
    return result;
}

// Larger than any MIDI file a song needs.
constexpr size_t kMaxMidiFileBytes = 64u * 1024u * 1024u;

bool ReadMidiBytes(const std::string& path, std::vector<char>& bytes) {
    switch (ReadWhole(path, kMaxMidiFileBytes, bytes)) {
        case ReadResult::kOk:
            return true;
        case ReadResult::kCannotOpen:
            std::fprintf(stderr, "xj3-render: cannot open MIDI file %s\n", path.c_str());
            return false;
        case ReadResult::kTooLarge:
            std::fprintf(stderr, "xj3-render: MIDI file %s is larger than %zu bytes\n", path.c_str(), kMaxMidiFileBytes);
            return false;
        case ReadResult::kUnreadable:
            std::fprintf(stderr, "xj3-render: cannot read MIDI file %s\n", path.c_str());
            return false;
        case ReadResult::kInterrupted:
            return false;
    }
    return false;
}

// The engine's own reader checks the file's structure first: a header whose
// tracks are missing, or a track that runs on without its end-of-track (a
// valid header followed by garbage), is not a file to render silence from.
bool CheckMidiStructure(const std::string& path, const std::vector<char>& bytes) {
    using namespace qvn::keyboard;
    MidiSequence sequence;
    MidiFileReader reader(sequence);
    const bool read = reader.Read(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (!read || reader.Error() >= kMidiFileMissingTracks) {
        // A Standard MIDI File begins with its header chunk: without one, the
        // file is something else altogether (a WAV, a text), not a damaged one.
        if (reader.Error() == kMidiFileMalformed && (bytes.size() < 4 || std::memcmp(bytes.data(), "MThd", 4) != 0)) {
            std::fprintf(stderr, "xj3-render: %s is not a MIDI file: it does not begin with a Standard MIDI File "
                         "header (MThd)\n", path.c_str());
            return false;
        }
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
    std::vector<char> bytes;
    if (!ReadMidiBytes(path, bytes) || !CheckMidiStructure(path, bytes)) return false;
    juce::MemoryInputStream in(bytes.data(), bytes.size(), false);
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

// Larger than any state the plug-in saves (it refuses bigger blobs itself).
constexpr size_t kMaxStateFileBytes = 64u * 1024u * 1024u;

bool LoadState(xj3host::PluginHost& host, const std::string& path) {
    std::vector<char> blob;
    const ReadResult read = ReadWhole(path, kMaxStateFileBytes, blob);
    if (read == ReadResult::kInterrupted) return false;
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
// but, like most, does not read text back. Beside the plug-in, its scripts'
// parameter list does, through each parameter's own mapping and formatter,
// as the editor's value field does (ParameterList below). A plug-in without
// that list is read as a host that lets its user type a value does: it moves
// the parameter and reads what the plug-in shows (qvn::DisplaySearch), with
// the plug-in's own display call, and never a second copy of its formatters.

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

// A file's name made absolute (from the working directory) and its "." and
// ".." taken out: bytes as given, for a name need not be UTF-8.
std::filesystem::path FullPath(const std::string& name) {
    std::error_code ec;
    std::filesystem::path full = std::filesystem::absolute(name, ec);
    return (ec ? std::filesystem::path(name) : full).lexically_normal();
}

// The plug-in library's file, a bare name in the working directory (the
// system's loader would look for a bare name in its own folders).
std::string PluginPath(const std::string& plugin) { return FullPath(plugin).string(); }

// The folder of scripts the plug-in library loads from beside itself: the
// library's name with " Data".
std::filesystem::path DataFolderOf(const std::string& plugin) {
    const std::filesystem::path library = FullPath(plugin);
    return library.parent_path() / (library.stem().string() + " Data");
}

// The parameter list of the scripts beside the plug-in
// (shared/velmora_xj3_params.lua), which reads a value typed as a parameter
// shows it through the parameter's own mapping, as the editor's value field
// does: the value typed is the value set (its ends the ends, a choice its
// step), where a search of the host's display finds only some value that
// the display rounds to the text. Its choices also go by the fuller names
// the editor gives them ("Ping-Pong Delay" for the host's "PingPng"). A
// plug-in without that list has its display searched.
class ParameterList {
public:
    explicit ParameterList(const std::string& plugin) {
        const std::filesystem::path list = DataFolderOf(plugin) / "shared" / "velmora_xj3_params.lua";
        std::error_code ec;
        if (!std::filesystem::is_regular_file(list, ec)) return;
        L_ = luaL_newstate();
        if (!L_) return;
        for (const lua_CFunction open : {luaopen_base, luaopen_string, luaopen_table, luaopen_math}) {
            lua_pushcfunction(L_, open);
            lua_call(L_, 0, 0);
        }
        qvn::InitValueFormattersLua(L_);
        Bound();
        if (luaL_loadfile(L_, list.c_str()) != 0 || lua_pcall(L_, 0, 1, 0) != 0 || !lua_istable(L_, -1)) {
            lua_close(L_);
            L_ = nullptr;
            return;
        }
        lua_setfield(L_, LUA_REGISTRYINDEX, kModule);
    }
    ~ParameterList() {
        if (L_) lua_close(L_);
    }
    ParameterList(const ParameterList&) = delete;
    ParameterList& operator=(const ParameterList&) = delete;

    enum class Reading { kNotListed, kTaken, kRefused };

    // The host's 0..1 value of the parameter (by its host name) that holds
    // `text`; the reason when the parameter cannot take it.
    Reading Read(const std::string& name, const std::string& text, double& position, std::string& why) const {
        if (!L_) return Reading::kNotListed;
        Bound();
        const int top = lua_gettop(L_);
        Reading result = Reading::kNotListed;
        lua_getfield(L_, LUA_REGISTRYINDEX, kModule);
        lua_getfield(L_, -1, "list");
        lua_getfield(L_, -2, "positionOfTyped");
        const int index = lua_istable(L_, -2) && lua_isfunction(L_, -1) ? IndexOf(name, top + 2) : 0;
        if (index > 0) {
            lua_pushinteger(L_, index);
            lua_pushlstring(L_, text.data(), text.size());
            if (lua_pcall(L_, 2, 2, 0) == 0) {
                if (lua_type(L_, -2) == LUA_TNUMBER) {
                    position = lua_tonumber(L_, -2);
                    result = Reading::kTaken;
                } else if (lua_type(L_, -1) == LUA_TSTRING) {
                    why = lua_tostring(L_, -1);
                    result = Reading::kRefused;
                }
            }
        }
        lua_settop(L_, top);
        return result;
    }

private:
    static constexpr const char* kModule = "xj3-render parameter list";

    // A list that runs away is stopped (it only fills tables and reads a
    // text): the count starts again at each call.
    void Bound() const {
        lua_sethook(L_, [](lua_State* state, lua_Debug*) { luaL_error(state, "the parameter list runs too long"); },
                    LUA_MASKCOUNT, 100000000);
    }

    // The list's index (from 1) of the entry named `name`; 0 for none.
    int IndexOf(const std::string& name, int list) const {
        for (int k = 1;; ++k) {
            lua_rawgeti(L_, list, k);
            if (!lua_istable(L_, -1)) {
                lua_pop(L_, 1);
                return 0;
            }
            lua_getfield(L_, -1, "name");
            const bool same = lua_type(L_, -1) == LUA_TSTRING && name == lua_tostring(L_, -1);
            lua_pop(L_, 2);
            if (same) return k;
        }
    }

    lua_State* L_ = nullptr;
};

// Whether a display's text shows the number n (to a rounding error).
bool ShowsNumber(const std::string& shown, double n) {
    const auto number = qvn::DisplayNumberAndUnit(shown);
    return number && std::fabs(number->first - n) <= 1e-9 * std::max(1.0, std::fabs(n));
}

// A bare number n in 0..1 is the normalised value a host sends, unless the
// parameter also shows that number itself at another place of its travel
// ("Decay=1": 1 s, or the normalised 1, which shows 40 s). Then the text it
// shows there, the one the number may mean; empty when n is unambiguous.
std::string AlsoShownAs(xj3host::PluginHost& host, int index, const std::string& text, double n) {
    const auto display = DisplayAt(host, index);
    if (ShowsNumber(display(n), n)) return {};  // both readings are one
    std::string why;
    const auto at = qvn::DisplaySearch(display).Find(text, why);
    if (!at) return {};
    const std::string shown = display(*at);
    return ShowsNumber(shown, n) ? shown : std::string();
}

// Whether every value shown is a whole number ("2" .. "64", "0 st" .. "24 st").
bool WholeNumbersOnly(const std::vector<std::string>& shown) {
    return std::all_of(shown.begin(), shown.end(), [](const std::string& text) {
        const auto number = qvn::DisplayNumberAndUnit(text);
        return number && std::isfinite(number->first) && number->first == std::floor(number->first);
    });
}

// Whether every value the parameter shows is a whole number: a bare whole
// number typed for it is one it shows, never the normalised value.
bool ShowsWholeNumbers(xj3host::PluginHost& host, int index) {
    const float before = host.GetParameter(index);
    const std::vector<std::string> shown = qvn::DisplaySearch(DisplayAt(host, index)).Shown();
    host.SetParameter(index, before);
    return WholeNumbersOnly(shown);
}

// Whether the parameter takes every bare number from 0 to 1 as the
// normalised value: not where it shows whole numbers only, nor where it
// shows a number of 0..1 that the normalised number does not (Volume's
// 0.5 dB, Decay's 0.5 s, Tone's 1 %), which is asked about as ambiguous.
bool TakesBareNormalisedNumbers(xj3host::PluginHost& host, int index) {
    const float before = host.GetParameter(index);
    const auto display = DisplayAt(host, index);
    const std::vector<std::string> shown = qvn::DisplaySearch(display).Shown();
    bool takes = !WholeNumbersOnly(shown);
    for (size_t k = 0; takes && k < shown.size(); ++k) {
        const auto number = qvn::DisplayNumberAndUnit(shown[k]);
        if (number && number->first >= 0.0 && number->first <= 1.0)
            takes = ShowsNumber(display(number->first), number->first);
    }
    host.SetParameter(index, before);
    return takes;
}

bool SetParameters(xj3host::PluginHost& host, const std::vector<std::pair<std::string, std::string>>& params,
                   const ParameterList& list) {
    static const std::string kNormalised = "norm:";
    for (const auto& [name, given] : params) {
        const int index = FindParameter(host, name);
        if (index < 0) {
            std::fprintf(stderr, "xj3-render: the plug-in has no parameter named '%s' (--list-params lists them)\n",
                         name.c_str());
            return false;
        }
        const float before = host.GetParameter(index);
        // "norm:0.25" is the normalised value, whatever the display shows.
        if (given.rfind(kNormalised, 0) == 0) {
            const auto v = NumberIn(given.c_str() + kNormalised.size(), 0.0, 1.0);
            if (!v) {
                std::fprintf(stderr, "xj3-render: parameter '%s': %s takes a number from 0 to 1\n", name.c_str(),
                             kNormalised.c_str());
                return false;
            }
            host.SetParameter(index, static_cast<float>(*v));
            continue;
        }
        // A plain number within 0..1 is the normalised value, as before,
        // where it cannot also be a value the parameter shows: neither a
        // number it shows nor any number at all where it shows whole numbers
        // only ("Polyphony=0.5" is half a voice, refused as "Polyphony=2.5" is).
        std::string normalisedAdvice = " (a value as displayed, or 0..1)";
        if (auto v = NumberIn(given.c_str(), 0.0, 1.0)) {
            const std::string shown = AlsoShownAs(host, index, given, *v);
            host.SetParameter(index, before);
            if (!shown.empty()) {
                // The unit as the display writes it ("dB"), without blanks.
                std::string unitText;
                for (char ch : shown)
                    if (!std::isspace(static_cast<unsigned char>(ch))) unitText += ch;
                const size_t unitSize = qvn::DisplayNumberAndUnit(shown)->second.size();
                unitText.erase(0, unitText.size() - std::min(unitText.size(), unitSize));
                host.SetParameter(index, static_cast<float>(*v));
                const std::string normalised = host.ParameterDisplay(index);
                host.SetParameter(index, before);
                std::fprintf(stderr,
                             "xj3-render: parameter '%s=%s' is ambiguous: the parameter shows %s, and the normalised "
                             "%s shows %s; write '%s=%s%s' for the one, '%s=%s%s' for the other\n",
                             name.c_str(), given.c_str(), shown.c_str(), given.c_str(), normalised.c_str(),
                             name.c_str(), given.c_str(), unitText.c_str(), name.c_str(), kNormalised.c_str(),
                             given.c_str());
                return false;
            }
            if (!ShowsWholeNumbers(host, index)) {
                host.SetParameter(index, static_cast<float>(*v));
                continue;
            }
            // "Polyphony=1" is one voice, which it cannot have, not all 64.
            normalisedAdvice = "; write '" + name + "=" + kNormalised + given + "' for the normalised value";
        }
        // A plug-in that reads text itself gets it as a host's typed value.
        std::string typed = given;
        if (host.Dispatch(vst2::effString2Parameter, index, 0, typed.data()) != 0) continue;
        std::string why;
        double position = 0.0;
        std::optional<double> v;
        switch (list.Read(host.ParameterName(index), given, position, why)) {
            case ParameterList::Reading::kTaken:
                v = position;
                break;
            case ParameterList::Reading::kRefused:
                break;
            case ParameterList::Reading::kNotListed:
                v = qvn::DisplaySearch(DisplayAt(host, index)).Find(given, why);
                break;
        }
        if (!v) {
            host.SetParameter(index, before);
            if (normalisedAdvice.front() == ' ' && !TakesBareNormalisedNumbers(host, index))
                normalisedAdvice = " (a value as displayed, or " + kNormalised + " and a number 0..1)";
            std::fprintf(stderr, "xj3-render: parameter '%s' %s%s\n", name.c_str(), why.c_str(),
                         normalisedAdvice.c_str());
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
// A file's name is the bytes the user gave, all the way to the system's
// calls (std::filesystem keeps them): a name need not be UTF-8, and one
// read as text and written back would name another file.

// Two names for one file: the same path, or the same file reached another
// way (a link, "./", another spelling of the folder).
bool SameFile(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty() || a == "-" || b == "-") return false;
    const std::filesystem::path fa = FullPath(a), fb = FullPath(b);
    if (fa == fb) return true;
    std::error_code ec;
    return std::filesystem::equivalent(fa, fb, ec);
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
    const std::filesystem::path file = FullPath(path);
    std::error_code ec;
    if (std::filesystem::is_directory(file, ec)) {
        std::fprintf(stderr, "xj3-render: the %s %s is a folder, not a file\n", what, path.c_str());
        return false;
    }
    if (!std::filesystem::is_directory(file.parent_path(), ec)) {
        std::fprintf(stderr, "xj3-render: the folder of %s does not exist\n", path.c_str());
        return false;
    }
    return true;
}

// How a file this run writes reaches its place. A new or regular file is
// written beside it and takes its place whole when complete (the old file
// goes: a second hard link to it keeps the old bytes); a device or a FIFO
// is written into as it is (never swapped for a regular file), and so is
// standard output named as a file (/dev/stdout) where it is a pipe; a link
// is followed to what it names.
struct Destination {
    enum class Kind { kStandardOutput, kReplace, kInto };
    Kind kind = Kind::kReplace;
    std::string path;  // the file itself, its link followed (for kInto, a name open() follows)
    bool exists = false;  // kReplace: a file is there, which a failed run leaves as it is
};

// Whether the one who runs the render may write an existing file, as cp
// would write into it: the new file takes its place by a rename, which asks
// only the folder's permission, so the file's own is looked at here. Its
// mode and owner as the system weighs them for the effective user (and its
// access lists); root, whom the system lets write anything, is held to the
// mode too: a file that no one may write (chmod a-w) is not replaced.
bool MayReplace(const std::string& path, const char* what, const std::string& given) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return true;  // gone since: made anew
    constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 && (st.st_mode & kWriteBits) != 0) return true;
    std::fprintf(stderr, "xj3-render: the %s %s may not be written (mode %04o): it is left as it is\n", what,
                 given.c_str(), static_cast<unsigned>(st.st_mode & 07777));
    return false;
}

// The most bytes a name in `folder` may have (255 on Linux's file systems).
size_t LongestNameIn(const std::filesystem::path& folder) {
    const long longest = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    return longest > 0 ? static_cast<size_t>(longest) : NAME_MAX;
}

bool ResolveDestination(const std::string& given, const char* what, Destination& d) {
    namespace fs = std::filesystem;
    if (given == "-") {
        d.kind = Destination::Kind::kStandardOutput;
        return true;
    }
    const fs::path path = FullPath(given);
    std::error_code ec;
    const fs::file_status own = fs::symlink_status(path, ec);
    if (ec == std::errc::filename_too_long) {
        // No file can have it: said before a render, as the name's fault.
        const std::string name = path.filename().string();
        const size_t most = LongestNameIn(path.parent_path());
        if (name.size() > most)
            std::fprintf(stderr, "xj3-render: cannot write the %s %s: its name is too long (%zu bytes, where a "
                         "file name takes at most %zu)\n", what, given.c_str(), name.size(), most);
        else
            std::fprintf(stderr, "xj3-render: cannot write the %s %s: its path is too long (%s)\n", what,
                         given.c_str(), ec.message().c_str());
        return false;
    }
    if (ec || own.type() == fs::file_type::not_found) {
        d = {Destination::Kind::kReplace, path.string()};
        return true;
    }
    // What the name reaches, its links followed as open() follows them: a
    // link to standard output (/dev/stdout, /proc/self/fd/1) may reach a
    // pipe, which has no name of its own to follow the link to.
    struct stat reached {};
    if (::stat(path.c_str(), &reached) != 0) {
        if (errno == ENOENT && own.type() == fs::file_type::symlink)
            std::fprintf(stderr, "xj3-render: the %s %s is a link to %s, which does not exist\n", what, given.c_str(),
                         fs::read_symlink(path, ec).c_str());
        else
            std::fprintf(stderr, "xj3-render: the %s %s cannot be reached: %s\n", what, given.c_str(),
                         std::strerror(errno));
        return false;
    }
    // Standard output named as a file, where it is a pipe or a socket: the
    // same stream as "-", so the summary goes to standard error.
    struct stat out {};
    if ((S_ISFIFO(reached.st_mode) || S_ISSOCK(reached.st_mode)) && ::fstat(STDOUT_FILENO, &out) == 0 &&
        out.st_dev == reached.st_dev && out.st_ino == reached.st_ino) {
        d = {Destination::Kind::kStandardOutput, path.string()};
        return true;
    }
    switch (reached.st_mode & S_IFMT) {
        case S_IFREG: {
            const fs::path target = own.type() == fs::file_type::symlink ? fs::canonical(path, ec) : path;
            if (ec) {
                std::fprintf(stderr, "xj3-render: the %s %s cannot be reached: %s\n", what, given.c_str(),
                             ec.message().c_str());
                return false;
            }
            if (!MayReplace(target.string(), what, given)) return false;
            d = {Destination::Kind::kReplace, target.string(), true};
            return true;
        }
        case S_IFCHR:
        case S_IFBLK:
        case S_IFIFO:
            d = {Destination::Kind::kInto, path.string()};
            return true;
        case S_IFDIR:
            std::fprintf(stderr, "xj3-render: the %s %s is a folder, not a file\n", what, given.c_str());
            return false;
        default:
            std::fprintf(stderr, "xj3-render: the %s %s is not a file, a device or a FIFO\n", what, given.c_str());
            return false;
    }
}

// Whether a place written into as it is (a device, or standard output) is
// a terminal, where binary audio is no use. A device is opened to ask: the
// open neither waits nor takes the terminal over.
bool IsTerminal(const Destination& d) {
    if (d.kind == Destination::Kind::kStandardOutput) return ::isatty(STDOUT_FILENO) == 1;
    if (d.kind != Destination::Kind::kInto) return false;
    struct stat st {};
    if (::stat(d.path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    const int fd = ::open(d.path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const bool terminal = fd >= 0 && ::isatty(fd) == 1;
    if (fd >= 0) ::close(fd);
    return terminal;
}

// A file this run makes under a name of its own, beside the file it is to
// replace ("take_temp1a2b3c4d.wav" for "take.wav") or in the temporary
// folder, and removes unless it has taken the other's place. Every write
// and its close are checked: a full disk or a file-size limit (ulimit -f)
// met anywhere, the last bytes included, is the first error kept, and a
// file with one never takes a place.
class PendingFile {
public:
    PendingFile() = default;
    ~PendingFile() { Discard(); }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // Makes the file in `folder`, never taking one that exists, with the
    // mode a new file gets (0666 less the umask); false, with errno, when
    // the folder takes no new file. Where the tag would make the name longer
    // than the folder takes a name (255 bytes), the stem gives up its end to
    // make room (the extension its own, when it alone takes more), cut
    // between characters: the tag, drawn anew until no file has the name,
    // still keeps it apart.
    bool Create(const std::filesystem::path& folder, std::string stem, std::string extension) {
        constexpr size_t kTagLength = 13;  // "_temp" and eight hex digits
        const size_t room = std::max<size_t>(LongestNameIn(folder), kTagLength + 1) - kTagLength;
        if (stem.size() + extension.size() > room) {
            CutBetweenCharacters(extension, room);
            CutBetweenCharacters(stem, room - extension.size());
        }
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            char tag[kTagLength + 1];
            std::snprintf(tag, sizeof tag, "_temp%08x", static_cast<unsigned>(random()));
            const std::filesystem::path path = folder / (stem + tag + extension);
            fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
            if (fd_ >= 0) {
                path_ = path.string();
                return true;
            }
            if (errno != EEXIST) return false;
        }
        return false;
    }

    int Descriptor() const { return fd_; }
    // The first error met writing it (an errno), 0 for none.
    int Error() const { return error_; }
    void Fail(int error) {
        if (error_ == 0) error_ = error != 0 ? error : EIO;
    }

    // Writes all `size` bytes where the descriptor stands; false (the error
    // kept) when the system takes fewer. Nothing more is written after one.
    bool Write(const void* data, size_t size) {
        const char* p = static_cast<const char*>(data);
        while (size > 0 && error_ == 0) {
            const ssize_t n = ::write(fd_, p, size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                Fail(n < 0 ? errno : EIO);
                break;
            }
            p += n;
            size -= static_cast<size_t>(n);
        }
        return error_ == 0;
    }

    // Closes it: a file system that reports a write only now (NFS) reports
    // it here. False where it or an earlier write failed.
    bool Close() {
        if (fd_ >= 0 && ::close(fd_) != 0) Fail(errno);
        fd_ = -1;
        return error_ == 0;
    }

    // Closed and without an error, it takes `target`'s place; false, with
    // errno, where it cannot.
    bool Replace(const std::string& target) {
        if (!Close()) {
            errno = error_;
            return false;
        }
        if (::rename(path_.c_str(), target.c_str()) != 0) return false;
        path_.clear();
        return true;
    }

    // Gone, with its descriptor.
    void Discard() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        if (!path_.empty()) ::unlink(path_.c_str());
        path_.clear();
    }

private:
    // `name` cut to at most `length` bytes, never inside a UTF-8 character.
    static void CutBetweenCharacters(std::string& name, size_t length) {
        if (name.size() <= length) return;
        while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) --length;
        name.resize(length);
    }

    int fd_ = -1;
    int error_ = 0;
    std::string path_;
};

// The audio writer's stream into a pending file, which it does not own:
// the writer's data and its header (written again as the writer closes)
// go through the file's checked writes, unbuffered (the render hands the
// writer runs of thousands of frames).
class PendingFileStream final : public juce::OutputStream {
public:
    explicit PendingFileStream(PendingFile& file) : file_(file) {}
    void flush() override {}
    bool setPosition(juce::int64 position) override {
        if (::lseek(file_.Descriptor(), static_cast<off_t>(position), SEEK_SET) >= 0) return true;
        file_.Fail(errno);
        return false;
    }
    juce::int64 getPosition() override { return ::lseek(file_.Descriptor(), 0, SEEK_CUR); }
    bool write(const void* data, size_t size) override { return file_.Write(data, size); }
    bool writeRepeatedByte(juce::uint8 byte, size_t count) override {
        char run[256];
        std::memset(run, byte, sizeof run);
        for (size_t n = 0; n < count; n += sizeof run)
            if (!file_.Write(run, std::min(sizeof run, count - n))) return false;
        return true;
    }

private:
    PendingFile& file_;
};

// The length a finished WAV (RIFF or RF64) or AIFF file's header gives it;
// nullopt where its first bytes are no such header.
std::optional<uint64_t> LengthItsHeaderGives(int fd) {
    unsigned char h[28];
    if (::pread(fd, h, sizeof h, 0) != static_cast<ssize_t>(sizeof h)) return std::nullopt;
    auto little = [&h](int at, int bytes) {
        uint64_t v = 0;
        for (int k = bytes - 1; k >= 0; --k) v = v << 8 | h[at + k];
        return v;
    };
    const uint64_t big = uint64_t{h[4]} << 24 | uint64_t{h[5]} << 16 | uint64_t{h[6]} << 8 | h[7];
    if (std::memcmp(h, "RIFF", 4) == 0) return little(4, 4) + 8;
    if (std::memcmp(h, "RF64", 4) == 0 && std::memcmp(h + 12, "ds64", 4) == 0) return little(20, 8) + 8;
    if (std::memcmp(h, "FORM", 4) == 0) return big + 8;
    return std::nullopt;
}

// The new file that takes an existing one's place keeps what the old one
// had: its permission bits (a private take stays private), and its owner
// and group where the one who renders may give them (root may give both,
// anyone a group they belong to). Done on the new file before it is
// filled, so that its bytes are never more readable than the old ones.
void KeepAccessOf(const std::string& replaced, int newFile) {
    struct stat st {};
    if (::stat(replaced.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;  // made anew
    if (::fchown(newFile, st.st_uid, st.st_gid) != 0) (void)::fchown(newFile, static_cast<uid_t>(-1), st.st_gid);
    ::fchmod(newFile, st.st_mode & 0777);
}

// Writes all of `size` bytes to a descriptor, waiting while it is full (a
// pipe's reader behind); false when it fails or the run is interrupted. A
// descriptor that blocks (standard output) is given no more than a pipe
// takes at once when it says it has room.
bool WriteAll(int fd, const char* p, size_t left) {
    while (left > 0) {
        if (WaitReady(fd, POLLOUT, nullptr) < 0) return false;
        const ssize_t n = ::write(fd, p, std::min<size_t>(left, PIPE_BUF));
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// Opens a device or FIFO to write into it as it is (a FIFO waits for its reader).
int OpenInto(const std::string& path) { return OpenWaiting(path, O_WRONLY); }

// A name's extension as a file name shows it (".wav" of "a.b.wav", and of
// ".wav"); "" for none.
std::string ExtensionOf(const std::string& path) {
    const size_t dot = path.rfind('.'), slash = path.rfind('/');
    return dot == std::string::npos || (slash != std::string::npos && dot < slash) ? std::string() : path.substr(dot);
}

Format FormatForName(const std::string& path) {
    if (path == "-") return Format::kWav;
    std::string ext = ExtensionOf(path);
    for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (ext == ".wav" || ext == ".wave") return Format::kWav;
    if (ext == ".aif" || ext == ".aiff") return Format::kAiff;
    return Format::kByName;
}

// Copies a finished file, from its start, to a descriptor (standard output,
// a device, a FIFO) whole.
bool CopyToDescriptor(int from, int fd) {
    char chunk[65536];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(from, chunk, sizeof chunk, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (!WriteAll(fd, chunk, static_cast<size_t>(n))) return false;
        at += n;
    }
}

// ---- the plug-in's own messages ----------------------------------------------------
// The plug-in reports a graph or controller script that fails on standard
// error ("ERROR LuaSynth::CreateGraph: <the script's message>") and goes on,
// silent or without its parameters' names and its state, as a plug-in must
// inside a DAW. While it is made and started, its standard error passes
// through a pipe: every line goes on to the terminal as it comes, and the
// render host reads them too, to refuse a render the plug-in would make
// silent or without its state.
class PluginMessages {
public:
    PluginMessages() {
        std::fflush(stderr);
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return;
        saved_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
        if (saved_ < 0 || ::dup2(ends[1], STDERR_FILENO) < 0) {
            ::close(ends[0]);
            ::close(ends[1]);
            if (saved_ >= 0) ::close(saved_);
            saved_ = -1;
            return;
        }
        ::close(ends[1]);
        reader_ = std::thread([this, from = ends[0]] {
            char chunk[4096];
            for (;;) {
                const ssize_t n = ::read(from, chunk, sizeof chunk);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                text_.append(chunk, static_cast<size_t>(n));
                // Passed on whatever comes, an interruption included.
                for (ssize_t done = 0, w = 0; done < n; done += w) {
                    w = ::write(saved_, chunk + done, static_cast<size_t>(n - done));
                    if (w < 0 && errno == EINTR) w = 0;
                    else if (w <= 0) break;
                }
            }
            ::close(from);
        });
    }
    ~PluginMessages() { Finish(); }

    // Standard error is the terminal's again; what the plug-in wrote meanwhile.
    const std::string& Finish() {
        if (saved_ >= 0) {
            std::fflush(stderr);
            ::dup2(saved_, STDERR_FILENO);  // the pipe's last writing end closes: the reader ends
            if (reader_.joinable()) reader_.join();
            ::close(saved_);
            saved_ = -1;
        }
        return text_;
    }

    // Which of the plug-in's scripts failed, as it reported them: the graph
    // script's build ("ERROR LuaSynth::CreateGraph: …") or load ("ERROR
    // CreateSynth: … 'velmora_xj3_graph' …"), after which it plays silence;
    // the controller script's load ("QvnSynthController::GetLuaState: …"),
    // after which its parameters have no names and it saves no state.
    struct ScriptFailures {
        bool graph = false, controller = false;
        bool Any() const { return graph || controller; }
    };
    static ScriptFailures FailedScripts(const std::string& text) {
        auto said = [&text](const std::string& prefix, const char* about) {
            for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
                const size_t from = at + prefix.size();
                if (text.substr(from, text.find('\n', from) - from).find(about) != std::string::npos) return true;
            }
            return false;
        };
        return {said("ERROR LuaSynth::CreateGraph: ", "") || said("ERROR CreateSynth: ", "velmora_xj3_graph"),
                said("QvnSynthController::GetLuaState: ", "")};
    }

private:
    int saved_ = -1;
    std::thread reader_;
    std::string text_;
};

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

// ---- the phases of a run ------------------------------------------------------------

// Loads and starts the plug-in, as a render and --list-params both need it:
// false, with the cause said, when it cannot be loaded (a damaged library
// is named before the loader touches it), or when its graph or controller
// script failed or its scripts' folder is missing (it would play silence,
// or save no state, and its parameters would be no true list).
// `notWritten` names what a render then leaves unwritten (none for a list).
// A `tempo` is the MIDI file's, with the transport playing, for a render.
bool StartPlugin(xj3host::PluginHost& host, const Options& o, std::optional<double> tempo,
                 const std::vector<std::string>& notWritten) {
    PluginMessages messages;
    if (!host.Load(PluginPath(o.plugin))) {
        messages.Finish();
        std::fprintf(stderr, "xj3-render: %s\n", host.Error().c_str());
        return false;
    }
    if (tempo) {
        host.TimeInfo().tempo = *tempo;
        host.TimeInfo().flags |= vst2::kVstTransportPlaying;
    }
    host.Start(o.rate, o.block);
    const PluginMessages::ScriptFailures failed = PluginMessages::FailedScripts(messages.Finish());
    if (!failed.Any()) return true;
    // The plug-in has said what failed, where, with the script's whole
    // path: said once, above. What is missing altogether is named here.
    const std::string unwritten = notWritten.empty() ? "" : "; " + NamesOf(notWritten) + " not written";
    const std::filesystem::path data = DataFolderOf(o.plugin);
    std::error_code ec;
    if (!std::filesystem::is_directory(data, ec))
        std::fprintf(stderr, "xj3-render: the plug-in's scripts are missing: it needs the folder \"%s\" beside it "
                     "(copy the plug-in with its \"%s\" folder)%s\n",
                     data.c_str(), data.filename().c_str(), unwritten.c_str());
    else if (!failed.controller)
        std::fprintf(stderr, "xj3-render: the plug-in's graph script failed (its error is above), so it would "
                     "play silence%s\n", unwritten.c_str());
    else if (!failed.graph)
        std::fprintf(stderr, "xj3-render: the plug-in's controller script failed (its error is above), so its "
                     "parameters would have no names and it would save no state%s\n", unwritten.c_str());
    else
        std::fprintf(stderr, "xj3-render: the plug-in's graph and controller scripts failed (their errors are "
                     "above), so it would play silence%s\n", unwritten.c_str());
    host.Close();
    return false;
}

// --list-params: the plug-in's parameters, after the state and the
// parameters given.
int ListPlugin(const Options& o) {
    xj3host::PluginHost host;
    if (!StartPlugin(host, o, std::nullopt, {})) return 1;
    if (!o.loadState.empty() && !LoadState(host, o.loadState)) return InterruptionTaken() ? SayInterrupted() : 1;
    if (!SetParameters(host, o.params, ParameterList(o.plugin))) return 1;
    if (Interrupted()) return SayInterrupted();
    ListParameters(host);
    host.Close();
    return 0;
}

// One render, phase by phase: where its files go, the MIDI file read, the
// plug-in started and set, the blocks played into a temporary file, the
// state and the audio put in their places, the summary. A phase that fails
// has said why: the run ends with status 1.
class Render {
public:
    explicit Render(const Options& o) : o_(o) {}

    int Run() {
        const bool done = PlanOutputs() && ReadInput() && TakeOverOutputs() &&
                          StartPlugin(host_, o_, tempo_, unwritten_) && SetUp() && OpenWriter() && Play() &&
                          Deliver();
        return done ? Summarise() : 1;
    }

private:
    // Where the audio and the state go, and in which format; refused before
    // anything is rendered where they cannot go.
    bool PlanOutputs() {
        if (o_.output == "-" && o_.saveState == "-") return BothToStandardOutput();
        // Files this run writes are never one of its inputs, nor each other.
        if (o_.output != "-" && !CheckWritable(o_.output, "output", {o_.midi, o_.loadState, o_.saveState, o_.plugin}))
            return false;
        if (!ResolveDestination(o_.output, "output", audioTo_)) return false;
        if (!o_.saveState.empty() && o_.saveState != "-" &&
            !CheckWritable(o_.saveState, "state file", {o_.midi, o_.output, o_.plugin}))
            return false;
        if (!o_.saveState.empty() && !ResolveDestination(o_.saveState, "state file", stateTo_)) return false;
        toStdout_ = audioTo_.kind == Destination::Kind::kStandardOutput;
        stateToStdout_ = !o_.saveState.empty() && stateTo_.kind == Destination::Kind::kStandardOutput;
        if (toStdout_ && stateToStdout_) return BothToStandardOutput();

        format_ = o_.format != Format::kByName ? o_.format : FormatForName(o_.output);
        if (format_ == Format::kByName) {
            std::fprintf(stderr,
                         "xj3-render: cannot tell the format of %s: name it .wav, .aif or .aiff, or give --format\n",
                         o_.output.c_str());
            return false;
        }
        if (format_ == Format::kAiff && o_.bits == 32) {
            std::fprintf(stderr, "xj3-render: an AIFF file takes 16 or 24 bits; 32-bit float is for WAV\n");
            return false;
        }
        if (IsTerminal(audioTo_)) {
            if (o_.output == "-")
                std::fprintf(stderr, "xj3-render: standard output is a terminal; redirect it to a file or a pipe\n");
            else
                std::fprintf(stderr, "xj3-render: the output %s is a terminal; write the audio to a file or a pipe\n",
                             o_.output.c_str());
            return false;
        }
        // What an interruption leaves unwritten.
        audioName_ = o_.output == "-" ? "standard output" : o_.output;
        stateName_ = o_.saveState == "-" ? "standard output" : o_.saveState;
        unwritten_ = {audioName_};
        if (!o_.saveState.empty()) unwritten_.push_back(stateName_);
        return true;
    }

    static bool BothToStandardOutput() {
        std::fprintf(stderr, "xj3-render: the audio and the state cannot both go to standard output\n");
        return false;
    }

    // The MIDI file's events, and the length of the render.
    bool ReadInput() {
        if (!ReadMidi(o_.midi, events_, tempo_, notes_)) return Stopped();
        // A file's timing can place an event days or years away; the frame
        // count must stay within what the block loop and the writers count.
        const double lastEvent = events_.empty() ? 0.0 : events_.back().seconds;
        const double frameCount = std::ceil((lastEvent + o_.tail) * o_.rate);
        if (!(frameCount <= static_cast<double>(std::numeric_limits<int>::max()))) {
            std::fprintf(stderr, "xj3-render: %s lasts %.0f s, longer than the %.0f s this host renders at %.0f Hz\n",
                         o_.midi.c_str(), lastEvent + o_.tail, std::numeric_limits<int>::max() / o_.rate, o_.rate);
            return false;
        }
        totalFrames_ = static_cast<int64_t>(frameCount);
        return true;
    }

    // The audio goes to a temporary file beside the output (for standard
    // output, a device or a FIFO, in the temporary folder) and takes the
    // output's place, or is copied into it, only when complete; so does a
    // state file that replaces one. Both are made before the plug-in starts,
    // so that a folder that takes no new file is said before a render.
    // Standard output carrying the audio or the state carries nothing else:
    // everything printed meanwhile goes to standard error.
    bool TakeOverOutputs() {
        replaceAudio_ = audioTo_.kind == Destination::Kind::kReplace;
        replaceState_ = !o_.saveState.empty() && stateTo_.kind == Destination::Kind::kReplace;
        if (!MakePending(temp_, audioTo_, "output", audioName_, format_ == Format::kWav ? ".wav" : ".aif") ||
            (replaceState_ && !MakePending(stateTemp_, stateTo_, "state file", stateName_, "")))
            return false;
        if (toStdout_ || stateToStdout_) {
            std::fflush(stdout);
            stdoutFd_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
            if (stdoutFd_ < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
                std::fprintf(stderr, "xj3-render: cannot take over standard output\n");
                return false;
            }
        }
        return true;
    }

    // The pending file for a destination: beside the file it replaces,
    // which it takes the mode, owner and group of, or in the temporary
    // folder (TMPDIR, or /tmp) as `extension`. Where its folder takes no new
    // file, says that the folder is the cause, not the file.
    static bool MakePending(PendingFile& file, const Destination& to, const char* what, const std::string& name,
                            const char* extension) {
        namespace fs = std::filesystem;
        if (to.kind != Destination::Kind::kReplace) {
            const char* tmp = std::getenv("TMPDIR");
            const fs::path folder = tmp && *tmp ? tmp : "/tmp";
            if (file.Create(folder, "xj3-render", extension)) return true;
            std::fprintf(stderr, "xj3-render: cannot write the %s %s: the audio is made in the temporary folder %s "
                         "first (TMPDIR), and no file can be made there (%s)\n",
                         what, name.c_str(), folder.c_str(), std::strerror(errno));
            return false;
        }
        const fs::path target(to.path), folder = target.parent_path();
        const std::string fileName = target.filename().string(), ext = ExtensionOf(fileName);
        if (file.Create(folder, fileName.substr(0, fileName.size() - ext.size()), ext)) {
            KeepAccessOf(to.path, file.Descriptor());
            return true;
        }
        if (to.exists)
            std::fprintf(stderr, "xj3-render: cannot write the %s %s: the new file that replaces it is made in its "
                         "folder %s, and no file can be made there (%s); it is left as it is\n",
                         what, name.c_str(), folder.c_str(), std::strerror(errno));
        else
            std::fprintf(stderr, "xj3-render: cannot write the %s %s: no file can be made in its folder %s (%s)\n",
                         what, name.c_str(), folder.c_str(), std::strerror(errno));
        return false;
    }

    // The state loaded and the parameters set.
    bool SetUp() {
        if (!o_.loadState.empty() && !LoadState(host_, o_.loadState)) return Stopped();
        return SetParameters(host_, o_.params, ParameterList(o_.plugin));
    }

    // The file is written block by block as it is rendered: memory stays
    // that of one block however long the file plays.
    bool OpenWriter() {
        auto stream = std::make_unique<PendingFileStream>(temp_);
        juce::AudioFormat& audioFormat =
            format_ == Format::kWav ? static_cast<juce::AudioFormat&>(wav_) : static_cast<juce::AudioFormat&>(aiff_);
        writer_.reset(audioFormat.createWriterFor(stream.get(), o_.rate, 2, o_.bits, {}, 0));
        if (!writer_) {
            std::fprintf(stderr, "xj3-render: cannot create a %s writer for %s\n",
                         audioFormat.getFormatName().toRawUTF8(), o_.output.c_str());
            return false;
        }
        stream.release();  // the writer owns the stream now
        return temp_.Error() == 0 || WriteFailed(audioName_, temp_.Error());
    }

    // What a failed run leaves unwritten: all its files, but for a state
    // already written into a FIFO, a device or standard output.
    std::vector<std::string> Unwritten() const {
        return stateWritten_ ? std::vector<std::string>{audioName_} : unwritten_;
    }

    // A file that could not be written whole (a full disk, a file-size
    // limit, a write the file system refused as it closed): said with the
    // system's reason and what is left unwritten; a file that was there is
    // left as it was.
    bool WriteFailed(const std::string& name, int error) const { return WriteFailed(name, std::strerror(error)); }
    bool WriteFailed(const std::string& name, const std::string& why) const {
        const bool kept = audioTo_.exists || (replaceState_ && stateTo_.exists);
        std::fprintf(stderr, "xj3-render: writing %s failed: %s; %s not written%s\n", name.c_str(), why.c_str(),
                     NamesOf(Unwritten()).c_str(), kept ? " (what was there is left as it was)" : "");
        return false;
    }

    // A phase stopped: by an interruption, said here, or by a fault it said.
    bool Stopped() const {
        if (InterruptionTaken()) SayInterrupted(unwritten_);
        return false;
    }

    // Nothing of the run is left: the temporary file goes, and the plug-in.
    bool Interrupt() {
        writer_.reset();
        temp_.Discard();
        stateTemp_.Discard();
        host_.Close();
        SayInterrupted(Unwritten());
        return false;
    }

    // Every block of the render, its MIDI events queued, played and written.
    // The blocks are handed to the writer in runs of kWriteRun frames or
    // more: each of its calls makes and clears a scratch buffer of its own,
    // which blocks of a few frames paid for every few frames.
    bool Play() {
        constexpr int kWriteRun = 4096;
        const size_t room = static_cast<size_t>(std::max(o_.block, kWriteRun));
        std::vector<float> left(room), right(room);
        size_t gathered = 0;
        Progress progress(static_cast<double>(totalFrames_) / o_.rate);
        auto writeGathered = [&] {
            const float* channels[2] = {left.data(), right.data()};
            const bool written =
                gathered == 0 || writer_->writeFromFloatArrays(channels, 2, static_cast<int>(gathered));
            gathered = 0;
            if (!written) {
                progress.Clear();
                // A writer that takes no more without a failed write: an
                // AIFF file's header counts its bytes in 32 bits.
                const char* full = format_ == Format::kAiff ? "an AIFF file holds at most 4 GiB" : "the writer is full";
                if (temp_.Error() != 0) WriteFailed(audioName_, temp_.Error());
                else WriteFailed(audioName_, full);
            }
            return written;
        };
        size_t next = 0;
        xj3host::InterruptionWatch watch;  // blocks of one frame make no system call each
        for (int64_t pos = 0; pos < totalFrames_; pos += o_.block) {
            if (watch.Interrupted()) {
                progress.Clear();
                return Interrupt();
            }
            int n = static_cast<int>(std::min<int64_t>(o_.block, totalFrames_ - pos));
            while (next < events_.size()) {
                int64_t frame = static_cast<int64_t>(std::llround(events_[next].seconds * o_.rate));
                if (frame >= pos + n) break;
                xj3host::MidiMessage m;
                m.frame = static_cast<int32_t>(std::max<int64_t>(0, frame - pos));
                std::copy(std::begin(events_[next].bytes), std::end(events_[next].bytes), m.bytes);
                host_.QueueMidi(m);
                ++next;
            }
            // A whole block's room, whatever the plug-in is asked for.
            if (gathered + static_cast<size_t>(o_.block) > room && !writeGathered()) return false;
            float* const l = left.data() + gathered;
            float* const r = right.data() + gathered;
            std::fill(l, l + o_.block, 0.0f);
            std::fill(r, r + o_.block, 0.0f);
            const auto started = std::chrono::steady_clock::now();
            host_.Process(l, r, n);
            seconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            for (int i = 0; i < n; ++i) {
                for (float v : {l[i], r[i]}) {
                    if (!std::isfinite(v)) finite_ = false;
                    peak_ = std::max(peak_, static_cast<double>(std::fabs(v)));
                    sum_ += static_cast<double>(v) * v;
                }
            }
            gathered += static_cast<size_t>(n);
            progress.Update(static_cast<double>(pos + n) / o_.rate);
        }
        progress.Clear();
        return writeGathered();
    }

    // The state, like the audio, takes its place only when written whole,
    // and before the audio: what waits for a reader (a FIFO, a full pipe)
    // is written first, the files that take their places whole move last,
    // so an interruption while waiting leaves no output file behind.
    bool Deliver() {
        std::vector<char> blob;
        if (!o_.saveState.empty()) {
            blob = host_.GetChunk();
            if (blob.empty()) {
                std::fprintf(stderr, "xj3-render: the plug-in gave no state to save; %s not written\n",
                             NamesOf(unwritten_).c_str());
                return false;
            }
            if (replaceState_ && !(stateTemp_.Write(blob.data(), blob.size()) && stateTemp_.Close()))
                return WriteFailed(stateName_, stateTemp_.Error());
        }
        host_.Close();
        writer_.reset();  // completes the file's header
        if (Interrupted()) return Interrupt();
        if (!AudioComplete()) return false;
        if (!o_.saveState.empty() && !replaceState_) {
            if (!WriteInto(stateToStdout_ ? stdoutFd_ : OpenInto(stateTo_.path), "state", stateName_,
                           [&blob](int fd) { return WriteAll(fd, blob.data(), blob.size()); }))
                return false;
            stateWritten_ = true;
        }
        if (!replaceAudio_ && !WriteInto(toStdout_ ? stdoutFd_ : OpenInto(audioTo_.path), "audio", audioName_,
                                         [this](int fd) { return CopyToDescriptor(temp_.Descriptor(), fd); }))
            return false;
        if (replaceState_ && !stateTemp_.Replace(stateTo_.path)) {
            std::fprintf(stderr, "xj3-render: cannot move the state to %s: %s\n", o_.saveState.c_str(),
                         std::strerror(errno));
            return false;
        }
        if (replaceAudio_ && !temp_.Replace(audioTo_.path)) {
            std::fprintf(stderr, "xj3-render: cannot move the rendered file to %s: %s\n", o_.output.c_str(),
                         std::strerror(errno));
            return false;
        }
        return true;
    }

    // Writes into a device, a FIFO or standard output (`fd`, -1 where it
    // could not be opened) with `put`, and closes it, checked: a write the
    // system reports only as it closes is a failure too, said with its
    // reason. An interruption meanwhile ends the run.
    bool WriteInto(int fd, const char* what, const std::string& name, const std::function<bool(int)>& put) {
        bool done = fd >= 0 && put(fd);
        int error = errno;
        if (fd >= 0 && ::close(fd) != 0 && done) {
            done = false;
            error = errno;
        }
        if (done) return true;
        if (InterruptionTaken()) return Interrupt();
        std::fprintf(stderr, "xj3-render: writing the %s to %s failed: %s\n", what, name.c_str(), std::strerror(error));
        return false;
    }

    // The closed writer's file is whole: every write went through, the
    // header it wrote last included, and the file is as long as that header
    // says. A file that replaces another is closed here, checked, before
    // anything takes a place.
    bool AudioComplete() {
        struct stat st {};
        if (temp_.Error() == 0 && ::fstat(temp_.Descriptor(), &st) != 0) temp_.Fail(errno);
        if (temp_.Error() == 0) {
            const uint64_t given = LengthItsHeaderGives(temp_.Descriptor()).value_or(0);
            if (given != static_cast<uint64_t>(st.st_size))
                return WriteFailed(audioName_, "the file is " + std::to_string(st.st_size) +
                                                   " bytes long where its header says " + std::to_string(given));
        }
        if (replaceAudio_) temp_.Close();
        return temp_.Error() == 0 || WriteFailed(audioName_, temp_.Error());
    }

    // What was rendered, its levels and the render's speed; status 1 when
    // the plug-in produced non-finite samples.
    int Summarise() const {
        const double duration = static_cast<double>(totalFrames_) / o_.rate;
        const double rms = totalFrames_ > 0 ? std::sqrt(sum_ / (2.0 * static_cast<double>(totalFrames_))) : 0.0;
        std::printf("rendered %s: %.2f s of stereo audio at %.0f Hz from %s (%d note%s, %zu MIDI event%s)\n",
                    audioName_.c_str(), duration, o_.rate, o_.midi.c_str(), notes_, notes_ == 1 ? "" : "s",
                    events_.size(), events_.size() == 1 ? "" : "s");
        // Below half a 24-bit step every integer sample written is 0; an
        // engine's guard against denormal numbers leaves such a floor where
        // it plays nothing.
        constexpr double kSilentBelow = 1.0 / (1 << 24);
        const char* const nonFinite = finite_ ? "" : ", NON-FINITE SAMPLES";
        if (finite_ && peak_ < kSilentBelow)
            std::printf("silent: no sample reaches %.1f dBFS\n", ToDb(kSilentBelow));
        else
            std::printf("peak %.1f dBFS, RMS %.1f dBFS%s\n", ToDb(peak_), ToDb(rms), nonFinite);
        std::printf("render speed %.1fx real time (%.3f s wall-clock)\n", seconds_ > 0 ? duration / seconds_ : 0.0,
                    seconds_);
        return finite_ ? 0 : 1;
    }

    const Options& o_;
    bool toStdout_ = false, stateToStdout_ = false;
    Destination audioTo_, stateTo_;
    Format format_ = Format::kByName;
    std::string audioName_, stateName_;
    std::vector<std::string> unwritten_;
    std::vector<TimedMidi> events_;
    double tempo_ = 120.0;
    int notes_ = 0;
    int64_t totalFrames_ = 0;
    bool replaceAudio_ = true, replaceState_ = false;
    // Destroyed in this order's reverse: the writer completes its file
    // before the plug-in closes, the temporary files go last.
    PendingFile temp_, stateTemp_;
    int stdoutFd_ = -1;
    xj3host::PluginHost host_;
    juce::WavAudioFormat wav_;
    juce::AiffAudioFormat aiff_;
    std::unique_ptr<juce::AudioFormatWriter> writer_;
    double peak_ = 0.0, sum_ = 0.0, seconds_ = 0.0;
    bool finite_ = true;
    bool stateWritten_ = false;  // into a FIFO, a device or standard output, before the audio
};

}  // namespace

int main(int argc, char** argv) {
    Options o;
    bool done = false;
    if (!ParseArgs(argc, argv, o, done)) return 1;
    if (done) return 0;
    // Before the plug-in is loaded, so that its threads inherit the block.
    xj3host::BlockInterruptions();
    // A reader that goes away (| head) is a write error, not a silent death
    // that leaves the temporary file behind.
    std::signal(SIGPIPE, SIG_IGN);
    // Nor is a file-size limit (ulimit -f): a write beyond it fails as on a
    // full disk, and the run says so.
    std::signal(SIGXFSZ, SIG_IGN);
    return o.listParams ? ListPlugin(o) : Render(o).Run();
}
