/*
 * Checks the text that proves a Consolidate is Live's top Undo entry, from writing it to comparing
 * it with a later look at Live. A sample proof is serialized, parsed back, damaged in many ways
 * and held against an observation that first agrees with it. Serializing is also where a proof is
 * validated, so a proof that does not hold yields no text at all. The tables change one thing per
 * row from a good starting point, and each row expects the exact reason, since callers pass these
 * sentences on.
 */
#include "editflow/undo-proof.h"

#include <gtest/gtest.h>

#include <functional>

using namespace vexmora::editflow;

namespace
{
// A proof that serializes as it stands. Its evidence keeps the default, under which the Undo title
// itself has to name Consolidate.
UndoProof sampleProof()
{
    UndoProof proof;
    proof.generation = 12;
    proof.operationId = "op-12";
    proof.clipId = "clip-7";
    proof.track = "2";
    proof.selectionFingerprint = "clip-7@8-16";
    proof.hostFingerprint = "4242:134000000000000000:Ableton Live 12 Suite.exe";
    proof.sourcePath = "C:\\Sets\\Vocal Été.wav";
    proof.undoTitle = "Undo Consolidate";
    proof.enabled = true;
    proof.menuState = UndoMenuState::itemPresent;
    return proof;
}

// Uses EXPECT because gtest's ASSERT macros return without a value and cannot stand in a function
// that returns a string.
std::string written (const UndoProof& proof)
{
    std::string text, error;
    EXPECT_TRUE (proof.serialize (text, error)) << error;
    return text;
}

// An observation that agrees with sampleProof(): process id, creation time and executable name are
// the three parts of its hostFingerprint, joined there by colons. Change one side and the other
// has to follow, or every comparison fails as another Live.
HostObservation freshFor (const UndoProof& proof)
{
    HostObservation seen;
    seen.identity = seen.executableName = "Ableton Live 12 Suite.exe";
    seen.livePid = 4242;
    seen.processCreationTime = 134'000'000'000'000'000; // a 2026 creation time in 100 ns ticks
    seen.menu.menuRead = true;
    seen.menu.undoState = UndoMenuState::itemPresent;
    seen.menu.undoEnabled = true;
    seen.menu.undoText = proof.undoTitle;
    seen.menu.consolidatePresent = true;
    seen.menu.consolidateEnabled = true;
    return seen;
}
} // namespace

TEST (UndoProof, WrittenProofParsesBackWithEscapes)
{
    const auto proof = sampleProof();
    const auto text = written (proof);
    // Everything outside plain characters is escaped as its UTF-8 bytes: the colon becomes %3A, a
    // backslash %5C, a space %20, and É the two bytes %C3%89. A separator inside a path therefore
    // cannot split a field.
    EXPECT_NE (text.find ("|src=C%3A%5CSets%5CVocal%20%C3%89t%C3%A9.wav|"), std::string::npos) << text;
    // rfind with position 0 looks only at the start of the text, so this fixes the version and the
    // order of the first fields.
    EXPECT_EQ (text.rfind ("v1|gen=12|op=op-12|clip=clip-7|track=2|", 0), 0u) << text;

    UndoProof back;
    std::string error;
    ASSERT_TRUE (UndoProof::parse (text, back, error)) << error;
    EXPECT_EQ (back.sourcePath, proof.sourcePath);
    EXPECT_EQ (back.hostFingerprint, proof.hostFingerprint);
    EXPECT_EQ (back.generation, 12);
    EXPECT_EQ (back.menuState, UndoMenuState::itemPresent);

    // Hex digits are accepted in either case: one %5C is rewritten as %5c and still reads back as
    // a backslash.
    std::string lower = text;
    lower.replace (lower.find ("%5C"), 3, "%5c");
    ASSERT_TRUE (UndoProof::parse (lower, back, error)) << error;
    EXPECT_EQ (back.sourcePath, proof.sourcePath);
}

TEST (UndoProof, MalformedTextsAreRefusedWithTheirReason)
{
    const auto good = written (sampleProof());
    // Cuts from the last separator on, which drops the final field whole and leaves the rest well
    // formed.
    const auto withoutLast = good.substr (0, good.rfind ('|'));
    struct Case
    {
        std::string text;
        const char* error;
    };
    // Several rows are also short of fields, yet expect the more exact reason: "v1|gen=1|gen=2" is
    // reported as a duplicate, not as missing fields. The two generation rows keep all the other
    // fields of the good text, so only the number is at fault; the last one, with twenty nines, is
    // beyond 64 bits.
    const Case cases[] = {
        { "v1", "Undo proof is not a bound host observation." },
        { "v2|gen=1", "Undo proof is not a bound host observation." },
        { "v1|", "Undo proof is missing a bound field." },
        { good + "|", "Undo proof contains a trailing separator." },
        { "v1|gen=1|gen=2", "Undo proof contains a duplicate field." },
        { "v1|=x", "Undo proof contains a malformed field." },
        { "v1|gen", "Undo proof contains a malformed field." },
        { "v1|gen=1||op=x", "Undo proof contains a malformed field." },
        { "v1|colour=red", "Undo proof contains an unknown field." },
        { "v1|op=a%2", "Undo proof contains an invalid escaped field." },
        { "v1|op=a b", "Undo proof contains an invalid escaped field." },
        { withoutLast, "Undo proof is missing a bound field." },
        { "v1|gen=x" + good.substr (good.find ("|op=")), "Undo proof generation is missing or invalid." },
        { "v1|gen=99999999999999999999" + good.substr (good.find ("|op=")), "Undo proof generation is missing or invalid." },
    };
    for (const auto& c : cases)
    {
        UndoProof proof;
        std::string error;
        EXPECT_FALSE (UndoProof::parse (c.text, proof, error)) << c.text;
        EXPECT_EQ (error, c.error) << c.text;
    }
}

