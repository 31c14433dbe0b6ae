// The scripts' standaloneInterface module, installed as the editor installs
// it (through the process-wide record when a scripted component is built),
// over a test device; and the update callback the standalone calls after
// device changes.
#include <gmock/gmock.h>

#include <memory>

#include "gui_test_support.h"
#include "juce_gui/standalone_interface.h"
#include "standalone/audio_midi_setup.h"
#include "standalone/standalone_lua.h"
#include "standalone_test_support.h"

using namespace standalonetest;
using testing::HasSubstr;

namespace {

// Runs script snippets against the standaloneInterface module and compares the answers, as text,
// with the state of a test device. The fixture plays the standalone itself: it enters itself in
// the process-wide record, and building the scripted component then calls back into
// declareExtraLua, which binds the module to the setup and the update callback. The device, the
// setup and the record entry must therefore exist before the component. Script calls then go
// through the module to the setup and on to the device manager, and the callback takes the
// opposite way into the scripts.
class StandaloneScripts : public testing::Test, public qvn::StandaloneInterface::Standalone {
protected:
    void SetUp() override {
        manager.addAudioDeviceType(std::make_unique<NullAudioDeviceType>(4));
        ASSERT_EQ(manager.initialise(0, 2, nullptr, true), "");
        setup = std::make_unique<qvn::AudioMidiSetup>(manager, nullptr);
        qvn::StandaloneInterface::Get().instance = this;
        component = std::make_unique<qvn::LuaComponent>(nullptr, nullptr, nullptr, 100, 100, 1.0f, lua.L, false,
                                                        lua.lock);
    }
    // The callback's reference lives in the Lua state, and the lua member is destroyed before the
    // callback member, so it is released here while the state still exists. The record is cleared
    // last, after the component is gone, because it outlives this fixture and would otherwise
    // point to a dead object.
    void TearDown() override {
        callback.Release();
        component.reset();
        qvn::StandaloneInterface::Get().instance = nullptr;
    }
    void showSetupMenu(lua_State*) override { ++setupShown; }
    void declareExtraLua(lua_State* L) override { qvn::DeclareStandaloneInterface(L, setup.get(), &callback); }

    // Joins the returned table with commas, so one comparison covers contents and order; an empty
    // table gives an empty string.
    std::string List(const std::string& function) {
        return lua.Eval("table.concat(standaloneInterface." + function + "(), ',')");
    }

    ConfigFolder config;
    juce::AudioDeviceManager manager;
    std::unique_ptr<qvn::AudioMidiSetup> setup;
    qvn::StandaloneUpdateCallback callback;
    guitest::ScriptState lua;
    std::unique_ptr<qvn::LuaComponent> component;
    int setupShown = 0;
};

}  // namespace

TEST_F(StandaloneScripts, TheModuleAnswersAsTheDevicesStand) {
    EXPECT_EQ(List("getAudioDeviceTypeList"), "Null");
    EXPECT_EQ(lua.Eval("standaloneInterface.getCurrentAudioDeviceType()"), "Null");
    EXPECT_EQ(List("getAudioDeviceOutputsList"), "Null Output");
    EXPECT_EQ(lua.Eval("standaloneInterface.getCurrentAudioDeviceOutputName()"), "Null Output");
    EXPECT_EQ(List("getAudioOutputChannels"), "1/2,3/4");
    // Opening with two outputs activates the first pair only.
    EXPECT_EQ(lua.Eval("standaloneInterface.isAudioOutputChannelEnabled(0)"), "true");
    EXPECT_EQ(lua.Eval("standaloneInterface.isAudioOutputChannelEnabled(1)"), "false");
    EXPECT_EQ(List("getAudioDeviceSamplingRateList"), "44100,48000");
    EXPECT_EQ(lua.Eval("standaloneInterface.getCurrentAudioDeviceSamplingRate()"), "44100");
    EXPECT_EQ(List("getAudioDeviceBufferSizeList"), "256,512");
    EXPECT_EQ(lua.Eval("standaloneInterface.getCurrentAudioDeviceBufferSize()"), "512");
    EXPECT_EQ(List("getMidiChannelList"), "All,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16");
    EXPECT_EQ(lua.Eval("standaloneInterface.getCurrentMidiChannel()"), "All");
    // Which MIDI inputs exist depends on the machine, so only the type of the answer is checked.
    EXPECT_EQ(lua.Eval("type(standaloneInterface.getMidiInputList())"), "table");
    EXPECT_EQ(lua.Eval("standaloneInterface.isMidiInputEnabled('No Such Keys')"), "false");
    // The scripts' own request for the setup panel reaches the standalone.
    ASSERT_EQ(lua.Run("platformGUI.showAudioAndMidiSetup()"), "");
    EXPECT_EQ(setupShown, 1);

    // Without a device: no pairs, nothing enabled.
    manager.closeAudioDevice();
    EXPECT_EQ(List("getAudioOutputChannels"), "");
    EXPECT_EQ(lua.Eval("standaloneInterface.isAudioOutputChannelEnabled(0)"), "false");
}

