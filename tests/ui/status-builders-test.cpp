/*
 * Checks the functions that turn the program's state into the sentences, tones and buttons its
 * pages show. The tests start from one healthy status, change the few fields a case is about, call
 * a builder and compare whole texts, so a reworded message fails here until the expected string
 * changes too. The tables also record precedence: several rows set more than one condition and
 * expect the text of the strongest. The tests share helpers but no state, so they can run in any
 * order.
 */
#include "core/plain-text.h"
#include "ui/models/status-builders.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
using vexmora::ui::Product;
using vexmora::ui::Readiness;
using vexmora::ui::RuntimePage;
using vexmora::ui::Tone;

using vexmora::core::text::utf8;

// Everything found, connected and installed.
vexmora::ui::ProductStatus allReady()
{
    // The problem texts and the count of unfinished changes are left at their defaults, which must
    // mean no trouble: this status is expected to give "Everything is ready." and an empty issue
    // list. A new status field whose default means trouble has to be set here as well, or the
    // cases built on this status change their result.
    vexmora::ui::ProductStatus s;
    s.deviceConnected = true;
    s.liveOpen = true;
    s.alignReady = true;
    // Both plug-in names come back inside expected sentences further down, so changing one here
    // means changing those strings too.
    s.alignName = "VocAlign 7";
    s.editReady = true;
    s.editName = "Melodyne 5";
    s.editBridgeInstalled = true;
    s.editBridgeFileFound = true;
    return s;
}

// Applies the change to a fresh copy and returns it by value, so no case can leak into the next.
// The fixed parameter type of std::function lets callers write short lambdas with auto& s. The
// function must not be empty, because calling an empty std::function throws.
vexmora::ui::ProductStatus withChange (std::function<void (vexmora::ui::ProductStatus&)> change)
{
    auto s = allReady();
    change (s);
    return s;
}

// title|stateText|state; per step, as the window's status signature reads them.
juce::String stepSignature (const std::vector<vexmora::ui::StepModel>& steps)
{
    // The state goes in as its number, so the expected strings depend on the enumerator values: in
    // the tables below 0 goes with finished steps, 1 with the current one and 2 with waiting or
    // reverted ones. A step titled Guide with the text Set and state 0 becomes "Guide|Set|0;".
    juce::String text;
    for (const auto& step : steps)
        text << step.title << "|" << step.stateText << "|" << static_cast<int> (step.state) << ";";
    return text;
}

// One row of the big table: a situation first, then what must come out of it. The rows are filled
// by position, so a member added or moved here has to be added or moved in all of them.
struct Scenario
{
    // Goes into the failure trace and is not compared with anything.
    const char* what;
    Product product;
    vexmora::ui::ProductStatus status;
    // The loop reads the workflow that belongs to the row's product; the other one is a
    // default-built filler.
    vexmora::ui::AlignWorkflowState align;
    vexmora::ui::EditWorkflowState edit;
    Readiness readiness;
    const char* headline;
    // True in the rows where the product can't be used: device, plug-in or bridge missing, or a
    // plug-in problem. An unfinished change leaves it false, so the page goes on guiding the user.
    bool blocked;
    // Rows that are not blocked expect warning here even when the product is ready, so read this
    // value together with blocked.
    Tone bannerKind;
    // Empty means the banner offers no button. The tooltip has no column of its own because the
    // loop works it out from this label.
    const char* actionLabel;
    // The product's row on the overview is built from the status without the workflow, which is
    // why rows at very different stages of work all expect "Ready".
    const char* rowStatus;
    Tone rowTone;
};

// Fills the struct by position, so the parameters must follow the order in which
// AlignWorkflowState declares its members. The last three are all bool: swapping two of them there
// would still compile and quietly change what the cases mean. With the defaults, alignFlow (true,
// false) is a Guide without a Dub and nothing under way.
vexmora::ui::AlignWorkflowState alignFlow (bool guide, bool dub, const char* progress = "", bool committed = false,
                                           bool reverted = false, bool uncertain = false)
{
    return { guide, dub, progress, committed, reverted, uncertain };
}

// Sets the members by name, so their order in EditWorkflowState doesn't matter. Committed and
// reverted have no parameter and keep their defaults; the steps test sets them on the result.
// Because connected defaults to false, editFlow (true, "Lead") is an open session that no bridge
// answers.
vexmora::ui::EditWorkflowState editFlow (bool open, const char* clip = "", const char* editor = "", bool connected = false,
                                         bool duplicated = false, bool mismatch = false, bool unfinished = false)
{
    vexmora::ui::EditWorkflowState w;
    w.sessionOpen = open;
    w.clipName = clip;
    w.editorName = editor;
    w.bridgeConnected = connected;
    w.bridgeDuplicated = duplicated;
    w.bridgeVersionMismatch = mismatch;
    w.clipUnfinished = unfinished;
    return w;
}

