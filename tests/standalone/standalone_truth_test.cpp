// The standalone program tells the musician what keeps it from playing: no
// audio output device, no ALSA sequencer, REC with no audio running; its
// output meter is dark while nothing plays; and it comes back with the sound
// it was closed with (a saved sound it cannot read is reported, kept aside,
// and the default sound played). The program runs in this process in a real
// window, with a private configuration folder and home.
#include <gmock/gmock.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include "gui_test_support.h"
#include "juce_gui/gui_api.h"
#include "product_common/generic_vst_plugin.h"
#include "product_common/synth_controller.h"
#include "standalone/main_content_component.h"
#include "standalone/setup_menu.h"
#include "standalone_test_support.h"

// Last: Xlib's macros would clash with the names above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

using namespace standalonetest;
using testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

constexpr const char* kNoDeviceWindow =
    "No audio output device found. Connect one, or start JACK, then choose it in SETUP.";
constexpr const char* kNoDevicePanel = "No audio output device found. Connect one, or start JACK, then choose it here.";
constexpr const char* kClosedDeviceWindow = "No audio output device is open. Choose one in SETUP.";
constexpr const char* kClosedDevicePanel = "No audio output device is open. Choose one here.";
constexpr const char* kNoSequencerWindow =
    "No MIDI input: the ALSA sequencer is not available, so no keyboard can play the instrument. Load the snd-seq "
    "kernel module to use one.";
constexpr const char* kNoSequencerPanel = "The ALSA sequencer is not available: no MIDI input can be used.";
constexpr const char* kRecordRefused =
    "Nothing recorded: no audio is running. Choose an audio device in SETUP, then press REC again.";

// $HOME pointed at a folder for a scope (the recordings folder lies under it).
class ScopedHome {
public:
    explicit ScopedHome(const std::string& path) {
        if (const char* old = std::getenv("HOME")) previous_ = old;
        ::setenv("HOME", path.c_str(), 1);
    }
    ~ScopedHome() {
        if (previous_) ::setenv("HOME", previous_->c_str(), 1);
        else ::unsetenv("HOME");
    }

private:
    std::optional<std::string> previous_;
};

// The sequencer as the test wants it, for a scope.
bool g_sequencer = true;
struct Sequencer {
    explicit Sequencer(bool present) {
        g_sequencer = present;
        qvn::AudioMidiSetup::SetMidiSystemProbe([] { return g_sequencer; });
    }
    ~Sequencer() { qvn::AudioMidiSetup::SetMidiSystemProbe(nullptr); }
};

bool Has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The program's main window as the program makes it: the component shown
// without handing it over, the window following its size.
class ProgramWindow : public juce::DocumentWindow {
public:
    explicit ProgramWindow(MainContentComponent& content)
        : DocumentWindow("Velmora XJ-3", juce::Colours::black,
                         juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, true) {
        setUsingNativeTitleBar(true);
        setContentNonOwned(&content, true);
    }
    void closeButtonPressed() override {}
};

class StandaloneTruth : public testing::Test {
protected:
    void SetUp() override {
        if (!QvnGUIHaveDisplay()) GTEST_SKIP() << "no display";
        guitest::InstallXErrorReporter();
    }
    void TearDown() override { Close(); }

    // The program in a window as its own: the window shows the component
    // once the instrument and its editor are open in it (on the device type
    // given; none: the machine's own).
    void Open(std::unique_ptr<juce::AudioIODeviceType> type) {
        program = std::make_unique<MainContentComponent>();
        if (type) program->deviceManager.addAudioDeviceType(std::move(type));
        window = std::make_unique<ProgramWindow>(*program);
        program->initialisePlugin();
        ASSERT_NE(program->Effect(), nullptr);
        window->centreWithSize(window->getWidth(), window->getHeight());
        window->setVisible(true);
        ASSERT_TRUE(xj3test::WaitForEvents("the editor is painted in the window",
                                           [&] { return Grab().getPixelAt(5, 5).getBrightness() > 0.05f; }));
    }
    void Close() {
        if (window) window->clearContentComponent();
        program.reset();
        window.reset();
    }
    // What the screen shows of the program's window.
    juce::Image Grab() { return guitest::GrabScreen(program->getScreenBounds()); }

