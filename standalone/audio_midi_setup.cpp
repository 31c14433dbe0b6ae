/*
 * Joins the standalone program's saved settings to the live juce::AudioDeviceManager. The
 * constructor reads a JSON file, applies its MIDI part at once and holds the audio part in members
 * until the manager's first change message, when changeListenerCallback applies it. The audio
 * getters ask the manager, not those members, so SaveSettings writes what is in force. MIDI inputs
 * are remembered by name, and a one-second timer compares the present names with knownMidiInputs_
 * to connect devices that appear later. News for the listeners goes out through sendChangeMessage.
 */
#include "standalone/audio_midi_setup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>

#if defined(__linux__)
#include <alsa/asoundlib.h>
#endif

#include "platform/os.h"

namespace qvn {

namespace {

using Json = nlohmann::json;

// Written by SaveSettings and compared for exact equality when parsing, so changing it makes files
// saved earlier fall back to the defaults.
constexpr const char* kSettingsVersion = "0.0.1";
constexpr const char* kSettingsFileName = "Standalone Settings.json";
// Far above any file this program writes.
constexpr off_t kMaxSettingsBytes = 1 << 20;

// Returns a fresh default object, so a rejected file contributes nothing: fields that were already
// parsed are dropped with it.
StandaloneSettings Reject(const char* what) {
    std::fprintf(stderr, "Error in standalone settings : %s\n", what);
    return StandaloneSettings{};
}

// Looks a key up without inserting it. The pointer refers into the object and holds only while
// that object lives unchanged.
const Json* Member(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Missing, null, or an empty array or object.
bool Absent(const Json* value) {
    // An empty string, 0 or false counts as present, so a version of "" is reported as wrong, not
    // as missing.
    return !value || value->is_null() || ((value->is_array() || value->is_object()) && value->empty());
}

// A JSON number as a 32-bit integer: the fraction dropped, out-of-range
// values held at the ends of the range.
int32_t ToInt32(const Json& value) {
    // The caller must have checked for a number or a boolean: get<double>() below throws on other
    // types. A midi_channel of true becomes 1.
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    // The parser stores integers without a minus sign as unsigned, so this branch takes the
    // negative ones: -3000000000 is held at -2147483648. The others go through double below, which
    // is exact far beyond the 32-bit range.
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        const int64_t v = value.get<int64_t>();
        return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                        std::numeric_limits<int32_t>::max()));
    }
    // 512.9 becomes 512, and 3000000000 is held at 2147483647.
    const double v = std::trunc(value.get<double>());
    // Written as a negation so that a NaN, for which each comparison is false, also ends here. The
    // cast below then sees only values that fit; for others it would be undefined.
    if (!(v > std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    if (!(v < std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(v);
}

#if defined(__linux__)
void SilentAlsaErrors(const char*, int, const char*, int, const char*, ...) {}
#endif

// Every MIDI input comes through the ALSA sequencer: without it there is no
// input to list, and nothing else says why. ALSA's own complaint is kept off
// standard error; the window says it instead.
bool ProbeAlsaSequencer() {
#if defined(__linux__)
    // The error handler is global to the ALSA library, so the previous one is put back before
    // returning; otherwise later ALSA errors from elsewhere in the process would vanish too.
    const snd_lib_error_handler_t previous = snd_lib_error;
    snd_lib_error_set_handler(&SilentAlsaErrors);
    snd_seq_t* sequencer = nullptr;
    // Opening is the whole test: the handle is closed at once and no port is created.
    const bool opened = snd_seq_open(&sequencer, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK) >= 0;
    if (opened) snd_seq_close(sequencer);
    snd_lib_error_set_handler(previous);
    return opened;
#else
    return true;
#endif
}

// Null selects the real ALSA probe. The constructor already asks for an answer, so a replacement
// must be set before the object is built to affect its first state.
bool (*g_midiSystemProbe)() = nullptr;

bool MidiSystemAnswers() { return g_midiSystemProbe ? g_midiSystemProbe() : ProbeAlsaSequencer(); }

std::vector<std::string> ToStrings(const juce::StringArray& names) {
    std::vector<std::string> out;
    out.reserve(static_cast<size_t>(names.size()));
    for (const juce::String& n : names) out.push_back(n.toStdString());
    return out;
}

}  // namespace

// Checks run from top to bottom, and the first failure in the version, audio or channel part gives
// back the defaults. The MIDI map is treated more mildly: a bad entry there ends the reading of
// the map but keeps everything read before it.
StandaloneSettings ParseStandaloneSettings(const std::string& text) {
    // With the last argument false, malformed text yields a discarded value instead of an
    // exception.
    Json root = Json::parse(text, nullptr, false);
    if (root.is_discarded()) return Reject("Parsing error.");
    // A file holding just null is handled as an empty object and so is reported as having no
    // version.
    if (root.is_null()) root = Json::object();
    if (!root.is_object()) return Reject("The settings are not a JSON object.");

    const Json* version = Member(root, "version");
    if (Absent(version)) return Reject("No version.");
    if (!version->is_string() || version->get<std::string>() != kSettingsVersion)
        return Reject("Wrong settings version.");

    const Json* audio = Member(root, "audio");
    if (Absent(audio)) return Reject("No audio settings.");
    if (!audio->is_object()) return Reject("Wrong audio settings.");
    // Presence must be settled before the lookups below: operator[] on a const object has
    // undefined behaviour for a missing key.
    for (const char* key : {"audio_device", "audio_output", "sampling_rate", "buffer_size"}) {
        const Json* v = Member(*audio, key);
        if (!v || v->is_null()) return Reject("Wrong audio settings.");
    }
    const Json& device = (*audio)["audio_device"];
    const Json& output = (*audio)["audio_output"];
    const Json& rate = (*audio)["sampling_rate"];
    const Json& buffer = (*audio)["buffer_size"];
    if (!device.is_string() || !output.is_string() || !rate.is_number() || !buffer.is_number())
        return Reject("Wrong audio setting value.");

    StandaloneSettings s;
    s.audioDevice = device.get<std::string>();
    s.audioOutput = output.get<std::string>();
    s.samplingRate = rate.get<double>();
    s.bufferSize = ToInt32(buffer);
    // Optional: if the key is missing or not a number, the default stays. GetOutputChannelIndex
    // gives -1 when no pair is active and that value can be saved; it is read back as the first
    // pair, since SetOutputChannelEnabled ignores negative pairs.
    if (const Json* index = Member(*audio, "output_channel_index"); index && index->is_number()) {
        s.outputChannelIndex = ToInt32(*index);
        if (s.outputChannelIndex == -1) s.outputChannelIndex = 0;
    }
    // The key may be missing, but if it is there it must be a number or a boolean; even null
    // rejects the file. The range is not checked here because SetMidiChannel clamps it.
    if (const Json* channel = Member(root, "midi_channel")) {
        if (!channel->is_number() && !channel->is_boolean()) return Reject("Wrong midi channel.");
        s.midiChannel = ToInt32(*channel);
    }

    const Json* midi = Member(root, "midi");
    if (!midi || midi->is_null()) return Reject("No midi settings.");
    if (!midi->is_object()) return Reject("Wrong midi settings.");
    // Entries come in key order, not file order. With "A": true, "B": 1, "C": false, the loop
    // keeps A and stops at B; the settings are still returned, with the audio part intact.
    for (auto it = midi->begin(); it != midi->end(); ++it) {
        if (!it->is_boolean()) {
            std::fprintf(stderr, "Error in standalone settings : Wrong midi settings.\n");
            break;
        }
        s.midiInputs.push_back({it.key(), it->get<bool>()});
    }
    return s;
}

std::string getStandaloneDataFolder() { return os::AppDataFolder() + "/Quorvane/Velmora XJ-3"; }

std::string StandaloneSettingsPath() { return getStandaloneDataFolder() + "/Settings/" + kSettingsFileName; }

// ---- construction and files ------------------------------------------------------------------

AudioMidiSetup::AudioMidiSetup(juce::AudioDeviceManager& deviceManager, juce::MidiInputCallback* midiCallback)
    : deviceManager_(deviceManager), midiCallback_(midiCallback) {
    // Registered before the settings are read; the audio values stored below wait for the first
    // message that arrives through this registration.
    deviceManager_.addChangeListener(this);
    // Taken before the timer starts, so that its first tick reports only devices that came or went
    // since now.
    knownMidiInputs_ = GetMidiInputList();
    StandaloneSettings s = LoadSettings();
    audioDevice_ = s.audioDevice;
    audioOutput_ = s.audioOutput;
    outputChannelIndex_ = s.outputChannelIndex;
    samplingRate_ = s.samplingRate;
    bufferSize_ = s.bufferSize;
    SetMidiChannel(s.midiChannel);
    midiInputStates_ = std::move(s.midiInputs);
    // The stored states are already in midiInputStates_, so they are only applied. Names without a
    // connected device are skipped here and picked up by the timer when the device appears.
    for (const auto& state : midiInputStates_) ApplyMidiInputState(state.name, state.enabled);
    // An input the file does not mention is switched on, so a new keyboard plays without a visit
    // to the setup panel.
    for (const std::string& name : knownMidiInputs_)
        if (!FindState(name)) SetMidiInputEnabled(name, true);
    midiSystemAvailable_ = MidiSystemAnswers();
    startTimer(1000);
}

AudioMidiSetup::~AudioMidiSetup() {
    // Both sources of callbacks are cut off before the members go, so neither the timer nor the
    // device manager can call into a half-destroyed object.
    stopTimer();
    deviceManager_.removeChangeListener(this);
}

StandaloneSettings AudioMidiSetup::LoadSettings() {
    // Only a regular file is read: a folder or a pipe in its place is
    // reported (opening does not wait for a pipe's writer), and the defaults
    // are used.
    const std::string path = StandaloneSettingsPath();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return StandaloneSettings{};  // no file: the defaults, silently
    struct stat st {};
    // Asked of the open descriptor, not of the path, so the file examined is the one that is read
    // even if the path changes meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Reject("the settings path is not a file; the defaults are used");
    }
    if (st.st_size > kMaxSettingsBytes) {
        ::close(fd);
        return Reject("the settings file is too large; the defaults are used");
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return StandaloneSettings{};
        }
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
        // Checked again while reading, because the file may have grown since fstat gave its size.
        if (text.size() > static_cast<size_t>(kMaxSettingsBytes)) {
            ::close(fd);
            return Reject("the settings file is too large; the defaults are used");
        }
    }
    ::close(fd);
    return ParseStandaloneSettings(text);
}

// Without a current device type the getters give empty names and zeros. Those are saved as they
// are, and on the next start the empty names tell changeListenerCallback that there is nothing to
// apply.
void AudioMidiSetup::SaveSettings() {
    Json root = Json::object();
    root["version"] = kSettingsVersion;
    root["audio"] = Json{{"audio_device", GetCurrentAudioDeviceType()},
                         {"audio_output", GetCurrentAudioDeviceOutputName()},
                         {"sampling_rate", GetCurrentAudioDeviceSamplingRate()},
                         {"buffer_size", GetCurrentAudioDeviceBufferSize()},
                         {"output_channel_index", GetOutputChannelIndex()}};
    root["midi_channel"] = GetMidiChannel();
    Json midi = Json::object();
    const std::vector<std::string> present = GetMidiInputList();
    for (const std::string& name : present) midi[name] = IsMidiInputEnabled(name);
    // An input that is unplugged now keeps its remembered state. If "Keys" was loaded as false and
    // is absent, false is written again, whereas asking the device manager would give false for
    // any absent device, even one remembered as true.
    for (const auto& state : midiInputStates_)
        if (std::find(present.begin(), present.end(), state.name) == present.end()) midi[state.name] = state.enabled;
    root["midi"] = std::move(midi);

    const std::filesystem::path folder = std::filesystem::path(getStandaloneDataFolder()) / "Settings";
    std::error_code ignored;
    // The error_code form does not throw. If the folder cannot be made, opening the temporary file
    // fails and the save ends there.
    std::filesystem::create_directories(folder, ignored);
    // Written beside the file and then moved over it, so that an interrupted
    // write never leaves half a file behind.
    const std::filesystem::path file = folder / kSettingsFileName;
    std::filesystem::path temporary = file;
    temporary += ".new";
    // Device names that are not valid UTF-8 are written with U+FFFD.
    const std::string text = root.dump(4, ' ', false, Json::error_handler_t::replace) + "\n";
    // A fresh file of our own: whatever an earlier run left under the
    // temporary name (a pipe would block the write) goes first, and nothing
    // there is followed or reused.
    ::unlink(temporary.c_str());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) return;
    size_t done = 0;
    // write may take fewer bytes than offered, so the loop goes on from where it stopped. An error
    // leaves done short of the size, which the check after the loop catches.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only on close, so its result counts before the old
    // file is replaced.
    const bool closed = ::close(fd) == 0;
    if (done != text.size() || !closed) {
        std::filesystem::remove(temporary, ignored);
        return;
    }
    // Both names are in the same folder, so the rename replaces the old file in one step. The call
    // clears the error code on success, so an earlier failure held in it cannot be mistaken for
    // one of this call.
    std::filesystem::rename(temporary, file, ignored);
    if (ignored) {
        std::fprintf(stderr, "Error in standalone settings : %s cannot be replaced; the settings were not saved\n",
                     file.c_str());
        std::filesystem::remove(temporary, ignored);
    }
}

