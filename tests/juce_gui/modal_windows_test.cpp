// Modal windows, script dialogs and the text-box dialog as real windows on
// the display: clicks, keys and the close request go through the windows'
// peers as the window system hands them over; screenshots of each dialog are
// compared with what the window draws itself.
#include <future>

#include "gui_test_support.h"
#include "juce_gui/gui_root.h"
#include "juce_gui/modal_windows.h"
#include "juce_gui/widgets/textbox_dialog.h"

using namespace guitest;

namespace {


template <typename T>
T* FindOnDesktop() {
    juce::Desktop& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i) {
        juce::Component* c = desktop.getComponent(i);
        if (auto* found = dynamic_cast<T*>(c)) return found;
        if (auto* window = dynamic_cast<juce::ResizableWindow*>(c))
            if (auto* found = dynamic_cast<T*>(window->getContentComponent())) return found;
    }
    return nullptr;
}

// Counts registry entries keyed by light userdata that hold functions: the
// result functions of createModalWindow waiting for their window.
const char* kWaitingResults =
    "(function() local n = 0 for k, v in pairs(debug.getregistry()) do "
    "if type(k) == 'userdata' and type(v) == 'function' then n = n + 1 end end return n end)()";

const char* kPaintBlue = "callbacks.onPaint = function() local l = {250, 0, 0, 400, 400, 30, 60, 200, 255} "
                         "l.n = #l return l end ";

class Dialogs : public testing::Test {
protected:
    void SetUp() override {
        if (!QvnGUIHaveDisplay()) GTEST_SKIP() << "no display";
        InstallXErrorReporter();
        user_ = std::make_unique<QvnGUISystemUser>();
        main = std::make_unique<qvn::LuaComponent>(nullptr, nullptr, nullptr, 400, 300, 1.0f, lua.L, false, lua.lock);
        main->setTopLeftPosition(50, 50);
        main->setVisible(true);
        main->addToDesktop(0);
        ASSERT_TRUE(WaitUntilMapped(*main));
        ASSERT_EQ(lua.Run("G = platformGUI results = {} callbacks = {}"), "");
    }
    void TearDown() override {
        main.reset();
        EXPECT_TRUE(DeliverPostedMessages());  // the deletions the windows posted
        user_.reset();
    }
    std::string Results() { return lua.Eval("table.concat(results, ' ')"); }

    std::unique_ptr<QvnGUISystemUser> user_;
    ScriptState lua;
    std::unique_ptr<qvn::LuaComponent> main;
};

}  // namespace

