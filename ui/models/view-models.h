#pragma once

#include "records/integration-codes.h"

#include <juce_core/juce_core.h>

#include <vector>

// Plain records that the main window fills and hands to the main view's setters. The pages
// never read engine, workflow or discovery state themselves; they only see these.
//
// Threads: every record here is a value type with no behaviour; any thread may build, copy
// and read one. A record is not shared between threads: each thread works on its own copy.
namespace vexmora::ui
{
using Product = records::ProductKind;

// Chip tones and banner kinds share one scale; a chip draws neutral and information alike.
enum class Tone : int
{
    success = 0,
    warning = 1,
    error = 2,
    neutral = 3,
    information = 4
};

enum class StepState : int
{
    done = 0,
    current = 1,
    waiting = 2
};

// The pages of the sidebar, in sidebar order.
enum class RuntimePage : int
{
    overview = 0,
    align = 1,
    edit = 2,
    plugins = 3,
    defaultPlugins = 4,
    updates = 5,
    troubleshooting = 6,
    about = 7
};

// The sidebar title of a page; a value outside the list reads "Overview".
juce::String pageTitle (RuntimePage page);

// Readiness of both products at one moment.
struct ProductStatus
{
    bool deviceConnected = false;
    bool liveOpen = false;
    bool alignReady = false;
    juce::String alignName;
    juce::String alignProblem;
    bool editReady = false;
    juce::String editName;
    juce::String editProblem;
    bool editBridgeInstalled = false;
    int unfinishedChanges = 0;
    bool editBridgeFileFound = false;
};

struct AlignWorkflowState
{
    bool guideSet = false;
    bool dubSet = false;
    juce::String progressText;
    bool committed = false;
    bool reverted = false;
    bool recoveryUncertain = false;
};

struct EditWorkflowState
{
    bool sessionOpen = false;
    juce::String clipName;
    juce::String editorName;
    bool bridgeConnected = false;
    bool bridgeDuplicated = false;
    bool bridgeVersionMismatch = false;
    bool committed = false;
    bool reverted = false;
    bool clipUnfinished = false;
};

struct StepModel
{
    juce::String title;
    juce::String stateText;
    juce::String explanation;
    StepState state = StepState::waiting;
};

// The ALIGN or EDIT page. The builders fill headline, needsAttention, panelStatus, steps and
// everything from blocked to bridgeTone; the rest is kept from the main window's stored copy.
struct ActivityModel
{
    juce::String headline;
    bool needsAttention = false;
    juce::String panelStatus;
    bool panelMatches = false;
    juce::String integrationName;
    juce::String integrationVersion;
    juce::String technicalDetails;
    juce::String lastError;
    juce::int64 lastErrorTime = 0;
    std::vector<StepModel> steps;
    bool blocked = false;
    Tone bannerKind = Tone::warning;
    juce::String actionLabel;
    juce::String actionTooltip;
    RuntimePage actionPage = RuntimePage::overview;
    bool actionRevealsEditBridge = false;
    juce::String bridgeState;
    Tone bridgeTone = Tone::neutral;
    // The window's short stage word ("Ready to align", "Set Dub", ...). The pages do not show
    // it; the window keeps it here because its technical details quote it.
    juce::String stageText;
};

struct ProductRowModel
{
    juce::String name;
    juce::String tagline;
    juce::String status;
    juce::String actionLabel;
    RuntimePage actionPage = RuntimePage::align;
    bool actionPrimary = false;
    bool actionRevealsEditBridge = false;
    Tone tone = Tone::neutral;
    juce::String actionTooltip;
};

struct OverviewModel
{
    ProductRowModel align;
    ProductRowModel edit;
    juce::String headline;
    juce::String connectionSummary;
    juce::String hint;
    Tone bannerKind = Tone::information;
    juce::String actionLabel;
    juce::String actionTooltip;
    RuntimePage actionPage = RuntimePage::overview;
    bool actionRevealsEditBridge = false;
    juce::String liveState;
    juce::String deviceState;
    juce::String bridgeState;
    Tone liveTone = Tone::neutral;
    Tone deviceTone = Tone::neutral;
    Tone bridgeTone = Tone::neutral;
};

struct IssueModel
{
    juce::String title;
    juce::String detail;
    Tone tone = Tone::neutral;
    juce::String actionTooltip;
    juce::String actionLabel;
    RuntimePage actionPage = RuntimePage::overview;
    bool actionRevealsEditBridge = false;
    // Only the unfinished-changes issue clears them; its banner also lists the changed clips.
    bool clearsUnfinishedChanges = false;
};

struct DiagnosticsModel
{
    std::vector<IssueModel> issues;
    juce::String liveState;
    bool liveOk = false;
    juce::String deviceState;
    bool deviceOk = false;
    juce::String alignState;
    juce::String editState;
    Tone alignTone = Tone::neutral;
    Tone editTone = Tone::neutral;
    // The window's runtime status block (platform, protocol, lifecycle, revision, device);
    // the builder leaves it empty.
    juce::String statusText;
};

struct StorageCategory
{
    juce::String name;
    juce::String size;
    juce::String explanation;
    bool highlighted = false;
};

struct StorageModel
{
    juce::String headline;
    juce::String detail;
    juce::String explanation;
    std::vector<StorageCategory> categories;
    juce::StringArray unfinishedChanges;
    bool available = false;
};

enum class UpdateState : int
{
    notChecked = 0,
    upToDate = 1,
    updateAvailable = 2,
    checkFailed = 3
};

struct UpdateStatusModel
{
    UpdateState state = UpdateState::notChecked;
    bool checking = false;
    juce::String version;
    juce::String summary;
    juce::String requirements;
    bool hasNotes = false;
    juce::int64 lastChecked = 0;
};

struct DefaultChoice
{
    juce::String id;
    juce::String label;
};

struct IntegrationRowModel
{
    juce::String id;
    juce::String name;
    juce::String version;
    juce::String state;
    juce::String source;
    juce::String unqualifiedReason;
    juce::String testedVersions;
    bool chooseLocationWanted = false;
    bool useStandardWanted = false;
    Product product = Product::align; // the section of the page that lists the row
};

struct FoundEditorRowModel
{
    juce::String id;
    juce::String name;
    juce::String version;
    bool untested = false;
    bool addedByUser = false;
};

struct UnsupportedAlignRowModel
{
    juce::String id;
    juce::String name;
    juce::String version;
};

// A plug-in that discovery or the editor search did not load, and why (crashed, did not
// answer, offers no plug-in, built for another system, Vexmora stopped while checking it).
struct SkippedPluginRowModel
{
    juce::String name; // the bundle's file name without extension
    juce::String path;
    juce::String reason; // the sentence to show
};

struct PluginPageModel
{
    std::vector<IntegrationRowModel> integrations;
    std::vector<DefaultChoice> alignChoices;
    juce::String alignSelection;
    std::vector<DefaultChoice> editChoices;
    juce::String editSelection;
    juce::String editSingleChoiceText;
    juce::String alignSingleChoiceText;
    juce::String searchStatus;
    juce::String secondNotice;
    juce::String firstNotice;
    std::vector<FoundEditorRowModel> foundEditors;
    std::vector<UnsupportedAlignRowModel> unsupportedAlign;
    std::vector<SkippedPluginRowModel> skippedPlugins;
    juce::String searchStatusOverride;
    bool scanning = false;
    bool searchingEditors = false;
    bool addingEditor = false;
};
} // namespace vexmora::ui