// ---- audio device type and output device -----------------------------------------------------

std::vector<std::string> AudioMidiSetup::GetAudioDeviceTypeList() const {
    std::vector<std::string> out;
    for (juce::AudioIODeviceType* type : deviceManager_.getAvailableDeviceTypes())
        out.push_back(type->getTypeName().toStdString());
    return out;
}

std::string AudioMidiSetup::GetCurrentAudioDeviceType() const {
    return deviceManager_.getCurrentDeviceTypeObject() ? deviceManager_.getCurrentAudioDeviceType().toStdString()
                                                       : std::string();
}

// The second argument marks the type as chosen by the user, not merely picked by the manager.
void AudioMidiSetup::SetCurrentAudioDeviceType(const std::string& name) {
    deviceManager_.setCurrentAudioDeviceType(juce::String(name), true);
}

std::vector<std::string> AudioMidiSetup::GetAudioDeviceOutputsList() const {
    juce::AudioIODeviceType* type = deviceManager_.getCurrentDeviceTypeObject();
    // The argument false asks for output names; true would list inputs.
    return type ? ToStrings(type->getDeviceNames(false)) : std::vector<std::string>();
}

std::string AudioMidiSetup::GetCurrentAudioDeviceOutputName() const {
    if (!deviceManager_.getCurrentDeviceTypeObject()) return {};
    return deviceManager_.getAudioDeviceSetup().outputDeviceName.toStdString();
}

