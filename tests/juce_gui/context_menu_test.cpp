// Script context menus: numbering and kinds of entries, style reading, the
// look's sizes and pixels in a real menu window, and the callback's safety.
#include <map>

#include "gui_test_support.h"
#include "juce_gui/gui_root.h"
#include "juce_gui/widgets/context_menu.h"

using namespace guitest;

namespace {


class ContextMenu : public testing::Test {
protected:
    void SetUp() override {
        InstallXErrorReporter();
        component = std::make_unique<qvn::LuaComponent>(nullptr, nullptr, nullptr, 300, 200, 1.0f, lua.L, false,
                                                        lua.lock);
        component->setTopLeftPosition(50, 50);
        component->addToDesktop(0);
        component->setVisible(true);
        // The user's click into the editor: without a focused window of
        // this process JUCE closes a menu as soon as it opens.
        component->setWantsKeyboardFocus(true);
        component->grabKeyboardFocus();
        ASSERT_EQ(lua.Run("G = platformGUI results = {} function cb(n) results[#results + 1] = n end "
                          "font13 = G.createFont(1, 0, 13) font20 = G.createFont(1, 0, 20)"),
                  "");
    }
    void TearDown() override {
        Dismiss();
        component.reset();
    }

    // The open menu window (the top-level component drawn with a menu look).
    static juce::Component* MenuWindow(int skip = 0) {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = desktop.getNumComponents(); --i >= 0;) {
            juce::Component* c = desktop.getComponent(i);
            if (dynamic_cast<qvn::ui::ContextMenuLook*>(&c->getLookAndFeel()) && skip-- == 0) return c;
        }
        return nullptr;
    }
    // The menu window once it is open.
    static juce::Component* OpenedMenu() {
        EXPECT_TRUE(WaitForEvents("the menu window opens", [] { return MenuWindow() != nullptr; }));
        return MenuWindow();
    }
    // Closes every menu: its window goes and its report is delivered.
    static void Dismiss() {
        juce::PopupMenu::dismissAllActiveMenus();
        EXPECT_TRUE(WaitForEvents("the menu window closes", [] { return MenuWindow() == nullptr; }));
        EXPECT_TRUE(DeliverPostedMessages());
    }
    static std::vector<int> RowHeights(juce::Component* window) {
        std::vector<int> heights;
        for (auto* child : window->getChildren())
            if (child->isVisible()) heights.push_back(child->getHeight());
        return heights;
    }
    std::string Results() { return lua.Eval("table.concat(results, ',')"); }
    void Key(juce::Component* window, int key) { window->keyPressed(juce::KeyPress(key)); }

    QvnGUISystemUser juce_;  // holds JUCE as an editor root does
    ScriptState lua;
    std::unique_ptr<qvn::LuaComponent> component;
};

// Builds the item table `code` evaluates to into a menu.
struct Built {
    juce::PopupMenu menu;
    std::string error;
    int next = 1;
};

Built Build(ScriptState& lua, const std::string& code, bool clickable = false) {
    Built b;
    ScopedMutexLock hold(lua.lock);
    const int top = lua_gettop(lua.L);
    if (luaL_loadstring(lua.L, ("return " + code).c_str()) != 0 || lua_pcall(lua.L, 0, 1, 0) != 0) {
        b.error = lua_tostring(lua.L, -1);
    } else {
        try {
            qvn::ui::buildContextMenuItems(lua.L, b.menu, -1, b.next, juce::Colours::white, juce::Colours::grey,
                                           juce::Colours::white, clickable);
        } catch (const std::exception& e) {
            b.error = e.what();
        }
    }
    lua_settop(lua.L, top);
    return b;
}

// Flat description of a menu tree: "text#id" per choosable entry,
// "[h:text]" headers, "[sp3]" spacers, "[sep9]" separators, "[---]".
std::string Describe(const juce::PopupMenu& menu) {
    std::string out;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();) {
        const auto& item = it.getItem();
        if (!out.empty()) out += " ";
        if (item.isSeparator) {
            out += "[---]";
        } else if (auto* h = dynamic_cast<qvn::ui::CustomHeaderItemComponent*>(item.customComponent.get())) {
            out += "[h:" + h->getName().toStdString() + "]";
        } else if (auto* sp = dynamic_cast<qvn::ui::CustomSpacerItemComponent*>(item.customComponent.get())) {
            out += "[sp" + std::to_string(sp->spaceHeight) + "]";
        } else if (auto* se = dynamic_cast<qvn::ui::CustomSeparatorItemComponent*>(item.customComponent.get())) {
            out += "[sep" + std::to_string(se->height) + "]";
        } else {
            out += item.text.toStdString() + "#" + std::to_string(item.itemID);
            if (!item.isEnabled) out += "(off)";
            if (item.isTicked) out += "(tick)";
            if (item.subMenu) out += "{" + Describe(*item.subMenu) + "}";
        }
    }
    return out;
}

}  // namespace

