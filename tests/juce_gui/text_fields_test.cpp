// Script text fields and NGTextEditor on a component shown on screen: keys
// go through the window's peer to the focused component, as typed keys do.
#include <cmath>

#include "gui_test_support.h"
#include "juce_gui/gui_root.h"
#include "juce_gui/ng_text_editor.h"
#include "juce_gui/text_fields.h"

using namespace guitest;

namespace {


class OnScreen : public testing::Test {
protected:
    void SetUp() override {
        if (!QvnGUIHaveDisplay()) GTEST_SKIP() << "no display";
        InstallXErrorReporter();
        user_ = std::make_unique<QvnGUISystemUser>();
        component = std::make_unique<qvn::LuaComponent>(nullptr, nullptr, nullptr, 300, 120, 1.0f, lua.L, false,
                                                        lua.lock);
        component->setTopLeftPosition(100, 100);
        component->setVisible(true);
        component->addToDesktop(0);
        ASSERT_TRUE(GiveKeyboardFocus(*component));
        ASSERT_EQ(lua.Run("G = platformGUI log = {} "
                          "function note(s) log[#log + 1] = s end "
                          "cb = {endEdit = function(t, c, x) note('end ' .. tostring(t) .. ' ' .. tostring(c) .. ' ' .. "
                          "tostring(x)) end, tabPressed = function(s) note('tab ' .. tostring(s)) end, "
                          "textChanged = function(t) changes = (changes or 0) + 1 last = t end}"),
                  "");
    }
    void TearDown() override {
        component.reset();
        user_.reset();
    }
    // A key as the window system hands it over: to the focused component.
    // What the key posts (the field's Return, Escape and change messages) is
    // delivered before the test looks.
    bool Press(int code, juce::juce_wchar character = 0, juce::ModifierKeys mods = {}) {
        juce::Component* focused = juce::Component::getCurrentlyFocusedComponent();
        juce::ComponentPeer* peer = (focused ? focused : component.get())->getPeer();
        const bool handled = peer && peer->handleKeyPress(juce::KeyPress(code, mods, character));
        EXPECT_TRUE(DeliverPostedMessages());
        return handled;
    }
    void Type(const std::string& text) {
        for (char c : text) Press(c, c);
    }
    std::string Log() { return lua.Eval("table.concat(log, '; ')"); }

    std::unique_ptr<QvnGUISystemUser> user_;
    ScriptState lua;
    std::unique_ptr<qvn::LuaComponent> component;
};

}  // namespace

TEST_F(OnScreen, TextFieldReturnEscapeTabAndCancel) {
    using K = juce::KeyPress;
    // Return commits the typed text; the owner is gone afterwards.
    ASSERT_EQ(lua.Run("G.showTextField(10, 10, 120, 20, 'name', 'ab', cb)"), "");
    EXPECT_EQ(lua.Eval("G.getTextFieldOwner()"), "name");
    auto* field = dynamic_cast<qvn::TabAwareTextEditor*>(juce::Component::getCurrentlyFocusedComponent());
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->getBounds(), juce::Rectangle<int>(9, 10, 120, 20));
    field->moveCaretToEnd();
    Type("c");
    EXPECT_EQ(lua.Eval("last"), "abc");
    Press(K::tabKey);
    Press(K::tabKey, 0, juce::ModifierKeys::shiftModifier);
    EXPECT_EQ(juce::Component::getCurrentlyFocusedComponent(), field);  // Tab keeps the focus
    Press(K::returnKey);
    EXPECT_EQ(Log(), "tab false; tab true; end abc true false");
    EXPECT_EQ(lua.Eval("G.getTextFieldOwner()"), "nil");
    EXPECT_EQ(component->getNumChildComponents(), 0);
    EXPECT_TRUE(component->hasKeyboardFocus(false));

    // Escape cancels without text; with flag 8 the key then reaches the
    // component's own key callback.
    ASSERT_EQ(lua.Run("log = {} callbacks = {onKeyPressed = function(t, name) note('key ' .. name) end} "
                      "G.showTextField(10, 10, 120, 20, 'x', 'keep', cb, 8)"),
              "");
    Press(K::escapeKey);
    EXPECT_EQ(Log(), "end nil false true; key escape");

    // Showing a second field ends the first with (text, false, false);
    // cancel ends the second without endEdit; stop reports the text.
    ASSERT_EQ(lua.Run("log = {} G.showTextField(0, 0, 50, 20, 1, 'one', cb) G.showTextField(0, 0, 50, 20, 2, 'two', cb) "
                      "G.cancelTextField() G.showTextField(0, 0, 50, 20, 3, 'three', cb) G.stopTextField()"),
              "");
    EXPECT_EQ(Log(), "end one false false; end three false false");
    EXPECT_EQ(lua.Eval("G.getTextFieldOwner()"), "nil");
}