void AudioMidiSetup::SetCurrentAudioDeviceOutputName(const std::string& name) {
    if (!deviceManager_.getCurrentDeviceTypeObject()) return;
    const std::vector<std::string> outputs = GetAudioDeviceOutputsList();
    // A saved device that is not connected is ignored, leaving the present output in use.
    if (std::find(outputs.begin(), outputs.end(), name) == outputs.end()) return;
    juce::AudioDeviceManager::AudioDeviceSetup setup = deviceManager_.getAudioDeviceSetup();
    setup.outputDeviceName = juce::String(name);
    // The channel mask belonged to the previous device, so the new one starts with its default
    // channels. A particular pair has to be selected after this call, not before.
    setup.useDefaultOutputChannels = true;
    deviceManager_.setAudioDeviceSetup(setup, true);
}

// ---- outputs as stereo pairs -----------------------------------------------------------------

std::vector<std::string> AudioMidiSetup::GetAudioOutputChannels() const {
    std::vector<std::string> pairs;
    juce::AudioIODevice* device = deviceManager_.getCurrentAudioDevice();
    if (!device) return pairs;
    // Integer division drops an unpaired last channel: six channels give 1/2, 3/4 and 5/6, five
    // give only the first two, and a mono device gives none.
    const int n = device->getOutputChannelNames().size();
    for (int i = 0; i < n / 2; ++i) pairs.push_back(std::to_string(2 * i + 1) + "/" + std::to_string(2 * i + 2));
    return pairs;
}