TEST_F(Dialogs, ModalWindowReportsItsResultOnce) {
    EXPECT_TRUE(Has(lua.Run("G.createModalWindow('t', print, 1)"),
                    "createModalWindow: wrong number of arguments in function call; expected 4 to 7, got 3"));
    EXPECT_TRUE(Has(lua.Run("G.createModalWindow('t', print, 1, 2, 3, 4, 5, 6)"), "expected 4 to 7, got 8"));
    EXPECT_TRUE(Has(lua.Run("G.createModalWindow('t', 5, 10, 10)"),
                    "createModalWindow: expected function for 2nd argument, got number."));
    EXPECT_TRUE(Has(lua.Run("G.closeModalWindow()"), "closeModalWindow: no DialogWindow top-level component found"));

    // closeModalWindow(nil, 3) from the content's own mouse callback.
    ASSERT_EQ(lua.Run(std::string(kPaintBlue) +
                      "ref = G.createModalWindow('Result', function(r) results[#results + 1] = r end, 200, 120, true) "
                      "callbacks.onMouseDown = function() if G.getComponentRef() == ref then G.closeModalWindow(nil, 3) end end"),
              "");
    qvn::LuaDialogWindow* window = FindOnDesktop<qvn::LuaDialogWindow>();
    ASSERT_NE(window, nullptr);
    qvn::LuaComponent* content = window->content();
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(window->getContentComponent()->getWidth(), 200);
    EXPECT_TRUE(window->isCurrentlyModal(false));
    EXPECT_TRUE(WaitUntilShown(*window, "modal_window"));
    EXPECT_TRUE(Near(GrabScreen(window->getScreenBounds()).getPixelAt(20, 20), juce::Colour(30, 60, 200)));
    EXPECT_EQ(lua.Eval(kWaitingResults), "1");
    content->mouseDown(juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {10, 10},
                                        juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 1.0f, 0, 0, 0, 0,
                                        content, content, juce::Time::getCurrentTime(), {10, 10},
                                        juce::Time::getCurrentTime(), 1, false));
    // Closed from its own callback: the content goes once the callback has returned.
    ASSERT_TRUE(WaitForEvents("the closed window's content is deleted",
                              [&] { return qvn::LuaComponent::isDestroyed(content); }));
    EXPECT_EQ(Results(), "3");
    EXPECT_EQ(FindOnDesktop<qvn::LuaDialogWindow>(), nullptr);
    EXPECT_TRUE(qvn::LuaComponent::isDestroyed(content));
    EXPECT_EQ(lua.Eval(kWaitingResults), "0");  // the function is let go of

    // The window manager's close button reports -1.
    ASSERT_EQ(lua.Run("ref = G.createModalWindow('Close me', function(r) results[#results + 1] = r end, 10, 10, 150, 80, true)"),
              "");
    window = FindOnDesktop<qvn::LuaDialogWindow>();
    ASSERT_NE(window, nullptr);
    content = window->content();
    ASSERT_TRUE(WaitUntilMapped(*window));
    // What the window system reports when the title bar's close button is clicked.
    window->getPeer()->handleUserClosingWindow();
    ASSERT_TRUE(WaitForEvents("the closed window's content is deleted",
                              [&] { return qvn::LuaComponent::isDestroyed(content); }));
    EXPECT_EQ(Results(), "3 -1");
    EXPECT_EQ(FindOnDesktop<qvn::LuaDialogWindow>(), nullptr);
    EXPECT_TRUE(qvn::LuaComponent::isDestroyed(content));

    // A window left open when the editor's main component goes reports -1
    // while the state is still there.
    ASSERT_EQ(lua.Run("G.createModalWindow('Left open', function(r) results[#results + 1] = r end, 100, 50)"), "");
    main.reset();
    EXPECT_EQ(Results(), "3 -1 -1");
    EXPECT_EQ(FindOnDesktop<qvn::LuaDialogWindow>(), nullptr);
    ASSERT_TRUE(DeliverPostedMessages());
    EXPECT_EQ(lua.Eval(kWaitingResults), "0");
}

