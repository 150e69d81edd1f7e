/*
 * Runs the editor automation against a scripted accessibility tree, so these checks need no real
 * window. A test fills in the root rectangle and the elements of a kind, calls controls() to take
 * a listing, then presses or steps a control by its id and looks at what reached the tree. An
 * action is held against the listing, so a tree that changed in between is refused.
 */
#include "platform/ara/accessible-tree.h"

#include <gtest/gtest.h>

#include <map>

namespace ara = vexmora::platform::ara;
using Element = ara::AccessibleTree::Element;
using ara::AccessibleKind;
using ara::ScreenRect;

namespace
{
// A scripted accessibility tree: what each query answers, and what was acted on.
struct ScriptedTree final : ara::AccessibleTree
{
    // Edges, not a size: left 100, top 200, right 900, bottom 800, which makes the editor 800 wide
    // and 600 high.
    std::optional<ScreenRect> root = ScreenRect { 100, 200, 900, 800 };
    // A kind the test has not filled in answers nullopt, just like a failed query, because
    // operator[] inserts an empty optional.
    std::map<AccessibleKind, std::optional<std::vector<Element>>> elements;
    std::vector<std::pair<AccessibleKind, int>> invoked, stepped;

    std::optional<ScreenRect> rootBounds() override { return root; }
    std::optional<std::vector<Element>> findAll (AccessibleKind kind) override { return elements[kind]; }
    bool invoke (AccessibleKind kind, int index) override
    {
        // The call is recorded and reported as a success, so a false from the automation is its
        // own refusal, not the tree's.
        invoked.emplace_back (kind, index);
        return true;
    }
    bool focusAndStepRight (AccessibleKind kind, int index) override
    {
        stepped.emplace_back (kind, index);
        return true;
    }
};

Element element (const char* name, ScreenRect r, bool enabled = true, bool offscreen = false, const char* value = "")
{
    Element e;
    e.name = name;
    e.bounds = r;
    e.enabled = enabled;
    e.offscreen = offscreen;
    e.value = value;
    return e;
}

struct AccessibleFixture
{
    // The automation owns the tree; this raw pointer lets tests change its answers and read its
    // records. It must stay declared before automation, whose initialiser reads it.
    ScriptedTree* tree = new ScriptedTree();
    ara::AccessibleEditorAutomation automation { std::unique_ptr<ara::AccessibleTree> (tree) };
};
} // namespace

TEST (AccessibleEditorAutomation, ListsButtonsThenComboBoxesInEditorCoordinates)
{
    AccessibleFixture f;
    f.tree->elements[AccessibleKind::button] = std::vector { element ("Capture", { 110, 260, 210, 280 }),
                                                             element ("Capture", { 110, 500, 210, 520 }, false) };
    f.tree->elements[AccessibleKind::comboBox] = std::vector { element ("Role", { 110, 290, 250, 310 }, true, true, "No assignment") };

    EXPECT_EQ (f.automation.editorWidth(), 800);
    EXPECT_EQ (f.automation.editorHeight(), 600);
    const auto controls = f.automation.controls();
    ASSERT_EQ (controls.size(), 3u);
    EXPECT_EQ (controls[0].id, 1);
    EXPECT_EQ (controls[0].kind, "button");
    // Bounds are shifted by the root's corner: 110 - 100 = 10 and 260 - 200 = 60. The size is
    // unaffected: 210 - 110 = 100 by 280 - 260 = 20.
    EXPECT_EQ (controls[0].x, 10);
    EXPECT_EQ (controls[0].y, 60);
    EXPECT_EQ (controls[0].width, 100);
    EXPECT_EQ (controls[0].height, 20);
    EXPECT_TRUE (controls[0].visible && controls[0].enabled);
    EXPECT_FALSE (controls[1].enabled);
    // Ids start at 1 and run on across kinds, so the combo box comes after the two buttons as 3.
    EXPECT_EQ (controls[2].id, 3);
    EXPECT_EQ (controls[2].kind, "comboBox");
    EXPECT_EQ (controls[2].value, "No assignment");
    EXPECT_FALSE (controls[2].visible); // offscreen
}

