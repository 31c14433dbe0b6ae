#include "modules/metering/nks_recorder.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "modules/metering/dsp/recording_file.h"
#include "modules/metering/recordings_folder.h"
#include "platform/os.h"

namespace qvn::metering {

namespace {

// Keeps the codes of full-scale samples inside the 24-bit range (+-8388524).
constexpr float kSampleLimit = 0.99999f;

// A name as it may be printed: control characters shown as '?'.
std::string Printable(std::string_view text) {
    std::string out(text.substr(0, 300));
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

}  // namespace

NKSRecorder::~NKSRecorder() {
    // A recording under way is dropped: nothing is written.
    std::lock_guard<std::mutex> hold(control_);
    capture_.Stop();
}

void NKSRecorder::Declare(std::istream&) {}

void NKSRecorder::Process(uint32_t frames) { capture_.Push(GetInput(1), GetInput(2), frames); }

int NKSRecorder::Accepts(int kind) { return kind == ATTACH_TEXT ? 1 : 0; }

bool NKSRecorder::Attach(int kind, AttachArguments& args) {
    if (kind != ATTACH_TEXT) return false;
    const char* text = args.Next<const char>();
    const size_t length = static_cast<uint32_t>(args.NextInteger());
    if (!text || length == 0) return false;
    if (length == 4 && std::memcmp(text, "stop", 4) == 0) return StopRecording();
    return StartRecording(text, length);
}

bool NKSRecorder::StartRecording(const char* name, size_t length) {
    std::lock_guard<std::mutex> hold(control_);
    const std::string_view given(name ? name : "", name ? length : 0);
    std::string path, reason;
    if (!ResolveRecordingPath(given, path, reason)) {
        qvn::os::SayProblem("ERROR NKSRecorder: the recording name \"%s\" is refused: %s\n", Printable(given).c_str(),
                            reason.c_str());
        return false;
    }
    if (!capture_.Start(sample_rate_)) {
        qvn::os::SayProblem("ERROR NKSRecorder: no memory or thread to record \"%s\"\n", Printable(given).c_str());
        return false;
    }
    path_ = path;
    return true;
}

bool NKSRecorder::StopRecording() {
    std::lock_guard<std::mutex> hold(control_);
    if (!capture_.Stop()) return true;  // nothing was recording
    std::vector<float>& left = capture_.channel(0);
    std::vector<float>& right = capture_.channel(1);
    for (std::vector<float>* c : {&left, &right})
        for (float& s : *c) {
            if (!(s >= -kSampleLimit)) s = -kSampleLimit;  // NaN too
            if (s > kSampleLimit) s = kSampleLimit;
        }
    // A take that no block reached (no audio ran while it was open) would be
    // a file with no sound frames, which players and editors refuse.
    if (left.empty() && capture_.dropped_frames() == 0) {
        qvn::os::SayProblem("ERROR NKSRecorder: no audio reached the recording %s; no file is written\n",
                            Printable(path_).c_str());
        return false;
    }
    bool complete = true;
    if (capture_.dropped_frames() > 0 || capture_.out_of_memory()) {
        qvn::os::SayProblem("ERROR NKSRecorder: the recording %s is incomplete (%llu frames lost%s)\n",
                            Printable(path_).c_str(), static_cast<unsigned long long>(capture_.dropped_frames()),
                            capture_.out_of_memory() ? ", out of memory" : "");
        complete = false;
    }
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ignored);
    RecordingFile file;
    file.SetBitDepth(24);
    file.SetSampleRate(static_cast<uint32_t>(sample_rate_));
    file.SetNumChannels(2);
    // Lent to the file and taken back: the recorder keeps its memory for
    // the next recording.
    file.SwapChannel(0, left);
    file.SwapChannel(1, right);
    const bool saved = file.Save(path_, kRecordingFormatAiff);
    file.SwapChannel(0, left);
    file.SwapChannel(1, right);
    return saved && complete;
}

}  // namespace qvn::metering

t_module* create_nks_recorder(const char* construction) {
    return create_standard_module<qvn::metering::NKSRecorder>(construction);
}
