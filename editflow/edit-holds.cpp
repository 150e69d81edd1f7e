/*
 * Decides which clips EDIT must leave alone, from recovery records on disk plus one in-memory flag
 * that holds every clip. A change is recorded by writeEditRecovery, its state is later rewritten
 * by updateEditRecovery under the same operation id, and noteUncertainResult raises the flag when
 * no hold covers an uncertain clip. Decisions read the disk, while the window uses a cached list
 * that heldClipCount replaces on the message thread. A successful release moves the records away,
 * lowers the flag and refreshes that cache.
 */
#include "editflow/edit-holds.h"
#include "platform/regular-file.h"

#include "platform/thread-check.h"
#include "storage/recovery-record.h"

namespace vexmora::editflow
{
EditHolds::EditHolds (workflow::WorkflowHost& h, juce::File folder, std::function<void()> changed)
    : host (h), editFolder (std::move (folder)), holdsChanged (std::move (changed))
{
}

// The flag is tested before the disk, so while it is set every clip is reported held whatever the
// records say. Otherwise the first blocking record in the collected order is copied to holder,
// which may be null and is left untouched when the result is false.
bool EditHolds::findEditHold (int trackIndex, double startBeats, double lengthBeats, EditRecoveryEntry* holder) const
{
    if (unverifiedThisRun.load())
    {
        if (holder != nullptr)
        {
            *holder = {};
            // The entry was reset first so that nothing from an earlier holder remains;
            // editHoldMessage looks at hasRange before it looks at this state.
            holder->state = EditRecoveryEntry::State::unverifiedThisRun;
        }
        return true;
    }
    for (const auto& entry : collectEditRecoveryEntries (editFolder))
        if (entry.kind == EditRecoveryEntry::Kind::record && entry.blocksClip (trackIndex, startBeats, lengthBeats))
        {
            if (holder != nullptr)
                *holder = entry;
            return true;
        }
    return false;
}

juce::String EditHolds::editHoldMessage (const EditRecoveryEntry& entry)
{
    log (editHoldEntry (entry));
    // A range means that one clip is affected. Without one the refusal covers every clip, and the
    // state only selects the reason given.
    if (entry.hasRange)
        return "A change to this clip didn't finish. Check it in Live, then clear it in Troubleshooting.";
    if (entry.state == EditRecoveryEntry::State::unverifiedThisRun)
        return "A change didn't finish and couldn't be recorded, so no clip can be changed. See Troubleshooting.";
    return "A record couldn't be read, so no clip can be changed. See Troubleshooting.";
}

bool EditHolds::hasUnfinishedEditChanges() const
{
    if (unverifiedThisRun.load())
        return true;
    for (const auto& e : collectEditRecoveryEntries (editFolder))
        if (e.kind == EditRecoveryEntry::Kind::record)
            return true;
    return false;
}

// The order matters: the folder must exist, then another clip's record is set aside, and only then
// is the single record file written. A false result comes from either of the last two steps, and
// lastSetAsideFailed tells them apart.
bool EditHolds::writeEditRecovery (storage::RecoveryState recordState, const edit::EditModule::SessionSpec& s, const juce::String& operationId,
                                   const juce::String& newFile)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    vexmora::platform::createFolder (editFolder);
    juce::String error;
    if (! setAsideEditRecoveryRecord (editFolder, s.trackIndex, s.startBeats, s.lengthBeats, error))
    {
        log ("\nEDIT: " + error);
        lastSetAsideFailed = true;
        return false;
    }
    lastSetAsideFailed = false;

    storage::RecoveryRecord record;
    record.version = 1;
    record.sessionId = s.sessionId.isNotEmpty() ? s.sessionId : juce::String ("edit-session");
    record.lifecycleId = s.lifecycleId.isNotEmpty() ? s.lifecycleId : juce::String ("edit-lifecycle");
    record.projectId = s.projectId;
    record.requestId = record.operationId = operationId;
    record.state = recordState;
    record.preparedPath = record.activePath = s.preparedFile.getFullPathName();
    record.pendingPath = newFile;
    record.trackName = s.trackName;
    // Values are forced into range before they are stored: track -1 becomes 0, start -2.0 becomes
    // 0.0, and a length of 0.0 becomes one beat.
    record.trackIndex = std::max (0, s.trackIndex);
    record.startBeats = std::max (0.0, s.startBeats);
    record.lengthBeats = s.lengthBeats > 0.0 ? s.lengthBeats : 1.0;
    record.clipName = s.clipName;
    record.timeSigNumerator = s.timeSigNumerator;
    record.timeSigDenominator = s.timeSigDenominator;
    // Prepared, active and source all describe the same file at this point, so one signature
    // serves the three. The pending signature is captured only when there is a new file.
    record.prepared = record.active = record.source = storage::captureFileSignature (s.preparedFile);
    if (newFile.isNotEmpty())
        record.pending = storage::captureFileSignature (juce::File (newFile));
    if (! storage::writeRecoveryRecord (editFolder.getChildFile (editRecoveryFileName), record, error))
    {
        log ("\nEDIT: could not persist the recovery record. " + error);
        return false;
    }
    heldClipCount (true);
    return true;
}

