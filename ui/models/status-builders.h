#pragma once

#include "ui/models/view-models.h"

#include <juce_core/juce_core.h>

#include <vector>

// Pure functions that turn the program's state into the sentences, chips and steps the pages
// show. No state, no locks, no failure: any thread may call them, and the records they take
// and return are plain values.
namespace vexmora::ui
{
// "ALIGN" or "EDIT".
juce::String productName (Product product);

// Decided by the first that applies, in this order.
enum class Readiness
{
    deviceMissing,
    pluginProblem,
    noSupportedPlugin,
    bridgeMissing,
    unfinishedChange,
    ready
};

struct ProductAction
{
    bool blocked = false;
    Tone bannerKind = Tone::warning;
    juce::String actionLabel;
    RuntimePage actionPage = RuntimePage::overview;
    bool actionRevealsEditBridge = false;
};

struct ProductRowStatus
{
    juce::String status;
    juce::String actionLabel;
    juce::String actionTooltip;
    RuntimePage actionPage = RuntimePage::overview;
    bool actionRevealsEditBridge = false;
    bool ready = false;
    bool needsAttention = false;
};

enum class HeadlineLevel : int
{
    needsUser = 1,
    allReady = 2
};

struct OverviewHeadline
{
    juce::String sentence;
    HeadlineLevel level = HeadlineLevel::needsUser;
};

Readiness productReadiness (const ProductStatus& status, Product product);
ProductAction productAction (const ProductStatus& status, Product product);
juce::String actionTooltipText (const juce::String& label, Product product);

juce::String alignHeadline (const ProductStatus& status, const AlignWorkflowState& workflow);
juce::String editHeadline (const ProductStatus& status, const EditWorkflowState& workflow);
std::vector<StepModel> alignSteps (const AlignWorkflowState& workflow);
std::vector<StepModel> editSteps (const EditWorkflowState& workflow);

// Overwrite only the builder's fields of the stored model (see ActivityModel).
void makeAlignActivityModel (ActivityModel& model, const ProductStatus& status, const AlignWorkflowState& workflow);
void makeEditActivityModel (ActivityModel& model, const ProductStatus& status, const EditWorkflowState& workflow);

ProductRowStatus productRowStatus (const ProductStatus& status, Product product);
OverviewHeadline overviewHeadline (const ProductStatus& status);
OverviewModel makeOverviewModel (const ProductStatus& status);
std::vector<IssueModel> diagnosticsIssues (const ProductStatus& status);
DiagnosticsModel makeDiagnosticsModel (const ProductStatus& status, bool deviceClaimed);

// The tray's one line.
juce::String readinessSummary (const ProductStatus& status);

// The ALIGN window passes its "ready" flag (Guide and Dub confirmed) as matches.
juce::String panelStatusText (bool connected, bool matches, Product product = Product::align);

juce::String pluginFailureReason (const juce::String& failure);
juce::String discoveryFailureText (const juce::String& failure);
juce::String noSupportedPluginText (const std::vector<Product>& products);
juce::String pluginSearchStatusText (bool searching, bool stopped, const juce::String& lastChecked);
// ALIGN prepares a warped Dub ("press Set Dub again"), EDIT a warped clip ("press EDIT again").
juce::String warpedPreparationErrorText (const juce::String& error, Product product);

// state is a discovery state name ("supported", "loadFailed", ...).
juce::String integrationStateLabel (const juce::String& state);
juce::String integrationStateExplanation (const juce::String& state, const juce::String& name,
                                          const juce::String& reason, const juce::String& tested);

juce::String foundEditorVersionText (const juce::String& version, bool addedByUser);
juce::String foundEditorStateLabel (bool untested);
juce::String foundEditorExplanation (bool untested);
} // namespace vexmora::ui
