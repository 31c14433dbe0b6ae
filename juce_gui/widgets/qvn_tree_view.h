#pragma once
// The toolkit's tree view with the changes the scriptable tree needs: items
// are laid out and painted from x 0 at every depth (an item draws its own
// indentation), no connecting lines, no open/close-button hover, a click
// never toggles openness by itself, a click on an already selected item in
// single-selection mode keeps the selection as it is, the item learns whether
// it was unselected at the mouse-down, and Return reaches the selected item
// when it is not a container. Everything else is the toolkit's behaviour.
//
// The tree's own row components take no mouse clicks: they reach this
// component, which handles them, so that the toolkit's handling of clicks
// never runs first.
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace juce {

class QvnTreeViewItem : public TreeViewItem {
public:
    // A click on the row; wasNotSelected is true in single-selection mode
    // when the item was not selected at this mouse-down (false in
    // multi-selection mode). The event is relative to the item's position.
    virtual void itemClicked(const MouseEvent& e, bool wasNotSelected);
    using TreeViewItem::itemClicked;
    // Return pressed while this item is the first selected and not a
    // container: true when the key was used.
    virtual bool activateItem() { return false; }

    // Rows have no connecting lines.
    void paintHorizontalConnectingLine(Graphics&, const Line<float>&) final {}
    void paintVerticalConnectingLine(Graphics&, const Line<float>&) final {}
};

class QvnTreeView : public TreeView {
public:
    explicit QvnTreeView(const String& name = {});
    ~QvnTreeView() override;

    bool keyPressed(const KeyPress& key) override;
    // The tooltip of the row under the mouse (empty when it has none), else
    // the tree's own: in the toolkit's tree the rows answer, but these rows
    // take no mouse, so the tooltip window asks the tree.
    String getTooltip() override;
    void mouseDown(const MouseEvent& e) override { handleMouseDown(e); }
    void mouseUp(const MouseEvent& e) override { handleMouseUp(e); }
    void mouseDrag(const MouseEvent& e) override { handleMouseDrag(e); }
    void mouseDoubleClick(const MouseEvent& e) override { handleDoubleClick(e); }

    // The component that holds the rows (the scrolled content).
    Component& contentComponent() const;
    // The displayed item whose own row contains a point of the content; null
    // when none.
    TreeViewItem* itemAtContentPoint(Point<int> p) const;

    // Mouse handling on the rows, with events of any component of the tree;
    // what the items throw is reported, never passed on.
    void handleMouseDown(const MouseEvent& e);
    void handleMouseUp(const MouseEvent& e);
    void handleMouseDrag(const MouseEvent& e);
    void handleDoubleClick(const MouseEvent& e);

protected:
    // Errors thrown below a toolkit event are reported here (never passed
    // into the toolkit).
    virtual void reportEventError(const char* where, const char* message);
    // Called when a toolkit event (mouse or key) has been handled.
    virtual void eventFinished(const char* /*where*/) {}

private:
    template <class F>
    void guarded(const char* where, F&& f);
    bool handleKey(const KeyPress& key);
    void rowsMouseDown(const MouseEvent& e);
    void rowsMouseUp(const MouseEvent& e);
    void rowsMouseDrag(const MouseEvent& e);
    void rowsDoubleClick(const MouseEvent& e);
    void selectBasedOnModifiers(TreeViewItem& item, ModifierKeys mods);

    bool needSelectionOnMouseUp_ = false;
    bool isDragging_ = false;
};

}  // namespace juce
