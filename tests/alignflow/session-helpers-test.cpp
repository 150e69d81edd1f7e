/*
 * Checks the pure helpers that turn a live session and its clips into keys, labels, waits,
 * refusals and padding, by comparing them with literal results. The sessions are built in memory,
 * so no test depends on files or on another test. Two fields work together throughout: the main
 * Dub sits in its own field and counts as Dub 1, while the extra Dubs sit in a list and count from
 * 2. The tables run their rows through one call, and most name the failing value or row in the
 * failure message.
 */
#include "alignflow/session-helpers.h"
#include "alignflow/shared-timeline.h"

#include <gtest/gtest.h>

namespace
{
// Fills only the fields these tests vary and leaves the rest of the clip at its defaults. A test
// that needs a name, a padding or a lifecycle id sets it on the returned copy.
vexmora::records::LiveClip clipAt (const juce::String& file, double start, double length, int track = -1, const juce::String& id = {})
{
    vexmora::records::LiveClip c;
    c.filePath = file;
    c.startBeats = start;
    c.lengthBeats = length;
    c.trackIndex = track;
    c.clipId = id;
    return c;
}
} // namespace

TEST (SessionHelpers, SelectionKeyNamesFilesPositionsAndLifecycles)
{
    vexmora::records::LiveSession s;
    s.hasGuide = s.hasDub = true;
    s.guide = clipAt ("G", 4.0, 8.0);
    s.dub = clipAt ("D", 4.5, 8.0);
    s.guide.lifecycleId = "g1";
    s.dub.lifecycleId = "d1";
    // The Guide's file, start and length come first, then the Dub's, but the lifecycle ids follow
    // in the opposite order, Dub before Guide. Swapping them would change the key for an unchanged
    // selection.
    EXPECT_EQ (vexmora::alignflow::alignmentSelectionKey (s), "G|4.0000|8.0000||D|4.5000|8.0000||d1|g1");

    s.extraDubs.push_back (clipAt ("E", 1.03125, 2.0));
    // An extra Dub is appended after the lifecycle ids, so the part of the key before it stays as
    // it was. Its start of 1.03125 lies exactly halfway between two four-decimal values and goes
    // up to 1.0313.
    EXPECT_EQ (vexmora::alignflow::alignmentSelectionKey (s), "G|4.0000|8.0000||D|4.5000|8.0000||d1|g1||E|1.0313|2.0000");

    // Without a main Dub there is no key at all, even though the Guide and an extra Dub are still
    // present.
    s.hasDub = false;
    EXPECT_EQ (vexmora::alignflow::alignmentSelectionKey (s), "");
}

// The selection key rounds halves away from zero; sample positions round halves to even.
TEST (SessionHelpers, EachPlaceKeepsItsOwnRoundingRule)
{
    const struct
    {
        // 1.03125 is exact in binary, so it is a true tie: half to even would give 1.0312. The
        // negative twin shows that ties move away from zero, not upwards, and -0.00004 must lose
        // its sign, or zero would have two different keys.
        double value;
        const char* key;
    } keys[] = { { 1.5, "1.5000" }, { 12.0, "12.0000" }, { 1.03125, "1.0313" }, { -1.03125, "-1.0313" }, { 2.00005, "2.0001" }, { -0.00004, "0.0000" }, { 0.0, "0.0000" } };
    for (const auto& k : keys)
        EXPECT_EQ (vexmora::alignflow::fourDecimalsHalfAwayFromZero (k.value), juce::String (k.key)) << k.value;

    // One sample per beat at 1 Hz: the lead is the beat difference rounded half to even.
    const struct
    {
        // The ties 0.5 and 2.5 go down to 0 and 2, while 1.5 and 3.5 go up to 2 and 4. A negative
        // difference of -3 beats gives a lead of 0, not a negative sample count.
        double beats;
        juce::int64 samples;
    } leads[] = { { 0.5, 0 }, { 1.5, 2 }, { 2.5, 2 }, { 3.5, 4 }, { -3.0, 0 } };
    for (const auto& l : leads)
        EXPECT_EQ (vexmora::alignflow::leadSamples (l.beats, 0.0, 1.0, 1.0), l.samples) << l.beats;
}