TEST_F(Dialogs, ScriptDialogReturnsItsStringWithoutHoldingTheCallersLock) {
    // The dialog closes itself from its timer once the test has looked at it.
    const std::string dialog =
        std::string("callbacks = {} ") + kPaintBlue +
        "callbacks.initModalDialog = function(arg) seen = arg return 220, 90 end "
        "callbacks.windowSizeChanged = function() end "
        "callbacks.getDialogResult = function() return 'not asked' end "
        "callbacks.onTimer = function() if looked then platformGUI.closeModalDialog('picked ' .. seen) end end";
    ASSERT_EQ(lua.Run("dialogCode = [==[" + dialog + "]==]"), "");
    double screenDifference = 1.0;
    bool otherThreadRan = false;
    juce::Rectangle<int> bounds;
    auto letItClose = [] {
        auto* window = FindOnDesktop<qvn::TempDialogWindow>();
        auto* content = window ? dynamic_cast<qvn::LuaComponent*>(window->getContentComponent()) : nullptr;
        if (!content) return;
        ScopedMutexLock hold(content->luaLock());
        lua_pushboolean(content->luaState(), 1);
        lua_setglobal(content->luaState(), "looked");
    };
    WhenReady shown(
        "the script dialog is on the screen",
        [] {
            auto* window = FindOnDesktop<qvn::TempDialogWindow>();
            return window && ShownOnScreen(*window);
        },
        [&] {
            auto* window = FindOnDesktop<qvn::TempDialogWindow>();
            bounds = window->getScreenBounds();
            screenDifference = ScreenVersusOwnDrawing(*window, "script_dialog");
            // The controller's thread takes the state's lock while the dialog waits.
            auto other = std::async(std::launch::async, [&] { return lua.Run("fromThread = true"); });
            otherThreadRan = other.wait_for(xj3test::kWaitBound) == std::future_status::ready;
            other.wait();
            letItClose();
        },
        letItClose);
    ASSERT_EQ(lua.Run("answer = G.showModalDialog(dialogCode, 'blue')"), "");
    EXPECT_TRUE(shown.Result());
    EXPECT_EQ(lua.Eval("answer"), "picked blue");
    EXPECT_EQ(bounds.getWidth(), 220);
    EXPECT_EQ(bounds.getHeight(), 90);
    EXPECT_LT(screenDifference, 0.01);
    EXPECT_TRUE(otherThreadRan);
    EXPECT_EQ(lua.Eval("fromThread"), "true");
    EXPECT_EQ(main->runningModalDialog(), nullptr);

    // Without a string the result comes from getDialogResult, or nil when it fails.
    struct Case {
        const char* result;
        const char* expected;
    } cases[] = {{"return 'fallback'", "fallback"}, {"error('broken')", "nil"}, {"return {}", "nil"}};
    for (const Case& c : cases) {
        ASSERT_EQ(lua.Run(std::string("dialogCode = [==[callbacks = {initModalDialog = function() return 50, 40 end, "
                                      "windowSizeChanged = function() end, "
                                      "onTimer = function() platformGUI.closeModalDialog() end, "
                                      "getDialogResult = function() ") +
                          c.result + " end}]==] answer = G.showModalDialog(dialogCode)"),
                  "");
        EXPECT_EQ(lua.Eval("answer"), c.expected) << c.result;
    }

    // No window without windowSizeChanged; results that are no numbers are
    // reported instead of escaping from an unprotected read.
    ASSERT_EQ(lua.Run("answer = G.showModalDialog('callbacks = {initModalDialog = function() return 5, 5 end}')"), "");
    EXPECT_EQ(lua.Eval("answer"), "nil");
    testing::internal::CaptureStderr();
    ASSERT_EQ(lua.Run("answer = G.showModalDialog('callbacks = {initModalDialog = function() return {}, 5 end, "
                      "windowSizeChanged = function() end}')"),
              "");
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Has(printed, "Error loading modal component script: ")) << printed;
    EXPECT_TRUE(Has(printed, "initModalDialog answered a table for the width")) << printed;
    EXPECT_EQ(lua.Eval("answer"), "nil");
}

