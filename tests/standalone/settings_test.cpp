// "Standalone Settings.json": the loader's messages and fall-backs on
// malformed files, the written file's shape and place, and the device
// choices of qvn::AudioMidiSetup over a test device.
#include <gmock/gmock.h>

#include <memory>

#include "standalone/audio_midi_setup.h"
#include "standalone_test_support.h"

using namespace standalonetest;
using qvn::StandaloneSettings;
using testing::HasSubstr;

namespace {

// Follows the settings from JSON text to the open device and back to the file. The parsing tests
// feed text directly to the loader and compare both the resulting values and what it prints. The
// later tests build an AudioMidiSetup over a device manager, where the order matters: the settings
// file is written first, then the setup is constructed, then the device is opened, and the saved
// audio choices take effect only when the change messages are delivered. The fractional buffer
// size in this sample is there to show how it is converted.
constexpr const char* kComplete = R"({
  "version": "0.0.1",
  "audio": {"audio_device": "Null", "audio_output": "Null Output", "sampling_rate": 48000,
            "buffer_size": 256.9, "output_channel_index": 1},
  "midi_channel": 3,
  "midi": {"Keys A": true, "Keys B": false}
})";

// Error messages go to stderr, so the capture surrounds just the parse. The text in errors is
// replaced on each call, and an empty string means the loader had nothing to report.
StandaloneSettings Parse(const std::string& text, std::string& errors) {
    testing::internal::CaptureStderr();
    StandaloneSettings s = qvn::ParseStandaloneSettings(text);
    errors = testing::internal::GetCapturedStderr();
    return s;
}

}  // namespace

TEST(StandaloneSettingsFile, ACompleteFileIsReadWhole) {
    std::string errors;
    const StandaloneSettings s = Parse(kComplete, errors);
    EXPECT_EQ(errors, "");
    EXPECT_EQ(s.audioDevice, "Null");
    EXPECT_EQ(s.audioOutput, "Null Output");
    EXPECT_EQ(s.samplingRate, 48000.0);
    // 256.9 is cut to 256, not rounded to 257.
    EXPECT_EQ(s.bufferSize, 256);
    EXPECT_EQ(s.outputChannelIndex, 1);
    EXPECT_EQ(s.midiChannel, 3);
    // Inputs that are switched off are kept with their false state, not left out.
    const std::vector<StandaloneSettings::MidiInputState> inputs{{"Keys A", true}, {"Keys B", false}};
    EXPECT_EQ(s.midiInputs, inputs);

    // -1 (no active pair when it was written) reads as the first pair; a
    // boolean channel reads as a number.
    const StandaloneSettings t = Parse(R"({"version":"0.0.1","audio":{"audio_device":"x","audio_output":"y",
        "sampling_rate":44100.5,"buffer_size":64,"output_channel_index":-1},"midi_channel":true,"midi":{}})",
                                       errors);
    EXPECT_EQ(errors, "");
    EXPECT_EQ(t.outputChannelIndex, 0);
    EXPECT_EQ(t.midiChannel, 1);
    // Unlike the buffer size, the rate keeps its fraction.
    EXPECT_EQ(t.samplingRate, 44100.5);
}

