/*
 * Shows a tree of script-made items and reports what the user does with them to one Lua callback.
 * Scripts fill shared ItemImp records, and setRoot builds a parallel tree of CustomTreeViewItem
 * objects that hold them. The handlers on those objects go through sendEvent to send, which calls
 * the stored function under the state's lock. A callback may replace the tree while an old item is
 * still on the call stack, so old items wait in retired_. The first callback error is kept as
 * well: script calls raise it through RaiseEventError, toolkit events print it in eventFinished.
 */
#include "juce_gui/widgets/tree_view.h"

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <functional>
#include <new>
#include <set>
#include <stdexcept>
#include <utility>

#include "juce_gui/font_factory.h"
#include "juce_gui/platform_gui.h"
#include "juce_gui/script_colour.h"
#include "juce_gui/script_owned.h"

namespace qvn {

namespace {

// Registry keys of the two metatables. The code that creates, attaches and checks a metatable must
// use the same key, or the type checks on script arguments fail.
constexpr const char* kItemMetatable = "platformGUI.MirethTreeViewItem";
constexpr const char* kTreeMetatable = "platformGUI.MirethTreeView";

}  // namespace

// ---- style ---------------------------------------------------------------------------------------

TreeViewStyle TreeViewStyle::Read(lua_State* L, int index) {
    // Starts from the defaults in the header, so a key that is absent or of the wrong type leaves
    // its default in place.
    TreeViewStyle s;
    if (!lua_istable(L, index)) return s;
    // Turns a relative index into an absolute one, which keeps naming the table whatever is pushed
    // above it: -1 with three values on the stack becomes 3.
    index = index < 0 ? lua_gettop(L) + index + 1 : index;
    // Compares the exact Lua type, so nothing is converted: itemHeight = "18" is a string and is
    // ignored. The value is on top of the stack while `take` runs and is popped afterwards, which
    // keeps the stack level between fields.
    auto field = [&](const char* key, int type, const std::function<void()>& take) {
        lua_getfield(L, index, key);
        if (lua_type(L, -1) == type) take();
        lua_pop(L, 1);
    };
    // The cast drops the fraction: 18.9 gives 18.
    auto integer = [&](const char* key, int& out) {
        field(key, LUA_TNUMBER, [&] { out = static_cast<int>(lua_tonumber(L, -1)); });
    };
    auto real = [&](const char* key, float& out) {
        field(key, LUA_TNUMBER, [&] { out = static_cast<float>(lua_tonumber(L, -1)); });
    };
    // Scripts write 0xRRGGBBAA and the style stores 0xAARRGGBB, so opaque red goes from 0xFF0000FF
    // to 0xFFFF0000.
    auto colour = [&](const char* key, uint32_t& out) {
        field(key, LUA_TNUMBER, [&] { out = ColourFromScriptNumber(lua_tonumber(L, -1)).getARGB(); });
    };
    auto text = [&](const char* key, std::string& out) {
        field(key, LUA_TSTRING, [&] {
            size_t n = 0;
            // The pointer belongs to Lua's string, so the bytes are copied before `field` pops the
            // value. The explicit length keeps embedded zero bytes.
            const char* p = lua_tolstring(L, -1, &n);
            out.assign(p, n);
        });
    };
    integer("itemHeight", s.itemHeight);
    real("itemTextYOffset", s.itemTextYOffset);
    // Read by Lua truth rather than by type: anything but nil and false turns it on, 0 included.
    lua_getfield(L, index, "itemTextVerticalAlignmentFix");
    s.itemTextVerticalAlignmentFix = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    integer("interSectionSpacing", s.interSectionSpacing);
    colour("itemTextColor", s.itemTextColor);
    colour("itemTextSelectedColor", s.itemTextSelectedColor);
    text("itemTextFontName", s.itemTextFontName);
    real("itemTextFontHeight", s.itemTextFontHeight);
    colour("titleTextColor", s.titleTextColor);
    colour("titleTextSelectedColor", s.titleTextSelectedColor);
    text("titleTextFontName", s.titleTextFontName);
    real("titleTextFontHeight", s.titleTextFontHeight);
    // Any value, false included, asks for capitals; only an absent key does not.
    lua_getfield(L, index, "titleIsUpperCase");
    s.titleIsUpperCase = !lua_isnil(L, -1);
    lua_pop(L, 1);
    colour("selectionColor", s.selectionColor);
    colour("backgroundColor", s.backgroundColor);
    real("arrowXOffset", s.arrowXOffset);
    real("arrowYOffset", s.arrowYOffset);
    integer("arrowWidth", s.arrowWidth);
    integer("gutterWidth", s.gutterWidth);
    integer("indentWidth", s.indentWidth);
    integer("scrollBarWidth", s.scrollBarWidth);
    integer("ellipsisCircleDiameter", s.ellipsisCircleDiameter);
    integer("ellipsisCircleDistanceFromRight", s.ellipsisCircleDistanceFromRight);
    colour("scrollBarColor", s.scrollBarColor);
    return s;
}

// ---- tree ----------------------------------------------------------------------------------------

TreeView::TreeView(const TreeViewStyle& style) {
    // The look keeps the address of a field of style_, not a colour. applyStyle assigns into
    // style_ in place, so the address stays valid when the style changes.
    look_.thumbColourSource = &style_.scrollBarColor;
    getViewport()->getVerticalScrollBar().setLookAndFeel(&look_);
    getViewport()->getHorizontalScrollBar().setLookAndFeel(&look_);
    applyStyle(style);
}

TreeView::~TreeView() {
    // The members die before the base class does, so the base must let go of them first: the view
    // drops its root before the items are deleted, and the scroll bars drop look_ before it is
    // destroyed.
    setRootItem(nullptr);
    root_.reset();
    retired_.clear();
    getViewport()->getVerticalScrollBar().setLookAndFeel(nullptr);
    getViewport()->getHorizontalScrollBar().setLookAndFeel(nullptr);
}

// Row heights, offsets and widths are read from style_ when needed, so they follow a new style at
// once. Fonts, text colours and capitals were fixed when each item was built and change only with
// the next setRoot.
void TreeView::applyStyle(const TreeViewStyle& style) {
    style_ = style;
    setColour(juce::TreeView::backgroundColourId, juce::Colour(style_.backgroundColor));
    setColour(juce::TreeView::selectedItemBackgroundColourId, juce::Colour(style_.selectionColor));
    // A width of 0 or less asks for the default thickness of the look and feel.
    getViewport()->setScrollBarThickness(style_.scrollBarWidth < 1 ? getLookAndFeel().getDefaultScrollbarWidth()
                                                                   : style_.scrollBarWidth);
    repaint();
}

// Builds one displayed item and, by recursion, everything under it. Only a container gets its
// `sub` list displayed; the list of any other item is ignored.
std::unique_ptr<CustomTreeViewItem> TreeView::build(const Item& imp, bool firstOfSiblings) {
    auto item = std::make_unique<CustomTreeViewItem>(*this, imp, firstOfSiblings);
    if (imp->isContainer) {
        bool first = true;
        for (const Item& sub : imp->sub) {
            // Skipped before `first` is cleared, so a null entry at the head of the list does not
            // take the first place from the sibling after it.
            if (!sub) continue;
            // addSubItem takes ownership of the raw pointer, hence the release.
            item->addSubItem(build(sub, first).release());
            first = false;
        }
        item->setOpen(imp->initialOpen);
    }
    // The other items are not deselected, so several records with initialSelected can start out
    // selected together. No script event results, because the item has no owner view yet (see
    // itemSelectionChanged).
    if (imp->initialSelected) item->setSelected(true, false, juce::sendNotification);
    return item;
}

// Does nothing while a callback runs, since one of the retired items may be the one whose handler
// is still on the stack. Whoever calls it must therefore expect that the list can stay filled.
void TreeView::deleteRetired() {
    if (!inEvent()) retired_.clear();
}

// The new items are built before the old root is detached, and the old root is detached before it
// is moved or deleted, so the view never points at a deleted item.
void TreeView::setRoot(const Item& root, bool rootVisible) {
    setRootItemVisible(rootVisible);
    std::unique_ptr<CustomTreeViewItem> built = root ? build(root, true) : nullptr;
    setRootItem(nullptr);
    // An event of the old tree may still be running below this call (a
    // script that rebuilds the tree from its callback): its items are kept
    // until that event is over.
    if (root_) retired_.push_back(std::move(root_));
    deleteRetired();
    // Still filled only when called from inside a callback. eventFinished normally empties the
    // list; the posted call covers an event that does not end there. The SafePointer turns null if
    // the tree is deleted before the message arrives.
    if (!retired_.empty()) {
        juce::Component::SafePointer<TreeView> self(this);
        juce::MessageManager::callAsync([self] {
            if (self) self->deleteRetired();
        });
    }
    root_ = std::move(built);
    setRootItem(root_.get());
    // The first layout of a new root places a hidden root with the row
    // height it had before it was ever laid out (none); a second one, now,
    // puts the rows where they belong without waiting for the next update.
    if (root_ && !rootVisible) {
        // The root has to be taken out first, as juce::TreeView ignores being given the root it
        // already has.
        setRootItem(nullptr);
        setRootItem(root_.get());
    }
}

namespace {

// Depth first, each item before its sub-items, closed containers included.
template <class F>
bool Walk(juce::TreeViewItem* item, const F& f) {
    // `f` returns true to stop the whole walk, and that true is passed up through every level. An
    // item of another class ends its own branch only: neither it nor its sub-items are visited.
    auto* custom = dynamic_cast<CustomTreeViewItem*>(item);
    if (!custom) return false;
    if (f(*custom)) return true;
    for (int i = 0; i < item->getNumSubItems(); ++i)
        if (Walk(item->getSubItem(i), f)) return true;
    return false;
}

}  // namespace

CustomTreeViewItem* TreeView::findItemWithData(const std::string& data) const {
    // The comparison below reads the shared record, so data that a script changed after the tree
    // was built is matched by its new value.
    if (data.empty() || !root_) return nullptr;
    CustomTreeViewItem* found = nullptr;
    Walk(root_.get(), [&](CustomTreeViewItem& item) {
        if (item.imp()->data != data) return false;
        found = &item;
        return true;
    });
    return found;
}

// Empty data counts as missing: a call with "" and clearIfMissing set clears the selection, and
// without the flag it changes nothing.
void TreeView::selectItemWithData(const std::string& data, bool reveal, bool clearIfMissing) {
    CustomTreeViewItem* found = findItemWithData(data);
    if (!found) {
        if (clearIfMissing) clearSelectedItems();
        return;
    }
    // Deselects the other items. dontSendNotification keeps the found item from reporting a
    // selection that the script itself asked for.
    found->setSelected(true, true, juce::dontSendNotification);
    if (!reveal) return;
    // Every closed ancestor is opened before scrolling, because an item inside a closed container
    // has no visible row to scroll to.
    for (juce::TreeViewItem* p = found->getParentItem(); p; p = p->getParentItem())
        if (!p->isOpen()) p->setOpen(true);
    scrollToKeepItemVisible(found);
}

// Marks only the first match and leaves other ticks alone. The flag lives in the record shared
// with the script, so the script reads it back as isChecked.
void TreeView::checkItemWithData(const std::string& data) {
    if (CustomTreeViewItem* found = findItemWithData(data)) {
        found->imp()->isChecked = true;
        found->repaintItem();
    }
}

void TreeView::uncheckAllItems() {
    if (!root_) return;
    // Returning false for every item keeps the walk going to the end; only items that lose a tick
    // are repainted.
    Walk(root_.get(), [](CustomTreeViewItem& item) {
        if (item.imp()->isChecked) {
            item.imp()->isChecked = false;
            item.repaintItem();
        }
        return false;
    });
}

void TreeView::setCallback(lua_State* L, int index) {
    // Must come before L_ is overwritten, as the old reference can only be freed in the state it
    // was made in. It also means that passing a non-function leaves no callback at all.
    releaseCallback();
    if (!lua_isfunction(L, index)) return;
    // luaL_ref pops what it stores, so a copy is pushed and the caller's stack stays as it was.
    lua_pushvalue(L, index);
    callbackRef_ = luaL_ref(L, LUA_REGISTRYINDEX);
    L_ = L;
    lock_ = LuaGetLock(L);
    if (!lock_)
        std::fprintf(stderr,
                     "TreeView::SetTreeViewCallback: missing GlobalLuaLock in Lua state. Expect unexpected behaviour.\n");
}

void TreeView::releaseCallback() {
    // The fields are reset afterwards, so a second release finds nothing to free.
    if (L_ && callbackRef_ != LUA_NOREF) luaL_unref(L_, LUA_REGISTRYINDEX, callbackRef_);
    callbackRef_ = LUA_NOREF;
    L_ = nullptr;
    lock_ = nullptr;
}

void PushTreeItem(lua_State* L, const TreeView::Item& item);

// Calls the stored function with the name, the item and the extras chosen by `extra`. The stack is
// laid out from top + 1: traceback handler, function, arguments. Each exit restores the old top,
// so an event fired inside a script's own call leaves that script's stack unchanged.
void TreeView::send(const char* name, const Item& item, Extra extra, float x, float y, bool flag) {
    if (!L_ || callbackRef_ == LUA_NOREF) return;
    lua_State* L = L_;
    ScopedMutexLock hold(lock_);
    const int top = lua_gettop(L);
    // The largest case takes six slots: handler, function, name, item, x and y. The metatable that
    // PushTreeItem pushes for a moment fits within them.
    if (!lua_checkstack(L, 8)) return;
    lua_pushcfunction(L, LuaTracebackHandler);
    lua_rawgeti(L, LUA_REGISTRYINDEX, callbackRef_);
    if (!lua_isfunction(L, -1)) {
        lua_settop(L, top);
        return;
    }
    lua_pushstring(L, name);
    PushTreeItem(L, item);
    int count = 2;
    if (extra == Extra::point) {
        lua_pushnumber(L, x);
        lua_pushnumber(L, y);
        count += 2;
    } else if (extra == Extra::flag) {
        lua_pushboolean(L, flag ? 1 : 0);
        ++count;
    }
    // While the depth is above zero, setRoot retires old items instead of deleting them. It is a
    // counter because a callback can cause another event. lua_pcall catches Lua errors, so the
    // decrement is reached after a failed callback too.
    ++eventDepth_;
    // top + 1 is the handler's slot. When several callbacks fail before the error is taken, the
    // first message stays and later ones are dropped.
    if (lua_pcall(L, count, 0, top + 1) != 0 && eventError_.empty()) {
        // Null when the error value is neither a string nor a number.
        const char* m = lua_tostring(L, -1);
        eventError_ = m ? m : "unknown error";
    }
    --eventDepth_;
    lua_settop(L, top);
}

void TreeView::sendEvent(const char* name, const Item& item) { send(name, item, Extra::none, 0, 0, false); }
void TreeView::sendEvent(const char* name, const Item& item, float x, float y) {
    send(name, item, Extra::point, x, y, false);
}
void TreeView::sendEvent(const char* name, const Item& item, bool flag) { send(name, item, Extra::flag, 0, 0, flag); }

// Reading empties the stored text, so one error is reported once and the next one can be recorded.
std::string TreeView::takeEventError() { return std::exchange(eventError_, {}); }

// Prints the error because a toolkit event has no script call to raise it in. If this event ended
// inside another callback, deleteRetired leaves the items for the outer one.
void TreeView::eventFinished(const char* where) {
    const std::string error = takeEventError();
    if (!error.empty()) std::fprintf(stderr, "ERROR TreeView::%s: %s\n", where, error.c_str());
    deleteRetired();
}

// ---- items ---------------------------------------------------------------------------------------

CustomTreeViewItem::CustomTreeViewItem(TreeView& tree, TreeView::Item imp, bool firstOfSiblings)
    : tree_(tree), imp_(std::move(imp)), firstOfSiblings_(firstOfSiblings) {
    // Text, font and colours are taken once, here. A script that later changes `text` or `isTitle`
    // sees the new look only after the next SetRoot, while isChecked and needsEllipsisCircle are
    // read at each paint.
    const TreeViewStyle& s = tree_.style();
    displayText_ = juce::String::fromUTF8(imp_->text.data(), static_cast<int>(imp_->text.size()));
    if (imp_->isTitle) {
        if (s.titleIsUpperCase) displayText_ = displayText_.toUpperCase();
        font_ = FontFactory::GetFont(s.titleTextFontName, s.titleTextFontHeight, 0);
        textColour_ = juce::Colour(s.titleTextColor);
        selectedTextColour_ = juce::Colour(s.titleTextSelectedColor);
    } else {
        font_ = FontFactory::GetFont(s.itemTextFontName, s.itemTextFontHeight, 0);
        textColour_ = juce::Colour(s.itemTextColor);
        selectedTextColour_ = juce::Colour(s.itemTextSelectedColor);
    }
}

// The band is part of the row height. With the default style, a title container that follows a
// sibling is 18 + 18 = 36 high, and the first one is 18.
int CustomTreeViewItem::band() const {
    return imp_->isContainer && imp_->isTitle && !firstOfSiblings_ ? tree_.style().interSectionSpacing : 0;
}

// A 36 high row at y = 100 with a band of 18 accepts clicks from y = 118 down, so the empty space
// above a section title does nothing.
juce::Rectangle<int> CustomTreeViewItem::hitArea() const {
    juce::Rectangle<int> area = getItemPosition(false);
    return area.withTrimmedTop(band());
}

// With the default style, a row 200 wide and 18 high puts the circle 200 - (5 + 14) = 181 from its
// left edge and (18 - 14) / 2 = 2 from its top. paintItem computes the same box relative to the
// row, so the two must change together.
juce::Rectangle<float> CustomTreeViewItem::circleBox() const {
    const juce::Rectangle<int> pos = getItemPosition(false);
    const float d = static_cast<float>(tree_.style().ellipsisCircleDiameter);
    const float left = static_cast<float>(pos.getWidth()) - (tree_.style().ellipsisCircleDistanceFromRight + d);
    const float top = (static_cast<float>(pos.getHeight()) - d) / 2.0f;
    return {static_cast<float>(pos.getX()) + left, static_cast<float>(pos.getY()) + top, d, d};
}

void CustomTreeViewItem::paintItem(juce::Graphics& g, int width, int height) {
    const TreeViewStyle& s = tree_.style();
    int depth = 0;
    for (auto* p = getParentItem(); p; p = p->getParentItem()) ++depth;
    // At depth 2 the default style starts the text at 2 * 5 + 18 = 28. The depth counts every
    // ancestor, a hidden root included.
    const int x = depth * s.indentWidth + s.gutterWidth;
    // Keeps the text width the same with and without a scroll bar. In a tree 200 wide with x = 28,
    // a full row gives 200 - 28 - 10 = 162, and a row narrowed to 190 by the bar gives 190 - 28 =
    // 162.
    const int textWidth = width - x - (width == tree_.getWidth() ? s.scrollBarWidth : 0);
    const int b = band();
    const juce::Colour colour = isSelected() ? selectedTextColour_ : textColour_;

    g.setColour(colour);
    g.setFont(*font_);
    g.drawText(displayText_,
               juce::Rectangle<float>(static_cast<float>(x), static_cast<float>(b) + s.itemTextYOffset,
                                      static_cast<float>(textWidth),
                                      static_cast<float>(height - b - (s.itemTextVerticalAlignmentFix ? 1 : 0))),
               juce::Justification::left, true);

    const float fx = static_cast<float>(x);
    // The tick lies 10 to 4 pixels left of the text, inside the gutter, so checking an item does
    // not move its text.
    if (imp_->isChecked) {
        juce::Path tick;
        tick.startNewSubPath(fx - 10.0f, 9.5f);
        tick.lineTo(fx - 8.5f, 11.0f);
        tick.lineTo(fx - 4.0f, 6.5f);
        g.strokePath(tick, juce::PathStrokeType(1.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::square));
    }
    // The arrow is drawn here and paintOpenCloseButton is left empty, because it has to sit below
    // the band and beside the shifted text. The maxima keep the box from getting a negative size
    // when an offset exceeds half the arrow's width or the item height.
    if (imp_->isContainer) {
        const juce::Rectangle<float> box(fx - static_cast<float>(s.arrowWidth) + s.arrowXOffset,
                                         static_cast<float>(b) + s.arrowYOffset,
                                         std::max(0.0f, static_cast<float>(s.arrowWidth) - 2.0f * s.arrowXOffset),
                                         std::max(0.0f, static_cast<float>(s.itemHeight) - 2.0f * s.arrowYOffset));
        tree_.getLookAndFeel().drawTreeviewPlusMinusBox(g, box, juce::Colour(0u), isOpen(), false);
    }
    const int d = s.ellipsisCircleDiameter;
    if (isSelected() && imp_->needsEllipsisCircle && d >= 1) {
        const juce::Rectangle<int> pos = getItemPosition(false);
        const float fd = static_cast<float>(d);
        const float left = static_cast<float>(pos.getWidth()) - static_cast<float>(s.ellipsisCircleDistanceFromRight + d);
        const float top = (static_cast<float>(pos.getHeight()) - fd) / 2.0f;
        // The ring, three dots and four equal gaps fill the diameter. At 13, the ring is 1 thick,
        // each dot 2 wide and each gap (13 - 2 - 6) / 4 = 1.25.
        const float lw = std::max(1.0f, fd / 13.0f);
        const float dot = std::max(1.0f, 2.0f * fd / 13.0f);
        const float gap = (fd - 2.0f * lw - 3.0f * dot) / 4.0f;
        // Filled with the selection colour after the text was drawn, so a long text does not show
        // through between the dots.
        g.setColour(tree_.findColour(juce::TreeView::selectedItemBackgroundColourId));
        const float inner = std::max(0.0f, fd - 2.0f * lw);
        g.fillEllipse(left + lw, top + lw, inner, inner);
        g.setColour(selectedTextColour_);
        // The stroke is centred on the ellipse's edge, so the ellipse is inset by half the line
        // width to keep the ring inside the box.
        const float ring = std::max(0.0f, fd - lw);
        g.drawEllipse(left + lw / 2.0f, top + lw / 2.0f, ring, ring, lw);
        float dotLeft = left + lw + gap;
        for (int i = 0; i < 3; ++i, dotLeft += gap + dot) g.fillEllipse(dotLeft, top + (fd - dot) / 2.0f, dot, dot);
    }
}

void CustomTreeViewItem::itemClicked(const juce::MouseEvent& e, bool wasNotSelected) {
    // The further clicks of a double click are left to itemDoubleClicked.
    if (e.getNumberOfClicks() > 1) return;
    // The event position is relative to the item; adding the item's origin gives the content
    // coordinates that hitArea, circleBox and the PopupMenu event use.
    const juce::Point<float> p = e.position + getItemPosition(false).getPosition().toFloat();
    if (!hitArea().toFloat().contains(p)) return;
    // The script may rebuild the tree inside the call: keep what is needed.
    TreeView& tree = tree_;
    const TreeView::Item imp = imp_;
    const bool right = e.mods.isRightButtonDown();
    // A left click on a container only opens or closes it and sends no click event.
    if (imp->isContainer) {
        if (right) tree.sendEvent("PopupMenu", imp, p.x, p.y);
        else setOpen(!isOpen());
        return;
    }
    // A left click is a menu request only on the circle of an item that was already selected,
    // since the circle is not drawn before that. The box is widened by one pixel on each side to
    // make it easier to hit.
    if (!right && (wasNotSelected || !imp->needsEllipsisCircle || !circleBox().expanded(1.0f).contains(p)))
        tree.sendEvent("ItemClicked", imp);
    else
        tree.sendEvent("PopupMenu", imp, p.x, p.y);
}

// Here and in the handlers below, the event gets its own copy of the shared pointer. The record
// then outlives this item if the callback rebuilds the tree.
void CustomTreeViewItem::itemDoubleClicked(const juce::MouseEvent& e) {
    const juce::Point<float> p = e.position + getItemPosition(false).getPosition().toFloat();
    if (hitArea().toFloat().contains(p) && !imp_->isContainer) tree_.sendEvent("DoItemAction", TreeView::Item(imp_));
}

// A container has no action of its own; the result tells whether an event was sent.
bool CustomTreeViewItem::activateItem() {
    if (imp_->isContainer) return false;
    tree_.sendEvent("DoItemAction", TreeView::Item(imp_));
    return true;
}

// The owner view is also unset once setRoot has detached an item, so retired items stay silent
// too.
void CustomTreeViewItem::itemSelectionChanged(bool isNowSelected) {
    // Items still being built are in no tree yet: nothing reaches the script.
    if (getOwnerView() == &tree_) tree_.sendEvent("ItemSelectionChanged", TreeView::Item(imp_), isNowSelected);
}

// JUCE asks for this when a drag begins, which is the signal the script gets. The empty value it
// returns makes JUCE start no drag of its own.
juce::var CustomTreeViewItem::getDragSourceDescription() {
    tree_.sendEvent("DragStarted", TreeView::Item(imp_));
    return {};
}

// ---- the Lua classes -----------------------------------------------------------------------------

namespace {

using ItemHolder = TreeView::Item;

// Raises a Lua error for any other value. The reference points into the userdata, so it is good
// only while that value is kept alive, as an argument on the stack is.
TreeView::Item& CheckItem(lua_State* L, int index) {
    auto* holder = static_cast<ItemHolder*>(luaL_checkudata(L, index, kItemMetatable));
    return *holder;
}

int NewItem(lua_State* L) {
    PushTreeItem(L, std::make_shared<TreeView::ItemImp>());
    return 1;
}

int CollectItem(lua_State* L) {
    auto* holder = static_cast<ItemHolder*>(luaL_checkudata(L, 1, kItemMetatable));
    // Only the shared pointer is destroyed, as Lua frees the memory itself. The record lives on
    // while a parent's `sub` list, a displayed item or another userdata holds it.
    holder->~ItemHolder();
    return 0;
}

// One table serves reading and writing, so both accept the same flag names. Null means the key is
// not a flag.
bool* BoolField(TreeView::ItemImp& item, const char* key) {
    static constexpr struct {
        const char* name;
        bool TreeView::ItemImp::*field;
    } kFields[] = {
        {"isContainer", &TreeView::ItemImp::isContainer},
        {"isTitle", &TreeView::ItemImp::isTitle},
        {"initialOpen", &TreeView::ItemImp::initialOpen},
        {"initialSelected", &TreeView::ItemImp::initialSelected},
        {"isChecked", &TreeView::ItemImp::isChecked},
        {"needsEllipsisCircle", &TreeView::ItemImp::needsEllipsisCircle},
    };
    for (const auto& f : kFields)
        if (std::strcmp(key, f.name) == 0) return &(item.*(f.field));
    return nullptr;
}

// Does the test of luaL_checkudata without raising, which lets the caller name the bad list entry.
// lua_getmetatable pushes nothing when there is no metatable, so the early return leaves the stack
// level.
bool IsItem(lua_State* L, int index) {
    if (lua_type(L, index) != LUA_TUSERDATA || !lua_getmetatable(L, index)) return false;
    luaL_getmetatable(L, kItemMetatable);
    const bool same = lua_rawequal(L, -1, -2) != 0;
    lua_pop(L, 2);
    return same;
}

int ItemIndex(lua_State* L) {
    TreeView::ItemImp& item = *CheckItem(L, 1);
    const char* key = luaL_checkstring(L, 2);
    if (std::strcmp(key, "text") == 0) lua_pushlstring(L, item.text.data(), item.text.size());
    else if (std::strcmp(key, "data") == 0) lua_pushlstring(L, item.data.data(), item.data.size());
    else if (bool* b = BoolField(item, key)) lua_pushboolean(L, *b ? 1 : 0);
    else if (std::strcmp(key, "sub") == 0) {
        // Each read makes a new table. Adding to it does not change the item until the table is
        // assigned back to `sub`, but its entries share the real records. Reading an unknown key
        // gives nil, whereas writing one raises an error.
        lua_createtable(L, static_cast<int>(item.sub.size()), 0);
        int i = 0;
        for (const TreeView::Item& sub : item.sub) {
            PushTreeItem(L, sub);
            lua_rawseti(L, -2, ++i);
        }
    } else {
        lua_pushnil(L);
    }
    return 1;
}

// Whether `item` is `from` or lies anywhere under it. The items form no
// cycle (see ItemNewIndex), so the walk ends.
bool Reaches(const TreeView::ItemImp* from, const TreeView::ItemImp* item) {
    std::set<const TreeView::ItemImp*> seen;
    std::vector<const TreeView::ItemImp*> next{from};
    while (!next.empty()) {
        const TreeView::ItemImp* at = next.back();
        next.pop_back();
        if (at == item) return true;
        // A record may sit under several parents; it is expanded only the first time it is met.
        if (!seen.insert(at).second) continue;
        for (const TreeView::Item& sub : at->sub) next.push_back(sub.get());
    }
    return false;
}

// Checks come before any C++ object is made: a Lua error unwinds without
// running destructors. An item never comes to contain itself: the items
// hold one another, and a cycle would keep all of it alive for ever (and
// be built for ever).
int ItemNewIndex(lua_State* L) {
    TreeView::ItemImp& item = *CheckItem(L, 1);
    const char* key = luaL_checkstring(L, 2);
    const bool isText = std::strcmp(key, "text") == 0;
    if (isText || std::strcmp(key, "data") == 0) {
        size_t n = 0;
        const char* p = luaL_checklstring(L, 3, &n);
        (isText ? item.text : item.data).assign(p, n);
    } else if (bool* b = BoolField(item, key)) {
        *b = lua_toboolean(L, 3) != 0;
    } else if (std::strcmp(key, "sub") == 0) {
        luaL_checktype(L, 3, LUA_TTABLE);
        const int n = static_cast<int>(lua_objlen(L, 3));
        // The first pass only checks, so a bad entry leaves the old list untouched. Example for
        // the cycle test: with b in a.sub, assigning b.sub = {a} finds b under a and is refused.
        for (int i = 1; i <= n; ++i) {
            lua_rawgeti(L, 3, i);
            if (!IsItem(L, -1)) luaL_error(L, "sub[%d] is not a MirethTreeViewItem", i);
            if (Reaches(static_cast<ItemHolder*>(lua_touserdata(L, -1))->get(), &item))
                luaL_error(L, "sub[%d] contains the item itself", i);
            lua_pop(L, 1);
        }
        std::vector<TreeView::Item> list;
        list.reserve(static_cast<size_t>(n));
        // Raw reads run no metamethods, so this pass sees exactly the values checked above and the
        // casts hold.
        for (int i = 1; i <= n; ++i) {
            lua_rawgeti(L, 3, i);
            list.push_back(*static_cast<ItemHolder*>(lua_touserdata(L, -1)));
            lua_pop(L, 1);
        }
        // Replaces the whole list at once. A tree already on display keeps its items until SetRoot
        // builds them again.
        item.sub = std::move(list);
    } else {
        luaL_error(L, "MirethTreeViewItem has no property '%s'", key);
    }
    return 0;
}

// ---- MirethTreeView --------------------------------------------------------------------------------

TreeView& Tree(lua_State* L) { return CheckComponentObjectOf<TreeView>(L, 1, kTreeMetatable); }

// Raises the error of a callback that ran inside a script's own call. The
// text is gone before lua_error unwinds past this frame without running its
// destructors (an emptied string would still hold its memory).
int RaiseEventError(lua_State* L, TreeView& tree) {
    {
        const std::string error = tree.takeEventError();
        // Zero doubles as the result count, so callers that return nothing can return this value
        // directly.
        if (error.empty()) return 0;
        lua_pushlstring(L, error.data(), error.size());
    }
    return lua_error(L);
}

int NewTree(lua_State* L) {
    const TreeViewStyle style = TreeViewStyle::Read(L, 2);
    PushComponentObject(L, kTreeMetatable, MakeScriptOwned<TreeView>(style));
    return 1;
}

int SetRoot(lua_State* L) {
    TreeView& tree = Tree(L);
    // Nil or no argument empties the tree. The pointer refers to the holder inside the argument,
    // which the stack keeps alive during the call.
    const TreeView::Item* root = lua_isnoneornil(L, 2) ? nullptr : &CheckItem(L, 2);
    const bool visible = lua_toboolean(L, 3) != 0;
    tree.setRoot(root ? *root : nullptr, visible);
    return RaiseEventError(L, tree);
}

// Lays out and repaints the items that exist. It does not read the records into new items, so a
// changed `text` or `sub` needs SetRoot.
int RefreshContents(lua_State* L) {
    TreeView& tree = Tree(L);
    if (juce::TreeViewItem* root = tree.getRootItem()) root->treeHasChanged();
    tree.repaint();
    return 0;
}

int SetMultiSelectEnabled(lua_State* L) {
    Tree(L).setMultiSelectEnabled(lua_toboolean(L, 2) != 0);
    return 0;
}

int SetTreeViewCallback(lua_State* L) {
    Tree(L).setCallback(L, 2);
    return 0;
}

int GetSelectedItem(lua_State* L) {
    // With several items selected, only the first is reported.
    auto* item = dynamic_cast<CustomTreeViewItem*>(Tree(L).getSelectedItem(0));
    if (item) PushTreeItem(L, item->imp());
    else lua_pushnil(L);
    return 1;
}

int SelectItemWithData(lua_State* L) {
    TreeView& tree = Tree(L);
    size_t n = 0;
    const char* data = luaL_checklstring(L, 2, &n);
    // The temporary string is gone by the end of this statement, before RaiseEventError can unwind
    // the frame.
    tree.selectItemWithData(std::string(data, n), lua_toboolean(L, 3) != 0, lua_toboolean(L, 4) != 0);
    return RaiseEventError(L, tree);
}

int ClearSelection(lua_State* L) {
    TreeView& tree = Tree(L);
    // Deselecting can send ItemSelectionChanged during this call, and an error from that callback
    // is raised to the calling script.
    tree.clearSelectedItems();
    return RaiseEventError(L, tree);
}

int ScrollToTop(lua_State* L) {
    Tree(L).getViewport()->setViewPosition(0, 0);
    return 0;
}

int SetScrollX(lua_State* L) {
    juce::Viewport& v = *Tree(L).getViewport();
    // Moves one axis and passes the other back unchanged; the fraction of the number is dropped.
    v.setViewPosition(static_cast<int>(luaL_checknumber(L, 2)), v.getViewPositionY());
    return 0;
}

int SetScrollY(lua_State* L) {
    juce::Viewport& v = *Tree(L).getViewport();
    v.setViewPosition(v.getViewPositionX(), static_cast<int>(luaL_checknumber(L, 2)));
    return 0;
}

int GetScrollX(lua_State* L) {
    lua_pushinteger(L, Tree(L).getViewport()->getViewPositionX());
    return 1;
}

int GetScrollY(lua_State* L) {
    lua_pushinteger(L, Tree(L).getViewport()->getViewPositionY());
    return 1;
}

// Sends no event, so there is no callback error to raise here.
int CheckItemWithData(lua_State* L) {
    TreeView& tree = Tree(L);
    size_t n = 0;
    const char* data = luaL_checklstring(L, 2, &n);
    tree.checkItemWithData(std::string(data, n));
    return 0;
}

int UncheckAllItems(lua_State* L) {
    Tree(L).uncheckAllItems();
    return 0;
}

int GetContentsSize(lua_State* L) {
    TreeView& tree = Tree(L);
    // Without a root both sizes are reported as 0 instead of the content component's own size.
    const bool any = tree.getRootItem() != nullptr;
    lua_pushinteger(L, any ? tree.contentComponent().getWidth() : 0);
    lua_pushinteger(L, any ? tree.contentComponent().getHeight() : 0);
    return 2;
}

int TreeNewItem(lua_State* L) {
    // Called only for its check: it raises an error when the method is not called on a tree.
    Tree(L);
    return NewItem(L);
}

const luaL_Reg kTreeMethods[] = {
    {"SetRoot", ProtectedCFunction<SetRoot>},
    {"RefreshContents", ProtectedCFunction<RefreshContents>},
    {"SetMultiSelectEnabled", ProtectedCFunction<SetMultiSelectEnabled>},
    {"SetTreeViewCallback", ProtectedCFunction<SetTreeViewCallback>},
    {"GetSelectedItem", ProtectedCFunction<GetSelectedItem>},
    {"SelectItemWithData", ProtectedCFunction<SelectItemWithData>},
    {"ClearSelection", ProtectedCFunction<ClearSelection>},
    {"ScrollToTop", ProtectedCFunction<ScrollToTop>},
    {"SetScrollX", ProtectedCFunction<SetScrollX>},
    {"SetScrollY", ProtectedCFunction<SetScrollY>},
    {"GetScrollX", ProtectedCFunction<GetScrollX>},
    {"GetScrollY", ProtectedCFunction<GetScrollY>},
    {"CheckItemWithData", ProtectedCFunction<CheckItemWithData>},
    {"UncheckAllItems", ProtectedCFunction<UncheckAllItems>},
    {"GetContentsSize", ProtectedCFunction<GetContentsSize>},
    {"NewItem", ProtectedCFunction<TreeNewItem>},
    {nullptr, nullptr},
};

}  // namespace

// Every push makes a new userdata around the same record, so a change made through one is seen
// through the others.
void PushTreeItem(lua_State* L, const TreeView::Item& item) {
    void* memory = lua_newuserdata(L, sizeof(ItemHolder));
    // The pointer is constructed before the metatable is attached, because from then on __gc may
    // run its destructor on this memory.
    new (memory) ItemHolder(item);
    luaL_getmetatable(L, kItemMetatable);
    lua_setmetatable(L, -2);
}

void TreeView::AddLuaBinding(lua_State* L, const char* moduleName) {
    const int top = lua_gettop(L);
    // Created before the module lookup, so PushTreeItem and CheckItem find the metatable even when
    // the module table does not exist and the class names are not published.
    luaL_newmetatable(L, kItemMetatable);
    lua_pushcfunction(L, ProtectedCFunction<ItemIndex>);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, ProtectedCFunction<ItemNewIndex>);
    lua_setfield(L, -2, "__newindex");
    lua_pushcfunction(L, CollectItem);
    lua_setfield(L, -2, "__gc");
    lua_settop(L, top);

    RegisterComponentClass(L, kTreeMetatable, kTreeMethods);

    lua_getglobal(L, moduleName);
    if (!lua_istable(L, -1)) {
        lua_settop(L, top);
        return;
    }
    const int module = lua_gettop(L);
    PushClassTable(L, ProtectedCFunction<NewItem>, {});
    lua_setfield(L, module, "MirethTreeViewItem");
    PushClassTable(L, ProtectedCFunction<NewTree>, {});
    lua_setfield(L, module, "MirethTreeView");
    lua_settop(L, top);
}

}  // namespace qvn