TEST (SessionHelpers, LabelsDescriptionsAndKeys)
{
    vexmora::records::LiveSession s;
    s.hasDub = true;
    s.dub.name = "Lead";
    // This extra Dub has no name, so label 2 falls back to its number. Label 3 lies past the end
    // of the list and must do the same without reading an element that isn't there.
    s.extraDubs.push_back ({});
    EXPECT_EQ (vexmora::alignflow::dubLabel (s, 1), "Lead");
    EXPECT_EQ (vexmora::alignflow::dubLabel (s, 2), "Dub 2");
    EXPECT_EQ (vexmora::alignflow::dubLabel (s, 3), "Dub 3");

    auto c = clipAt ("/x/y/take.wav", 16.0, 8.5);
    c.name = "Take";
    c.track = "Vox";
    // Only the file's name is shown, not its folders. With an empty path the whole bracket goes,
    // instead of leaving an empty pair.
    EXPECT_EQ (vexmora::alignflow::describeClip (c).text(), "Take on \"Vox\" @ 16.00 beats, 8.50 beats long [take.wav]");
    c.filePath.clear();
    EXPECT_EQ (vexmora::alignflow::describeClip (c).text(), "Take on \"Vox\" @ 16.00 beats, 8.50 beats long");

    vexmora::records::LiveSession keyed;
    // The Dub's lifecycle id wins over the Guide's, and the fixed word is used only when both are
    // empty. The ids are set in this order so that each step overrides the one before.
    EXPECT_EQ (vexmora::alignflow::recoveryKey (keyed), "legacy");
    keyed.guide.lifecycleId = "g";
    EXPECT_EQ (vexmora::alignflow::recoveryKey (keyed), "g");
    keyed.dub.lifecycleId = "d";
    EXPECT_EQ (vexmora::alignflow::recoveryKey (keyed), "d");
}

TEST (SessionHelpers, CommitWaitUsesTheLongestDubAndNeverOverflows)
{
    // The expected waits fit 20000 ms plus 2000 ms for each second of the longest Dub, times the
    // number of Dubs: 20000 + 3 * 180 * 2000 = 1100000. Zero, negative and NaN lengths leave just
    // the 20000.
    EXPECT_EQ (vexmora::alignflow::commitWaitMilliseconds (1, 90.0), 200000);
    EXPECT_EQ (vexmora::alignflow::commitWaitMilliseconds (1, 180.0), 380000);
    EXPECT_EQ (vexmora::alignflow::commitWaitMilliseconds (3, 180.0), 1100000);
    EXPECT_EQ (vexmora::alignflow::commitWaitMilliseconds (0, 0.0), 20000);
    EXPECT_EQ (vexmora::alignflow::commitWaitMilliseconds (1, -5.0), 20000);
    EXPECT_EQ (vexmora::alignflow::commitWaitMilliseconds (1, std::numeric_limits<double>::quiet_NaN()), 20000);
    // Far past what an int holds (about 24.8 days): clamped, not wrapped.
    EXPECT_EQ (vexmora::alignflow::commitWaitMilliseconds (8, 1.0e7), vexmora::alignflow::maxCommitWaitMs);
    // By the same sum this is about 3.2e10 ms, still well over the roughly 2.1e9 an int can hold,
    // so the limit has to apply before the conversion to int.
    EXPECT_EQ (vexmora::alignflow::commitWaitMilliseconds (8, 2.0e6), vexmora::alignflow::maxCommitWaitMs);
}

