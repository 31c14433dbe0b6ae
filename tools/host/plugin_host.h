#pragma once
// A minimal VST 2.4 host: loads a plug-in library, drives the AEffect it
// returns exactly as a DAW would (open, rate, block size, resume, events,
// processReplacing, chunks, close) and answers the plug-in's audioMaster calls.
// The render host and the integration tests share it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/os.h"
#include "platform/vst2/aeffect.h"

namespace xj3host {

struct MidiMessage {
    int32_t frame = 0;  // offset inside the next Process call
    uint8_t bytes[3] = {0, 0, 0};
};

class PluginHost {
public:
    PluginHost();
    ~PluginHost();
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    // Loads the library and calls VSTPluginMain; false with Error() on failure.
    bool Load(const std::string& libraryPath);
    // Opens the plug-in for processing at this rate and block size (effOpen,
    // rate, block size, resume); a block size of 0 declares none, as a host
    // that never sends effSetBlockSize.
    bool Start(double sampleRate, int maxBlock);
    // Switches a started plug-in to a new sample rate as a host does: processing
    // stops, the rate changes, processing starts again.
    bool ChangeSampleRate(double sampleRate);
    void Close();

    vst2::AEffect* Effect() const { return effect_; }
    const std::string& Error() const { return error_; }

    vst2::VstIntPtr Dispatch(vst2::VstInt32 opcode, vst2::VstInt32 index = 0, vst2::VstIntPtr value = 0,
                             void* ptr = nullptr, float opt = 0.0f);

    // Parameters by index and by name (effGetParamName); -1 when unknown.
    int ParameterCount() const;
    std::string ParameterName(int index);
    std::string ParameterDisplay(int index);
    int FindParameter(const std::string& name);
    void SetParameter(int index, float normalised);
    float GetParameter(int index);

    // Queues MIDI for the next Process call (sent through effProcessEvents).
    void QueueMidi(const MidiMessage& m) { pending_.push_back(m); }
    // Renders frames into left/right (each at least frames long).
    void Process(float* left, float* right, int frames);

    std::vector<char> GetChunk();
    bool SetChunk(const std::vector<char>& data);

    // What the host answers to audioMasterGetTime / process level.
    vst2::VstTimeInfo& TimeInfo() { return time_; }
    void SetOffline(bool offline) { offline_ = offline; }
    void SetProductString(const std::string& s) { product_ = s; }
    int AutomationReports() const { return automations_; }
    // Sees every call the plug-in makes to its host (opcode, index, opt),
    // on whichever thread the plug-in calls from (its controller thread
    // among them), before it is answered. Setting another (or none) returns
    // once no call is still inside the one it replaces, so a listener's
    // owner may go right after taking it away.
    using CallListener = std::function<void(vst2::VstInt32 opcode, vst2::VstInt32 index, float opt)>;
    void SetCallListener(CallListener listener);
    // The size the plug-in last asked its window to take (audioMasterSizeWindow,
    // which this host accepts); 0 x 0 until it asks.
    int AskedWindowWidth() const { return askedWidth_; }
    int AskedWindowHeight() const { return askedHeight_; }

private:
    static vst2::VstIntPtr HostCallback(vst2::AEffect* effect, vst2::VstInt32 opcode, vst2::VstInt32 index,
                                        vst2::VstIntPtr value, void* ptr, float opt);
    vst2::VstIntPtr Answer(vst2::VstInt32 opcode, vst2::VstInt32 index, vst2::VstIntPtr value, void* ptr, float opt);

    qvn::os::Library library_;
    vst2::AEffect* effect_ = nullptr;
    std::string error_;
    std::string product_ = "XJ3 Render Host";
    vst2::VstTimeInfo time_{};
    bool offline_ = true;
    bool started_ = false;
    int automations_ = 0;
    int askedWidth_ = 0, askedHeight_ = 0;
    double sampleRate_ = 44100.0;
    int maxBlock_ = 512;
    std::vector<MidiMessage> pending_;
    // calls_ counts the calls that may still be inside a listener.
    std::atomic<std::shared_ptr<const CallListener>> listener_;
    std::atomic<int> calls_{0};
    std::vector<vst2::VstMidiEvent> midiStore_;
    std::vector<char> eventsStore_;
};

}  // namespace xj3host
