/*
 * Turns the raw product status and the two workflow states into the sentences, steps, tones and
 * actions that the pages show. productReadiness reduces a ProductStatus to one state per product,
 * and the rows, actions and summaries are chosen from that state, so they agree on which obstacle
 * comes first. The activity models join a headline, steps and an action, while the overview and
 * diagnostics models reuse the same rows. The last group of functions rewrites failure texts and
 * state codes as plain sentences. Nothing is stored between calls: results come from the arguments
 * and fixed texts, and order matters mainly inside functions, where the first matching condition
 * wins.
 */
#include "ui/models/status-builders.h"

#include "core/plain-text.h"
#include "ui/models/product-info.h"
#include "ui/models/user-facing-message.h"

namespace vexmora::ui
{
namespace
{
using core::text::utf8;

// These labels are also keys: actionTooltipText finds the tooltip by comparing the label text. Use
// the constants rather than retyping the words, or the button loses its tooltip.
constexpr const char* goToPlugins = "Go to Plug-Ins";
constexpr const char* showDetails = "Show details";
constexpr const char* findEditBridge = "Find EDIT Bridge";
constexpr const char* goToTroubleshooting = "Go to Troubleshooting";
constexpr const char* pluginsTooltip = "Opens the list of plug-ins Vexmora found.";
constexpr const char* editBridgeTooltip = "Shows the EDIT Bridge plug-in file, so you can install it.";
constexpr const char* bridgeNeeded =
    "EDIT needs the EDIT Bridge, a small plug-in that lets you hear your edits in Live.";

RuntimePage ownPage (Product product)
{
    return product == Product::edit ? RuntimePage::edit : RuntimePage::align;
}

// The integration name to quote, with the usual plug-in of the product when none is known.
juce::String integrationOrDefault (const ProductStatus& status, Product product)
{
    if (product == Product::edit)
        return status.editName.isNotEmpty() ? status.editName : juce::String ("Melodyne");
    return status.alignName.isNotEmpty() ? status.alignName : juce::String ("VocAlign");
}

// Returns a reference into the status, so the result must not outlive it. An empty text means that
// no problem is known.
const juce::String& problemOf (const ProductStatus& status, Product product)
{
    return product == Product::edit ? status.editProblem : status.alignProblem;
}

bool readyFlagOf (const ProductStatus& status, Product product)
{
    return product == Product::edit ? status.editReady : status.alignReady;
}

// The step lists start with every step in this form; setStep then changes the state and its text
// and leaves the title and explanation alone.
StepModel waitingStep (const char* title, const char* explanation)
{
    return { title, "Waiting", explanation, StepState::waiting };
}

void setStep (StepModel& step, const char* stateText, StepState state)
{
    // Goes through utf8() because a state text can hold multi-byte characters, such as the
    // ellipsis of "Aligning…".
    step.stateText = utf8 (stateText);
    step.state = state;
}

// Overwrites all the action fields, empty ones included, so a model that is filled again keeps no
// button from an earlier block. Call it after needsAttention is set, because it may clear that
// flag.
void copyAction (ActivityModel& model, const ProductStatus& status, Product product)
{
    const auto action = productAction (status, product);
    model.blocked = action.blocked;
    model.bannerKind = action.bannerKind;
    model.actionLabel = action.actionLabel;
    model.actionPage = action.actionPage;
    model.actionRevealsEditBridge = action.actionRevealsEditBridge;
    model.actionTooltip = actionTooltipText (action.actionLabel, product);
    // While blocked the banner reports the block, not a problem.
    if (action.blocked)
        model.needsAttention = false;
}

// Builds an overview row from productRowStatus and adds the tone, which that function does not
// decide.
ProductRowModel makeRow (const ProductStatus& status, Product product, const char* tagline)
{
    const auto rowStatus = productRowStatus (status, product);
    ProductRowModel row;
    row.name = productName (product);
    row.tagline = tagline;
    row.status = rowStatus.status;
    row.actionLabel = rowStatus.actionLabel;
    row.actionTooltip = rowStatus.actionTooltip;
    row.actionPage = rowStatus.actionPage;
    row.actionRevealsEditBridge = rowStatus.actionRevealsEditBridge;
    // The plug-in problem is recognised by its status text, which must stay equal to the one
    // productRowStatus writes. It has to be tested before needsAttention, which is set for it too
    // and would turn the error into a warning. A missing device sets neither flag in
    // productRowStatus and ends as neutral.
    if (rowStatus.ready)
        row.tone = Tone::success;
    else if (rowStatus.status == "Plug-In problem")
        row.tone = Tone::error;
    else if (rowStatus.needsAttention)
        row.tone = Tone::warning;
    else
        row.tone = Tone::neutral;
    return row;
}

juce::String liveStateText (const ProductStatus& status)
{
    // A connected device counts for more than liveOpen, so the text is "Connected" even if
    // liveOpen is false.
    return status.deviceConnected ? "Connected" : status.liveOpen ? "Open"
                                                                  : "Not open";
}

// Adds at most one issue for the product. It reads the problem and ready flag directly instead of
// calling productReadiness, which would stop at a missing device: a plug-in issue is therefore
// listed even while Live is closed.
void addPluginIssue (std::vector<IssueModel>& issues, const ProductStatus& status, Product product)
{
    IssueModel issue;
    const auto& problem = problemOf (status, product);
    // A known problem comes before the ready flag, so a plug-in that is both faulty and not ready
    // is reported once, with its reason.
    if (problem.isNotEmpty())
    {
        issue.title = productName (product) + " can't use " + integrationOrDefault (status, product) + ": " + problem + ".";
        issue.detail = "Reinstall it, or choose its location in Plug-Ins.";
        issue.tone = Tone::error;
    }
    else if (! readyFlagOf (status, product))
    {
        issue.title = productName (product) + " needs a supported plug-in.";
        issue.detail = "Install one, then search for plug-ins again.";
        issue.tone = Tone::warning;
    }
    else
    {
        // No problem and ready: leave before the push below, or an empty issue would reach the
        // list.
        return;
    }
    // Both kinds of issue are solved on the same page, so they share the button.
    issue.actionLabel = goToPlugins;
    issue.actionTooltip = pluginsTooltip;
    issue.actionPage = RuntimePage::plugins;
    issues.push_back (issue);
}

bool isWordCharacter (juce::juce_wchar c)
{
    return juce::CharacterFunctions::isLetterOrDigit (c);
}

// Whether the phrase stands in the text as whole words: "range" must not match inside
// "arrangement", nor "saw" inside "sawtooth".
bool containsWords (const juce::String& text, const juce::String& phrase)
{
    // A rejected match does not end the search, since a later one may stand alone. In "arrangement
    // range" the first hit for "range" is at 2, after the letter "r", and is refused; the search
    // goes on from 3, finds 12 after a space, and that hit ends with the text, so the result is
    // true.
    for (int from = text.indexOf (phrase); from >= 0; from = text.indexOf (from + 1, phrase))
    {
        const int end = from + phrase.length();
        const bool startsWord = from == 0 || ! isWordCharacter (text[from - 1]);
        // The length test comes first, so a phrase at the very end counts as a whole word without
        // looking past the text.
        const bool endsWord = end >= text.length() || ! isWordCharacter (text[end]);
        if (startsWord && endsWord)
            return true;
    }
    return false;
}

// The comparison is case-sensitive and the phrases are written in lower case, so the caller passes
// text that is already in lower case.
bool containsAnyWords (const juce::String& text, std::initializer_list<const char*> phrases)
{
    for (const auto* phrase : phrases)
        if (containsWords (text, phrase))
            return true;
    return false;
}
} // namespace

juce::String productName (Product product)
{
    return product == Product::edit ? "EDIT" : "ALIGN";
}

// Returns the first obstacle in a fixed order: device, plug-in problem, missing plug-in, bridge,
// unfinished change. The bridge concerns EDIT alone, while the count of unfinished changes is
// shared. With a connected device, working plug-ins, no bridge and 2 unfinished changes, ALIGN
// gives unfinishedChange and EDIT gives bridgeMissing.
Readiness productReadiness (const ProductStatus& status, Product product)
{
    if (! status.deviceConnected)
        return Readiness::deviceMissing;
    // Tested before the ready flag so that a product with a known problem is not described as
    // having no plug-in at all.
    if (problemOf (status, product).isNotEmpty())
        return Readiness::pluginProblem;
    if (! readyFlagOf (status, product))
        return Readiness::noSupportedPlugin;
    if (product == Product::edit && ! status.editBridgeInstalled)
        return Readiness::bridgeMissing;
    if (status.unfinishedChanges > 0)
        return Readiness::unfinishedChange;
    return Readiness::ready;
}

// Decides whether the product's page is blocked, and which button, if any, leads out of the block.
// A state that sets no label gets no button text.
ProductAction productAction (const ProductStatus& status, Product product)
{
    ProductAction action;
    switch (productReadiness (status, product))
    {
        // Blocked without a label: the remedy is in Live, and the headline names it.
        case Readiness::deviceMissing:
            action.blocked = true;
            action.bannerKind = Tone::error;
            break;
        case Readiness::noSupportedPlugin:
        case Readiness::pluginProblem:
            action.blocked = true;
            action.bannerKind = Tone::error;
            action.actionLabel = goToPlugins;
            action.actionPage = RuntimePage::plugins;
            break;
        // The plug-ins themselves are usable here, so the block is a warning rather than an error.
        // The button needs a file to show; without one the block stands and the label is left
        // unset.
        case Readiness::bridgeMissing:
            action.blocked = true;
            action.bannerKind = Tone::warning;
            if (status.editBridgeFileFound)
            {
                action.actionLabel = findEditBridge;
                action.actionRevealsEditBridge = true;
            }
            break;
        // An unfinished change does not block the product. makeAlignActivityModel adds its own way
        // to Troubleshooting when the workflow reports one.
        case Readiness::unfinishedChange:
        case Readiness::ready:
            break;
    }
    return action;
}

// Looks the tooltip up by the exact label text. An empty or unknown label gives an empty tooltip,
// so callers can pass whatever label they ended up with.
juce::String actionTooltipText (const juce::String& label, Product product)
{
    if (label == showDetails)
        return "Shows what " + productName (product) + " is doing in your Live Set.";
    if (label == goToPlugins)
        return pluginsTooltip;
    if (label == goToTroubleshooting)
        return "Shows what went wrong and how to fix it.";
    if (label == findEditBridge)
        return editBridgeTooltip;
    return {};
}

// Picks one sentence, with the first matching condition winning: setup obstacles, then an
// uncertain recovery, then running progress, then the result, then the next step for the user. The
// setup tests follow the same order as productReadiness, so the headline and the blocked banner
// name the same obstacle.
juce::String alignHeadline (const ProductStatus& status, const AlignWorkflowState& workflow)
{
    if (! status.deviceConnected)
        return status.liveOpen ? "Add the Vexmora device in Live to use ALIGN." : "Open Ableton Live to use ALIGN.";
    if (status.alignProblem.isNotEmpty())
        return "ALIGN can't use " + integrationOrDefault (status, Product::align) + ": " + status.alignProblem + ". See Plug-Ins.";
    if (! status.alignReady)
        return "ALIGN can't use VocAlign: no supported version is installed. See Plug-Ins.";
    // Comes before progress and results, because the user has to check the clip before trusting
    // what those would say.
    if (workflow.recoveryUncertain)
        return alignUnfinishedSentence();
    if (workflow.progressText.isNotEmpty())
        return workflow.progressText;
    if (workflow.committed)
        return "The aligned Dub is in Live. Press Revert on the ALIGN panel to undo it.";
    if (workflow.reverted)
        return "The original Dub is back in Live. Press ALIGN to adjust it in VocAlign again, or set a new Guide and Dub.";
    // Both clips are needed here. A Dub without a Guide falls through to the last sentence, which
    // asks for the Guide, just as alignSteps then marks Guide as the next step.
    if (workflow.guideSet && workflow.dubSet)
        return "Ready to align. Press ALIGN on the ALIGN panel.";
    if (workflow.guideSet)
        return "Guide is set. Select the Dub clip, then press Set Dub.";
    return "Select the Guide clip in Live, then press Set Guide on the ALIGN panel.";
}

// Works like alignHeadline, with the bridge as one more setup obstacle. The workflow tests run
// from the most urgent to the normal case, and those after the sessionOpen test describe a clip
// that is open for editing.
juce::String editHeadline (const ProductStatus& status, const EditWorkflowState& workflow)
{
    if (! status.deviceConnected)
        return status.liveOpen ? "Add the Vexmora device in Live to use EDIT." : "Open Ableton Live to use EDIT.";
    if (status.editProblem.isNotEmpty())
        return "EDIT can't use " + integrationOrDefault (status, Product::edit) + ": " + status.editProblem + ". See Plug-Ins.";
    if (! status.editReady)
        return "EDIT can't use Melodyne: no supported version is installed. See Plug-Ins.";
    if (! status.editBridgeInstalled)
        return juce::String (bridgeNeeded) + " Install it, then restart Live.";
    if (workflow.clipUnfinished)
        return "A change to this clip didn't finish. Your audio is safe. Check the clip in Live, then clear it in Troubleshooting.";
    if (workflow.committed)
        return "Your edit is in Live. Press Revert on the EDIT panel to undo it.";
    if (workflow.reverted)
        return "The original clip is back in Live. Press EDIT to edit it again, or select another clip.";
    // From here on a session is open. Without this return, the bridge sentences below would appear
    // when no clip has been chosen.
    if (! workflow.sessionOpen)
        return "Select an audio clip in Live, then press EDIT on the EDIT panel.";
    // The bridge faults are tested before bridgeConnected, since a bridge can be connected and
    // still be duplicated or of another version. In those cases the sentence about hearing the
    // edits must not appear.
    if (workflow.bridgeDuplicated)
        return "This track has more than one EDIT Bridge. Remove all but one.";
    if (workflow.bridgeVersionMismatch)
        return "You're hearing the original audio because this EDIT Bridge and Vexmora are different versions. Install the latest Vexmora, then restart Live.";
    // Either name may be unknown, so each has its own general wording: with no clip name but a
    // known editor, the sentence starts with "The clip" and still names the editor.
    if (workflow.bridgeConnected)
        return (workflow.clipName.isNotEmpty() ? workflow.clipName : juce::String ("The clip")) + " is open in "
               + (workflow.editorName.isNotEmpty() ? workflow.editorName : juce::String ("the editor"))
               + ". You hear your edits in Live as you make them.";
    return "You're hearing the original audio because this track has no EDIT Bridge. Add the EDIT Bridge to this track.";
}

// Starts with four waiting steps and moves them on from the workflow flags. At most one step is
// current; after a commit or a revert there is none.
std::vector<StepModel> alignSteps (const AlignWorkflowState& workflow)
{
    std::vector<StepModel> steps {
        waitingStep ("Guide", "The clip with the timing you want, set with Set Guide on the ALIGN panel."),
        waitingStep ("Dub", "The clip to line up with the Guide, set with Set Dub."),
        waitingStep ("Align", "VocAlign lines up the Dub. Press ALIGN on the ALIGN panel."),
        waitingStep ("Commit", "Puts the aligned Dub into your Arrangement. Revert brings the original back."),
    };
    // References into the vector: they hold as long as no step is added or removed, which would
    // move the elements.
    auto& guide = steps[0];
    auto& dub = steps[1];
    auto& align = steps[2];
    auto& commit = steps[3];

    // Tested first because a finished run implies the first three steps, whatever guideSet and
    // dubSet say. If both flags are set, committed wins. After a revert the last step is waiting
    // again, since the aligned Dub is no longer in the Arrangement.
    if (workflow.committed || workflow.reverted)
    {
        setStep (guide, "Set", StepState::done);
        setStep (dub, "Set", StepState::done);
        setStep (align, "Done", StepState::done);
        if (workflow.committed)
            setStep (commit, "Committed", StepState::done);
        else
            setStep (commit, "Reverted", StepState::waiting);
    }
    else if (workflow.progressText.isNotEmpty() || (workflow.guideSet && workflow.dubSet))
    {
        // A progress text alone is enough to show Guide and Dub as set, as an alignment that is
        // running must already have both. Without progress the Align step waits for the user and
        // reads "Next step".
        setStep (guide, "Set", StepState::done);
        setStep (dub, "Set", StepState::done);
        setStep (align, workflow.progressText.isNotEmpty() ? "Aligning\xe2\x80\xa6" : "Next step", StepState::current);
    }
    else if (workflow.guideSet)
    {
        setStep (guide, "Set", StepState::done);
        setStep (dub, "Next step", StepState::current);
    }
    else
    {
        // Also reached with just the Dub set, because the Guide is asked for first.
        setStep (guide, "Next step", StepState::current);
    }
    return steps;
}

// The three-step counterpart of alignSteps, driven by sessionOpen instead of the chosen clips.
std::vector<StepModel> editSteps (const EditWorkflowState& workflow)
{
    std::vector<StepModel> steps {
        waitingStep ("Clip", "The clip you opened with EDIT on the EDIT panel."),
        waitingStep ("Edit", "Make changes in your editor. You hear them in Live as you go."),
        waitingStep ("Commit", "Puts your edit into the Arrangement. Revert brings the original back."),
    };
    auto& clip = steps[0];
    auto& edit = steps[1];
    auto& commit = steps[2];

    // Tested before sessionOpen, because a session may still be open after a commit or revert and
    // would otherwise show the Edit step as current.
    if (workflow.committed || workflow.reverted)
    {
        setStep (clip, "Open", StepState::done);
        setStep (edit, "Done", StepState::done);
        if (workflow.committed)
            setStep (commit, "Committed", StepState::done);
        else
            setStep (commit, "Reverted", StepState::waiting);
    }
    else if (workflow.sessionOpen)
    {
        // Commit keeps its waiting state while the clip is being edited.
        setStep (clip, "Open", StepState::done);
        setStep (edit, "Editing", StepState::current);
    }
    else
    {
        setStep (clip, "Next step", StepState::current);
    }
    return steps;
}

// Fills a model that the caller owns. panelMatches is read, not written, so it must be set before
// the call; the derived fields are replaced.
void makeAlignActivityModel (ActivityModel& model, const ProductStatus& status, const AlignWorkflowState& workflow)
{
    model.headline = alignHeadline (status, workflow);
    // Set before copyAction, which clears it again when the product is blocked. With no device
    // this is true at first and false in the end, and the banner carries the message instead.
    model.needsAttention = ! status.deviceConnected || status.alignProblem.isNotEmpty() || ! status.alignReady
                           || workflow.recoveryUncertain;
    model.panelStatus = panelStatusText (status.deviceConnected, model.panelMatches, Product::align);
    model.steps = alignSteps (workflow);
    copyAction (model, status, Product::align);
    // The way out of an unfinished change is on the Troubleshooting page.
    if (workflow.recoveryUncertain && ! model.blocked && model.actionLabel.isEmpty())
    {
        // Reached only while nothing blocks the product, so this button never replaces "Go to
        // Plug-Ins". recoveryUncertain belongs to the workflow and is independent of
        // status.unfinishedChanges, which productAction does not turn into a button.
        model.actionLabel = goToTroubleshooting;
        model.actionPage = RuntimePage::troubleshooting;
        model.actionTooltip = actionTooltipText (goToTroubleshooting, Product::align);
    }
}

// Fills the caller's model as makeAlignActivityModel does, again reading panelMatches, and adds
// the state of the bridge on the track.
void makeEditActivityModel (ActivityModel& model, const ProductStatus& status, const EditWorkflowState& workflow)
{
    // A commit or revert ends the editing even if the session is still open. Bridge trouble then
    // no longer calls for attention, as nothing is being heard through it.
    const bool editing = workflow.sessionOpen && ! workflow.committed && ! workflow.reverted;
    const bool bridgeTrouble = workflow.bridgeDuplicated || workflow.bridgeVersionMismatch || ! workflow.bridgeConnected;

    model.headline = editHeadline (status, workflow);
    // The bridge counts in two ways: not being installed always matters, while trouble on the
    // track matters only during editing. An idle page with an installed but unconnected bridge
    // therefore raises no alarm.
    model.needsAttention = ! status.deviceConnected || status.editProblem.isNotEmpty() || ! status.editReady
                           || ! status.editBridgeInstalled || workflow.clipUnfinished || (editing && bridgeTrouble);
    model.panelStatus = panelStatusText (status.deviceConnected, model.panelMatches, Product::edit);
    model.steps = editSteps (workflow);
    copyAction (model, status, Product::edit);

    // "Missing" has two causes: the bridge is not installed, or it is installed but not connected
    // on the track of the open clip. With no session open there is no track to judge, so an
    // installed bridge reads "Working" unless it is duplicated or of another version.
    if (! status.editBridgeInstalled)
        model.bridgeState = "Missing";
    else if (workflow.bridgeDuplicated)
        model.bridgeState = "More than one";
    else if (workflow.bridgeVersionMismatch)
        model.bridgeState = "Update needed";
    else if (! workflow.sessionOpen || workflow.bridgeConnected)
        model.bridgeState = "Working";
    else
        model.bridgeState = "Missing";
    // The tone is derived from the text chosen above, so a change to the word "Working" has to be
    // made in both places.
    model.bridgeTone = model.bridgeState == "Working" ? Tone::success : Tone::warning;
}

// Empty without a connected device, when there is no panel to compare with.
juce::String panelStatusText (bool connected, bool matches, Product product)
{
    if (! connected)
        return {};
    return juce::String (matches ? "Matches the " : "Waiting for the ") + productName (product) + " panel";
}

// Gives the status word and action of an overview row. Unlike productAction, which offers a button
// only for a block, it gives a ready product an action too, namely its own page.
ProductRowStatus productRowStatus (const ProductStatus& status, Product product)
{
    ProductRowStatus row;
    switch (productReadiness (status, product))
    {
        case Readiness::ready:
            row.status = "Ready";
            row.actionLabel = showDetails;
            row.actionPage = ownPage (product);
            row.ready = true;
            break;
        // needsAttention is left alone here, so makeRow shows a neutral tone. The action opens the
        // product's page, where the headline says whether to open Live or add the device.
        case Readiness::deviceMissing:
            row.status = status.liveOpen ? "Device not loaded" : "Live not open";
            row.actionLabel = showDetails;
            row.actionPage = ownPage (product);
            break;
        case Readiness::noSupportedPlugin:
            row.status = "Needs a Plug-In";
            row.actionLabel = goToPlugins;
            row.actionPage = RuntimePage::plugins;
            row.needsAttention = true;
            break;
        case Readiness::pluginProblem:
            row.status = "Plug-In problem";
            row.actionLabel = goToPlugins;
            row.actionPage = RuntimePage::plugins;
            row.needsAttention = true;
            break;
        // The label and the reveal flag both depend on the file being found, so a button is never
        // offered without a file to show. The page is set in either case and stays on the
        // overview.
        case Readiness::bridgeMissing:
            row.status = "Needs EDIT Bridge";
            if (status.editBridgeFileFound)
                row.actionLabel = findEditBridge;
            row.actionPage = RuntimePage::overview;
            row.needsAttention = true;
            row.actionRevealsEditBridge = status.editBridgeFileFound;
            break;
        // The count is shared by both products, so both rows can show this state at once, with the
        // same way to Troubleshooting.
        case Readiness::unfinishedChange:
            row.status = "Needs attention";
            row.actionLabel = goToTroubleshooting;
            row.actionPage = RuntimePage::troubleshooting;
            row.needsAttention = true;
            break;
    }
    // Done once after the switch, from the final label, so that the tooltip cannot disagree with
    // the button. A row without a label gets an empty tooltip.
    row.actionTooltip = actionTooltipText (row.actionLabel, product);
    return row;
}

// Names one obstacle, the first found, with ALIGN looked at before EDIT. Since unfinished changes
// count for both, one of them already shows up under ALIGN: with an unfinished change and no
// plug-in for EDIT, the headline speaks of the change, and the missing plug-in is seen in the EDIT
// row.
OverviewHeadline overviewHeadline (const ProductStatus& status)
{
    constexpr auto needsUser = HeadlineLevel::needsUser;
    // Handled before the loop because a missing device holds for both products and needs one
    // sentence that names neither.
    if (! status.deviceConnected)
        return { status.liveOpen ? "Add the Vexmora device to your Master track in Live." : "Open Ableton Live to start.",
                 needsUser };

    for (const auto product : { Product::align, Product::edit })
    {
        const auto name = productName (product);
        switch (productReadiness (status, product))
        {
            case Readiness::noSupportedPlugin:
                return { name + " needs a supported plug-in. See Plug-Ins.", needsUser };
            case Readiness::pluginProblem:
                return { name + " can't use " + integrationOrDefault (status, product) + ". See Plug-Ins.", needsUser };
            case Readiness::bridgeMissing:
                return { juce::String (bridgeNeeded) + " Install it, then restart Live.", needsUser };
            case Readiness::unfinishedChange:
                return { "A change to a clip didn't finish. Your audio is safe. See Troubleshooting.", needsUser };
            // deviceMissing cannot occur after the return above; it is listed so that the switch
            // covers each state.
            case Readiness::deviceMissing:
            case Readiness::ready:
                break;
        }
    }
    return { "Everything is ready.", HeadlineLevel::allReady };
}

// Builds both rows first, since the banner button, the headline colours and the summary text are
// taken from them or from the same readiness.
OverviewModel makeOverviewModel (const ProductStatus& status)
{
    OverviewModel model;
    model.align = makeRow (status, Product::align, "Lines up the timing of vocal doubles");
    model.edit = makeRow (status, Product::edit, "Edit pitch and timing inside Live");

    const bool alignReady = productReadiness (status, Product::align) == Readiness::ready;
    const bool editReady = productReadiness (status, Product::edit) == Readiness::ready;
    // Points at a row inside the local model, so it is valid only within this function. ALIGN has
    // priority when neither product is ready. Without a device it stays null: no row is emphasised
    // and the banner gets no button.
    ProductRowModel* primary = nullptr;
    if (status.deviceConnected && ! alignReady)
        primary = &model.align;
    else if (status.deviceConnected && ! editReady)
        primary = &model.edit;
    if (primary != nullptr)
        primary->actionPrimary = true;

    const auto headline = overviewHeadline (status);
    model.headline = headline.sentence;
    const bool allReady = headline.level == HeadlineLevel::allReady;
    // Three levels: everything ready, a device that is connected while a product still lacks
    // something, and no device at all, which is the error.
    model.bannerKind = allReady ? Tone::success : status.deviceConnected ? Tone::warning
                                                                         : Tone::error;
    if (allReady)
        model.hint = "Open ALIGN or EDIT from their panels in Live.";

    // The banner repeats the emphasised row's action, so both lead to the same place. The label is
    // empty when the bridge is missing and its file was not found, and then the banner has no
    // button either.
    if (primary != nullptr && primary->actionLabel.isNotEmpty())
    {
        model.actionLabel = primary->actionLabel;
        model.actionTooltip = primary->actionTooltip;
        model.actionPage = primary->actionPage;
        model.actionRevealsEditBridge = primary->actionRevealsEditBridge;
    }

    model.liveState = liveStateText (status);
    // An open Live is a success for this line even without the device; the missing device is
    // reported by the next one.
    model.liveTone = status.deviceConnected || status.liveOpen ? Tone::success : Tone::error;
    model.deviceState = status.deviceConnected ? "Up to date" : status.liveOpen ? "Not loaded"
                                                                                : "Not found";
    // Neutral while Live is closed, as the line for Live already shows the error and the device
    // cannot be expected.
    model.deviceTone = status.deviceConnected ? Tone::success : status.liveOpen ? Tone::error
                                                                                : Tone::neutral;
    model.bridgeState = status.editBridgeInstalled ? "Installed" : "Not installed";
    model.bridgeTone = status.editBridgeInstalled ? Tone::success : Tone::warning;

    // Plain text with one fact per line, using the status words of the finished rows. With Live
    // open and no device it starts with "Ableton Live: open, device not loaded", then "ALIGN:
    // Device not loaded".
    model.connectionSummary = "Ableton Live: "
                              + juce::String (status.deviceConnected ? "connected"
                                              : status.liveOpen      ? "open, device not loaded"
                                                                     : "not open")
                              + "\nALIGN: " + model.align.status + "\nEDIT: " + model.edit.status
                              + "\nEDIT Bridge: " + (status.editBridgeInstalled ? "installed" : "not installed");
    return model;
}

// Collects each obstacle that applies, where overviewHeadline stops at the first. The tests are
// independent, so a closed Live, two missing plug-ins and a missing bridge give four issues, in
// the order they are added here. An empty list means that nothing was found.
std::vector<IssueModel> diagnosticsIssues (const ProductStatus& status)
{
    std::vector<IssueModel> issues;
    if (! status.deviceConnected)
    {
        // No label is set, since the remedy lies in Live and not on a page.
        IssueModel issue;
        issue.title = status.liveOpen ? "The Vexmora device isn't loaded in Live." : "Ableton Live is not open.";
        issue.detail = status.liveOpen ? "Add it to your Master track to use ALIGN and EDIT." : "Open Live to use ALIGN and EDIT.";
        issue.tone = Tone::error;
        issues.push_back (issue);
    }

    addPluginIssue (issues, status, Product::align);
    addPluginIssue (issues, status, Product::edit);

    if (! status.editBridgeInstalled)
    {
        IssueModel issue;
        issue.title = bridgeNeeded;
        issue.detail = "Install it, then restart Live.";
        issue.tone = Tone::warning;
        issue.actionTooltip = editBridgeTooltip;
        // As elsewhere, the label and the reveal flag are tied to the file being found. The issue
        // itself is listed in either case, because the user still has to install the bridge.
        if (status.editBridgeFileFound)
            issue.actionLabel = "Show EDIT Bridge in Explorer";
        issue.actionPage = RuntimePage::troubleshooting;
        issue.actionRevealsEditBridge = status.editBridgeFileFound;
        issues.push_back (issue);
    }

    if (status.unfinishedChanges > 0)
    {
        // Chooses singular or plural wording: 1 gives "A change to a clip didn't finish", 3 gives
        // "Changes to 3 clips didn't finish".
        const bool one = status.unfinishedChanges == 1;
        IssueModel issue;
        issue.title = one ? juce::String ("A change to a clip didn't finish. Your audio is safe.")
                          : "Changes to " + juce::String (status.unfinishedChanges) + " clips didn't finish. Your audio is safe.";
        issue.detail = one ? "Check the clip in Live, then clear the unfinished change here."
                           : "Check the clips in Live, then clear the unfinished changes here.";
        issue.tone = Tone::warning;
        issue.actionTooltip = "Use this after you have checked the clip in Live. It removes the warning. Your audio files are kept.";
        issue.actionLabel = "Clear unfinished changes";
        issue.actionPage = RuntimePage::troubleshooting;
        // The only issue with this flag, which tells its action apart from those that open a page
        // or reveal a file.
        issue.clearsUnfinishedChanges = true;
        issues.push_back (issue);
    }
    return issues;
}

DiagnosticsModel makeDiagnosticsModel (const ProductStatus& status, bool deviceClaimed)
{
    DiagnosticsModel model;
    model.issues = diagnosticsIssues (status);
    model.liveState = liveStateText (status);
    model.liveOk = status.deviceConnected;
    // Stricter than the overview, where a connected device is enough for "Up to date". Connected
    // but not claimed ends as "Not found" below, while "Not loaded" is kept for an open Live
    // without a device.
    model.deviceOk = status.deviceConnected && deviceClaimed;
    if (model.deviceOk)
        model.deviceState = "Up to date";
    else
        model.deviceState = ! status.deviceConnected && status.liveOpen ? "Not loaded" : "Not found";

    // The whole overview is built just to take its two rows, so the status words and tones here
    // match those of the overview page.
    const auto overview = makeOverviewModel (status);
    model.alignState = overview.align.status;
    model.alignTone = overview.align.tone;
    model.editState = overview.edit.status;
    model.editTone = overview.edit.tone;
    return model;
}

// A shorter form of overviewHeadline with the same order of tests. Keep the two in step, or they
// could name different obstacles for the same status.
juce::String readinessSummary (const ProductStatus& status)
{
    if (! status.deviceConnected)
        return status.liveOpen ? "Add the Vexmora device in Live." : "Open Ableton Live to start.";

    for (const auto product : { Product::align, Product::edit })
    {
        const auto name = productName (product);
        switch (productReadiness (status, product))
        {
            case Readiness::noSupportedPlugin: return name + " needs a supported plug-in. See Plug-Ins.";
            case Readiness::pluginProblem: return name + " has a plug-in problem. See Plug-Ins.";
            case Readiness::bridgeMissing: return "EDIT needs the EDIT Bridge plug-in.";
            case Readiness::unfinishedChange: return "A change to a clip didn't finish. See Troubleshooting.";
            case Readiness::deviceMissing:
            case Readiness::ready:
                break;
        }
    }
    return "Vexmora is ready";
}

// Reduces a technical failure text to a clause without capital or final stop, the form that
// alignHeadline, editHeadline and addPluginIssue expect of a problem, which they place between a
// colon and a full stop.
juce::String pluginFailureReason (const juce::String& failure)
{
    if (failure.isEmpty())
        return {};
    // Searched from top to bottom, and the first match wins: "Version 5 not found" holds two of
    // the keys and gives "this version isn't supported". The keys must be in lower case, because
    // the failure text is lowered before the search.
    static constexpr const char* reasons[][2] {
        { "version", "this version isn't supported" },
        { "could not be loaded", "it could not be loaded" },
        { "not found", "it isn't installed" },
        { "not qualified", "it isn't supported" },
        { "unavailable", "it isn't available right now" },
    };
    const auto lower = failure.toLowerCase();
    for (const auto& reason : reasons)
        if (lower.contains (reason[0]))
            return reason[1];
    // An unknown failure still gives a reason, so a non-empty input never becomes an empty text,
    // which would read as no problem.
    return "it isn't ready";
}

// Gives a full sentence for a failed search, in contrast to the clause of pluginFailureReason.
// Known phrases are replaced; other text is shown as it is unless it holds an internal term.
juce::String discoveryFailureText (const juce::String& failure)
{
    if (failure.isEmpty())
        return {};
    // Plain substrings, not whole words, so "readable" also matches "unreadable". The first match
    // wins, and the keys must be in lower case.
    static constexpr const char* sentences[][2] {
        { "interrupted", "The search stopped before it checked this plug-in. Press Search for Plug-Ins to try again." },
        { "no matching plugin bundle", "No plug-in was found at this location." },
        { "does not contain", "This location holds a different plug-in." },
        { "could not be validated", "This version was found but could not be checked. Reinstall it, then press Search for Plug-Ins." },
        { "readable", "This plug-in could not be read. Reinstall it, then press Search for Plug-Ins." },
        { "no qualified installation", "No supported version is installed." },
    };
    const auto lower = failure.toLowerCase();
    for (const auto& sentence : sentences)
        if (lower.contains (sentence[0]))
            return sentence[1];
    // Runs after the table, so a known phrase keeps its specific sentence even if the text also
    // holds an internal term.
    if (findInternalTerm (failure))
        return "This plug-in is not supported.";
    return failure;
}

// The products are named in the order given: ALIGN and EDIT become "ALIGN or EDIT". Repeated
// entries are not merged, so the caller passes each product once. An empty list gives an empty
// text, meaning that there is nothing to report.
juce::String noSupportedPluginText (const std::vector<Product>& products)
{
    if (products.empty())
        return {};
    juce::StringArray names;
    for (const auto product : products)
        names.add (productName (product));
    return "No supported plug-in found for " + names.joinIntoString (" or ")
           + ". ALIGN works with VocAlign 6 or 7, Standard or Pro. EDIT works with Melodyne. Install one, then press Search for Plug-Ins.";
}

juce::String pluginSearchStatusText (bool searching, bool stopped, const juce::String& lastChecked)
{
    // Tested before searching, so a search that stopped is not shown as still running if both
    // flags are set.
    if (stopped)
        return "The plug-in search stopped before it finished. Press Search for Plug-Ins to try again.";
    if (searching)
        return utf8 ("Checking plug-ins\xe2\x80\xa6");
    if (lastChecked.isNotEmpty())
        return "Last checked " + lastChecked;
    return {};
}

// Rewrites an error from preparing a clip as a sentence that ends with the step to repeat. The
// tests look for whole words in a lowered copy, while errors that are passed on keep their
// original spelling.
juce::String warpedPreparationErrorText (const juce::String& error, Product product)
{
    // Holds no full stop; each sentence below adds its own.
    const juce::String ending = product == Product::align ? "press Set Dub again" : "press EDIT again";
    const auto lower = error.toLowerCase();

    // Passed on unchanged and tested first, so that none of the broader word tests below can
    // replace it.
    if (containsWords (lower, "not allowed to control"))
        return error;
    if (containsAnyWords (lower, { "not focused", "frontmost" }))
        return "Ableton Live needs to be in front, on the Arrangement, to prepare this clip. Click the Arrangement, then " + ending + ".";
    // Has to come before the next test, whose words are more general: "Expected exactly one
    // selection, saw 2" also contains "selection" and would otherwise be told to click the clip
    // again.
    if (containsAnyWords (lower, { "exactly one", "saw", "ambiguous" }))
        return "Select exactly one clip in the Arrangement, then " + ending + ".";
    // The broadest group. A text that holds both "range" and "time signature" is answered here and
    // does not reach the next test.
    if (containsAnyWords (lower, { "timeline", "range", "selection", "accessibility", "ax" }))
        return "Vexmora couldn't read the clip's position from Live. Click the clip once in the Arrangement, then " + ending + ".";
    if (containsWords (lower, "time signature"))
        return "Vexmora couldn't read the Set's time signature from Live. Check it in Live, then " + ending + ".";
    if (containsWords (lower, "undo"))
        return "Live's Undo history changed while the clip was being prepared. Leave Live alone during preparation, then " + ending + ".";
    // An error that matches no phrase is shown as it came; the general sentence below is for an
    // empty error.
    if (error.isNotEmpty())
        return error;
    return "Vexmora couldn't prepare this stretched clip. Consolidate it in Live (Cmd+J), then " + ending + ".";
}

// Maps state codes by exact, case-sensitive comparison. Anything not listed, the empty text
// included, reads "Not installed".
juce::String integrationStateLabel (const juce::String& state)
{
    if (state == "supported" || state == "ready")
        return "Supported";
    if (state == "experimental")
        return "Not fully tested";
    if (state == "unsupportedVersion")
        return "Not yet tested";
    if (state == "detectedUnqualified")
        return "Not supported";
    if (state == "loadFailed")
        return "Won't open";
    return "Not installed";
}

// Explains the states that need more than their label. "supported", "ready" and unknown codes give
// an empty text.
juce::String integrationStateExplanation (const juce::String& state, const juce::String& name,
                                          const juce::String& reason, const juce::String& tested)
{
    if (state == "experimental")
        return "Works, but not tested enough for everyday use.";
    // The tested versions are optional: "5.3" gives "the tested ones (5.3)", while an empty text
    // gives just "the tested ones".
    if (state == "unsupportedVersion")
        return "Vexmora hasn't tested this version yet. It should work like the tested "
               + (tested.isEmpty() ? juce::String ("ones") : "ones (" + tested + ")")
               + ". If anything doesn't, write to " + supportEmailAddress() + ".";
    // The caller's reason is the whole explanation here, so an empty reason leaves the explanation
    // empty.
    if (state == "detectedUnqualified")
        return reason;
    if (state == "loadFailed")
        return "Reinstall " + (name.isNotEmpty() ? name : juce::String ("the plug-in"))
               + utf8 (", or use Choose location\xe2\x80\xa6 if it is installed somewhere else.");
    return {};
}

// Joins version and origin with a middle dot: "5.4" added by the user gives "Version 5.4 · Added
// by you". An empty version reads "Version unknown".
juce::String foundEditorVersionText (const juce::String& version, bool addedByUser)
{
    return (version.isEmpty() ? juce::String ("Version unknown") : "Version " + version) + utf8 (" \xc2\xb7 ")
           + (addedByUser ? "Added by you" : "Found by search");
}

juce::String foundEditorStateLabel (bool untested)
{
    return untested ? "Untested" : "Supported";
}

// Takes the same flag as foundEditorStateLabel; pass both the same value so that label and
// explanation agree.
juce::String foundEditorExplanation (bool untested)
{
    return untested ? "Not tested by Vexmora. It may not work as expected."
                    : "A tested editor, found outside its usual location.";
}
} // namespace vexmora::ui
