// Script component classes: registration once per state, the viewport's
// defaults, colours, overlap layout and thumbs, who owns and deletes the
// viewport's content, re-parenting, and the checks on script-supplied
// component references.
#include <cstdint>

#include "gui_test_support.h"
#include "juce_gui/gui_root.h"
#include "juce_gui/script_components.h"

using namespace guitest;

namespace {

class ScriptComponents : public testing::Test {
protected:
    void SetUp() override {
        // A skip here also skips the test body, but TearDown still runs; it then resets a null
        // pointer, which does nothing.
        if (!QvnGUIHaveDisplay()) GTEST_SKIP() << "no display";
        InstallXErrorReporter();
        user_ = std::make_unique<QvnGUISystemUser>();
        main = std::make_unique<qvn::LuaComponent>(nullptr, nullptr, nullptr, 300, 200, 1.0f, lua.L, false, lua.lock);
        ASSERT_EQ(lua.Run("G = platformGUI"), "");
    }
    void TearDown() override { main.reset(); }
    // The component of the script object in global `name`.
    juce::Component* Object(const char* name) {
        // The push and the pop balance, so the Lua stack is left as it was. The result is a plain
        // pointer that owns nothing: look the name up again after a script rebinds the global or
        // drops the object.
        lua_getglobal(lua.L, name);
        juce::Component* c = qvn::ToComponentObject(lua.L, -1);
        lua_pop(lua.L, 1);
        return c;
    }
    void* Pointer(const char* name) {
        lua_getglobal(lua.L, name);
        // Yields the bare address held by the userdata, or null for another type. The address is
        // not dereferenced, so it can still be compared and passed to isLive or isDestroyed after
        // the component has been deleted.
        void* p = lua_touserdata(lua.L, -1);
        lua_pop(lua.L, 1);
        return p;
    }

    // Members are destroyed in reverse order: the component first, then the script state, then
    // this JUCE user. Keep it first, so that JUCE is still held while the other two go away.
    std::unique_ptr<QvnGUISystemUser> user_;
    ScriptState lua;
    std::unique_ptr<qvn::LuaComponent> main;
};


}  // namespace

TEST_F(ScriptComponents, ClassesAreRegisteredOncePerState) {
    // Keeps the class values from the first registration. The comparison further down fails if a
    // later registration puts new tables in their place.
    ASSERT_EQ(lua.Run("V1 = G.Viewport C1 = G.Component"), "");
    EXPECT_EQ(lua.Eval("type(G.Component.SetBounds)"), "function");
    EXPECT_EQ(lua.Eval("G.Component.__call"), "nil");  // no constructor
    // Registration is provoked twice more on the same state, once directly and once along with a
    // second component.
    qvn::RegisterLuaPlatformGUIExtensions(lua.L, "platformGUI");
    qvn::LuaComponent second(nullptr, nullptr, nullptr, 50, 50, 1.0f, lua.L, false, lua.lock);
    EXPECT_EQ(lua.Eval("V1 == G.Viewport and C1 == G.Component"), "true");
    EXPECT_EQ(lua.Eval("__lua_platform_gui_extensions_initialized"), "true");
}

