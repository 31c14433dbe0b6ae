// The standalone program's main component hosting the real instrument in
// this process: MIDI injected as a MIDI input delivers it comes out of the
// plug-in as sound through a test audio device; its answers to the
// plug-in's host requests; the bar; and the setup panel (with a
// screenshot), which leaves the instrument's control side running.
#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <future>
#include <memory>
#include <string>

#include "gui_test_support.h"
#include "juce_gui/gui_api.h"
#include "standalone/main_content_component.h"
#include "standalone/setup_menu.h"
#include "standalone_test_support.h"

using namespace standalonetest;
using testing::HasSubstr;

namespace {

float Peak(const std::vector<std::vector<float>>& block, bool& finite) {
    float peak = 0;
    for (const auto& channel : block)
        for (float v : channel) {
            if (!std::isfinite(v)) finite = false;
            peak = std::max(peak, std::fabs(v));
        }
    return peak;
}

juce::MidiMessage NoteOn(int channel, int note) {
    return juce::MidiMessage::noteOn(channel, note, static_cast<juce::uint8>(110));
}

vst2::VstIntPtr Ask(vst2::AEffect* e, vst2::VstInt32 opcode, vst2::VstInt32 index = 0, vst2::VstIntPtr value = 0,
                    void* ptr = nullptr) {
    return standaloneAudioMaster(e, opcode, index, value, ptr, 0.0f);
}

// The record's bar setting for one scope.
struct BottomBar {
    explicit BottomBar(bool shown) : previous(qvn::StandaloneInterface::Get().showBottomBar) {
        qvn::StandaloneInterface::Get().showBottomBar = shown;
    }
    ~BottomBar() { qvn::StandaloneInterface::Get().showBottomBar = previous; }
    bool previous;
};

// The instrument's editor in the program's window: the script component of
// the editor root on the desktop.
qvn::LuaComponent* EditorComponent() {
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        for (juce::Component* child : desktop.getComponent(i)->getChildren())
            if (auto* lua = dynamic_cast<qvn::LuaComponent*>(child)) return lua;
    return nullptr;
}

// The SETUP button's box as the editor's scripts lay it out.
juce::Rectangle<float> SetupButtonBox(qvn::LuaComponent& editor) {
    ScopedMutexLock hold(editor.luaLock());
    lua_State* L = editor.luaState();
    const int top = lua_gettop(L);
    juce::Rectangle<float> box;
    if (luaL_dostring(L, "local b = (package.loaded.app or {}).setupButton if b then return b.x, b.y, b.w, b.h end") ==
            0 &&
        lua_gettop(L) == top + 4)
        box = {static_cast<float>(lua_tonumber(L, -4)), static_cast<float>(lua_tonumber(L, -3)),
               static_cast<float>(lua_tonumber(L, -2)), static_cast<float>(lua_tonumber(L, -1))};
    lua_settop(L, top);
    return box;
}

// The open setup panel, or null.
qvn::SetupMenu* SetupPanel() {
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* dialog = dynamic_cast<juce::DialogWindow*>(desktop.getComponent(i)))
            if (auto* panel = dynamic_cast<qvn::SetupMenu*>(dialog->getContentComponent())) return panel;
    return nullptr;
}

}  // namespace