TEST_F(StandaloneScripts, SettersReadTheirTextsAsNumbersAndChangeTheDevices) {
    struct Case {
        const char* code;
        const char* query;
        const char* expected;
    };
    // The rows run in order on one device, and some rely on the row before: the blank buffer sizes
    // expect the 256 set just above them. Text is read up to where its number ends, so '48000 Hz'
    // gives 48000. Text without a number gives 0, which for the channel means "All".
    const Case cases[] = {
        {"setCurrentMidiChannel('5')", "getCurrentMidiChannel()", "5"},
        {"setCurrentMidiChannel('All')", "getCurrentMidiChannel()", "All"},
        {"setCurrentMidiChannel(12)", "getCurrentMidiChannel()", "12"},
        {"setCurrentMidiChannel('not a number')", "getCurrentMidiChannel()", "All"},
        {"setCurrentMidiChannel(' 3 ')", "getCurrentMidiChannel()", "3"},
        // A channel no message carries would silence the instrument.
        {"setCurrentMidiChannel('17')", "getCurrentMidiChannel()", "16"},
        {"setCurrentAudioDeviceSamplingRate('48000 Hz')", "getCurrentAudioDeviceSamplingRate()", "48000"},
        {"setCurrentAudioDeviceSamplingRate('')", "getCurrentAudioDeviceSamplingRate()", "44100"},
        {"setCurrentAudioDeviceBufferSize('256')", "getCurrentAudioDeviceBufferSize()", "256"},
        // An empty field keeps the size the device has.
        {"setCurrentAudioDeviceBufferSize('')", "getCurrentAudioDeviceBufferSize()", "256"},
        {"setCurrentAudioDeviceBufferSize('   ')", "getCurrentAudioDeviceBufferSize()", "256"},
        {"setCurrentAudioDeviceBufferSize('512.5')", "getCurrentAudioDeviceBufferSize()", "512"},
        {"setOutputChannelEnabled(1, false)", "isAudioOutputChannelEnabled(1)", "true"},
        {"setOutputChannelEnabled(1, false)", "isAudioOutputChannelEnabled(0)", "false"},
        {"setCurrentAudioDeviceOutputName('No Such Output')", "getCurrentAudioDeviceOutputName()", "Null Output"},
        {"setMidiInputEnabled('No Such Keys', true)", "isMidiInputEnabled('No Such Keys')", "false"},
    };
    for (const Case& c : cases) {
        // A setter that is given an unusable value must still return without a script error; only
        // the query shows what became of the value.
        ASSERT_EQ(lua.Run(std::string("standaloneInterface.") + c.code), "") << c.code;
        EXPECT_EQ(lua.Eval(std::string("standaloneInterface.") + c.query), c.expected) << c.code;
    }
    // A table cannot be read as text, and a pair index must be a number, so these two raise
    // argument errors instead of falling back.
    EXPECT_THAT(lua.Run("standaloneInterface.setCurrentAudioDeviceType({})"), HasSubstr("bad argument #1"));
    EXPECT_THAT(lua.Run("standaloneInterface.isAudioOutputChannelEnabled('x')"), HasSubstr("bad argument #1"));

    // The number reading on its own, "C" notation under any locale.
    double rate = 1;
    // Blank text returns false and leaves the variable untouched, so a caller can tell "nothing
    // entered" from a zero.
    EXPECT_FALSE(qvn::ReadLeadingNumber(" \t", rate));
    EXPECT_EQ(rate, 1);
    // The comma ends the number, even where a locale uses it as the decimal sign: 44100, not
    // 44100.5.
    EXPECT_TRUE(qvn::ReadLeadingNumber("44100,5", rate));
    EXPECT_EQ(rate, 44100);
    // Text that is not blank but holds no number counts as read, with the value 0.
    EXPECT_TRUE(qvn::ReadLeadingNumber("x", rate));
    EXPECT_EQ(rate, 0);
}