TEST_F(ScriptComponents, ViewportDefaultsColoursAndComponentMethods) {
    // The later calls each override one part of the bounds: (5, 6, 120, 80) becomes (7, 8, 120,
    // 80) and then (7, 8, 100, 60).
    ASSERT_EQ(lua.Run("vp = G.Viewport() vp:SetBounds(5, 6, 120, 80) vp:SetTopLeftPosition(7, 8) vp:SetSize(100, 60)"),
              "");
    auto* vp = dynamic_cast<qvn::CustomViewport*>(Object("vp"));
    ASSERT_NE(vp, nullptr);
    EXPECT_EQ(vp->getParentComponent(), nullptr);
    EXPECT_EQ(vp->getScrollBarThickness(), 10);
    EXPECT_FALSE(vp->scrollBarsCanOverlapContent());
    EXPECT_EQ(vp->getVerticalScrollBar().findColour(juce::ScrollBar::thumbColourId).getARGB(), 0xFF1F4B6Au);
    EXPECT_EQ(vp->getHorizontalScrollBar().findColour(juce::ScrollBar::backgroundColourId).getARGB(), 0xFF2D2D2Du);
    EXPECT_EQ(lua.Eval("vp:GetX() .. ',' .. vp:GetY() .. ',' .. vp:GetWidth() .. ',' .. vp:GetHeight()"), "7,8,100,60");

    // Script colours do not use JUCE's ARGB order: read as ARGB, 0xFF0000FF would be blue, yet the
    // bars must end up with 0xFFFF0000, opaque red. -1 sets all 32 bits and so gives opaque white.
    ASSERT_EQ(lua.Run("vp:SetThumbColor(0xFF0000FF) vp:SetBackgroundColor(-1) vp:SetScrollBarThickness(12)"), "");
    for (juce::ScrollBar* bar : {&vp->getVerticalScrollBar(), &vp->getHorizontalScrollBar()}) {
        EXPECT_EQ(bar->findColour(juce::ScrollBar::thumbColourId).getARGB(), 0xFFFF0000u);
        EXPECT_EQ(bar->findColour(juce::ScrollBar::backgroundColourId).getARGB(), 0xFFFFFFFFu);
    }
    EXPECT_EQ(vp->getScrollBarThickness(), 12);

    // Wrong receivers and arguments are script errors.
    EXPECT_TRUE(Has(lua.Run("vp:SetSize('wide', 2)"), "number expected"));
    // Called with a dot, the 5 takes the receiver's place. SetSize asks for any Component there,
    // while SetThumbColor on the next line insists on a Viewport.
    EXPECT_TRUE(Has(lua.Run("G.Viewport.SetSize(5, 1, 1)"), "Component expected"));
    EXPECT_TRUE(Has(lua.Run("G.Viewport.SetThumbColor({}, 1)"), "platformGUI.Viewport expected"));
    EXPECT_TRUE(Has(lua.Run("vp:SetParent(5)"), "Component expected"));
}

TEST_F(ScriptComponents, RedThumbsWithOverlappingScrollBars) {
    ASSERT_EQ(lua.Run("vp = G.Viewport() vp:SetSize(100, 80) big = G.Viewport() big:SetSize(400, 300) "
                      "big:SetParent(vp) vp:SetThumbColor(0xFF0000FF)"),
              "");
    auto* vp = dynamic_cast<qvn::CustomViewport*>(Object("vp"));
    ASSERT_NE(vp, nullptr);
    EXPECT_EQ(vp->getViewedComponent(), Object("big"));
    EXPECT_TRUE(vp->getVerticalScrollBar().isVisible());
    // The content, 400 by 300, exceeds the view both ways, so both bars show and each takes its
    // default thickness of 10: 100 - 10 = 90 and 80 - 10 = 70. Once overlap is on, the full 100 by
    // 80 counts as visible.
    EXPECT_EQ(vp->getMaximumVisibleWidth(), 90);
    EXPECT_EQ(vp->getMaximumVisibleHeight(), 70);
    ASSERT_EQ(lua.Run("vp:SetScrollBarsCanOverlapContent(true)"), "");
    EXPECT_EQ(vp->getMaximumVisibleWidth(), 100);
    EXPECT_EQ(vp->getMaximumVisibleHeight(), 80);
    EXPECT_TRUE(vp->getVerticalScrollBar().isVisible());
    EXPECT_TRUE(vp->getHorizontalScrollBar().isVisible());
    // Within the scroll range of 400 - 100 = 300 across and 300 - 80 = 220 down, so the position
    // is not clamped.
    ASSERT_EQ(lua.Run("vp:SetContentPosition(50, 40)"), "");
    EXPECT_EQ(lua.Eval("select(1, vp:GetContentPosition()) .. ',' .. select(2, vp:GetContentPosition())"), "50,40");

    // The thumbs are opaque red, drawn over the content (a black snapshot background).
    const juce::Image shot = Snapshot(*vp);
    // These are the bounds of the whole bar, in the viewport's coordinates and hence the
    // snapshot's. The loop walks down the bar's centre column, of which the thumb covers just a
    // part.
    const juce::Rectangle<int> thumb = vp->getVerticalScrollBar().getBounds();
    int red = 0;
    for (int y = thumb.getY(); y < thumb.getBottom(); ++y)
        if (Near(shot.getPixelAt(thumb.getCentreX(), y), juce::Colours::red, 2)) ++red;
    EXPECT_GT(red, 10);
    SavePng(shot, "viewport_red_thumbs");
}

