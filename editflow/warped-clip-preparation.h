#pragma once

#include "core/message-hop.h"
#include "editflow/host-command-adapter.h"
#include "editflow/undo-proof.h"
#include "editflow/warped-edit-preparation.h"
#include "records/activity-entry.h"
#include "records/bridge-records.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <mutex>

// The six device commands that prepare a warped clip for EDIT: Live's own Consolidate renders
// the clip, the program copies that file at the clip's level into the EDIT folder, and the
// device undoes the Consolidate in Live. Each step moves the tracker only on evidence; the lock
// file is on disk before Live is touched.
//
// Threads: handleWarpedClipPreparation runs on a bridge worker. The six commands are
// serialised (one at a time), so an abort cannot slip in while a Consolidate waits for its hop.
// Only the Consolidate post runs on the message thread. restoreLock: message thread. The
// queries (tracker, lockedClip, isWarpedLockedClip, matchesWarpedPreparationLock): any thread.
namespace vexmora::editflow
{
class WarpedClipPreparation
{
public:
    using Activity = std::function<void (const records::ActivityEntry&)>;

    struct Options
    {
        juce::File editFolder;
        platform::LiveHost* liveHost = nullptr; // nullptr: the system's
        Activity appendActivity;
        juce::File logFile; // "warped-prep.log" in the diagnostics folder; unset: no file
        int consolidateHopMs = 15000;
        int copyAttempts = 16, copyRetryMs = 120;
        // False once the owner shuts down: a Consolidate hop then never runs. Empty: always alive.
        std::shared_ptr<std::atomic<bool>> alive;
        // True while the program is closing (asked on the message thread, where the Consolidate
        // would be posted): nothing is posted then. Empty function: never.
        std::function<bool()> isShuttingDown;
        // The folder a Set imports audio into (a restored clip may name a file there); empty
        // function or result: unknown.
        std::function<juce::File (const juce::String& setPath)> importFolderForSet;
        // Why EDIT would refuse the clip whatever its audio (empty: it would open it); asked of a
        // new Consolidate before Live is touched, so that Live never consolidates and undoes a
        // clip EDIT then refuses. Empty function: nothing refuses.
        std::function<juce::String (const records::CommandRequest&)> editRefusal;
    };

    explicit WarpedClipPreparation (Options options);

    // The six commands handleWarpedClipPreparation answers.
    static bool isPreparationCommand (records::Command command);
    records::CommandResponse handleWarpedClipPreparation (const records::CommandRequest& request, records::CommandResponse reply);

    // At start-up any lock on disk is restored. Later (each applied scan cycle) only while no
    // warped command runs and the tracker is idle: a healthy transaction stays as it is.
    void restoreLock (bool atStartup);
    // The user put the clip back (the request names the locked clip, now one of EDIT's own files
    // or the original): ends the uncertain transaction. True also when nothing is uncertain.
    // While a warped command runs the transaction is its own: false when uncertain.
    bool matchesWarpedPreparationLock (const records::CommandRequest& request);
    // One line in "warped-prep.log" and the activity log.
    void logWarpedPreparation (const records::CommandRequest& request, const juce::String& step, const juce::String& detail)
    {
        log (request, step, detail);
    }
    // The lease of the device with this lifecycle id ended (Live closed, the device removed or
    // replaced): a transaction that device started and has not finished becomes uncertain, on
    // disk too, for the user to resolve; one whose Consolidate was not posted yet ends refused
    // and posts nothing. True when one did. Message thread (where the Consolidate is posted).
    bool deviceGone (const juce::String& lifecycleId);
    // The user released the EDIT holds (the lock file was moved aside): forget the transaction.
    void releasedByUser();
    const WarpedEditPreparation& tracker() const { return preparation; }
    bool isWarpedLockedClip (int track, double start, double length) const;
    juce::File lockFile() const { return lockStore.file(); }
    // A copy of the clip under preparation (or restored from the lock file).
    WarpedPreparationLock lockedClip() const;
    juce::File importFolderForSet (const juce::String& setPath) const;

    // Live's displayed clip volume ("-6.0 dB") as a linear gain.
    struct Gain
    {
        float gain = 1.0f;
        bool valid = false;
    };
    static Gain gainFromDisplay (juce::String text);

private:
    using Request = records::CommandRequest;
    using Reply = records::CommandResponse;

    Reply consolidate (const Request&, Reply);
    // The admitted clip becomes the one under preparation (under fieldsLock).
    void holdClip (const Request&);
    Reply markCopied (const Request&, Reply);
    Reply authorize (const Request&, Reply, bool rollback);
    Reply completeStep (const Request&, Reply);
    Reply abort (const Request&, Reply);
    Reply failCopyWithRollbackProof (const Request&, Reply, const juce::String& text, const juce::String& step);
    void fill (Reply&, const Request&) const;
    bool matchesLockWhileSerialised (const Request&);
    bool persist (const juce::String& reason);
    void clear();
    void log (const Request&, const juce::String& step, const juce::String& detail);
    void log (const Request&, const juce::String& step, const records::ActivityEntry& detail);
    // An Undo proof made from a fresh look at Live's Edit menu and retained by the tracker.
    struct BoundProof
    {
        std::string text; // empty: not bound
        juce::String error, undoTitle, menuDetail;
        bool validated = false; // the proof validated but the tracker did not retain it
    };
    BoundProof boundProof (const Request&, UndoEvidence);
    juce::File copyConsolidatedAudio (const Request&, const juce::File& source, juce::String& error);
    HostCommandAdapter adapter() const { return HostCommandAdapter (*host); }

    Options options;
    platform::LiveHost* host;
    WarpedEditPreparation preparation;
    WarpedPreparationLockFile lockStore;
    // The clip under preparation and its admission time (the device that asked for it is the
    // tracker's); written under commandLock, which every command holds for its whole run, and
    // fieldsLock.
    std::mutex commandLock;
    mutable std::mutex fieldsLock;
    WarpedPreparationLock fields;
    juce::int64 admittedMs = 0;
};
} // namespace vexmora::editflow