bool AudioMidiSetup::IsAudioOutputChannelEnabled(int32_t pair) const {
    juce::AudioIODevice* device = deviceManager_.getCurrentAudioDevice();
    // The upper bound keeps 2 * pair + 1 far from integer overflow. Channels beyond the device's
    // own simply read as inactive.
    if (!device || pair < 0 || pair > (1 << 20)) return false;
    const juce::BigInteger active = device->getActiveOutputChannels();
    return active[2 * pair] && active[2 * pair + 1];
}

// Gives the first pair whose left channel is active: with channels 2 and 3 active, counted from 0,
// the result is 1. Without a device it is 0; with a device but no such pair it is -1.
int32_t AudioMidiSetup::GetOutputChannelIndex() const {
    juce::AudioIODevice* device = deviceManager_.getCurrentAudioDevice();
    if (!device) return 0;
    const int n = device->getOutputChannelNames().size();
    const juce::BigInteger active = device->getActiveOutputChannels();
    for (int i = 0; i < n / 2; ++i)
        if (active[2 * i]) return i;
    return -1;
}

// Selects the pair as the only active output. The flag is not read, so the call made while
// applying the settings selects its pair although it passes false.
void AudioMidiSetup::SetOutputChannelEnabled(int32_t pair, bool) {
    if (!deviceManager_.getCurrentDeviceTypeObject()) return;
    juce::AudioIODevice* device = deviceManager_.getCurrentAudioDevice();
    if (!device) return;
    const int n = device->getOutputChannelNames().size();
    // A pair the device does not have (a stale file, a script's typo) would
    // leave no output active at all.
    if (pair < 0 || pair >= n / 2) return;
    juce::AudioDeviceManager::AudioDeviceSetup setup = deviceManager_.getAudioDeviceSetup();
    // For pair 1 of a six-channel device, bits 0 to 5 are cleared, then bits 2 and 3 are set.
    setup.outputChannels.setRange(0, n, false);
    setup.outputChannels.setBit(2 * pair);
    setup.outputChannels.setBit(2 * pair + 1);
    // Otherwise the device manager would use its default channels in place of this mask.
    setup.useDefaultOutputChannels = false;
    deviceManager_.setAudioDeviceSetup(setup, true);
}

