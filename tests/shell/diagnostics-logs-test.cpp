/*
 * Checks the text of the diagnostics logs byte for byte: time stamps, the layout of each log, the
 * cut to a tail once a file has grown too large, and the behaviour under file errors and parallel
 * writers. The stamp tests compare with fixed strings; the later ones build their expected entries
 * with formatLogTimeStamp, so they rely on those first tests. Tests that write use a fresh
 * temporary folder and mostly the fixed sampleTime, which makes whole files comparable. The last
 * tests cover the wording of byte sizes and a log of several gigabytes.
 */
#include "shell/diagnostics-logs.h"
#include "support/test-support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

namespace
{
// Sets TZ for the life of the object; the previous zone comes back afterwards.
class ScopedTimeZone
{
public:
    // TZ belongs to the whole process, so no other thread should work with local time while such
    // an object lives. The old value is copied before the new one is set, because the pointer from
    // getenv may not survive the change.
    explicit ScopedTimeZone (const char* zone)
    {
        if (const char* old = std::getenv ("TZ"))
        {
            hadZone = true;
            previous = old;
        }
        // Setting the variable alone is not enough: tzset makes the C library read it again.
        vexmora::test::setEnvironment ("TZ", zone);
        ::tzset();
    }
    ~ScopedTimeZone()
    {
        if (hadZone)
            vexmora::test::setEnvironment ("TZ", previous.c_str());
        else
            vexmora::test::setEnvironment ("TZ", nullptr);
        ::tzset();
    }

private:
    // Kept apart from previous because an unset TZ and an empty one are different settings and
    // could not be told apart by an empty string.
    bool hadZone = false;
    std::string previous;
};

// 2025-03-04T08:15:02.347 UTC
const juce::Time sampleTime (juce::int64 (1741076102347));

// Converts calendar numbers to what std::tm holds: years since 1900 and months from 0, so 2025 and
// 3 become 125 and 2. Weekday, day of the year and the summer time flag stay 0, so these cases
// suit only a formatter that does not need them.
std::tm fieldsOf (int year, int month, int day, int hour, int minute, int second)
{
    std::tm fields {};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    return fields;
}

// The fields are already local time, so the offset only decides the suffix: 20700 seconds are 5
// hours and 45 minutes, "+05:45". With -1800 the hour part is 0, so the sign has to come from the
// whole offset or the result would read "+00:30". An offset of 0 gives "Z", and 5 milliseconds are
// padded to ".005".
TEST (DiagnosticsLogs, TimeStampIsLocalIso8601WithMillisecondsAndOffset)
{
    struct StampCase
    {
        std::tm fields;
        int milliseconds;
        // Seconds to add to UTC to get local time, positive east of Greenwich.
        long offsetSeconds;
        const char* expected;
    };
    const StampCase cases[] = {
        { fieldsOf (2025, 3, 4, 8, 15, 2), 347, 0, "2025-03-04T08:15:02.347Z" },
        { fieldsOf (2025, 3, 4, 9, 15, 2), 347, 3600, "2025-03-04T09:15:02.347+01:00" },
        { fieldsOf (2025, 3, 4, 4, 45, 2), 347, -12600, "2025-03-04T04:45:02.347-03:30" },
        { fieldsOf (2025, 3, 4, 7, 45, 2), 347, -1800, "2025-03-04T07:45:02.347-00:30" },
        { fieldsOf (2025, 3, 4, 14, 0, 2), 347, 20700, "2025-03-04T14:00:02.347+05:45" },
        { fieldsOf (2025, 3, 4, 22, 15, 59), 5, 50400, "2025-03-04T22:15:59.005+14:00" },
        { fieldsOf (2025, 3, 3, 20, 15, 0), 999, -43200, "2025-03-03T20:15:00.999-12:00" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (vexmora::shell::formatLogTimeStamp (vexmora::platform::LocalTime { c.fields, c.offsetSeconds }, c.milliseconds),
                   juce::String (c.expected));
}

#if ! defined(_WIN32)
// Where the zone is the one TZ names, each zone's own rules give the fields and the offset.
TEST (DiagnosticsLogs, TimeStampFollowsTheZoneTzNames)
{
    struct StampCase
    {
        // POSIX notation, whose sign runs against the one in the stamp: "CET-1" is an hour ahead
        // of UTC, "<-0330>3:30" three and a half hours behind.
        const char* zone;
        juce::Time when;
        const char* expected;
    };
    const StampCase cases[] = {
        { "UTC0", sampleTime, "2025-03-04T08:15:02.347Z" },
        { "CET-1CEST,M3.5.0,M10.5.0/3", sampleTime, "2025-03-04T09:15:02.347+01:00" },
        { "<-0330>3:30", sampleTime, "2025-03-04T04:45:02.347-03:30" },
        { "<-0030>0:30", sampleTime, "2025-03-04T07:45:02.347-00:30" },
        { "UTC0", juce::Time (juce::int64 (1741076102005)), "2025-03-04T08:15:02.005Z" },
        // 01:30 UTC on the day clocks go forward in Central Europe is already 03:30 summer time.
        { "CET-1CEST,M3.5.0,M10.5.0/3", juce::Time (juce::int64 (1743298200000)), "2025-03-30T03:30:00.000+02:00" },
    };
    for (const auto& c : cases)
    {
        // Lives for one turn of the loop, so each case starts from the zone the process had
        // before.
        ScopedTimeZone zone (c.zone);
        EXPECT_EQ (vexmora::shell::formatLogTimeStamp (c.when), juce::String (c.expected)) << c.zone;
    }
}
#else
// The zone is Windows' own setting: a TZ a POSIX shell left behind, which the C runtime reads in
// its own form ("<-0330>3:30" as 330 hours behind), changes nothing.
TEST (DiagnosticsLogs, OnWindowsTheStampFollowsWindowsZoneWhateverTzSays)
{
    // Taken before the loop changes TZ, as the reference for every zone tried.
    const auto withoutTz = vexmora::shell::formatLogTimeStamp (sampleTime);
    // The machine's zone is unknown here, so the day's last digit, the hour and the minute are
    // left open. Seconds and milliseconds stay the same in any zone whose offset is a whole number
    // of minutes.
    ASSERT_TRUE (withoutTz.matchesWildcard ("2025-03-0?T??:??:02.347*", false)) << withoutTz;
    for (const char* zone : { "<-0330>3:30", "<+0545>-5:45", "CET-1CEST,M3.5.0,M10.5.0/3" })
    {
        ScopedTimeZone scoped (zone);
        EXPECT_EQ (vexmora::shell::formatLogTimeStamp (sampleTime), withoutTz) << zone;
    }
}
#endif

// A file that cannot be read gives an empty block, which then fails the caller's comparison.
juce::MemoryBlock fileBytes (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

// Decodes the raw bytes directly, so "\r\n" and "\n" reach the comparisons just as they stand in
// the file.
juce::String fileText (const juce::File& file)
{
    const auto block = fileBytes (file);
    return juce::String::fromUTF8 (static_cast<const char*> (block.getData()), static_cast<int> (block.getSize()));
}

// The logs differ in layout. The ALIGN render log puts the stamp on a line of its own and turns
// inner line feeds into "\r\n"; the clip import log writes stamp, space and text, leaves inner
// line feeds alone and ends with "\r\n"; the capture log ends its entry with a bare "\n".
TEST (DiagnosticsLogs, EntryLayoutPerFile)
{
    struct LayoutCase
    {
        vexmora::shell::DiagnosticsLog log;
        const char* fileName;
        const char* text;
        const char* afterStamp;
    };
    const LayoutCase cases[] = {
        { vexmora::shell::DiagnosticsLog::alignRender, "align-render.log", "render took 12 ms\nsecond line", "\r\nrender took 12 ms\r\nsecond line\r\n" },
        { vexmora::shell::DiagnosticsLog::clipImport, "clip-import.log", "attempt 1\nas is \xc3\xa9", " attempt 1\nas is \xc3\xa9\r\n" },
        { vexmora::shell::DiagnosticsLog::vocalignCapture, "vocalign-capture.log", "role change setDub took 3 ms", " role change setDub took 3 ms\n" },
    };
    for (const auto& c : cases)
    {
        vexmora::test::TempFolder root;
        // The folder is new, so this first call also has to create the diagnostics folder and the
        // file.
        vexmora::shell::appendDiagnosticsLogEntry (root.path(), c.log, juce::String (juce::CharPointer_UTF8 (c.text)), sampleTime);
        // The same entry again: finding it twice in a row proves that the second call appended and
        // did not replace.
        vexmora::shell::appendDiagnosticsLogEntry (root.path(), c.log, juce::String (juce::CharPointer_UTF8 (c.text)), sampleTime);
        const auto file = root.path().getChildFile ("diagnostics").getChildFile (c.fileName);
        EXPECT_EQ (vexmora::shell::diagnosticsLogFile (root.path(), c.log), file);
        const auto entry = vexmora::shell::formatLogTimeStamp (sampleTime) + juce::String (juce::CharPointer_UTF8 (c.afterStamp));
        EXPECT_EQ (fileText (file), entry + entry) << c.fileName;
        const auto bytes = fileBytes (file);
        // Guards the index below, since an empty file has no first byte.
        ASSERT_GE (bytes.getSize(), 3u);
        EXPECT_NE (static_cast<unsigned char> (bytes[0]), 0xef) << "no byte-order mark";
    }
}

// Each log is tried exactly at its limit and one byte above it, where only the second may be cut.
// The size that counts is the one before the new entry is added, so a file at the limit keeps
// everything and grows past it.
TEST (DiagnosticsLogs, FileIsCutToItsTailOnlyAboveTheLimit)
{
    struct CutCase
    {
        vexmora::shell::DiagnosticsLog log;
        int extraBytes;
        bool cut;
    };
    const CutCase cases[] = {
        { vexmora::shell::DiagnosticsLog::alignRender, 0, false },
        { vexmora::shell::DiagnosticsLog::alignRender, 1, true },
        { vexmora::shell::DiagnosticsLog::clipImport, 0, false },
        { vexmora::shell::DiagnosticsLog::clipImport, 1, true },
        { vexmora::shell::DiagnosticsLog::vocalignCapture, 0, false },
        { vexmora::shell::DiagnosticsLog::vocalignCapture, 1, true },
    };
    for (const auto& c : cases)
    {
        vexmora::test::TempFolder root;
        const auto limits = vexmora::shell::diagnosticsLogLimits (c.log);
        const auto file = vexmora::shell::diagnosticsLogFile (root.path(), c.log);
        // 16-byte LF lines fill the file to exactly its limit; extra bytes go past it.
        auto old = juce::String::repeatedString ("0123456789abcde\n", static_cast<int> (limits.cutAboveBytes / 16))
                   + juce::String::repeatedString ("z", c.extraBytes);
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithData (old.toRawUTF8(), old.getNumBytesAsUTF8()));
        // Confirms the setup: it holds only while the limit is a multiple of 16, so a changed
        // limit fails here and not in the comparison further down.
        ASSERT_EQ (file.getSize(), limits.cutAboveBytes + c.extraBytes);

        vexmora::shell::appendDiagnosticsLogEntry (root.path(), c.log, "new entry", sampleTime);

        const auto stamp = vexmora::shell::formatLogTimeStamp (sampleTime);
        const auto entry = c.log == vexmora::shell::DiagnosticsLog::alignRender  ? stamp + "\r\nnew entry\r\n"
                           : c.log == vexmora::shell::DiagnosticsLog::clipImport ? stamp + " new entry\r\n"
                                                                                 : stamp + " new entry\n";
        // The tail is counted in characters of the old text first, and its line feeds become
        // "\r\n" afterwards. A kept line of 16 characters therefore ends up as 17, and the result
        // may be longer than keptChars. This holds for the capture log too, although its own
        // entries end in a bare "\n". An uncut file keeps its line endings.
        const auto kept = c.cut ? old.substring (old.length() - limits.keptChars).replace ("\n", "\r\n") : old;
        const auto text = fileText (file);
        EXPECT_EQ (text.length(), kept.length() + entry.length()) << limits.fileName << " +" << c.extraBytes;
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both texts in full on a
        // failure; the length check above gives the readable hint.
        EXPECT_TRUE (text == kept + entry) << limits.fileName << " +" << c.extraBytes;
    }
}

TEST (DiagnosticsLogs, FileErrorsAreSilent)
{
    vexmora::test::TempFolder root;
    // A file where the folder should be: nothing can be written below it.
    ASSERT_TRUE (root.path().getChildFile ("diagnostics").replaceWithText ("not a folder"));
    // A stray file in place of the folder must neither stop the caller nor be replaced.
    for (auto log : { vexmora::shell::DiagnosticsLog::alignRender, vexmora::shell::DiagnosticsLog::clipImport, vexmora::shell::DiagnosticsLog::vocalignCapture })
        vexmora::shell::appendDiagnosticsLogEntry (root.path(), log, "entry", sampleTime);
    EXPECT_EQ (root.path().getChildFile ("diagnostics").loadFileAsString(), "not a folder");
    // Here the plain file itself is passed as the root, so these three calls fail one level higher
    // than the ones above.
    vexmora::shell::appendAlignRenderLog (root.path().getChildFile ("diagnostics"), "entry");
    vexmora::shell::appendClipImportLogFile (root.path().getChildFile ("diagnostics"), "entry");
    vexmora::shell::appendCaptureLogFile (root.path().getChildFile ("diagnostics"), "entry");
    EXPECT_TRUE (root.path().getChildFile ("diagnostics").existsAsFile());
}

// Four threads write 150 entries each, 600 in all and over 1.8 million characters, so a write torn
// by another writer would show up as a damaged line.
TEST (DiagnosticsLogs, ConcurrentWritersNeverInterleaveCutsAndAppends)
{
    vexmora::test::TempFolder root;
    // Contains no space or line feed, so splitting the file at those characters separates entries
    // and stamps reliably.
    const auto body = juce::String::repeatedString ("b", 3000);
    std::vector<std::thread> writers;
    // Each thread gets its own copy of t, as the loop goes on changing it; root and body can be
    // shared by reference because the threads are joined before either goes away.
    for (int t = 0; t < 4; ++t)
        writers.emplace_back ([&root, &body, t] {
            for (int i = 0; i < 150; ++i)
                vexmora::shell::appendClipImportLogFile (root.path(), "w" + juce::String (t) + "-" + juce::String (i) + " " + body);
        });
    for (auto& w : writers)
        w.join();

    // Every line after the first (which a cut may have started mid-way) is one whole entry.
    auto lines = juce::StringArray::fromTokens (fileText (vexmora::shell::diagnosticsLogFile (root.path(), vexmora::shell::DiagnosticsLog::clipImport)), "\n", {});
    // Ensures that there are whole lines for the loop below to check.
    ASSERT_GT (lines.size(), 3);
    // The text ends with a line feed, so the last token after splitting is empty; anything in it
    // would be an unfinished entry.
    EXPECT_TRUE (lines[lines.size() - 1].isEmpty());
    for (int i = 1; i < lines.size() - 1; ++i)
    {
        const auto& line = lines[i];
        const auto stamp = line.upToFirstOccurrenceOf (" ", false, false);
        // Splitting at "\n" leaves the carriage return of the "\r\n" ending on the line.
        EXPECT_TRUE (line.endsWith (body + "\r")) << i;
        // fromISO8601 gives time 0 for text it cannot parse, so a positive value means that the
        // stamp is intact.
        EXPECT_TRUE (juce::Time::fromISO8601 (stamp).toMilliseconds() > 0) << stamp;
        EXPECT_TRUE (line.fromFirstOccurrenceOf (" ", false, false).startsWithChar ('w')) << i;
    }
}

// One decimal is shown below 10 units and none from there on. The unit is chosen before rounding:
// 10239 bytes are 9.999 KB and read "10.0 KB", 10240 read "10 KB", and 1048575 stay "1024 KB"
// instead of moving up to MB. TB is the largest unit, so 1024 TB is not converted further.
TEST (DiagnosticsLogs, ByteSizes)
{
    struct SizeCase
    {
        std::uint64_t bytes;
        const char* text;
    };
    // The ull suffix makes the product 64 bits wide from the first step; 2 to the power of 40 does
    // not fit an int.
    const std::uint64_t tb = 1024ull * 1024 * 1024 * 1024;
    const SizeCase cases[] = {
        { 0, "0 bytes" },
        { 1023, "1023 bytes" },
        { 1024, "1.0 KB" },
        { 1536, "1.5 KB" },
        { 10239, "10.0 KB" },
        { 10240, "10 KB" },
        { 1048575, "1024 KB" },
        { 1048576, "1.0 MB" },
        { 5ull * 1024 * 1024 * 1024, "5.0 GB" },
        { 1024 * tb, "1024 TB" },
        { 2048 * tb, "2048 TB" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (vexmora::shell::formatByteSize (c.bytes), std::string (c.text)) << c.bytes;
}
} // namespace

// A log someone grew (or left sparse) to gigabytes is cut like any other: only its tail is
// read, and the entry follows the kept tail. Reading it whole held the message thread and
// took gigabytes of memory.
TEST (DiagnosticsLogs, AGiganticFileIsCutFromItsTailWithoutReadingItWhole)
{
    // Mixes characters of one, two and four bytes, so a tail measured in bytes where characters
    // are meant, or decoded wrongly, would damage this line.
    const auto lastLines = juce::String (juce::CharPointer_UTF8 ("last line \xf0\x9f\x8e\xa4 \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d\n"));
    for (auto log : { vexmora::shell::DiagnosticsLog::alignRender, vexmora::shell::DiagnosticsLog::clipImport, vexmora::shell::DiagnosticsLog::vocalignCapture })
    {
        vexmora::test::TempFolder root;
        const auto limits = vexmora::shell::diagnosticsLogLimits (log);
        SCOPED_TRACE (limits.fileName);
        const auto file = vexmora::shell::diagnosticsLogFile (root.path(), log);
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        // The cast applies before the shift, giving 8 GiB, which would overflow a 32-bit int. Only
        // the two ends of the file hold text.
        ASSERT_TRUE (vexmora::test::writeSparseFile (file, (juce::int64) 8 << 30, "first line\n", lastLines));

        // Read right before the append and compared right after it, since loading the file for the
        // later checks would add to the count.
        const auto before = vexmora::test::bytesReadByThisProcess();
        vexmora::shell::appendDiagnosticsLogEntry (root.path(), log, "new entry", sampleTime);
        // A UTF-8 character takes at most four bytes, so keptChars characters need no more than
        // four times as many bytes. The extra 1 MiB leaves room for other reads by the process.
        EXPECT_LT (vexmora::test::bytesReadByThisProcess() - before, (juce::int64) 4 * limits.keptChars + (1 << 20));

        // The same bound applies to what stays on disk, with 1024 bytes to spare for the new entry
        // and the added carriage returns.
        EXPECT_LE (file.getSize(), (juce::int64) 4 * limits.keptChars + 1024);
        const auto text = fileText (file);
        EXPECT_TRUE (text.contains (lastLines.replace ("\n", "\r\n"))) << text.getLastCharacters (200);
        // trimEnd removes the closing line ending, which differs between the logs.
        EXPECT_TRUE (text.trimEnd().endsWith ("new entry")) << text.getLastCharacters (200);
    }
}