    // Runs Lua in the hosted instrument's controller state (the editor's too).
    std::string Eval(const std::string& expression) {
        QvnSynthController* c = Plugin().Controller();
        ScopedMutexLock hold(c->ControllerMutex());
        lua_State* L = c->GetLuaState();
        const int top = lua_gettop(L);
        std::string out = "<error>";
        if (luaL_loadstring(L, ("return tostring(" + expression + ")").c_str()) == 0 && lua_pcall(L, 0, 1, 0) == 0)
            out = lua_tostring(L, -1);
        else
            out += lua_tostring(L, -1) ? lua_tostring(L, -1) : "";
        lua_settop(L, top);
        return out;
    }
    int Number(const std::string& expression) { return std::atoi(Eval(expression).c_str()); }
    GenericVSTPlugin& Plugin() {
        return *static_cast<GenericVSTPlugin*>(static_cast<vst2::AudioEffect*>(program->Effect()->object));
    }
    float Parameter(int index) { return program->Effect()->getParameter(program->Effect(), index); }

    // The pointer on a point of the program's window, and a click, through
    // the window system as a person's.
    void PointAt(int x, int y) {
        const juce::Point<int> at = program->localPointToGlobal(juce::Point<int>(x, y));
        Display* display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        XTestFakeMotionEvent(display, -1, at.x + 7, at.y + 5, CurrentTime);
        XTestFakeMotionEvent(display, -1, at.x, at.y, CurrentTime);
        XSync(display, False);
        XCloseDisplay(display);
    }
    void Press(unsigned button) {
        Display* display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        XTestFakeButtonEvent(display, button, True, CurrentTime);
        XTestFakeButtonEvent(display, button, False, CurrentTime);
        XSync(display, False);
        XCloseDisplay(display);
    }
    // At the middle of a box of the editor's layout (a table x, y, w, h).
    void ClickBox(const std::string& box) {
        PointAt(Number(box + ".x + " + box + ".w / 2"), Number(box + ".y + " + box + ".h / 2"));
        Press(1);
    }

    // The strip under the editor shows its amber mark at its first line.
    bool StripShown() {
        const juce::Image shot = Grab();
        const int y = program->EditorArea().getBottom() + 12;
        return guitest::Near(shot.getPixelAt(15, y), juce::Colour(0xF5, 0xB8, 0x41), 16);
    }

    std::string StatePath() const { return config.Path() + "/Quorvane/Velmora XJ-3/Settings/Standalone State.txt"; }

    ConfigFolder config;
    ScopedHome home{config.Path()};
    std::unique_ptr<MainContentComponent> program;
    std::unique_ptr<ProgramWindow> window;
};

}  // namespace

// With no device to play on, the window says so under the editor and the
// setup panel says so where the outputs would be listed; a device listed
// but not opened is told apart. A device that opens leaves nothing to say.
TEST_F(StandaloneTruth, WithNoAudioDeviceTheWindowAndTheSetupPanelSaySo) {
    Sequencer present(true);
    struct Case {
        NullDevices devices;
        const char* window;
        const char* panel;
    } cases[] = {{NullDevices::kNone, kNoDeviceWindow, kNoDevicePanel},
                 {NullDevices::kOneThatFails, kClosedDeviceWindow, kClosedDevicePanel},
                 {NullDevices::kOne, nullptr, nullptr}};
    for (const Case& c : cases) {
        Open(std::make_unique<NullAudioDeviceType>(2, c.devices));
        if (!c.window) {
            EXPECT_TRUE(program->Notices().Lines().empty());
            EXPECT_EQ(program->getHeight(), program->EditorArea().getHeight());
            {
                qvn::SetupMenu panel(&program->Setup(), true);
                EXPECT_FALSE(panel.AudioNotice().isVisible());
            }
            Close();
            continue;
        }
        EXPECT_THAT(program->Notices().Lines(), testing::ElementsAre(c.window));
        EXPECT_TRUE(xj3test::WaitForEvents("the notice shows under the editor", [&] { return StripShown(); }));
        EXPECT_GT(program->getHeight(), program->EditorArea().getHeight() + 20);
        if (c.devices == NullDevices::kNone) guitest::SavePng(Grab(), "standalone_no_audio_device");

        // The panel goes before the program whose settings it shows.
        {
            qvn::SetupMenu panel(&program->Setup(), true);
            EXPECT_TRUE(panel.AudioNotice().isVisible());
            EXPECT_EQ(panel.AudioNotice().getText(), c.panel);
            EXPECT_TRUE(panel.OutputChannelsList().getBounds().contains(panel.AudioNotice().getBounds()));
            if (c.devices == NullDevices::kNone) {
                const juce::Image shot = guitest::Snapshot(panel);
                guitest::SavePng(shot, "standalone_setup_panel_no_device");
                // The notice's red letters stand in the empty list.
                int red = 0;
                const juce::Rectangle<int> area = panel.AudioNotice().getBounds();
                for (int y = area.getY(); y < area.getBottom(); ++y)
                    for (int x = area.getX(); x < area.getRight(); ++x)
                        if (guitest::Near(shot.getPixelAt(x, y), juce::Colour(176, 58, 46), 40)) ++red;
                EXPECT_GT(red, 50);
            }
        }
        Close();
    }
}