// Feeds the same status to the page builder and the overview builder, so the page and the overview
// row are pinned together for each situation.
TEST (StatusBuilders, ScenarioGivesReadinessHeadlineBannerActionRowAndTone)
{
    // Both flags are cleared because they lead to different words: with Live closed the row says
    // "Live not open", with only the device missing it says "Device not loaded". The readiness is
    // deviceMissing in both cases.
    const auto liveClosed = withChange ([] (auto& s) { s.deviceConnected = false; s.liveOpen = false; });
    const auto deviceMissing = withChange ([] (auto& s) { s.deviceConnected = false; });
    // alignReady stays true here, and the result must still be pluginProblem: a problem text
    // outranks the ready flag. The EDIT case below clears its ready flag as well and also expects
    // pluginProblem, not noSupportedPlugin.
    const auto alignProblem = withChange ([] (auto& s) { s.alignProblem = "it could not be loaded"; });
    // Without a name the sentence falls back to the plain product name without a version, so it
    // never reads "can't use :".
    const auto alignProblemNoName = withChange ([] (auto& s) { s.alignProblem = "it isn't ready"; s.alignName = {}; });
    const auto alignMissing = withChange ([] (auto& s) { s.alignReady = false; });
    // The count doesn't say which product left the change behind, so this one status serves an
    // ALIGN row and an EDIT row and both expect unfinishedChange. ALIGN still shows its next step
    // as the headline, while EDIT reports the change because its workflow marks the open clip as
    // unfinished.
    const auto unfinished = withChange ([] (auto& s) { s.unfinishedChanges = 1; });
    // This status and the next differ in whether the bridge file was found. Readiness and headline
    // stay the same; the button is there just when there is a file to show.
    const auto bridgeMissing = withChange ([] (auto& s) { s.editBridgeInstalled = false; });
    const auto bridgeMissingNoFile = withChange ([] (auto& s) { s.editBridgeInstalled = false; s.editBridgeFileFound = false; });
    const auto editProblemNoName = withChange ([] (auto& s) { s.editProblem = "it isn't ready"; s.editName = {}; s.editReady = false; });
    const auto ready = allReady();
    // Default workflows stand for "nothing started" and fill the column of the product a row is
    // not about.
    const vexmora::ui::EditWorkflowState noEdit;
    const vexmora::ui::AlignWorkflowState noAlign;

    // For ALIGN the rows fix an order of precedence: a change that couldn't be confirmed beats the
    // progress text, and progress beats committed and reverted. The row "progress beats committed"
    // sets the Guide, the Dub, a progress text, committed and reverted together and expects the
    // progress text as the headline. With none of these set, the headline asks for the next thing
    // still missing.
    const Scenario scenarios[] = {
        { "Live closed", Product::align, liveClosed, noAlign, noEdit, Readiness::deviceMissing,
          "Open Ableton Live to use ALIGN.", true, Tone::error, "", "Live not open", Tone::neutral },
        { "device not loaded", Product::align, deviceMissing, noAlign, noEdit, Readiness::deviceMissing,
          "Add the Vexmora device in Live to use ALIGN.", true, Tone::error, "", "Device not loaded", Tone::neutral },
        { "plug-in problem", Product::align, alignProblem, noAlign, noEdit, Readiness::pluginProblem,
          "ALIGN can't use VocAlign 7: it could not be loaded. See Plug-Ins.", true, Tone::error, "Go to Plug-Ins", "Plug-In problem", Tone::error },
        { "plug-in problem, no name", Product::align, alignProblemNoName, noAlign, noEdit, Readiness::pluginProblem,
          "ALIGN can't use VocAlign: it isn't ready. See Plug-Ins.", true, Tone::error, "Go to Plug-Ins", "Plug-In problem", Tone::error },
        { "no plug-in", Product::align, alignMissing, noAlign, noEdit, Readiness::noSupportedPlugin,
          "ALIGN can't use VocAlign: no supported version is installed. See Plug-Ins.", true, Tone::error, "Go to Plug-Ins", "Needs a Plug-In", Tone::warning },
        { "unfinished EDIT change reaches ALIGN", Product::align, unfinished, alignFlow (true, false), noEdit, Readiness::unfinishedChange,
          "Guide is set. Select the Dub clip, then press Set Dub.", false, Tone::warning, "", "Needs attention", Tone::warning },
        { "uncertain recovery beats progress", Product::align, ready, alignFlow (true, true, "VocAlign is aligning", false, false, true), noEdit,
          Readiness::ready, "ALIGN couldn't confirm the last change. Your audio is safe. Check the Dub in Live, then use Troubleshooting > Clear unfinished changes.",
          false, Tone::warning, "Go to Troubleshooting", "Ready", Tone::success },
        { "unfinished ALIGN change with only the Guide set", Product::align, ready, alignFlow (true, false, "", false, false, true), noEdit,
          Readiness::ready, "ALIGN couldn't confirm the last change. Your audio is safe. Check the Dub in Live, then use Troubleshooting > Clear unfinished changes.",
          false, Tone::warning, "Go to Troubleshooting", "Ready", Tone::success },
        { "progress beats committed", Product::align, ready, alignFlow (true, true, "VocAlign is aligning", true, true), noEdit,
          Readiness::ready, "VocAlign is aligning", false, Tone::warning, "", "Ready", Tone::success },
        { "committed", Product::align, ready, alignFlow (true, true, "", true), noEdit, Readiness::ready,
          "The aligned Dub is in Live. Press Revert on the ALIGN panel to undo it.", false, Tone::warning, "", "Ready", Tone::success },
        { "reverted", Product::align, ready, alignFlow (true, true, "", false, true), noEdit, Readiness::ready,
          "The original Dub is back in Live. Press ALIGN to adjust it in VocAlign again, or set a new Guide and Dub.", false, Tone::warning, "", "Ready", Tone::success },
        { "both set", Product::align, ready, alignFlow (true, true), noEdit, Readiness::ready,
          "Ready to align. Press ALIGN on the ALIGN panel.", false, Tone::warning, "", "Ready", Tone::success },
        { "nothing set", Product::align, ready, noAlign, noEdit, Readiness::ready,
          "Select the Guide clip in Live, then press Set Guide on the ALIGN panel.", false, Tone::warning, "", "Ready", Tone::success },
        { "EDIT Live closed", Product::edit, liveClosed, noAlign, noEdit, Readiness::deviceMissing,
          "Open Ableton Live to use EDIT.", true, Tone::error, "", "Live not open", Tone::neutral },
        { "EDIT problem, no name", Product::edit, editProblemNoName, noAlign, noEdit, Readiness::pluginProblem,
          "EDIT can't use Melodyne: it isn't ready. See Plug-Ins.", true, Tone::error, "Go to Plug-Ins", "Plug-In problem", Tone::error },
        { "bridge missing, file found", Product::edit, bridgeMissing, noAlign, noEdit, Readiness::bridgeMissing,
          "EDIT needs the EDIT Bridge, a small plug-in that lets you hear your edits in Live. Install it, then restart Live.",
          true, Tone::warning, "Find EDIT Bridge", "Needs EDIT Bridge", Tone::warning },
        { "bridge missing, no file", Product::edit, bridgeMissingNoFile, noAlign, noEdit, Readiness::bridgeMissing,
          "EDIT needs the EDIT Bridge, a small plug-in that lets you hear your edits in Live. Install it, then restart Live.",
          true, Tone::warning, "", "Needs EDIT Bridge", Tone::warning },
        { "clip unfinished", Product::edit, unfinished, noAlign, editFlow (true, "Lead", "", true, false, false, true),
          Readiness::unfinishedChange,
          "A change to this clip didn't finish. Your audio is safe. Check the clip in Live, then clear it in Troubleshooting.",
          false, Tone::warning, "", "Needs attention", Tone::warning },
        { "no session", Product::edit, ready, noAlign, noEdit, Readiness::ready,
          "Select an audio clip in Live, then press EDIT on the EDIT panel.", false, Tone::warning, "", "Ready", Tone::success },
        { "duplicated bridge", Product::edit, ready, noAlign, editFlow (true, "Lead", "Melodyne", true, true), Readiness::ready,
          "This track has more than one EDIT Bridge. Remove all but one.", false, Tone::warning, "", "Ready", Tone::success },
        { "version mismatch", Product::edit, ready, noAlign, editFlow (true, "Lead", "Melodyne", true, false, true), Readiness::ready,
          "You're hearing the original audio because this EDIT Bridge and Vexmora are different versions. Install the latest Vexmora, then restart Live.",
          false, Tone::warning, "", "Ready", Tone::success },
        { "editing, unnamed editor", Product::edit, ready, noAlign, editFlow (true, "Lead Vox", "", true), Readiness::ready,
          "Lead Vox is open in the editor. You hear your edits in Live as you make them.", false, Tone::warning, "", "Ready", Tone::success },
        { "editing, unnamed clip", Product::edit, ready, noAlign, editFlow (true, "", "Melodyne 5", true), Readiness::ready,
          "The clip is open in Melodyne 5. You hear your edits in Live as you make them.", false, Tone::warning, "", "Ready", Tone::success },
        { "bridge silent", Product::edit, ready, noAlign, editFlow (true, "Lead"), Readiness::ready,
          "You're hearing the original audio because this track has no EDIT Bridge. Add the EDIT Bridge to this track.",
          false, Tone::warning, "", "Ready", Tone::success },
    };

    for (const auto& sc : scenarios)
    {
        // Adds the row's name to any failure below. The checks are EXPECT, not ASSERT, so one
        // wrong row doesn't hide the results of the rows after it.
        SCOPED_TRACE (sc.what);
        // The builders write into a model they are given and leave some of its fields alone, so a
        // new one per row keeps an earlier row's values out.
        vexmora::ui::ActivityModel model;
        if (sc.product == Product::align)
            vexmora::ui::makeAlignActivityModel (model, sc.status, sc.align);
        else
            vexmora::ui::makeEditActivityModel (model, sc.status, sc.edit);

        EXPECT_EQ (vexmora::ui::productReadiness (sc.status, sc.product), sc.readiness);
        EXPECT_EQ (model.headline, juce::String (sc.headline));
        EXPECT_EQ (model.blocked, sc.blocked);
        EXPECT_EQ (model.bannerKind, sc.bannerKind);
        EXPECT_EQ (model.actionLabel, juce::String (sc.actionLabel));
        // Both sides depend on the same label, so this shows that the button and its tooltip
        // belong together, not that the wording is right. The wording is compared with literal
        // texts in the overview and row tests.
        EXPECT_EQ (model.actionTooltip, vexmora::ui::actionTooltipText (sc.actionLabel, sc.product));

        // Kept in a variable because row below refers into it.
        const auto overview = vexmora::ui::makeOverviewModel (sc.status);
        const auto& row = sc.product == Product::align ? overview.align : overview.edit;
        EXPECT_EQ (row.status, juce::String (sc.rowStatus));
        EXPECT_EQ (row.tone, sc.rowTone);
    }
}