// ---- sample rate and buffer size --------------------------------------------------------------

std::vector<double> AudioMidiSetup::GetAudioDeviceSamplingRateList() const {
    std::vector<double> out;
    if (juce::AudioIODevice* device = deviceManager_.getCurrentAudioDevice())
        for (double r : device->getAvailableSampleRates()) out.push_back(r);
    return out;
}

double AudioMidiSetup::GetCurrentAudioDeviceSamplingRate() const {
    if (!deviceManager_.getCurrentDeviceTypeObject()) return 0.0;
    return deviceManager_.getAudioDeviceSetup().sampleRate;
}

void AudioMidiSetup::SetCurrentAudioDeviceSamplingRate(double rate) {
    if (!deviceManager_.getCurrentDeviceTypeObject()) return;
    // The setup is a copy: one field is changed and the whole is handed back, so the device name,
    // buffer size and channels carry over.
    juce::AudioDeviceManager::AudioDeviceSetup setup = deviceManager_.getAudioDeviceSetup();
    setup.sampleRate = rate;
    deviceManager_.setAudioDeviceSetup(setup, true);
}

std::vector<int32_t> AudioMidiSetup::GetAudioDeviceBufferSizeList() const {
    std::vector<int32_t> out;
    if (juce::AudioIODevice* device = deviceManager_.getCurrentAudioDevice())
        for (int s : device->getAvailableBufferSizes()) out.push_back(s);
    return out;
}

int32_t AudioMidiSetup::GetCurrentAudioDeviceBufferSize() const {
    if (!deviceManager_.getCurrentDeviceTypeObject()) return 0;
    return deviceManager_.getAudioDeviceSetup().bufferSize;
}

void AudioMidiSetup::SetCurrentAudioDeviceBufferSize(int32_t size) {
    if (!deviceManager_.getCurrentDeviceTypeObject()) return;
    juce::AudioDeviceManager::AudioDeviceSetup setup = deviceManager_.getAudioDeviceSetup();
    setup.bufferSize = size;
    deviceManager_.setAudioDeviceSetup(setup, true);
}

