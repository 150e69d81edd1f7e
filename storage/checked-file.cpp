#include "storage/checked-file.h"

#include "platform/durable-file.h"
#include "storage/audio-limits.h"

namespace vexmora::storage
{
void WriteOutcome::note (bool ok)
{
    if (ok)
        return;
    failed = true;
    // A short write reports no cause; the next write that fails outright does.
    if (cause == platform::FileFailure::none || cause == platform::FileFailure::other)
        cause = platform::lastFileFailure();
    if (cause == platform::FileFailure::none)
        cause = platform::FileFailure::other;
}

namespace
{
// A file output that remembers every failed write, seek or flush, including the last flush
// that runs when its owner (an audio writer) deletes it; the owner never reports that one.
class CheckedFileOutput final : public juce::OutputStream
{
public:
    CheckedFileOutput (std::unique_ptr<juce::FileOutputStream> stream, std::shared_ptr<WriteOutcome> outcome)
        : inner (std::move (stream)), state (std::move (outcome))
    {
    }

    ~CheckedFileOutput() override
    {
        inner->flush();
        noteStatus();
    }

    void flush() override
    {
        inner->flush();
        noteStatus();
    }

    bool setPosition (juce::int64 position) override { return noteResult (inner->setPosition (position)); }
    juce::int64 getPosition() override { return inner->getPosition(); }
    bool write (const void* data, size_t numBytes) override { return noteResult (inner->write (data, numBytes)); }

private:
    bool noteResult (bool ok)
    {
        state->note (ok);
        noteStatus();
        return ok;
    }

    void noteStatus() { state->note (! inner->getStatus().failed()); }

    std::unique_ptr<juce::FileOutputStream> inner;
    std::shared_ptr<WriteOutcome> state;
};

void tell (platform::FileFailure* why, platform::FileFailure failure)
{
    if (why != nullptr)
        *why = failure;
}
} // namespace

CheckedFile::CheckedFile (const juce::File& file)
{
    file.deleteFile();
    auto fileStream = std::make_unique<juce::FileOutputStream> (file, workingFileBufferBytes);
    if (! fileStream->failedToOpen())
        stream = std::make_unique<CheckedFileOutput> (std::move (fileStream), state);
    else
        state->note (false);
}

CheckedFile::~CheckedFile() = default;

bool CheckedFile::finish()
{
    if (stream == nullptr)
        return false;
    stream.reset();
    return ! state->failed;
}

bool copyStreamChecked (juce::InputStream& source, const juce::File& target, platform::FileFailure* why)
{
    CheckedFile out (target);
    if (! out.isOpen())
    {
        tell (why, out.outcome()->cause);
        return false;
    }
    const auto total = source.getTotalLength();
    const bool copied = source.setPosition (0) && out.output().writeFromInputStream (source, -1) == total;
    const bool ok = out.finish() && copied;
    if (! ok)
    {
        tell (why, out.outcome()->failed ? out.outcome()->cause : platform::FileFailure::other);
        target.deleteFile();
    }
    return ok;
}

bool copyFileChecked (const juce::File& source, const juce::File& target, platform::FileFailure* why)
{
    auto in = platform::openRegularFileForReading (source);
    if (in.stream == nullptr)
    {
        tell (why, in.failure);
        return false;
    }
    return copyStreamChecked (*in.stream, target, why);
}

ResultFile::ResultFile (const juce::File& target)
    : finalFile (target),
      workingFile (target.getParentDirectory().getNonexistentChildFile ("." + target.getFileNameWithoutExtension() + "-incoming",
                                                                        target.getFileExtension(), false))
{
}

ResultFile::~ResultFile()
{
    if (! committed)
        workingFile.deleteFile();
}

bool ResultFile::commit (platform::FileFailure* why)
{
    if (! workingFile.existsAsFile())
        return tell (why, platform::FileFailure::missing), false;
    if (finalFile.exists())
        return tell (why, platform::FileFailure::other), false;
    if (! platform::syncFileToDisk (workingFile) || ! platform::renameFile (workingFile, finalFile))
    {
        const auto failure = platform::lastFileFailure();
        tell (why, failure == platform::FileFailure::none ? platform::FileFailure::other : failure);
        return false;
    }
    committed = true;
    return true;
}

bool copyFileAsResult (const juce::File& source, const juce::File& target, platform::FileFailure* why)
{
    ResultFile result (target);
    return copyFileChecked (source, result.working(), why) && result.commit (why);
}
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
} // namespace vexmora::storage
