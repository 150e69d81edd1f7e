#pragma once

#include "alignflow/align-context.h"
#include "alignflow/pending-replacement.h"
#include "bridge/live-bridge-server.h"
#include "records/bridge-records.h"
#include "storage/group-record.h"
#include "storage/recovery-record.h"
#include "storage/session-files.h"
#include "workflow/live-replacement.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

namespace vexmora::alignflow
{
// ALIGN's replacement in Live, from the "applying" answer to a proven end: it asks Live through
// the shared LiveReplacement and arms the watchdog, keeps the group of Dubs Live is working
// through, verifies each result against its recovery record, and ends the replacement when the
// verification times out, the watchdog expires or the bridge refuses the result. A report that
// cannot be proven leaves the record "uncertain" with every file kept.
//
// AlignWorkflow owns it and lends it the workflow's context (the session files, the window's views,
// the message thread's posts, the proven outcome); it owns the group and its lock. After a
// verified finish the engine lets go of the clips and its editor hides a moment later.
//
// Threads:
// - Bridge workers: finishOnMessageThread, reject, notHandedOver, abandonAfterTimeout, handToLive,
//   adoptGroup, hasPendingGroup, stopGroup (the group under groupLock, never with the
//   replacement's lock).
// - Message thread: finish, onWatchdog.
class ReplacementFinalization
{
public:
    explicit ReplacementFinalization (const AlignContext& contextToUse) : context (contextToUse) {}

    // Any thread: Live is asked for this operation's replacement (the "applying" answer); the
    // watchdog is armed for max(1, dubCount) Dubs.
    void handToLive (const records::CommandRequest& request, const vexmora::records::LiveSession& session, bool isRevert,
                     const juce::String& operationId, int dubCount);
    // Any thread that holds the gate's operation: the group's record and each member's, written
    // as one step before Live is asked (a failure puts them back; one that could not be put back
    // makes ALIGN uncertain).
    bool recordGroup (const vexmora::records::LiveSession& session, const storage::SessionFiles& files, const juce::String& operationId, bool isRevert,
                      const std::vector<storage::PendingReplacementItem>& items, juce::String& error);
    // Any thread that holds the gate's operation: the group Live is to work through next.
    void adoptGroup (std::unique_ptr<PendingReplacement> group);
    bool hasPendingGroup() const;

    // Bridge worker (or the message thread): verifies Live's result on the message thread,
    // waiting for it within the result time; one that does not start in time is abandoned. Once
    // shutdown has begun, here or when the job reaches the message thread, nothing is verified
    // and the record stays pending for the next start.
    bool finishOnMessageThread (const records::CommandRequest& request, const vexmora::records::LiveSession& session, bool isRevert,
                                records::CommandResponse& reply);
    // Message thread: the verification of one result.
    bool finish (const records::CommandRequest& request, const vexmora::records::LiveSession& session, bool isRevert, records::CommandResponse& reply);
    // Any thread: no usable result came in time; the record becomes "uncertain". noReport: Live
    // never reported (the watchdog), so it may not have changed the clip either.
    void abandonAfterTimeout (const records::CommandRequest& request, const vexmora::records::LiveSession& session, bool isRevert,
                              records::CommandResponse& reply, bool noReport = false);
    // Bridge worker: the bridge refused a result from the replacement's own device.
    void reject (const records::CommandRequest& request, const juce::String& reason);
    // Bridge worker: the "applying" answer of this operation never reached the device, so Live
    // was asked nothing: the records go back to what they were, the operation ends, and nothing
    // is uncertain.
    void notHandedOver (const records::CommandRequest& request, bool isRevert, const juce::String& operationId);
    // Any thread: ends the group (the Dubs after the cursor are put back).
    void stopGroup (const vexmora::records::LiveSession& session, bool markUncertain);

private:
    // One result being verified: what was asked, the record it settles and where the group stands.
    struct Verification;

    //-- The verification's steps, in order (message thread) --------------------------------------
    // The operation is still the gate's; the replacement takes the result.
    bool admitResult (Verification& v);
    // The operation's record and, in a group, the Dub at the cursor; a mismatch ends the operation.
    bool readOperationRecord (Verification& v);
    // Live plays the aligned (or reverted) audio: the record says so, the group moves on or ends.
    bool settleVerified (Verification& v, const juce::String& playedPath, const storage::FileSignature& played);
    bool handNextGroupDubToLive (Verification& v);
    void closeCompletedGroup (const Verification& v);
    void releaseEngineAfterVerifiedFinish();
    // Live left the clip as it was: the record goes back to what the clip plays.
    bool liveLeftClipUnchanged (const Verification& v) const;
    bool settleUnchanged (Verification& v);
    // A group Live stopped before its first change: the Dub that moved or does not fit is named.
    bool replyStoppedBeforeChange (Verification& v);
    // Nothing could be proven: the prepared Dub is back (recovered) or the record is uncertain.
    bool settleUnverified (Verification& v);
    // The gate lets go of the operation, and the program ends if Live went meanwhile.
    void endOperation (const Verification& v);
    void noteLastCompleted (const Verification& v);

    void armWatchdog (const records::CommandRequest& request, const vexmora::records::LiveSession& session, bool isRevert,
                      const juce::String& operationId, int dubCount, const workflow::LiveReplacement::Ticket& ticket);
    void onWatchdog (const records::CommandRequest& request, const vexmora::records::LiveSession& session, bool isRevert,
                     const juce::String& operationId, const workflow::LiveReplacement::Ticket& ticket);
    bool readDubRecord (const vexmora::records::LiveSession& session, const juce::String& operationId, int groupDub, storage::RecoveryRecord& record,
                        juce::File& file, juce::String& lookupError) const;
    // The Dub a running group of this operation waits for (0: none).
    int groupDubAtCursor (const juce::String& operationId) const;
    // The operation's record, when found, becomes "uncertain" (writeError: the write failed).
    bool markOperationUncertain (const vexmora::records::LiveSession& session, const juce::String& operationId, int groupDub, storage::RecoveryRecord& record,
                                 juce::String& writeError, juce::String& lookupError);
    // A group or a single Dub that Live was never asked about goes back to its records from before.
    void putGroupBack (const PendingReplacement& group);
    void putDubRecordBack (const vexmora::records::LiveSession& session, const juce::String& operationId);
    // The bridge's session when the request is about it, else one that names only its id.
    vexmora::records::LiveSession sessionOf (const records::CommandRequest& request) const;
    // Any thread: on the message thread, the sentence goes to the status views and the line to
    // the activity log, the views follow the bridge's session, and the program ends if Live went
    // meanwhile.
    void postReport (const workflow::RuntimeMessage& message, const juce::String& logLine);

    const AlignContext& context;

    // The group Live is working through; under groupLock (bridge workers read it).
    mutable juce::CriticalSection groupLock;
    std::unique_ptr<PendingReplacement> pendingGroup;

    JUCE_DECLARE_NON_COPYABLE (ReplacementFinalization)
};
} // namespace vexmora::alignflow