// A dialog without a title bar is moved by dragging its content: a mouse-down
// callback that calls startDraggingWindow hands that drag (up to the button's
// release) to the window. Called from the timer it does nothing.
TEST_F(Dialogs, StartDraggingWindowMovesTheDialogWithTheDrag) {
    const std::string dialog =
        std::string("callbacks = {} ") + kPaintBlue +
        "callbacks.initModalDialog = function() return 200, 100 end "
        "callbacks.windowSizeChanged = function() end "
        "drags, ups = 0, 0 "
        "callbacks.onMouseDown = function() if moveWindow then platformGUI.startDraggingWindow() end end "
        "callbacks.onMouseDrag = function() drags = drags + 1 end "
        "callbacks.onMouseUp = function() ups = ups + 1 end "
        "callbacks.onTimer = function() if not fromTimer then fromTimer = true platformGUI.startDraggingWindow() end "
        "if done then platformGUI.closeModalDialog('moved') end end";
    ASSERT_EQ(lua.Run("dialogCode = [==[" + dialog + "]==]"), "");
    // The dialog's own state, read and set under its lock.
    auto content = [] {
        auto* window = FindOnDesktop<qvn::TempDialogWindow>();
        return window ? dynamic_cast<qvn::LuaComponent*>(window->getContentComponent()) : nullptr;
    };
    auto eval = [](qvn::LuaComponent* c, const char* name) {
        ScopedMutexLock hold(c->luaLock());
        lua_getglobal(c->luaState(), name);
        const char* text = lua_tostring(c->luaState(), -1);
        const std::string value = text ? text : lua_toboolean(c->luaState(), -1) ? "true" : "nil";
        lua_pop(c->luaState(), 1);
        return value;
    };
    auto set = [](qvn::LuaComponent* c, const char* name, bool value) {
        ScopedMutexLock hold(c->luaLock());
        lua_pushboolean(c->luaState(), value);
        lua_setglobal(c->luaState(), name);
    };
    const juce::Point<int> by(40, 30);
    WhenReady drag(
        "the dialog is on the screen and its timer has tried to start a drag",
        [&] {
            auto* c = content();
            return c && ShownOnScreen(*c->getTopLevelComponent()) && eval(c, "fromTimer") == "true";
        },
        [&] {
            qvn::LuaComponent* c = content();
            juce::Component* window = c->getTopLevelComponent();
            const juce::Point<int> start = window->getScreenPosition();
            EXPECT_TRUE(PointAt(*c));
            struct Step {
                bool moveWindow;
                const char* ups;
                juce::Point<int> at;  // where the window is after the drag
                bool scriptDrags;     // whether the script received the drag
            } steps[] = {{false, "1", start, true}, {true, "2", start + by, false}, {false, "3", start + by, true}};
            for (const Step& step : steps) {
                SCOPED_TRACE(step.ups);
                set(c, "moveWindow", step.moveWindow);
                const std::string dragsBefore = eval(c, "drags");
                const juce::Point<int> from = c->getScreenBounds().getCentre();
                DragPointer(from, from + by);
                EXPECT_TRUE(WaitForEvents("the dialog's script sees the button's release",
                                          [&] { return eval(c, "ups") == step.ups; }));
                EXPECT_EQ(window->getScreenPosition(), step.at)
                    << window->getScreenPosition().toString() << " instead of " << step.at.toString();
                EXPECT_EQ(eval(c, "drags") != dragsBefore, step.scriptDrags);
            }
            set(c, "done", true);
        },
        [&] {
            if (auto* c = content()) set(c, "done", true);
        });
    ASSERT_EQ(lua.Run("answer = G.showModalDialog(dialogCode)"), "");
    EXPECT_TRUE(drag.Result());
    EXPECT_EQ(lua.Eval("answer"), "moved");
}

