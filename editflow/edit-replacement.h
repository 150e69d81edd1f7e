#pragma once

#include "editflow/edit-context.h"

#include <functional>

namespace vexmora::editflow
{
// EDIT's replacement in Live: Commit and Revert prepare the file through the EDIT module, record
// the change and begin the program's one LiveReplacement for the requesting device; Live's
// result is verified by the module, settles the record and finishes the replacement; one that
// never comes is ended by its watchdog as uncertain (overdue), and that device's late result is
// still taken. The replacement's state is the LiveReplacement's: nothing here keeps a copy.
//
// Threads: replace and result run on bridge workers, their module and record steps in jobs on
// the message thread (applyEditReplacement, runEditResultJob); notHandedOver on a bridge worker.
// checkPendingReplacement and deviceGone: message thread. acceptsResultFrom: any thread.
class EditReplacement
{
public:
    EditReplacement (const EditContext& context, std::function<void()> refreshPageToUse)
        : edit (context), refreshPage (std::move (refreshPageToUse))
    {
    }

    // "editCommit" and "editRevert".
    records::CommandResponse replace (const records::CommandRequest& request, records::CommandResponse reply);
    // "editCommitResult" and "editRevertResult".
    records::CommandResponse result (const records::CommandRequest& request, records::CommandResponse reply);
    // The "applying" answer of "editCommit" or "editRevert" never reached the device: Live was
    // asked nothing, so the change ends as stopped before Live and the record as it was.
    void notHandedOver (const records::CommandRequest& request, const records::CommandResponse& reply);
    // The handed-over replacement belongs to this device: its result is taken even after the
    // watchdog ended it (a result is never refused once handed over).
    bool acceptsResultFrom (const juce::String& lifecycleId) const;
    // Ends a replacement that outlived the commit controller's wait as uncertain.
    void checkPendingReplacement();
    // The lease of this device has ended for good (past its reconnect grace): a replacement
    // handed to it ends at once, as its watchdog would end it.
    void deviceGone (const juce::String& lifecycleId);

private:
    void applyEditReplacement (const records::CommandRequest& request, bool isRevert, const std::shared_ptr<EditJob>& job,
                               const juce::File& setPath);
    // Judges Live's result and settles the record, the hold and the replacement, whether or
    // not the worker still waits; unchanged: Live reported the clip left as it was.
    void runEditResultJob (const juce::String& operationId, const edit::EditCommitController::LiveResult& live,
                           const std::shared_ptr<EditJob>& job, bool isRevert, bool unchanged, EditCommandClip clip);
    // The change ends before Live was asked: the module's wait ends as stopped, and a record
    // written for it goes back to what the clip still is. why: what happened to the change
    // ("never reached the Live device").
    void endBeforeLive (const juce::String& operation, bool isRevert, bool recorded, const juce::String& why);
    // The replacement ended without Live's result: the record becomes uncertain.
    void settleUnreported (const juce::String& operation, const juce::String& line);
    void log (const juce::String& text) { edit.host.appendActivity (text); }

    const EditContext edit;
    const std::function<void()> refreshPage;
};
} // namespace vexmora::editflow
