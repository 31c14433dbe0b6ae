#pragma once
// qvn::AudioMidiSetup: the standalone program's one place for device choices.
// It wraps the main component's AudioDeviceManager and offers, as plain
// strings and numbers, what the setup panel and the scripts show and change:
// device type, output device, the active stereo pair of outputs, sample
// rate, buffer size, MIDI inputs and the MIDI channel filter. It reads
// "Standalone Settings.json" when it is made, applies the audio part once the
// device manager has opened its first device, watches the MIDI inputs once a
// second and writes the file when asked to (once, at the end of the program).
// It relays every change of the device manager as a change broadcast of its
// own. Everything runs on the message thread but the channel filter's read.
#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

namespace qvn {

struct StandaloneSettings {
    struct MidiInputState {
        std::string name;
        bool enabled = false;
        bool operator==(const MidiInputState&) const = default;
    };
    std::string audioDevice;
    std::string audioOutput;
    int32_t outputChannelIndex = 0;
    double samplingRate = 0.0;
    int32_t bufferSize = 0;
    int32_t midiChannel = 0;
    std::vector<MidiInputState> midiInputs;
};

// Reads a settings text. A defect is reported on standard error ("Error in
// standalone settings : ...") and gives the defaults, except a MIDI entry
// that is not a boolean, which keeps what was read before it.
StandaloneSettings ParseStandaloneSettings(const std::string& text);

// The user's folder for the standalone program's data: the configuration
// folder ($XDG_CONFIG_HOME, else ~/.config) / "Quorvane" / "Velmora XJ-3".
std::string getStandaloneDataFolder();
// That folder's "Settings/Standalone Settings.json".
std::string StandaloneSettingsPath();

class AudioMidiSetup : public juce::ChangeBroadcaster, public juce::ChangeListener, public juce::Timer {
public:
    static constexpr int32_t kHighestMidiChannel = 16;

    // Loads the settings, enables the MIDI inputs as they say (new devices
    // on), and starts watching the MIDI device list.
    AudioMidiSetup(juce::AudioDeviceManager& deviceManager, juce::MidiInputCallback* midiCallback);
    ~AudioMidiSetup() override;
    AudioMidiSetup(const AudioMidiSetup&) = delete;
    AudioMidiSetup& operator=(const AudioMidiSetup&) = delete;

    // The settings file's content, or the defaults (missing file: silently).
    static StandaloneSettings LoadSettings();
    // Writes the current choices; a folder or file that cannot be made is
    // passed over silently.
    void SaveSettings();

    // ---- audio device type and output device
    std::vector<std::string> GetAudioDeviceTypeList() const;
    std::string GetCurrentAudioDeviceType() const;
    void SetCurrentAudioDeviceType(const std::string& name);
    std::vector<std::string> GetAudioDeviceOutputsList() const;
    std::string GetCurrentAudioDeviceOutputName() const;
    void SetCurrentAudioDeviceOutputName(const std::string& name);

    // ---- outputs, as stereo pairs ("1/2", "3/4", ...)
    std::vector<std::string> GetAudioOutputChannels() const;
    bool IsAudioOutputChannelEnabled(int32_t pair) const;
    // The first active pair; -1 when none, 0 without a device.
    int32_t GetOutputChannelIndex() const;
    // Makes the pair the only active one, whatever the flag. A pair the
    // device does not have changes nothing.
    void SetOutputChannelEnabled(int32_t pair, bool enabled);

    // ---- sample rate and buffer size
    std::vector<double> GetAudioDeviceSamplingRateList() const;
    double GetCurrentAudioDeviceSamplingRate() const;
    void SetCurrentAudioDeviceSamplingRate(double rate);
    std::vector<int32_t> GetAudioDeviceBufferSizeList() const;
    int32_t GetCurrentAudioDeviceBufferSize() const;
    void SetCurrentAudioDeviceBufferSize(int32_t size);

    // ---- MIDI
    // 0 (all channels), then 1 to 16.
    std::vector<int32_t> GetMidiChannelList() const;
    int32_t GetMidiChannel() const { return midiChannel_.load(std::memory_order_relaxed); }
    // Values outside 0 to 16 are clamped: a channel no message can carry
    // would silence the instrument.
    void SetMidiChannel(int32_t channel);
    std::vector<std::string> GetMidiInputList() const;
    bool IsMidiInputEnabled(const std::string& name) const;
    // Stores the flag in the input's saved state when it has one, then
    // applies it.
    void SetMidiInputEnabled(const std::string& name, bool enabled);
    // Enables or disables the input and its callback; the saved states stay.
    void ApplyMidiInputState(const std::string& name, bool enabled);
    struct MidiListChange {
        std::vector<std::string> newNames;
        bool changed = false;
    };
    MidiListChange RefreshMidiInputList();
    // The comparison RefreshMidiInputList makes between the names last seen
    // and the names present now.
    static MidiListChange CompareMidiInputLists(const std::vector<std::string>& known,
                                               const std::vector<std::string>& current);

    // ---- what keeps the instrument from sounding or hearing a keyboard
    // True while an audio output device is open.
    bool AudioOutputOpen() const;
    // True when some device type lists an output device (found or not open).
    bool AnyAudioOutputListed() const;
    // Looks again for the devices of every type: one plugged in since the
    // last look can then be chosen.
    void RescanAudioDevices();
    // Whether the ALSA sequencer, through which every MIDI input comes, can
    // be opened. Looked at when the setup is made and, while it cannot,
    // once a second (a change is broadcast).
    bool MidiSystemAvailable() const { return midiSystemAvailable_; }
    // What the window and the setup panel say about the audio output and the
    // MIDI inputs; empty when there is nothing to say.
    enum class Place { kWindow, kPanel };
    std::string AudioOutputProblem(Place place) const;
    std::string MidiInputProblem(Place place) const;
    // Replaces the look at the sequencer (tests); null restores it.
    static void SetMidiSystemProbe(bool (*probe)());

    const std::vector<StandaloneSettings::MidiInputState>& MidiInputStates() const { return midiInputStates_; }
    juce::AudioDeviceManager& DeviceManager() { return deviceManager_; }

    void changeListenerCallback(juce::ChangeBroadcaster* source) override;
    void timerCallback() override;

private:
    const StandaloneSettings::MidiInputState* FindState(const std::string& name) const;
    juce::String MidiInputIdentifier(const std::string& name) const;

    juce::AudioDeviceManager& deviceManager_;
    juce::MidiInputCallback* midiCallback_;
    std::vector<std::string> knownMidiInputs_;
    bool savedSettingsApplied_ = false;
    std::string audioDevice_;
    std::string audioOutput_;
    int32_t outputChannelIndex_ = 0;
    double samplingRate_ = 0.0;
    int32_t bufferSize_ = 0;
    // Read by the MIDI input thread for every message.
    std::atomic<int32_t> midiChannel_{0};
    std::vector<StandaloneSettings::MidiInputState> midiInputStates_;
    bool midiSystemAvailable_ = true;
};

}  // namespace qvn
