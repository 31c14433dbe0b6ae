// xj3-render: plays a Standard MIDI File through the VST 2.4 plug-in library,
// offline, and writes the result to a WAV file — the way a DAW would bounce it.
#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "modules/keyboard/dsp/midi_file_reader.h"
#include "tools/host/plugin_host.h"

namespace {

struct Options {
    std::string plugin, midi, output;
    double rate = 44100.0;
    int block = 512;
    double tail = 2.0;
    std::vector<std::pair<std::string, float>> params;
    std::string loadState, saveState;
};

void Usage() {
    std::fprintf(stderr,
                 "usage: xj3-render [options] <plugin library> <input.mid> <output.wav>\n"
                 "  --rate HZ            sample rate (default 44100)\n"
                 "  --block N            block size in frames (default 512)\n"
                 "  --tail SECONDS       render this long after the last event (default 2)\n"
                 "  --param NAME=VALUE   set a parameter, VALUE normalised 0..1 (repeatable)\n"
                 "  --load-state FILE    load a plug-in state blob before rendering\n"
                 "  --save-state FILE    save the plug-in state blob after rendering\n");
}

bool ParseArgs(int argc, char** argv, Options& o) {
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
            o.rate = std::atof(v);
            if (!(o.rate >= 8000.0 && o.rate <= 384000.0)) {
                std::fprintf(stderr, "xj3-render: sample rate %s is out of range (8000..384000)\n", v);
                return false;
            }
        } else if (a == "--block") {
            const char* v = next("--block");
            if (!v) return false;
            o.block = std::atoi(v);
            if (o.block < 1 || o.block > 8192) {
                std::fprintf(stderr, "xj3-render: block size %s is out of range (1..8192)\n", v);
                return false;
            }
        } else if (a == "--tail") {
            const char* v = next("--tail");
            if (!v) return false;
            o.tail = std::atof(v);
            if (!(o.tail >= 0.0 && o.tail <= 600.0)) {
                std::fprintf(stderr, "xj3-render: tail %s is out of range (0..600 s)\n", v);
                return false;
            }
        } else if (a == "--param") {
            const char* v = next("--param");
            if (!v) return false;
            std::string s = v;
            auto eq = s.find('=');
            char* end = nullptr;
            double value = eq == std::string::npos ? 0.0 : std::strtod(s.c_str() + eq + 1, &end);
            if (eq == std::string::npos || eq == 0 || !end || *end != 0 || !(value >= 0.0 && value <= 1.0)) {
                std::fprintf(stderr, "xj3-render: --param wants NAME=VALUE with VALUE in 0..1, got '%s'\n", v);
                return false;
            }
            o.params.emplace_back(s.substr(0, eq), static_cast<float>(value));
        } else if (a == "--load-state") {
            const char* v = next("--load-state");
            if (!v) return false;
            o.loadState = v;
        } else if (a == "--save-state") {
            const char* v = next("--save-state");
            if (!v) return false;
            o.saveState = v;
        } else if (a == "-h" || a == "--help") {
            Usage();
            std::exit(0);
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "xj3-render: unknown option %s\n", a.c_str());
            return false;
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 3) {
        Usage();
        return false;
    }
    o.plugin = positional[0];
    o.midi = positional[1];
    o.output = positional[2];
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

// Set by SIGINT and SIGTERM: the render stops at the next block and removes
// its temporary file instead of leaving a partial one behind.
volatile std::sig_atomic_t g_interrupted = 0;
void OnInterrupt(int) { g_interrupted = 1; }

