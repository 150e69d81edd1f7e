#pragma once

#include "records/activity-entry.h"
#include "records/bridge-records.h"
#include "records/device-numbers.h"

#include <juce_core/juce_core.h>

// Small rules about an ALIGN session that every ALIGN step uses: the key that names its working
// folder, the labels of its Dubs, the text that describes a clip, the identity of a Guide and
// Dub selection, when two clips are the same, and which numbers from the device can be used.
// Plain functions of their arguments: any thread.

// Beat positions from the device are compared with this much slack, so 16.05 - 16 counts as
// 0.05 beats although the doubles differ by a little more.
constexpr double beatTolerance = 1e-9;

// The Dub's lifecycle id, else the Guide's, else "legacy"; whether or not the roles are set.
juce::String recoveryKey (const bridge::LiveSession& session);

// The name of Dub n when that Dub exists and has one, else "Dub " + n.
juce::String dubLabel (const bridge::LiveSession& session, int dubNumber);

// name on "track" @ 16.00 beats, 8.50 beats long [file.wav], the names marked
ActivityEntry describeClip (const bridge::LiveClip& clip);

// The identity of a Guide and Dub selection (empty without both): files, positions, lengths
// and the two lifecycle ids. Numbers have four decimals, halves rounded away from zero.
juce::String alignmentSelectionKey (const bridge::LiveSession& session);
juce::String fourDecimalsHalfAwayFromZero (double value);

// Two clips of one session are the same clip: equal non-empty clip ids, or the same track with
// starts less than 0.05 beats apart.
bool isSameSessionClip (const bridge::LiveClip& a, const bridge::LiveClip& b);

// The clip is the one open in EDIT: on its track, and the same clip id or starts at most 0.05
// beats apart.
bool isOpenEditClip (const bridge::LiveClip& clip, int editTrackIndex, double editStartBeats, const juce::String& editClipId);

// Empty when every number of the request and its candidate session can be used; otherwise the
// sentence that refuses the edit.
juce::String deviceNumberRefusal (const bridge::CommandRequest& request, const bridge::LiveSession& candidate);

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