TEST_F(ContextMenu, EntriesAreNumberedAndClassifiedAsScriptsExpect) {
    auto b = Build(lua, "{ {'A', id = 1}, {'B', id = 2, submenu = { {'C', id = 3}, {'D', id = 4} }}, {'E', id = 5} }");
    ASSERT_EQ(b.error, "");
    EXPECT_EQ(Describe(b.menu), "[sp3] A#1 B#4{[sp3] C#2 D#3 [sp3]} E#5 [sp3]");

    ASSERT_EQ(lua.Run("calls = 0 seen = nil"), "");
    testing::internal::CaptureStderr();
    b = Build(lua,
              "{ {'F', id = false}, {'Head'}, {'N', id = 1, disabled = 1, checked = 'yes'},"
              "  {'Fn', id = 1, disabled = function(e) calls = calls + 1 seen = e[1] return 0 end, checked = true},"
              "  {'-', submenu = { {'x', id = 1} }}, {'-', height = 5.9}, {'-'}, {'--', spaceHeight = 7}, {'---'},"
              "  {'Empty', subMenu = {}}, 'junk', {12, id = 0} }");
    // A value that is not a table is reported (on stderr: a plug-in keeps
    // stdout clean) and skipped.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR : ContextMenu - Value is not a table\n");
    ASSERT_EQ(b.error, "");
    EXPECT_EQ(Describe(b.menu),
              "[sp3] F#1 [h:Head] N#2 Fn#3(off)(tick) -#0{[sp3] x#4 [sp3]} [sep5] [sep9] [sp7] [---] Empty#0{[sp3] "
              "[sp3]} 12#5 [sp3]");
    EXPECT_EQ(lua.Eval("calls"), "1");
    EXPECT_EQ(lua.Eval("seen"), "Fn");

    // Item colours are alpha first; a clickable disabled item is coloured, not off.
    b = Build(lua, "{ {'G', id = 1, color = 0xFF00FF00}, {'Z', id = 1, color = 0} }");
    juce::PopupMenu::MenuItemIterator it(b.menu);
    it.next();
    it.next();
    EXPECT_EQ(it.getItem().colour, juce::Colour(0xFF00FF00));
    b = Build(lua, "{ {'D', id = 1, disabled = true, color = 0xFF00FF00} }", true);
    juce::PopupMenu::MenuItemIterator it2(b.menu);
    it2.next();
    it2.next();
    EXPECT_TRUE(it2.getItem().isEnabled);
    EXPECT_EQ(it2.getItem().colour, juce::Colours::grey);

    // Errors the script sees.
    EXPECT_TRUE(Has(Build(lua, "{ {id = 1} }").error, "string expected, got nil"));
    EXPECT_TRUE(Has(Build(lua, "{ {'a', id = 1, checked = function() error('boom') end} }").error, "boom"));
    EXPECT_TRUE(Has(Build(lua, "{ {'a', id = 1, checked = function() error('boom') end} }").error, "traceback"));
    EXPECT_TRUE(Has(Build(lua, "{ {'-cmd-', commandId = 3} }").error, "ApplicationCommandManager expected"));
}

