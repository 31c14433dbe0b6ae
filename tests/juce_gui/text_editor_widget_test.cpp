// The scripts' multi-line text field: options, placement, look, typing,
// scrolling, the focus-lost callback and its removal.
#include <atomic>
#include <future>
#include <thread>

#include "gui_test_support.h"
#include "juce_gui/gui_root.h"
#include "juce_gui/widgets/text_editor.h"

using namespace guitest;

namespace {


class TextEditorWidget : public testing::Test {
protected:
    void SetUp() override {
        InstallXErrorReporter();
        component = std::make_unique<qvn::LuaComponent>(nullptr, nullptr, nullptr, 300, 200, 1.0f, lua.L, false,
                                                        lua.lock);
        component->addToDesktop(0);
        component->setVisible(true);
        ASSERT_TRUE(WaitUntilMapped(*component));
        ASSERT_EQ(lua.Run("G = platformGUI lost = 0 function cb() lost = lost + 1 end font = G.createFont(1, 0, 13)"), "");
    }
    void TearDown() override {
        lua.Run("t = nil collectgarbage()");
        EXPECT_TRUE(DeliverPostedMessages());  // a collected field goes on the message thread
        component.reset();
    }
    qvn::ui::TextEditor* Editor() {
        for (auto* child : component->getChildren())
            if (auto* e = dynamic_cast<qvn::ui::TextEditor*>(child)) return e;
        return nullptr;
    }

    QvnGUISystemUser juce_;  // holds JUCE as an editor root does
    ScriptState lua;
    std::unique_ptr<qvn::LuaComponent> component;
};

}  // namespace

TEST_F(TextEditorWidget, OptionsPlaceAndDrawTheField) {
    EXPECT_TRUE(Has(lua.Run("t = G.createTextEditor({x = 1, y = 2, width = 3, font = font})"),
                    "x, y, width and height are required."));
    EXPECT_TRUE(Has(lua.Run("t = G.createTextEditor({x = 1, y = 2, width = 3, height = 4})"),
                    "Field 'font' is required to be a 'LuaComponent.font'."));
    EXPECT_EQ(Editor(), nullptr);
    ASSERT_EQ(lua.Run("t = G.createTextEditor({x = 10.7, y = 20, width = 99.9, height = 60, font = font, "
                      "focusLostCallback = cb})"),
              "");
    auto* e = Editor();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->getBounds(), juce::Rectangle<int>(10, 20, 99, 60));
    EXPECT_TRUE(e->hasKeyboardFocus(true));
    const juce::Image shot = Snapshot(*e);
    SavePng(shot, "text_editor");
    EXPECT_TRUE(Near(shot.getPixelAt(50, 30), juce::Colour(0xFF2B2B2A), 3)) << Describe(shot.getPixelAt(50, 30));
    EXPECT_TRUE(Near(shot.getPixelAt(50, 0), juce::Colour(0xFF777777), 12)) << Describe(shot.getPixelAt(50, 0));
    EXPECT_TRUE(Near(shot.getPixelAt(0, 30), juce::Colour(0xFF777777), 12)) << Describe(shot.getPixelAt(0, 30));

    // Return and Tab are typed into the text; no menu on a right click.
    ASSERT_EQ(lua.Run("t:SetText('ab')"), "");
    e->moveCaretToEnd();
    e->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    e->keyPressed(juce::KeyPress(juce::KeyPress::tabKey, juce::ModifierKeys(), '\t'));
    EXPECT_EQ(lua.Eval("t:GetText()"), "ab\n\t");
    EXPECT_FALSE(e->isPopupMenuEnabled());

    // Scrolling a tall text; on the screen: text, outline and the thumb.
    ASSERT_EQ(lua.Run("t:SetText(string.rep('line\\n', 40)) t:SetScrollPosition(40)"), "");
    EXPECT_EQ(lua.Eval("t:GetScrollPosition()"), "40");
    e->setCaretVisible(false);  // it blinks
    EXPECT_TRUE(WaitUntilShown(*e, "text_editor_screen"));
    ASSERT_EQ(lua.Run("t:Hide()"), "");
    EXPECT_FALSE(e->isVisible());
}

TEST_F(TextEditorWidget, FocusLossCallsTheScriptUntilCleanUp) {
    component->setWantsKeyboardFocus(true);
    ASSERT_TRUE(GiveKeyboardFocus(*component));
    // Through a wrapper, so that the test can swap the function it calls.
    ASSERT_EQ(lua.Run("t = G.createTextEditor({x = 0, y = 0, width = 100, height = 40, font = font, "
                      "focusLostCallback = function() cb() end})"),
              "");
    auto* e = Editor();
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(e->hasKeyboardFocus(false));
    // The editor reports a focus loss as a posted message.
    component->grabKeyboardFocus();
    ASSERT_TRUE(DeliverPostedMessages());
    EXPECT_EQ(lua.Eval("lost"), "1");

    ASSERT_EQ(lua.Run("function cb() error('focus trouble') end"), "");
    e->grabKeyboardFocus();
    testing::internal::CaptureStderr();
    component->grabKeyboardFocus();
    ASSERT_TRUE(DeliverPostedMessages());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Has(err, "focus trouble")) << err;
    EXPECT_TRUE(Has(err, "stack traceback")) << err;

    ASSERT_EQ(lua.Run("function cb() lost = lost + 1 end t:CleanUp()"), "");
    e->grabKeyboardFocus();
    component->grabKeyboardFocus();
    ASSERT_TRUE(DeliverPostedMessages());
    EXPECT_EQ(lua.Eval("lost"), "1");

    // Collected on another thread: removed from the editor on the message thread.
    std::thread collector([&] { lua.Run("t = nil collectgarbage() collectgarbage()"); });
    collector.join();
    EXPECT_TRUE(WaitForEvents("the collected field leaves the editor", [&] { return Editor() == nullptr; }));
}

// A script thread creates a field while the message thread wants the Lua lock
// (as a paint or a mouse event does): the script gives the lock up while it
// waits for the message thread, so neither waits for the other.
TEST_F(TextEditorWidget, FactoryOnAScriptThreadGivesUpTheLuaLockWhileItWaits) {
    static std::atomic<bool> started;
    started = false;
    {
        ScopedMutexLock hold(lua.lock);
        lua_register(lua.L, "started", [](lua_State*) {
            started = true;
            return 0;
        });
    }
    auto made = std::async(std::launch::async, [&] {
        return lua.Run("started() t = G.createTextEditor({x = 0, y = 0, width = 50, height = 20, font = font})");
    });
    ASSERT_TRUE(xj3test::WaitUntil("the script thread runs", [] { return started.load(); }));
    // The message thread is not running: the script can only be waiting for
    // it, and must have given the lock up to do so.
    bool locked = false;
    EXPECT_TRUE(xj3test::WaitUntil("the waiting script thread gives up the Lua lock",
                                   [&] { return locked = MutexTryLock(lua.lock); }));
    if (locked) {
        EXPECT_NE(made.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        MutexUnlock(lua.lock);
    }
    ASSERT_TRUE(WaitForEvents("the script thread's field is made",
                              [&] { return made.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(made.get(), "");
    EXPECT_NE(Editor(), nullptr);
}
