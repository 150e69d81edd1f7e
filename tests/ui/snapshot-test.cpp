/*
 * Renders the pages, windows and dialogs in both themes and fails on any layout problem reported
 * for them, so a text that no longer fits is found without comparing pictures. The other tests
 * check findLayoutProblems itself against misfits made on purpose, and the lane labels with all
 * sixteen Dubs shown.
 */
#include "snapshot/snapshot-catalog.h"
#include "ui-test-support.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
using SnapshotTest = ThemedTest;

TEST_F (SnapshotTest, EveryPageAndWindowFitsInBothThemes)
{
    for (bool light : { false, true })
    {
        // This has to come before renderAll, which paints with whatever theme is set and uses its
        // argument only for the picture names.
        switchTheme (light);
        const auto shots = vexmora::snapshots::renderAll (light);
        std::set<juce::String> names;
        for (const auto& shot : shots)
        {
            names.insert (shot.name);
            EXPECT_TRUE (shot.image.isValid()) << shot.name;
            EXPECT_GT (shot.image.getWidth(), 0) << shot.name;
            EXPECT_TRUE (shot.problems.isEmpty()) << shot.name << ":\n"
                                                  << shot.problems.joinIntoString ("\n");
        }
        const juce::String theme = light ? "-light" : "-dark";
        for (const char* page : { "overview", "align", "edit", "plug-ins", "default-plug-ins", "updates", "troubleshooting", "about",
                                  "align-16-dubs-full", "troubleshooting-expanded-full", "about-window", "diagnostics-window" })
            EXPECT_EQ (names.count (page + theme), 1u) << page << theme;
    }
}

TEST_F (SnapshotTest, TheLayoutCheckFindsTextThatDoesNotFitAndChildrenOutsideTheirParent)
{
    juce::Component parent;
    parent.setSize (100, 40);
    juce::Label cut ({}, "A sentence far too long for forty pixels");
    cut.setFont (juce::Font (14.0f));
    cut.setBounds (0, 0, 40, 20);
    juce::Label fits ({}, "OK");
    fits.setFont (juce::Font (14.0f));
    fits.setBounds (0, 20, 60, 20);
    juce::Component outside;
    outside.setBounds (80, 30, 40, 20);
    parent.addAndMakeVisible (cut);
    parent.addAndMakeVisible (fits);
    parent.addAndMakeVisible (outside);

    const auto problems = vexmora::snapshots::findLayoutProblems (parent);
    // Problems come in the order of the children. The first label's text is wider than its 40
    // pixels, and the last component reaches x 120 and y 50 in a parent of 100 by 40; the label
    // between them fits.
    ASSERT_EQ (problems.size(), 2) << problems.joinIntoString ("\n");
    EXPECT_TRUE (problems[0].contains ("wider than its label"));
    EXPECT_TRUE (problems[1].contains ("outside its parent"));

    // A wrapping label too short for its lines, and a hidden misfit that does not count.
    juce::Label wrapped ({}, "one two three four five six seven eight nine ten eleven twelve");
    wrapped.setFont (juce::Font (14.0f));
    // Top-left justification is what makes the check treat a label as wrapping and measure its
    // height, not its width.
    wrapped.setJustificationType (juce::Justification::topLeft);
    wrapped.setBounds (0, 0, 100, 20);
    juce::Component holder;
    holder.setSize (100, 40);
    holder.addAndMakeVisible (wrapped);
    juce::Component hidden;
    hidden.setBounds (500, 500, 10, 10);
    holder.addChildComponent (hidden);
    const auto more = vexmora::snapshots::findLayoutProblems (holder);
    ASSERT_EQ (more.size(), 1);
    EXPECT_TRUE (more[0].contains ("taller than its label"));
}

TEST_F (SnapshotTest, TwoDigitDubLanesShowWhole)
{
    vexmora::ui::HelperMainView view;
    vexmora::snapshots::fillRealisticView (view);
    // Fifteen extra rows follow the Guide row and the first Dub row, so extraRow (0) is DUB 2,
    // extraRow (8) the first with two digits and extraRow (14) DUB 16.
    view.alignPage.setClipRowCount (15);
    view.showPage (vexmora::ui::RuntimePage::align);
    for (int i = 0; i < 15; ++i)
    {
        const auto& lane = view.alignPage.extraRow (i).laneLabel();
        EXPECT_EQ (lane.getText(), "DUB " + juce::String (i + 2));
        EXPECT_LE (vexmora::ui::textWidth (lane.getFont(), lane.getText()), (float) (lane.getWidth() - lane.getBorderSize().getLeftAndRight()))
            << lane.getText();
        // Every row's name starts at the same x.
        EXPECT_EQ (view.alignPage.extraRow (i).nameLabel().getX(), view.alignPage.firstRow().nameLabel().getX());
    }
}
} // namespace