TEST(StandaloneProgram, InjectedMidiComesOutOfItsOwnPlugInAsSound) {
    ConfigFolder config;
    // The product's own start-up settings.
    EXPECT_FALSE(qvn::StandaloneInterface::Get().showBottomBar);
    EXPECT_TRUE(qvn::StandaloneInterface::Get().showMidiChannel);

    auto program = std::make_unique<MainContentComponent>();
    EXPECT_EQ(qvn::StandaloneInterface::Get().instance, static_cast<qvn::StandaloneInterface::Standalone*>(program.get()));
    EXPECT_EQ(qvn::StandaloneInterface::Get().bottomBarHeight, 0);
    // No device plays yet: MIDI is not queued.
    program->handleIncomingMidiMessage(nullptr, NoteOn(1, 60));
    EXPECT_EQ(program->MidiRing().Waiting(), 0);

    program->deviceManager.addAudioDeviceType(std::make_unique<NullAudioDeviceType>(2));
    // A window for the editor, as the program's main window is.
    const bool display = QvnGUIHaveDisplay();
    std::unique_ptr<guitest::TestWindow> window;
    if (display) {
        guitest::InstallXErrorReporter();
        window = std::make_unique<guitest::TestWindow>(900, 570);
        program->addToDesktop(0, window->Handle());
        program->setVisible(true);
    }
    program->initialisePlugin();
    ASSERT_NE(program->Effect(), nullptr);
    NullAudioDevice* device = CurrentNullDevice(program->deviceManager);
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(device->isPlaying());
    ASSERT_TRUE(xj3test::DeliverPostedMessages());
    if (display) {
        // The editor's rectangle sized the window's content, and the editor
        // offers the setup panel the scripts open.
        EXPECT_GT(program->getWidth(), 200);
        EXPECT_GT(program->getHeight(), 200);
        qvn::LuaComponent* editor = nullptr;
        ASSERT_TRUE(
            xj3test::WaitForEvents("the editor opens", [&] { return (editor = EditorComponent()) != nullptr; }));
        // Inside the button where the scripts put it, left of its text, in
        // the window's pixels.
        const juce::Rectangle<float> box = SetupButtonBox(*editor);
        ASSERT_FALSE(box.isEmpty());
        const juce::Point<int> button =
            program->getLocalPoint(editor, box.getPosition() + juce::Point<float>(6, box.getHeight() / 2)).roundToInt();
        juce::Image shot;
        EXPECT_TRUE(xj3test::WaitForEvents("the editor paints its SETUP button", [&] {
            shot = window->Grab();
            return guitest::Near(shot.getPixelAt(button.x, button.y), juce::Colour(0x24, 0x21, 0x1F), 10);
        })) << guitest::Describe(shot.getPixelAt(button.x, button.y));
        guitest::SavePng(shot, "standalone_program_window");
    }

    bool finite = true;
    float before = 0;
    for (int i = 0; i < 4; ++i) before = std::max(before, Peak(device->RunBlock(), finite));
    EXPECT_LT(before, 1e-4f);

    program->handleIncomingMidiMessage(nullptr, NoteOn(1, 60));
    program->handleIncomingMidiMessage(nullptr, NoteOn(1, 64));
    // System exclusive and active sensing never reach the ring.
    program->handleIncomingMidiMessage(nullptr, juce::MidiMessage::createSysExMessage("\x7e\x01", 2));
    const juce::uint8 sensing = 0xFE;
    program->handleIncomingMidiMessage(nullptr, juce::MidiMessage(&sensing, 1));
    EXPECT_EQ(program->MidiRing().Waiting(), 2);

    float left = 0, right = 0;
    for (int i = 0; i < 30; ++i) {
        const auto block = device->RunBlock();
        ASSERT_EQ(block.size(), 2u);
        left = std::max(left, Peak({block[0]}, finite));
        right = std::max(right, Peak({block[1]}, finite));
    }
    EXPECT_EQ(program->MidiRing().Waiting(), 0);
    EXPECT_TRUE(finite);
    EXPECT_GT(left, 0.01f);
    EXPECT_GT(right, 0.01f);

    // With channel 2 chosen, channel 1 is not listened to.
    program->Setup().SetMidiChannel(2);
    program->handleIncomingMidiMessage(nullptr, NoteOn(1, 67));
    EXPECT_EQ(program->MidiRing().Waiting(), 0);
    program->handleIncomingMidiMessage(nullptr, NoteOn(2, 67));
    EXPECT_EQ(program->MidiRing().Waiting(), 1);

    // Shutting down writes the settings: the devices in force then.
    program.reset();
    EXPECT_EQ(qvn::StandaloneInterface::Get().instance, nullptr);
    const std::string written = config.ReadSettings();
    EXPECT_THAT(written, HasSubstr("\"audio_device\": \"Null\""));
    EXPECT_THAT(written, HasSubstr("\"midi_channel\": 2"));
}