// A device plugged in after the start is found when the setup panel opens;
// chosen there, it plays and the notices go.
TEST_F(StandaloneTruth, ADevicePluggedInLaterIsChosenInTheSetupPanelAndTheNoticesGo) {
    Sequencer present(true);
    auto type = std::make_unique<NullAudioDeviceType>(2, NullDevices::kNone);
    NullAudioDeviceType* card = type.get();
    Open(std::move(type));
    EXPECT_THAT(program->Notices().Lines(), testing::ElementsAre(kNoDeviceWindow));
    card->Connect();
    qvn::SetupMenu panel(&program->Setup(), true);
    ASSERT_EQ(panel.AudioOutputBox().getNumItems(), 1);
    EXPECT_EQ(panel.AudioOutputBox().getItemText(0), "Null Output");
    panel.AudioOutputBox().setSelectedItemIndex(0, juce::sendNotificationSync);
    EXPECT_TRUE(xj3test::WaitForEvents("the device plays and nothing is left to say", [&] {
        return program->Setup().AudioOutputOpen() && program->Notices().Lines().empty() &&
               program->getHeight() == program->EditorArea().getHeight() && !panel.AudioNotice().isVisible();
    }));
    EXPECT_NE(CurrentNullDevice(program->deviceManager), nullptr);
}

// No ALSA sequencer: no MIDI comes in, and the window and the panel say why.
// Once a sequencer is there the notice goes and the window shrinks back.
TEST_F(StandaloneTruth, WithNoSequencerItSaysNoKeyboardCanPlay) {
    Sequencer sequencer(false);
    Open(std::make_unique<NullAudioDeviceType>(2));
    EXPECT_THAT(program->Notices().Lines(), testing::ElementsAre(kNoSequencerWindow));
    EXPECT_TRUE(xj3test::WaitForEvents("the notice shows under the editor", [&] { return StripShown(); }));
    guitest::SavePng(Grab(), "standalone_no_sequencer");
    {
        qvn::SetupMenu panel(&program->Setup(), true);
        EXPECT_TRUE(panel.MidiNotice().isVisible());
        EXPECT_EQ(panel.MidiNotice().getText(), kNoSequencerPanel);
        EXPECT_TRUE(panel.MidiInputsList().getBounds().contains(panel.MidiNotice().getBounds()));
    }

    g_sequencer = true;
    EXPECT_TRUE(xj3test::WaitForEvents("the notice goes once a sequencer is there", [&] {
        return program->Notices().Lines().empty() && program->getHeight() == program->EditorArea().getHeight();
    }));
    qvn::SetupMenu panel(&program->Setup(), true);
    if (program->Setup().GetMidiInputList().empty())
        EXPECT_EQ(panel.MidiNotice().getText(), "No MIDI input device found. Connect one; it appears here.");
    else
        EXPECT_FALSE(panel.MidiNotice().isVisible());
}

