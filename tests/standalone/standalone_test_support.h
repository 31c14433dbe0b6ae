#pragma once
// Shared pieces of the standalone program's tests: JUCE for the whole test
// process, a private configuration folder, and an audio device type whose
// one device plays only when the test asks it for a block.
#include <gtest/gtest.h>

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/juce_wait.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"

namespace standalonetest {

// $XDG_CONFIG_HOME pointed at a fresh folder for a scope.
class ConfigFolder {
public:
    const std::string& Path() const { return folder_.path(); }
    std::string SettingsFile() const { return folder_ / "Quorvane/Velmora XJ-3/Settings/Standalone Settings.json"; }
    void WriteSettings(const std::string& text) const {
        std::filesystem::create_directories(std::filesystem::path(SettingsFile()).parent_path());
        std::ofstream(SettingsFile(), std::ios::binary) << text;
    }
    std::string ReadSettings() const {
        std::ifstream in(SettingsFile(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    xj3test::TempFolder folder_;
    xj3test::ScopedEnv env_{"XDG_CONFIG_HOME", folder_.path()};
};

// A device with n outputs, rates 44100 and 48000 and buffers of 256 and 512
// frames. It calls its callback only from RunBlock, on the caller's thread.
class NullAudioDevice : public juce::AudioIODevice {
public:
    explicit NullAudioDevice(int outputs) : AudioIODevice("Null Output", "Null"), outputs_(outputs) {}
    ~NullAudioDevice() override { close(); }

    juce::StringArray getOutputChannelNames() override {
        juce::StringArray names;
        for (int i = 0; i < outputs_; ++i) names.add("Out " + juce::String(i + 1));
        return names;
    }
    juce::StringArray getInputChannelNames() override { return {}; }
    juce::Array<double> getAvailableSampleRates() override { return {44100.0, 48000.0}; }
    juce::Array<int> getAvailableBufferSizes() override { return {256, 512}; }
    int getDefaultBufferSize() override { return 512; }
    juce::String open(const juce::BigInteger&, const juce::BigInteger& outputs, double rate, int buffer) override {
        active_ = outputs;
        active_.setRange(outputs_, 64, false);
        rate_ = rate > 0 ? rate : 44100.0;
        buffer_ = buffer > 0 ? buffer : 512;
        open_ = true;
        return {};
    }
    void close() override {
        stop();
        open_ = false;
    }
    bool isOpen() override { return open_; }
    void start(juce::AudioIODeviceCallback* callback) override {
        if (!callback) return;
        callback->audioDeviceAboutToStart(this);
        callback_ = callback;
    }
    void stop() override {
        if (auto* c = callback_) {
            callback_ = nullptr;
            c->audioDeviceStopped();
        }
    }
    bool isPlaying() override { return callback_ != nullptr; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return buffer_; }
    double getCurrentSampleRate() override { return rate_; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return active_; }
    juce::BigInteger getActiveInputChannels() const override { return {}; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

    // One block through the callback; the active outputs' samples.
    std::vector<std::vector<float>> RunBlock() {
        const int n = active_.countNumberOfSetBits();
        std::vector<std::vector<float>> out(static_cast<size_t>(n), std::vector<float>(static_cast<size_t>(buffer_), 1.0f));
        std::vector<float*> pointers;
        for (auto& channel : out) pointers.push_back(channel.data());
        if (callback_)
            callback_->audioDeviceIOCallbackWithContext(nullptr, 0, pointers.data(), n, buffer_,
                                                        juce::AudioIODeviceCallbackContext{});
        return out;
    }

private:
    int outputs_;
    juce::BigInteger active_;
    double rate_ = 44100.0;
    int buffer_ = 512;
    bool open_ = false;
    juce::AudioIODeviceCallback* callback_ = nullptr;
};

// What a device type offers: its one device, nothing (a machine without a
// sound card, JACK not running), or a device that is listed but cannot be
// opened (taken by another program).
enum class NullDevices { kOne, kNone, kOneThatFails };

class NullAudioDeviceType : public juce::AudioIODeviceType {
public:
    explicit NullAudioDeviceType(int outputs = 4, NullDevices devices = NullDevices::kOne)
        : AudioIODeviceType("Null"), outputs_(outputs), devices_(devices), scanned_(devices) {}
    // A device plugged in: listed from the next scan on.
    void Connect() { devices_ = NullDevices::kOne; }
    void scanForDevices() override { scanned_ = devices_; }
    juce::StringArray getDeviceNames(bool wantInputs) const override {
        return wantInputs || scanned_ == NullDevices::kNone ? juce::StringArray() : juce::StringArray("Null Output");
    }
    int getDefaultDeviceIndex(bool forInput) const override { return forInput ? -1 : 0; }
    int getIndexOfDevice(juce::AudioIODevice* device, bool asInput) const override {
        return device && !asInput ? 0 : -1;
    }
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice(const juce::String& output, const juce::String&) override {
        if (scanned_ != NullDevices::kOne) return nullptr;
        return output.isEmpty() || output == "Null Output" ? new NullAudioDevice(outputs_) : nullptr;
    }

private:
    int outputs_;
    NullDevices devices_;
    NullDevices scanned_;
};

inline NullAudioDevice* CurrentNullDevice(juce::AudioDeviceManager& manager) {
    return dynamic_cast<NullAudioDevice*>(manager.getCurrentAudioDevice());
}

}  // namespace standalonetest