namespace {

// The program in a window of its own with the instrument's editor open, and
// where the editor's SETUP button is on the screen.
class ProgramWithEditor : public testing::Test {
protected:
    void SetUp() override {
        if (!QvnGUIHaveDisplay()) GTEST_SKIP() << "no display";
        guitest::InstallXErrorReporter();
        program.deviceManager.addAudioDeviceType(std::make_unique<NullAudioDeviceType>(2));
        program.addToDesktop(0, window.Handle());
        program.setVisible(true);
        program.initialisePlugin();
        ASSERT_TRUE(
            xj3test::WaitForEvents("the editor opens", [&] { return (editor = EditorComponent()) != nullptr; }));
        // Where the scripts put the button, in the editor's units.
        const juce::Rectangle<float> box = SetupButtonBox(*editor);
        ASSERT_FALSE(box.isEmpty());
        button = editor->localPointToGlobal(box.getCentre()).roundToInt();
    }
    // A click on the SETUP button as a person gives it; it returns once the
    // panel it opens is closed.
    void ClickSetup() {
        ASSERT_TRUE(guitest::PointAt(*editor));
        guitest::MovePointer(button);
        guitest::PressPointer(true);
        guitest::PressPointer(false);
    }
    void ClickClose() {
        ASSERT_NE(SetupPanel(), nullptr);
        EXPECT_TRUE(guitest::PointAt(SetupPanel()->CloseButton()));
        guitest::PressPointer(true);
        guitest::PressPointer(false);
    }

    ConfigFolder config;
    MainContentComponent program;
    guitest::TestWindow window{900, 570};
    qvn::LuaComponent* editor = nullptr;
    juce::Point<int> button;
};

}  // namespace

// The editor's SETUP button, clicked as a person does, opens the setup panel
// in a modal dialog titled "Setup" centred on the program; its Close button
// or the Escape key closes it, and the click returns.
TEST_F(ProgramWithEditor, TheEditorsSetupButtonOpensThePanelWhichCloseAndEscapeEnd) {
    const auto cancel = [] { juce::ModalComponentManager::getInstance()->cancelAllModalComponents(); };
    for (const bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "Close");
        juce::String title;
        juce::Point<int> centre;
        double difference = 1.0;
        xj3test::WhenReady shown(
            "the setup panel is on the screen",
            [] { return SetupPanel() && guitest::ShownOnScreen(*SetupPanel()->getTopLevelComponent()); },
            [&] {
                auto* dialog = SetupPanel()->findParentComponentOfClass<juce::DialogWindow>();
                title = dialog->getName();
                centre = dialog->getScreenBounds().getCentre();
                difference = guitest::ScreenVersusOwnDrawing(*dialog, "standalone_setup_dialog");
                if (escape) {
                    // The key goes to the window with the display's focus,
                    // and is handled before the test goes on (the toolkit
                    // may hold it in its queue until another event comes).
                    EXPECT_TRUE(guitest::GiveKeyboardFocus(*dialog));
                    guitest::PressEscape();
                    EXPECT_TRUE(guitest::DeliverWindowSystemEvents(program));
                } else {
                    ClickClose();
                }
            },
            cancel);
        // Whatever the test did, the panel is closed in the end: the click's
        // call must return.
        xj3test::WhenReady closed(
            "the panel closes", [&] { return shown.Done() && SetupPanel() == nullptr; }, [] {}, cancel);
        ClickSetup();
        EXPECT_TRUE(xj3test::WaitForEvents("the panel closes and the click returns", [&] {
            return shown.Done() && SetupPanel() == nullptr && closed.Done();
        }));
        EXPECT_TRUE(shown.Result());
        EXPECT_TRUE(closed.Result());
        EXPECT_EQ(title, "Setup");
        // Centred on the program; vertically give or take half of the title
        // bar the toolkit centred it with before the desktop's took its place.
        EXPECT_EQ(centre.x, program.getScreenBounds().getCentreX());
        EXPECT_NEAR(centre.y, program.getScreenBounds().getCentreY(), 16);
        EXPECT_LT(difference, 0.01);
    }
}

namespace {

// Whether the lock of the calling script's state is held (by this thread,
// the only one that runs the editor's clicks): another thread cannot take it.
int ScriptLockHeld(lua_State* L) {
    MutexHandle lock = LuaGetLock(L);
    const bool free = std::async(std::launch::async, [lock] {
                          if (!lock->TryEnter()) return false;
                          lock->Leave();
                          return true;
                      }).get();
    lua_pushboolean(L, !free);
    return 1;
}

}  // namespace