// ---- MIDI ---------------------------------------------------------------------------------------

std::vector<int32_t> AudioMidiSetup::GetMidiChannelList() const {
    std::vector<int32_t> out;
    for (int32_t c = 0; c <= kHighestMidiChannel; ++c) out.push_back(c);
    return out;
}

void AudioMidiSetup::SetMidiChannel(int32_t channel) {
    // Values from the file or a caller may lie outside the range and are held at its ends. Relaxed
    // order is enough because no other data is published together with the channel.
    midiChannel_.store(std::clamp<int32_t>(channel, 0, kHighestMidiChannel), std::memory_order_relaxed);
}

std::vector<std::string> AudioMidiSetup::GetMidiInputList() const {
    std::vector<std::string> out;
    for (const juce::MidiDeviceInfo& info : juce::MidiInput::getAvailableDevices()) out.push_back(info.name.toStdString());
    return out;
}

// Settings and callers use names, while JUCE addresses inputs by identifier. If two devices share
// a name, the first listed is used; an empty result means that none is connected.
juce::String AudioMidiSetup::MidiInputIdentifier(const std::string& name) const {
    for (const juce::MidiDeviceInfo& info : juce::MidiInput::getAvailableDevices())
        if (info.name.toStdString() == name) return info.identifier;
    return {};
}

bool AudioMidiSetup::IsMidiInputEnabled(const std::string& name) const {
    const juce::String id = MidiInputIdentifier(name);
    return id.isNotEmpty() && deviceManager_.isMidiInputDeviceEnabled(id);
}

// The pointer leads into midiInputStates_ and must not be kept across a change of that vector.
const StandaloneSettings::MidiInputState* AudioMidiSetup::FindState(const std::string& name) const {
    for (const auto& state : midiInputStates_)
        if (state.name == name) return &state;
    return nullptr;
}

void AudioMidiSetup::SetMidiInputEnabled(const std::string& name, bool enabled) {
    // The remembered state is updated even when the device is absent, so the choice takes effect
    // when the timer sees it return.
    for (auto& state : midiInputStates_)
        if (state.name == name) state.enabled = enabled;
    ApplyMidiInputState(name, enabled);
}

void AudioMidiSetup::ApplyMidiInputState(const std::string& name, bool enabled) {
    const juce::String id = MidiInputIdentifier(name);
    if (id.isEmpty()) return;
    deviceManager_.setMidiInputDeviceEnabled(id, enabled);
    // Removed first: a second registration would deliver every message twice.
    if (midiCallback_) {
        deviceManager_.removeMidiInputDeviceCallback(id, midiCallback_);
        if (enabled) deviceManager_.addMidiInputDeviceCallback(id, midiCallback_);
    }
}

// Names gone from the list set changed but give no new names. Known A, B against current B, C
// yields the new name C; A, B against A yields none, though changed is true. The comparison
// includes order and repeats, so a second device of a known name is a change without a new name.
AudioMidiSetup::MidiListChange AudioMidiSetup::CompareMidiInputLists(const std::vector<std::string>& known,
                                                                     const std::vector<std::string>& current) {
    MidiListChange change;
    for (const std::string& name : current)
        if (std::find(known.begin(), known.end(), name) == known.end()) change.newNames.push_back(name);
    change.changed = known != current;
    return change;
}

AudioMidiSetup::MidiListChange AudioMidiSetup::RefreshMidiInputList() {
    std::vector<std::string> current = GetMidiInputList();
    MidiListChange change = CompareMidiInputLists(knownMidiInputs_, current);
    // Storing the new list means that each change is reported once. A caller other than the timer
    // must therefore connect the new names itself, as the next tick will no longer see them as
    // new.
    if (change.changed) knownMidiInputs_ = std::move(current);
    return change;
}

// ---- what keeps the instrument from sounding or hearing a keyboard ------------------------------

bool AudioMidiSetup::AudioOutputOpen() const {
    juce::AudioIODevice* device = deviceManager_.getCurrentAudioDevice();
    return device && device->isOpen();
}

