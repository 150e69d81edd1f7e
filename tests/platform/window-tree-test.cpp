// The windows of an editor: a plug-in's controls answered in-process, as the windows below the
// editor (the way on Linux), and this process's dialogs.

#include "platform/ara/automation-window-tree.h"
#include "platform/window-system.h"
#include "support/own-dialog.h"

#include <gtest/gtest.h>

namespace ara = vexmora::platform::ara;
namespace platform = vexmora::platform;

namespace
{
// Controls as a plug-in lists them, and the presses it got.
struct ListedControls final : ara::EditorAutomation
{
    // Two controls share the text "Capture", so only the id tells them apart. The numbers are
    // left, top, width and height; the two flags are visible and enabled.
    std::vector<ara::AutomationControl> list {
        { 1001, "Capture", "button", 20, 60, 90, 24, true, true, {} },
        { 1002, "Capture", "button", 20, 290, 90, 24, true, false, {} },
        { 1021, "Guide role", "comboBox", 24, 124, 240, 28, true, true, "No assignment" },
    };
    std::vector<int> pressed;

    int editorWidth() override { return 800; }
    int editorHeight() override { return 480; }
    std::vector<ara::AutomationControl> controls() override { return list; }
    bool press (int id) override
    {
        pressed.push_back (id);
        return true;
    }
    bool stepRight (int) override { return false; }
};

struct Fixture
{
    ListedControls controls;
    std::unique_ptr<juce::Component> editor = std::make_unique<juce::Component>();
    // Built from the two members above, so it must stay declared after them: members are
    // initialised in declaration order.
    std::shared_ptr<platform::WindowTree> tree = ara::makeAutomationWindowTree (*editor, controls);

    // A JUCE component starts hidden, and the tree's windows count as visible only while the
    // editor is.
    Fixture() { editor->setVisible (true); }

    platform::WindowFacts find (int controlId)
    {
        // The window covering the editor is passed over, so that its own id cannot be taken for a
        // control's. ADD_FAILURE does not stop the test, hence the default facts returned below.
        for (const auto& w : tree->descendants())
            if (w.controlId == controlId && w.className != "JUCE_Editor")
                return w;
        ADD_FAILURE() << "no window " << controlId;
        return {};
    }
};
} // namespace

TEST (AutomationWindowTree, ListsEachControlAsAWindowBelowAJuceWindowCoveringTheEditor)
{
    Fixture f;
    // The component was never given a size; 800 by 480 comes from editorWidth and editorHeight.
    EXPECT_EQ (f.tree->rootRect()->width(), 800);
    EXPECT_EQ (f.tree->rootRect()->height(), 480);
    const auto windows = f.tree->descendants();
    // One window covering the editor, which comes first, and the three controls.
    ASSERT_EQ (windows.size(), 4u);
    EXPECT_EQ (windows[0].className, "JUCE_Editor");
    EXPECT_EQ (windows[0].rect->width(), 800);
    const auto dub = f.find (1002);
    EXPECT_EQ (dub.className, "Button");
    EXPECT_EQ (dub.rect->left, 20);
    // Top 290 plus height 24.
    EXPECT_EQ (dub.rect->bottom, 314);
    EXPECT_TRUE (dub.visible);
    EXPECT_FALSE (dub.enabled);
    EXPECT_EQ (f.find (1021).className, "ComboBox");
    EXPECT_TRUE (f.tree->isBelowRoot (dub.handle));
    // The control starts at (20, 290), so (65, 302) on the screen is (45, 12) inside it.
    EXPECT_EQ (*f.tree->screenToClient (dub.handle, { 65, 302 }), juce::Point<int> (45, 12));
    EXPECT_EQ (f.tree->clientRect (dub.handle)->width(), 90);
}

TEST (AutomationWindowTree, APostedClickOnOneControlPressesItOnce)
{
    Fixture f;
    const auto guide = f.find (1001).handle, dub = f.find (1002).handle;
    using M = platform::MouseMessage;
    EXPECT_TRUE (f.tree->post (guide, M::move, { 45, 12 }));
    EXPECT_TRUE (f.tree->post (guide, M::leftButtonUp, { 45, 12 })); // no button down before it
    EXPECT_TRUE (f.tree->post (guide, M::leftButtonDown, { 45, 12 }));
    EXPECT_TRUE (f.tree->post (dub, M::leftButtonUp, { 45, 12 })); // up on another control
    // The posts were all accepted, yet none completed a click: a press needs down and then up on
    // the same control.
    EXPECT_TRUE (f.controls.pressed.empty());
    EXPECT_TRUE (f.tree->post (guide, M::leftButtonDown, { 45, 12 }));
    EXPECT_TRUE (f.tree->post (guide, M::leftButtonUp, { 45, 12 }));
    // The up before this one used up the button down, so this one adds no second press.
    EXPECT_TRUE (f.tree->post (guide, M::leftButtonUp, { 45, 12 }));
    EXPECT_EQ (f.controls.pressed, std::vector<int> { 1001 });
}

TEST (AutomationWindowTree, WindowsFollowTheEditorAndTheirControls)
{
    Fixture f;
    const auto guide = f.find (1001).handle;
    EXPECT_TRUE (f.tree->state (guide).usable());
    EXPECT_TRUE (f.tree->state (f.tree->root()).visible);

    f.editor->setVisible (false);
    EXPECT_FALSE (f.tree->state (f.tree->root()).visible);
    EXPECT_FALSE (f.tree->state (guide).visible);
    f.editor->setVisible (true);

    // The tree has to go by the current list, not the one it was made with: a handle found earlier
    // stops existing once its control is gone, and posts to it are refused.
    f.controls.list.erase (f.controls.list.begin()); // the Guide's control has gone
    EXPECT_FALSE (f.tree->state (guide).exists);
    EXPECT_FALSE (f.tree->isBelowRoot (guide));
    EXPECT_FALSE (f.tree->post (guide, platform::MouseMessage::leftButtonDown, {}));

    // Looked up while the editor still lives, to have a handle that outlasts it.
    const auto dub = f.find (1002).handle;
    // The tree was made from a reference to this component and must still answer after its
    // destruction: no window exists, the root included.
    f.editor.reset(); // the editor closed before a posted step came
    EXPECT_FALSE (f.tree->state (dub).exists);
    EXPECT_FALSE (f.tree->state (f.tree->root()).exists);
    EXPECT_FALSE (f.tree->post (dub, platform::MouseMessage::leftButtonDown, {}));
    EXPECT_TRUE (f.controls.pressed.empty());
}

TEST (OwnDialog, BlocksOnlyWhileItShows)
{
    EXPECT_FALSE (platform::isOwnDialogOpen());
    {
        vexmora::test::OwnDialog dialog;
        ASSERT_TRUE (dialog.shown());
        EXPECT_TRUE (platform::isOwnDialogOpen());
        // The dialog object lives on; being hidden is enough to end the block.
        dialog.setVisible (false);
        EXPECT_FALSE (platform::isOwnDialogOpen());
        dialog.setVisible (true);
        EXPECT_TRUE (platform::isOwnDialogOpen());
    }
    // The dialog was showing when its scope ended, so destroying it has to end the block too.
    EXPECT_FALSE (platform::isOwnDialogOpen());
}

TEST (SystemWindows, NoneWithoutARootWindow)
{
    EXPECT_EQ (platform::systemWindowTree (nullptr), nullptr);
    // Never put on the desktop or into a parent, so there is no native window to find.
    juce::Component plain;
    EXPECT_EQ (platform::hostedEditorWindow (plain), nullptr);
}