// Style rules, the default look, and one report for each close (dismissed: 0).
TEST_F(ContextMenu, ShowReadsTheStyleAndReportsEveryCloseOnce) {
    EXPECT_EQ(lua.Eval("G.showContextMenu('no table', cb, nil)"), "-1");
    EXPECT_TRUE(Has(lua.Run("G.showContextMenu({}, cb, {textColor = 1})"),
                    "Field 'font' is required to be a 'LuaComponent.font'."));
    EXPECT_TRUE(Has(lua.Run("G.showContextMenu({}, cb, {font = font13, radius = 'x'})"), "number expected, got string"));
    EXPECT_TRUE(Has(lua.Run("G.showContextMenu({}, cb, {font = 3})"), "LuaComponent.font expected, got number"));
    EXPECT_EQ(MenuWindow(), nullptr);

    // nil style: default look; dismissing reports 0 once.
    ASSERT_EQ(lua.Eval("G.showContextMenu({ {'A', id = 1} }, cb, nil)"), "0");
    juce::Component* window = OpenedMenu();
    ASSERT_NE(window, nullptr);
    auto* look = dynamic_cast<qvn::ui::ContextMenuLook*>(&window->getLookAndFeel());
    EXPECT_EQ(look->backgroundColour, juce::Colour(0xFF333333));
    EXPECT_FLOAT_EQ(look->font.getHeight(), 14.0f);
    Dismiss();
    EXPECT_EQ(Results(), "0");

    // Style colours are red first: 0xFF00FF00 is transparent magenta; -1 is white.
    ASSERT_EQ(lua.Eval("G.showContextMenu({ {'A', id = 1}, {'E', id = 2} }, cb, "
                       "{font = font13, backgroundColor = 0xFF00FF00, borderColor = -1, hasShadow = false})"),
              "0");
    window = OpenedMenu();
    ASSERT_NE(window, nullptr);
    look = dynamic_cast<qvn::ui::ContextMenuLook*>(&window->getLookAndFeel());
    EXPECT_EQ(look->backgroundColour, juce::Colour(0x00FF00FFu));
    EXPECT_EQ(look->borderColour, juce::Colour(0xFFFFFFFFu));
    EXPECT_EQ(look->getMenuWindowFlags(), 0);
    // Up from no highlight chooses the last entry.
    Key(window, juce::KeyPress::upKey);
    Key(window, juce::KeyPress::returnKey);
    ASSERT_TRUE(DeliverPostedMessages());
    EXPECT_EQ(Results(), "0,2");
}

// The end of a menu reported twice reaches the script once; a callback value
// that is not a function is accepted and the choice dropped.
TEST_F(ContextMenu, TheCallbackRunsAtMostOnce) {
    ScopedMutexLock hold(lua.lock);
    auto finish = [&](const char* callback, std::initializer_list<int> reports) {
        ASSERT_EQ(luaL_dostring(lua.L, (std::string("return ") + callback).c_str()), 0);
        qvn::ui::ContextMenuCallback c(component.get(), lua.L, lua_gettop(lua.L),
                                       std::make_shared<qvn::ui::ContextMenuLook>());
        lua_pop(lua.L, 1);
        for (int r : reports) c.modalStateFinished(r);
    };
    finish("cb", {4, 0});
    finish("5", {3});
    finish("cb", {0, 0});
    EXPECT_EQ(Results(), "4,0");
}

TEST_F(ContextMenu, CallbackErrorsArePrintedAndAClosedEditorIsNotCalled) {
    ASSERT_EQ(lua.Run("G.showContextMenu({ {'A', id = 1} }, function(n) error('bad ' .. n) end, {font = font13})"),
              "");
    ASSERT_NE(OpenedMenu(), nullptr);
    testing::internal::CaptureStderr();
    Key(MenuWindow(), juce::KeyPress::downKey);
    Key(MenuWindow(), juce::KeyPress::returnKey);
    ASSERT_TRUE(DeliverPostedMessages());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Has(err, "Error in menu callback:\n")) << err;
    EXPECT_TRUE(Has(err, "bad 1")) << err;
    EXPECT_TRUE(Has(err, "stack traceback")) << err;

    // The editor goes away while its menu is open: the choice reaches nobody.
    ASSERT_EQ(lua.Run("G.showContextMenu({ {'A', id = 1} }, cb, {font = font13})"), "");
    ASSERT_NE(OpenedMenu(), nullptr);
    component.reset();
    Dismiss();
    EXPECT_EQ(Results(), "");
}

// "fixedHeight" bounds the item area: ten 17-pixel entries and the two 3-pixel
// spacers go below 60 pixels in four columns of three (three columns of four
// would still have one of 68); "maxColumns" still caps the columns.
TEST_F(ContextMenu, FixedHeightSpreadsTheEntriesOverColumns) {
    const struct {
        const char* keys;
        size_t columns;
        int tallest;
    } cases[] = {{"", 1, 176}, {"fixedHeight = 60", 4, 51}, {"fixedHeight = 60, maxColumns = 2", 2, 88}};
    for (const auto& c : cases) {
        ASSERT_EQ(lua.Run(std::string("local items = {} for i = 1, 10 do items[i] = {'Item ' .. i, id = 1} end "
                                      "G.showContextMenu(items, cb, {font = font13, x = 10, y = 20, ") +
                          c.keys + "})"),
                  "");
        juce::Component* window = OpenedMenu();
        ASSERT_NE(window, nullptr) << c.keys;
        std::map<int, int> bottoms;  // column left edge -> lowest bottom
        for (auto* child : window->getChildren())
            if (child->isVisible()) bottoms[child->getX()] = std::max(bottoms[child->getX()], child->getBottom());
        EXPECT_EQ(bottoms.size(), c.columns) << c.keys;
        int tallest = 0;
        for (const auto& [x, bottom] : bottoms) tallest = std::max(tallest, bottom);
        EXPECT_EQ(tallest - 2, c.tallest) << c.keys;  // below the 2-pixel border
        Dismiss();
    }
}