bool AudioMidiSetup::AnyAudioOutputListed() const {
    // Looks through all device types, not just the current one, so that an output reachable by
    // switching the type is not reported as missing.
    for (juce::AudioIODeviceType* type : deviceManager_.getAvailableDeviceTypes())
        if (!type->getDeviceNames(false).isEmpty()) return true;
    return false;
}

void AudioMidiSetup::RescanAudioDevices() {
    // getDeviceNames answers from the last scan, so an output plugged in later is listed only
    // after this.
    for (juce::AudioIODeviceType* type : deviceManager_.getAvailableDeviceTypes()) type->scanForDevices();
}

// Empty text means there is no problem. The two messages separate having nothing to choose from
// having chosen nothing, and the place decides whether the user is sent to SETUP or is already
// there.
std::string AudioMidiSetup::AudioOutputProblem(Place place) const {
    if (AudioOutputOpen()) return {};
    const char* where = place == Place::kWindow ? "in SETUP" : "here";
    if (!AnyAudioOutputListed())
        return std::string("No audio output device found. Connect one, or start JACK, then choose it ") + where + ".";
    return std::string("No audio output device is open. Choose one ") + where + ".";
}

std::string AudioMidiSetup::MidiInputProblem(Place place) const {
    // Uses the answer stored by the constructor or the timer, so asking for the text does not open
    // the sequencer again.
    if (!midiSystemAvailable_) {
        if (place == Place::kPanel) return "The ALSA sequencer is not available: no MIDI input can be used.";
        return "No MIDI input: the ALSA sequencer is not available, so no keyboard can play the instrument. "
               "Load the snd-seq kernel module to use one.";
    }
    // A missing keyboard is mentioned only in the panel; the window stays quiet, since the
    // instrument can run without one.
    if (place == Place::kPanel && GetMidiInputList().empty())
        return "No MIDI input device found. Connect one; it appears here.";
    return {};
}

void AudioMidiSetup::SetMidiSystemProbe(bool (*probe)()) { g_midiSystemProbe = probe; }

// ---- notifications --------------------------------------------------------------------------------

void AudioMidiSetup::changeListenerCallback(juce::ChangeBroadcaster*) {
    if (savedSettingsApplied_) {
        sendChangeMessage();
        return;
    }
    // Set before anything is applied: the setters below make the device manager send further
    // change messages, and those must take the short path above instead of applying the saved
    // values again over later choices.
    savedSettingsApplied_ = true;
    if (audioDevice_.empty() || audioOutput_.empty()) {
        // Nothing saved to apply. The change is still news to the panel and
        // the scripts: when no device could be opened at the start, it is the
        // first device the musician chose.
        sendChangeMessage();
        return;
    }
    // The order matters. The output name is looked up among the devices of the current type, and
    // selecting an output returns it to default channels, so the type comes first and the channel
    // pair last.
    SetCurrentAudioDeviceType(audioDevice_);
    SetCurrentAudioDeviceOutputName(audioOutput_);
    // Zero is what the getter gives when there was no device type at saving time, so it means that
    // no rate was saved; the buffer size is treated alike.
    if (samplingRate_ != 0.0 && !std::isnan(samplingRate_)) SetCurrentAudioDeviceSamplingRate(samplingRate_);
    if (bufferSize_ != 0) SetCurrentAudioDeviceBufferSize(bufferSize_);
    SetOutputChannelEnabled(outputChannelIndex_, false);
    sendChangeMessage();
}

void AudioMidiSetup::timerCallback() {
    // A sequencer that comes (a module loaded) ends the notice; its devices
    // are then found below as new ones.
    if (!midiSystemAvailable_ && MidiSystemAnswers()) {
        midiSystemAvailable_ = true;
        sendChangeMessage();
    }
    const MidiListChange change = RefreshMidiInputList();
    if (!change.changed) return;
    for (const std::string& name : change.newNames) {
        // A returning device gets its remembered state, so one the user switched off stays off.
        // Only a name without an entry is switched on by default.
        if (const auto* state = FindState(name)) ApplyMidiInputState(name, state->enabled);
        else SetMidiInputEnabled(name, true);
    }
    // Also sent when devices have only gone, so that listeners can drop them from their lists.
    sendChangeMessage();
}

}  // namespace qvn