// With nothing to play on, REC records nothing and says why where the take's
// name would show; with a device running, the same click records a take.
TEST_F(StandaloneTruth, RecWithNoAudioRunningRecordsNothingAndSaysWhy) {
    Sequencer present(true);
    const fs::path recordings = config.Path() + "/Music/Velmora XJ-3 Recordings";
    Open(std::make_unique<NullAudioDeviceType>(2, NullDevices::kNone));
    const juce::Image before = Grab();
    ClickBox("package.loaded.app.recordButton");
    ASSERT_TRUE(xj3test::WaitForEvents("the click on REC is answered",
                                       [&] { return Eval("package.loaded.synth_controller.recording.state") != "idle"; }));
    EXPECT_EQ(Eval("package.loaded.synth_controller.recording.state"), "refused");
    EXPECT_EQ(Eval("package.loaded.app.recordingStatus()"), kRecordRefused);
    EXPECT_EQ(Eval("package.loaded.synth_controller.recording.file"), "nil");
    // The editor draws the answer (nothing else on it changes).
    juce::Image shown;
    EXPECT_TRUE(xj3test::WaitForEvents("the editor shows why nothing is recorded", [&] {
        shown = Grab();
        return guitest::DifferentShare(shown, before, 40) > 0.001;
    }));
    guitest::SavePng(shown, "standalone_record_refused");
    EXPECT_FALSE(fs::exists(recordings));
    Close();

    // A device that plays: a take is recorded (the device renders as long as
    // the test waits, as a sound card would).
    Open(std::make_unique<NullAudioDeviceType>(2));
    NullAudioDevice* device = CurrentNullDevice(program->deviceManager);
    ASSERT_NE(device, nullptr);
    auto playing = [&](const std::string& state) {
        return xj3test::WaitForEvents("the recording is " + state, [&] {
            device->RunBlock();
            return Eval("package.loaded.synth_controller.recording.state") == state;
        });
    };
    device->RunBlock();
    ClickBox("package.loaded.app.recordButton");
    ASSERT_TRUE(playing("recording"));
    for (int i = 0; i < 8; ++i) device->RunBlock();
    ClickBox("package.loaded.app.recordButton");
    ASSERT_TRUE(playing("saved"));
    const fs::path take = recordings / Eval("package.loaded.synth_controller.recording.file");
    ASSERT_TRUE(fs::exists(take)) << take;
    EXPECT_GT(fs::file_size(take), 54u + 8u * 512u * 6u);
}

// Nothing plays and no device runs: the output meter stays dark once the
// editor has read it (it read -20 dBFS, a meter half lit, before).
TEST_F(StandaloneTruth, TheOutputMeterIsDarkAtRest) {
    Sequencer present(true);
    Open(std::make_unique<NullAudioDeviceType>(2, NullDevices::kNone));
    ASSERT_EQ(Eval("(function() local app = package.loaded.app; local read = app.readMeter; meterReads = 0; "
                   "app.readMeter = function(...) meterReads = meterReads + 1; return read(...) end; return true end)()"),
              "true");
    const int x = Number("package.loaded.app.meterBox.x") + 4, y = Number("package.loaded.app.meterBox.y") + 5;
    juce::Image shot;
    EXPECT_TRUE(xj3test::WaitForEvents("the editor has read the meter twice and shows it dark", [&] {
        shot = Grab();
        return Number("meterReads") >= 2 && Eval("package.loaded.app.meter.level[1]") == "-60" &&
               Eval("package.loaded.app.meter.level[2]") == "-60" &&
               guitest::Near(shot.getPixelAt(x, y), juce::Colour(0x10, 0x10, 0x12), 6);
    })) << "left " << Eval("package.loaded.app.meter.level[1]") << " dB, pixel "
        << guitest::Describe(shot.getPixelAt(x, y));
    guitest::SavePng(shot, "standalone_meter_at_rest");
}