TEST(StandaloneSettingsFile, MalformedFilesAreReportedAndFallBack) {
    const std::string audio = R"("audio":{"audio_device":"Null","audio_output":"Null Output","sampling_rate":48000,"buffer_size":256})";
    struct Case {
        std::string text;
        const char* message;
        bool keepsAudio;  // "Wrong midi settings." keeps what came before it
    };
    // The checks run in stages, and the first failure decides the message: version, then audio,
    // then the MIDI parts. An empty audio object counts as missing, an absent or null member gives
    // "Wrong audio settings.", and a member of the wrong type gives "Wrong audio setting value."
    const Case cases[] = {
        {"{\"version\": ", "Parsing error.", false},
        {"{}", "No version.", false},
        {"null", "No version.", false},
        {R"({"version": []})", "No version.", false},
        {R"({"version": "0.0.2"})", "Wrong settings version.", false},
        {R"({"version": ""})", "Wrong settings version.", false},
        {R"({"version": 1})", "Wrong settings version.", false},
        {R"({"version": "0.0.1"})", "No audio settings.", false},
        {R"({"version": "0.0.1", "audio": {}})", "No audio settings.", false},
        {R"({"version": "0.0.1", "audio": {"audio_device":"Null","audio_output":"o","sampling_rate":48000}})",
         "Wrong audio settings.", false},
        {R"({"version": "0.0.1", "audio": {"audio_device":"Null","audio_output":null,"sampling_rate":1,"buffer_size":2}})",
         "Wrong audio settings.", false},
        {R"({"version": "0.0.1", "audio": {"audio_device":"Null","audio_output":"o","sampling_rate":"44100","buffer_size":2}})",
         "Wrong audio setting value.", false},
        {R"({"version": "0.0.1", "audio": {"audio_device":7,"audio_output":"o","sampling_rate":1,"buffer_size":2}})",
         "Wrong audio setting value.", false},
        {R"({"version": "0.0.1", )" + audio + "}", "No midi settings.", false},
        {R"({"version": "0.0.1", )" + audio + R"(, "midi": null})", "No midi settings.", false},
        {R"({"version": "0.0.1", )" + audio + R"(, "midi": {"A": true, "B": 1, "C": false}})", "Wrong midi settings.",
         true},
        // Shapes the file never has: defaults as well.
        {"[1, 2]", "The settings are not a JSON object.", false},
        {R"({"version": "0.0.1", "audio": [1]})", "Wrong audio settings.", false},
        {R"({"version": "0.0.1", )" + audio + R"(, "midi": []})", "Wrong midi settings.", false},
        {R"({"version": "0.0.1", )" + audio + R"(, "midi_channel": "3", "midi": {}})", "Wrong midi channel.", false},
    };
    for (const Case& c : cases) {
        std::string errors;
        const StandaloneSettings s = Parse(c.text, errors);
        // The whole captured text is compared, so a file must yield exactly one message, with no
        // second one from a later stage.
        EXPECT_EQ(errors, std::string("Error in standalone settings : ") + c.message + "\n") << c.text;
        if (c.keepsAudio) {
            EXPECT_EQ(s.audioDevice, "Null") << c.text;
            EXPECT_EQ(s.samplingRate, 48000.0) << c.text;
            // Reading stops at "B", whose value is a number: "A" before it stays, and "C" after it
            // is not read although it is valid.
            ASSERT_EQ(s.midiInputs.size(), 1u) << c.text;
            EXPECT_EQ(s.midiInputs[0].name, "A");
        } else {
            // This also holds for rows whose audio part is valid, such as the one without MIDI
            // settings: the values already read are dropped and the defaults returned.
            EXPECT_EQ(s.audioDevice, "") << c.text;
            EXPECT_EQ(s.samplingRate, 0.0) << c.text;
            EXPECT_EQ(s.bufferSize, 0) << c.text;
            EXPECT_TRUE(s.midiInputs.empty()) << c.text;
        }
    }
}

TEST(StandaloneSettingsFile, LivesInTheUsersConfigurationFolderAndIsWrittenSortedWithFourBlanks) {
    ConfigFolder config;
    EXPECT_EQ(qvn::StandaloneSettingsPath(), config.SettingsFile());
    // A previous run knew a keyboard that is unplugged now, and a channel
    // no message can carry.
    config.WriteSettings(R"({"version":"0.0.1","audio":{"audio_device":"","audio_output":"","sampling_rate":0,
        "buffer_size":0},"midi_channel":17,"midi":{"Gone Keys":true}})");

    juce::AudioDeviceManager manager;
    // Four output channels make two pairs, so index 1 below is a real choice.
    manager.addAudioDeviceType(std::make_unique<NullAudioDeviceType>(4));
    testing::internal::CaptureStderr();
    {
        qvn::AudioMidiSetup setup(manager, nullptr);
        // The stored 17 is already limited to 16 on loading, before any device is open.
        EXPECT_EQ(setup.GetMidiChannel(), 16);
        // No inputs, two outputs and no saved JUCE state; initialise returns an error text, so an
        // empty string means success.
        ASSERT_EQ(manager.initialise(0, 2, nullptr, true), "");
        ASSERT_TRUE(xj3test::DeliverPostedMessages());  // the opened device's change broadcast
        // Chooses the second pair, 3/4, which the file below shows as index 1.
        setup.SetOutputChannelEnabled(1, true);
        setup.SaveSettings();
    }
    // Only complaints about the settings count here; other output on stderr does not fail the
    // test.
    EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::Not(HasSubstr("standalone settings")));
    // The zero rate and buffer size in the old file did not displace the device's own 44100 and
    // 512. The unplugged keyboard keeps its entry, and the limited channel 16 replaces 17. The
    // comparison is exact, including key order, indentation, the ".0" of the rate and the final
    // line break.
    EXPECT_EQ(config.ReadSettings(), R"({
    "audio": {
        "audio_device": "Null",
        "audio_output": "Null Output",
        "buffer_size": 512,
        "output_channel_index": 1,
        "sampling_rate": 44100.0
    },
    "midi": {
        "Gone Keys": true
    },
    "midi_channel": 16,
    "version": "0.0.1"
}
)");
}