// The save chooser is the desktop's own (zenity here): a stand-in put first
// on the path plays the user, noting what it was asked and where, and
// answering with a chosen file or a cancel.
TEST_F(Dialogs, SaveDialogAsksTheDesktopsChooserAndReturnsTheChosenPath) {
    const juce::File folder = juce::File::createTempFile("chooser");
    ASSERT_TRUE(folder.createDirectory());
    const juce::File log = folder.getChildFile("asked.txt");
    const juce::File tool = folder.getChildFile("zenity");
    ASSERT_TRUE(tool.replaceWithText("#!/bin/sh\n"
                                     "{ pwd; for a in \"$@\"; do echo \"$a\"; done; } > \"$XJ3_TEST_CHOOSER_LOG\"\n"
                                     "[ -n \"$XJ3_TEST_CHOOSER_ANSWER\" ] || exit 1\n"
                                     "echo \"$XJ3_TEST_CHOOSER_ANSWER\"\n",
                                     false, false, "\n"));
    ASSERT_TRUE(tool.setExecutePermission(true));
    const std::string path = juce::SystemStats::getEnvironmentVariable("PATH", "/usr/bin:/bin").toStdString();
    ::setenv("PATH", (folder.getFullPathName().toStdString() + ":" + path).c_str(), 1);
    ::unsetenv("KDE_FULL_SESSION");
    ::setenv("XJ3_TEST_CHOOSER_LOG", log.getFullPathName().toRawUTF8(), 1);
    const juce::File presets = folder.getChildFile("Presets");
    ASSERT_TRUE(presets.createDirectory());
    const juce::File workingFolder = juce::File::getCurrentWorkingDirectory();

    struct Case {
        const char* answer;
        const char* result;
    } cases[] = {{"/home/player/Bright.fxp", "/home/player/Bright.fxp"}, {"", "nil"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        ::setenv("XJ3_TEST_CHOOSER_ANSWER", c.answer, 1);
        log.deleteFile();
        ASSERT_EQ(lua.Run("chosen = G.showSaveDialog('Save preset', [[" +
                          presets.getChildFile("Warm.fxp").getFullPathName().toStdString() + "]], '*.fxp;*.xj3')"),
                  "");
        EXPECT_EQ(lua.Eval("chosen"), c.result);
        // Asked for a file to save, titled, filtered, named, in the folder;
        // no overwrite question of its own.
        juce::StringArray asked;
        asked.addLines(log.loadFileAsString());
        asked.removeEmptyStrings();
        EXPECT_EQ(asked.joinIntoString("|"), presets.getFullPathName() +
                                                  "|--file-selection|--title=Save preset|--save"
                                                  "|--file-filter=*.fxp *.xj3|--filename=Warm.fxp");
        // The host's working folder is its own again.
        EXPECT_EQ(juce::File::getCurrentWorkingDirectory().getFullPathName(), workingFolder.getFullPathName());
    }
    ::setenv("PATH", path.c_str(), 1);
    folder.deleteRecursively();
}

TEST_F(Dialogs, TextboxDialogAcceptsRefusesAndWarns) {
    EXPECT_TRUE(Has(lua.Run("G.showTextboxDialog({})"), "Field 'labelFont' is required to be a 'LuaComponent.font'."));
    EXPECT_TRUE(Has(lua.Run("f = G.createFont(1, 0, 13) G.showTextboxDialog({labelFont = f, buttonFont = f, "
                            "textFont = f, buttonColor = {}})"),
                    "number expected, got table"));
    EXPECT_EQ(FindOnDesktop<qvn::ui::TextboxDialog>(), nullptr);

    ASSERT_EQ(lua.Run("G.showTextboxDialog({labelFont = f, buttonFont = f, textFont = f, title = 'Rename preset', "
                      "defaultText = 'Warm', maximumTextLength = 6, "
                      "callback = function(t) results[#results + 1] = t if t == 'Taken' then return false, 'Name taken' end "
                      "if t == 'Quiet' then return false end end, "
                      "cancelCallback = function() results[#results + 1] = 'cancelled' end})"),
              "");
    auto* dialog = FindOnDesktop<qvn::ui::TextboxDialog>();
    ASSERT_NE(dialog, nullptr);
    auto* window = dialog->findParentComponentOfClass<juce::DialogWindow>();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->getName(), "Rename preset");
    EXPECT_EQ(dialog->getBounds().getWidth(), 300);
    EXPECT_EQ(dialog->cancelButton().getBounds(), juce::Rectangle<int>(51, 70, 94, 18));
    EXPECT_EQ(dialog->acceptButton().getBounds(), juce::Rectangle<int>(155, 70, 94, 18));
    EXPECT_TRUE(WaitUntilShown(*window, "textbox_dialog"));
    const juce::Image shot = GrabScreen(dialog->getScreenBounds());
    EXPECT_TRUE(Near(shot.getPixelAt(3, 3), juce::Colour(0x25, 0x25, 0x25), 2)) << Describe(shot.getPixelAt(3, 3));
    EXPECT_TRUE(Near(shot.getPixelAt(60, 73), juce::Colour(0xA1, 0x35, 0x3A), 30)) << Describe(shot.getPixelAt(60, 73));

    // A key as the window system hands it over; what it posts (the field's
    // Return and Escape) is delivered before the test looks.
    auto press = [&](int code, juce::juce_wchar c = 0) {
        juce::Component* focused = juce::Component::getCurrentlyFocusedComponent();
        ASSERT_NE(focused, nullptr);
        focused->getPeer()->handleKeyPress(juce::KeyPress(code, {}, c));
        EXPECT_TRUE(DeliverPostedMessages());
    };
    auto type = [&](const std::string& text) {
        for (char c : text) press(c, c);
    };
    ASSERT_TRUE(WaitForEvents("the dialog's text field has the keyboard focus", [&] {
        return juce::Component::getCurrentlyFocusedComponent() == &dialog->textField();
    }));
    type("Taken!!");  // the default text was selected; the seventh character is refused
    EXPECT_EQ(dialog->textField().getText(), "Taken!");
    press(juce::KeyPress::backspaceKey);

    // Refused with a warning: the box is titled with the callback's string.
    // It runs a modal loop of its own until it is closed: it is looked at
    // (and closed) from there.
    juce::String warningTitle;
    double warningDifference = 1.0;
    {
        auto closeBox = [] {
            if (auto* box = FindOnDesktop<juce::AlertWindow>()) box->exitModalState(0);
        };
        WhenReady warned(
            "the warning box is on the screen",
            [] {
                auto* box = FindOnDesktop<juce::AlertWindow>();
                return box && ShownOnScreen(*box);
            },
            [&] {
                auto* box = FindOnDesktop<juce::AlertWindow>();
                warningTitle = box->getName();
                warningDifference = ScreenVersusOwnDrawing(*box, "textbox_warning");
                box->exitModalState(0);
            },
            closeBox);
        press(juce::KeyPress::returnKey);
        EXPECT_TRUE(warned.Result());
    }
    EXPECT_EQ(warningTitle, "Name taken");
    EXPECT_LT(warningDifference, 0.01);
    EXPECT_EQ(FindOnDesktop<qvn::ui::TextboxDialog>(), dialog);  // still open

    // Refused without a box, then accepted with the button.
    dialog->textField().setText("Quiet");
    dialog->acceptButton().triggerClick();
    ASSERT_TRUE(DeliverPostedMessages());  // the click is a posted message
    EXPECT_EQ(FindOnDesktop<qvn::ui::TextboxDialog>(), dialog);
    dialog->textField().setText("Bright");
    dialog->acceptButton().triggerClick();
    EXPECT_TRUE(WaitForEvents("the accepted dialog closes",
                              [] { return FindOnDesktop<qvn::ui::TextboxDialog>() == nullptr; }));
    EXPECT_EQ(Results(), "Taken Quiet Bright");

    // Escape calls cancelCallback; a failing callback leaves the dialog open
    // and its error on standard error instead of leaving the key handler.
    ASSERT_EQ(lua.Run("G.showTextboxDialog({labelFont = f, buttonFont = f, textFont = f, "
                      "callback = function() error('no way') end, "
                      "cancelCallback = function() results[#results + 1] = 'cancelled' end})"),
              "");
    ASSERT_TRUE(WaitForEvents("the new dialog's text field has the keyboard focus", [] {
        auto* d = FindOnDesktop<qvn::ui::TextboxDialog>();
        return d && juce::Component::getCurrentlyFocusedComponent() == &d->textField();
    }));
    testing::internal::CaptureStderr();
    press(juce::KeyPress::returnKey);
    EXPECT_TRUE(Has(testing::internal::GetCapturedStderr(), "no way"));
    ASSERT_NE(FindOnDesktop<qvn::ui::TextboxDialog>(), nullptr);
    press(juce::KeyPress::escapeKey);
    EXPECT_TRUE(WaitForEvents("the cancelled dialog closes",
                              [] { return FindOnDesktop<qvn::ui::TextboxDialog>() == nullptr; }));
    EXPECT_EQ(Results(), "Taken Quiet Bright cancelled");
}