TEST (StatusBuilders, ActivityModelKeepsTheWindowsFieldsAndReportsAttention)
{
    // These fields don't come from the status, so the builders must leave them as they are. They
    // get real values here because a builder that wiped an empty field would go unnoticed.
    vexmora::ui::ActivityModel stored;
    stored.panelMatches = true;
    stored.integrationName = "VocAlign 7";
    stored.integrationVersion = "7.1.2";
    stored.technicalDetails = "Stage: Ready to align";
    stored.lastError = "ALIGN is still working.";
    stored.lastErrorTime = 1234;

    // The builder changes its argument, so it works on a copy and stored remains the reference to
    // compare with.
    auto model = stored;
    vexmora::ui::makeAlignActivityModel (model, allReady(), alignFlow (true, true, "", false, false, true));
    // The text is worked out from panelMatches, which was already in the model, and the connection
    // in the status.
    EXPECT_EQ (model.panelStatus, "Matches the ALIGN panel");
    // The product itself is ready; the unconfirmed change alone raises the flag.
    EXPECT_TRUE (model.needsAttention);
    EXPECT_EQ (model.actionPage, RuntimePage::troubleshooting); // the way out of the unfinished change
    EXPECT_EQ (model.integrationName, stored.integrationName);
    EXPECT_EQ (model.integrationVersion, stored.integrationVersion);
    EXPECT_EQ (model.technicalDetails, stored.technicalDetails);
    EXPECT_EQ (model.lastError, stored.lastError);
    EXPECT_EQ (model.lastErrorTime, stored.lastErrorTime);

    // Blocked: the banner reports the block, so the headline is not flagged as a problem.
    model = stored;
    vexmora::ui::makeAlignActivityModel (model, withChange ([] (auto& s) { s.alignReady = false; }), {});
    EXPECT_TRUE (model.blocked);
    EXPECT_FALSE (model.needsAttention);
    EXPECT_EQ (model.actionPage, RuntimePage::plugins);

    // Starts again from stored, since the call before left its blocked state in model.
    model = stored;
    model.panelMatches = false;
    // No bridge is connected here, while the last call in this test has one and is otherwise the
    // same. That single difference decides needsAttention.
    vexmora::ui::makeEditActivityModel (model, allReady(), editFlow (true, "Lead", "Melodyne"));
    EXPECT_EQ (model.panelStatus, "Waiting for the EDIT panel");
    EXPECT_TRUE (model.needsAttention) << "session open without a sending bridge";

    model = stored;
    vexmora::ui::makeEditActivityModel (model, allReady(), editFlow (true, "Lead", "Melodyne", true));
    EXPECT_FALSE (model.needsAttention);
}

