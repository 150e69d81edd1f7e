// The tail of a file of any size, read without reading the rest: what the log cuts keep.
#include "platform/bounded-file-read.h"
#include "support/test-support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using vexmora::platform::FileReadOutcome;
using vexmora::platform::readRegularTextFileTail;

TEST (FileTail, TheLastBytesAreReadAndACharacterCutByTheirStartIsLeftOut)
{
    vexmora::test::TempFolder temp;
    const auto file = temp / "log.txt";
    // "a", then U+1F3A4 (4 bytes), then "bc": 7 bytes.
    ASSERT_TRUE (file.replaceWithText (juce::String (juce::CharPointer_UTF8 ("a\xf0\x9f\x8e\xa4"
                                                                             "bc"))));
    const struct
    {
        size_t tailBytes;
        const char* expected; // UTF-8
    } cases[] = {
        { 100, "a\xf0\x9f\x8e\xa4"
               "bc" }, // more than the file: all of it
        { 7, "a\xf0\x9f\x8e\xa4"
             "bc" },
        { 6, "\xf0\x9f\x8e\xa4"
             "bc" }, // starts on the character
        { 5, "bc" }, // starts inside it
        { 3, "bc" },
        { 2, "bc" },
        { 0, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ((int) c.tailBytes);
        juce::String text;
        ASSERT_EQ (readRegularTextFileTail (file, c.tailBytes, text), FileReadOutcome::read);
        EXPECT_EQ (text.toStdString(), std::string (c.expected));
    }

    juce::String text;
    EXPECT_EQ (readRegularTextFileTail (temp / "none.txt", 10, text), FileReadOutcome::missing);
    const auto fifo = temp / "fifo.txt";
    if (vexmora::test::makeFifo (fifo))
    {
        EXPECT_EQ (readRegularTextFileTail (fifo, 10, text), FileReadOutcome::notRegularFile);
        EXPECT_EQ (readRegularTextFileTail (juce::File ("/dev/zero"), 10, text), FileReadOutcome::notRegularFile);
    }
    EXPECT_EQ (readRegularTextFileTail (temp.path(), 10, text), FileReadOutcome::notRegularFile);
    EXPECT_TRUE (text.isEmpty());

    // What a crash leaves: a run of NUL bytes, then the lines written after the restart.
    const auto crashed = temp / "crashed.txt";
    ASSERT_TRUE (vexmora::test::writeSparseFile (crashed, 4096, "before", "after"));
    ASSERT_EQ (readRegularTextFileTail (crashed, 100, text), FileReadOutcome::read);
    EXPECT_EQ (text, "after");

    // A byte-order mark and nothing after it, read whole or as a tail: no text, and nothing read
    // past the file's end (the fuzz pass, whose JUCE is instrumented, replays such a file).
    const auto markOnly = temp / "mark.txt";
    const unsigned char mark[] = { 0xef, 0xbb, 0xbf };
    ASSERT_TRUE (markOnly.replaceWithData (mark, sizeof (mark)));
    ASSERT_EQ (readRegularTextFileTail (markOnly, 3, text), FileReadOutcome::read);
    EXPECT_TRUE (text.isEmpty());
    ASSERT_EQ (vexmora::platform::readRegularTextFile (markOnly, 10, text), FileReadOutcome::read);
    EXPECT_TRUE (text.isEmpty());

    const auto huge = temp / "huge.txt";
    ASSERT_TRUE (vexmora::test::writeSparseFile (huge, (juce::int64) 16 << 30, "start", "the end"));
    const auto before = vexmora::test::bytesReadByThisProcess();
    ASSERT_EQ (readRegularTextFileTail (huge, 7, text), FileReadOutcome::read);
    EXPECT_EQ (text, "the end");
    EXPECT_LT (vexmora::test::bytesReadByThisProcess() - before, (juce::int64) 1 << 20);
}