TEST_F(ContextMenu, OpenMenuRowsAndPixels) {
    // Row heights follow the font; headers stay 17.
    ASSERT_EQ(lua.Run("G.showContextMenu({ {'A', id = 1}, {'Head'}, {'B', id = 1} }, cb, {font = font20, x = 10, "
                      "y = 20})"),
              "");
    juce::Component* window = OpenedMenu();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(RowHeights(window), (std::vector<int>{3, 26, 17, 26, 3}));
    Dismiss();

    ASSERT_EQ(lua.Run("G.showContextMenu({ {'Header'}, {'Plain', id = 1}, {'Ticked', id = 1, checked = true},"
                      "  {'-'}, {'Off', id = 1, disabled = true}, {'---'}, {'More', id = 1, submenu = {{'x', id = 1}}}"
                      "}, cb, {font = font13, minWidth = 150, x = 10, y = 20})"),
              "");
    window = OpenedMenu();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(RowHeights(window), (std::vector<int>{3, 17, 17, 17, 9, 17, 10, 17, 3}));
    Key(window, juce::KeyPress::downKey);  // highlights "Plain"
    // The open menu on the screen: header, tick, separators, disabled entry,
    // submenu arrow. The corners outside the rounding may differ.
    ASSERT_TRUE(WaitUntilShown(*window, "context_menu"));
    const juce::Image shot = GrabScreen(window->getScreenBounds());
    std::vector<juce::Rectangle<int>> rows;
    for (auto* child : window->getChildren())
        if (child->isVisible()) rows.push_back(child->getBounds());
    ASSERT_EQ(rows.size(), 9u);
    EXPECT_GE(window->getWidth(), 150);
    auto at = [&](int x, int y) { return shot.getPixelAt(x, y); };
    const juce::Colour background(0xFF333333), highlight(0xFF488C2A), grey(0xFF808080);
    // Plain background to the right of the header text; the highlighted row
    // is the highlight colour from x + 2 to the right end - 2.
    EXPECT_TRUE(Near(at(rows[1].getRight() - 8, rows[1].getCentreY()), background, 4));
    EXPECT_TRUE(Near(at(rows[2].getX() + 3, rows[2].getY() + 2), highlight, 4));
    EXPECT_TRUE(Near(at(rows[2].getRight() - 3, rows[2].getBottom() - 2), highlight, 4));
    EXPECT_TRUE(Near(at(rows[2].getX() + 1, rows[2].getCentreY()), background, 4));
    // Border: the outline's grey on the left edge.
    EXPECT_TRUE(Near(at(0, window->getHeight() / 2), grey, 40)) << Describe(at(0, window->getHeight() / 2));
    // A tick left of the ticked text, nothing there in the plain row below the highlight.
    auto brightIn = [&](juce::Rectangle<int> r) {
        int n = 0;
        for (int y = r.getY(); y < r.getBottom(); ++y)
            for (int x = r.getX(); x < r.getRight(); ++x) n += at(x, y).getBrightness() > 0.6f;
        return n;
    };
    EXPECT_GT(brightIn({rows[3].getX() + 6, rows[3].getY() + 4, 9, 9}), 3);
    // The disabled entry is drawn at 30 %: no pixel as bright as normal text.
    EXPECT_GT(brightIn({rows[3].getX() + 20, rows[3].getY(), 60, 17}), 5);
    EXPECT_EQ(brightIn({rows[5].getX() + 20, rows[5].getY(), 60, 17}), 0);
    // The submenu arrow near the right end of its row.
    EXPECT_GT(brightIn({rows[7].getRight() - 12, rows[7].getY(), 10, 17}), 2);
    // The "---" separator's light row.
    const int sepY = rows[6].getY() + (rows[6].getHeight() / 2 - 1);
    EXPECT_GT(at(rows[6].getCentreX(), sepY + 1).getBrightness(), background.getBrightness());
}
