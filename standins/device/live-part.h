#pragma once

#include "standins/device/set-description.h"

#include <juce_core/juce_core.h>

#include <functional>

// What Live does once Vexmora answers a Commit or Revert with "applying": replace each Dub
// clip's audio in the Set (one Dub at a time for a group) and report each outcome with
// "commitResult" or "revertResult", carrying the clip as Live now shows it. A switch makes it
// misbehave in one of the ways a replacement can end without proof. One object belongs to one
// thread.
namespace device
{
enum class Misbehaviour
{
    none,
    refuse,               // Live refuses: nothing changes, reported as unchanged
    reportFailure,        // nothing changes, reported as a failure
    successWithoutChange, // reported as done, but the clip still plays its old file
    changeToAnotherFile,  // the clip now plays some other file, reported as done
    reportTwice,          // every report is sent twice
    reportLate,           // reports after lateMs
    refuseLate,           // as refuse, reported after lateMs
    neverReport           // replaces the file but never reports
};

// "refuse", "report-failure", ...; false for an unknown name.
bool misbehaviourFromName (const juce::String& name, Misbehaviour& out);

class LivePart
{
public:
    using Send = std::function<bool (const juce::String& cmd, const juce::String& members, juce::var& reply, juce::String& error)>;

    LivePart (SetDescription& set, juce::String lifecycleId) : liveSet (set), lifecycle (std::move (lifecycleId)) {}

    Misbehaviour misbehaviour = Misbehaviour::none;
    // The misbehaviour starts with this row of a group (1: the first); the rows before go well.
    int misbehaveFromRow = 1;
    int lateMs = 3000;
    // When set, a late report waits for this file to exist instead (at most lateUntilLimitMs):
    // a test orders the report after its own step, whatever the machine's speed.
    juce::File lateUntil;
    int lateUntilLimitMs = 120000;
    // Live stops dead after replacing this many Dubs, before it reports (-1: never).
    int stopAfter = -1;

    // Plays Live's part for the reply of "commit" or "revert"; every result's reply is kept in
    // resultReplies. False (with the reason) when the reply was not "applying" or the Set has
    // no such clip.
    bool apply (const juce::var& reply, bool isRevert, const Send& send, juce::String& error);

    juce::Array<juce::var> resultReplies;

private:
    void waitBeforeLateReport() const;

    SetDescription& liveSet;
    juce::String lifecycle;
};
} // namespace device
