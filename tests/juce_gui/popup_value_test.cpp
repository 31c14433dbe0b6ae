// Value bubbles and the value editor: option rules, placement at the
// editor's scale, events, closing, and their thread safety.
#include <thread>

#include "gui_test_support.h"
#include "juce_gui/gui_root.h"
#include "juce_gui/widgets/popup_value.h"

using namespace guitest;

namespace {


// Gives each test its own Lua state and a 300 by 200 component on the desktop, with the script
// globals G, font, events and cb that the test scripts use. Tests keep their bubble in the global
// p and their editor in e, because those are the names TearDown clears before it collects.
class PopupValue : public testing::Test {
protected:
    void SetUp() override {
        InstallXErrorReporter();
        component = std::make_unique<qvn::LuaComponent>(nullptr, nullptr, nullptr, 300, 200, 1.0f, lua.L, false,
                                                        lua.lock);
        // Away from the screen's corner, so a bubble placed without adding the component's origin
        // would fail the bounds check.
        component->setTopLeftPosition(40, 30);
        component->addToDesktop(0);
        component->setVisible(true);
        ASSERT_EQ(lua.Run("G = platformGUI events = {} function cb(e) events[#events + 1] = e end "
                          "font = G.createFont(1, 0, 13)"),
                  "");
    }
    // The order matters: dropping p and e and collecting only posts the closing, so the messages
    // are delivered while the component and the Lua state still exist. The component goes before
    // lua, whose state and lock it was given.
    void TearDown() override {
        lua.Run("p = nil e = nil collectgarbage()");
        EXPECT_TRUE(DeliverPostedMessages());  // the collected windows close
        component.reset();
    }
    // The newest bubble window on the desktop.
    template <typename T>
    static qvn::ui::ScalerWrapper<T>* Window() {
        // Walks from the highest index down, and the cast to the exact wrapper type tells bubbles
        // from editors. A window that has been closed is off the desktop and is not found.
        auto& desktop = juce::Desktop::getInstance();
        for (int i = desktop.getNumComponents(); --i >= 0;)
            if (auto* w = dynamic_cast<qvn::ui::ScalerWrapper<T>*>(desktop.getComponent(i))) return w;
        return nullptr;
    }
    std::string Events() { return lua.Eval("table.concat(events, ',')"); }

    QvnGUISystemUser juce_;  // holds JUCE as an editor root does
    ScriptState lua;
    std::unique_ptr<qvn::LuaComponent> component;
};

}  // namespace

TEST_F(PopupValue, OptionsSizeAndPlaceTheBubble) {
    EXPECT_TRUE(Has(lua.Run("G.createPopupValue({x = 1, font = font})"), "x, y are required."));
    EXPECT_TRUE(Has(lua.Run("G.createPopupValue({x = 1, y = 2})"), "Field 'font' is required to be a 'LuaComponent.font'."));
    EXPECT_TRUE(Has(lua.Run("G.createPopupValue({x = 1, y = 2, font = 1})"), "LuaComponent.font expected, got number"));
    EXPECT_TRUE(Has(lua.Run("G.createPopupValue({x = 1, y = 2, font = font, textColor = {}})"), "number expected"));
    EXPECT_TRUE(Has(lua.Run("G.createPopupValue({x = 'a', y = 2, font = font})"), "number expected"));
    // None of the refused calls above may leave a window behind.
    EXPECT_EQ(Window<qvn::ui::PopupValue>(), nullptr);

    component->setScaleFactor(2.0f);
    ASSERT_EQ(lua.Run("p = G.createPopupValue({x = 100, y = 40, font = font})"), "");
    auto* w = Window<qvn::ui::PopupValue>();
    ASSERT_NE(w, nullptr);
    const auto origin = component->getScreenPosition();
    // At scale 2 the point (100, 40) lies at (200, 80) from the component's origin and the 65 by
    // 25 bubble becomes 130 by 50. Its top is 80 - 50 / 2 = 55, so the middle of its left edge
    // sits on the point.
    EXPECT_EQ(w->getBounds(), juce::Rectangle<int>(origin.x + 200, origin.y + 55, 130, 50));
    EXPECT_TRUE(w->isOnDesktop());
    EXPECT_TRUE(w->isAlwaysOnTop());
    ASSERT_EQ(lua.Run("p:Close() p:Close() p:SetText('still fine')"), "");
    EXPECT_FALSE(w->isOnDesktop());
    component->setScaleFactor(1.0f);

    // The text width gets 18 pixels added (100 gives 118), an explicit width wins over it, and a
    // width below 18 is raised to 18.
    const struct {
        const char* keys;
        int width;
    } widths[] = {{"", 65}, {"textWidth = 100", 118}, {"textWidth = 100, width = 200", 200}, {"width = 10", 18},
                  {"width = 40", 40}};
    for (const auto& c : widths) {
        ASSERT_EQ(lua.Run(std::string("p = G.createPopupValue({x = 1, y = 2, font = font, ") + c.keys + "})"), "");
        EXPECT_EQ(Window<qvn::ui::PopupValue>()->widget.getWidth(), c.width) << c.keys;
        // Takes this bubble off the desktop, so the next round's lookup can't find it in place of
        // its own.
        lua.Run("p:Close()");
    }
}

