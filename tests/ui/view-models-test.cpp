#include "ui/models/view-models.h"

#include <gtest/gtest.h>

namespace
{
TEST (ViewModels, DefaultsOfTheModelsWithNonZeroValues)
{
    const ui::ActivityModel activity;
    EXPECT_EQ (activity.bannerKind, 1);
    EXPECT_EQ (activity.bridgeTone, 3);
    EXPECT_EQ (activity.actionPage, 0);
    EXPECT_FALSE (activity.blocked);
    EXPECT_TRUE (activity.steps.empty());

    const ui::OverviewModel overview;
    EXPECT_EQ (overview.bannerKind, 4);
    EXPECT_EQ (overview.liveTone, 3);
    EXPECT_EQ (overview.deviceTone, 3);
    EXPECT_EQ (overview.bridgeTone, 3);
    EXPECT_EQ (overview.align.actionPage, 1);
    EXPECT_EQ (overview.edit.tone, 3);
    EXPECT_FALSE (overview.edit.actionPrimary);

    const ui::DiagnosticsModel diagnostics;
    EXPECT_EQ (diagnostics.alignTone, 3);
    EXPECT_EQ (diagnostics.editTone, 3);
    EXPECT_TRUE (diagnostics.issues.empty());

    const ui::ProductStatus status;
    EXPECT_FALSE (status.deviceConnected || status.liveOpen || status.alignReady || status.editReady
                  || status.editBridgeInstalled || status.editBridgeFileFound);
    EXPECT_EQ (status.unfinishedChanges, 0);

    const ui::UpdateStatusModel update;
    EXPECT_EQ (update.state, 0);
    EXPECT_EQ (update.lastChecked, 0);

    EXPECT_EQ (ui::StepModel().state, ui::stepWaiting);
}

TEST (ViewModels, CopiesAreIndependent)
{
    ui::ActivityModel original;
    original.steps.push_back ({ "Guide", "Set", "The clip with the timing you want.", ui::stepDone });
    original.steps.push_back ({ "Dub", "Next step", "The clip to line up.", ui::stepCurrent });

    auto copy = original;
    copy.steps[0].stateText = "Waiting";
    copy.steps.pop_back();

    ASSERT_EQ (original.steps.size(), 2u);
    EXPECT_EQ (original.steps[0].stateText, "Set");
    EXPECT_EQ (original.steps[1].title, "Dub");
}
} // namespace