// Covers the bridge line on the EDIT page, which has a shorter vocabulary than the headline.
TEST (StatusBuilders, BridgeStateFollowsInstallationDuplicatesVersionAndSignal)
{
    struct Case
    {
        bool installed;
        vexmora::ui::EditWorkflowState flow;
        const char* state;
        Tone tone;
    };
    // The rows follow the order of the decision: not installed, then duplicates, then a version
    // mismatch, then whether the bridge is connected. The first row has a connected bridge and
    // still reads "Missing"; the second has both duplicates and a mismatch and reads "More than
    // one". Silence counts only while a session is open, so an installed bridge without a session
    // is "Working", and with one it is "Missing".
    const Case cases[] = {
        { false, editFlow (true, "", "", true), "Missing", Tone::warning },
        { true, editFlow (true, "", "", true, true, true), "More than one", Tone::warning },
        { true, editFlow (true, "", "", true, false, true), "Update needed", Tone::warning },
        { true, editFlow (false), "Working", Tone::success },
        { true, editFlow (true, "", "", true), "Working", Tone::success },
        { true, editFlow (true), "Missing", Tone::warning },
    };
    for (const auto& c : cases)
    {
        vexmora::ui::ActivityModel model;
        // Capturing the loop variable by reference is fine because withChange runs the lambda
        // before it returns.
        vexmora::ui::makeEditActivityModel (model, withChange ([&] (auto& s) { s.editBridgeInstalled = c.installed; }), c.flow);
        EXPECT_EQ (model.bridgeState, juce::String (c.state));
        EXPECT_EQ (model.bridgeTone, c.tone) << c.state;
    }
}

TEST (StatusBuilders, StepsTrackTheWorkflow)
{
    struct AlignCase
    {
        vexmora::ui::AlignWorkflowState flow;
        const char* signature;
    };
    // A progress text implies that both clips were set: the fourth row leaves both flags false and
    // still expects Guide and Dub as "Set". In the fifth, committed wins over a progress text, the
    // reverse of the headline, where progress wins. A reverted commit has the same state number as
    // a waiting one, so only its text tells them apart.
    const AlignCase alignCases[] = {
        { alignFlow (false, false), "Guide|Next step|1;Dub|Waiting|2;Align|Waiting|2;Commit|Waiting|2;" },
        { alignFlow (true, false), "Guide|Set|0;Dub|Next step|1;Align|Waiting|2;Commit|Waiting|2;" },
        { alignFlow (true, true), "Guide|Set|0;Dub|Set|0;Align|Next step|1;Commit|Waiting|2;" },
        { alignFlow (false, false, "VocAlign is aligning"), "Guide|Set|0;Dub|Set|0;Align|Aligning\xe2\x80\xa6|1;Commit|Waiting|2;" },
        { alignFlow (true, true, "VocAlign", true), "Guide|Set|0;Dub|Set|0;Align|Done|0;Commit|Committed|0;" },
        { alignFlow (true, true, "", false, true), "Guide|Set|0;Dub|Set|0;Align|Done|0;Commit|Reverted|2;" },
    };
    // One signature contains an ellipsis as UTF-8 bytes, and juce::String's constructor from a
    // plain char pointer is meant for ASCII. The EDIT signatures below are ASCII and don't need
    // the conversion.
    for (const auto& c : alignCases)
        EXPECT_EQ (stepSignature (vexmora::ui::alignSteps (c.flow)), utf8 (c.signature));

    struct EditCase
    {
        vexmora::ui::EditWorkflowState flow;
        const char* signature;
    };
    auto committed = editFlow (true);
    committed.committed = true;
    // The session is closed here on purpose for the last row: a reverted edit must still show its
    // clip as "Open" and the edit as "Done", although the same flow without the flag would be back
    // at "Next step".
    auto reverted = editFlow (false);
    reverted.reverted = true;
    const EditCase editCases[] = {
        { editFlow (false), "Clip|Next step|1;Edit|Waiting|2;Commit|Waiting|2;" },
        { editFlow (true), "Clip|Open|0;Edit|Editing|1;Commit|Waiting|2;" },
        { committed, "Clip|Open|0;Edit|Done|0;Commit|Committed|0;" },
        { reverted, "Clip|Open|0;Edit|Done|0;Commit|Reverted|2;" },
    };
    for (const auto& c : editCases)
        EXPECT_EQ (stepSignature (vexmora::ui::editSteps (c.flow)), juce::String (c.signature));

    // Index 2 is Align, after Guide and Dub, and index 1 in the EDIT list is Edit, after Clip. The
    // signatures leave explanations out, so two of them are compared here.
    const auto steps = vexmora::ui::alignSteps ({});
    EXPECT_EQ (steps[2].explanation, "VocAlign lines up the Dub. Press ALIGN on the ALIGN panel.");
    EXPECT_EQ (vexmora::ui::editSteps ({})[1].explanation, "Make changes in your editor. You hear them in Live as you go.");
}

