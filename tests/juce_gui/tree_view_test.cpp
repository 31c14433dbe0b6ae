// The scriptable tree view: its style table, the rows it builds, the five
// events a script receives for clicks, keys, selection and drags, the search
// by data, the tree view base's layout and selection rules, callback errors,
// and a screenshot of a styled tree.
#include "gui_test_support.h"
#include "juce_gui/gui_root.h"
#include "juce_gui/widgets/tree_view.h"

using namespace guitest;

namespace {

// Rows with the root hidden and itemHeight 20: SECTION A 0-20, alpha 20-40,
// beta 40-60, SECTION B 60-98 (band 60-78), gamma 98-118, group 118-138
// (closed; its item deep is at depth 3).
const char* kTree = R"(
G = platformGUI
log = {}
function cb(name, item, a, b)
  local s = name .. ' ' .. item.text
  if a ~= nil then s = s .. ' ' .. tostring(a) end
  if b ~= nil then s = s .. ' ' .. tostring(b) end
  log[#log + 1] = s
end
local function item(text, data, props)
  local i = G.MirethTreeViewItem()
  i.text = text
  i.data = data
  for k, v in pairs(props or {}) do i[k] = v end
  return i
end
root = item('root', 'root', {isContainer = true})
secA = item('Section a', 'A', {isContainer = true, isTitle = true})
a1 = item('alpha', 'a1', {needsEllipsisCircle = true})
a2 = item('beta', 'a2')
secA.sub = {a1, a2}
secB = item('Section b', 'B', {isContainer = true, isTitle = true})
b1 = item('gamma', 'b1', {isChecked = true})
group = item('group', 'g', {isContainer = true, initialOpen = false})
deep = item('deep', 'deep')
group.sub = {deep}
secB.sub = {b1, group}
root.sub = {secA, secB}
tree = G.MirethTreeView({itemHeight = 20, titleIsUpperCase = true, backgroundColor = 0x202020FF,
                         selectionColor = 0x3060A0FF, itemTextColor = 0xC0C0C0FF})
tree:SetSize(200, 200)
tree:SetRoot(root, false)
tree:SetTreeViewCallback(cb)
)";

class TreeViewTest : public testing::Test {
protected:
    void SetUp() override {
        if (!QvnGUIHaveDisplay()) GTEST_SKIP() << "no display";
        InstallXErrorReporter();
        user_ = std::make_unique<QvnGUISystemUser>();
        main = std::make_unique<qvn::LuaComponent>(nullptr, nullptr, nullptr, 300, 200, 1.0f, lua.L, false, lua.lock);
        ASSERT_EQ(lua.Run(kTree), "");
        lua_getglobal(lua.L, "tree");
        tree = dynamic_cast<qvn::TreeView*>(qvn::ToComponentObject(lua.L, -1));
        lua_pop(lua.L, 1);
        ASSERT_NE(tree, nullptr);
    }
    void TearDown() override {
        if (tree) tree->removeFromDesktop();
        main.reset();
    }
    // The events since the last call.
    std::string Log() {
        const std::string text = lua.Eval("table.concat(log, '; ')");
        lua.Run("log = {}");
        return text;
    }
    juce::MouseEvent Mouse(float x, float y, juce::ModifierKeys mods, int clicks = 1, juce::Point<float> down = {-1, -1}) {
        juce::Component& c = tree->contentComponent();
        const juce::Point<float> p(x, y);
        const bool dragged = down.x >= 0;
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), p, mods, 1.0f, 0, 0, 0, 0, &c, &c,
                                juce::Time::getCurrentTime(), dragged ? down : p, juce::Time::getCurrentTime(), clicks,
                                dragged);
    }
    void Click(float x, float y, bool right = false) {
        tree->handleMouseDown(Mouse(x, y, right ? juce::ModifierKeys::rightButtonModifier
                                                 : juce::ModifierKeys::leftButtonModifier));
        EXPECT_TRUE(DeliverPostedMessages());  // the tree lays out its rows asynchronously
    }
    juce::TreeViewItem* Row(const std::string& data) { return tree->findItemWithData(data); }

    std::unique_ptr<QvnGUISystemUser> user_;
    ScriptState lua;
    std::unique_ptr<qvn::LuaComponent> main;
    qvn::TreeView* tree = nullptr;
};

const juce::ModifierKeys kLeft(juce::ModifierKeys::leftButtonModifier);

}  // namespace

