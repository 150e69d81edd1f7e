/*
 * Runs real renders and file copies into a temporary folder and compares what is left on disk with
 * a table of expected outcomes. Each row builds its result through a callable, optionally after a
 * second callable has disturbed the folder, and yields a success flag, a failure cause and a
 * sorted listing. The rows share one source recording, whose bytes are compared again after each
 * row that runs. A separate test pins the exact wording of the advice built from a failure cause.
 */
#include "storage/checked-file.h"
#include "storage/wav-writer.h"
#include "support/test-support.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

using vexmora::platform::FileFailure;
using vexmora::storage::ResultFile;
using vexmora::test::FileSizeLimit;
using vexmora::test::TempFolder;

namespace
{
// Hidden entries are listed too, since no flag excludes them, so a leftover dot-named working file
// cannot escape the comparison.
juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getFileName());
    // Directory order is not guaranteed, so the names are sorted with case respected. A dot sorts
    // before letters, which puts ".aligned-2-incoming.wav" ahead of "aligned.wav" in the expected
    // lists.
    names.sort (false);
    return names;
}

// The fixed seed makes every call with the same length return the same samples, from -0.5 up to
// but not including 0.5.
juce::AudioBuffer<float> noise (int frames)
{
    juce::AudioBuffer<float> buffer (2, frames);
    juce::Random random (7);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (c, i, random.nextFloat() - 0.5f);
    return buffer;
}

// A render written the way the engines write theirs: through a WavOutput into a ResultFile.
bool renderInto (const juce::File& target, int frames, FileFailure& why)
{
    // Declared before the writer, so the writer is destroyed first on every return path.
    ResultFile result (target);
    vexmora::storage::WavOutput wav;
    if (wav.open (result.working(), 48000.0, 2, 24) != vexmora::storage::WavOpen::ok)
        return (why = wav.failure()), false;
    // The outcome is kept rather than returned at once, because the writer has to be finished even
    // after a failed write.
    const bool written = wav.write (noise (frames), 0, frames);
    // finish() stands first in the condition so that short-circuiting cannot skip it. Only when
    // both steps succeed does control reach the commit.
    if (! wav.finish() || ! written)
        return (why = wav.failure()), false;
    return result.commit (&why);
}
} // namespace

