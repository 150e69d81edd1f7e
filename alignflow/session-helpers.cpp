/*
 * Derives the keys, labels, log texts and limits that ALIGN's steps share, from a session or
 * request alone and without keeping state. The recovery key picks the session's files, while the
 * selection key tells whether the same clips are still in the same places. Number checks return an
 * empty string for "usable" and a sentence for the user otherwise.
 */
#include "alignflow/session-helpers.h"

#include <cmath>

namespace vexmora::alignflow
{
// The Dub's id goes before the Guide's. Sessions with neither id share the key "legacy", so the
// key alone does not tell them apart.
juce::String recoveryKey (const vexmora::records::LiveSession& session)
{
    if (session.dub.lifecycleId.isNotEmpty())
        return session.dub.lifecycleId;
    if (session.guide.lifecycleId.isNotEmpty())
        return session.guide.lifecycleId;
    return "legacy";
}

storage::SessionFiles sessionFiles (const storage::StorageLayout& storage, const vexmora::records::LiveSession& session)
{
    return storage.sessionFiles (session, recoveryKey (session));
}

// Dub 3 is extraDubs[1]. A number without a clip, or a clip without a name, gives "Dub 3", so the
// label is never empty.
juce::String dubLabel (const vexmora::records::LiveSession& session, int dubNumber)
{
    if (dubNumber >= 1 && session.hasDub)
    {
        const records::LiveClip* clip = nullptr;
        if (dubNumber == 1)
            clip = &session.dub;
        else if ((size_t) (dubNumber - 2) < session.extraDubs.size())
            clip = &session.extraDubs[(size_t) (dubNumber - 2)];
        if (clip != nullptr && clip->name.isNotEmpty())
            return clip->name;
    }
    return "Dub " + juce::String (dubNumber);
}

records::ActivityEntry describeClip (const records::LiveClip& clip)
{
    records::ActivityEntry text;
    text << records::ActivityEntry::clipName (clip.name) << " on \"" << records::ActivityEntry::trackName (clip.track) << "\" @ "
         << juce::String (clip.startBeats, 2) << " beats, " << juce::String (clip.lengthBeats, 2) << " beats long";
    // Both separators are cut in turn, so just the file's name reaches the log: "C:\Set\voice.wav"
    // becomes "voice.wav".
    if (clip.filePath.isNotEmpty())
        text << " [" << records::ActivityEntry::audioFileName (clip.filePath.fromLastOccurrenceOf ("/", false, false).fromLastOccurrenceOf ("\\", false, false)) << "]";
    return text;
}

// 0.03125 scales to 312.5, rounds to 313 and gives "0.0313"; -0.03125 gives "-0.0313". A value
// that rounds to zero loses its minus sign, so -0.00001 and 0 yield the same text.
juce::String fourDecimalsHalfAwayFromZero (double value)
{
    if (! std::isfinite (value))
        return juce::String (value);
    // Scaled to whole ten-thousandths first: std::round takes halves away from zero, and the
    // digits are then written from the integer, so no printf rounding (halves to even) applies.
    const double scaled = std::round (std::abs (value) * 10000.0);
    // Larger values would not fit the 64-bit integer below.
    if (scaled >= 9.0e18)
        return juce::String (value, 4);
    const auto units = (juce::int64) scaled;
    const auto fraction = juce::String (units % 10000).paddedLeft ('0', 4);
    return (value < 0.0 && units != 0 ? "-" : "") + juce::String (units / 10000) + "." + fraction;
}

// Empty unless both roles are filled. Extra Dubs add their places in order, so swapping two of
// them changes the key.
juce::String alignmentSelectionKey (const vexmora::records::LiveSession& session)
{
    if (! (session.hasGuide && session.hasDub))
        return {};
    const auto place = [] (const records::LiveClip& c) {
        return c.filePath + "|" + fourDecimalsHalfAwayFromZero (c.startBeats) + "|" + fourDecimalsHalfAwayFromZero (c.lengthBeats);
    };
    auto key = place (session.guide) + "||" + place (session.dub) + "||" + session.dub.lifecycleId + "|" + session.guide.lifecycleId;
    for (const auto& extra : session.extraDubs)
        key << "||" << place (extra);
    return key;
}

juce::String deviceNumberRefusal (const records::CommandRequest& request, const vexmora::records::LiveSession& candidate)
{
    using L = records::DeviceNumberLimits;
    if (! std::isfinite (request.tempo) || request.tempo > L::maxTempo)
        return "Live reported a tempo ALIGN cannot use. Check the Set's tempo, then try again.";
    // Every clip is converted to Live's rate: only a rate Live runs at is taken (0 is none yet).
    if (candidate.sampleRate != 0.0 && records::liveSampleRateOf (candidate.sampleRate) == 0.0)
        return "Live reported a sample rate ALIGN cannot use. Check Live's audio settings, then try again.";

    const auto check = [] (bool present, const records::LiveClip& clip, const juce::String& label) -> juce::String {
        if (! present)
            return {};
        if (const auto what = records::unusableClipNumber (clip); what.isNotEmpty())
            return "Live reported a " + what + " for " + label + " that ALIGN cannot use. Set the clip again.";
        return {};
    };
    if (auto s = check (candidate.hasGuide, candidate.guide, "the Guide"); s.isNotEmpty())
        return s;
    // Stops at the first bad clip. The main Dub is called "the Dub", extra ones by their clip name
    // or number.
    for (int n = 1; n <= candidate.dubCount(); ++n)
    {
        const auto& clip = n == 1 ? candidate.dub : candidate.extraDubs[(size_t) (n - 2)];
        if (auto s = check (true, clip, n == 1 ? juce::String ("the Dub") : dubLabel (candidate, n)); s.isNotEmpty())
            return s;
    }
    return {};
}

// Allows two seconds per second of audio plus 20 seconds: two Dubs of 90 s give 2 * 90 * 2000 +
// 20000 = 380000 ms before the limits apply. Clamping happens in double, ahead of the cast, so
// huge lengths cannot overflow.
juce::int64 commitWaitMilliseconds (int dubCount, double longestDubSeconds)
{
    if (! std::isfinite (longestDubSeconds) || longestDubSeconds <= 0.0)
        return minCommitWaitMs;
    const double limit = std::ceil ((double) juce::jmax (1, dubCount) * longestDubSeconds * 2000.0 + 20000.0);
    if (limit <= (double) minCommitWaitMs)
        return minCommitWaitMs;
    if (limit >= (double) maxCommitWaitMs)
        return maxCommitWaitMs;
    return (juce::int64) limit;
}

// Whole ids are compared, so an unlisted integration counts as taking one Dub.
bool isMultiDubIntegration (const std::string& integrationId)
{
    return integrationId == "integration.synchroarts.vocalign-pro.vst3" || integrationId == "integration.synchroarts.vocalign-standard.vst3"
           || integrationId == "integration.synchroarts.vocalign-7.vst3";
}
} // namespace vexmora::alignflow