TEST (AccessibleEditorAutomation, UnreadableStateIsNeverTakenAsShownOrEnabled)
{
    AccessibleFixture f;
    Element unread;
    unread.name = "Capture"; // bounds, enabled and offscreen unreadable
    // The combo box query is left failing here, yet the button is still listed.
    f.tree->elements[AccessibleKind::button] = std::vector { unread };
    const auto controls = f.automation.controls();
    ASSERT_EQ (controls.size(), 1u);
    EXPECT_FALSE (controls[0].visible);
    EXPECT_FALSE (controls[0].enabled);
}

TEST (AccessibleEditorAutomation, NoRootOrFailedQueriesGiveNoControls)
{
    AccessibleFixture f;
    f.tree->elements[AccessibleKind::button] = std::vector { element ("Capture", { 110, 260, 210, 280 }) };
    // The button query still answers, so the empty list comes from the missing root alone.
    f.tree->root.reset();
    EXPECT_TRUE (f.automation.controls().empty());
    EXPECT_EQ (f.automation.editorWidth(), 0);

    f.tree->root = ScreenRect { 0, 0, 100, 100 };
    f.tree->elements[AccessibleKind::button] = std::nullopt;
    f.tree->elements[AccessibleKind::comboBox] = std::nullopt;
    EXPECT_TRUE (f.automation.controls().empty());
}

TEST (AccessibleEditorAutomation, ActsOnlyOnTheListedElementOfTheRightKind)
{
    AccessibleFixture f;
    f.tree->elements[AccessibleKind::button] = std::vector { element ("Capture", { 110, 260, 210, 280 }), element ("Capture", { 110, 500, 210, 520 }) };
    f.tree->elements[AccessibleKind::comboBox] = std::vector { element ("Role", { 110, 290, 250, 310 }) };
    f.automation.controls();

    EXPECT_TRUE (f.automation.press (2));
    EXPECT_TRUE (f.automation.stepRight (3));
    EXPECT_FALSE (f.automation.press (3));     // a combo box is not pressed
    EXPECT_FALSE (f.automation.stepRight (1)); // a button is not stepped
    EXPECT_FALSE (f.automation.press (9));     // never listed
    ASSERT_EQ (f.tree->invoked.size(), 1u);
    // Id 2 reaches the tree as button index 1, and id 3 as combo box index 0: the index counts
    // from zero within its kind.
    EXPECT_EQ (f.tree->invoked[0], std::make_pair (AccessibleKind::button, 1));
    ASSERT_EQ (f.tree->stepped.size(), 1u);
    EXPECT_EQ (f.tree->stepped[0], std::make_pair (AccessibleKind::comboBox, 0));
}

TEST (AccessibleEditorAutomation, ATreeThatChangedSinceTheListingIsNotActedOn)
{
    // Each case changes the second button between the listing and the press.
    const std::pair<const char*, std::vector<Element>> cases[] = {
        { "gone", { element ("Capture", { 110, 260, 210, 280 }) } },
        { "renamed", { element ("Capture", { 110, 260, 210, 280 }), element ("Match", { 110, 500, 210, 520 }) } },
        { "moved", { element ("Capture", { 110, 260, 210, 280 }), element ("Capture", { 110, 540, 210, 560 }) } },
        { "reordered", { element ("Capture", { 110, 500, 210, 520 }), element ("Capture", { 110, 260, 210, 280 }) } },
    };
    for (const auto& [name, changed] : cases)
    {
        AccessibleFixture f;
        f.tree->elements[AccessibleKind::button] = std::vector { element ("Capture", { 110, 260, 210, 280 }), element ("Capture", { 110, 500, 210, 520 }) };
        f.automation.controls();
        // Id 2 was listed as "Capture" with its top at 500, at index 1. Now index 1 is absent, has
        // another name, sits at 540, or holds the button from 260. In the reordered case the
        // listed button still exists at index 0, and the press is refused all the same.
        f.tree->elements[AccessibleKind::button] = changed;
        EXPECT_FALSE (f.automation.press (2)) << name;
        EXPECT_TRUE (f.tree->invoked.empty()) << name;
    }
}

#if ! defined(_WIN32)
TEST (AccessibleEditorAutomation, NoSystemTreeHere)
{
    int window = 0;
    EXPECT_EQ (ara::makeSystemAccessibleTree (&window), nullptr);
}
#endif