TEST_F(StandaloneScripts, TheUpdateCallbackRunsUnderItsLockAndItsErrorsAreCaught) {
    // The counter is a Lua global, so later snippets can read how often the callback ran.
    ASSERT_EQ(lua.Run("count = 0 standaloneInterface.setUpdateCallback(function() count = count + 1 end)"), "");
    EXPECT_TRUE(callback.Call());
    EXPECT_TRUE(callback.Call());
    EXPECT_EQ(lua.Eval("count"), "2");

    // A failing script is reported with its traceback; the program goes on.
    ASSERT_EQ(lua.Run("standaloneInterface.setUpdateCallback(function() error('device list broke') end)"), "");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(callback.Call());
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_THAT(report, HasSubstr("ERROR MainContentComponent::changeListenerCallback"));
    EXPECT_THAT(report, HasSubstr("device list broke"));
    EXPECT_THAT(report, HasSubstr("stack traceback"));
    // The error value is a table with no text to print, so the report needs a substitute message.
    ASSERT_EQ(lua.Run("standaloneInterface.setUpdateCallback(function() error({}) end)"), "");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(callback.Call());
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("unknown error"));
    // Setting a new callback replaced the counting one, so the failing calls left the count at 2.
    EXPECT_EQ(lua.Eval("count"), "2");

    // nil stops the notifications.
    ASSERT_EQ(lua.Run("standaloneInterface.setUpdateCallback(nil)"), "");
    // LUA_REFNIL is the reference Lua gives for nil; calling with it does nothing and counts as
    // success.
    EXPECT_EQ(callback.Reference(), LUA_REFNIL);
    EXPECT_TRUE(callback.Call());

    // A state without a scripted component cannot register one.
    guitest::ScriptState bare;
    {
        // The module is installed directly here, without a component, so the test takes the lock
        // itself and gives it back before the next script runs.
        ScopedMutexLock hold(bare.lock);
        qvn::DeclareStandaloneInterface(bare.L, setup.get(), &callback);
    }
    EXPECT_THAT(bare.Run("standaloneInterface.setUpdateCallback(print)"),
                HasSubstr("No main component is associated to this Lua state."));
    // The refused registration leaves the shared callback as it was.
    EXPECT_EQ(callback.Reference(), LUA_REFNIL);

    // Installing again keeps the scripts' own additions to the table.
    ASSERT_EQ(lua.Run("standaloneInterface.mine = 7"), "");
    {
        ScopedMutexLock hold(lua.lock);
        // The second installation must add to the existing table; a fresh one would lose the field
        // set above.
        qvn::DeclareStandaloneInterface(lua.L, setup.get(), &callback);
    }
    EXPECT_EQ(lua.Eval("standaloneInterface.mine"), "7");
}
