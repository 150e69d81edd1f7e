#pragma once

#include "discovery/ara-editor-search.h"
#include "discovery/discovery-record.h"
#include "ui/models/view-models.h"

#include <cstdint>
#include <vector>

namespace vexmora::discoveryflow
{
// The Plug-ins page's own state (the searches the user asked for, the last search the page saw
// complete) and the page model built from it and the sources.
//
// Threads: one thread at a time, the one that owns it (the workflow's message thread); it takes
// no lock and calls nothing outside itself.
class PluginPage
{
public:
    // What the Plug-ins page model is built from: copies taken on the message thread just before.
    struct Sources
    {
        using DiscoveryRecord = vexmora::discovery::DiscoveryRecord;

        std::vector<DiscoveryRecord> snapshot;
        std::vector<DiscoveryRecord> records;
        // The EDIT records followed by the found and added editors.
        std::vector<DiscoveryRecord> editorRows;
        juce::String alignDefault;
        juce::String editDefault;
        vexmora::discovery::DiscoveryStatus status = vexmora::discovery::DiscoveryStatus::neverRun;
        std::uint64_t generation = 0;
        juce::String interruptedLocation;
        // The products without a usable integration; shown only once a pass is complete.
        std::vector<vexmora::ui::Product> missingIntegrations;
        std::vector<discovery::plugins::AraEditorSearch::Editor> editors;
        std::vector<discovery::plugins::AraEditorSearch::Editor> alignmentTools;
        std::vector<discovery::plugins::AraEditorSearch::Skipped> searchSkipped;
        bool searchingEditors = false;
        bool addingEditor = false;
    };

    // "Search for Plug-Ins": the summary of this search is built once it completes, and the page
    // shows the search as running for holdMs even when it ends at once.
    void pluginSearchRequested (double nowMs, int holdMs);
    void editorSearchRequested (double nowMs, int holdMs);
    void setEditorSearchMessage (const juce::String& message) { editorSearchMessage = message; }

    // wallClockMs: milliseconds since 1970; nowMs: the high-resolution millisecond counter.
    vexmora::ui::PluginPageModel build (const Sources& sources, juce::int64 wallClockMs, double nowMs);

private:
    // The search status texts and notices; true while a pass runs.
    bool addSearchStatus (vexmora::ui::PluginPageModel& model, const Sources& sources, juce::int64 wallClockMs);

    bool scanRequested = false;
    juce::String scanSummary;
    double scanBusyUntil = 0;
    double editorSearchBusyUntil = 0;
    juce::String editorSearchMessage;
    std::uint64_t lastSeenGeneration = 0;
    juce::int64 lastSearchTime = 0;
};

// The menu label of an EDIT choice.
juce::String editorCandidateLabel (const vexmora::discovery::DiscoveryRecord& record);
} // namespace vexmora::discoveryflow
