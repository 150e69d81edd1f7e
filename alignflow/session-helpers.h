#pragma once

#include "records/activity-entry.h"
#include "records/bridge-records.h"
#include "records/device-numbers.h"
#include "storage/session-files.h"
#include "storage/storage-layout.h"

#include <juce_core/juce_core.h>

// Small rules about an ALIGN session that every ALIGN step uses: the key that names its working
// folder, the labels of its Dubs, the text that describes a clip, the identity of a Guide and
// Dub selection, and which numbers from the device can be used (whether two clips are one is
// workflow/same-clip.h). Plain functions of their arguments: any thread.

namespace vexmora::alignflow
{
// The Dub's lifecycle id, else the Guide's, else "legacy"; whether or not the roles are set.
juce::String recoveryKey (const vexmora::records::LiveSession& session);
// The files of the session's folder under that key, for a command to work out once and hand on.
storage::SessionFiles sessionFiles (const storage::StorageLayout& storage, const vexmora::records::LiveSession& session);

// The name of Dub n when that Dub exists and has one, else "Dub " + n.
juce::String dubLabel (const vexmora::records::LiveSession& session, int dubNumber);

// name on "track" @ 16.00 beats, 8.50 beats long [file.wav], the names marked
records::ActivityEntry describeClip (const records::LiveClip& clip);

// The identity of a Guide and Dub selection (empty without both): files, positions, lengths
// and the two lifecycle ids. Numbers have four decimals, halves rounded away from zero.
juce::String alignmentSelectionKey (const vexmora::records::LiveSession& session);
juce::String fourDecimalsHalfAwayFromZero (double value);

// Empty when every number of the request and its candidate session can be used; otherwise the
// sentence that refuses the edit.
juce::String deviceNumberRefusal (const records::CommandRequest& request, const vexmora::records::LiveSession& candidate);

// How long a bridge worker waits for a commit job: 20000 ms, or the ceiling of
// max(1, Dubs) × the longest Dub's seconds × 2000 + 20000 when that is longer; never more than
// maxCommitWaitMs.
constexpr juce::int64 minCommitWaitMs = 20000;
constexpr juce::int64 maxCommitWaitMs = 24LL * 3600 * 1000;
juce::int64 commitWaitMilliseconds (int dubCount, double longestDubSeconds);

// The three alignment integrations that take several Dubs at once.
bool isMultiDubIntegration (const std::string& integrationId);
// At most this many Dubs in a session while such an integration is active.
constexpr int maxSessionDubs = 8;
} // namespace vexmora::alignflow
