/*
 * Pins the starting values of the view models and shows that a copied model shares no step data
 * with its source. The defaults matter because a model that nobody has filled in yet would show
 * them as they are.
 */
#include "ui/models/view-models.h"

#include <gtest/gtest.h>

namespace
{
using vexmora::ui::RuntimePage;
using vexmora::ui::Tone;

TEST (ViewModels, DefaultsOfTheModelsThatAreNotEmpty)
{
    // Declared without braces, so nothing is zeroed on the model's behalf and the values come from
    // its own initialisers. Its banner starts as a warning, unlike the overview's, which starts as
    // information.
    const vexmora::ui::ActivityModel activity;
    EXPECT_EQ (activity.bannerKind, Tone::warning);
    EXPECT_EQ (activity.bridgeTone, Tone::neutral);
    EXPECT_EQ (activity.actionPage, RuntimePage::overview);
    EXPECT_FALSE (activity.blocked);
    EXPECT_TRUE (activity.steps.empty());

    const vexmora::ui::OverviewModel overview;
    EXPECT_EQ (overview.bannerKind, Tone::information);
    EXPECT_EQ (overview.liveTone, Tone::neutral);
    EXPECT_EQ (overview.deviceTone, Tone::neutral);
    EXPECT_EQ (overview.bridgeTone, Tone::neutral);
    EXPECT_EQ (overview.align.actionPage, RuntimePage::align);
    EXPECT_EQ (overview.edit.tone, Tone::neutral);
    EXPECT_FALSE (overview.edit.actionPrimary);

    const vexmora::ui::DiagnosticsModel diagnostics;
    EXPECT_EQ (diagnostics.alignTone, Tone::neutral);
    EXPECT_EQ (diagnostics.editTone, Tone::neutral);
    EXPECT_TRUE (diagnostics.issues.empty());

    const vexmora::ui::ProductStatus status;
    // The flags are joined into one check, so a failure says that at least one is true but not
    // which.
    EXPECT_FALSE (status.deviceConnected || status.liveOpen || status.alignReady || status.editReady
                  || status.editBridgeInstalled || status.editBridgeFileFound);
    EXPECT_EQ (status.unfinishedChanges, 0);

    const vexmora::ui::UpdateStatusModel update;
    EXPECT_EQ (update.state, vexmora::ui::UpdateState::notChecked);
    EXPECT_EQ (update.lastChecked, 0);

    EXPECT_EQ (vexmora::ui::StepModel().state, vexmora::ui::StepState::waiting);
}

TEST (ViewModels, CopiesAreIndependent)
{
    vexmora::ui::ActivityModel original;
    original.steps.push_back ({ "Guide", "Set", "The clip with the timing you want.", vexmora::ui::StepState::done });
    original.steps.push_back ({ "Dub", "Next step", "The clip to line up.", vexmora::ui::StepState::current });

    auto copy = original;
    copy.steps[0].stateText = "Waiting";
    // Changing a text and removing a step tests both the elements and the length: the copy ends
    // with one step, the original must keep two.
    copy.steps.pop_back();

    // ASSERT stops the test on a wrong size, so the indexing below stays in range.
    ASSERT_EQ (original.steps.size(), 2u);
    EXPECT_EQ (original.steps[0].stateText, "Set");
    EXPECT_EQ (original.steps[1].title, "Dub");
}
} // namespace