TEST(StandaloneSettingsFile, TheSavedAudioChoicesAreAppliedOnceTheFirstDeviceIsOpen) {
    ConfigFolder config;
    config.WriteSettings(R"({"version":"0.0.1","audio":{"audio_device":"Null","audio_output":"Null Output",
        "sampling_rate":48000,"buffer_size":256,"output_channel_index":2},"midi":{}})");
    juce::AudioDeviceManager manager;
    manager.addAudioDeviceType(std::make_unique<NullAudioDeviceType>(6));
    qvn::AudioMidiSetup setup(manager, nullptr);
    struct Counter : juce::ChangeListener {
        int count = 0;
        void changeListenerCallback(juce::ChangeBroadcaster*) override { ++count; }
    } counter;
    setup.addChangeListener(&counter);

    // The file says 2, but without an open device the index reads as 0.
    EXPECT_EQ(setup.GetOutputChannelIndex(), 0);  // no device yet
    ASSERT_EQ(manager.initialise(0, 2, nullptr, true), "");
    // Change messages arrive asynchronously, so the values below can be checked only after the
    // message loop has run and the setup has reported.
    ASSERT_TRUE(xj3test::WaitForEvents("the setup applies the saved choices and reports them",
                                       [&] { return counter.count >= 1; }));
    // The saved rate and buffer size replace the 44100 and 512 this device type opens with.
    EXPECT_EQ(setup.GetCurrentAudioDeviceSamplingRate(), 48000.0);
    EXPECT_EQ(setup.GetCurrentAudioDeviceBufferSize(), 256);
    EXPECT_EQ(setup.GetAudioOutputChannels(), (std::vector<std::string>{"1/2", "3/4", "5/6"}));
    EXPECT_EQ(setup.GetOutputChannelIndex(), 2);
    EXPECT_FALSE(setup.IsAudioOutputChannelEnabled(0));
    EXPECT_TRUE(setup.IsAudioOutputChannelEnabled(2));
    EXPECT_GE(counter.count, 1);

    // The flag has no say: the pair becomes the only active one. A pair the
    // device lacks changes nothing.
    setup.SetOutputChannelEnabled(1, false);
    EXPECT_EQ(setup.GetOutputChannelIndex(), 1);
    EXPECT_FALSE(setup.IsAudioOutputChannelEnabled(2));
    // Three pairs have the indexes 0 to 2, so 3 lies just past the end and -1 just before the
    // start.
    setup.SetOutputChannelEnabled(3, true);
    setup.SetOutputChannelEnabled(-1, true);
    EXPECT_EQ(setup.GetOutputChannelIndex(), 1);
    // The counter is declared after the setup and so destroyed before it; it must be unregistered
    // first, or the setup would keep a pointer to a dead listener.
    setup.removeChangeListener(&counter);
}

TEST(StandaloneSettingsFile, MidiChannelsAndDeviceListsCompareAsTheSetupNeeds) {
    ConfigFolder config;
    juce::AudioDeviceManager manager;
    manager.addAudioDeviceType(std::make_unique<NullAudioDeviceType>(5));
    qvn::AudioMidiSetup setup(manager, nullptr);
    // "All" plus the channels 1 to 16.
    EXPECT_EQ(setup.GetMidiChannelList().size(), 17u);
    // Values are limited to 0 to 16 instead of being refused: -3 becomes 0, which means all
    // channels, and 1000 becomes 16.
    for (const auto& [given, stored] : {std::pair{0, 0}, {16, 16}, {17, 16}, {-3, 0}, {1000, 16}}) {
        setup.SetMidiChannel(given);
        EXPECT_EQ(setup.GetMidiChannel(), stored) << given;
    }
    // Without a device: no pairs, index 0.
    EXPECT_TRUE(setup.GetAudioOutputChannels().empty());
    EXPECT_FALSE(setup.IsAudioOutputChannelEnabled(0));
    ASSERT_EQ(manager.initialise(0, 2, nullptr, true), "");
    EXPECT_EQ(setup.GetAudioOutputChannels(), (std::vector<std::string>{"1/2", "3/4"}));  // a last odd one: no pair

    using L = std::vector<std::string>;
    // The first list is the earlier one, the second the current one; only names that appear in the
    // second alone are new.
    const auto plugged = qvn::AudioMidiSetup::CompareMidiInputLists(L{"A"}, L{"A", "B"});
    EXPECT_TRUE(plugged.changed);
    EXPECT_EQ(plugged.newNames, L{"B"});
    // A removed device counts as a change but leaves no new name.
    const auto unplugged = qvn::AudioMidiSetup::CompareMidiInputLists(L{"A", "B"}, L{"B"});
    EXPECT_TRUE(unplugged.changed);
    EXPECT_TRUE(unplugged.newNames.empty());
    // Order matters: the same names in another order also count as a change.
    EXPECT_TRUE(qvn::AudioMidiSetup::CompareMidiInputLists(L{"A", "B"}, L{"B", "A"}).changed);
    EXPECT_FALSE(qvn::AudioMidiSetup::CompareMidiInputLists(L{"A"}, L{"A"}).changed);
}
