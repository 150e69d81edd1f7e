/*
 * Builds the Plug-ins page's model from a Sources copy and the little that PluginPage remembers
 * between builds. The helpers each fill their own part of the model: rows, the ALIGN and EDIT
 * choices, the search status, then editors and skipped plug-ins. A request for a search only arms
 * state here; a later build that sees a complete pass with a new generation turns it into the
 * summary text. Since build updates that memory, its result depends on earlier builds as well as
 * on the sources.
 */
#include "discoveryflow/plugin-page.h"

#include "discoveryflow/record-helpers.h"
#include "discovery/integration-catalog.h"
#include "discovery/plugin-safety.h"
#include "ui/models/status-builders.h"

#include <algorithm>

namespace vexmora::discoveryflow
{
namespace
{
using namespace vexmora::discovery;
using namespace vexmora::discoveryflow;
using discovery::plugins::AraEditorSearch;
using vexmora::ui::PluginPageModel;

bool hasChoice (const std::vector<vexmora::ui::DefaultChoice>& list, const juce::String& id)
{
    return std::any_of (list.begin(), list.end(), [&] (const vexmora::ui::DefaultChoice& c) { return c.id == id; });
}

void addIntegrationRows (PluginPageModel& model, const PluginPage::Sources& in)
{
    for (const auto& r : in.snapshot)
    {
        vexmora::ui::IntegrationRowModel row;
        row.id = idOf (r);
        row.name = r.displayName;
        // A supported or ready record shows its qualified version, and the description's version
        // if that is empty. A record in another state shows the description's version even when a
        // qualified one is set.
        row.version = isSupportedOrReady (r.state) && r.qualifiedVersion.isNotEmpty() ? r.qualifiedVersion : r.description.version;
        row.state = records::integrationStateName (r.state);
        row.source = r.source == records::IntegrationSource::custom ? "custom" : "automatic";
        row.unqualifiedReason = vexmora::ui::discoveryFailureText (r.failure);
        // The catalog separates versions with "|", so "5.1|5.2" is shown as "5.1, 5.2". An id
        // without a catalog entry leaves testedVersions unset.
        if (const auto* entry = findWindowsCatalogEntry (r.integrationId))
            row.testedVersions = toJuceString (entry->qualifiedVersions).replace ("|", ", ");
        // An experimental record gets no location choice even when it is launchVisible. The next
        // flag builds on this one, so returning to the standard location is offered only where a
        // location can be chosen.
        row.chooseLocationWanted = r.launchVisible && r.state != records::IntegrationState::experimental;
        row.useStandardWanted = r.source == records::IntegrationSource::custom && row.chooseLocationWanted;
        row.product = r.product;
        model.integrations.push_back (row);
    }
}

void addAlignChoices (PluginPageModel& model, const PluginPage::Sources& in)
{
    // Several records may share an id; the first one met supplies the label and the later ones are
    // dropped.
    for (const auto& r : in.records)
        if (r.product == records::ProductKind::align && r.isSelectableVocAlign() && ! hasChoice (model.alignChoices, idOf (r)))
            model.alignChoices.push_back ({ idOf (r), r.displayName + (r.state == records::IntegrationState::unsupportedVersion ? "  (not yet tested)" : "") });
    model.alignSelection = in.alignDefault;
    // Only an empty default falls back to the first choice. A stored default is kept even when no
    // choice has its id, unlike the EDIT selection.
    if (model.alignSelection.isEmpty() && ! model.alignChoices.empty())
        model.alignSelection = model.alignChoices.front().id;
    if (model.alignChoices.size() == 1)
        model.alignSingleChoiceText = model.alignChoices.front().label;
}

void addEditChoices (PluginPageModel& model, const PluginPage::Sources& in)
{
    // The snapshot goes first, so an id that is also among the editor rows keeps the snapshot's
    // label. Records without an id or a path are left out.
    for (const auto& r : in.snapshot)
        if (r.product == records::ProductKind::edit && ! r.integrationId.empty() && r.path.isNotEmpty() && isEligibleEditor (r)
            && ! hasChoice (model.editChoices, idOf (r)))
            model.editChoices.push_back ({ idOf (r), editorCandidateLabel (r) });
    // editorRows begins with the EDIT records, so the "ara." prefix picks out the found and added
    // editors.
    for (const auto& r : in.editorRows)
        if (idOf (r).startsWith ("ara.") && isEligibleEditor (r) && ! hasChoice (model.editChoices, idOf (r)))
            model.editChoices.push_back ({ idOf (r), editorCandidateLabel (r) });

    // The in-memory qualification pick is kept: it must stay in force while the device is told
    // the active editor.
    model.editSelection = in.editDefault;
    // The selection must name an entry of the list. With choices A and B and a default of C, the
    // default is cleared; if the first eligible record that is also a choice is B, B is selected,
    // and only without such a record does the first choice, A, win.
    if (! hasChoice (model.editChoices, model.editSelection))
        model.editSelection.clear();
    if (model.editSelection.isEmpty())
    {
        for (const auto& r : in.records)
            if (isEligibleEditor (r) && hasChoice (model.editChoices, idOf (r)))
            {
                model.editSelection = idOf (r);
                break;
            }
        if (model.editSelection.isEmpty() && ! model.editChoices.empty())
            model.editSelection = model.editChoices.front().id;
    }
    // Only the snapshot is searched, so a selection without a record there leaves the
    // single-choice text unset.
    for (const auto& r : in.snapshot)
        if (idOf (r) == model.editSelection)
        {
            model.editSingleChoiceText = r.displayName;
            if (versionTextOf (r).isNotEmpty())
                model.editSingleChoiceText << juce::String::fromUTF8 (" \xc2\xb7 ") << versionTextOf (r);
            break;
        }
}

// The editors found or added, the alignment tools kept apart, and every plug-in skipped once.
void addEditorsAndSkipped (PluginPageModel& model, const PluginPage::Sources& in)
{
    for (const auto& r : in.editorRows)
    {
        if (! idOf (r).startsWith ("ara."))
            continue;
        // A row doesn't tell whether the user added it, so the editor with the same id is looked
        // up for its manual flag. A row without a match counts as found by the search.
        const auto editor = std::find_if (in.editors.begin(), in.editors.end(), [&] (const AraEditorSearch::Editor& e) { return e.id == idOf (r); });
        const bool addedByUser = editor != in.editors.end() && editor->manual;
        model.foundEditors.push_back ({ idOf (r), r.displayName, r.qualifiedVersion, r.untested, addedByUser });
    }
    for (const auto& t : in.alignmentTools)
        model.unsupportedAlign.push_back ({ t.id, t.name, t.version });
    // The path is the key and the first reason stays. Records are added before the search's own
    // list, so a plug-in in both shows the record's reason.
    auto addSkipped = [&model] (const juce::String& path, SkipReason reason) {
        if (std::none_of (model.skippedPlugins.begin(), model.skippedPlugins.end(), [&] (const vexmora::ui::SkippedPluginRowModel& s) { return s.path == path; }))
            model.skippedPlugins.push_back ({ juce::File (path).getFileNameWithoutExtension(), path, skipReasonText (reason) });
    };
    for (const auto& r : in.records)
        if (r.skipReason != SkipReason::none)
            addSkipped (r.path, r.skipReason);
    for (const auto& s : in.searchSkipped)
        addSkipped (s.path, s.reason);
}
} // namespace

// The parts are appended in a fixed order: name "Foo" with version 2.1 and both flags set gives
// "Foo · 2.1  (manual test)  (untested)".
juce::String editorCandidateLabel (const DiscoveryRecord& r)
{
    juce::String label = r.displayName.isNotEmpty() ? r.displayName : juce::String ("EDIT candidate");
    if (versionTextOf (r).isNotEmpty())
        label << juce::String::fromUTF8 (" \xc2\xb7 ") << versionTextOf (r);
    if (r.isEditQualificationCandidate())
        label << "  (manual test)";
    if (r.untested)
        label << "  (untested)";
    return label;
}

// Clearing the old summary lets the plain status text show until the new one is built. With nowMs
// 1000 and holdMs 800 the page reads as scanning at 1799 but no longer at 1800, unless a pass is
// running. A cancelled pass leaves scanRequested set, so the next complete pass with a new
// generation supplies the summary.
void PluginPage::pluginSearchRequested (double nowMs, int holdMs)
{
    scanRequested = true;
    scanSummary.clear();
    scanBusyUntil = nowMs + holdMs;
}

void PluginPage::editorSearchRequested (double nowMs, int holdMs)
{
    editorSearchBusyUntil = nowMs + holdMs;
}

vexmora::ui::PluginPageModel PluginPage::build (const PluginPage::Sources& in, juce::int64 wallClockMs, double nowMs)
{
    PluginPageModel model;
    addIntegrationRows (model, in);
    addAlignChoices (model, in);
    addEditChoices (model, in);
    // Call this once per build: it records the generation it saw, and a second call would no
    // longer find it new.
    const bool running = addSearchStatus (model, in, wallClockMs);
    addEditorsAndSkipped (model, in);
    // The message stays through later builds until setEditorSearchMessage replaces it.
    model.searchStatusOverride = editorSearchMessage;
    model.scanning = running || nowMs < scanBusyUntil;
    model.searchingEditors = in.searchingEditors || nowMs < editorSearchBusyUntil;
    model.addingEditor = in.addingEditor;
    return model;
}

bool PluginPage::addSearchStatus (PluginPageModel& model, const PluginPage::Sources& in, juce::int64 wallClockMs)
{
    const auto status = in.status;
    bool running = status == DiscoveryStatus::started || status == DiscoveryStatus::inspecting;
    if (status == DiscoveryStatus::complete)
    {
        running = false;
        // A complete status persists across page refreshes, so the generation tells a new pass
        // from one already seen. The time kept is when the page first saw the pass complete, not
        // when the pass ended.
        if (in.generation != lastSeenGeneration)
        {
            lastSeenGeneration = in.generation;
            lastSearchTime = wallClockMs;
            // A pass that wasn't requested through pluginSearchRequested updates the time but
            // writes no summary.
            if (scanRequested)
            {
                scanRequested = false;
                // The count covers the whole snapshot, ALIGN and EDIT alike. One match gives "1
                // supported plug-in found", none gives "0 supported plug-ins found".
                const int n = (int) std::count_if (in.snapshot.begin(), in.snapshot.end(), [] (const DiscoveryRecord& r) { return isSupportedOrReady (r.state); });
                scanSummary = "Searched at " + juce::Time (lastSearchTime).formatted ("%H:%M") + ": " + juce::String (n)
                              + (n == 1 ? " supported plug-in found" : " supported plug-ins found");
            }
        }
    }
    // Zero means that no complete pass has been seen yet; formatting it would show a time of day
    // from 1970.
    const auto lastChecked = lastSearchTime == 0 ? juce::String() : juce::Time (lastSearchTime).formatted ("%H:%M");
    model.searchStatus = scanSummary.isNotEmpty() && ! running ? scanSummary : vexmora::ui::pluginSearchStatusText (running, false, lastChecked);
    // An interrupted location brings up this notice whatever the status is, even after a complete
    // pass.
    if (in.interruptedLocation.isNotEmpty() || status == DiscoveryStatus::cancelled)
        model.secondNotice = vexmora::ui::pluginSearchStatusText (false, true, {});
    if (status == DiscoveryStatus::complete)
        model.firstNotice = vexmora::ui::noSupportedPluginText (in.missingIntegrations);
    return running;
}
} // namespace vexmora::discoveryflow
