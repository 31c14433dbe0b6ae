#pragma once
// The scriptable tree view: scripts describe items as plain Lua objects
// (`MirethTreeViewItem`), hand the root to a tree (`MirethTreeView`, a script
// `Component`) styled by one table, and receive clicks, selections,
// context-menu requests, item actions and drag starts through one callback:
// callback(name, item, ...).
#include <lua.hpp>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "juce_gui/script_components.h"
#include "juce_gui/widgets/qvn_tree_view.h"
#include "lua/lua_state.h"

namespace qvn {

// Colours in JUCE's 0xAARRGGBB order (scripts give 0xRRGGBBAA).
struct TreeViewStyle {
    int itemHeight = 18;
    float itemTextYOffset = 0.0f;
    bool itemTextVerticalAlignmentFix = false;
    int interSectionSpacing = 18;
    uint32_t itemTextColor = 0xFFDFDFDF;
    uint32_t itemTextSelectedColor = 0xFFFFFFFF;
    std::string itemTextFontName = "Roboto-Droid-Regular.ttf";
    float itemTextFontHeight = 12.0f;
    uint32_t titleTextColor = 0xFFDFDFDF;
    uint32_t titleTextSelectedColor = 0xFFFFFFFF;
    std::string titleTextFontName = "Roboto-Droid-Medium.ttf";
    float titleTextFontHeight = 12.0f;
    bool titleIsUpperCase = true;
    uint32_t selectionColor = 0xFF1F4B6A;
    uint32_t backgroundColor = 0xFF3F3F3D;
    float arrowXOffset = 0.5f;
    float arrowYOffset = 0.5f;
    int arrowWidth = 10;
    int gutterWidth = 18;
    int indentWidth = 5;
    int scrollBarWidth = 10;
    int ellipsisCircleDiameter = 14;
    int ellipsisCircleDistanceFromRight = 5;
    uint32_t scrollBarColor = 0xFF626060;

    // The defaults overridden by the keys of the table at `index` that hold
    // the expected Lua type (others are ignored); no table: the defaults.
    // A given table without `titleIsUpperCase` shows titles as written.
    static TreeViewStyle Read(lua_State* L, int index);
};

class CustomTreeViewItem;

class TreeView : public juce::QvnTreeView {
public:
    struct ItemImp {
        std::string text;
        std::string data;
        bool isContainer = false;
        bool isTitle = false;
        std::vector<std::shared_ptr<ItemImp>> sub;
        bool initialOpen = true;
        bool initialSelected = false;
        bool isChecked = false;
        bool needsEllipsisCircle = false;
    };
    using Item = std::shared_ptr<ItemImp>;

    explicit TreeView(const TreeViewStyle& style = {});
    ~TreeView() override;

    // `MirethTreeViewItem` and `MirethTreeView` in the global table moduleName.
    static void AddLuaBinding(lua_State* L, const char* moduleName);

    void applyStyle(const TreeViewStyle& style);
    const TreeViewStyle& style() const { return style_; }
    ScrollBarLook& scrollBarLook() { return look_; }

    // Builds the displayed items from `root` (the previous ones are deleted,
    // or retired until the running event is over).
    void setRoot(const Item& root, bool rootVisible);
    // The first item, depth first, whose data equals `data`; never for "".
    CustomTreeViewItem* findItemWithData(const std::string& data) const;
    void selectItemWithData(const std::string& data, bool reveal, bool clearIfMissing);
    void checkItemWithData(const std::string& data);
    void uncheckAllItems();

    // The event callback: a function at `index` of L is kept (with L's
    // lock); anything else clears it. releaseCallback forgets it while the
    // state is still alive.
    void setCallback(lua_State* L, int index);
    void releaseCallback();
    bool hasCallback() const { return callbackRef_ != LUA_NOREF; }

    // callback(name, item[, x, y | flag]) under the state's lock. An error of
    // the callback is kept until takeEventError (script calls raise it,
    // toolkit events print it).
    void sendEvent(const char* name, const Item& item);
    void sendEvent(const char* name, const Item& item, float x, float y);
    void sendEvent(const char* name, const Item& item, bool flag);
    std::string takeEventError();
    bool inEvent() const { return eventDepth_ > 0; }

protected:
    void eventFinished(const char* where) override;

private:
    enum class Extra { none, point, flag };
    void send(const char* name, const Item& item, Extra extra, float x, float y, bool flag);
    std::unique_ptr<CustomTreeViewItem> build(const Item& imp, bool firstOfSiblings);
    void deleteRetired();

    TreeViewStyle style_;
    ScrollBarLook look_;
    std::unique_ptr<CustomTreeViewItem> root_;
    std::vector<std::unique_ptr<CustomTreeViewItem>> retired_;
    lua_State* L_ = nullptr;
    int callbackRef_ = LUA_NOREF;
    MutexHandle lock_ = nullptr;
    int eventDepth_ = 0;
    std::string eventError_;
};

class CustomTreeViewItem : public juce::QvnTreeViewItem {
public:
    CustomTreeViewItem(TreeView& tree, TreeView::Item imp, bool firstOfSiblings);

    const TreeView::Item& imp() const { return imp_; }
    const juce::String& displayText() const { return displayText_; }
    // The empty band above a title container that is not first of its siblings.
    int band() const;
    // Where clicks count: the position rectangle (content coordinates) without the band.
    juce::Rectangle<int> hitArea() const;
    // The ellipsis circle's box in content coordinates.
    juce::Rectangle<float> circleBox() const;

    bool mightContainSubItems() override { return imp_->isContainer; }
    bool canBeSelected() const override { return !imp_->isTitle; }
    int getItemHeight() const override { return tree_.style().itemHeight + band(); }
    int getItemWidth() const override { return -1; }
    void paintItem(juce::Graphics& g, int width, int height) override;
    void paintOpenCloseButton(juce::Graphics&, const juce::Rectangle<float>&, juce::Colour, bool) override {}
    void itemClicked(const juce::MouseEvent& e, bool wasNotSelected) override;
    void itemDoubleClicked(const juce::MouseEvent& e) override;
    bool activateItem() override;
    void itemSelectionChanged(bool isNowSelected) override;
    juce::var getDragSourceDescription() override;

private:
    TreeView& tree_;
    TreeView::Item imp_;
    juce::String displayText_;
    const juce::Font* font_;
    juce::Colour textColour_;
    juce::Colour selectedTextColour_;
    bool firstOfSiblings_;
};

}  // namespace qvn