// While the panel is open the click's script call waits for it without the
// state's lock, as for the scripts' own dialogs: the instrument's controller
// thread goes on ticking its script and a host can save the state; the call
// goes on with the lock held again once the panel is closed.
TEST_F(ProgramWithEditor, TheInstrumentGoesOnWhileTheSetupPanelIsOpen) {
    lua_State* L = editor->luaState();
    {
        // The editor's and the controller's scripts share the state: its
        // controller thread's ticks are counted, and the click's call notes
        // whether it holds the lock when the panel call returns.
        ScopedMutexLock hold(editor->luaLock());
        lua_register(L, "scriptLockHeld", ScriptLockHeld);
        ASSERT_EQ(luaL_dostring(L, "controllerTicks = 0 "
                                   "local idle = callbacks.idle "
                                   "callbacks.idle = function(...) controllerTicks = controllerTicks + 1 "
                                   "return idle(...) end "
                                   "local show = platformGUI.showAudioAndMidiSetup "
                                   "platformGUI.showAudioAndMidiSetup = function(...) show(...) "
                                   "heldAfterPanel = scriptLockHeld() end"),
                  0);
    }
    // A global of the scripts as text ("nil" when unset or not text).
    const auto global = [&](const char* name) {
        ScopedMutexLock hold(editor->luaLock());
        lua_getglobal(L, name);
        const char* value = lua_tostring(L, -1);
        std::string text = lua_isboolean(L, -1) ? (lua_toboolean(L, -1) ? "true" : "false")
                           : value              ? value
                                                : "nil";
        lua_pop(L, 1);
        return text;
    };
    const auto ticks = [&] { return std::stod(global("controllerTicks")); };
    vst2::AEffect* effect = program.Effect();
    ASSERT_NE(effect, nullptr);
    std::future<vst2::VstIntPtr> saved;
    testing::AssertionResult wentOn = testing::AssertionFailure() << "the panel never opened";
    const auto cancel = [] { juce::ModalComponentManager::getInstance()->cancelAllModalComponents(); };
    xj3test::WhenReady open(
        "the setup panel is on the screen",
        [] { return SetupPanel() && guitest::ShownOnScreen(*SetupPanel()->getTopLevelComponent()); },
        [&] {
            const double before = ticks();
            // A host saving the project from a thread of its own.
            saved = std::async(std::launch::async, [effect] {
                void* chunk = nullptr;
                return effect->dispatcher(effect, vst2::effGetChunk, 0, 0, &chunk, 0.0f);
            });
            // Well within the bound of the wait for the panel to close.
            wentOn = xj3test::WaitForEvents(
                "the controller ticks and the state is saved with the panel open",
                [&] {
                    return ticks() >= before + 2 &&
                           saved.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
                },
                xj3test::kWaitBound / 3);
            ClickClose();
        },
        cancel);
    // Whatever happened, the panel is closed in the end: the click's call
    // must return.
    xj3test::WhenReady closed(
        "the panel closes", [&] { return open.Done() && SetupPanel() == nullptr; }, [] {}, cancel);
    ClickSetup();
    EXPECT_TRUE(xj3test::WaitForEvents("the panel closes and the click returns",
                                       [&] { return open.Done() && SetupPanel() == nullptr && closed.Done(); }));
    EXPECT_TRUE(open.Result());
    EXPECT_TRUE(wentOn);
    ASSERT_TRUE(saved.valid());
    EXPECT_GT(saved.get(), 0);
    EXPECT_EQ(global("heldAfterPanel"), "true");
}