TEST (StatusBuilders, OverviewPicksOnePrimaryRowAndItsBannerAction)
{
    // The bridge matters to EDIT alone, so ALIGN stays ready and EDIT gets the primary button and
    // the banner.
    const auto bridgeMissing = withChange ([] (auto& s) { s.editBridgeInstalled = false; });
    auto model = vexmora::ui::makeOverviewModel (bridgeMissing);
    EXPECT_FALSE (model.align.actionPrimary);
    EXPECT_TRUE (model.edit.actionPrimary);
    EXPECT_EQ (model.actionLabel, "Find EDIT Bridge");
    // Marks a button that shows the plug-in file instead of opening a page.
    EXPECT_TRUE (model.actionRevealsEditBridge);
    EXPECT_EQ (model.actionTooltip, "Shows the EDIT Bridge plug-in file, so you can install it.");
    EXPECT_EQ (model.bannerKind, Tone::warning);
    EXPECT_EQ (model.bridgeState, "Not installed");
    EXPECT_EQ (model.bridgeTone, Tone::warning);

    // Without a file there is nothing to reveal, so the banner loses its button. EDIT remains the
    // primary row all the same: being primary follows from what needs attention, not from the
    // banner having an action.
    model = vexmora::ui::makeOverviewModel (withChange ([] (auto& s) { s.editBridgeInstalled = false; s.editBridgeFileFound = false; }));
    EXPECT_TRUE (model.edit.actionPrimary);
    EXPECT_TRUE (model.actionLabel.isEmpty());
    EXPECT_FALSE (model.actionRevealsEditBridge);

    // Both not ready: ALIGN comes first.
    model = vexmora::ui::makeOverviewModel (withChange ([] (auto& s) { s.alignReady = false; s.editReady = false; }));
    EXPECT_TRUE (model.align.actionPrimary);
    // Both products lack a plug-in, yet one row alone is primary, and the banner's page and
    // headline go with that row.
    EXPECT_FALSE (model.edit.actionPrimary);
    EXPECT_EQ (model.actionPage, RuntimePage::plugins);
    EXPECT_EQ (model.headline, "ALIGN needs a supported plug-in. See Plug-Ins.");

    // A missing device stops both products and no button here can fix it, so neither row is
    // primary and the banner has no action. The row buttons then fall back to "Show details",
    // which opens the product's own page.
    model = vexmora::ui::makeOverviewModel (withChange ([] (auto& s) { s.deviceConnected = false; }));
    EXPECT_FALSE (model.align.actionPrimary || model.edit.actionPrimary);
    EXPECT_TRUE (model.actionLabel.isEmpty());
    EXPECT_EQ (model.bannerKind, Tone::error);
    EXPECT_EQ (model.align.actionLabel, "Show details");
    EXPECT_EQ (model.align.actionPage, RuntimePage::align);
    EXPECT_EQ (model.edit.actionPage, RuntimePage::edit);
    EXPECT_EQ (model.edit.actionTooltip, "Shows what EDIT is doing in your Live Set.");
    EXPECT_EQ (model.liveState, "Open");
    EXPECT_EQ (model.liveTone, Tone::success);
    EXPECT_EQ (model.deviceState, "Not loaded");
    EXPECT_EQ (model.deviceTone, Tone::error);
    // Lines are joined by line breaks with none at the end. The bridge line reports the
    // installation, so it still says installed while nothing is connected.
    EXPECT_EQ (model.connectionSummary,
               "Ableton Live: open, device not loaded\nALIGN: Device not loaded\nEDIT: Device not loaded\nEDIT Bridge: installed");

    model = vexmora::ui::makeOverviewModel (allReady());
    EXPECT_EQ (model.headline, "Everything is ready.");
    EXPECT_EQ (model.bannerKind, Tone::success);
    EXPECT_EQ (model.hint, "Open ALIGN or EDIT from their panels in Live.");
    EXPECT_TRUE (model.actionLabel.isEmpty());
    EXPECT_EQ (model.align.name, "ALIGN");
    EXPECT_EQ (model.align.tagline, "Lines up the timing of vocal doubles");
    EXPECT_EQ (model.edit.tagline, "Edit pitch and timing inside Live");
    EXPECT_EQ (model.connectionSummary, "Ableton Live: connected\nALIGN: Ready\nEDIT: Ready\nEDIT Bridge: installed");

    // An empty status moves the error to the Live line. The device line turns neutral and says
    // "Not found", whereas above, with Live open, it was an error and said "Not loaded".
    model = vexmora::ui::makeOverviewModel (vexmora::ui::ProductStatus {});
    EXPECT_EQ (model.liveState, "Not open");
    EXPECT_EQ (model.liveTone, Tone::error);
    EXPECT_EQ (model.deviceState, "Not found");
    EXPECT_EQ (model.deviceTone, Tone::neutral);
}

// The same status gives a full sentence for the overview and a shorter one for the tray; both are
// compared so they name the same cause.
TEST (StatusBuilders, HeadlinesAndTrayLineNameTheFirstProductThatIsNotReady)
{
    struct Case
    {
        vexmora::ui::ProductStatus status;
        const char* overview;
        vexmora::ui::HeadlineLevel level;
        const char* tray;
    };
    constexpr auto needsUser = vexmora::ui::HeadlineLevel::needsUser;
    // The first row has nothing in place and mentions Live alone, so the connection is judged
    // before the plug-ins. The other failing rows break one thing each. The problem text "x"
    // appears in neither sentence, since the details are left to the Plug-Ins page, and three
    // unfinished changes still read "A change to a clip" because these lines don't use the count.
    const Case cases[] = {
        { vexmora::ui::ProductStatus {}, "Open Ableton Live to start.", needsUser, "Open Ableton Live to start." },
        { withChange ([] (auto& s) { s.deviceConnected = false; }), "Add the Vexmora device to your Master track in Live.", needsUser,
          "Add the Vexmora device in Live." },
        { withChange ([] (auto& s) { s.editReady = false; }), "EDIT needs a supported plug-in. See Plug-Ins.", needsUser,
          "EDIT needs a supported plug-in. See Plug-Ins." },
        { withChange ([] (auto& s) { s.alignProblem = "x"; s.alignName = {}; }), "ALIGN can't use VocAlign. See Plug-Ins.", needsUser,
          "ALIGN has a plug-in problem. See Plug-Ins." },
        { withChange ([] (auto& s) { s.editProblem = "x"; }), "EDIT can't use Melodyne 5. See Plug-Ins.", needsUser,
          "EDIT has a plug-in problem. See Plug-Ins." },
        { withChange ([] (auto& s) { s.editBridgeInstalled = false; }),
          "EDIT needs the EDIT Bridge, a small plug-in that lets you hear your edits in Live. Install it, then restart Live.", needsUser,
          "EDIT needs the EDIT Bridge plug-in." },
        { withChange ([] (auto& s) { s.unfinishedChanges = 3; }), "A change to a clip didn't finish. Your audio is safe. See Troubleshooting.", needsUser,
          "A change to a clip didn't finish. See Troubleshooting." },
        { allReady(), "Everything is ready.", vexmora::ui::HeadlineLevel::allReady, "Vexmora is ready" },
    };
    for (const auto& c : cases)
    {
        const auto headline = vexmora::ui::overviewHeadline (c.status);
        EXPECT_EQ (headline.sentence, juce::String (c.overview));
        EXPECT_EQ (headline.level, c.level) << c.overview;
        EXPECT_EQ (vexmora::ui::readinessSummary (c.status), juce::String (c.tray));
    }
}