TEST_F(OnScreen, TextFieldLimitsStateAndFocus) {
    using K = juce::KeyPress;
    ASSERT_EQ(lua.Run("G.showTextField(10, 10, 120, 20, 'o', '', cb, 0, 5)"), "");
    Type("abcdefg");
    EXPECT_EQ(lua.Eval("G.getTextFieldText()"), "abcde");
    // Edit state round trip and read-only typing.
    ASSERT_EQ(lua.Run("G.restoreTextFieldEditState(1, 3, 2) s, e, c = G.saveTextFieldEditState()"), "");
    EXPECT_EQ(lua.Eval("s .. ' ' .. e .. ' ' .. c"), "1 3 3");
    ASSERT_EQ(lua.Run("G.setTextFieldReadOnly(true)"), "");
    Type("z");
    EXPECT_EQ(lua.Eval("G.getTextFieldText()"), "abcde");
    EXPECT_TRUE(Has(lua.Run("G.setTextFieldCaretVisible(1)"), "boolean expected"));
    // Half-transparent red highlight from 0xFF000080.
    ASSERT_EQ(lua.Run("G.setTextFieldColors(0xFF000080, 0)"), "");
    auto* field = dynamic_cast<qvn::TabAwareTextEditor*>(component->getChildComponent(0));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->findColour(juce::TextEditor::highlightColourId), juce::Colour(static_cast<juce::uint8>(255), static_cast<juce::uint8>(0), static_cast<juce::uint8>(0), static_cast<juce::uint8>(128)));
    // Focus taken elsewhere comes back to the open field.
    component->grabKeyboardFocus();
    ASSERT_TRUE(DeliverPostedMessages());
    EXPECT_TRUE(field->hasKeyboardFocus(false));
    ASSERT_EQ(lua.Run("G.setTextFieldReadOnly(false)"), "");
    Press(K::returnKey);
    EXPECT_EQ(Log(), "end abcde true false");
    // The component's end ends an open single-line edit.
    ASSERT_EQ(lua.Run("log = {} G.showTextField(0, 0, 50, 20, 'last', 'bye', cb)"), "");
    component.reset();
    EXPECT_EQ(Log(), "end bye false false");
}

TEST_F(OnScreen, MultiLineFieldGrowsByLinesAndEndsOnReturnWithoutFlag) {
    using K = juce::KeyPress;
    ASSERT_EQ(lua.Run("sizes = {} cb.textSizeChanged = function(w, h) sizes[#sizes + 1] = h end "
                      "G.showMultiLineTextField(10, 10, 200, 80, 'm', 'a', cb, 1)"),
              "");
    auto* field = dynamic_cast<qvn::MultiLineTextEditor*>(juce::Component::getCurrentlyFocusedComponent());
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->getBounds(), juce::Rectangle<int>(9, 10, 205, 80));
    field->moveCaretToEnd();
    Press(K::returnKey);
    Type("b");
    EXPECT_EQ(lua.Eval("G.getMultiLineTextFieldText()"), "a\nb");
    const int line = static_cast<int>(std::ceil(field->getFont().getHeight()));
    EXPECT_EQ(lua.Eval("sizes[#sizes]"), std::to_string(static_cast<int>(std::ceil(2 * field->getFont().getHeight()))));
    EXPECT_GT(line, 0);
    ASSERT_EQ(lua.Run("G.stopMultiLineTextField() log = {} G.showMultiLineTextField(10, 10, 200, 80, 'm', 'x', cb)"), "");
    Press(K::returnKey);
    EXPECT_EQ(Log(), "end x true false");
}

TEST_F(OnScreen, NGTextEditorSendsOneEventPerEdit) {
    using K = juce::KeyPress;
    ASSERT_EQ(lua.Run("events = {} callbacks = {heavyControlCallback = function(id, what, reason, text) "
                      "events[#events + 1] = (id == ed:UniqueId() and 'me' or '?') .. ' ' .. what .. ' ' .. reason .. "
                      "' ' .. text end} "
                      "ed = NGTextEditor() ed:SetParent(G.getComponentRef()) ed:SetFrame(10, 10, 100, 20) "
                      "ed:SetText('old') ed:SetVisible(true) ed:GrabKeyboardFocus()"),
              "");
    auto* editor = dynamic_cast<qvn::NGTextEditor*>(component->getChildComponent(0));
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(GiveKeyboardFocus(*editor));
    ASSERT_TRUE(DeliverPostedMessages());
    ASSERT_EQ(lua.Run("events = {}"), "");
    EXPECT_TRUE(editor->editing());
    Press(K::tabKey);  // swallowed
    Press(K::returnKey);
    EXPECT_EQ(lua.Eval("table.concat(events, '; ')"), "me _OnStoppedEditing Enter old");
    EXPECT_TRUE(component->hasKeyboardFocus(false));
    // Escape keeps the text; a click elsewhere ends with FocusLost.
    ASSERT_EQ(lua.Run("events = {} ed:GrabKeyboardFocus()"), "");
    Press(K::escapeKey);
    ASSERT_EQ(lua.Run("ed:GrabKeyboardFocus()"), "");
    component->grabKeyboardFocus();
    ASSERT_TRUE(DeliverPostedMessages());
    EXPECT_EQ(lua.Eval("table.concat(events, '; ')"), "me _OnStoppedEditing Escape old; me _OnStoppedEditing FocusLost old");
    // Recentring: 20 px high with a 13.6 px font gives 3 and 3; 25 px gives -2 and -3.
    ASSERT_EQ(lua.Run("ed:SetFont(G.createFont(1, 0, 13.6))"), "");
    EXPECT_EQ(editor->getBorder().getTop(), 3);
    EXPECT_EQ(editor->getBorder().getBottom(), 3);
    ASSERT_EQ(lua.Run("ed:SetFont(G.createFont(1, 0, 25)) ed:SetMargins(4, 6)"), "");
    EXPECT_EQ(editor->getBorder(), juce::BorderSize<int>(-2, 4, -3, 6));
    EXPECT_TRUE(Has(lua.Run("ed:SetFont(12)"), "LuaComponent.font expected, got number"));
    // Unparented, and released with its last reference.
    ASSERT_EQ(lua.Run("ed:SetParent(nil) ed:SetParent(nil) ed = nil collectgarbage() collectgarbage()"), "");
    EXPECT_EQ(component->getNumChildComponents(), 0);
}

