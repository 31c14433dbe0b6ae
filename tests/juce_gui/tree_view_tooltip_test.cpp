// The tree view base shows its rows' tooltips as the toolkit's tree does:
// the tooltip window asks the component under the mouse, which in this tree
// is the tree itself (its rows take no mouse).
#include <memory>

#include "gui_test_support.h"
#include "juce_gui/gui_root.h"
#include "juce_gui/widgets/qvn_tree_view.h"
#include "tests/support/juce_wait.h"

using namespace guitest;

namespace {

class Row : public juce::QvnTreeViewItem {
public:
    explicit Row(juce::String tip, bool container = false) : tip_(std::move(tip)), container_(container) {}
    bool mightContainSubItems() override { return container_; }
    int getItemHeight() const override { return 20; }
    juce::String getTooltip() override { return tip_; }

private:
    juce::String tip_;
    bool container_;
};

// What a tooltip window shows with the mouse at a point of the tree: the
// tooltip of the component there (no tooltip window is needed to ask).
juce::String TipAt(juce::Component& tree, juce::Point<int> local) {
    const juce::Point<int> screen = tree.localPointToGlobal(local);
    juce::MouseInputSource mouse = juce::Desktop::getInstance().getMainMouseSource();
    mouse.setScreenPosition(screen.toFloat());
    EXPECT_TRUE(xj3test::WaitForEvents("the toolkit sees the pointer arrive at " + screen.toString().toStdString(),
                                       [&] { return mouse.getScreenPosition().roundToInt() == screen; }));
    juce::Component* under = juce::Desktop::getInstance().findComponentAt(screen);
    auto* client = dynamic_cast<juce::TooltipClient*>(under);
    return client ? client->getTooltip() : juce::String("<no tooltip client>");
}

TEST(QvnTreeViewTooltips, TheRowUnderTheMouseGivesItsTooltipElseTheTreeItsOwn) {
    if (!QvnGUIHaveDisplay()) GTEST_SKIP() << "no display";
    InstallXErrorReporter();
    QvnGUISystemUser user;
    auto tree = std::make_unique<juce::QvnTreeView>();
    auto* root = new Row("root", true);
    root->addSubItem(new Row("first row"));
    root->addSubItem(new Row(""));  // a row without a tooltip
    auto* deep = new Row("container", true);
    deep->addSubItem(new Row("deep row"));
    root->addSubItem(deep);
    deep->setOpen(true);
    tree->setRootItem(root);
    tree->setRootItemVisible(false);
    tree->setTooltip("the tree");
    tree->setBounds(50, 50, 200, 200);
    tree->addToDesktop(0);
    tree->setVisible(true);
    ASSERT_TRUE(xj3test::WaitForEvents("the rows are laid out",
                                       [&] { return tree->itemAtContentPoint({5, 65}) != nullptr; }));

    struct Case {
        juce::Point<int> at;
        const char* tip;
    } cases[] = {
        {{10, 10}, "first row"},  {{150, 30}, ""},           {{10, 50}, "container"},
        {{10, 70}, "deep row"},   {{10, 150}, "the tree"},   // below the last row
    };
    for (const Case& c : cases) EXPECT_EQ(TipAt(*tree, c.at), juce::String(c.tip)) << c.at.toString();
    tree->setRootItem(nullptr);
    delete root;
}

}  // namespace