// A result appears whole and synced under its name, or not at all: a full disk, a name taken
// meanwhile or an unreadable source leaves neither the result nor its working file, and the
// failure says why.
TEST (ResultFile, AFailedResultLeavesNeitherItsNameNorItsWorkingFile)
{
    VEXMORA_REQUIRE_FILE_SIZE_LIMIT();
    TempFolder temp;
    const auto folder = temp / "Set/Samples/Imported";
    ASSERT_TRUE (folder.createDirectory());
    const auto original = temp / "original.wav";
    vexmora::storage::WavOutput seed;
    ASSERT_EQ (seed.open (original, 48000.0, 2, 24), vexmora::storage::WavOpen::ok);
    ASSERT_TRUE (seed.write (noise (48000), 0, 48000));
    ASSERT_TRUE (seed.finish());
    // Reference copy of the source, taken before any row runs, to show that neither copying nor a
    // failure alters it.
    juce::MemoryBlock originalBytes;
    ASSERT_TRUE (original.loadFileAsData (originalBytes));
    const auto fifo = temp / "fifo.wav";
    const bool hasFifo = vexmora::test::makeFifo (fifo);

    const struct
    {
        const char* name;
        std::function<bool (const juce::File&, FileFailure&)> make;
        // Optional setup, run after the folder is emptied and before the result is made; nullptr
        // means none.
        std::function<void (const juce::File&)> before;
        bool ok;
        FileFailure why;
        juce::StringArray left; // what the folder holds afterwards
    } cases[] = {
        { "render", [] (const juce::File& t, FileFailure& w) { return renderInto (t, 48000, w); }, nullptr, true, FileFailure::none, { "aligned.wav" } },
        { "render on a full disk", [] (const juce::File& t, FileFailure& w) {
             // 48000 stereo frames at 3 bytes a sample need 288000 bytes, well over this limit of
             // 65536, so the write has to fail partway. The limit is local to the lambda, leaving
             // the listing and later rows outside its scope.
             FileSizeLimit limit (64 * 1024);
             EXPECT_TRUE (limit.isActive());
             return renderInto (t, 48000, w);
         },
          nullptr,
          false,
          FileFailure::diskFull,
          {} },
        { "render whose name was taken meanwhile", [] (const juce::File& t, FileFailure& w) { return renderInto (t, 4800, w); }, [] (const juce::File& t) { vexmora::test::writeText (t, "someone else's"); }, false, FileFailure::other, { "aligned.wav" } },
        { "copy", [&] (const juce::File& t, FileFailure& w) { return vexmora::storage::copyFileAsResult (original, t, &w); }, nullptr, true, FileFailure::none, { "aligned.wav" } },
        // A killed run's working file goes once it is an hour old; one that may still be written stays.
        { "render beside working files of earlier runs", [] (const juce::File& t, FileFailure& w) { return renderInto (t, 4800, w); }, [] (const juce::File& t) {
              const auto old = t.getSiblingFile (".aligned-1-incoming.wav");
              vexmora::test::writeText (old, "part of a render");
              // Two hours back is past the one hour threshold, while the second file keeps its
              // fresh time and so must survive.
              vexmora::test::setModificationTimeMs (old, juce::Time::currentTimeMillis() - 2 * 3600 * 1000);
              vexmora::test::writeText (t.getSiblingFile (".aligned-2-incoming.wav"), "part of a render"); }, true, FileFailure::none, { ".aligned-2-incoming.wav", "aligned.wav" } },
        { "copy on a full disk", [&] (const juce::File& t, FileFailure& w) {
             // The source holds the same 288000 bytes of audio as the full render, so the copy
             // crosses the limit as well.
             FileSizeLimit limit (64 * 1024);
             EXPECT_TRUE (limit.isActive());
             return vexmora::storage::copyFileAsResult (original, t, &w);
         },
          nullptr,
          false,
          FileFailure::diskFull,
          {} },
        { "copy of a FIFO", [&] (const juce::File& t, FileFailure& w) { return vexmora::storage::copyFileAsResult (fifo, t, &w); }, nullptr, false, FileFailure::notRegular, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The row is recognised by its name, so renaming it without "FIFO" would disable this skip
        // on systems where none could be made.
        if (juce::String (c.name).contains ("FIFO") && ! hasFifo)
            continue;
        // Each row starts from an empty folder, so leftovers of one cannot satisfy or spoil the
        // next.
        ASSERT_TRUE (folder.deleteRecursively() && folder.createDirectory());
        const auto target = folder.getChildFile ("aligned.wav");
        if (c.before)
            c.before (target);
        // Starting from none means a successful row also proves that no failure cause was
        // reported.
        auto why = FileFailure::none;
        EXPECT_EQ (c.make (target, why), c.ok);
        EXPECT_EQ (why, c.why);
        EXPECT_EQ (namesIn (folder), c.left);
        juce::MemoryBlock after;
        ASSERT_TRUE (original.loadFileAsData (after));
        EXPECT_TRUE (after == originalBytes);
    }
}

// Each cause of a failed write gets its own advice, ending in what to do.
TEST (ResultFile, WriteFailureAdviceNamesTheCause)
{
    // The caller's phrase is placed after "then" and the full stop is added by the function, so
    // callers pass it in lower case without punctuation.
    EXPECT_EQ (vexmora::storage::writeFailureAdvice (FileFailure::diskFull, "press Commit again"),
               "The disk is full. Free some disk space, then press Commit again.");
    EXPECT_EQ (vexmora::storage::writeFailureAdvice (FileFailure::nameTooLong, "press Set Guide"),
               "A file name or folder path is too long for the system. Use a shorter name for the Set or its folder, then press Set Guide.");
    // A cause with no specific explanation still gets a general hint about disk space.
    EXPECT_EQ (vexmora::storage::writeFailureAdvice (FileFailure::other, "try again"), "Check free disk space, then try again.");
}
