/*
 * Writes files so that no write failure goes unnoticed, and puts finished results in place under
 * their final name. The output stream copies failures into an outcome it shares with its
 * CheckedFile, which can therefore still read them once the stream is gone. The copy functions
 * write through that pair and delete a partial target. ResultFile adds a hidden working file that
 * takes the final name only in commit, after its content is complete and closed. The last two
 * functions turn a failure cause into text for the user.
 */
#include "storage/checked-file.h"

#include "platform/durable-file.h"
#include "storage/audio-limits.h"

namespace vexmora::storage
{
namespace
{
void tellFailure (platform::FileFailure* why, platform::FileFailure failure)
{
    if (why != nullptr)
        *why = failure;
}

// A file output that hands every failure, including that of the last flush when its owner
// (an audio writer) deletes it, to the shared outcome; the owner never reports that one.
class CheckedFileOutput final : public juce::OutputStream
{
public:
    CheckedFileOutput (std::unique_ptr<platform::FileWriter> writer, std::shared_ptr<CheckedFile::Outcome> outcome)
        : inner (std::move (writer)), state (std::move (outcome))
    {
    }

    ~CheckedFileOutput() override
    {
        // The last buffered bytes may reach the disk only here, so the result must be noted while
        // inner and state still exist.
        inner->flush();
        note();
    }

    void flush() override
    {
        inner->flush();
        note();
    }

    bool setPosition (juce::int64 position) override { return note (inner->setPosition (position)); }
    juce::int64 getPosition() override { return inner->getPosition(); }
    bool write (const void* data, size_t numBytes) override { return note (inner->write (data, numBytes)); }

private:
    // Passes ok through unchanged but records any failure the writer reports, even after a call
    // that returned true. The first cause is kept: diskFull followed by another failure stays
    // diskFull. A false ok without a cause counts as other.
    bool note (bool ok = true)
    {
        if (inner != nullptr)
            cause = inner->failure();
        if (cause != platform::FileFailure::none || ! ok)
        {
            state->failed = true;
            if (state->cause == platform::FileFailure::none)
                state->cause = cause != platform::FileFailure::none ? cause : platform::FileFailure::other;
        }
        return ok;
    }

