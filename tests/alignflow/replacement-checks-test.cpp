/*
 * Checks the small rules around a Commit or Revert that need no engine and no Live session. They
 * are the wording of a failure for the user, the cut of a long Dub label, the comparison of a clip
 * seen in Live with the recovery record, and the reading of the capture timing file. The tests
 * share no state. Two of them walk a table and trace the row, so a failure names the input that
 * caused it.
 */
#include "alignflow/replacement-checks.h"
#include "support/test-support.h"

#include <gtest/gtest.h>

// The user sentences of a failed Commit or Revert, from their raw texts.
TEST (ReplacementSentences, RawTextsBecomeUserSentences)
{
    // The rows cover two kinds of raw text: those swapped for a sentence of their own and those
    // kept word for word. A "Dub 2: " prefix survives, and a text that already says that nothing
    // was changed or that the step is blocked gets no second assurance.
    const struct
    {
        const char* raw;
        // Only the last argument differs between the first two rows: true adds that the prepared
        // Dub is safe, false ends at "No Live clip was changed." The other flag picks the Revert
        // wording.
        bool safe, revert;
        const char* sentence;
    } cases[] = {
        { "Aligned output sample rate does not match the source. Export cancelled.", true, false,
          "Guide and Dub use different sample rates. Convert the clips in Live, then try again. No Live clip was changed; the prepared Dub is safe." },
        { "Aligned output sample rate does not match the source. Export cancelled.", false, false,
          "Guide and Dub use different sample rates. Convert the clips in Live, then try again. No Live clip was changed." },
        { "The prepared Dub changed. Commit is blocked to protect your audio.", true, false,
          "The prepared Dub changed. Commit is blocked to protect your audio." },
        { "No prepared Dub is available for Revert in this lifecycle.", true, true,
          "Revert could not find a prepared Dub. Set Dub again, then try Revert. No Live clip was changed." },
        { "Something odd. No Live change was made.", true, false, "Something odd. No Live change was made." },
        { "Dub 2: The aligned Dub format does not match the source. Match the clips in VocAlign, then press Commit again.", false, false,
          "Dub 2: The aligned Dub format does not match the source. Match the clips in VocAlign, then press Commit again. No Live clip was changed." },
        // A Revert is never told that its Commit stopped.
        { "The selected Dub no longer matches ALIGN's protected lifecycle.", false, true,
          "The selected Dub changed, so Revert stopped. Set Dub again before retrying. No Live clip was changed." },
        { "Dub 3: The prepared Guide changed. Revert is blocked until the clips are set again.", false, true,
          "Dub 3: The prepared Guide changed. Revert is blocked until the clips are set again." },
        { "The prepared Guide changed. Commit is blocked until the clips are set again.", false, true,
          "The prepared Guide changed, so Revert stopped. Set Guide and Set Dub again. No Live clip was changed." },
        { "ALIGN could not read the aligned render. Match the clips in VocAlign, then press Commit again.", true, false,
          "ALIGN could not read the aligned render. Match the clips in VocAlign, then press Commit again. No Live clip was changed; the prepared Dub is safe." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.raw);
        // Both functions take the same arguments, so the row's flag picks one of them and a single
        // call serves the whole table.
        EXPECT_EQ ((c.revert ? vexmora::alignflow::revertErrorForUser : vexmora::alignflow::alignErrorForUser) (c.raw, c.safe), juce::String (c.sentence));
    }
}

TEST (ReplacementSentences, LongDubLabelsAreShortened)
{
    // At 27 and then 28 characters the label is still short enough to be shown whole, which pins
    // the limit from below.
    vexmora::records::LiveSession s;
    s.hasDub = true;
    s.dub.name = "A label of exactly 28 chars";
    ASSERT_EQ (s.dub.name.length(), 27);
    s.dub.name << "!";
    EXPECT_EQ (vexmora::alignflow::shortDubLabel (s, 1), s.dub.name);
    s.dub.name = "Twenty-six characters long x3456";
    s.dub.name = juce::String ("abcdefghijklmnopqrstuvwxy") + "z" + " " + "tail";
    // With 31 characters the label is cut to its 26 letters plus the ellipsis character. The space
    // before "tail" is dropped too, so no gap stands before the ellipsis.
    ASSERT_EQ (s.dub.name.length(), 31);
    EXPECT_EQ (vexmora::alignflow::shortDubLabel (s, 1), juce::String ("abcdefghijklmnopqrstuvwxyz") + juce::String::charToString ((juce::juce_wchar) 0x2026));
}

// Live's clip against the record: the beat and gain limits hold on decimals as the device
// sends them, and an uncaptured state is not compared.
TEST (ObservedClip, LimitsHoldOnDecimalValues)
{
    vexmora::storage::RecoveryRecord r;
    r.trackIndex = 2;
    r.trackName = "Vox";
    r.startBeats = 16.0;
    r.lengthBeats = 8.0;
    r.clipSnapshot.stateCaptured = true;
    r.clipSnapshot.name = "Take";
    r.clipSnapshot.gain = 0.4;
    vexmora::records::LiveClip c;
    c.trackIndex = 2;
    c.track = "Vox";
    c.isArrangement = true;
    c.lengthBeats = 8.0;
    c.name = "Take";
    // The limits are inclusive: 0.08 beats either way still matches and 0.09 does not, a gain off
    // by 0.01 matches and one off by 0.011 does not. Decimals like these have no exact binary
    // form, so a bare comparison of the difference could fail right at the limit.
    const struct
    {
        double start, gain;
        bool captured, matches;
    } cases[] = {
        { 16.08, 0.4, true, true },
        { 15.92, 0.4, true, true },
        { 16.09, 0.4, true, false },
        { 16.0, 0.41, true, true },
        { 16.0, 0.411, true, false },
        { 16.0, 0.9, false, true },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (juce::String (k.start) + " " + juce::String (k.gain));
        // The record and the clip are reused by every row, so the three varied fields are written
        // anew each time.
        c.startBeats = k.start;
        c.gain = k.gain;
        r.clipSnapshot.stateCaptured = k.captured;
        EXPECT_EQ (vexmora::alignflow::observedClipMatches (r, c, true), k.matches);
    }
}

TEST (CaptureTimingFile, NumbersAreClampedAndOthersKeepTheDefaults)
{
    vexmora::test::TempFolder temp;
    // One value lies below its range, one above it, and two have the wrong type. 20 is raised to
    // 50 and 7000.9 lowered to 5000, while the text "900" and the boolean are not converted and
    // leave 400 in place.
    vexmora::test::writeText (temp / "capture-timing.json", R"({"settleMs": 20, "editorPaintMs": "900", "selectionMs": 7000.9, "betweenLanesMs": true})");
    const auto t = vexmora::alignflow::loadCaptureTiming (temp.path());
    EXPECT_EQ (t.settleMs, 50);
    EXPECT_EQ (t.editorPaintMs, 400);
    EXPECT_EQ (t.selectionMs, 5000);
    EXPECT_EQ (t.betweenLanesMs, 400);
    EXPECT_TRUE (t.fromFile);
    // Valid JSON that is not an object does not count as a timing file.
    vexmora::test::writeText (temp / "capture-timing.json", "[1]");
    EXPECT_FALSE (vexmora::alignflow::loadCaptureTiming (temp.path()).fromFile);
}