TEST (SessionHelpers, DeviceNumbersOutsideTheirRangeAreRefused)
{
    vexmora::records::CommandRequest request;
    vexmora::records::LiveSession s;
    s.hasGuide = s.hasDub = true;
    s.guide = clipAt ("G", 0, 4);
    s.dub = clipAt ("D", 0, 4);
    // An empty string means nothing is refused. This baseline matters for the table below: its
    // rows start from the same request and session, so a refusal there comes from the row's own
    // change.
    EXPECT_EQ (vexmora::alignflow::deviceNumberRefusal (request, s), "");

    // Only the rates Live runs at (within half a hertz), and none yet.
    for (double rate : { 0.0, 22050.0, 32000.0, 44100.0, 44100.4, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
    {
        // 44100.4 passes because it is 0.4 Hz from a known rate, whereas 44101 in the table below
        // is a full hertz away and is refused.
        auto x = s;
        x.sampleRate = rate;
        EXPECT_EQ (vexmora::alignflow::deviceNumberRefusal (request, x), "") << rate;
    }

    const double inf = std::numeric_limits<double>::infinity();
    const char* rateRefused = "Live reported a sample rate ALIGN cannot use. Check Live's audio settings, then try again.";
    // Each sentence must name the clip at fault. The range set on the first extra Dub is reported
    // as Dub 2, and its 1e20 is beyond even a 64-bit sample count.
    const struct
    {
        const char* name;
        std::function<void (vexmora::records::CommandRequest&, vexmora::records::LiveSession&)> change;
        const char* sentence;
    } cases[] = {
        { "infinite tempo", [&] (auto& r, auto&) { r.tempo = inf; }, "Live reported a tempo ALIGN cannot use. Check the Set's tempo, then try again." },
        { "tempo 5000", [] (auto& r, auto&) { r.tempo = 5000; }, "Live reported a tempo ALIGN cannot use. Check the Set's tempo, then try again." },
        { "huge pad", [] (auto&, auto& x) { x.dub.padWindowSamples = 1.0e12; }, "Live reported a padding for the Dub that ALIGN cannot use. Set the clip again." },
        { "negative pad", [] (auto&, auto& x) { x.guide.padLeadSamples = -1; }, "Live reported a padding for the Guide that ALIGN cannot use. Set the clip again." },
        { "negative length", [] (auto&, auto& x) { x.dub.lengthBeats = -4; }, "Live reported a length for the Dub that ALIGN cannot use. Set the clip again." },
        { "NaN span", [] (auto&, auto& x) { x.dub.spanSeconds = std::nan (""); }, "Live reported a stretched length for the Dub that ALIGN cannot use. Set the clip again." },
        { "extra Dub range", [] (auto&, auto& x) { x.extraDubs.push_back (clipAt ("E", 0, 4)); x.extraDubs[0].sampleEnd = 1e20; },
          "Live reported a sample range for Dub 2 that ALIGN cannot use. Set the clip again." },
        { "1000 Hz", [] (auto&, auto& x) { x.sampleRate = 1000; }, rateRefused },
        { "768 kHz", [] (auto&, auto& x) { x.sampleRate = 768000; }, rateRefused },
        { "44101 Hz", [] (auto&, auto& x) { x.sampleRate = 44101; }, rateRefused },
        { "a negative rate", [] (auto&, auto& x) { x.sampleRate = -48000; }, rateRefused },
        { "NaN rate", [] (auto&, auto& x) { x.sampleRate = std::nan (""); }, rateRefused },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Fresh copies keep one row's bad number from reaching the next, where it could be refused
        // first and hide the check under test.
        auto r = request;
        auto x = s;
        c.change (r, x);
        EXPECT_EQ (vexmora::alignflow::deviceNumberRefusal (r, x), c.sentence);
    }
}

TEST (SharedTimeline, SecondsPerBeatAndClipPadding)
{
    EXPECT_DOUBLE_EQ (vexmora::alignflow::secondsPerBeat (4.0, 8.0, 0.0, 8.0), 0.5);
    // All zeros must give 0.0, not the NaN that dividing zero by zero would produce.
    EXPECT_DOUBLE_EQ (vexmora::alignflow::secondsPerBeat (0.0, 0.0, 0.0, 0.0), 0.0);
    EXPECT_DOUBLE_EQ (vexmora::alignflow::secondsPerBeat (4.0, 8.0, 6.0, 12.0), 0.5);

    // At 120 BPM and 48000 Hz a beat is 24000 samples, so 4 beats need 96000 and 5 % of a beat is
    // 1200. With 94800 frames the clip is exactly 1200 short and gets nothing. With 94799 it is
    // 1201 short: the marker at -0.01 beats puts 240 in front and the other 961 go behind. A
    // marker at -10 would ask for 240000 in front, but the lead stops at the 6000 that are short.
    const struct
    {
        const char* name;
        double length, marker;
        bool warped, stretched;
        juce::int64 frames, lead, trail;
    } cases[] = {
        { "exactly 5 % of a beat short", 4, 0, true, false, 94800, 0, 0 },
        { "one sample more", 4, -0.01, true, false, 94799, 240, 961 },
        { "marker far before the audio", 4, -10, true, false, 90000, 6000, 0 },
        { "not warped", 4, 0, false, false, 90000, 0, 0 },
        { "stretched", 4, 0, true, true, 90000, 0, 0 },
        { "longer file", 4, 0, true, false, 100000, 0, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto p = vexmora::alignflow::clipPaddingSamples (c.length, c.marker, c.warped, c.stretched, 120.0, 48000.0, c.frames);
        EXPECT_EQ (p.leadSamples, c.lead);
        EXPECT_EQ (p.trailSamples, c.trail);
    }
    // A tempo that would ask for more silence than a file may hold pads nothing.
    EXPECT_EQ (vexmora::alignflow::clipPaddingSamples (1.0e6, 0, true, false, 0.001, 48000.0, 10).leadSamples, 0);
}
