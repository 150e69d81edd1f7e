#pragma once

#include "alignflow/align-engine-services.h"
#include "alignflow/shared-timeline.h"
#include "core/refusal.h"
#include "records/activity-entry.h"
#include "records/bridge-records.h"
#include "storage/audio-file-info.h"
#include "storage/audio-working-files.h"
#include "storage/session-files.h"
#include "storage/storage-layout.h"
#include "storage/waveform-overview.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <vector>

namespace vexmora::alignflow
{
// The clips' audio of an ALIGN session: the working copy of each clip (cut, converted to Live's
// rate, retried, with its lines in "clip-import.log"), the waveform that confirms each clip,
// the clip rows of the ALIGN page, and the placement of all working files on one shared window
// of the Arrangement.
//
// Threads:
// - Any thread: checkSampleRates.
// - The copying threads it starts itself run copyClipAudio, which touches one job only.
// - Message thread: everything else.
class ClipAudioImport
{
public:
    struct Options
    {
        int attempts = 4;
        int retryPauseMs = 120;
    };

    // Borrowed: the layout outlives this object; log gets activity log entries (any thread),
    // importLog the "clip-import.log" lines (message thread). Either may be empty.
    ClipAudioImport (const storage::StorageLayout& storage, Options options, std::function<void (const records::ActivityEntry&)> log,
                     std::function<void (const juce::String&)> importLog);

    //-- Any thread ----------------------------------------------------------------------------------
    // Guide, Dub 1 and every further Dub are readable and share one rate (Live's, when known),
    // by the headers as they were read.
    static bool checkSampleRates (const vexmora::records::LiveSession& session, const storage::SessionAudio& audio, juce::String& error);

    //-- Message thread -----------------------------------------------------------------------------
    // stillWanted, when given, is asked while the clips are copied (from the copying threads):
    // false stops the copies, as for a change nobody waits for any more.
    // files: the session's (sessionFiles), worked out once by the command that imports.
    bool ensureAlignWorkingAudio (const vexmora::records::LiveSession& session, const storage::SessionFiles& files, juce::String& error,
                                  const std::function<bool()>& stillWanted = {});
    bool prepareClipWaveforms (vexmora::records::LiveSession& session, const storage::SessionFiles& files, juce::String& error);
    bool prepareClipWaveform (bool present, records::LiveClip& clip, const juce::File& workingFile, const juce::String& label,
                              const juce::String& hint, juce::String& error);
    PreparedClipRows clipRows (const vexmora::records::LiveSession& session, const storage::SessionFiles& files);
    // One row: role is "Guide" or "Dub"; the clip's working file decides what the row shows.
    PreparedClipRow refreshClipRow (const juce::String& role, bool present, const records::LiveClip& clip, const juce::File& workingFile);
    bool padGuideAndDubOntoSharedWindow (const vexmora::records::LiveSession& session, const storage::SessionFiles& files, juce::String& error);
    bool padDubsOntoSharedWindow (const vexmora::records::LiveSession& session, const storage::SessionFiles& files, juce::String& error);
    // The session's working audio goes (a failed or abandoned change): nothing of it is placed,
    // and the next Align press imports again.
    void discardWorkingAudio (const vexmora::records::LiveSession& session, const storage::SessionFiles& files);

    const SharedWindowPlacement& sharedWindowPlacement() const { return placement; }
    // A role cleared or the Live session reset: the window's numbers go (the Dub list stays).
    void forgetPlacementNumbers();
    // The working audio must be imported again at the next Align press.
    bool isImportPending() const { return importPending; }
    void setImportPending (bool pending);
    // Live's tempo from the last session edit that carried one (clips' padding follows it).
    double liveTempo() const { return tempo; }
    void setLiveTempo (double beatsPerMinute);

private:
    // One clip's import in three steps: the checks (message thread), the copy with its retries
    // (any thread: several clips are copied at once), and what follows it (message thread).
    struct Job
    {
        const records::LiveClip* clip = nullptr;
        juce::File source, destination;
        juce::String label, hint;
        juce::int64 first = 0, count = -1;
        double liveRate = 0.0;
        storage::AudioFileInfo sourceInfo; // as the copy's own reader found the source
        bool copied = false;
        juce::String reason;
        juce::String leftOut;                         // of a source read whole all the same (logged)
        vexmora::storage::WorkingCopyProblem problem; // which side of a failed copy failed
        std::function<bool()> stillWanted;            // empty: always
        juce::StringArray importLog;                  // "clip-import.log" lines of the attempts
        // Silence written with the copy when the import places the clips itself (inner: the
        // clip's own padding), and the overview of the file as the import leaves it.
        juce::int64 outerLead = 0, innerLead = 0, innerTrail = 0, outerTrail = 0;
        bool placedInCopy = false;
        storage::WaveformOverview overview;
    };
    //-- The working audio's import, in order (message thread) -------------------------------------
    // The last import's placement and overviews go; the working folders are there.
    core::Outcome<void> startFreshImport (const vexmora::records::LiveSession& session, const storage::SessionFiles& files);
    // One job per clip: the Guide, Dub 1, then each further Dub.
    std::vector<Job> planImportJobs (const vexmora::records::LiveSession& session, const storage::SessionFiles& files,
                                     const std::function<bool()>& stillWanted) const;
    void planWindowInCopies (const vexmora::records::LiveSession& session, std::vector<Job>& jobs);
    // Every clip at once; a failed copy onto the window makes them all again the long way.
    void copyAllClips (std::vector<Job>& jobs);
    // In order: the first clip that fails decides, and the copies after it go.
    bool finishAllImports (const vexmora::records::LiveSession& session, std::vector<Job>& jobs, juce::String& error);
    // Guide and Dub share one rate: the session's format is written down.
    core::Outcome<void> recordSessionFormat (const vexmora::records::LiveSession& session, const storage::SessionFiles& files);
    bool checkClipImport (const vexmora::records::LiveSession& session, Job& job, juce::String& error);
    void copyClipAudio (Job& job) const;
    bool finishClipImport (const vexmora::records::LiveSession& session, Job& job, juce::String& error);
    void log (const records::ActivityEntry& entry) const
    {
        if (logActivity)
            logActivity (entry);
    }
    void log (const juce::String& text) const { log (records::ActivityEntry::plain (text)); }
    void clipImportLog (const juce::String& line) const
    {
        if (logImport)
            logImport (line);
    }

    const storage::StorageLayout& storage;
    const Options options;
    const std::function<void (const records::ActivityEntry&)> logActivity;
    const std::function<void (const juce::String&)> logImport;

    // Message thread only.
    bool importPending = false;
    double tempo = 0.0;
    SharedWindowPlacement placement;
    storage::WaveformOverviewCache waveforms;
    // Built by the import on the way, used by the waveforms and the placement of the same edit.
    std::map<juce::String, storage::WaveformOverview> importedOverviews;
    SharedWindowPlan writtenWindow;

    JUCE_DECLARE_NON_COPYABLE (ClipAudioImport)
};
} // namespace vexmora::alignflow