    std::unique_ptr<platform::FileWriter> inner;
    std::shared_ptr<CheckedFile::Outcome> state;
    platform::FileFailure cause = platform::FileFailure::none;
};
} // namespace

CheckedFile::CheckedFile (const juce::File& file)
{
    // The old file is removed before the open, so a failed open does not bring it back.
    file.deleteFile();
    auto why = platform::FileFailure::none;
    if (auto writer = platform::openFileForWriting (file, workingFileBufferBytes, why))
        stream = std::make_unique<CheckedFileOutput> (std::move (writer), state);
    else
        *state = { true, why };
}

CheckedFile::~CheckedFile() = default;

bool CheckedFile::finish()
{
    if (stream == nullptr)
        return false;
    // Destroying the stream runs its final flush, so the outcome may be read only afterwards. A
    // second call finds no stream and returns false.
    stream.reset();
    return ! state->failed;
}

bool copyStreamChecked (juce::InputStream& source, const juce::File& target, platform::FileFailure* why,
                        const std::function<bool()>& keepGoing)
{
    CheckedFile out (target);
    if (! out.isOpen())
    {
        tellFailure (why, out.outcome()->cause);
        return false;
    }
    // A block at a time, so that a copy nobody waits for any more stops within one block.
    constexpr juce::int64 block = 1 << 20;
    const auto total = source.getTotalLength();
    bool copied = source.setPosition (0);
    for (juce::int64 done = 0; copied && done < total; done += block)
    {
        // The last block is cut to what remains: 2,621,440 bytes go as 1,048,576 twice, then
        // 524,288.
        const auto n = juce::jmin (block, total - done);
        copied = (! keepGoing || keepGoing()) && out.output().writeFromInputStream (source, n) == n;
    }
    // finish() stands first so that it also runs after a failed copy: the file must be closed
    // before it is deleted below.
    const bool ok = out.finish() && copied;
    if (! ok)
    {
        // A short read or a stop by keepGoing leaves the outcome unfailed, and is reported as
        // other.
        tellFailure (why, out.outcome()->failed ? out.outcome()->cause : platform::FileFailure::other);
        target.deleteFile();
    }
    return ok;
}

bool copyFileChecked (const juce::File& source, const juce::File& target, platform::FileFailure* why)
{
    // Opened before the target is touched, so an unreadable source leaves an existing target as it
    // was.
    auto in = platform::openRegularFileForReading (source);
    if (in.stream == nullptr)
    {
        tellFailure (why, in.failure);
        return false;
    }
    return copyStreamChecked (*in.stream, target, why);
}

namespace
{
constexpr const char* workingMark = "-incoming";

// Working files of results that a run killed on the way left behind: hidden, of this mark, and
// untouched for an hour (a live render writes its file within seconds).
void removeAbandonedWorkingFiles (const juce::File& folder)
{
    const auto cutoff = juce::Time::getCurrentTime() - juce::RelativeTime::hours (1.0);
    // The trailing wildcard covers the extension and any number added to make the name unique.
    // Subfolders are not searched.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, juce::String (".*") + workingMark + "*", juce::File::findFiles))
        if (entry.getModificationTime() < cutoff)
            entry.getFile().deleteFile();
}
} // namespace

// For Take.wav the working file is .Take-incoming.wav in the same folder, which keeps the later
// rename within one directory.
ResultFile::ResultFile (const juce::File& target)
    : finalFile (target),
      workingFile (target.getParentDirectory().getNonexistentChildFile ("." + target.getFileNameWithoutExtension() + workingMark,
                                                                        target.getFileExtension(), false))
{
    removeAbandonedWorkingFiles (target.getParentDirectory());
}

ResultFile::~ResultFile()
{
    if (! committed)
        workingFile.deleteFile();
}

bool ResultFile::commit (platform::FileFailure* why)
{
    if (! workingFile.existsAsFile())
        return tellFailure (why, platform::FileFailure::missing), false;
    if (finalFile.exists())
        return tellFailure (why, platform::FileFailure::other), false;
    // Synced before the rename, so the final name does not appear ahead of content that is still
    // unwritten.
    if (! platform::syncFileToDisk (workingFile) || ! platform::renameFile (workingFile, finalFile))
    {
        const auto failure = platform::lastFileFailure();
        tellFailure (why, failure == platform::FileFailure::none ? platform::FileFailure::other : failure);
        return false;
    }
    // Set only after the rename; until then the destructor deletes the working file, also after a
    // failed commit.
    committed = true;
    return true;
}

bool copyFileAsResult (const juce::File& source, const juce::File& target, platform::FileFailure* why)
{
    ResultFile result (target);
    return copyFileChecked (source, result.working(), why) && result.commit (why);
}
// thenDo continues the sentence without a full stop: "try again" gives "Free some disk space, then
// try again."
juce::String writeFailureAdvice (platform::FileFailure cause, const juce::String& thenDo)
{
    using platform::FileFailure;
    switch (cause)
    {
        case FileFailure::diskFull: return "The disk is full. Free some disk space, then " + thenDo + ".";
        case FileFailure::nameTooLong:
            return "A file name or folder path is too long for the system. Use a shorter name for the Set or its folder, then " + thenDo + ".";
        case FileFailure::noPermission: return "The folder may not be written. Make it writable, then " + thenDo + ".";
        case FileFailure::missing: return "Its folder no longer exists. Save the Set again, then " + thenDo + ".";
        case FileFailure::notRegular:
        case FileFailure::none:
        case FileFailure::other: break;
    }
    return "Check free disk space, then " + thenDo + ".";
}

juce::String withWriteFailureAdvice (const juce::String& sentence, platform::FileFailure cause, const juce::String& thenDo)
{
    // These causes offer nothing specific to add, while notRegular still gets the general advice
    // about disk space.
    if (cause == platform::FileFailure::none || cause == platform::FileFailure::other)
        return sentence;
    return sentence + " " + writeFailureAdvice (cause, thenDo);
}
} // namespace vexmora::storage
