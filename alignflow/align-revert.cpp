/*
 * Puts the prepared audio of committed Dubs back into Live, one Dub or a group at a time. Both
 * paths read the recovery records, refuse unfinished changes, check the preconditions and take the
 * operation gate. They then copy the prepared audio, write the pending revert to disk and hand the
 * request to the replacement object. The record comes before the request to Live, so a stop in
 * between leaves on disk what was about to change.
 */
#include "alignflow/align-revert.h"

#include "alignflow/clip-audio-import.h"
#include "alignflow/replacement-checks.h"
#include "storage/checked-file.h"

#include "platform/path-rules.h"
#include "platform/test-stop-point.h"

namespace vexmora::alignflow
{
namespace
{
const juce::String nothingToRevert ("No prepared Dub is available for Revert in this lifecycle.");
// The bridge let go of the session (its device was away past the reconnect grace, or the Dub was
// cleared): the records are kept under the Dub's own key, which Set Dub names again.
const juce::String noDubToRevert ("Revert needs the Dub you committed: set it again with Set Dub, then press Revert. No Live clip was changed.");

// Tells a refusal whether the original audio is still there: the file on disk must match its
// signature now, and an incomplete signature counts as no.
bool preparedStillSafe (const storage::RecoveryRecord& r)
{
    return r.prepared.isComplete() && storage::fileMatchesSignatureAndPath (juce::File (r.preparedPath), r.prepared);
}
} // namespace

AlignRevert::AlignRevert (const AlignContext& contextToUse, ReplacementFinalization& replacementToUse)
    : context (contextToUse), replacement (replacementToUse)
{
}

records::CommandResponse AlignRevert::handle (const records::CommandRequest& request, const vexmora::records::LiveSession& session,
                                              records::CommandResponse reply)
{
    // A session without a Dub also goes this way and is refused there with noDubToRevert.
    if (session.dubCount() < 2)
        return revertDub (request, session, std::move (reply));
    revertGroup (request, session, reply);
    return reply;
}

// Copies the prepared file into the Set's commit folder and returns the copy's path. An empty
// result means that the record should point at the prepared file itself, so a failed copy does not
// stop the revert.
juce::String AlignRevert::materializeRevertedAudio (const storage::RecoveryRecord& r, const juce::String& setPath)
{
    const juce::File prepared (r.preparedPath);
    if (! juce::File::isAbsolutePath (r.preparedPath) || ! prepared.existsAsFile())
        return {};
    const auto folder = context.chooseCommitDestination (setPath, prepared.getParentDirectory(), "ALIGN");
    auto ext = prepared.getFileExtension();
    if (ext.isEmpty())
        ext = ".wav";
    // Two Dubs of a group copied within the same second would share this name; JUCE then adds a
    // number such as "(2)" to the later one.
    const auto target = folder.getNonexistentChildFile ("reverted-" + juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S"), ext, true);
    // Writing onto either of these files would destroy audio that the record still names.
    if (vexmora::platform::isSameFilePath (target.getFullPathName(), r.preparedPath) || vexmora::platform::isSameFilePath (target.getFullPathName(), r.activePath))
        return {};
    if (! vexmora::storage::copyFileAsResult (prepared, target))
    {
        context.log ("\nALIGN: could not place the reverted audio; using the protected original directly.");
        return {};
    }
    // The copy is used only when it matches the signature of the prepared file; otherwise it is
    // deleted, so it does not stay behind in the folder.
    if (storage::fileMatchesSignature (target, r.prepared))
        return target.getFullPathName();
    target.deleteFile();
    context.log ("\nALIGN: the reverted copy did not verify; using the protected original directly.");
    return {};
}

namespace
{
// Sets what Live is to receive: the copy with an identity read from it now, or the prepared file
// with the signature it already has. This changes the record in memory only; the caller has to
// write it.
void pointAtRevertedCopy (storage::RecoveryRecord& r, const juce::String& copy)
{
    if (copy.isNotEmpty())
    {
        r.pendingPath = copy;
        r.pending = storage::captureFileIdentity (juce::File (copy));
    }
    else
    {
        r.pendingPath = r.preparedPath;
        r.pending = r.prepared;
    }
    r.state = storage::RecoveryState::pendingRevert;
}
} // namespace

records::CommandResponse AlignRevert::revertDub (const records::CommandRequest& request, const vexmora::records::LiveSession& session,
                                                 records::CommandResponse reply)
{
    const auto refuse = [&reply] (const juce::String& raw, bool safe) {
        reply.ok = false;
        reply.error = revertErrorForUser (raw, safe);
        return reply;
    };
    if (! session.hasDub)
        return refuse (noDubToRevert, false);
    const auto file = sessionFiles (context.storage, session).dub (1).record;
    storage::RecoveryRecord r;
    juce::String error;
    // A missing and a damaged record get the same answer here, and the log tells them apart. In a
    // group, a missing one is skipped and a damaged one refuses the whole revert.
    if (const auto read = storage::readRecoveryRecord (file, r, error); read != storage::RecordRead::valid)
    {
        context.logDamagedRecord (file, read, error, "there was nothing to revert from it");
        return refuse (nothingToRevert, false);
    }
    // The same account as every ALIGN command gives of an unfinished change.
    if (storage::isUnfinishedRecoveryState (r.state))
        return (reply.error = workflow::alignUncertainSentence()), reply;
    if (! validateReplacementPreconditions (r, error, true))
        return refuse (error, false);
    // Taken after the checks above, so their refusals have no operation to end.
    auto operation = context.state.alignOperationGate.beginScoped (storage::AlignOperationGate::State::reverting, request.id, error);
    if (! operation)
        return refuse (error, false);
    r.operationId = operation.id();
    r.requestId = request.id;
    pointAtRevertedCopy (r, materializeRevertedAudio (r, request.projectPath));
    if (! storage::writeRecoveryRecord (file, r, error))
    {
        operation.finish();
        // Posted rather than called, so that a quit does not start inside this command.
        context.messages.post ([this] { context.host.quitIfLiveGone(); });
        return refuse (error, preparedStillSafe (r));
    }
    vexmora::platform::stopHereIfTestAsks ("align-revert-after-record"); // recorded, Live not yet asked
    reply.ok = true;
    // The operation is released, not finished, because Live has yet to carry out the change.
    reply.operationId = operation.release();
    describeReplacement (reply, replacementRowFor (1, r, true));
    replacement.handToLive (request, session, true, reply.operationId, 1);
    // The reply says that the revert was recorded and handed on, not that the clip has changed.
    reply.state = "applying";
    reply.message = "Applying prepared Dub...";
    return reply;
}

// Gathers the Dubs to revert before changing anything: one damaged or unfinished record, or one
// failed precondition, refuses them all. Dubs with no record, or with one in a state other than
// committed, are left out. With three Dubs where Dub 2 has no record, items holds Dub 3 and then
// Dub 1.
bool AlignRevert::revertGroup (const records::CommandRequest& request, const vexmora::records::LiveSession& session,
                               records::CommandResponse& reply)
{
    const auto refuse = [&reply] (const juce::String& raw, bool safe) {
        reply.ok = false;
        reply.error = revertErrorForUser (raw, safe);
        return false;
    };
    const auto files = sessionFiles (context.storage, session);
    std::vector<storage::PendingReplacementItem> items;
    for (int n = session.dubCount(); n >= 1; --n)
    {
        storage::PendingReplacementItem item;
        item.dubNumber = n;
        item.recoveryFile = files.dub (n).record;
        juce::String error;
        const auto read = storage::readRecoveryRecord (item.recoveryFile, item.previousRecord, error);
        if (read == storage::RecordRead::absent)
            continue;
        // A damaged record cannot be passed over like a missing one, since it may belong to an
        // unfinished change.
        if (read == storage::RecordRead::invalid || storage::isUnfinishedRecoveryState (item.previousRecord.state))
        {
            reply.ok = false;
            reply.error = workflow::alignUncertainSentence();
            return false;
        }
        if (item.previousRecord.state != storage::RecoveryState::committed)
            continue;
        if (! validateReplacementPreconditions (item.previousRecord, error, true))
            return refuse (dubLabel (session, n) + ": " + error, false);
        item.hadPreviousRecord = true;
        items.push_back (std::move (item));
    }
    if (items.empty())
        return refuse (nothingToRevert, false);
    juce::String error;
    auto operation = context.state.alignOperationGate.beginScoped (storage::AlignOperationGate::State::reverting, request.id, error);
    if (! operation)
        return refuse (error, false);
    juce::Array<juce::File> cleanUp;
    for (auto& item : items)
    {
        // The changes go into a second copy, so previousRecord still holds what was read from
        // disk.
        item.record = item.previousRecord;
        item.record.operationId = operation.id();
        item.record.requestId = request.id;
        const auto copy = materializeRevertedAudio (item.record, request.projectPath);
        // Only copies made here are listed. An empty path stands for the prepared file, which must
        // never be deleted.
        if (copy.isNotEmpty())
            cleanUp.add (juce::File (copy));
        pointAtRevertedCopy (item.record, copy);
    }
    if (! replacement.recordGroup (session, files, operation.id(), true, items, error))
    {
        // While the uncertainty is latched, a record on disk may still name these copies, so they
        // are kept.
        if (! context.state.alignUncertainty.isLatched())
            for (auto& f : cleanUp)
                f.deleteFile();
        operation.finish();
        context.messages.post ([this] { context.host.quitIfLiveGone(); });
        return refuse (error, true);
    }
    vexmora::platform::stopHereIfTestAsks ("align-revert-after-record"); // the group recorded, Live not yet asked
    // The rows and the count are taken before items is moved into the pending group below.
    for (const auto& item : items)
        reply.replacements.push_back (replacementRowFor (item.dubNumber, item.record, true));
    const int count = (int) items.size();
    auto pending = std::make_unique<PendingReplacement>();
    pending->operationId = operation.id();
    pending->isRevert = true;
    pending->owner = request.lifecycleId;
    pending->items = std::move (items);
    // Adopted before handToLive, so the pending items are in place when Live is asked.
    replacement.adoptGroup (std::move (pending));
    reply.ok = true;
    reply.operationId = operation.release();
    // The rows run from the highest Dub down, so when Dubs 3 and 1 are reverted the reply
    // describes Dub 3.
    describeReplacement (reply, reply.replacements.front());
    replacement.handToLive (request, session, true, reply.operationId, count);
    reply.state = "applying";
    reply.message = "Applying prepared Dubs...";
    return true;
}
} // namespace vexmora::alignflow
