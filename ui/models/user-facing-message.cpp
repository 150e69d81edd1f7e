/*
 * Turns an internal status or error text into a sentence for the user, in three stages. A text
 * with a known beginning is swapped whole for its row's sentence. Any other text has its phrases
 * rewritten, and is shown if no internal vocabulary is left in it. What still reads as technical
 * gives way to one of two general sentences, picked by whether the original text hints that Live
 * may have changed. The tables are constant and the functions keep no state between calls, so the
 * order of rows within a table is what decides between overlapping entries.
 */
#include "ui/models/user-facing-message.h"

#include "core/plain-text.h"

namespace vexmora::ui
{
namespace
{
using core::text::utf8;

// Sentences that several beginnings share.
constexpr const char* dubChanged = "The Dub clip changed after you set it. Your audio is safe. Set the Dub again.";
// Used for both the ALIGN and the EDIT shutdown rows, so the wording must stay true for either
// product.
constexpr const char* closing = "Vexmora is closing, so nothing was changed in Live.";
// Promises that Live is unchanged, so only beginnings that report a failed render may point here.
// A failure after Live was asked to change something needs a sentence that leaves the outcome
// open.
constexpr const char* renderUnfinished =
    "VocAlign didn't finish the aligned Dub, so nothing in Live was changed. Your audio is safe. Press Commit again.";
// Two beginnings lead here, "The prepared original is missing" and "The prepared source is
// missing"; the user is told the same for both.
constexpr const char* originalMissing =
    "Vexmora can't find its copy of the original clip, so it changed nothing. Your audio is safe. See Troubleshooting.";

// An unfinished ALIGN change holds ALIGN until the user clears it; a restart does not.
constexpr const char* alignUnfinished =
    "ALIGN couldn't confirm the last change. Your audio is safe. Check the Dub in Live, then use Troubleshooting > Clear unfinished changes.";

// A longer beginning must stand before a shorter one that begins it, or it is never reached.
// Built on first use so that no caller can see it before static initialisation.
const std::vector<MessageRow>& buildMessageRows()
{
    // The match is on the beginning only and is case-sensitive, so a changed capital in a logged
    // text makes its row miss. Two pairs depend on their order: "Commit/Revert verification is
    // still running" stands before "Commit/Revert verification", and "Commit timed out waiting for
    // Live" before "Commit timed out". Swapped, a check that is still running would be reported as
    // one that Live didn't confirm. The rows hold bare pointers, so their texts must be literals
    // or live as long as the program.
    static const std::vector<MessageRow> rows {
        { "Another operation is already running; Commit", "Another change is still running. Wait for it to finish, then press Commit again." },
        { "Commit/Revert verification is still running", "Vexmora is still checking Live's change. Your audio is safe. Wait a moment, then try again." },
        { "Commit/Revert verification", "Live didn't confirm the change in time. Your audio is safe. Check the Dub in Live, then use Troubleshooting > Clear unfinished changes." },
        { "The prepared Guide changed", "The Guide clip changed after you set it. Your audio is safe. Set Guide and Set Dub again." },
        { "The selected Dub no longer matches", dubChanged },
        { "The selected Dub changed", dubChanged },
        { "The prepared Dub changed", dubChanged },
        { "The prepared Live Dub changed", dubChanged },
        { "The active ALIGN Dub changed", dubChanged },
        { "The prepared original is missing", originalMissing },
        { "Cmd+J was posted", "Live may have consolidated the clip. Check it in Live and press Undo if needed, then try again." },
        { "ALIGN could not open VocAlign in time", "VocAlign didn't open in time. Quit and reopen Vexmora, then press ALIGN again." },
        { "ALIGN is shutting down", closing },
        { "EDIT is shutting down", closing },
        { "Finish the current ALIGN or EDIT replacement", "Wait for the current Commit or Revert to finish, then choose a different clip." },
        { "ALIGN recovery is uncertain", alignUnfinished },
        { "Commit timed out waiting for Live", "Live didn't confirm the Commit in time and may have changed the clip. Your audio files are kept. Check the clip in Live, then see Troubleshooting." },
        { "Commit timed out", "Live didn't confirm the Commit in time. Your audio is safe. Check the Dub in Live, then use Troubleshooting > Clear unfinished changes." },
        { "Render failed", renderUnfinished },
        { "Offline render failed", renderUnfinished },
        { "Rendered file rejected", "The aligned Dub didn't match the original clip, so nothing in Live was changed. Your audio is safe. Match the clips in VocAlign, then press Commit again." },
        { "Revert file rejected", "The original clip's copy didn't match the clip in Live, so nothing was changed. Your audio is safe. See Troubleshooting." },
        { "ALIGN is busy", "ALIGN is still working. Wait for it to finish, then try again." },
        { "Live connection was lost", "Vexmora lost its connection to Live. Press the same button again; Vexmora starts by itself." },
        { "ALIGN received an unreadable reply", "Vexmora didn't understand Live's reply. Press the same button again; Vexmora starts by itself." },
        { "Warped clip preparation timed out", "Preparing the stretched clip took too long. Check the clip in Live and press Undo if Live consolidated it, then try again." },
        { "EDIT timed out while preparing this warped clip", "Preparing the stretched clip took too long. Check the clip in Live and press Undo if Live consolidated it, then press EDIT again." },
        { "Live Undo failed", "Live's Undo didn't work. Check the original clip in Live before you try again." },
        { "Windows blocked Vexmora from controlling VocAlign", "Windows stopped Vexmora from controlling VocAlign. Quit and reopen Vexmora, then press ALIGN again." },
        { "EDIT could not read this clip's identity", "EDIT couldn't read this clip from Live, so nothing was changed. Your audio is safe. Select the clip again, then press EDIT." },
        { "This clip's Live identity could not be read", "Vexmora couldn't read this clip from Live, so nothing was changed. Select the clip again, then try again." },
        { "The Dub clip identity is incomplete", "Vexmora couldn't read the Dub clip from Live. Set the Dub again, then press Commit." },
        { "ALIGN could not render the aligned Dub", "VocAlign didn't finish the aligned Dub. Match the clips in VocAlign, then press Commit again." },
        { "ALIGN could not start its device lease", "ALIGN couldn't connect to the Vexmora device. Quit and reopen Vexmora, then add the device to the Master track again." },
        { "A pending ALIGN render is incomplete", "The last aligned Dub didn't finish, so nothing in Live was changed. Your audio is safe. Press Commit again." },
        { "A protected prepared Dub already exists", "ALIGN still has a Dub from earlier. Set the Dub again." },
        { "Choose a .vst3 plug-in", "Choose the plug-in itself, not a folder or another file." },
        { "Choose the exact VST3 plug-in", "Choose the plug-in file for this product." },
        { "Choose an installed VocAlign integration", "Choose an installed VocAlign. Versions not yet tested are marked." },
        { "Only an installed VocAlign integration", "Choose a VocAlign that is installed on this computer." },
        { "Close the EDIT session and finish the current work, then add the editor", "Press Close Session on the EDIT panel, then add the editor." },
        { "Close the EDIT session and finish the current work, then search again", "Press Close Session on the EDIT panel, then search again." },
        { "No EDIT session is open", "Open a clip with EDIT first." },
        { "Integration change rejected while the current ALIGN session is active", "Close VocAlign before you change the ALIGN plug-in." },
        { "Wait for plugin discovery to finish before choosing an EDIT editor", "Wait for the plug-in search to finish, then choose the editor." },
        { "Wait for plugin discovery to finish before selecting an integration", "Wait for the plug-in search to finish, then choose the plug-in." },
        { "The selected ALIGN integration is not available", "This ALIGN plug-in isn't available. Choose another in Default Plug-Ins." },
        { "Waiting for Live to release the consolidated audio", "Waiting for Live to finish with the consolidated clip\xe2\x80\xa6" },
        { "Live Undo observation is not available", "Vexmora couldn't read Live's Undo history, so it didn't change this stretched clip. Your audio is safe. Consolidate the clip in Live, then try again." },
        { "Session material is incomplete", "Vexmora is missing audio it needs, so nothing in Live was changed. Your audio is safe. Start again from the panel in Live." },
        { "The prepared source is missing", originalMissing },
        { "The prepared audio could not be validated", "Vexmora couldn't check its copy of the audio, so nothing in Live was changed. Your audio is safe. Set the clips again." },
        { "The fresh aligned render could not be validated", "The aligned Dub didn't check out, so nothing in Live was changed. Your audio is safe. Press Commit again." },
        { "Could not persist the warped EDIT safety lock", "Vexmora couldn't save its safety note, so it didn't change Live. Your audio is safe. Try again." },
        { "Some EDIT records could not be moved", "Some unfinished changes couldn't be cleared. Nothing was deleted. Try again." },
        { "The ALIGN device in Live is older", "The Vexmora device in this Live Set is older than Vexmora. Replace it with the current device, then try again." },
    };
    return rows;
}

// One case-sensitive replacement, made wherever from occurs in the text and not just at its
// beginning. Both texts go straight into a juce::String, which expects plain ASCII from a const
// char*, so keep other characters out of these rows.
struct Phrase
{
    const char* from;
    const char* to;
};

// Stands in for several wordings of the same outcome. The row for "Files were kept and no Live
// clip was changed." works although "No Live clip was changed." comes earlier, because the small
// "no" keeps that earlier row from matching inside it.
constexpr const char* nothingInLive = "Nothing in Live was changed. Your audio is safe.";
// The two rows that use this must stay above the bare "Audio was kept;" row. Were that one first,
// "Audio was kept; quitting now is safe." would already have become "Your audio is safe; quitting
// now is safe." and the longer row would find nothing.
constexpr const char* canQuit = "Your audio is safe, and you can quit now.";

// Applied in order, each to the result of the ones before.
constexpr Phrase phraseRows[] {
    { "No Live clip was changed.", nothingInLive },
    { "No Live change was made.", nothingInLive },
    { "Live was not touched and the prepared source is intact.", nothingInLive },
    { "Live was not changed.", nothingInLive },
    { "Files were kept and no Live clip was changed.", nothingInLive },
    { "Audio was kept; quitting now is safe.", canQuit },
    { "Audio was kept; quitting is safe.", canQuit },
    { "Audio was kept;", "Your audio is safe;" },
    { "Files were kept.", "Your audio is safe." },
    { "Restart Vexmora", "Quit and reopen Vexmora" },
    { "restart Vexmora", "quit and reopen Vexmora" },
    { "press Align again", "press ALIGN again" },
    { "press Align.", "press ALIGN." },
    { "then Open EDIT", "then press EDIT" },
    { "then Open EDIT again", "then press EDIT again" },
    { "Verify the", "Check the" },
    { "Verify Live", "Check Live" },
    { " in Plugins", " in Plug-Ins" },
    { "See Plugins", "See Plug-Ins" },
    { "in Diagnostics", "in Troubleshooting" },
    { "plugin", "plug-in" },
};

// A piece of vocabulary that marks a text as internal. It is looked for as a substring, so a stem
// such as "authoriz" covers both "authorized" and "authorization".
struct Word
{
    const char* text;
    // Set for short names in capitals that would otherwise turn up inside ordinary words: without
    // it "ARA" would be found in "character" and "separate".
    bool matchCase;
};

// Consulted by isTechnicalText() alone. A word that findInternalTerm() should report as well
// belongs in internalTerms, which isTechnicalText() also searches.
constexpr Word internalWords[] {
    { "transaction", false },
    { "proof", false },
    { "lifecycle", false },
    { "identity", false },
    { "authoriz", false },
    { "persist", false },
    { "generation", false },
    { "metadata", false },
    { "snapshot", false },
    { "immutable", false },
    { "prepared source", false },
    { "prepared original", false },
    { "lease", false },
    { "adapter", false },
    { "instance", false },
    { "factory", false },
    { "renderer", false },
    { "render", false },
    { "shared region", false },
    { "refused", false },
    { "rejected", false },
    { "integration", false },
    { "runtime", false },
    { "verification", false },
    { "validated", false },
    { "unverified", false },
    { "record", false },
    { "stale", false },
    { "deferred", false },
    { "observation", false },
    { "ARA", true },
    { "VST3", true },
    { "IPlugIn", false },
    { "controller", false },
    { "replacement", false },
    { "Unknown ", false },
    { "Unexpected", false },
    { "Duplicate", false },
    { "Qualify", false },
    { "mid-way", false },
    { "engine", false },
};

// The order matters to callers that ask for the term, since the first entry that matches is the
// one reported. An entry added here also makes isTechnicalText() stricter, so more texts end in a
// general sentence.
constexpr Word internalTerms[] {
    { "qualified", false },
    { "qualification", false },
    { "candidate", false },
    { "integration", false },
    { "generation", false },
    { "protocol", false },
    { "module", false },
    { "acknowledge", false },
    { "state revision", false },
    { "lifecycle", false },
    { "M4L", true },
    { "runtime", false },
    { "Discovery", false },
    { "Cached", false },
    { ".amxd", false },
    { ".vst3", false },
    { "P10", true },
    { "F40", true },
    { "ARA", true },
    { "VST3", true },
    { "rescan", false },
    { "locate", false },
    { "platform", false },
    { "render", false },
    { "staging", false },
    { "protocol", false },
    { "transaction", false },
    { "proof", false },
    { "shared region", false },
    { "bounce", false },
    { "prepared source", false },
    { "session", false },
};

// Must be written in lower case, because userFacingMessage() searches a lower-cased copy of the
// text; a capital here would never match.
constexpr const char* uncertainMarkers[] { "may have", "timed out", "uncertain", "cmd+j was posted" };

// A hit inside a longer word counts: "render" is found in "rendering" and "qualified" in
// "unqualified". Check a new entry against everyday words that contain it before adding it.
bool containsWord (const juce::String& text, const Word& word)
{
    return word.matchCase ? text.contains (word.text) : text.containsIgnoreCase (word.text);
}
} // namespace

// The reference stays valid for the rest of the run, since the rows are a function-local static
// that is built once, even when several threads ask for it first at the same moment.
const std::vector<MessageRow>& messageTable()
{
    return buildMessageRows();
}

// Hands out the same constant as the "ALIGN recovery is uncertain" row, so the window and a
// translated message can't drift apart.
juce::String alignUnfinishedSentence()
{
    return alignUnfinished;
}

// Makes no claim that Live is unchanged, and promises only that the files are kept. Keep it that
// way, as it is chosen exactly when the outcome is open.
juce::String uncertainOutcomeSentence()
{
    return "Vexmora couldn't confirm what happened in Live. Your audio files are kept. Check the clip in Live, then see Troubleshooting.";
}

juce::String nothingChangedSentence()
{
    // A hex escape takes in every hex digit that follows it. The "t" after \x99 ends it, but a
    // letter from a to f there would be swallowed, and the literal would have to be split.
    return utf8 ("Something went wrong, so Vexmora didn\xe2\x80\x99t change your Live Set. Your audio is safe. Try again, or see Troubleshooting.");
}

bool findInternalTerm (const juce::String& text, juce::String* term)
{
    // List order decides, not the position in the text: for "module protocol" the term is
    // "protocol", because that entry stands before "module".
    for (const auto& entry : internalTerms)
    {
        if (containsWord (text, entry))
        {
            // Points term at the entry as spelled in the list, not at the text's own spelling or
            // capitals.
            if (term != nullptr)
                *term = entry.text;
            return true;
        }
    }
    return false;
}

bool isTechnicalText (const juce::String& text)
{
    // The EDIT panel's button name is not the internal word "session".
    const auto copy = text.replace ("Close Session", "");
    // Runs on the copy without the button name, because "session" is itself an entry: "Press Close
    // Session on the EDIT panel" would otherwise count as technical.
    if (findInternalTerm (copy))
        return true;
    for (const auto& entry : internalWords)
        if (containsWord (copy, entry))
            return true;
    return false;
}

// The stages run from the most to the least specific, and the first one that yields a sentence
// ends the search. "Restart Vexmora, then press Align again." matches no row, is rewritten to
// "Quit and reopen Vexmora, then press ALIGN again.", holds no internal word and is returned in
// that form.
juce::String userFacingMessage (const juce::String& text)
{
    const auto trimmed = core::text::trimmed (text);
    // A blank text means there is nothing to report; without this return it would pass every later
    // test and come back as an empty string anyway, but only after a walk through all the tables.
    if (trimmed.isEmpty())
        return {};

    // A row's sentence is returned as it stands, with no phrase rewriting and no vocabulary check,
    // so it must be fit for the user as written. Whatever follows the matched beginning, such as
    // an error detail, is dropped.
    for (const auto& row : messageTable())
        if (trimmed.startsWith (utf8 (row.prefix)))
            return utf8 (row.sentence);

    auto result = trimmed;
    // Has to come before the vocabulary check, since a rewrite can remove internal words. "Live
    // was not touched and the prepared source is intact." contains the listed "prepared source",
    // yet passes once it has become the plain sentence.
    for (const auto& phrase : phraseRows)
        result = result.replace (phrase.from, phrase.to);

    // A final colon announces a detail that isn't there, so such a text is treated as unfit even
    // when its words are plain.
    if (! isTechnicalText (result) && ! result.endsWithChar (':'))
        return result;

    const auto lower = text.toLowerCase();
    // Any marker, anywhere in the text, is enough: "Unknown reply: timed out" gets the uncertain
    // sentence, while "Unknown reply" falls through to the one below.
    for (const auto* marker : uncertainMarkers)
        if (lower.contains (marker))
            return uncertainOutcomeSentence();
    // Tells the user that Live is unchanged. A new internal text that leaves the outcome open must
    // therefore contain one of the markers or have its own row.
    return nothingChangedSentence();
}
} // namespace vexmora::ui