// Closed with the Reed model and a brighter Tone, the program opens with
// them again, in the instrument and on the editor's knobs.
TEST_F(StandaloneTruth, ARestartKeepsToneAndModel) {
    Sequencer present(true);
    EXPECT_FALSE(fs::exists(StatePath()));
    Open(std::make_unique<NullAudioDeviceType>(2));
    ASSERT_EQ(Parameter(0), 0.0f);  // Tine
    const float defaultTone = Parameter(2);
    ClickBox("package.loaded.app.modelButtons[2]");
    const std::string tone = "(function() for _, k in ipairs(package.loaded.app.knobs) do "
                             "if k.index == 3 then return k end end end)()";
    PointAt(Number(tone + ".x"), Number(tone + ".y"));
    for (int i = 0; i < 12; ++i) Press(4);  // the wheel, up
    ASSERT_TRUE(xj3test::WaitForEvents("the click on Reed and the wheel on Tone reach the instrument", [&] {
        return Parameter(0) == 1.0f && Parameter(2) > defaultTone + 0.02f;
    })) << Parameter(0) << " " << Parameter(2);
    const float brighter = Parameter(2);
    const std::string shown = Eval("package.loaded.app.valueText(3)");
    Close();

    ASSERT_TRUE(fs::is_regular_file(StatePath()));
    EXPECT_EQ(ReadAll(StatePath()).rfind("velmora_xj3_state 1\n", 0), 0u);
    EXPECT_FALSE(fs::exists(StatePath() + ".new"));

    Open(std::make_unique<NullAudioDeviceType>(2));
    EXPECT_EQ(Parameter(0), 1.0f);
    EXPECT_FLOAT_EQ(Parameter(2), brighter);
    EXPECT_EQ(Eval("package.loaded.app.valueText(3)"), shown);
    EXPECT_EQ(Eval("package.loaded.app.valueText(1)"), "Reed");
    EXPECT_TRUE(program->Notices().Lines().empty());
}

// A saved sound that cannot be read (damaged, another program's, from a
// newer version, not a file): the default sound, a notice that says why
// until it is dismissed, the file kept aside, and a good file written at the
// next close.
TEST_F(StandaloneTruth, ASavedSoundItCannotReadGivesTheDefaultSoundAndSaysSo) {
    Sequencer present(true);
    struct Case {
        const char* text;  // null: a folder stands at the file's place
        const char* reason;
    } cases[] = {
        {"\x89PNG\r\n\x1a\n not a state at all", "not a Velmora XJ-3 state text"},
        {"velmora_xj3_state 7\ngraph 0\n", "state version 7 is not supported (this instrument reads up to 3)"},
        {"velmora_xj3_state 1\nmodel 1\ntone 9\ngraph 0\n", "parameter \"tone\" has the value \"9\", outside 0..1"},
        {"velmora_xj3_state 1\nmodel 1\ngraph 40\n{", "the graph part should hold 40 bytes but holds 1"},
        {nullptr, "it is not a regular file"},
    };
    for (const Case& c : cases) {
        fs::create_directories(fs::path(StatePath()).parent_path());
        fs::remove_all(StatePath());
        fs::remove_all(StatePath() + ".unreadable");
        if (c.text) std::ofstream(StatePath(), std::ios::binary) << c.text;
        else fs::create_directories(StatePath());

        testing::internal::CaptureStderr();
        Open(std::make_unique<NullAudioDeviceType>(2));
        EXPECT_EQ(Parameter(0), 0.0f) << c.reason;  // the default sound: Tine
        EXPECT_FLOAT_EQ(Parameter(2), 0.5f) << c.reason;
        const std::string notice = std::string("The sound saved when Velmora XJ-3 last closed could not be loaded (") +
                                   c.reason +
                                   "): it starts with the default sound. The file is kept as \"Standalone "
                                   "State.txt.unreadable\".";
        EXPECT_TRUE(xj3test::WaitForEvents("the window shows why the sound is the default one",
                                           [&] { return Has(program->Notices().Lines(), notice) && StripShown(); }))
            << c.reason << "; shown: " << testing::PrintToString(program->Notices().Lines()) << ", strip "
            << StripShown();
        EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("ERROR synth_controller: " + notice));
        if (c.text) EXPECT_EQ(ReadAll(StatePath() + ".unreadable"), c.text);
        else EXPECT_TRUE(fs::is_directory(StatePath() + ".unreadable"));
        if (!c.text) guitest::SavePng(Grab(), "standalone_saved_sound_unreadable");

        // OK dismisses it; the window shrinks back to the editor.
        program->Notices().DismissButton().triggerClick();
        EXPECT_TRUE(xj3test::WaitForEvents("OK dismisses the notice", [&] {
            return program->Notices().Lines().empty() && program->getHeight() == program->EditorArea().getHeight();
        }));
        Close();
        ASSERT_TRUE(fs::is_regular_file(StatePath())) << c.reason;
        EXPECT_EQ(ReadAll(StatePath()).rfind("velmora_xj3_state 1\n", 0), 0u);
    }
}

