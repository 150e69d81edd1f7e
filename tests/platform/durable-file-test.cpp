/*
 * Exercises the file primitives on real files in a temporary folder: replacing a file whole,
 * syncing, renaming, creating exclusively, and reading times and folder access. Failures are
 * provoked as well as successes, and the tests then look at what is left on disk, because a failed
 * call must leave the earlier content as it was.
 */
#include "platform/durable-file.h"
#include "support/test-support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace platform = vexmora::platform;
using vexmora::test::TempFolder;

namespace
{
TEST (DurableFile, ReplacesWholeCreatingTheFolderAndKeepsTheOldFileWhenAWriteFails)
{
    VEXMORA_REQUIRE_FILE_SIZE_LIMIT();
    TempFolder temp;
    // Neither "new" nor "folder" exists yet, so the first replacement has to create both.
    const auto file = temp / "new/folder/state.txt";
    ASSERT_TRUE (platform::replaceFileAtomically (file, "first", 5));
    EXPECT_EQ (file.loadFileAsString(), "first");
    // Zero bytes is a valid replacement: the file stays, with size 0, rather than being removed.
    ASSERT_TRUE (platform::replaceFileAtomically (file, "", 0));
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_EQ (file.getSize(), 0);
    ASSERT_TRUE (platform::replaceFileAtomically (file, "second", 6));
    EXPECT_EQ (file.loadFileAsString(), "second");

    juce::String error;
#if ! defined(_WIN32) // no per-process file-size limit there to stand in for a full disk
    // A write that fails part-way (a full disk): the old file stays whole, no temporary is left.
    const std::string big (8192, 'x');
    // Starts as true so that the check below passes only if the call itself reported the failure.
    bool written = true;
    {
        // 8192 bytes against a limit of 1024 makes the write fail. The limit is confined to this
        // block so that it no longer applies to the checks and writes that follow.
        vexmora::test::FileSizeLimit limit (1024);
        ASSERT_TRUE (limit.isActive());
        written = platform::replaceFileAtomically (file, big.data(), big.size(), &error);
    }
    EXPECT_FALSE (written);
    EXPECT_EQ (error, "the file " + file.getFullPathName() + " could not be written");
    EXPECT_EQ (file.loadFileAsString(), "second");
    EXPECT_EQ (file.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles, "*"), 1); // hidden files count too
#endif

    // A folder that cannot be made: a file stands where it belongs.
    vexmora::test::writeText (temp / "blocked", "a file");
    EXPECT_FALSE (platform::replaceFileAtomically (temp / "blocked/state.txt", "x", 1, &error));
    EXPECT_EQ (error, "the folder " + (temp / "blocked").getFullPathName() + " could not be created");
}

TEST (DurableFile, SyncAndRename)
{
    TempFolder temp;
    const auto a = temp / "a.txt";
    const auto b = temp / "b.txt";
    vexmora::test::writeText (a, "from a");
    vexmora::test::writeText (b, "from b");

    EXPECT_TRUE (platform::syncFileToDisk (a));
    EXPECT_FALSE (platform::syncFileToDisk (temp / "absent.txt"));
    EXPECT_TRUE (platform::startWritingToDisk (b));
    EXPECT_EQ (b.loadFileAsString(), "from b");
    EXPECT_FALSE (platform::startWritingToDisk (temp / "absent.txt"));

    // The target already exists, and the rename replaces it.
    ASSERT_TRUE (platform::renameFile (a, b));
    EXPECT_FALSE (a.exists());
    EXPECT_EQ (b.loadFileAsString(), "from a");

    // With no source to move, the existing target must survive.
    EXPECT_FALSE (platform::renameFile (temp / "absent.txt", b));
    EXPECT_EQ (b.loadFileAsString(), "from a");
}

TEST (DurableFile, ExclusiveCreationHasOneWinnerPerName)
{
    TempFolder temp;
    const auto file = temp / "claimed.wav";
    EXPECT_EQ (platform::createFileExclusively (file), platform::ExclusiveCreate::created);
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_EQ (platform::createFileExclusively (file), platform::ExclusiveCreate::alreadyExists);
    // The parent folder is not created here, unlike in replaceFileAtomically.
    EXPECT_EQ (platform::createFileExclusively (temp / "missing/x.wav"), platform::ExclusiveCreate::failed);

    // A fresh name per round, so the eight threads race for a file that does not exist yet.
    for (int round = 0; round < 20; ++round)
    {
        const auto raced = temp / ("raced-" + juce::String (round));
        std::atomic<int> created { 0 };
        std::atomic<bool> go { false };
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back ([&] {
                // Threads wait here until all eight have been started, so their calls land close
                // together and really compete.
                while (! go.load())
                    std::this_thread::yield();
                if (platform::createFileExclusively (raced) == platform::ExclusiveCreate::created)
                    ++created;
            });
        go = true;
        for (auto& thread : threads)
            thread.join();
        EXPECT_EQ (created.load(), 1);
    }
}

TEST (DurableFile, ModificationTimeToTheMillisecondAndWritableFolders)
{
    TempFolder temp;
    const auto file = temp / "timed.txt";
    vexmora::test::writeText (file, "x");
    // The last 250 are milliseconds; a time kept in whole seconds would come back as
    // 1700000000000.
    vexmora::test::setModificationTimeMs (file, 1700000000250);
    EXPECT_EQ (platform::modificationTimeMs (file), 1700000000250);
    // An absent file gives 0, not an error.
    EXPECT_EQ (platform::modificationTimeMs (temp / "absent.txt"), 0);

    EXPECT_TRUE (platform::isWritableFolder (temp.path()));
    EXPECT_FALSE (platform::isWritableFolder (temp / "absent"));
    // The path exists, but a regular file does not count as a writable folder.
    EXPECT_FALSE (platform::isWritableFolder (file));
}
} // namespace