TEST_F(TreeViewTest, StyleTableTakesOnlyValuesOfTheExpectedType) {
    struct Case {
        const char* argument;
        const char* title;
    };
    for (const Case c : {Case{"{titleIsUpperCase = false}", "SECTION A"}, Case{"{}", "Section a"},
                         Case{"", "SECTION A"}, Case{"'not a table'", "SECTION A"}}) {
        ASSERT_EQ(lua.Run(std::string("t = G.MirethTreeView(") + c.argument + ") t:SetRoot(root, false)"), "");
        lua_getglobal(lua.L, "t");
        auto* t = dynamic_cast<qvn::TreeView*>(qvn::ToComponentObject(lua.L, -1));
        lua_pop(lua.L, 1);
        ASSERT_NE(t, nullptr);
        auto* title = dynamic_cast<qvn::CustomTreeViewItem*>(t->getRootItem()->getSubItem(0));
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->displayText().toStdString(), c.title) << c.argument;
    }
    ASSERT_EQ(lua.Run("t = G.MirethTreeView({itemHeight = '30', backgroundColor = 'red', itemTextFontName = 5, "
                      "interSectionSpacing = 9.9, selectionColor = 0x11223344, itemTextVerticalAlignmentFix = 1, "
                      "scrollBarWidth = 0})"),
              "");
    lua_getglobal(lua.L, "t");
    auto* t = dynamic_cast<qvn::TreeView*>(qvn::ToComponentObject(lua.L, -1));
    lua_pop(lua.L, 1);
    ASSERT_NE(t, nullptr);
    const qvn::TreeViewStyle& s = t->style();
    EXPECT_EQ(s.itemHeight, 18);
    EXPECT_EQ(s.backgroundColor, 0xFF3F3F3Du);
    EXPECT_EQ(s.itemTextFontName, "Roboto-Droid-Regular.ttf");
    EXPECT_EQ(s.interSectionSpacing, 9);
    EXPECT_EQ(s.selectionColor, 0x44112233u);
    EXPECT_TRUE(s.itemTextVerticalAlignmentFix);
    EXPECT_FALSE(s.titleIsUpperCase);
    EXPECT_EQ(t->findColour(juce::TreeView::selectedItemBackgroundColourId).getARGB(), 0x44112233u);
    EXPECT_EQ(t->getViewport()->getScrollBarThickness(), t->getLookAndFeel().getDefaultScrollbarWidth());
}

TEST_F(TreeViewTest, RowsBandsAndItemProperties) {
    EXPECT_EQ(Row("A")->getItemPosition(false).getY(), 0);
    EXPECT_EQ(Row("A")->getItemHeight(), 20);  // first title: no band
    EXPECT_EQ(Row("B")->getItemPosition(false).getY(), 60);
    EXPECT_EQ(Row("B")->getItemHeight(), 38);  // 18-pixel band above it
    EXPECT_FALSE(Row("A")->canBeSelected());
    EXPECT_FALSE(Row("g")->isOpen());
    // Every row starts at x 0, the depth-3 one too.
    ASSERT_EQ(lua.Run("tree:SelectItemWithData('deep', true, false)"), "");
    ASSERT_TRUE(DeliverPostedMessages());
    EXPECT_TRUE(Row("g")->isOpen());
    EXPECT_EQ(Row("deep")->getItemPosition(false).getX(), 0);
    EXPECT_EQ(Row("deep")->getItemPosition(false).getY(), 138);
    EXPECT_EQ(lua.Eval("select(1, tree:GetContentsSize()) .. 'x' .. select(2, tree:GetContentsSize())"), "200x158");
    ASSERT_EQ(lua.Run("tree:SetSize(200, 60) tree:SetScrollY(45) y1 = tree:GetScrollY() tree:SetScrollY(500) "
                      "y2 = tree:GetScrollY() tree:ScrollToTop()"),
              "");
    EXPECT_EQ(lua.Eval("y1 .. ' ' .. tree:GetScrollY() .. ' ' .. tree:GetScrollX()"), "45 0 0");
    EXPECT_EQ(lua.Eval("y2"), std::to_string(158 - tree->getViewport()->getMaximumVisibleHeight()));  // clamped

    // Properties read back; sub lists are copies both ways.
    EXPECT_EQ(lua.Eval("#secA.sub .. ' ' .. secA.sub[2].text .. ' ' .. tostring(secA.isTitle)"), "2 beta true");
    ASSERT_EQ(lua.Run("local s = secA.sub s[3] = a1"), "");
    EXPECT_EQ(lua.Eval("#secA.sub"), "2");
    EXPECT_NE(lua.Run("secA.sub = {a1, 5}"), "");
    EXPECT_NE(lua.Run("a1.nonsense = 1"), "");
    EXPECT_EQ(lua.Eval("a1.nonsense"), "nil");
    // An item never comes to contain itself, at once or further down: the
    // list is refused whole and the item keeps its own.
    for (const char* cycle : {"group.sub = {group}", "deep.sub = {a2, secB}", "root.sub = {secA, root}"}) {
        EXPECT_NE(lua.Run(cycle).find("contains the item itself"), std::string::npos) << cycle;
        EXPECT_EQ(lua.Eval("#group.sub .. #deep.sub .. #root.sub"), "102") << cycle;
    }
    ASSERT_EQ(lua.Run("deep.sub = {a2} group.sub = {deep, a2} tree:SetRoot(root, false)"), "");  // shared, no cycle
}