double ToDb(double v) { return v > 0.0 ? 20.0 * std::log10(v) : -std::numeric_limits<double>::infinity(); }

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!ParseArgs(argc, argv, o)) return 1;
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);

    // The output must be a file of its own: never the MIDI file or a state
    // file given beside it, never a folder.
    const juce::File cwd = juce::File::getCurrentWorkingDirectory();
    const juce::File outFile(cwd.getChildFile(juce::String(o.output)));
    auto same = [&](const std::string& other) {
        if (other.empty()) return false;
        const juce::File f(cwd.getChildFile(juce::String(other)));
        if (f == outFile) return true;
        std::error_code ec;
        return std::filesystem::equivalent(f.getFullPathName().toStdString(), outFile.getFullPathName().toStdString(),
                                           ec);
    };
    if (same(o.midi) || same(o.loadState) || same(o.saveState)) {
        std::fprintf(stderr, "xj3-render: the output %s is one of the input or state files\n", o.output.c_str());
        return 1;
    }
    if (outFile.isDirectory()) {
        std::fprintf(stderr, "xj3-render: the output %s is a folder, not a file\n", o.output.c_str());
        return 1;
    }

    std::vector<TimedMidi> events;
    double tempo = 120.0;
    int notes = 0;
    if (!ReadMidi(o.midi, events, tempo, notes)) return 1;

    // A file's timing can place an event days or years away; the frame
    // count must stay within what the block loop and the WAV writer count.
    const double lastEvent = events.empty() ? 0.0 : events.back().seconds;
    const double frameCount = std::ceil((lastEvent + o.tail) * o.rate);
    if (!(frameCount <= static_cast<double>(std::numeric_limits<int>::max()))) {
        std::fprintf(stderr, "xj3-render: %s lasts %.0f s, longer than the %.0f s this host renders at %.0f Hz\n",
                     o.midi.c_str(), lastEvent + o.tail, std::numeric_limits<int>::max() / o.rate, o.rate);
        return 1;
    }
    const int64_t totalFrames = static_cast<int64_t>(frameCount);

    // Check the output path before rendering anything.
    if (!outFile.getParentDirectory().isDirectory()) {
        std::fprintf(stderr, "xj3-render: the folder of %s does not exist\n", o.output.c_str());
        return 1;
    }
    juce::TemporaryFile temp(outFile);

    xj3host::PluginHost host;
    if (!host.Load(o.plugin)) {
        std::fprintf(stderr, "xj3-render: %s\n", host.Error().c_str());
        return 1;
    }
    host.TimeInfo().tempo = tempo;
    host.TimeInfo().flags |= vst2::kVstTransportPlaying;
    host.Start(o.rate, o.block);

    if (!o.loadState.empty()) {
        std::vector<char> blob;
        const ReadResult read = ReadStateFile(o.loadState, blob);
        if (read == ReadResult::kTooLarge) {
            std::fprintf(stderr, "xj3-render: state file %s is larger than %zu bytes, more than any plug-in state\n",
                         o.loadState.c_str(), kMaxStateFileBytes);
            return 1;
        }
        if (read != ReadResult::kOk) {
            std::fprintf(stderr, "xj3-render: cannot read state file %s\n", o.loadState.c_str());
            return 1;
        }
        if (!host.SetChunk(blob)) {
            std::fprintf(stderr, "xj3-render: the plug-in refused the state in %s\n", o.loadState.c_str());
            return 1;
        }
    }
    for (const auto& [name, value] : o.params) {
        int index = host.FindParameter(name);
        if (index < 0) {
            std::fprintf(stderr, "xj3-render: the plug-in has no parameter named '%s'\n", name.c_str());
            return 1;
        }
        host.SetParameter(index, value);
    }

    // The WAV file is written block by block as it is rendered: memory stays
    // that of one block however long the file plays.
    std::unique_ptr<juce::FileOutputStream> stream(temp.getFile().createOutputStream());
    if (!stream || stream->failedToOpen()) {
        std::fprintf(stderr, "xj3-render: cannot write %s\n", o.output.c_str());
        return 1;
    }
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), o.rate, 2, 24, {}, 0));
    if (!writer) {
        std::fprintf(stderr, "xj3-render: cannot create a WAV writer for %s\n", o.output.c_str());
        return 1;
    }
    stream.release();  // the writer owns the stream now

    std::vector<float> left(static_cast<size_t>(o.block)), right(left.size());
    const float* channels[2] = {left.data(), right.data()};
    double peak = 0.0, sum = 0.0;
    bool finite = true;
    double seconds = 0.0;
    size_t next = 0;
    for (int64_t pos = 0; pos < totalFrames; pos += o.block) {
        if (g_interrupted) {
            writer.reset();
            temp.deleteTemporaryFile();
            host.Close();
            std::fprintf(stderr, "xj3-render: interrupted; %s was not written\n", o.output.c_str());
            return 1;
        }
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
            std::fprintf(stderr, "xj3-render: writing %s failed\n", o.output.c_str());
            return 1;
        }
    }
    double rms = totalFrames > 0 ? std::sqrt(sum / (2.0 * static_cast<double>(totalFrames))) : 0.0;

    if (!o.saveState.empty()) {
        std::vector<char> blob = host.GetChunk();
        std::ofstream out(o.saveState, std::ios::binary);
        if (!out || !out.write(blob.data(), static_cast<std::streamsize>(blob.size()))) {
            std::fprintf(stderr, "xj3-render: cannot write state file %s\n", o.saveState.c_str());
            return 1;
        }
    }
    host.Close();
    writer.reset();  // completes the WAV header
    if (g_interrupted) {
        temp.deleteTemporaryFile();
        std::fprintf(stderr, "xj3-render: interrupted; %s was not written\n", o.output.c_str());
        return 1;
    }
    if (!temp.overwriteTargetFileWithTemporary()) {
        std::fprintf(stderr, "xj3-render: cannot move the rendered file to %s\n", o.output.c_str());
        return 1;
    }

    double duration = static_cast<double>(totalFrames) / o.rate;
    std::printf("rendered %s: %.2f s of stereo audio at %.0f Hz from %s (%d notes, %zu MIDI events)\n",
                o.output.c_str(), duration, o.rate, o.midi.c_str(), notes, events.size());
    std::printf("peak %.1f dBFS, RMS %.1f dBFS%s\n", ToDb(peak), ToDb(rms), finite ? "" : ", NON-FINITE SAMPLES");
    std::printf("render speed %.1fx real time (%.3f s wall-clock)\n", seconds > 0 ? duration / seconds : 0.0,
                seconds);
    return finite ? 0 : 1;
}