TEST (UndoProof, OnlyAnEnabledUndoOfThisConsolidateValidates)
{
    struct Case
    {
        std::function<void (UndoProof&)> change;
        const char* error; // empty: valid
    };
    // A shortcut after a tab does not count as part of the title, but further words do, since they
    // name another command. With consolidateFile evidence the title may be a different one, while
    // an enabled, present item and the host identity are still required.
    const Case cases[] = {
        { [] (auto& p) { p.undoTitle = "Undo Consolidate\tCtrl+Z"; }, "" },
        { [] (auto& p) { p.undoTitle = "Undo Consolidate Time to New Scene"; }, "Undo title does not name Consolidate, so this mutation is not owned." },
        { [] (auto& p) { p.undoTitle = "Redo Consolidate"; }, "Undo title does not name Consolidate, so this mutation is not owned." },
        { [] (auto& p) { p.undoTitle = "Undo Paste"; }, "Undo title does not name Consolidate, so this mutation is not owned." },
        { [] (auto& p) { p.undoTitle = "can_undo"; }, "can_undo alone does not prove this Consolidate is the top Undo entry." },
        { [] (auto& p) { p.menuState = UndoMenuState::noItem; }, "Undo menu observation did not show a present top item." },
        { [] (auto& p) { p.enabled = false; }, "Undo proof is missing bound host identity." },
        { [] (auto& p) { p.enabled = false; p.evidence = UndoEvidence::consolidateFile; }, "Undo proof is missing bound host identity." },
        { [] (auto& p) { p.hostFingerprint.clear(); }, "Undo proof is missing bound host identity." },
        { [] (auto& p) { p.evidence = UndoEvidence::consolidateFile; p.undoTitle = "Undo Paste"; }, "" },
        { [] (auto& p) { p.evidence = UndoEvidence::consolidateFile; p.menuState = UndoMenuState::unknown; }, "Undo menu observation did not show a present top item." },
    };
    for (const auto& c : cases)
    {
        auto proof = sampleProof();
        c.change (proof);
        std::string text, error;
        EXPECT_EQ (proof.serialize (text, error), std::string (c.error).empty()) << proof.undoTitle;
        EXPECT_EQ (error, c.error) << proof.undoTitle;
        // The text is empty exactly when the proof is refused, so a caller cannot carry on a
        // half-written one.
        EXPECT_EQ (text.empty(), ! std::string (c.error).empty());
    }
}

TEST (UndoProof, FreshObservationMustShowTheSameUndoInTheSameLive)
{
    auto proof = sampleProof();
    // Even with file evidence, which accepts other titles when written, the fresh title has to
    // equal the one copied into the proof; the "Undo Paste" row shows it.
    proof.evidence = UndoEvidence::consolidateFile;
    const auto text = written (proof);
    struct Case
    {
        std::function<void (HostObservation&)> change;
        const char* error;
    };
    // The process id alone does not identify a Live, because the system can give it to a later
    // process. One tick more in the creation time is therefore already another Live.
    const Case cases[] = {
        { [] (auto&) {}, "" },
        { [] (auto& s) { s.menu.menuRead = false; }, "Fresh Undo menu observation is unavailable." },
        { [] (auto& s) { s.processCreationTime += 1; }, "Fresh host observation is not the Live this Consolidate proof was made in." },
        { [] (auto& s) { s.livePid = 9; }, "Fresh host observation is not the Live this Consolidate proof was made in." },
        { [] (auto& s) { s.menu.undoEnabled = false; }, "Fresh Undo observation does not show an enabled top item." },
        { [] (auto& s) { s.menu.undoText = "Undo Paste"; }, "Fresh Undo title does not match the copied Consolidate proof." },
        { [] (auto& s) { s.menu.consolidateEnabled = false; }, "Live no longer offers Consolidate for the selection this proof was made for." },
    };
    for (const auto& c : cases)
    {
        auto seen = freshFor (proof);
        c.change (seen);
        std::string error;
        EXPECT_EQ (UndoProof::matchesFreshObservation (text, seen, error), std::string (c.error).empty()) << c.error;
        EXPECT_EQ (error, c.error);
    }
    std::string error;
    // A text that does not parse is refused with the parser's own reason, although the observation
    // is a good one.
    EXPECT_FALSE (UndoProof::matchesFreshObservation ("v1", freshFor (proof), error));
    EXPECT_EQ (error, "Undo proof is not a bound host observation.");
}