// Looks at one product's row by itself, without the overview's choice of a primary one.
TEST (StatusBuilders, RowStatusActionsPerReadiness)
{
    const auto unfinished = vexmora::ui::productRowStatus (withChange ([] (auto& s) { s.unfinishedChanges = 1; }), Product::align);
    EXPECT_EQ (unfinished.actionLabel, "Go to Troubleshooting");
    EXPECT_EQ (unfinished.actionTooltip, "Shows what went wrong and how to fix it.");
    EXPECT_EQ (unfinished.actionPage, RuntimePage::troubleshooting);
    EXPECT_TRUE (unfinished.needsAttention);

    // ALIGN ignores the EDIT Bridge.
    const auto alignRow = vexmora::ui::productRowStatus (withChange ([] (auto& s) { s.editBridgeInstalled = false; }), Product::align);
    EXPECT_TRUE (alignRow.ready);
    EXPECT_EQ (alignRow.actionPage, RuntimePage::align);

    const auto bridgeRow = vexmora::ui::productRowStatus (withChange ([] (auto& s) { s.editBridgeInstalled = false; }), Product::edit);
    // The button reveals a file, so the user stays on the overview instead of being sent to
    // another page.
    EXPECT_EQ (bridgeRow.actionPage, RuntimePage::overview);
    EXPECT_TRUE (bridgeRow.actionRevealsEditBridge);
    EXPECT_FALSE (bridgeRow.ready);
}

// Switches on all five kinds of issue at once to fix their order: connection, ALIGN, EDIT, bridge,
// unfinished changes.
TEST (StatusBuilders, DiagnosticsIssuesInOrderAndOnlyTheUnfinishedOneClears)
{
    auto status = withChange ([] (auto& s) {
        s.deviceConnected = false;
        // ALIGN gets a problem text and EDIT just loses its plug-in, so the two forms of a plug-in
        // issue, an error with a reason and a warning with advice, are both covered.
        s.alignProblem = "this version isn't supported";
        s.editReady = false;
        s.editBridgeInstalled = false;
        s.editBridgeFileFound = false;
        s.unfinishedChanges = 2;
    });
    auto issues = vexmora::ui::diagnosticsIssues (status);
    // ASSERT stops the test here if the size is wrong; the lines below index the vector and would
    // otherwise read past its end.
    ASSERT_EQ (issues.size(), 5u);

    EXPECT_EQ (issues[0].title, "The Vexmora device isn't loaded in Live.");
    EXPECT_EQ (issues[0].detail, "Add it to your Master track to use ALIGN and EDIT.");
    EXPECT_EQ (issues[0].tone, Tone::error);
    EXPECT_TRUE (issues[0].actionLabel.isEmpty());

    // The reason is a clause without a capital or full stop, and the builder sets it after the
    // colon and closes the sentence.
    EXPECT_EQ (issues[1].title, "ALIGN can't use VocAlign 7: this version isn't supported.");
    EXPECT_EQ (issues[1].tone, Tone::error);
    EXPECT_EQ (issues[1].actionLabel, "Go to Plug-Ins");
    EXPECT_EQ (issues[1].actionPage, RuntimePage::plugins);

    EXPECT_EQ (issues[2].title, "EDIT needs a supported plug-in.");
    EXPECT_EQ (issues[2].detail, "Install one, then search for plug-ins again.");
    EXPECT_EQ (issues[2].tone, Tone::warning);

    // The bridge issue without a file has no button and is on the Troubleshooting page, but it
    // must not pick up the unfinished-change lines or clear them.
    EXPECT_EQ (issues[3].title, "EDIT needs the EDIT Bridge, a small plug-in that lets you hear your edits in Live.");
    EXPECT_TRUE (issues[3].actionLabel.isEmpty());
    EXPECT_FALSE (issues[3].actionRevealsEditBridge);
    EXPECT_EQ (issues[3].actionPage, RuntimePage::troubleshooting);
    EXPECT_FALSE (issues[3].clearsUnfinishedChanges);

    // With 2 changes the title gives the number and the detail speaks of clips; with 1, tested
    // below, both switch to the singular and the number disappears.
    EXPECT_EQ (issues[4].title, "Changes to 2 clips didn't finish. Your audio is safe.");
    EXPECT_EQ (issues[4].detail, "Check the clips in Live, then clear the unfinished changes here.");
    EXPECT_EQ (issues[4].actionLabel, "Clear unfinished changes");
    EXPECT_TRUE (issues[4].clearsUnfinishedChanges);

    // The second round changes the inputs that alter wording or buttons but not the number of
    // issues: the bridge file is found, one change is left and Live is closed.
    status.editBridgeFileFound = true;
    status.unfinishedChanges = 1;
    status.deviceConnected = false;
    status.liveOpen = false;
    issues = vexmora::ui::diagnosticsIssues (status);
    ASSERT_EQ (issues.size(), 5u);
    EXPECT_EQ (issues[0].title, "Ableton Live is not open.");
    EXPECT_EQ (issues[3].actionLabel, "Show EDIT Bridge in Explorer");
    // Revealing the file and clearing the unfinished changes are separate actions, so the bridge
    // issue gains the first without the second.
    EXPECT_TRUE (issues[3].actionRevealsEditBridge);
    EXPECT_FALSE (issues[3].clearsUnfinishedChanges);
    EXPECT_EQ (issues[4].title, "A change to a clip didn't finish. Your audio is safe.");
    EXPECT_EQ (issues[4].detail, "Check the clip in Live, then clear the unfinished change here.");

    EXPECT_TRUE (vexmora::ui::diagnosticsIssues (allReady()).empty());
}