TEST_F(PopupValue, BubblePixelsAndColours) {
    // Colours are read as RGBA: 0x00FF00FF is opaque green, and -1 has all bits set, which is
    // opaque white. The text width of 80 makes the bubble 80 + 18 = 98 wide.
    ASSERT_EQ(lua.Run("p = G.createPopupValue({x = 10, y = 20, font = font, textWidth = 80, backgroundColor = "
                      "0x00FF00FF, borderColor = -1, borderWidth = 2}) p:SetText('1.25 dB')"),
              "");
    auto* w = Window<qvn::ui::PopupValue>();
    ASSERT_NE(w, nullptr);
    const juce::Image shot = Snapshot(w->widget);
    SavePng(shot, "popup_value");
    // The bubble window on the screen shows the same.
    EXPECT_TRUE(WaitUntilShown(*w, "popup_value_screen"));
    EXPECT_EQ(shot.getWidth(), 98);
    // Green fill inside, white border, the arrow tip at the left middle,
    // nothing outside the bubble (the snapshot's black ground).
    EXPECT_TRUE(Near(shot.getPixelAt(90, 5), juce::Colours::lime)) << Describe(shot.getPixelAt(90, 5));
    EXPECT_TRUE(Near(shot.getPixelAt(50, 1), juce::Colours::white, 40)) << Describe(shot.getPixelAt(50, 1));
    EXPECT_TRUE(Near(shot.getPixelAt(3, 2), juce::Colours::black));
    // Row 12 is the middle of the 25 pixel height, where the arrow reaches furthest left.
    EXPECT_FALSE(Near(shot.getPixelAt(2, 12), juce::Colours::black));
    // Text centred: white pixels on both sides of the middle, none at the ends.
    int left = 0, right = 0, ends = 0;
    // Column 53 is midway between 12 and 94, the limits of the scan. The nested conditional picks
    // one of the three counters, which is then incremented.
    for (int y = 6; y < 19; ++y)
        for (int x = 12; x < 94; ++x) {
            // Brightness alone would also count the lime fill, so low saturation is required too.
            const bool white = shot.getPixelAt(x, y).getBrightness() > 0.9f && shot.getPixelAt(x, y).getSaturation() < 0.3f;
            if (!white) continue;
            (x < 20 || x > 86 ? ends : x < 53 ? left : right)++;
        }
    EXPECT_GT(left, 10);
    EXPECT_GT(right, 10);
    EXPECT_EQ(ends, 0);
}

TEST_F(PopupValue, EditorEventsCloseAndSelection) {
    // The callback wraps cb in a function, so the global is looked up at each event and redefining
    // cb later in the test takes effect on this same editor.
    ASSERT_EQ(lua.Run("e = G.createPopupValueEditor({x = 1, y = 2, font = font, borderWidth = 1.5, "
                      "callback = function(e) cb(e) end})"),
              "");
    auto* w = Window<qvn::ui::PopupValueEditor>();
    ASSERT_NE(w, nullptr);
    auto& field = w->widget.field();
    // Right and bottom are edges, not sizes: the field is 56 by 23 inside the 65 by 25 bubble,
    // with 8 pixels free on the left and 1 on the other sides.
    EXPECT_EQ(field.getBounds(), juce::Rectangle<int>::leftTopRightBottom(8, 1, 64, 24));
    // The fractional border width of 1.5 comes out as 1 in the field.
    EXPECT_EQ(field.getBorder().getTop(), 1);
    ASSERT_EQ(lua.Run("e:SetText('12.5')"), "");
    // SetText selects the whole text, here four characters; the range's end is exclusive.
    EXPECT_EQ(field.getHighlightedRegion(), juce::Range<int>(0, 4));
    EXPECT_EQ(lua.Eval("e:GetText()"), "12.5");
    field.keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    field.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
    ASSERT_TRUE(DeliverPostedMessages());  // the field reports its keys as posted messages
    EXPECT_EQ(Events(), "returnPressed,escapePressed");

    // A failing callback is printed, never thrown into JUCE.
    ASSERT_EQ(lua.Run("function cb(e) error('no ' .. e) end"), "");
    // Capturing spans the delivery, since the callback runs there and not inside keyPressed.
    testing::internal::CaptureStderr();
    field.keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    ASSERT_TRUE(DeliverPostedMessages());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Has(err, "no returnPressed")) << err;
    EXPECT_TRUE(Has(err, "stack traceback")) << err;

    // After Close nothing reaches the script.
    ASSERT_EQ(lua.Run("function cb(e) events[#events + 1] = e end e:Close() e:Close()"), "");
    // The field is still used after Close, so e must keep holding the editor here. With cb
    // recording again, an event that got through would show up as a third entry.
    field.keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    ASSERT_TRUE(DeliverPostedMessages());
    EXPECT_EQ(Events(), "returnPressed,escapePressed");
    EXPECT_FALSE(w->isOnDesktop());
}

TEST_F(PopupValue, CollectedOnAScriptThreadTheWindowsCloseOnTheMessageThread) {
    ASSERT_EQ(lua.Run("e = G.createPopupValueEditor({x = 1, y = 2, font = font, callback = cb}) "
                      "p = G.createPopupValue({x = 1, y = 2, font = font})"),
              "");
    ASSERT_NE(Window<qvn::ui::PopupValue>(), nullptr);
    // Lua runs finalizers in one collection and frees the objects in a later one, hence two calls.
    std::thread collector([&] { lua.Run("p = nil e = nil collectgarbage() collectgarbage()"); });
    // This thread dispatches no messages while it waits, so the bubble must still be found right
    // after the join.
    collector.join();
    EXPECT_NE(Window<qvn::ui::PopupValue>(), nullptr);  // not yet: only the message thread may
    EXPECT_TRUE(WaitForEvents("the collected bubble and editor close", [] {
        return Window<qvn::ui::PopupValue>() == nullptr && Window<qvn::ui::PopupValueEditor>() == nullptr;
    }));
}
