/*
 * Compares a recovery record with the files on disk and with the clip Live reports, and turns raw
 * failure text into sentences for the user. The preconditions check the record's files; the
 * observed-clip checks judge what Live plays, going from cheap field comparisons to reading the
 * file. The rows sent to Live are built from the same record, so what Live is asked to do and what
 * is later checked come from one source. No result is kept between calls, so files are read again
 * on each check.
 */
#include "alignflow/replacement-checks.h"

#include "alignflow/session-helpers.h"
#include "core/json-text.h"
#include "core/plain-text.h"
#include "platform/path-rules.h"
#include "platform/thread-check.h"

#include <juce_events/juce_events.h>

#include <algorithm>

#include <cmath>

namespace vexmora::alignflow
{
namespace
{
// Beats and gains arrive from the device as decimals; a difference printed as 0.08 may be a
// hair above it as a double.
constexpr double comparisonSlack = 1e-9;

// The limit itself still passes: 4.08 against 4.0 differs by slightly more than 0.08 as a double,
// and the slack absorbs that. A NaN on either side compares false and so counts as a mismatch.
bool within (double a, double b, double limit) { return std::abs (a - b) <= limit + comparisonSlack; }

// An empty path is a mismatch, so a record that names no file cannot pass a check that needs one.
bool matchesAt (const juce::String& path, const storage::FileSignature& signature)
{
    return path.isNotEmpty() && storage::fileMatchesSignatureAndPath (juce::File (path), signature);
}

// Works in three steps: a text that already says what happened is returned as it is, otherwise the
// first matching rule replaces it, and then a closing remark about Live is added. A text that no
// rule matches keeps its raw wording and still gets the remark.
juce::String errorForUser (const juce::String& raw, bool safe, bool revert)
{
    const auto t = raw.toLowerCase();
    const juce::String action = revert ? "Revert" : "Commit";
    struct Rule
    {
        juce::StringArray words;
        juce::String sentence;
    };
    // The words are searched in the lower-cased text, so they must be written in lower case here
    // or they never match. Order matters because the first hit wins: a text with both "sample
    // rate" and "prepared dub changed" gets the sample rate sentence.
    const Rule rules[] = {
        { { "finish the current", "operation is busy" }, "ALIGN is busy. Wait for the current operation to finish, then try again." },
        { { "sample rate" }, "Guide and Dub use different sample rates. Convert the clips in Live, then try again." },
        { { "writable", "write access", "could not protect" }, "ALIGN could not save its protected audio copy. Check free disk space, then try again." },
        { { "could not render", "offline render", "could not create output", "could not write rendered" },
          "ALIGN could not render the aligned Dub. Match the clips in VocAlign, then try Commit again." },
        { { "align in vocalign" }, "Match the clips in VocAlign, then press Commit." },
        { { "prepared dub changed" }, revert ? "The prepared Dub changed, so Revert stopped. Set Dub again before retrying." : "The prepared Dub changed, so Commit stopped. Set Dub again before retrying." },
        { { "prepared guide changed" }, "The prepared Guide changed, so " + action + " stopped. Set Guide and Set Dub again." },
        { { "selected dub no longer matches" }, "The selected Dub changed, so " + action + " stopped. Set Dub again before retrying." },
        { { "dub clip identity" }, "The Dub clip identity is incomplete. Set Dub again before Commit." },
        { { "prepared audio could not be validated" }, "ALIGN could not validate the prepared audio. Set Guide and Set Dub again." },
        { { "could not choose a distinct aligned output" }, "ALIGN could not prepare a distinct aligned Dub. Restart Vexmora, then try Commit again." },
        { { "fresh aligned render could not be validated" }, "ALIGN could not verify the aligned Dub. Match in VocAlign, then try Commit again." },
        { { "recovery record", "recovery storage" }, "ALIGN could not verify its recovery state. Restart Vexmora, then set Dub again." },
        { { "could not verify the protected prepared dub" }, "ALIGN could not verify the protected prepared Dub. Set Dub again before retrying." },
        { { "no prepared dub" }, "Revert could not find a prepared Dub. Set Dub again, then try Revert." },
    };
    const char* finished[] = { "No Live clip was changed", "No Live change was made", "prepared Dub is safe", "Revert is blocked", "protect your audio" };
    // A text that already tells the user what happened to Live and the audio is a sentence
    // of its own (with a group's "Dub n: " in front).
    for (const char* kept : finished)
        if (raw.containsIgnoreCase (kept))
            return raw;
    auto sentence = raw;
    for (const auto& rule : rules)
    {
        bool hit = false;
        for (const auto& w : rule.words)
            hit = hit || t.contains (w);
        if (hit)
        {
            sentence = rule.sentence;
            break;
        }
    }
    for (const char* kept : finished)
        if (sentence.containsIgnoreCase (kept))
            return sentence;
    // These failures cast doubt on the prepared files or the selection, so the remark leaves out
    // the promise about the prepared Dub even when safe is true. "Prepared Dub changed" in a
    // Commit therefore ends with just "No Live clip was changed."
    for (const char* words : { "prepared dub changed", "prepared guide changed", "selected dub no longer matches",
                               "could not verify the protected prepared dub", "no prepared dub" })
        if (t.contains (words))
            return sentence + " No Live clip was changed.";
    return sentence + (safe ? " No Live clip was changed; the prepared Dub is safe." : " No Live clip was changed.");
}
} // namespace

// The first mismatch in the order prepared, source, Guide, active, pending supplies the refusal,
// so a record with several changed files reports one. The Guide and the pending file are checked
// only when their signatures are complete, since a record may lack them. On success the refusal is
// left as the caller passed it.
bool validateReplacementPreconditions (const storage::RecoveryRecord& r, juce::String& refusal, bool revert)
{
    if (! matchesAt (r.preparedPath, r.prepared))
        refusal = "The prepared Dub changed or is missing. Revert is blocked to protect your audio.";
    else if (! matchesAt (r.source.path, r.source))
        refusal = revert ? "The prepared Live Dub changed. Revert is blocked to protect your audio."
                         : "The prepared Live Dub changed. Commit is blocked to protect your audio.";
    else if (r.guide.isComplete() && ! matchesAt (r.guide.path, r.guide))
        refusal = revert ? "The prepared Guide changed. Revert is blocked until the clips are set again."
                         : "The prepared Guide changed. Commit is blocked until the clips are set again.";
    else if (! matchesAt (r.activePath, r.active))
        refusal = "The active ALIGN Dub changed or is missing. Revert is blocked to protect your audio.";
    else if (r.pendingPath.isNotEmpty() && r.pending.isComplete() && ! matchesAt (r.pendingPath, r.pending))
        refusal = "A pending ALIGN render is incomplete. Files were kept and no Live clip was changed.";
    else
        return true;
    return false;
}

juce::String alignErrorForUser (const juce::String& raw, bool safe) { return errorForUser (raw, safe, false); }
juce::String revertErrorForUser (const juce::String& raw, bool safe) { return errorForUser (raw, safe, true); }

juce::String shortDubLabel (const vexmora::records::LiveSession& session, int dubNumber)
{
    const auto label = dubLabel (session, dubNumber);
    if (label.length() <= 28)
        return label;
    // 27 characters and the ellipsis make 28. Trimming keeps a space from standing before the
    // ellipsis, so the result can be shorter: a cut whose last character is a single space gives
    // 27 in all.
    return core::text::trimmedEnd (label.substring (0, 27)) + juce::String::charToString ((juce::juce_wchar) 0x2026);
}

records::ReplacementItem replacementRowFor (int dubNumber, const storage::RecoveryRecord& r, bool isRevert)
{
    records::ReplacementItem row;
    row.dubNumber = dubNumber;
    if (! isRevert)
    {
        row.commitPath = r.pendingPath;
        // The captured Live clip path belongs to the clip as it was while the source file was
        // active. Once another file is active, after an earlier Commit for instance, it no longer
        // describes the clip and stays empty.
        if (vexmora::platform::isSameFilePath (r.activePath, r.source.path))
            row.expectedLiveClipPath = r.clipSnapshot.liveClipPath;
    }
    row.backupPath = r.preparedPath;
    row.expectedPath = r.activePath;
    // The pending path is the file to switch to in both directions; a Revert leaves commitPath
    // empty but still needs this target.
    row.targetPath = r.pendingPath;
    row.trackIndex = r.trackIndex;
    row.startBeats = r.startBeats;
    row.clipName = r.clipSnapshot.name;
    return row;
}

// The Dub number is not copied; a caller that needs it in the reply sets it itself.
void describeReplacement (records::CommandResponse& reply, const records::ReplacementItem& row)
{
    reply.commitPath = row.commitPath;
    reply.backupPath = row.backupPath;
    reply.expectedPath = row.expectedPath;
    reply.expectedLiveClipPath = row.expectedLiveClipPath;
    reply.targetPath = row.targetPath;
    reply.trackIndex = row.trackIndex;
    reply.startBeats = row.startBeats;
    reply.clipName = row.clipName;
}

// Track, arrangement position and length must fit in either mode; strict adds name, gain, colour,
// mute and pitch. An empty recorded track name skips the name comparison and leaves the track
// index to decide.
bool observedClipMatches (const storage::RecoveryRecord& r, const records::LiveClip& c, bool strict)
{
    if (c.trackIndex != r.trackIndex)
        return false;
    if (r.trackName.isNotEmpty() && c.track != r.trackName)
        return false;
    if (! c.isArrangement)
        return false;
    // A negative start is refused before the tolerance applies: with a recorded start of 0, a clip
    // at -0.05 fails although it lies within 0.08. With a recorded start of 16, 16.05 passes and
    // 16.1 does not.
    if (c.startBeats < 0.0 || ! within (c.startBeats, r.startBeats, 0.08))
        return false;
    if (c.lengthBeats <= 0.0 || ! within (c.lengthBeats, r.lengthBeats, 0.2))
        return false;
    // Without a captured clip state there is nothing to compare further, so a strict call then
    // accepts on track, position and length alone.
    if (! strict || ! r.clipSnapshot.stateCaptured)
        return true;
    const auto& s = r.clipSnapshot;
    if (c.name != s.name || ! within (c.gain, s.gain, 0.01))
        return false;
    // A negative recorded colour is not compared.
    if (s.color >= 0 && c.color != s.color)
        return false;
    return c.muted == s.muted && c.pitchCoarse == s.pitchCoarse && c.pitchFine == s.pitchFine;
}

// The path and clip fields are compared first and the file on disk last, so a wrong clip is
// refused without touching the disk. The signature is checked at the expected path, which the
// first test has shown to be the clip's own file.
bool observedReplacementMatches (const storage::RecoveryRecord& r, const records::LiveClip& c, const juce::String& expectedPath,
                                 const storage::FileSignature& expected, bool strict)
{
    if (c.filePath.isEmpty() || expectedPath.isEmpty() || ! vexmora::platform::isSameFilePath (c.filePath, expectedPath))
        return false;
    if (! observedClipMatches (r, c, strict))
        return false;
    return storage::fileMatchesSignatureAndPath (juce::File (expectedPath), expected);
}
} // namespace vexmora::alignflow
