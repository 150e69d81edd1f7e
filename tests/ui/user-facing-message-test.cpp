/*
 * Checks how raw status messages become sentences for the user: a known beginning picks a finished
 * sentence, known phrases are swapped in place, and text that still looks technical gives way to
 * one of two fallbacks. The table of cases runs messages through the whole conversion, while later
 * tests look at its parts: the fallback sentences, the message table, the search for internal
 * terms and the technical-text check. Two properties tie these together: a produced sentence must
 * pass through a second time unchanged, and no table row may hide a later one. The last test
 * repeats conversions on several threads and compares them with answers taken beforehand.
 */
#include "core/plain-text.h"
#include "ui/models/user-facing-message.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace
{
using vexmora::core::text::utf8;

struct MessageCase
{
    // Printed when the case fails, so it should name the rule under test.
    const char* what;
    const char* input;    // UTF-8
    const char* expected; // UTF-8; nullptr = the uncertain fallback, "!" = the nothing-changed fallback
};

// Turns the two markers into the real fallback sentences, so the cases follow any rewording of
// those sentences; their exact text is pinned in a separate test.
juce::String expectedFor (const MessageCase& c)
{
    // This has to come first, since the next check builds a string from the pointer.
    if (c.expected == nullptr)
        return vexmora::ui::uncertainOutcomeSentence();
    // Going through juce::String compares the characters; a bare == on two const char* would
    // compare addresses.
    if (juce::String (c.expected) == "!")
        return vexmora::ui::nothingChangedSentence();
    return utf8 (c.expected);
}

TEST (UserFacingMessage, TranslatesKnownBeginningsPhrasesAndTechnicalTexts)
{
    // Several rows depend on order inside the conversion. "Commit timed out waiting for Live after
    // 30000 ms" also begins with "Commit timed out", so it gets its own sentence just because the
    // longer beginning is tried first. Likewise "The clip may have moved:" and "Could not open the
    // file:" both end in a colon, but the first hints at a possible change and so yields the
    // uncertain fallback instead of the nothing-changed one.
    const MessageCase cases[] = {
        { "empty", "", "" },
        { "only blanks", " \t\r\n  ", "" },
        { "leading blanks, rest dropped", "   ALIGN is busy: gate held by commit r-17",
          "ALIGN is still working. Wait for it to finish, then try again." },
        { "longer prefix first", "Commit timed out waiting for Live after 30000 ms",
          "Live didn't confirm the Commit in time and may have changed the clip. Your audio files are kept. Check the clip in Live, then see Troubleshooting." },
        { "a verification still running is waited for", "Commit/Revert verification is still running. Wait a moment, then try again.",
          "Vexmora is still checking Live's change. Your audio is safe. Wait a moment, then try again." },
        { "a verification that timed out is cleared", "Commit/Revert verification timed out. Audio was kept. Check the Dub in Live, then use Troubleshooting > Clear unfinished changes.",
          "Live didn't confirm the change in time. Your audio is safe. Check the Dub in Live, then use Troubleshooting > Clear unfinished changes." },
        { "ALIGN blocked by an unfinished change",
          "ALIGN recovery is uncertain. Check the Dubs in Live, then use Troubleshooting > Clear unfinished changes before changing the selected clips.",
          "ALIGN couldn't confirm the last change. Your audio is safe. Check the Dub in Live, then use Troubleshooting > Clear unfinished changes." },
        { "shorter prefix", "Commit timed out after render",
          "Live didn't confirm the Commit in time. Your audio is safe. Check the Dub in Live, then use Troubleshooting > Clear unfinished changes." },
        { "prefix match is case-sensitive", "align is busy", "align is busy" },
        { "row with ellipsis", "Waiting for Live to release the consolidated audio (attempt 3)",
          "Waiting for Live to finish with the consolidated clip\xe2\x80\xa6" },
        { "phrases replaced everywhere", "No Live clip was changed. Verify the clip, then Verify the Set.",
          "Nothing in Live was changed. Your audio is safe. Check the clip, then Check the Set." },
        { "later phrase sees earlier result", "Restart Vexmora, then Open EDIT again. Audio was kept; quitting is safe.",
          "Quit and reopen Vexmora, then press EDIT again. Your audio is safe, and you can quit now." },
        { "phrase case matters", "Nothing found, see Plugins. Search for plugins in Plugins.",
          "Nothing found, see Plugins. Search for plug-ins in Plug-Ins." },
        { "trailing colon without marker", "Could not open the file:", "!" },
        { "trailing colon with marker", "The clip may have moved:", nullptr },
        { "technical word in any case", "RENDERER stopped early", "!" },
        { "technical word with timed out", "Replacement timed out", nullptr },
        { "markers read before trimming", "  Cmd+J was postED twice; adapter lost it", nullptr },
        { "button name is not technical", "Press Close Session, then try again.", "Press Close Session, then try again." },
        { "dotted extension in any case", "Copy the file Lead.VST3 again", "!" },
        { "VST3 counts only in capitals", "Copy the vst3 folder again.", "Copy the vst3 folder again." },
        // The workflows' own sentences reach the window as they are written.
        { "Live never reported a change", "Live has not reported the Commit, so it may not have changed the Dub. Check in Live whether the Dub "
                                          "plays the aligned audio, then use Troubleshooting > Clear unfinished changes.",
          "Live has not reported the Commit, so it may not have changed the Dub. Check in Live whether the Dub plays the aligned audio, "
          "then use Troubleshooting > Clear unfinished changes." },
        { "a change that never reached Live", "The Commit did not reach Live: the Vexmora device had stopped waiting for it. No Live change "
                                              "was made. Press Commit again.",
          "The Commit did not reach Live: the Vexmora device had stopped waiting for it. Nothing in Live was changed. Your audio is safe. "
          "Press Commit again." },
        { "no editor for EDIT", "EDIT has no editor to open the clip in. On the Plug-Ins page in Vexmora, press Search for Plug-Ins or "
                                "Find more editors, then try again.",
          "EDIT has no editor to open the clip in. On the Plug-Ins page in Vexmora, press Search for Plug-Ins or Find more editors, then "
          "try again." },
    };
    for (const auto& c : cases)
        EXPECT_EQ (vexmora::ui::userFacingMessage (utf8 (c.input)), expectedFor (c)) << c.what;
}

TEST (UserFacingMessage, FallbacksAndEllipsisUseTheExactCodePoints)
{
    const auto nothingChanged = vexmora::ui::nothingChangedSentence();
    EXPECT_EQ (nothingChanged, utf8 ("Something went wrong, so Vexmora didn\xe2\x80\x99t change your Live Set. "
                                     "Your audio is safe. Try again, or see Troubleshooting."));
    // "Something went wrong, so Vexmora didn" is 37 characters long, so index 37 is the
    // apostrophe. Its three UTF-8 bytes must have been decoded into one character; read byte by
    // byte, the comparison would fail.
    EXPECT_EQ (nothingChanged[37], (juce::juce_wchar) 0x2019);
    EXPECT_FALSE (nothingChanged.containsChar ('\''));

    EXPECT_EQ (vexmora::ui::uncertainOutcomeSentence(),
               "Vexmora couldn't confirm what happened in Live. Your audio files are kept. "
               "Check the clip in Live, then see Troubleshooting.");
    // The two fallbacks differ on purpose here: this one keeps the straight apostrophe in
    // "couldn't", so unifying the punctuation breaks the test.
    EXPECT_FALSE (vexmora::ui::uncertainOutcomeSentence().containsChar ((juce::juce_wchar) 0x2019));

    const auto waiting = vexmora::ui::userFacingMessage ("Waiting for Live to release the consolidated audio");
    // The ellipsis must be the single character U+2026, not three full stops.
    EXPECT_EQ (waiting.getLastCharacter(), (juce::juce_wchar) 0x2026);
    EXPECT_FALSE (waiting.contains ("..."));
}

// Guards against converting a message twice: if a finished sentence contained an internal term or
// a replaceable phrase, a second pass would alter it or swap it for a fallback.
TEST (UserFacingMessage, EverySentenceItProducesIsShownAsItIs)
{
    std::vector<juce::String> sentences { vexmora::ui::uncertainOutcomeSentence(), vexmora::ui::nothingChangedSentence() };
    for (const auto& row : vexmora::ui::messageTable())
        sentences.push_back (utf8 (row.sentence));

    for (const auto& sentence : sentences)
    {
        EXPECT_FALSE (vexmora::ui::isTechnicalText (sentence)) << sentence;
        EXPECT_EQ (vexmora::ui::userFacingMessage (sentence), sentence);
    }
}

// The first matching row wins, so a row whose beginning starts with an earlier row's beginning
// could never be chosen. With "Commit timed out" placed above "Commit timed out waiting for Live",
// the longer one would be dead.
TEST (UserFacingMessage, EveryBeginningIsReachable)
{
    const auto& rows = vexmora::ui::messageTable();
    // Adding or removing a row means updating this number. ASSERT ends the test here on a
    // mismatch, before the rows are compared.
    ASSERT_EQ (rows.size(), 56u);
    for (size_t later = 0; later < rows.size(); ++later)
    {
        const auto prefix = utf8 (rows[later].prefix);
        // Equal beginnings are caught too, because a string starts with itself. The first row has
        // nothing before it, so the loop is skipped.
        for (size_t earlier = 0; earlier < later; ++earlier)
            EXPECT_FALSE (prefix.startsWith (utf8 (rows[earlier].prefix)))
                << "row " << later + 1 << " is hidden by row " << earlier + 1;

        // The added detail shows that matching looks at the beginning alone and that the rest of
        // the message is dropped.
        EXPECT_EQ (vexmora::ui::userFacingMessage (prefix + " (detail 42)"), utf8 (rows[later].sentence)) << prefix;
    }
}

// When a text holds several terms, the order of the term list decides, not their position in the
// text: "Session was not qualified by the module" reports "qualified" although "Session" stands
// earlier. Case handling differs by term: "Session" is found as "session", but "m4l" does not
// count as "M4L".
TEST (FindInternalTerm, ReportsTheFirstTermInListOrderAndRespectsCase)
{
    struct Case
    {
        const char* text;
        bool found;
        // The term as the list spells it, which may differ from the text: "Lead.VST3" reports
        // ".vst3". Ignored when found is false.
        const char* term;
    };
    const Case cases[] = {
        { "Session was not qualified by the module", true, "qualified" },
        { "the module speaks protocol 2", true, "protocol" },
        { "Sent from M4L", true, "M4L" },
        { "sent from m4l", false, "" },
        { "preset P10 and F40", true, "P10" },
        { "preset p10", false, "" },
        { "Opens Lead.VST3 for you", true, ".vst3" },
        { "the ara host", false, "" },
        { "the ARA host", true, "ARA" },
        { "Close Session", true, "session" },
        { "Nothing to see here.", false, "" },
    };
    for (const auto& c : cases)
    {
        // A recognisable starting value proves that the output string is left alone when nothing
        // is found.
        juce::String term ("untouched");
        EXPECT_EQ (vexmora::ui::findInternalTerm (c.text, &term), c.found) << c.text;
        EXPECT_EQ (term, c.found ? juce::String (c.term) : juce::String ("untouched")) << c.text;
        // The output argument may be omitted without changing the answer.
        EXPECT_EQ (vexmora::ui::findInternalTerm (c.text), c.found) << c.text;
    }
}

// The exemption belongs to this check, not to the term search, which still reports "session" for
// "Close Session". It needs the button's exact capitals, so "close session" stays technical.
TEST (IsTechnicalText, IgnoresTheCloseSessionButtonOnly)
{
    EXPECT_FALSE (vexmora::ui::isTechnicalText ("Press Close Session on the EDIT panel."));
    EXPECT_TRUE (vexmora::ui::isTechnicalText ("Press close session on the EDIT panel."));
    EXPECT_TRUE (vexmora::ui::isTechnicalText ("The session ended."));
    EXPECT_TRUE (vexmora::ui::isTechnicalText ("The lease expired."));
    EXPECT_TRUE (vexmora::ui::isTechnicalText ("Unknown command"));
    EXPECT_FALSE (vexmora::ui::isTechnicalText ("Unknown"));
    EXPECT_FALSE (vexmora::ui::isTechnicalText ("The vst3 folder is empty."));
}

TEST (UserFacingMessage, GivesTheSameAnswersFromManyThreads)
{
    // Inputs chosen to take different routes: two known beginnings, a technical word that ends in
    // a fallback, and a phrase replacement.
    const juce::String inputs[] = { "ALIGN is busy now", "RENDERER stopped", "Commit timed out", "Verify the clip." };
    std::vector<juce::String> expected;
    for (const auto& input : inputs)
        expected.push_back (vexmora::ui::userFacingMessage (input));

    // One counter per thread, so no two threads write the same element and no lock is needed.
    std::vector<int> mismatches (4, 0);
    std::vector<std::thread> threads;
    // t is captured by value because the loop changes it while threads run; the rest is captured
    // by reference and outlives them thanks to the joins below.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back ([&, t] {
            for (int round = 0; round < 500; ++round)
                for (size_t i = 0; i < expected.size(); ++i)
                    if (vexmora::ui::userFacingMessage (inputs[i]) != expected[i])
                        ++mismatches[(size_t) t];
        });
    // Joining must come before the counters are read, and before the vector is destroyed, since
    // destroying a joinable std::thread terminates the program.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ (mismatches, std::vector<int> (4, 0));
}
} // namespace
