/*
 * Checks that exported diagnostics show numbered placeholders such as [PATH_1] in place of the
 * user's names and paths. Tables of raw text pin the exact output of the line rules, while marked
 * entries pass through the activity log or its length cap before they are sanitised. Seeded
 * generators then build logs from recorded names and search the output for those names. The last
 * part compares the hand-written matchers with std::regex on random lines. A sanitiser failure
 * yields one fixed text, which tests that only look for missing names have to tell apart from
 * success.
 */
#include "alignflow/activity-lines.h"
#include "alignflow/session-helpers.h"
#include "core/plain-text.h"
#include "editflow/edit-recovery.h"
#include "shell/activity-log.h"
#include "shell/diagnostics-sanitizer.h"

#include <gtest/gtest.h>

#include <new>
#include <random>
#include <regex>
#include <stdexcept>
#include <vector>

namespace
{
using vexmora::core::text::utf8;

// The strings are plain char pointers so that the tables can hold UTF-8 literals; expectCases
// decodes them before use.
struct SanitizeCase
{
    const char* name;
    const char* input;
    const char* expected;
};

// Each row is a sanitiser call of its own, so its numbering begins at 1 again. A failed row prints
// its name and the rows after it still run.
void expectCases (const std::vector<SanitizeCase>& cases)
{
    for (const auto& c : cases)
        EXPECT_EQ (vexmora::shell::sanitizeDiagnostics (utf8 (c.input)), utf8 (c.expected)) << c.name;
}

// Besides the placeholders, the rows fix small changes to the text around them. A tab after
// "Input:" becomes two spaces but after "Root:" one, "Export:" and "Exported to" turn single
// quotes into double ones, and an indented path keeps its indent but loses its trailing blanks.
TEST (Sanitizer, EachLineRule)
{
    // Numbers follow the order in which a rule hands out its values, not always the order on the
    // line. A conversion numbers its target first, so "from a.wav to b.wav" gives [PATH_2] for the
    // source and [PATH_1] for the target. A separator at the end of the root stays outside the
    // placeholder, which lets paths below the root keep their readable tail.
    expectCases ({
        { "1 root with trailing separator", "Root: C:\\Users\\jane\\Music\\Vexmora\\", "Root: [PATH_1]\\" },
        { "1 root tab and 4 below it", "Root:\t/home/jane/Vexmora\nSessions: /home/jane/Vexmora/sessions",
          "Root: [PATH_1]\nSessions: [PATH_1]/sessions" },
        { "2 input", "Input:\tC:\\Takes\\lead.wav (present)", "Input:  [PATH_1] (present)" },
        { "3 output", "Output: D:\\out\\a.wav (missing)", "Output: [PATH_1] (missing)" },
        { "5 backups", "Backups: /Volumes/Disk/backups", "Backups: [PATH_1]" },
        { "6 export quoted comes back in double quotes", "Export:\t'/tmp/x.wav'", "Export: \"[PATH_1]\"" },
        { "7 guide presence", "Guide:  C:\\Takes\\g.wav (present)", "Guide:  [PATH_1] (present)" },
        { "8 dub presence", "Dub:    /home/j/d.wav (missing)", "Dub:    [PATH_1] (missing)" },
        { "9 clip description", "Guide: Lead Vox on \"Vocals\" @ 16.00 beats, 8.50 beats long [lead.wav]",
          "Guide: [CLIP_1] on \"[TRACK_1]\" @ 16.00 beats, 8.50 beats long [[AUDIO_1]]" },
        { "9 empty bracket is dropped", "Dub: Take on \"T\" @ 1.00 beats, 2.00 beats long []",
          "Dub: [CLIP_1] on \"[TRACK_1]\" @ 1.00 beats, 2.00 beats long" },
        { "9 no bracket", "Dub: Take on \"T\" @ 1.00 beats, 2.00 beats long", "Dub: [CLIP_1] on \"[TRACK_1]\" @ 1.00 beats, 2.00 beats long" },
        { "9 quote inside the track name", "Guide: A on \"Vo\"x\" @ 1.00 beats, 2.00 beats long",
          "Guide: [CLIP_1] on \"[TRACK_1]\" @ 1.00 beats, 2.00 beats long" },
        { "10 session", "Session: My Song", "Session: [SET_1]" },
        { "11 message prefix", "Could not find Dub file: C:\\x\\d.wav", "Could not find Dub file: [PATH_1]" },
        { "11 quoted rest", "Exported to '/home/j/a.wav'", "Exported to \"[PATH_1]\"" },
        { "12 conversion numbers the target first", "Converting Guide from /home/j/a.wav to /home/j/b.wav",
          "Converting Guide from [PATH_2] to [PATH_1]" },
        { "13 import with samples", "Imported Dub ->  C:\\a b\\d.wav (48000 samples)", "Imported Dub -> [PATH_1] (48000 samples)" },
        { "13 import without samples", "Imported Guide -> /tmp/g.wav", "Imported Guide -> [PATH_1]" },
        { "14 observed clip", "Check [observed clip: path=C:\\Users\\j\\x y.wav lengthBeats=4.00 warped=1] done",
          "Check [observed clip: path=[PATH_1] lengthBeats=4.00 warped=1] done" },
        { "15 indented path", "      /home/j/folder/file.wav   ", "      [PATH_1]" },
        { "16 quoted paths keep their quotes", "Opening \"C:\\Users\\j\\a.wav\" and '/home/j/b.wav' now",
          "Opening \"[PATH_1]\" and '[PATH_2]' now" },
        { "16 bare path keeps trailing fields", "Loaded C:\\Takes\\lead vox.wav rate=48000 ch=2",
          "Loaded [PATH_1] rate=48000 ch=2" },
        { "16 field values that are paths", "copy src=/home/j/a.wav dst=/home/j/b.wav", "copy src=[PATH_1] dst=[PATH_2]" },
        { "16 guide without presence falls through", "Guide:  /home/j/g.wav", "Guide:  [PATH_1]" },
        { "no rule applies", "Plain message 42 (ok)", "Plain message 42 (ok)" },
        // Where a name or path holds the words the patterns look for, the shortest match wins.
        { "9 clip name holding 'on'", "Guide: Me on you on \"T\" @ 1.00 beats, 2.00 beats long",
          "Guide: [CLIP_1] on \"[TRACK_1]\" @ 1.00 beats, 2.00 beats long" },
        { "12 target holding 'to'", "Converting Dub from /tmp/a to b to /tmp/c", "Converting Dub from [PATH_2] to [PATH_1]" },
        { "13 sample count not at the end", "Imported Guide -> /tmp/a (3 samples).wav", "Imported Guide -> [PATH_1]" },
        { "14 path runs to the last field, text after the last bracket stays",
          "[observed clip: path=/a b lengthBeats=1] x [observed clip: path=/c lengthBeats=2] y",
          "[observed clip: path=[PATH_1] lengthBeats=1] x [observed clip: path=/c lengthBeats=2] y" },
    });
}

// A number belongs to an exact string for the whole text. "/home/j/a", "/home/j/A" and
// "/home/j/a/" therefore get 1, 2 and 3, and the first one seen again gets 1 again.
TEST (Sanitizer, LinesAndSpecialValues)
{
    // Clips, tracks, audio files and paths are counted separately: clip A on track U in the third
    // description is [CLIP_1] on [TRACK_2], because A was seen before and U was not.
    expectCases ({
        { "empty", "", "" },
        { "CR LF becomes LF and the final LF stays", "a\r\nb\r\n", "a\nb\n" },
        { "shared memory name stays readable", "Exported to /vxedit.v1\nExported to \"/vxedit.v1\"",
          "Exported to /vxedit.v1\nExported to \"/vxedit.v1\"" },
        { "same path in different rules shares a number; case and trailing separator do not",
          "Exported to /home/j/a\nCould not find Dub file: /home/j/A\nExported to /home/j/a/\nLoaded /home/j/a",
          "Exported to [PATH_1]\nCould not find Dub file: [PATH_2]\nExported to [PATH_3]\nLoaded [PATH_1]" },
        { "numbering is stable across lines",
          "Exported to /home/j/a.wav\nConverting Dub from /home/j/b.wav to /home/j/a.wav\nExported to /home/j/b.wav",
          "Exported to [PATH_1]\nConverting Dub from [PATH_2] to [PATH_1]\nExported to [PATH_2]" },
        { "clip names numbered across lines",
          "Guide: A on \"T\" @ 1.00 beats, 2.00 beats long [a.wav]\nDub: B on \"T\" @ 1.00 beats, 2.00 beats long [a.wav]\nDub: A on \"U\" @ 1.00 beats, 2.00 beats long",
          "Guide: [CLIP_1] on \"[TRACK_1]\" @ 1.00 beats, 2.00 beats long [[AUDIO_1]]\nDub: [CLIP_2] on \"[TRACK_1]\" @ 1.00 beats, 2.00 beats long [[AUDIO_1]]\nDub: [CLIP_1] on \"[TRACK_2]\" @ 1.00 beats, 2.00 beats long" },
    });
}

// Set names are known only from their "Session:" lines, yet they are replaced in lines above these
// too, so the names must be gathered before the replacing starts.
TEST (Sanitizer, SetNamesReplaceLongestFirstOnWholeTokens)
{
    // Order matters where one name contains another. If "Song" went first, "Song v2 saved" would
    // become "[SET_1] v2 saved" instead of "[SET_2] saved". With a Set called "1", "Dub 1"
    // changes, but 11.5, 1.25x and the digit inside [PATH_1] must not.
    expectCases ({
        { "a longer name that contains a shorter one", "Session: Song\nSession: Song v2\nSong v2 saved; Song saved; Songs kept",
          "Session: [SET_1]\nSession: [SET_2]\n[SET_2] saved; [SET_1] saved; Songs kept" },
        { "a one-character name leaves numbers and placeholders alone",
          "Session: 1\nDub 1 took 11.5 ms at 1.25x\nExported to /home/j/1/x.wav",
          "Session: [SET_1]\nDub [SET_1] took 11.5 ms at 1.25x\nExported to [PATH_1]" },
        { "the folder-safe form inside session folders below the root",
          "Root: /home/j/Vexmora\nSession: My Song!\nSessions: /home/j/Vexmora/sessions/MySong-abc12\nWrote /home/j/Vexmora/sessions/MySong-abc12/guide.wav",
          "Root: [PATH_1]\nSession: [SET_1]\nSessions: [PATH_1]/sessions/[SET_1]-abc12\nWrote [PATH_1]/sessions/[SET_1]-abc12/guide.wav" },
        { "a name inside other words stays", "Session: Cafe\nCafeteria and Café", "Session: [SET_1]\nCafeteria and Café" },
        { "a name mentioned before its session line", "Opened My Mix\n--- Live bridge ---\nSession: My Mix",
          "Opened [SET_1]\n--- Live bridge ---\nSession: [SET_1]" },
    });
}

// These rows hold forms that a strict match of one line at a time would miss: names with line
// breaks, descriptions that lost their "Guide:" head, addresses that begin with "file:", and paths
// straight after punctuation.
TEST (Sanitizer, NamesAndPathsThatUsedToLeak)
{
    // A comma may be part of a path, so two paths joined by one become a single [PATH_1] and the
    // next line goes on with [PATH_2]. In the last row the text ends in " y", which is no
    // key=value field, so the second clip's path takes the rest of the line with it.
    expectCases ({
        { "file address with three slashes", "Update check uses the test address file:///home/jane/manifest.json",
          "Update check uses the test address file:[PATH_1]" },
        { "file address with a drive", "Update check uses the test address FILE:C:\\Users\\jane\\m.json",
          "Update check uses the test address FILE:[PATH_1]" },
        { "negative start", "Guide: Lead on \"Vox\" @ -1.50 beats, 4.00 beats long [a.wav]",
          "Guide: [CLIP_1] on \"[TRACK_1]\" @ -1.50 beats, 4.00 beats long [[AUDIO_1]]" },
        { "line break inside the clip name", "Guide: Lead\nTake 2 on \"Vox\" @ 1.00 beats, 4.00 beats long [a.wav]\nnext",
          "Guide: [CLIP_1] on \"[TRACK_1]\" @ 1.00 beats, 4.00 beats long [[AUDIO_1]]\nnext" },
        { "a cut that left the last two lines of a three-line clip name",
          "Qz second\nQz third on \"Vox\" @ 1.00 beats, 4.00 beats long [a.wav]\nnext",
          "[CLIP_1] on \"[TRACK_1]\" @ 1.00 beats, 4.00 beats long [[AUDIO_1]]\nnext" },
        { "the log's first line before a description is no clip name",
          "Live bridge listening on 127.0.0.1:47150\nGuide: Lead\nTake on \"Vox\" @ 1.00 beats, 4.00 beats long",
          "Live bridge listening on 127.0.0.1:47150\nGuide: [CLIP_1] on \"[TRACK_1]\" @ 1.00 beats, 4.00 beats long" },
        { "line breaks inside track and file name", "Dub: X on \"Tr\nack\" @ 1.00 beats, 2.00 beats long [we\nird.wav]",
          "Dub: [CLIP_1] on \"[TRACK_1]\" @ 1.00 beats, 2.00 beats long [[AUDIO_1]]" },
        { "a word ending in file: is no address", "profile:default", "profile:default" },
        { "Linux home and mount folders", "Loaded /root/Music/a.wav\nLoaded /media/jane/disk/b.wav",
          "Loaded [PATH_1]\nLoaded [PATH_2]" },
        { "paths after a colon, comma or semicolon",
          "files:/home/jane/a.wav,/home/jane/b.wav\nretry x,C:\\Users\\jane\\x.wav\nshare;\\\\srv\\jane\\y.wav",
          "files:[PATH_1]\nretry x,[PATH_2]\nshare;[PATH_3]" },
        { "paths around an observed clip",
          "[observed clip: path=/home/jane/a.wav lengthBeats=1.00] from /home/jane/b.wav\n"
          "[observed clip: path=/tmp/a lengthBeats=1] x [observed clip: path=/Users/jane/c lengthBeats=2] y",
          "[observed clip: path=[PATH_1] lengthBeats=1.00] from [PATH_2]\n"
          "[observed clip: path=[PATH_3] lengthBeats=1] x [observed clip: path=[PATH_4]" },
    });
}

//---------------------------------------------------------------------------------------------
// Entries as the program writes them: the log shows their text unchanged, and the export replaces
// their marked names and paths and nothing else of their own words.
vexmora::records::LiveClip clipNamed (const char* name, const char* track, const char* file, double start)
{
    vexmora::records::LiveClip clip;
    // The name is decoded as UTF-8 explicitly. The track and the file path are assigned straight
    // from char pointers, which juce::String expects to be ASCII.
    clip.name = juce::String (juce::CharPointer_UTF8 (name));
    clip.track = track;
    clip.filePath = file;
    clip.startBeats = start;
    // The fixed length is what the expected texts print as "8.50 beats long".
    clip.lengthBeats = 8.5;
    return clip;
}

vexmora::records::LiveSession sessionNamed (const char* set, vexmora::records::LiveClip guide, vexmora::records::LiveClip dub)
{
    // The session id is what the entry prints after "Session:", so the tests use it as the Set's
    // name. Both flags are set so that the entry describes both clips.
    vexmora::records::LiveSession session;
    session.sessionId = set;
    session.hasGuide = session.hasDub = true;
    session.guide = std::move (guide);
    session.dub = std::move (dub);
    return session;
}

// A path as this system writes it: what goes through juce::File has backslashes on Windows, and
// a whole path starts at a drive there.
juce::String systemSeparators (const juce::String& path)
{
    return path.replaceCharacter ('/', juce::File::getSeparatorChar());
}

juce::String systemPath (const juce::String& unixPath)
{
#if JUCE_WINDOWS
    // "/srv/work/dub.wav" becomes "C:\srv\work\dub.wav" here, a full path that juce::File accepts
    // without resolving it against another folder.
    return "C:" + systemSeparators (unixPath);
#else
    return unixPath;
#endif
}

// Many of these paths lie under /srv or /opt, which the search for bare paths does not list among
// its folders. They are replaced because the entry marks them as paths, or because a quote or a
// known label such as "Input:" gives them away.
TEST (Sanitizer, TheProgramsOwnEntriesKeepTheirTextAndLoseOnlyTheirFields)
{
    // Each row gives the entries in the order they are logged, the text the user sees, and the
    // text that is exported.
    struct EntryCase
    {
        const char* name;
        std::vector<vexmora::records::ActivityEntry> entries;
        juce::String text;
        juce::String sanitized;
    };
    // Paths that pass through juce::File, or lie below the root, are built in the system's own
    // form. The others are stored as plain strings and look the same on each platform.
    const auto dubFile = systemPath ("/srv/work/dub.wav");
    const auto root = systemPath ("/home/jane/Vexmora");
    const auto sessionFolder = systemSeparators ("/sessions/MySong-ab12");
    const auto guideBelowRoot = systemSeparators ("/sessions/MySong-ab12/guide.wav");
    // The folder holds "MySong", the folder-safe form of "My Song!", so it gets the Set's
    // placeholder while the suffix after the hyphen stays.
    const auto sanitizedGuideBelowRoot = systemSeparators ("/sessions/[SET_1]-ab12/guide.wav");
    const auto sanitizedFolderBelowRoot = systemSeparators ("/sessions/[SET_1]-ab12");
    // The first three values appear in the import line as "48000 Hz / 24-bit / 2 ch"; the fourth
    // is not printed.
    const vexmora::storage::AudioFileInfo wav { 48000.0, 24, 2, 96000 };
    // One clip has a line break in its name. The other has a drive path and a negative start, so
    // the file name in brackets must be found behind either kind of separator on any system.
    const auto songSession = sessionNamed ("My Song!", clipNamed ("Lead\nTake 2", "Vox", "/home/jane/takes/lead.wav", 16.0),
                                           clipNamed ("Double", "Vox", "D:\\Takes\\double.wav", -1.5));
    // The entry counts from one where the record counts from zero: track index 2 is shown as track
    // 3, and 4.0 beats in 4/4 is one full bar, shown as bar 2.1.
    vexmora::editflow::EditRecoveryEntry hold;
    hold.hasRange = true;
    hold.trackIndex = 2;
    hold.startBeats = 4.0;
    hold.timeSigNumerator = hold.timeSigDenominator = 4;
    hold.state = vexmora::editflow::EditRecoveryEntry::State::pendingCommit;
    hold.clipName = "Lead Vox";
    hold.file = "/srv/edit/edit-recovery.json";
    hold.preparedPath = "/srv/edit/prepared.wav";
    // An entry brings its own leading line break, so the expected texts begin with one and the log
    // adds none between entries. Text streamed in without a mark, such as the reason in the import
    // failure, is still searched, and its path takes the next free number.
    const std::vector<EntryCase> cases {
        { "an EDIT hold marks its clip and its files",
          { vexmora::editflow::editHoldEntry (hold) },
          utf8 ("\nEDIT hold: Commit didn't finish \xe2\x80\x94 track 3, Lead Vox, at bar 2.1. Record /srv/edit/edit-recovery.json, prepared original "
                "/srv/edit/prepared.wav. Other clips can still be edited. Check this clip in Live, then use Troubleshooting > Clear unfinished changes. "
                "Audio files are kept."),
          utf8 ("\nEDIT hold: Commit didn't finish \xe2\x80\x94 track 3, [CLIP_1], at bar 2.1. Record [PATH_1], prepared original [PATH_2]. Other "
                "clips can still be edited. Check this clip in Live, then use Troubleshooting > Clear unfinished changes. Audio files are kept.") },
        { "a conversion names no path",
          { vexmora::alignflow::sampleRateConversionEntry ("Guide", 44100.0, 48000.0) },
          "\nConverting Guide from 44100 Hz to Live 48000 Hz",
          "\nConverting Guide from 44100 Hz to Live 48000 Hz" },
        { "an import keeps its format",
          { vexmora::alignflow::importedEntry ("Dub", juce::File (dubFile), wav) },
          "\nImported Dub -> " + dubFile + "  (48000 Hz / 24-bit / 2 ch)",
          "\nImported Dub -> [PATH_1]  (48000 Hz / 24-bit / 2 ch)" },
        { "a session change with a clip name holding a line break",
          { vexmora::alignflow::sessionChangeEntry (songSession) },
          "\n\n--- Live bridge ---\nSession: My Song!\nGuide: Lead\nTake 2 on \"Vox\" @ 16.00 beats, 8.50 beats long [lead.wav]"
          "\nDub: Double on \"Vox\" @ -1.50 beats, 8.50 beats long [double.wav]",
          "\n\n--- Live bridge ---\nSession: [SET_1]\nGuide: [CLIP_1] on \"[TRACK_1]\" @ 16.00 beats, 8.50 beats long [[AUDIO_1]]"
          "\nDub: [CLIP_2] on \"[TRACK_1]\" @ -1.50 beats, 8.50 beats long [[AUDIO_2]]" },
        { "paths below the root and the Set's folder name, among plain lines",
          { vexmora::records::ActivityEntry::plain ("Root: " + root), vexmora::alignflow::sessionChangeEntry (songSession),
            vexmora::alignflow::importedEntry ("Guide", juce::File (root + guideBelowRoot), wav),
            vexmora::records::ActivityEntry::plain ("\nSaved My Song! to " + root + sessionFolder) },
          "Root: " + root + "\n\n--- Live bridge ---\nSession: My Song!\nGuide: Lead\nTake 2 on \"Vox\" @ 16.00 beats, 8.50 beats long [lead.wav]"
                            "\nDub: Double on \"Vox\" @ -1.50 beats, 8.50 beats long [double.wav]"
                            "\nImported Guide -> "
              + root + guideBelowRoot + "  (48000 Hz / 24-bit / 2 ch)"
                                        "\nSaved My Song! to "
              + root + sessionFolder,
          "Root: [PATH_1]\n\n--- Live bridge ---\nSession: [SET_1]\nGuide: [CLIP_1] on \"[TRACK_1]\" @ 16.00 beats, 8.50 beats long [[AUDIO_1]]"
          "\nDub: [CLIP_2] on \"[TRACK_1]\" @ -1.50 beats, 8.50 beats long [[AUDIO_2]]"
          "\nImported Guide -> [PATH_1]"
              + sanitizedGuideBelowRoot + "  (48000 Hz / 24-bit / 2 ch)"
                                          "\nSaved [SET_1] to [PATH_1]"
              + sanitizedFolderBelowRoot },
        { "each path of a list is its own field; the sentence after them stays",
          { vexmora::records::ActivityEntry() << "\nALIGN: unfinished changes cleared by the owner. Records kept as "
                                              << vexmora::alignflow::pathListEntry ({ "/srv/a/recovery.json", "/home/j/b c/recovery.json" }, "(none)") << ". No audio was deleted." },
          "\nALIGN: unfinished changes cleared by the owner. Records kept as /srv/a/recovery.json, /home/j/b c/recovery.json. No audio was deleted.",
          "\nALIGN: unfinished changes cleared by the owner. Records kept as [PATH_1], [PATH_2]. No audio was deleted." },
        { "an outside reason inside an entry is still searched for paths",
          { vexmora::records::ActivityEntry() << "\nCould not import Guide audio from " << vexmora::records::ActivityEntry::path ("/srv/a b.wav") << " ("
                                              << juce::String ("cannot open '/opt/x/y.wav'") << ")" },
          "\nCould not import Guide audio from /srv/a b.wav (cannot open '/opt/x/y.wav')",
          "\nCould not import Guide audio from [PATH_1] (cannot open '[PATH_2]')" },
        { "a plain text inside an entry goes through every line rule",
          { vexmora::records::ActivityEntry() << "\n\n--- Export ---\n"
                                              << vexmora::records::ActivityEntry::plain ("Input: /opt/in.wav (present)") << "\nExported to "
                                              << vexmora::records::ActivityEntry::path ("/opt/out.wav") },
          "\n\n--- Export ---\nInput: /opt/in.wav (present)\nExported to /opt/out.wav",
          "\n\n--- Export ---\nInput:  [PATH_1] (present)\nExported to [PATH_2]" },
    };
    for (const auto& c : cases)
    {
        // A new log for each row keeps the text and numbering of earlier rows out of the
        // comparison.
        vexmora::shell::ActivityLog log;
        for (const auto& entry : c.entries)
            log.append (entry);
        // The plain copy must show the names unchanged. The entry copy below carries the marks as
        // well, and the sanitiser needs these to know where a name begins and ends.
        EXPECT_EQ (log.copy(), c.text) << c.name;
        EXPECT_EQ (vexmora::shell::sanitizeDiagnostics (log.copyEntry()), c.sanitized) << c.name;
    }
}

// With its "Guide:" head cut away, the remaining text gives little sign that it starts with a clip
// name. The mark has to survive the cut and cover the shortened piece.
TEST (Sanitizer, AFieldCutByTheCapKeepsItsMark)
{
    // The cap lands just after the line break inside the clip name: what is left of it is still a name.
    const auto session = sessionNamed ("S", clipNamed ("Qzfirst\nQzsecond line", "Vox", "", 1.0), clipNamed ("D", "Vox", "", 2.0));
    const auto entry = vexmora::alignflow::sessionChangeEntry (session);
    const auto cutAt = entry.text().indexOf ("Qzsecond");
    // A limit one below the length forces a cut, and the kept count is the distance from the cut
    // to the end. For an entry of 100 characters cut at 40, the limit is 99 and the last 60
    // characters remain.
    const auto cut = vexmora::shell::capActivityEntry (entry, entry.length() - 1, entry.length() - cutAt);
    EXPECT_EQ (cut.text(), entry.text().substring (cutAt));
    // Calling front() on an empty list is undefined, so the test stops here if no part is left.
    ASSERT_FALSE (cut.parts().empty());
    EXPECT_EQ (cut.parts().front().kind, vexmora::records::ActivityEntry::PartKind::clipName);
    const auto out = vexmora::shell::sanitizeDiagnostics (cut);
    EXPECT_TRUE (out.startsWith ("[CLIP_1] on \"[TRACK_1]\" @ 1.00 beats")) << out;
    EXPECT_FALSE (out.contains ("Qzsecond")) << out;
}

// A half-sanitised text could still show names, so the guard has to replace the whole result with
// the fixed failure text and keep nothing of the input.
TEST (Sanitizer, AnyFailureWithholdsTheWholeText)
{
    // The first two exceptions derive from std::exception. The thrown int does not, so a handler
    // for std::exception alone would let it through.
    const std::vector<std::function<std::string (const std::string&)>> failures {
        [] (const std::string&) -> std::string { throw std::bad_alloc(); },
        [] (const std::string&) -> std::string { throw std::runtime_error ("engine exhausted"); },
        [] (const std::string&) -> std::string { throw 7; },
    };
    for (const auto& step : failures)
        EXPECT_EQ (vexmora::shell::runGuardedExport ("Root: /home/jane/secret", step), juce::String (vexmora::shell::diagnosticsSanitizerFailureText));
}

TEST (Sanitizer, LongLinesDoNotExhaustTheStack)
{
    // Lines that make a recursive pattern engine recurse once per byte.
    const std::vector<juce::String> lines {
        "Converting Guide from /" + juce::String::repeatedString ("a", 300000) + " to /b",
        "'/" + juce::String::repeatedString ("x", 300000) + "'",
        "Guide: " + juce::String::repeatedString (" on \"", 60000),
        "    /" + juce::String::repeatedString ("p ", 150000) + "q",
    };
    for (const auto& line : lines)
    {
        const auto out = vexmora::shell::sanitizeDiagnostics (line);
        // The guard would turn a caught failure into its fixed text, which contains no long run
        // either. This check makes sure that the line was really processed.
        EXPECT_NE (out, juce::String (vexmora::shell::diagnosticsSanitizerFailureText));
        // The long runs belong to the first two lines. For the other two, the point is that the
        // call returns with a proper result.
        EXPECT_FALSE (out.contains ("xxxxxxxx") || out.contains ("aaaaaaaa"));
    }
}

// Two calls on the same text must number alike, so no counter or table of names may live on from
// one call to the next.
TEST (Sanitizer, EqualInputGivesEqualOutput)
{
    const auto log = utf8 ("Root: /home/j/V\nSession: S\nExported to /home/j/x.wav\nLoaded /home/j/y.wav");
    EXPECT_EQ (vexmora::shell::sanitizeDiagnostics (log), vexmora::shell::sanitizeDiagnostics (log));
}

//---------------------------------------------------------------------------------------------
// The privacy promise: generated logs never show the user's names after sanitising.
struct Secrets
{
    // Holds the names planted in a generated log; expectNoSecret searches the output for each of
    // them.
    juce::StringArray all;
    // Returns its argument so that a name can be recorded and used in the same expression.
    juce::String add (const juce::String& s)
    {
        all.add (s);
        return s;
    }
};

// Removes each character outside the list, so "Qzset 12 Mix" becomes "Qzset12Mix". That text does
// not contain the original name, which is why the generator records it as a secret of its own.
juce::String safeForm (const juce::String& name)
{
    return name.retainCharacters ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_");
}

// A log as the program writes it: its own entries from the functions that write them, the rest
// plain text as it comes from outside.
vexmora::records::ActivityEntry generatedLog (juce::Random& random, Secrets& secrets)
{
    // The path style comes from the random source and not from the platform, so both styles are
    // tested on each system.
    const bool windows = random.nextBool();
    // The "qz" prefix does not occur in the fixed wording used here, so finding such a name in the
    // output points to a leak and not to a chance match.
    const auto user = secrets.add ("qzuser" + juce::String (random.nextInt (1000)));
    const auto root = windows ? "C:\\Users\\" + user + "\\Music\\Vexmora" : "/home/" + user + "/Music/Vexmora";
    const auto sep = windows ? juce::String ("\\") : juce::String ("/");
    auto log = vexmora::records::ActivityEntry::plain ("Live bridge listening on 127.0.0.1:47150\nRoot: " + root);

    for (int block = 0; block < 6; ++block)
    {
        const auto set = secrets.add ("Qzset " + juce::String (random.nextInt (1000)) + " Mix");
        secrets.add (safeForm (set));
        // Puts the folder-safe Set name below the root, for example ".../sessions/Qzset12Mix-lc0".
        // The sanitiser has to handle the root and the Set name within one path.
        const auto folder = root + sep + "sessions" + sep + safeForm (set) + "-lc" + juce::String (block);
        vexmora::records::LiveSession session;
        session.sessionId = set;
        session.hasGuide = session.hasDub = true;
        for (auto* clip : { &session.guide, &session.dub })
        {
            clip->name = secrets.add ("Qzclip" + juce::String (random.nextInt (1000)));
            // The start value decides how many lines the name gets: 0 adds two, 1 adds one, and 2
            // to 5 add none, so about a third of the clips have a line break in their name.
            for (int line = random.nextInt (6); line < 2; ++line)
                clip->name << "\n"
                           << secrets.add ("Qzclipline" + juce::String (random.nextInt (1000)));
            // Half of the tracks get a stray quote and an x, to tempt a matcher into ending the
            // name too early. The recorded secret is the name without this tail.
            clip->track = secrets.add ("Qztrack" + juce::String (random.nextInt (1000))) + (random.nextBool() ? "\"x" : "");
            const auto file = secrets.add ("qzfile" + juce::String (random.nextInt (1000))) + ".wav";
            // Each file path holds two secrets, the user's name and the file's name, so replacing
            // only the last part is not enough.
            clip->filePath = (windows ? "D:\\Takes\\" + user + "\\" : "/Users/" + user + "/Takes/") + file;
            // Gives starts from -20.00 to 19.99 beats, so descriptions with a minus sign occur as
            // well.
            clip->startBeats = (random.nextInt (4000) - 2000) / 100.0;
            clip->lengthBeats = 4.0;
        }
        log << vexmora::alignflow::sessionChangeEntry (session);
        for (const auto* role : { "Guide", "Dub" })
        {
            const auto& userFile = juce::String (role) == "Guide" ? session.guide.filePath : session.dub.filePath;
            juce::String line;
            // Cases 0 and 1 append marked entries and leave the line empty. The other cases only
            // fill the line, which is appended below as plain text, so the sanitiser has to find
            // their paths by pattern.
            switch (random.nextInt (10))
            {
                case 0: log << vexmora::alignflow::importedEntry (role, juce::File (folder + sep + "guide.wav"), { 48000.0, 24, 2, 1234 }); break;
                case 1: log << vexmora::alignflow::sampleRateConversionEntry (role, 44100.0, 48000.0) << vexmora::alignflow::importedEntry (role, juce::File (userFile), {}); break;
                case 2: line << "\nCould not find " << role << " file: " << userFile; break;
                case 3: line << "\n[observed clip: path=" << userFile << " lengthBeats=4.00]"; break;
                case 4: line << "\nLoaded " << userFile << " rate=48000 ch=2"; break;
                case 5: line << "\nOpening '" << userFile << "' now"; break;
                case 6: line << "\nUpdate check uses the test address file:///home/" << user << "/manifest.json"; break;
                // Repeats one path behind a colon, a comma and a semicolon, without blanks to show
                // where each path begins.
                case 7: line << "\nRetry list:" << userFile << "," << userFile << ";" << userFile; break;
                // Puts one path inside the brackets and another behind them, so the search must go
                // on after the observed clip has been handled.
                case 8: line << "\n[observed clip: path=" << folder << sep << "dub.wav lengthBeats=4.00] from " << userFile; break;
                default: line << "\n    " << userFile << "   "; break;
            }
            log << vexmora::records::ActivityEntry::plain (line);
        }
        log << vexmora::records::ActivityEntry::plain ("\nStage took " + juce::String (random.nextInt (500)) + ".5 ms");
    }
    return log;
}

// Expects the sanitised text along with the names recorded while its log was made. The context
// carries the seed, which is enough to build the same log again.
void expectNoSecret (const juce::String& out, const Secrets& secrets, const juce::String& context)
{
    for (const auto& secret : secrets.all)
    {
        // A name with a line break is searched for line by line, since one line of it in the
        // output would already be a leak.
        for (const auto& part : juce::StringArray::fromLines (secret))
        {
            // An empty piece counts as contained in any text and would report a leak that is not
            // there.
            if (part.isNotEmpty())
            {
                EXPECT_FALSE (out.contains (part)) << "leaked \"" << part << "\" in " << context << "\n"
                                                   << out;
            }
        }
    }
}

TEST (Sanitizer, GeneratedLogsNeverShowUserNames)
{
    // Fixed seeds make the same logs on each run, so a reported seed can be replayed by itself.
    for (int seed = 1; seed <= 60; ++seed)
    {
        juce::Random random (seed);
        Secrets secrets;
        const auto log = generatedLog (random, secrets);
        // Marked, as the log keeps it, and flattened: the text matchers alone still find every name.
        for (const auto& out : { vexmora::shell::sanitizeDiagnostics (log), vexmora::shell::sanitizeDiagnostics (log.text()) })
        {
            // The failure text contains no names, so without this check a sanitiser that failed on
            // each log would pass.
            ASSERT_NE (out, juce::String (vexmora::shell::diagnosticsSanitizerFailureText)) << seed;
            expectNoSecret (out, secrets, "seed " + juce::String (seed));
        }
    }
}

TEST (Sanitizer, GeneratedLogsCutAnywhereNeverShowUserNames)
{
    // The cap may land inside any line; the partial line it leaves must not slip through.
    for (int seed = 1; seed <= 40; ++seed)
    {
        juce::Random random (seed);
        Secrets secrets;
        const auto log = generatedLog (random, secrets);
        // A limit one below the full length makes sure that the cap cuts each log.
        const auto limit = log.length() - 1;
        // Keeps between 1 and length - 2 characters. The lower bound of 1 is there because nextInt
        // needs a positive range.
        const auto kept = 1 + random.nextInt (juce::jmax (1, log.length() - 2));
        const auto context = "seed " + juce::String (seed) + " kept " + juce::String (kept);
        const auto cut = vexmora::shell::capActivityEntry (log, limit, kept);
        // The marked and the flat version must be cut at the same character, or the two searches
        // below would be looking at different remains.
        EXPECT_EQ (cut.text(), vexmora::shell::capActivityText (log.text(), limit, kept)) << context;
        expectNoSecret (vexmora::shell::sanitizeDiagnostics (cut), secrets, context);
        // Without marks, the sanitiser has only the patterns to recognise a name whose beginning
        // was cut off.
        expectNoSecret (vexmora::shell::sanitizeDiagnostics (vexmora::shell::capActivityText (log.text(), limit, kept)), secrets, context + " flattened");
    }
}

//---------------------------------------------------------------------------------------------
// The hand-written patterns against std::regex as the oracle, on short random lines where the
// engine's recursion is harmless. Lines are built from the pieces the patterns react to.
std::string randomLine (std::mt19937& random, const std::vector<std::string>& heads)
{
    // The pieces are joined without separators, so a line can hold doubled blanks, unclosed quotes
    // and half-finished fields. This is where a hand-written matcher is most likely to differ from
    // the regex.
    static const std::vector<std::string> pieces {
        " ",
        "  ",
        "\t",
        "on",
        " on ",
        "\"",
        "@",
        " @ ",
        "1.5",
        "-2",
        "beats,",
        " beats long",
        "beats long",
        "[",
        "]",
        "x",
        "/a",
        "to",
        " to ",
        "(",
        ")",
        "12",
        " samples",
        "samples)",
        "[observed clip:",
        "path=",
        " lengthBeats=",
        "'",
        "C:\\",
        "\\\\",
        "~/",
        "/home/",
        "/Users/",
        " k=v",
        "=",
        "a b",
        "/",
        ":",
        ",",
        ";",
    };
    // A fitting head carries the line past the first words of a pattern; lines made of pieces
    // alone would seldom match. Between 1 and 12 pieces follow it.
    auto line = heads[random() % heads.size()];
    const auto count = 1 + random() % 12;
    for (size_t i = 0; i < count; ++i)
        line += pieces[random() % pieces.size()];
    return line;
}

// Both sides get the same line and must agree first on whether it matches, then on where the
// groups lie. Agreement on the match alone would miss a name cut at the wrong place, which would
// leave part of it readable.
TEST (SanitizerPatterns, PickTheSameGroupsAsARegexEngine)
{
    using namespace vexmora::shell::sanitizer_patterns;
    // The "re" delimiter is needed because the pattern itself contains a closing bracket followed
    // by a quote, which would end an ordinary raw string. The lazy groups take the shortest clip
    // and track that still let the rest of the line match.
    const std::regex clip (R"re(^(Guide|Dub):\s*(.*?)\s+on\s+"(.*?)"\s+@\s+([-+]?[0-9.]+\s+beats,\s+[-+]?[0-9.]+\s+beats long)(?:\s+\[(.*?)\])?$)re");
    const std::regex conversion (R"re(^Converting (Guide|Dub) from\s+(.+?)\s+to\s+(.+)$)re");
    // The sample count is a group only at the very end of the line. In "/tmp/a (3 samples).wav" it
    // therefore stays part of the path.
    const std::regex import (R"re(^Imported (Guide|Dub) ->\s+(.+?)(?:\s+\((\d+\s+samples)\))?$)re");
    // The path ends at the first " lengthBeats=" that has a closing bracket somewhere behind it,
    // while the greedy tail runs to the last bracket on the line.
    const std::regex observed (R"re((\[observed clip:\s*path=)(.+?)(\s+lengthBeats=.*\]))re");
    // The path must end in a character that is not a blank, which leaves trailing blanks outside
    // the group.
    const std::regex indented (R"re(^(\s{4,})((?:/|[A-Za-z]:\\|[A-Za-z]:/|\\\\).*[^\s])\s*$)re");
    // The first group is the start of the text or the separator in front. The path itself is the
    // second group, so its position is the one compared below.
    const std::regex bare (R"re((^|[\s(\[<='":,;])((?:/(?:Users|home|Volumes|private|tmp|var|Library|root|media|mnt|run)/|~/|[A-Za-z]:\\|[A-Za-z]:/|\\\\)))re");
    // The key may not hold a slash, a backslash or an equals sign, which keeps a piece of a path
    // from being taken for a field.
    const std::regex field (R"re(\s+[^\s=/\\]+=[^\s]*\s*$)re");
    std::mt19937 random (11);
    // Counts the matching rounds for six of the patterns. Two sides that reject each line would
    // agree as well, so the counts are checked at the end.
    int matches[6] = {};
    for (int round = 0; round < 20000; ++round)
    {
        // Each regex call below fills this again and leaves it empty when nothing matches, so a
        // test for not empty means that both sides matched. It points into the line, which must
        // stay alive while the groups are read.
        std::smatch m;
        {
            auto line = randomLine (random, { "Guide:", "Dub:", "Guide: a on \"t\" @ 1 beats, 2 beats long", "Dub: on \"" });
            // A proper ending on a third of the lines, and a file bracket on a quarter, raise the
            // share that matches in full.
            line += random() % 3 == 0 ? " @ 1.00 beats, 2.00 beats long" : "";
            line += random() % 4 == 0 ? " [f]" : "";
            ClipParts parts;
            ASSERT_EQ (matchClipDescription (line, true, parts), std::regex_match (line, m, clip)) << line;
            if (! m.empty() && ++matches[0])
            {
                // A missing bracket gives an empty fifth group in the regex, so the matcher must
                // leave the audio part empty as well.
                EXPECT_EQ (std::vector<std::string> ({ std::string (parts.role), std::string (parts.clip), std::string (parts.track),
                                                       std::string (parts.position), std::string (parts.audio) }),
                           std::vector<std::string> ({ m.str (1), m.str (2), m.str (3), m.str (4), m.str (5) }))
                    << line;
            }
        }
        {
            const auto line = randomLine (random, { "Converting Guide from", "Converting Dub from " });
            ConversionParts parts;
            ASSERT_EQ (matchConversion (line, parts), std::regex_match (line, m, conversion)) << line;
            if (! m.empty() && ++matches[1])
            {
                EXPECT_EQ (std::string (parts.from) + "|" + std::string (parts.to), m.str (2) + "|" + m.str (3)) << line;
            }
        }
        {
            auto line = randomLine (random, { "Imported Guide ->", "Imported Dub -> " });
            line += random() % 3 == 0 ? " (12 samples)" : "";
            ImportParts parts;
            ASSERT_EQ (matchImport (line, parts), std::regex_match (line, m, import)) << line;
            if (! m.empty() && ++matches[2])
            {
                EXPECT_EQ (std::string (parts.path) + "|" + std::string (parts.samples), m.str (2) + "|" + m.str (3)) << line;
            }
        }
        {
            const auto line = randomLine (random, { "", "[observed clip: path=", "x [observed clip:  path=" });
            ObservedParts parts;
            ASSERT_EQ (findObservedClip (line, parts), std::regex_search (line, m, observed)) << line;
            if (! m.empty() && ++matches[3])
            {
                // Offsets are compared instead of text, because the same path text may occur twice
                // on a line and only one place is right.
                EXPECT_EQ (std::make_pair (parts.pathBegin, parts.pathEnd),
                           std::make_pair (static_cast<size_t> (m.position (2)), static_cast<size_t> (m.position (2) + m.length (2))))
                    << line;
            }
        }
        {
            const auto line = randomLine (random, { "    ", "     /", "  ", "\t\t\t\tC:\\" });
            std::string_view indent, path;
            ASSERT_EQ (matchIndentedPath (line, indent, path), std::regex_match (line, m, indented)) << line;
            if (! m.empty() && ++matches[4])
            {
                EXPECT_EQ (std::string (indent) + "|" + std::string (path), m.str (1) + "|" + m.str (2)) << line;
            }
        }
        {
            const auto line = randomLine (random, { "", " ", "x" });
            // The start may be any position up to and including the end of the line, so an empty
            // rest is tested too.
            const auto from = random() % (line.size() + 1);
            // The regex sees only the tail, so its start of text is the given position. For
            // "x/home/" from 1 it matches at 0, and the matcher must return 1 although an x stands
            // in front.
            const auto tail = line.substr (from);
            const auto start = findBarePathStart (line, from);
            ASSERT_EQ (start != std::string::npos, std::regex_search (tail, m, bare)) << line << " from " << from;
            if (! m.empty() && ++matches[5])
            {
                EXPECT_EQ (start - from, static_cast<size_t> (m.position (2))) << line;
            }
        }
        {
            // Peel trailing fields one regex match at a time, as long as text is left in front.
            const auto text = randomLine (random, { "/home/x", "C:\\a b" });
            auto path = text;
            std::smatch fm;
            // Stops when only blanks would be left in front of a field. The position is read
            // before path is replaced, because the match points into the old string.
            while (std::regex_search (path, fm, field) && path.find_first_not_of (" \t\n\v\f\r") < static_cast<size_t> (fm.position (0)))
                path = path.substr (0, static_cast<size_t> (fm.position (0)));
            const auto starts = trailingFieldStarts (text);
            // The starts must be in ascending order for this search. For "/home/x a=1 b=2" they
            // are 7 and 11; the first one above 0 is 7, the length left once the regex has removed
            // both fields. Without a field, the whole text must remain.
            const auto firstAfterStart = std::upper_bound (starts.begin(), starts.end(), size_t (0));
            EXPECT_EQ (firstAfterStart == starts.end() ? text.size() : *firstAfterStart, path.size()) << text;
        }
    }
    for (int count : matches)
        EXPECT_GT (count, 50); // every pattern was exercised on lines it accepts
}
} // namespace
