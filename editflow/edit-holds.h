#pragma once

#include "edit/edit-module.h"
#include "editflow/edit-command-clip.h"
#include "editflow/edit-recovery.h"
#include "workflow/workflow-host.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

namespace vexmora::editflow
{
// The clips EDIT holds: the recovery records in the EDIT folder that did not reach a verified
// end, the run whose result could not be recorded (every clip held), the hold messages, the
// cached count for the window, and the user's release.
//
// Threads:
// - Any thread: findEditHold, editHoldMessage, heldClipCount, isUnverifiedThisRun,
//   hasUnfinishedEditChanges, unfinishedChangeLines, releaseQuestion (they read the disk).
// - Message thread: writeEditRecovery, updateEditRecovery, noteUncertainResult, release,
//   cacheHoldsClip. The cache is replaced only there.
class EditHolds
{
public:
    EditHolds (workflow::WorkflowHost& host, juce::File editFolder, std::function<void()> holdsChanged);

    bool findEditHold (int trackIndex, double startBeats, double lengthBeats, EditRecoveryEntry* holder) const;
    // Logs the hold and returns the sentence that refuses the clip.
    juce::String editHoldMessage (const EditRecoveryEntry& entry);
    // The count of the cache; refresh lists the disk and replaces the cache on the message thread.
    int heldClipCount (bool refresh);
    bool isUnverifiedThisRun() const { return unverifiedThisRun.load(); }
    bool hasUnfinishedEditChanges() const;
    juce::StringArray unfinishedChangeLines() const;
    juce::String releaseQuestion (const juce::StringArray& otherLines) const;

    // The session's change handed to Live: another clip's unfinished record is set aside first.
    // False when it could not be; setAsideFailed tells which step failed.
    bool writeEditRecovery (storage::RecoveryState state, const edit::EditModule::SessionSpec& session, const juce::String& operationId,
                            const juce::String& newFile);
    bool setAsideFailed() const { return lastSetAsideFailed; }
    void updateEditRecovery (const juce::String& operationId, storage::RecoveryState state);
    // A result ended uncertain: a record holds its clip, or else nothing recorded it and every
    // clip is held until the user releases.
    void noteUncertainResult (const EditCommandClip& clip);
    // Moves the records into "discarded" and lets every clip go (then calls released, before
    // the release is logged); the message for the user.
    bool release (juce::String& message, const std::function<void()>& released);
    // The cached list holds the clip (the page's "unfinished" mark).
    bool cacheHoldsClip (const EditCommandClip& clip) const;

private:
    void log (const juce::String& text) { host.appendActivity (text); }
    void log (const records::ActivityEntry& entry) { host.appendActivity (entry); }

    workflow::WorkflowHost& host;
    const juce::File editFolder;
    const std::function<void()> holdsChanged;

    std::atomic<bool> unverifiedThisRun { false };
    bool lastSetAsideFailed = false;          // message thread
    std::vector<EditRecoveryEntry> holdCache; // message thread
    std::atomic<int> holdCount { 0 };
};
} // namespace vexmora::editflow
