#pragma once

#include "records/bridge-records.h"
#include "storage/recovery-record.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <vector>

// The checks and sentences that Commit, Revert and the verification of Live's result share.
// Plain functions of their arguments (they read files but keep no state): any thread.

namespace vexmora::alignflow
{
// Every file the record names is still exactly the recorded one; else false with the refusal.
// revert words the source and Guide refusals for a Revert.
bool validateReplacementPreconditions (const storage::RecoveryRecord& record, juce::String& refusal, bool revert = false);

// The sentence a failed Commit (or Revert) puts into the reply, from its raw failure text;
// safe: the prepared Dub is known to be intact.
juce::String alignErrorForUser (const juce::String& raw, bool safe);
// The same for a Revert: its refusals never speak of Commit.
juce::String revertErrorForUser (const juce::String& raw, bool safe);

// What the user is told when a Commit or Revert ends with a record left unfinished: the way
// out is the window's Clear unfinished changes, which a restart is not.
inline const juce::String wayOutOfUnfinished ("Check the Dub in Live, then use Troubleshooting > Clear unfinished changes.");
inline const juce::String commitTimedOutSentence ("Commit timed out. Audio was kept. " + wayOutOfUnfinished);
// A Commit the message thread did not reach in time: it never runs.
inline const juce::String commitNotStartedSentence ("Commit could not start in time. No Live clip was changed. Press Commit again.");

// The Dub's label, shortened to 28 characters with an ellipsis.
juce::String shortDubLabel (const vexmora::records::LiveSession& session, int dubNumber);

// Live's clip C is where the record R put it (and, when strict, has the captured clip state).
bool observedClipMatches (const storage::RecoveryRecord& record, const records::LiveClip& clip, bool strict = true);
// ... and plays exactly the expected file.
bool observedReplacementMatches (const storage::RecoveryRecord& record, const records::LiveClip& clip, const juce::String& expectedPath,
                                 const storage::FileSignature& expected, bool strict);

// The row Live gets for one Dub of a replacement; a Revert names no commit path and no Live
// clip path.
records::ReplacementItem replacementRowFor (int dubNumber, const storage::RecoveryRecord& record, bool isRevert);
// The reply's own fields for one Dub (the first of a group).
void describeReplacement (records::CommandResponse& reply, const records::ReplacementItem& row);
} // namespace vexmora::alignflow