TEST(StandaloneProgram, AnswersItsPlugInAsTheUniversalHost) {
    ConfigFolder config;
    EXPECT_EQ(Ask(nullptr, vst2::audioMasterVersion), 2400);
    char text[64];
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(Ask(nullptr, vst2::audioMasterGetProductString, 0, 0, text), 1);
    EXPECT_STREQ(text, "QVN Universal Host");
    EXPECT_EQ(text[19], 'x');
    EXPECT_EQ(Ask(nullptr, vst2::audioMasterGetProductString), 0);
    EXPECT_EQ(Ask(nullptr, 32, 0, 0, text), 0);  // vendor string
    EXPECT_EQ(Ask(nullptr, 7), 0);                // time information

    BottomBar hidden(false);
    MainContentComponent program;
    vst2::AEffect effect{};
    effect.resvd1 = reinterpret_cast<vst2::VstIntPtr>(static_cast<qvn::vst::AudioMasterListener*>(&program));
    EXPECT_EQ(Ask(&effect, vst2::audioMasterVersion), 2400);
    char sizeWindow[] = "sizeWindow", upper[] = "SizeWindow", longer[] = "sizeWindows";
    EXPECT_EQ(Ask(&effect, vst2::audioMasterCanDo, 0, 0, sizeWindow), 1);
    EXPECT_EQ(Ask(&effect, vst2::audioMasterCanDo, 0, 0, upper), 0);
    EXPECT_EQ(Ask(&effect, vst2::audioMasterCanDo, 0, 0, longer), 0);
    EXPECT_EQ(Ask(&effect, vst2::audioMasterSizeWindow, 1000, 700), 1);
    EXPECT_EQ(program.getWidth(), 1000);
    EXPECT_EQ(program.getHeight(), 700);
}

TEST(StandaloneProgram, TheBarShowsTheSetupButtonAndTheLoadInColour) {
    ConfigFolder config;
    BottomBar shown(true);
    MainContentComponent program;
    EXPECT_EQ(program.BottomBarHeight(), 25);
    EXPECT_EQ(qvn::StandaloneInterface::Get().bottomBarHeight, 25);
    vst2::AEffect effect{};
    effect.resvd1 = reinterpret_cast<vst2::VstIntPtr>(static_cast<qvn::vst::AudioMasterListener*>(&program));
    Ask(&effect, vst2::audioMasterSizeWindow, 1000, 700);
    EXPECT_EQ(program.getHeight(), 725);
    EXPECT_EQ(program.SetupButton().getBounds(), juce::Rectangle<int>(10, 704, 60, 17));
    EXPECT_EQ(program.CpuLabel().getBounds(), juce::Rectangle<int>(930, 705, 60, 17));
    EXPECT_EQ(program.CpuLabel().getText(), "0 %");

    const juce::Colour normal(200, 200, 200), alarm(255, 0, 0);
    struct Step {
        double load;
        const char* text;
        juce::Colour colour;
    };
    for (const Step& s : {Step{0.37, "37 %", normal}, Step{0.809, "80 %", normal}, Step{0.81, "81 %", alarm},
                          Step{0.95, "95 %", alarm}, Step{0.80, "80 %", normal}}) {
        program.ShowCpuLoad(s.load);
        EXPECT_EQ(program.CpuLabel().getText(), s.text);
        EXPECT_EQ(program.CpuLabel().findColour(juce::Label::textColourId), s.colour) << s.load;
    }
    qvn::StandaloneInterface::Get().bottomBarHeight = 0;
}