// Reads the record back and changes only its state, keeping the paths, range and signatures that
// were written. A record that does not read as valid is left alone without a log line.
void EditHolds::updateEditRecovery (const juce::String& operationId, storage::RecoveryState newState)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    const auto file = editFolder.getChildFile (editRecoveryFileName);
    storage::RecoveryRecord record;
    juce::String error;
    if (storage::readRecoveryRecord (file, record, error) != storage::RecordRead::valid)
        return;
    // Another change's record (a newer one for another clip) is never rewritten by this result.
    if (record.operationId != operationId)
    {
        log ("\nEDIT: the recovery record belongs to another change (" + record.operationId + "); it was left as it is.");
        return;
    }
    record.state = newState;
    if (! storage::writeRecoveryRecord (file, record, error))
        log ("\nEDIT: could not update the recovery record. " + error);
}

void EditHolds::noteUncertainResult (const EditCommandClip& clip)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // If a hold already covers the clip, that is enough. Otherwise the flag holds all clips, and
    // it stays up until release succeeds.
    if (! findEditHold (clip.trackIndex, clip.startBeats, clip.lengthBeats, nullptr))
        unverifiedThisRun = true;
}

// A refresh lists the disk on the calling thread but posts the replacement, so the returned count
// is still the old one. With 2 cached and 3 on disk it returns 2; the posted call then sets 3 and
// calls holdsChanged.
int EditHolds::heldClipCount (bool refresh)
{
    if (refresh)
    {
        auto list = collectEditRecoveryEntries (editFolder);
        juce::MessageManager::callAsync ([this, alive = host.aliveFlag(), list = std::move (list)]() mutable {
            // The flag is captured by itself because this may be gone when the call runs; it has
            // to be tested before host is reached through this.
            if (! alive->load() || host.isShuttingDown())
                return;
            // Compared before holdCount is overwritten, otherwise no change would ever be seen.
            const bool changed = (int) list.size() != holdCount.load();
            holdCache = std::move (list);
            holdCount = (int) holdCache.size();
            if (changed && holdsChanged)
                holdsChanged();
        });
    }
    return holdCount.load();
}

bool EditHolds::release (juce::String& message, const std::function<void()>& released)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    juce::File moved;
    juce::String error;
    if (! releaseEditRecords (editFolder, juce::Time::getCurrentTime(), moved, error))
    {
        log ("\nEDIT: release of held clips failed. " + error);
        message = error;
        return false;
    }
    // Lowered only after the records were moved, so a failed release leaves every existing hold in
    // force.
    unverifiedThisRun = false;
    if (released)
        released();
    log (records::ActivityEntry() << "\nEDIT: held clips released by the owner. Records moved to "
                                  << (moved != juce::File() ? records::ActivityEntry::path (moved) : records::ActivityEntry::Field { records::ActivityEntry::PartKind::text, "(none)" })
                                  << ". No audio was deleted.");
    message = "Held clips released. Their records were kept in the EDIT folder.";
    heldClipCount (true);
    return true;
}

// Lists entries of every kind, whereas hasUnfinishedEditChanges counts only those of kind record.
juce::StringArray EditHolds::unfinishedChangeLines() const
{
    juce::StringArray lines;
    for (const auto& e : collectEditRecoveryEntries (editFolder))
        lines.add (describeEditRecoveryEntry (e));
    return lines;
}

juce::String EditHolds::releaseQuestion (const juce::StringArray& otherLines) const
{
    auto lines = unfinishedChangeLines();
    // The flag has no record to describe, so it gets its own line, but only when the disk yields
    // none. An empty return value means there is nothing to ask about.
    if (lines.isEmpty() && unverifiedThisRun.load())
        lines.add ("An EDIT result in this session could not be recorded");
    lines.addArray (otherLines);
    if (lines.isEmpty())
        return {};
    juce::String list;
    for (const auto& line : lines)
        list << "\n- " << line;
    return "These changes didn't finish:\n" + list
           + "\n\nYour audio is safe: nothing is deleted. Check each clip in Live first, then clear them so Vexmora can change them again.";
}

// Looks only at the cache, so it costs no disk access but can lag behind a refresh and ignores
// unverifiedThisRun. Use findEditHold to decide whether a clip may be changed.
bool EditHolds::cacheHoldsClip (const EditCommandClip& clip) const
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    for (const auto& e : holdCache)
        if (e.blocksClip (clip.trackIndex, clip.startBeats, clip.lengthBeats))
            return true;
    return false;
}
} // namespace vexmora::editflow