// The script draws the text itself, in coordinates from the text's own
// top-left: the origin functions scroll the field's view there (in
// multi-line mode only), the scroll position function in either mode, the
// field reports the view it shows, and a caret moved to a point of the text
// lands on the character there wherever the view stands.
TEST_F(OnScreen, OriginScrollAndCaretFollowTheScriptsTextCoordinates) {
    // Ten lines "line 0" .. "line 9": line k starts at index 7 k.
    ASSERT_EQ(lua.Run("text = '' for k = 0, 9 do text = text .. 'line ' .. k .. '\\n' end "
                      "cb.visibleAreaChanged = function(x, y, w, h) areas[#areas + 1] = x .. ',' .. y end"),
              "");
    for (const std::string kind : {"TextField", "MultiLineTextField"}) {
        SCOPED_TRACE(kind);
        ASSERT_EQ(lua.Run("areas = {} G.show" + kind + "(10, 10, 200, 40, 'o', text, cb, 1) G.selectAll" + kind + "()"),
                  "");
        auto* field = dynamic_cast<qvn::TabAwareTextEditor*>(component->getChildComponent(0));
        ASSERT_NE(field, nullptr);
        ASSERT_NE(field->viewport(), nullptr);
        const float line = field->getFont().getHeight();
        const int third = static_cast<int>(3 * line);
        ASSERT_EQ(lua.Run("G.set" + kind + "Origin(0, " + std::to_string(third) + ")"), "");
        EXPECT_EQ(field->viewport()->getViewPosition(), juce::Point<int>(0, third));
        EXPECT_EQ(lua.Eval("areas[#areas]"), "0," + std::to_string(third));
        // The middle of line 5, just inside its left edge: its first character.
        ASSERT_EQ(lua.Run("G.move" + kind + "Caret(1, " + std::to_string(static_cast<int>(5.5f * line)) + ")"), "");
        EXPECT_EQ(field->getCaretPosition(), 35);
        EXPECT_TRUE(field->getHighlightedRegion().isEmpty());
        ASSERT_EQ(lua.Run("G.stop" + kind + "()"), "");
    }
    // In single-line mode the origin stays; the multi-line field's scroll
    // position still moves the view along a long line.
    ASSERT_EQ(lua.Run("areas = {} G.showTextField(10, 10, 200, 20, 'o', 'abc', cb) G.setTextFieldOrigin(5, 5)"), "");
    auto* single = dynamic_cast<qvn::TabAwareTextEditor*>(component->getChildComponent(0));
    ASSERT_NE(single, nullptr);
    EXPECT_EQ(single->viewport()->getViewPosition(), juce::Point<int>(0, 0));
    ASSERT_EQ(lua.Run("G.stopTextField() G.showMultiLineTextField(10, 10, 200, 20, 'o', string.rep('x', 300), cb) "
                      "G.setMultiLineTextFieldOrigin(30, 0)"),
              "");
    auto* multi = dynamic_cast<qvn::MultiLineTextEditor*>(component->getChildComponent(0));
    ASSERT_NE(multi, nullptr);
    multi->viewport()->setViewPosition(0, 0);
    ASSERT_EQ(lua.Run("G.setMultiLineTextFieldOrigin(30, 0)"), "");
    EXPECT_EQ(multi->viewport()->getViewPosition(), juce::Point<int>(0, 0));
    ASSERT_EQ(lua.Run("G.setMultiLineTextFieldScrollPosition(30, 0)"), "");
    EXPECT_EQ(multi->viewport()->getViewPosition(), juce::Point<int>(30, 0));
    EXPECT_EQ(lua.Eval("areas[#areas]"), "30,0");
}