TEST(StandaloneSetupPanel, DrawsItsRowsAndPassesChoicesToTheSetup) {
    ConfigFolder config;
    juce::AudioDeviceManager manager;
    manager.addAudioDeviceType(std::make_unique<NullAudioDeviceType>(4));
    ASSERT_EQ(manager.initialise(0, 2, nullptr, true), "");
    qvn::AudioMidiSetup setup(manager, nullptr);
    setup.SetMidiChannel(3);

    {
        qvn::SetupMenu narrow(&setup, false);
        EXPECT_EQ(narrow.getBounds(), juce::Rectangle<int>(0, 0, 280, 490));
        EXPECT_EQ(narrow.CloseButton().getPosition(), juce::Point<int>(230, 460));
        EXPECT_FALSE(narrow.MidiChannelBox().isVisible());
    }

    qvn::SetupMenu panel(&setup, true);
    EXPECT_EQ(panel.getBounds(), juce::Rectangle<int>(0, 0, 280, 540));
    EXPECT_EQ(panel.CloseButton().getPosition(), juce::Point<int>(230, 510));
    EXPECT_EQ(panel.AudioDeviceBox().getBounds(), juce::Rectangle<int>(20, 28, 240, 20));
    EXPECT_EQ(panel.OutputChannelsList().getBounds(), juce::Rectangle<int>(20, 124, 240, 100));
    EXPECT_EQ(panel.SampleRateBox().getY(), 252);
    EXPECT_EQ(panel.MidiInputsList().getBounds(), juce::Rectangle<int>(20, 348, 240, 100));
    EXPECT_EQ(panel.MidiChannelBox().getBounds(), juce::Rectangle<int>(20, 474, 240, 20));
    EXPECT_TRUE(panel.MidiChannelBox().isVisible());
    EXPECT_FALSE(panel.EditButton().isVisible());  // the device has no control panel

    EXPECT_EQ(panel.AudioDeviceBox().getText(), "Null");
    EXPECT_EQ(panel.SampleRateBox().getNumItems(), 2);
    EXPECT_EQ(panel.SampleRateBox().getText(), "44100");
    EXPECT_EQ(panel.BufferSizeBox().getText(), "512");
    EXPECT_EQ(panel.MidiChannelBox().getNumItems(), 17);
    EXPECT_EQ(panel.MidiChannelBox().getText(), "3");
    EXPECT_EQ(panel.OutputChannelsList().Items(), (std::vector<std::string>{"1/2", "3/4"}));
    EXPECT_TRUE(panel.OutputChannelsList().isRowSelected(0));
    EXPECT_FALSE(panel.OutputChannelsList().isRowSelected(1));

    const juce::Image shot = guitest::Snapshot(panel);
    guitest::SavePng(shot, "standalone_setup_panel");
    EXPECT_TRUE(guitest::Near(shot.getPixelAt(5, 5), juce::Colour(245, 245, 245), 2));
    EXPECT_TRUE(guitest::Near(shot.getPixelAt(20, 38), juce::Colour(189, 189, 189), 24));  // a box's outline
    // Every row's label shows text: some dark pixels in its box.
    for (int y : {10, 58, 106, 234, 282, 330, 456}) {
        int dark = 0;
        for (int x = 17; x < 97; ++x)
            for (int dy = 0; dy < 15; ++dy)
                if (shot.getPixelAt(x, y + dy).getBrightness() < 0.6f) ++dark;
        EXPECT_GT(dark, 5) << "label at y " << y;
    }
    // The selected pair's box has a tick; the other's does not.
    const int rowH = panel.OutputChannelsList().getRowHeight();
    auto darkInBox = [&](int row) {
        int dark = 0;
        for (int x = 21 + 5; x < 21 + rowH - 5; ++x)
            for (int y = 125 + row * rowH + 4; y < 125 + row * rowH + rowH - 6; ++y)
                if (shot.getPixelAt(x, y).getBrightness() < 0.3f) ++dark;
        return dark;
    };
    EXPECT_GT(darkInBox(0), darkInBox(1) + 5);

    // Choices reach the setup; refilling after the change sends nothing back.
    panel.BufferSizeBox().setSelectedItemIndex(0, juce::sendNotificationSync);
    EXPECT_EQ(setup.GetCurrentAudioDeviceBufferSize(), 256);
    ASSERT_TRUE(xj3test::DeliverPostedMessages());
    EXPECT_EQ(panel.BufferSizeBox().getText(), "256");
    panel.MidiChannelBox().setSelectedItemIndex(0, juce::sendNotificationSync);
    EXPECT_EQ(setup.GetMidiChannel(), 0);

    // A click on another pair moves the single choice there; switching the
    // active pair off selects it again.
    panel.OutputChannelsList().selectRow(1, true, false);
    ASSERT_TRUE(xj3test::DeliverPostedMessages());
    EXPECT_EQ(setup.GetOutputChannelIndex(), 1);
    EXPECT_FALSE(panel.OutputChannelsList().isRowSelected(0));
    EXPECT_TRUE(panel.OutputChannelsList().isRowSelected(1));
    panel.OutputChannelsList().deselectAllRows();
    ASSERT_TRUE(xj3test::DeliverPostedMessages());
    EXPECT_EQ(setup.GetOutputChannelIndex(), 1);
    EXPECT_TRUE(panel.OutputChannelsList().isRowSelected(1));
}
