/*
 * Handles mouse and Return key input for a tree view whose rows take no clicks themselves. Each
 * mouse event is converted to the coordinates of the scrolled content, the row under it is looked
 * up, and that row is then selected, clicked, double-clicked or dragged. A press sets the flags
 * that the following drag and release read, so it has to come first. Handlers run inside guarded,
 * which reports exceptions and then calls eventFinished. Item callbacks may replace or delete
 * rows, so row pointers are not kept between events.
 */
#include "juce_gui/widgets/qvn_tree_view.h"

#include <cstdio>
#include <exception>
#include <utility>

namespace juce {

// The flag tells whether this press selected the item. By default it is ignored, and the qualified
// call runs JUCE's own version even if a subclass overrides the one-argument form.
void QvnTreeViewItem::itemClicked(const MouseEvent& e, bool) { TreeViewItem::itemClicked(e); }

// Exceptions from f end here instead of passing into JUCE's event dispatch. eventFinished follows
// success and failure alike, outside the try block.
template <class F>
void QvnTreeView::guarded(const char* where, F&& f) {
    try {
        f();
    } catch (const std::exception& error) {
        reportEventError(where, error.what());
    } catch (...) {
        reportEventError(where, "unknown exception");
    }
    eventFinished(where);
}

void QvnTreeView::handleMouseDown(const MouseEvent& e) { guarded("mouseDown", [&] { rowsMouseDown(e); }); }
void QvnTreeView::handleMouseUp(const MouseEvent& e) { guarded("mouseUp", [&] { rowsMouseUp(e); }); }
void QvnTreeView::handleMouseDrag(const MouseEvent& e) { guarded("mouseDrag", [&] { rowsMouseDrag(e); }); }
void QvnTreeView::handleDoubleClick(const MouseEvent& e) { guarded("mouseDoubleClick", [&] { rowsDoubleClick(e); }); }

QvnTreeView::QvnTreeView(const String& name) : TreeView(name) {
    // No indentation anywhere: items start at x 0 and draw their own.
    setIndentSize(0);
    // The rows take no clicks: they fall through the viewport (which takes
    // none itself) to this component.
    contentComponent().setInterceptsMouseClicks(false, false);
}

QvnTreeView::~QvnTreeView() = default;

// Row positions are relative to this component, which moves inside the viewport as the tree
// scrolls.
Component& QvnTreeView::contentComponent() const { return *getViewport()->getViewedComponent(); }

void QvnTreeView::reportEventError(const char* where, const char* message) {
    std::fprintf(stderr, "ERROR QvnTreeView::%s: %s\n", where, message);
}

namespace {

// An item's position covers its open children too, so the first test is cut to the row's own
// height and the second decides whether to descend. Take a 20 high row at y 40 with three open
// children of 20: y 70 misses 40 to 60, lies within 40 to 120, and hits the child at 60.
// isVisibleRow is false only for a hidden root, whose children are still searched.
TreeViewItem* FindRow(TreeViewItem* item, bool isVisibleRow, Point<int> p) {
    if (!item) return nullptr;
    const Rectangle<int> pos = item->getItemPosition(false);
    if (isVisibleRow && pos.withHeight(item->getItemHeight()).contains(p)) return item;
    if (!item->isOpen() || !pos.contains(p)) return nullptr;
    for (int i = 0; i < item->getNumSubItems(); ++i)
        if (TreeViewItem* found = FindRow(item->getSubItem(i), true, p)) return found;
    return nullptr;
}

MouseEvent RelativeToItem(const MouseEvent& e, TreeViewItem& item) {
    // The row's top left corner becomes the origin: (30, 65) on a row at (0, 60) turns into (30,
    // 5).
    return e.withNewPosition(e.position - item.getItemPosition(false).getPosition().toFloat());
}

}  // namespace

TreeViewItem* QvnTreeView::itemAtContentPoint(Point<int> p) const {
    TreeViewItem* root = getRootItem();
    if (!root) return nullptr;
    return FindRow(root, isRootItemVisible(), p);
}

String QvnTreeView::getTooltip() {
    Component& content = contentComponent();
    const Point<int> p = content.getMouseXYRelative();
    // Only rows the viewport shows: the content reaches beyond it when scrolled.
    const Rectangle<int> shown = getViewport()->getViewArea();
    if (shown.contains(p))
        if (TreeViewItem* item = itemAtContentPoint(p)) return item->getTooltip();
    return TreeView::getTooltip();
}

void QvnTreeView::rowsMouseDown(const MouseEvent& event) {
    // Cleared before the enabled test, so a press on a disabled view leaves no flags from an
    // earlier one.
    isDragging_ = false;
    needSelectionOnMouseUp_ = false;
    if (!isEnabled()) return;
    const MouseEvent e = event.getEventRelativeTo(&contentComponent());
    TreeViewItem* item = itemAtContentPoint(e.getPosition());
    if (!item) return;
    // Set only in single selection mode; with multiple selection the click reports false even if
    // the row was just selected.
    bool wasNotSelected = false;
    if (!isMultiSelectEnabled()) {
        // Only an unselected item is selected: a click on the selection keeps
        // the other selected items.
        wasNotSelected = !item->isSelected();
        if (wasNotSelected) item->setSelected(true, true);
    } else if (item->isSelected()) {
        // Changing the selection waits for the release, so that dragging one of several selected
        // rows keeps them all selected. A popup menu click leaves the selection alone.
        needSelectionOnMouseUp_ = !e.mods.isPopupMenu();
    } else {
        selectBasedOnModifiers(*item, e.mods);
    }
    // A selection callback may have replaced the rows: a row no longer shown
    // gets no click.
    if (item->getOwnerView() != this) return;
    // The item may be deleted inside its click: nothing touches it afterwards.
    const MouseEvent relative = RelativeToItem(e, *item);
    if (auto* qvnItem = dynamic_cast<QvnTreeViewItem*>(item)) qvnItem->itemClicked(relative, wasNotSelected);
    else item->itemClicked(relative);
}

void QvnTreeView::rowsMouseUp(const MouseEvent& event) {
    // After a drag mouseWasClicked is false, so the postponed selection is skipped.
    if (!isEnabled() || !needSelectionOnMouseUp_ || !event.mouseWasClicked()) return;
    const MouseEvent e = event.getEventRelativeTo(&contentComponent());
    if (TreeViewItem* item = itemAtContentPoint(e.getPosition())) selectBasedOnModifiers(*item, e.mods);
}

void QvnTreeView::rowsDoubleClick(const MouseEvent& event) {
    if (!isEnabled() || event.getNumberOfClicks() == 3) return;  // triple clicks are ignored
    const MouseEvent e = event.getEventRelativeTo(&contentComponent());
    if (TreeViewItem* item = itemAtContentPoint(e.getPosition())) item->itemDoubleClicked(RelativeToItem(e, *item));
}

void QvnTreeView::rowsMouseDrag(const MouseEvent& event) {
    if (!isEnabled() || isDragging_ || event.mouseWasClicked() || event.getDistanceFromDragStart() < 5 ||
        event.mods.isPopupMenu())
        return;
    // Set before the checks below, so each press gets a single attempt: a row that cannot be
    // dragged is not asked again on further movement.
    isDragging_ = true;
    Component& content = contentComponent();
    const MouseEvent e = event.getEventRelativeTo(&content);
    // The row is the one first pressed; the pointer may already be over another.
    TreeViewItem* item = itemAtContentPoint(e.getMouseDownPosition());
    if (!item) return;
    const var description = item->getDragSourceDescription();
    if (description.isVoid() || (description.isString() && description.toString().isEmpty())) return;
    auto* container = DragAndDropContainer::findParentDragContainerFor(this);
    if (!container) return;
    Rectangle<int> pos = item->getItemPosition(false);
    // Cut to the row itself, otherwise the drag image would include its open children.
    pos.setHeight(item->getItemHeight());
    Image image = content.createComponentSnapshot(pos, true, 1.0f);
    image.multiplyAllAlphas(0.6f);
    // Keeps the image where the row was under the pointer: a row at (0, 60) with the pointer at
    // (34, 66) gives (-34, -6).
    Point<int> offset = pos.getPosition() - e.getPosition();
    container->startDragging(description, this, ScaledImage(image), true, &offset, &e.source);
}

// Shift adds the rows between the clicked one and an end of the selection, and deselects nothing.
// With rows 3 to 6 selected, row 9 adds 6 to 9 and row 1 adds 1 to 3. With nothing selected, Shift
// acts like a click without it.
void QvnTreeView::selectBasedOnModifiers(TreeViewItem& item, ModifierKeys mods) {
    TreeViewItem* first = nullptr;
    if (mods.isShiftDown() && (first = getSelectedItem(0)) != nullptr) {
        TreeViewItem* last = getSelectedItem(getNumSelectedItems() - 1);
        if (!last) return;
        int rowStart = first->getRowNumberInTree(), rowEnd = last->getRowNumberInTree();
        if (rowStart > rowEnd) std::swap(rowStart, rowEnd);
        int ourRow = item.getRowNumberInTree();
        int otherEnd = ourRow < rowEnd ? rowStart : rowEnd;
        if (ourRow > otherEnd) std::swap(ourRow, otherEnd);
        for (int i = ourRow; i <= otherEnd; ++i)
            if (TreeViewItem* row = getItemOnRow(i)) row->setSelected(true, false);
        return;
    }
    const bool cmd = mods.isCommandDown();
    // Command toggles this row and keeps the others; without it the row becomes the sole
    // selection.
    item.setSelected(!cmd || !item.isSelected(), !cmd);
}

bool QvnTreeView::keyPressed(const KeyPress& key) {
    bool used = false;
    // If handleKey throws, used stays false and the key counts as unhandled.
    guarded("keyPressed", [&] { used = handleKey(key); });
    return used;
}

// Return acts on the first selected item: one that may have children is opened or closed, and for
// another activateItem decides whether the key was used.
bool QvnTreeView::handleKey(const KeyPress& key) {
    if (getRootItem() && key == KeyPress::returnKey) {
        TreeViewItem* first = getSelectedItem(0);
        if (!first) return false;
        if (first->mightContainSubItems()) {
            first->setOpen(!first->isOpen());
            return true;
        }
        auto* qvnItem = dynamic_cast<QvnTreeViewItem*>(first);
        return qvnItem && qvnItem->activateItem();
    }
    return TreeView::keyPressed(key);
}

}  // namespace juce