// The device counts as up to date only when it is connected and has also been claimed, which is
// the builder's second argument.
TEST (StatusBuilders, DiagnosticsModelDeviceLineNeedsConnectionAndClaim)
{
    struct Case
    {
        bool connected;
        bool liveOpen;
        bool claimed;
        const char* deviceState;
        bool deviceOk;
        const char* liveState;
    };
    // The third row is claimed but not connected, so the claim is ignored and the device is "Not
    // loaded". The second and fourth both say "Not found" for different reasons: no claim in one,
    // Live closed in the other.
    const Case cases[] = {
        { true, true, true, "Up to date", true, "Connected" },
        { true, true, false, "Not found", false, "Connected" },
        { false, true, true, "Not loaded", false, "Open" },
        { false, false, false, "Not found", false, "Not open" },
    };
    for (const auto& c : cases)
    {
        const auto model = vexmora::ui::makeDiagnosticsModel (withChange ([&] (auto& s) {
                                                                  s.deviceConnected = c.connected;
                                                                  s.liveOpen = c.liveOpen;
                                                                  // Set in all the cases so that the connected ones
                                                                  // can also check how ALIGN's problem appears beside
                                                                  // a healthy EDIT.
                                                                  s.alignProblem = "it isn't ready";
                                                              }),
                                                              c.claimed);
        EXPECT_EQ (model.deviceState, juce::String (c.deviceState));
        EXPECT_EQ (model.deviceOk, c.deviceOk);
        EXPECT_EQ (model.liveState, juce::String (c.liveState));
        // Follows the connection, not whether Live is open: the third row has Live open and still
        // expects false.
        EXPECT_EQ (model.liveOk, c.connected);
        EXPECT_TRUE (model.statusText.isEmpty());
        // The product states are compared just for connected cases; the others say nothing about
        // them.
        if (c.connected)
        {
            EXPECT_EQ (model.alignState, "Plug-In problem");
            EXPECT_EQ (model.alignTone, Tone::error);
            EXPECT_EQ (model.editState, "Ready");
            EXPECT_EQ (model.editTone, Tone::success);
        }
    }
}

TEST (StatusBuilders, PanelStatusNeedsConnection)
{
    // Without a connection there is no panel to speak of, so the text is empty even though the
    // panel is said to match.
    EXPECT_EQ (vexmora::ui::panelStatusText (false, true, Product::align), "");
    EXPECT_EQ (vexmora::ui::panelStatusText (true, true, Product::align), "Matches the ALIGN panel");
    EXPECT_EQ (vexmora::ui::panelStatusText (true, false, Product::edit), "Waiting for the EDIT panel");
    // Leaving out the product means ALIGN.
    EXPECT_EQ (vexmora::ui::panelStatusText (true, false), "Waiting for the ALIGN panel");
}

// An input text and what it must turn into, used by the tables that need no further columns.
struct TextCase
{
    const char* input;
    const char* expected;
};