TEST_F(TreeViewTest, ClicksKeysAndDragsReachTheScript) {
    struct Step {
        const char* what;
        std::function<void()> act;
        const char* events;
    };
    const juce::Rectangle<float> circle = dynamic_cast<qvn::CustomTreeViewItem*>(Row("a1"))->circleBox();
    EXPECT_EQ(circle, juce::Rectangle<float>(181, 23, 14, 14));
    bool used = false;
    const Step steps[] = {
        {"circle of an unselected item", [&] { Click(188, 30); }, "ItemSelectionChanged alpha true; ItemClicked alpha"},
        {"circle again", [&] { Click(188, 30); }, "PopupMenu alpha 188 30"},
        {"just outside the enlarged circle", [&] { Click(179, 30); }, "ItemClicked alpha"},
        {"right click on an item",
         [&] { Click(50, 50, true); },
         "ItemSelectionChanged alpha false; ItemSelectionChanged beta true; PopupMenu beta 50 50"},
        {"right click on a container", [&] { Click(50, 90, true); }, "PopupMenu Section b 50 90"},
        {"click into the band", [&] { Click(50, 65); }, ""},
        {"double click", [&] { tree->handleDoubleClick(Mouse(50, 50, kLeft, 2)); }, "DoItemAction beta"},
        {"Return on an item", [&] { used = tree->keyPressed(juce::KeyPress(juce::KeyPress::returnKey)); },
         "DoItemAction beta"},
        {"left click on a container",
         [&] { Click(50, 128); },
         "ItemSelectionChanged beta false; ItemSelectionChanged group true"},
        {"drag", [&] { tree->handleMouseDrag(Mouse(60, 110, kLeft, 1, {50, 108})); }, "DragStarted gamma"},
    };
    for (const Step& s : steps) {
        s.act();
        EXPECT_EQ(Log(), s.events) << s.what;
    }
    EXPECT_TRUE(used);
    EXPECT_TRUE(Row("B")->isOpen());  // the right click did not close it
    EXPECT_TRUE(Row("g")->isOpen());  // the left click opened it

    // Return toggles a selected container; with nothing selected it is not used.
    EXPECT_TRUE(tree->keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
    EXPECT_FALSE(Row("g")->isOpen());
    EXPECT_EQ(Log(), "");
    ASSERT_EQ(lua.Run("tree:ClearSelection()"), "");
    EXPECT_EQ(Log(), "ItemSelectionChanged group false");
    EXPECT_FALSE(tree->keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
    EXPECT_EQ(lua.Eval("tree:GetSelectedItem()"), "nil");
}

TEST_F(TreeViewTest, ClickOnTheSelectionKeepsItInSingleSelectionMode) {
    ASSERT_EQ(lua.Run("a1.initialSelected = true a2.initialSelected = true tree:SetRoot(root, false)"), "");
    EXPECT_EQ(Log(), "");  // selected while being built: no events
    ASSERT_EQ(tree->getNumSelectedItems(), 2);
    Click(50, 50);
    EXPECT_EQ(Log(), "ItemClicked beta");
    EXPECT_EQ(tree->getNumSelectedItems(), 2);
    EXPECT_EQ(lua.Eval("tree:GetSelectedItem().text"), "alpha");  // first in display order
    ASSERT_EQ(lua.Run("a1.initialSelected = false a2.initialSelected = false"), "");

    // Multi-selection mode passes no was-not-selected flag: a first click on
    // the circle's place already asks for the menu.
    ASSERT_EQ(lua.Run("tree:SetMultiSelectEnabled(true) tree:ClearSelection()"), "");
    Log();
    Click(188, 30);
    EXPECT_EQ(Log(), "ItemSelectionChanged alpha true; PopupMenu alpha 188 30");
}

TEST_F(TreeViewTest, SearchByDataSelectsChecksAndClears) {
    struct Case {
        const char* call;
        const char* events;
        const char* selected;
    };
    for (const Case c : {
             Case{"tree:SelectItemWithData('a2', false, false)", "", "beta"},
             Case{"tree:SelectItemWithData('', false, false)", "", "beta"},
             Case{"tree:SelectItemWithData('zzz', false, false)", "", "beta"},
             Case{"tree:SelectItemWithData('a1', false, false)", "ItemSelectionChanged beta false", "alpha"},
             Case{"tree:SelectItemWithData('', false, true)", "ItemSelectionChanged alpha false", "nil"},
             Case{"tree:SelectItemWithData('deep', true, true)", "", "deep"},
         }) {
        ASSERT_EQ(lua.Run(c.call), "") << c.call;
        EXPECT_EQ(Log(), c.events) << c.call;
        EXPECT_EQ(lua.Eval("tree:GetSelectedItem() and tree:GetSelectedItem().text"), c.selected) << c.call;
    }
    EXPECT_TRUE(Row("g")->isOpen());  // revealed

    ASSERT_EQ(lua.Run("tree:CheckItemWithData('a2') tree:CheckItemWithData('')"), "");
    EXPECT_EQ(lua.Eval("tostring(a2.isChecked) .. tostring(b1.isChecked) .. tostring(a1.isChecked)"), "truetruefalse");
    ASSERT_EQ(lua.Run("tree:UncheckAllItems()"), "");
    EXPECT_EQ(lua.Eval("tostring(a2.isChecked) .. tostring(b1.isChecked)"), "falsefalse");
}

TEST_F(TreeViewTest, CallbackErrorsAndRebuildingFromTheCallback) {
    ASSERT_EQ(lua.Run("tree:SetTreeViewCallback(function(name) error('broken ' .. name) end)"), "");
    // From a script's own call: a Lua error with the traceback.
    const std::string error = lua.Run("tree:SelectItemWithData('a1', false, false) tree:ClearSelection()");
    EXPECT_NE(error.find("broken ItemSelectionChanged"), std::string::npos) << error;
    EXPECT_NE(error.find("stack traceback"), std::string::npos) << error;
    // From a mouse event: reported, never thrown into the toolkit.
    testing::internal::CaptureStderr();
    Click(50, 50);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("ERROR TreeView::mouseDown"), std::string::npos) << printed;
    EXPECT_NE(printed.find("broken ItemSelectionChanged"), std::string::npos) << printed;

    // A callback that replaces the whole tree while its item is being clicked.
    ASSERT_EQ(lua.Run("tree:SetTreeViewCallback(function(name, item) log[#log + 1] = name "
                      "if name == 'ItemClicked' then tree:SetRoot(root, false) end end) tree:ClearSelection()"),
              "");
    Log();
    Click(50, 30);
    EXPECT_EQ(Log(), "ItemSelectionChanged; ItemClicked");
    Click(50, 50);
    EXPECT_EQ(Log(), "ItemSelectionChanged; ItemClicked");

    // Rebuilt by the selection change: the replaced row gets no click.
    ASSERT_EQ(lua.Run("tree:ClearSelection() tree:SetTreeViewCallback(function(name, item, on) log[#log + 1] = name "
                      "if on then tree:SetRoot(root, false) end end)"),
              "");
    Log();
    Click(50, 30);
    EXPECT_EQ(Log(), "ItemSelectionChanged");
    EXPECT_EQ(tree->getNumSelectedItems(), 0);

    // Anything but a function clears the callback.
    ASSERT_EQ(lua.Run("tree:SetTreeViewCallback(nil)"), "");
    EXPECT_FALSE(tree->hasCallback());
    // A state without a lock is named on the error stream (the callback is kept).
    lua_State* bare = luaL_newstate();
    luaL_openlibs(bare);
    lua_newtable(bare);
    lua_setglobal(bare, "platformGUI");
    qvn::TreeView::AddLuaBinding(bare, "platformGUI");
    testing::internal::CaptureStderr();
    const int failed = luaL_dostring(bare, "t = platformGUI.MirethTreeView() t:SetTreeViewCallback(print)");
    const std::string warning = testing::internal::GetCapturedStderr();
    EXPECT_EQ(failed, 0) << lua_tostring(bare, -1);
    EXPECT_NE(warning.find("TreeView::SetTreeViewCallback: missing GlobalLuaLock in Lua state."), std::string::npos);
    lua_close(bare);
}

TEST_F(TreeViewTest, ScreenshotOfAStyledTree) {
    ASSERT_EQ(lua.Run("tree:SelectItemWithData('a2', false, false)"), "");
    tree->setTopLeftPosition(40, 40);
    tree->addToDesktop(0);
    tree->setVisible(true);
    ASSERT_TRUE(WaitUntilShown(*tree, "tree_view"));
    const juce::Image shot = GrabScreen(tree->getScreenBounds());
    EXPECT_TRUE(Near(shot.getPixelAt(150, 180), juce::Colour(0x20, 0x20, 0x20))) << Describe(shot.getPixelAt(150, 180));
    EXPECT_TRUE(Near(shot.getPixelAt(150, 50), juce::Colour(0x30, 0x60, 0xA0))) << Describe(shot.getPixelAt(150, 50));
    EXPECT_TRUE(Near(shot.getPixelAt(150, 68), juce::Colour(0x20, 0x20, 0x20)));  // the band
    // Text starts at the gutter: the rows' left margin stays background.
    int lit = 0;
    for (int y = 40; y < 60; ++y)
        for (int x = 18; x < 50; ++x)
            if (shot.getPixelAt(x, y).getBrightness() > 0.6f) ++lit;
    EXPECT_GT(lit, 5);
    for (int y = 40; y < 60; ++y) EXPECT_TRUE(Near(shot.getPixelAt(3, y), juce::Colour(0x30, 0x60, 0xA0)));

    // Real mouse input through the window's peer reaches the rows.
    juce::ComponentPeer* peer = tree->getPeer();
    ASSERT_NE(peer, nullptr);
    // The events carry their own times: the toolkit tells clicks from a
    // double click by them, so the test needs no real pause between clicks.
    juce::int64 now = juce::Time::currentTimeMillis();
    const auto later = [&now] { now += 10 * juce::MouseEvent::getDoubleClickTimeout(); };
    auto send = [&](float x, float y, juce::ModifierKeys mods) {
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, {x, y}, mods,
                               juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                               now);
    };
    Log();
    send(60, 30, {});
    send(60, 30, kLeft);
    send(60, 30, {});
    EXPECT_EQ(Log(), "ItemSelectionChanged beta false; ItemSelectionChanged alpha true; ItemClicked alpha");
    later();  // no double click with the next one
    for (int i = 0; i < 2; ++i) {
        send(60, 50, kLeft);
        send(60, 50, {});
    }
    EXPECT_EQ(Log(), "ItemSelectionChanged alpha false; ItemSelectionChanged beta true; ItemClicked beta; "
                     "DoItemAction beta");
    later();
    send(60, 90, juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier));
    send(60, 90, {});
    EXPECT_EQ(Log(), "PopupMenu Section b 60 90");

    // The mouse over a container's left edge changes nothing in the painting.
    const juce::Image before = Snapshot(*tree);
    send(2, 128, {});
    ASSERT_TRUE(DeliverPostedMessages());
    EXPECT_EQ(DifferentShare(before, Snapshot(*tree), 0), 0.0);

    // A selected item with an ellipsis circle: three light dots in a ring at
    // the row's right end.
    ASSERT_EQ(lua.Run("tree:SelectItemWithData('a1', false, false)"), "");
    const juce::Image circle = Snapshot(*tree);
    SavePng(circle, "tree_view_ellipsis");
    for (const juce::Point<int> p : {juce::Point<int>(184, 30), juce::Point<int>(188, 30), juce::Point<int>(191, 30),
                                     juce::Point<int>(188, 23), juce::Point<int>(188, 36)})
        EXPECT_GT(circle.getPixelAt(p.x, p.y).getBrightness(), 0.55f) << p.toString();
    for (const juce::Point<int> p : {juce::Point<int>(188, 26), juce::Point<int>(188, 33), juce::Point<int>(178, 30)})
        EXPECT_TRUE(Near(circle.getPixelAt(p.x, p.y), juce::Colour(0x30, 0x60, 0xA0), 24)) << p.toString();
}
