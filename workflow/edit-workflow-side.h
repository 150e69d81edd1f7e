#pragma once

#include "records/bridge-records.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace vexmora::workflow
{
// The EDIT workflow as ALIGN and the window's command router see it: its commands (the router
// hands them over), and the clips it holds (ALIGN asks before it changes a clip).
// Threads: any thread (the bridge workers ask).
class EditWorkflowSide
{
public:
    virtual ~EditWorkflowSide() = default;

    // Every command whose name begins with "edit"; the reply goes to the device unchanged.
    virtual records::CommandResponse handleEditBridgeAction (const records::CommandRequest& request) = 0;
    // The "applying" answer to "editCommit" or "editRevert" never reached the device.
    virtual void handOverNotDelivered (const records::CommandRequest& request, const records::CommandResponse& reply) = 0;

    virtual bool isWarpedPreparationBusy() const = 0;
    virtual bool isWarpedPreparationUncertain() const = 0;
    virtual bool isWarpedLockedClip (int trackIndex, double startBeats, double lengthBeats) const = 0;

    // An unfinished EDIT change holds this clip: true with the sentence for the user (the hold
    // is logged as the sentence is made).
    virtual bool findEditHold (int trackIndex, double startBeats, double lengthBeats, juce::String& sentence) = 0;

    // The clip open in an EDIT session, if one is open.
    struct OpenClip
    {
        int trackIndex = -1;
        double startBeats = 0.0;
        juce::String clipId;
    };
    virtual std::optional<OpenClip> openEditClip() const = 0;

    // An EDIT change of this run or on disk is unfinished or could not be recorded (the
    // warped preparation's lock does not count).
    virtual bool hasUnfinishedEditChanges() const = 0;
};
} // namespace vexmora::workflow