TEST (FailureTexts, PluginFailureReasonByFirstMarker)
{
    // Case is ignored and the earlier rule wins. "Module could not be loaded (not found)" holds
    // two markers and gives the loading reason. "Not qualified" has two outcomes, depending on
    // whether the text speaks of a version. Unknown text becomes "it isn't ready", while empty
    // text stays empty. The results are clauses, because other builders put them after a colon.
    const TextCase cases[] = {
        { "", "" },
        { "Version 6.0 is NOT QUALIFIED", "this version isn't supported" },
        { "Module could not be loaded (not found)", "it could not be loaded" },
        { "VST3 bundle NOT FOUND", "it isn't installed" },
        { "Build not qualified", "it isn't supported" },
        { "Host unavailable", "it isn't available right now" },
        { "something else", "it isn't ready" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (vexmora::ui::pluginFailureReason (c.input), juce::String (c.expected)) << c.input;
}

TEST (FailureTexts, DiscoveryFailureTextByMarkerThenInternalTerm)
{
    // A known marker gives a full sentence and drops the rest of the input, such as the path in
    // the third row. Text with internal wording but no marker becomes "This plug-in is not
    // supported." Anything else passes through unchanged, unlike the reasons above, where unknown
    // text is replaced.
    const TextCase cases[] = {
        { "", "" },
        { "Scan INTERRUPTED", "The search stopped before it checked this plug-in. Press Search for Plug-Ins to try again." },
        { "No matching plugin bundle at C:/x", "No plug-in was found at this location." },
        { "Folder does not contain VocAlign", "This location holds a different plug-in." },
        { "Version could not be validated", "This version was found but could not be checked. Reinstall it, then press Search for Plug-Ins." },
        { "Binary is not readable", "This plug-in could not be read. Reinstall it, then press Search for Plug-Ins." },
        { "No qualified installation", "No supported version is installed." },
        { "The candidate is missing its factory", "This plug-in is not supported." },
        { "Found by m4l", "Found by m4l" },
        { "Please reinstall it.", "Please reinstall it." },
    };
    for (const auto& c : cases)
        EXPECT_EQ (vexmora::ui::discoveryFailureText (c.input), juce::String (c.expected)) << c.input;
}

TEST (FailureTexts, WarpedPreparationErrorMatchesWholeWords)
{
    // These beginnings stop after "then " because the last words depend on the product: "press
    // EDIT again." for EDIT and "press Set Dub again." for ALIGN.
    const auto front = "Ableton Live needs to be in front, on the Arrangement, to prepare this clip. Click the Arrangement, then ";
    const auto exactlyOne = "Select exactly one clip in the Arrangement, then ";
    const auto position = "Vexmora couldn't read the clip's position from Live. Click the clip once in the Arrangement, then ";
    const auto signature = "Vexmora couldn't read the Set's time signature from Live. Check it in Live, then ";
    const auto undo = "Live's Undo history changed while the clip was being prepared. Leave Live alone during preparation, then ";
    const auto consolidate = "Vexmora couldn't prepare this stretched clip. Consolidate it in Live (Cmd+J), then ";

    struct Case
    {
        const char* error;
        Product product;
        // A juce::String rather than a char pointer, since most of these texts are joined while
        // the table is being built.
        juce::String expected;
    };
    // An empty error still gives advice, the one about consolidating the clip. The message about
    // not being allowed to control Live is kept as it is although it contains the marker "range".
    // The later rows hide markers inside longer words, "range" in "arrangement" or "saw" in
    // "Sawtooth", and must come back unchanged; so does a message with no marker at all.
    const Case cases[] = {
        { "", Product::edit, juce::String (consolidate) + "press EDIT again." },
        { "", Product::align, juce::String (consolidate) + "press Set Dub again." },
        { "Vexmora is not allowed to control Live (range)", Product::align, "Vexmora is not allowed to control Live (range)" },
        { "Live window NOT FOCUSED", Product::align, juce::String (front) + "press Set Dub again." },
        { "Live is not frontmost", Product::edit, juce::String (front) + "press EDIT again." },
        { "Saw 2 clips selected", Product::edit, juce::String (exactlyOne) + "press EDIT again." },
        { "Selection is ambiguous", Product::edit, juce::String (exactlyOne) + "press EDIT again." },
        { "Timeline unreadable", Product::edit, juce::String (position) + "press EDIT again." },
        { "AX error -25204", Product::edit, juce::String (position) + "press EDIT again." },
        { "Clip out of range", Product::edit, juce::String (position) + "press EDIT again." },
        { "Time signature missing", Product::edit, juce::String (signature) + "press EDIT again." },
        { "Undo stack moved", Product::align, juce::String (undo) + "press Set Dub again." },
        // Words that merely contain a marker are not the marker.
        { "The arrangement changed", Product::edit, "The arrangement changed" },
        { "Sawtooth clip was skipped", Product::edit, "Sawtooth clip was skipped" },
        { "Relax and wax the clip", Product::edit, "Relax and wax the clip" },
        { "Preselections and timelines are fine", Product::edit, "Preselections and timelines are fine" },
        { "Live did not respond", Product::edit, "Live did not respond" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (vexmora::ui::warpedPreparationErrorText (c.error, c.product), c.expected) << c.error;
}

TEST (PluginTexts, SearchStatusAndNoPluginSentence)
{
    // The second flag wins over the first: with both set the search is reported as stopped, not as
    // running. The time is used once both are false, and an empty time then gives an empty text.
    EXPECT_EQ (vexmora::ui::pluginSearchStatusText (true, true, "10:00"),
               "The plug-in search stopped before it finished. Press Search for Plug-Ins to try again.");
    EXPECT_EQ (vexmora::ui::pluginSearchStatusText (true, false, "10:00"), utf8 ("Checking plug-ins\xe2\x80\xa6"));
    EXPECT_EQ (vexmora::ui::pluginSearchStatusText (false, false, "10:00"), "Last checked 10:00");
    EXPECT_EQ (vexmora::ui::pluginSearchStatusText (false, false, ""), "");

    // No products in the list means nothing is missing, so there is no sentence.
    EXPECT_EQ (vexmora::ui::noSupportedPluginText ({}), "");
    // The names are joined with "or", each product adds a sentence about what it works with, and
    // the advice comes once at the end.
    EXPECT_EQ (vexmora::ui::noSupportedPluginText ({ Product::align, Product::edit }),
               "No supported plug-in found for ALIGN or EDIT. ALIGN works with VocAlign 6 or 7, Standard or Pro. "
               "EDIT works with Melodyne. Install one, then press Search for Plug-Ins.");
    EXPECT_TRUE (vexmora::ui::noSupportedPluginText ({ Product::edit }).startsWith ("No supported plug-in found for EDIT. "));
}

TEST (PluginTexts, IntegrationStateLabelsAndExplanations)
{
    // The key must match exactly, including its case: "supported" is known, but "Supported" falls
    // through to "Not installed", the same label as for a plug-in that wasn't detected. Two
    // different keys share the label "Supported".
    const TextCase labels[] = {
        { "supported", "Supported" },
        { "ready", "Supported" },
        { "experimental", "Not fully tested" },
        { "unsupportedVersion", "Not yet tested" },
        { "detectedUnqualified", "Not supported" },
        { "loadFailed", "Won't open" },
        { "notDetected", "Not installed" },
        { "Supported", "Not installed" },
    };
    for (const auto& c : labels)
        EXPECT_EQ (vexmora::ui::integrationStateLabel (c.input), juce::String (c.expected)) << c.input;

    EXPECT_EQ (vexmora::ui::integrationStateExplanation ("experimental", "X", "", ""), "Works, but not tested enough for everyday use.");
    // The tested versions come in as the last argument and go into brackets. When that argument is
    // empty the brackets go too, which the next check proves by looking for "like the tested ones.
    // If".
    EXPECT_EQ (vexmora::ui::integrationStateExplanation ("unsupportedVersion", "X", "", "7.1, 7.2"),
               "Vexmora hasn't tested this version yet. It should work like the tested ones (7.1, 7.2). If anything doesn't, write to support@vexmora.com.");
    EXPECT_TRUE (vexmora::ui::integrationStateExplanation ("unsupportedVersion", "X", "", "").contains ("like the tested ones. If"));
    // The third argument is a ready-made reason and is shown word for word for this state.
    EXPECT_EQ (vexmora::ui::integrationStateExplanation ("detectedUnqualified", "X", "Built for another host.", ""), "Built for another host.");
    // An empty name becomes "the plug-in", so the sentence still reads properly.
    EXPECT_EQ (vexmora::ui::integrationStateExplanation ("loadFailed", "", "", ""),
               utf8 ("Reinstall the plug-in, or use Choose location\xe2\x80\xa6 if it is installed somewhere else."));
    EXPECT_TRUE (vexmora::ui::integrationStateExplanation ("loadFailed", "VocAlign 7", "", "").startsWith ("Reinstall VocAlign 7, or"));
    // A supported plug-in needs no explanation, so the reason and versions passed in are ignored.
    EXPECT_EQ (vexmora::ui::integrationStateExplanation ("supported", "X", "why", "1"), "");
}

TEST (PluginTexts, FoundEditorTexts)
{
    // The flag chooses between "Found by search" and "Added by you", and an empty version becomes
    // "unknown". The middle dot is written as UTF-8 bytes, hence the conversion.
    EXPECT_EQ (vexmora::ui::foundEditorVersionText ("", false), utf8 ("Version unknown \xc2\xb7 Found by search"));
    EXPECT_EQ (vexmora::ui::foundEditorVersionText ("2.3", true), utf8 ("Version 2.3 \xc2\xb7 Added by you"));
    // Label and explanation take the same flag, true for an untested editor, so a caller must pass
    // the same value to both or the two texts contradict each other.
    EXPECT_EQ (vexmora::ui::foundEditorStateLabel (true), "Untested");
    EXPECT_EQ (vexmora::ui::foundEditorStateLabel (false), "Supported");
    EXPECT_EQ (vexmora::ui::foundEditorExplanation (true), "Not tested by Vexmora. It may not work as expected.");
    EXPECT_EQ (vexmora::ui::foundEditorExplanation (false), "A tested editor, found outside its usual location.");
}
} // namespace
