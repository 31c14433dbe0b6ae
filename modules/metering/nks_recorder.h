#pragma once
// "nks_recorder": records its two inputs and, told to stop, writes them as a
// 24-bit stereo AIFF file. Scripts send it text (attach kind 19, through the
// special request 1002 or the graph capability "data_buffer"): a file name
// starts a recording, "stop" ends it and saves.
//
// Safe by construction, whichever thread sends the texts:
// - the name is a path inside the recordings folder (recordings_folder.h);
//   absolute paths, "..", empty parts and control characters are refused;
// - the audio thread only copies each block into a preallocated ring; a
//   writer thread collects the frames, so nothing on the audio path
//   allocates, locks or waits, and start and stop never race a block;
// - the result of the attach tells the script what happened: a refused
//   name, a start that could not get memory, and a save that failed are
//   "not taken" (the special request answers -2), with a line on stderr.
#include <mutex>
#include <string>

#include "modular/standard_module.h"
#include "modules/metering/dsp/recording_capture.h"

namespace qvn::metering {

class NKSRecorder : public StandardModule {
public:
    static constexpr const char* kTypeKey = "nks_recorder";
    static constexpr int32_t kInputs = 2;
    static constexpr int32_t kOutputs = 0;

    ~NKSRecorder() override;
    void Declare(std::istream& in) override;
    void Process(uint32_t frames) override;
    int Accepts(int kind) override;
    bool Attach(int kind, AttachArguments& args) override;

    // The texts' work, callable directly (tests, hosts).
    bool StartRecording(const char* name, size_t length);
    bool StopRecording();
    bool Recording() const noexcept { return capture_.Recording(); }
    // The file of the recording under way or last saved.
    const std::string& Path() const noexcept { return path_; }

private:
    std::mutex control_;  // start and stop from several script threads; never taken by Process
    RecordingCapture capture_;
    std::string path_;
};

}  // namespace qvn::metering

t_module* create_nks_recorder(const char* construction);