TEST_F(ScriptComponents, ThumbShapeAndColourSource) {
    struct Case {
        bool vertical;
        int x, y, width, height, start, size;
        juce::Rectangle<float> area;
        float radius;
    };
    // The area is inset by 2.5 on each side, and a negative extent becomes 0. In the first case y
    // is 20 + 2.5 = 22.5, the width 10 - 5 = 5, and the height 4 - 5 is raised to 0. The radius is
    // a quarter of the bar's thickness, not of the thumb's: 12 / 4 = 3 in the second case.
    for (const Case& c : {Case{true, 0, 0, 10, 100, 20, 4, {2.5f, 22.5f, 5.0f, 0.0f}, 2.5f},
                          Case{true, 90, 0, 12, 100, 0, 40, {92.5f, 2.5f, 7.0f, 35.0f}, 3.0f},
                          Case{false, 0, 70, 100, 8, 30, 50, {32.5f, 72.5f, 45.0f, 3.0f}, 2.0f},
                          Case{false, 0, 0, 100, 3, 0, 2, {2.5f, 2.5f, 0.0f, 0.0f}, 0.75f}}) {
        const auto t = qvn::ScrollBarLook::ThumbShape(c.x, c.y, c.width, c.height, c.vertical, c.start, c.size);
        EXPECT_EQ(t.area, c.area) << c.width << "x" << c.height;
        EXPECT_FLOAT_EQ(t.radius, c.radius);
    }

    // Owner's colour, then the fixed colour, then the bar's own thumb colour.
    qvn::ScrollBarLook look;
    juce::ScrollBar bar(true);
    bar.setColour(juce::ScrollBar::thumbColourId, juce::Colours::blue);
    // The thumb spans the full track of 60, so the pixel at (10, 30) lies well inside it, away
    // from the smoothed edges. That allows an exact colour match.
    auto centre = [&] {
        juce::Image image(juce::Image::ARGB, 20, 60, true);
        juce::Graphics g(image);
        look.drawScrollbar(g, bar, 0, 0, 20, 60, true, 0, 60, true, true);
        return image.getPixelAt(10, 30);
    };
    EXPECT_TRUE(Near(centre(), juce::Colours::blue, 0));
    look.fixedThumbColour = 0xFF00FF00u;
    EXPECT_TRUE(Near(centre(), juce::Colour(0xFF00FF00u), 0));
    uint32_t owner = 0xFFFF8000u;
    // The look keeps the address, not the value, so the variable must outlive any painting that
    // uses it. fixedThumbColour is still set here, which shows that the source takes precedence.
    look.thumbColourSource = &owner;
    EXPECT_TRUE(Near(centre(), juce::Colour(0xFFFF8000u), 0));
    owner = 0xFF102030u;  // a later change of the owner's colour shows at the next paint
    EXPECT_TRUE(Near(centre(), juce::Colour(0xFF102030u), 0));
}

TEST_F(ScriptComponents, ViewportOwnsOnlyContentGivenAsLuaComponent) {
    ASSERT_EQ(lua.Run("vp = G.Viewport() vp:SetSize(100, 100) "
                      "a = G.createRawLuaComponent(0, 0, 50, 50) b = G.createRawLuaComponent(0, 0, 60, 60) "
                      "vp:SetLuaComponentContents(a)"),
              "");
    // Both addresses are taken while the components are alive, since the checks below go on using
    // them after deletion.
    void* a = Pointer("a");
    void* b = Pointer("b");
    auto* vp = dynamic_cast<qvn::CustomViewport*>(Object("vp"));
    ASSERT_NE(vp, nullptr);
    EXPECT_EQ(vp->getViewedComponent(), a);
    // The same reference again keeps it alive; nil changes nothing.
    ASSERT_EQ(lua.Run("vp:SetLuaComponentContents(a) vp:SetLuaComponentContents(nil)"), "");
    EXPECT_TRUE(qvn::LuaComponent::isLive(a));
    EXPECT_EQ(vp->getViewedComponent(), a);
    // Another one deletes the first.
    ASSERT_EQ(lua.Run("vp:SetLuaComponentContents(b)"), "");
    EXPECT_TRUE(qvn::LuaComponent::isDestroyed(a));
    EXPECT_EQ(vp->ownedContent(), b);
    // A stale, a made-up or the main component's reference is refused.
    EXPECT_TRUE(Has(lua.Run("vp:SetLuaComponentContents(a)"), "does not name a live component"));
    EXPECT_TRUE(Has(lua.Run("vp:SetLuaComponentContents(stringToPtr('0x1000'))"), "does not name a live component"));
    EXPECT_TRUE(Has(lua.Run("vp:SetLuaComponentContents(G.getMainComponentRef())"), "main component"));
    EXPECT_TRUE(Has(lua.Run("c = G.Viewport() c:SetParentUnsafe(a)"), "does not name a live component"));
    // The refused calls above must leave the viewport's content and its ownership untouched.
    EXPECT_EQ(vp->ownedContent(), b);

    // A component set through SetParent replaces b (deleted once) and is not owned.
    ASSERT_EQ(lua.Run("other = G.Viewport() other:SetParent(vp)"), "");
    EXPECT_TRUE(qvn::LuaComponent::isDestroyed(b));
    EXPECT_EQ(vp->ownedContent(), nullptr);
    EXPECT_EQ(vp->getViewedComponent(), Object("other"));
    EXPECT_TRUE(Object("other")->isVisible());
    // Destroying the viewport leaves that content alive.
    ASSERT_EQ(lua.Run("vp = nil collectgarbage() collectgarbage()"), "");
    ASSERT_NE(Object("other"), nullptr);
    EXPECT_EQ(Object("other")->getParentComponent(), nullptr);

    // The owned content goes with the viewport.
    ASSERT_EQ(lua.Run("vp2 = G.Viewport() d = G.createRawLuaComponent(0, 0, 10, 10) vp2:SetLuaComponentContents(d)"),
              "");
    void* d = Pointer("d");
    // The global d is still set, but a raw reference does not keep its component alive: the
    // viewport's end deletes it.
    ASSERT_EQ(lua.Run("vp2 = nil collectgarbage() collectgarbage()"), "");
    EXPECT_TRUE(qvn::LuaComponent::isDestroyed(d));
}

