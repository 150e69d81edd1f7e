#pragma once

#include "alignflow/align-context.h"
#include "alignflow/replacement-finalization.h"
#include "alignflow/shared-timeline.h"
#include "records/bridge-records.h"
#include "storage/recovery-record.h"
#include "storage/session-files.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

namespace vexmora::alignflow
{
// ALIGN's Commit up to the "applying" answer: the bridge worker's checks and the gate's
// "committing", then on the message thread a protected copy of what Live plays, the aligned
// render beside the Set, and the recovery records that say "pendingCommit" before anything in
// Live changes. A group of Dubs is rendered in one pass and recorded at once. Live's result is
// the replacement's (ReplacementFinalization).
//
// A Commit job the message thread has not started when its worker's wait ends never runs. One
// still running then writes nothing more: the gate no longer holds it, and each file-making step
// asks the gate first.
//
// Threads: handle on a bridge worker (or the message thread: it then runs the job at once);
// waitFor on any thread; the job and its steps on the message thread.
class AlignCommit
{
public:
    // Borrowed: the workflow's context and its replacement outlive this object.
    AlignCommit (const AlignContext& context, ReplacementFinalization& replacement);

    // The "commit" command after the workflow's common checks: the "applying" answer, or the
    // refusal.
    records::CommandResponse handle (const records::CommandRequest& request, const vexmora::records::LiveSession& session, records::CommandResponse reply);
    // How long a worker waits for the commit job of this session: by the longest Dub working
    // file as its header was read (commitWaitMilliseconds).
    static juce::int64 waitFor (const vexmora::records::LiveSession& session, const storage::SessionAudio& audio);

private:
    // The job of one Commit, shared by the waiting bridge worker and the message thread.
    struct Job
    {
        bool ok = false;
        juce::String error;
        juce::String resultPath;
        storage::RecoveryRecord record;
        std::vector<records::ReplacementItem> rows;
        juce::String operationId;
    };

    // One Dub's Commit: what it is asked for, and what it made.
    struct DubCommit
    {
        int dubNumber = 1;
        double tempo = 0.0;
        juce::String setPath, projectId, requestId, operationId;
        // False in a group: the group records every Dub at once.
        bool writeRecord = true;

        juce::String error, resultPath;
        // The protected copy this Commit made (empty: none), for a group to remove on failure.
        juce::String protectedCopy;
        storage::RecoveryRecord record;
    };
    // What one Commit works on, made once by handle: the session, its files and the headers of
    // its working copies as they were read then.
    struct Inputs
    {
        vexmora::records::LiveSession session;
        storage::SessionFiles files;
        storage::SessionAudio audio;
    };
    // The files and checks of one Dub's preparation, step to step.
    struct DubWork;

    void runJob (const std::shared_ptr<Job>& job, const Inputs& inputs, const records::CommandRequest& request, double postedAtMs);
    bool prepareGroup (const Inputs& inputs, const records::CommandRequest& request, const juce::String& projectId, Job& job);

    //-- One Dub's preparation, in order (message thread) -----------------------------------------
    bool prepareDub (const Inputs& inputs, DubCommit& commit);
    // The Dub, its clip and the working files are all there, and the working files are still the
    // ones whose headers the Commit read (and checked for Live's rate).
    bool checkDubCanCommit (DubWork& work) const;
    // The first Commit of this Dub: the protected copy of what Live plays and a fresh record.
    bool protectPreparedDub (DubWork& work);
    // A copy made under a name of its own, checked, padded for a group, then moved into place.
    bool makeProtectedCopy (DubWork& work, const juce::File& copy, const ClipPadding& padding);
    bool checkPreparedLength (DubWork& work, const storage::FileSignature& copySignature);
    // A later Commit of the same Dub: its record, taken again when the clip still matches it.
    bool takeExistingRecord (DubWork& work);
    // The aligned render beside the Set, checked against the prepared Dub, trimmed and recorded.
    bool renderAndRecord (DubWork& work);

    void postTimeoutNotice();

    const AlignContext& context;
    ReplacementFinalization& replacement;

    // Message thread only.
    double queueDelayMs = 0.0;

    JUCE_DECLARE_NON_COPYABLE (AlignCommit)
};
} // namespace vexmora::alignflow