TEST_F(ScriptComponents, ParentsAndZOrder) {
    // x is hidden before it gets its parent, so that the visibility seen later can only come from
    // SetParent. The pcall catches the refusal, which would otherwise end the chunk, and the
    // result goes into a global because a local is out of reach for the later Eval.
    ASSERT_EQ(lua.Run("p = G.Viewport() x = G.Viewport() y = G.Viewport() x:SetParent(nil) "
                      "x:SetVisible(false) x:SetParent(p) "
                      "local ok = pcall(function() y:SetParent(y) end) selfRefused = not ok"),
              "");
    juce::Component* x = Object("x");
    juce::Component* y = Object("y");
    // x is p's viewed content now (p is a viewport): made visible.
    EXPECT_TRUE(x->isVisible());
    EXPECT_EQ(lua.Eval("selfRefused"), "true");

    // Under a component that is not a viewport: in front, visibility unchanged.
    ASSERT_EQ(lua.Run("y = G.MirethTreeView() z = G.Viewport() z:SetVisible(false) y:SetSize(50, 50) "
                      "z:SetParent(y) x:SetParent(y)"),
              "");
    // The script has bound y to a new tree view, so the pointer fetched earlier belongs to the old
    // object and must be replaced.
    y = Object("y");
    juce::Component* z = Object("z");
    EXPECT_EQ(z->getParentComponent(), y);
    EXPECT_FALSE(z->isVisible());
    // JUCE paints children in index order, so the last index is the front. x was added after z and
    // therefore lies above it until OrderFront moves z.
    EXPECT_EQ(y->getIndexOfChildComponent(x), y->getNumChildComponents() - 1);
    ASSERT_EQ(lua.Run("z:OrderFront()"), "");
    EXPECT_EQ(y->getIndexOfChildComponent(z), y->getNumChildComponents() - 1);
    // x is already a child of y, so this call would close a loop in the component tree.
    EXPECT_TRUE(Has(lua.Run("y:SetParent(x)"), "cannot contain itself"));

    // Onto a Lua component by reference, and off again with any other value.
    ASSERT_EQ(lua.Run("x:SetParentUnsafe(G.getMainComponentRef())"), "");
    EXPECT_EQ(x->getParentComponent(), main.get());
    ASSERT_EQ(lua.Run("x:SetParentUnsafe('no')"), "");
    EXPECT_EQ(x->getParentComponent(), nullptr);

    // A snapshot is a bitmap object of the component's size.
    ASSERT_EQ(lua.Run("y:SetSize(33, 21) shot = y:CreateComponentSnapshot() w, h = shot:Width(), shot:Height()"), "");
    EXPECT_EQ(lua.Eval("w .. 'x' .. h"), "33x21");
}
