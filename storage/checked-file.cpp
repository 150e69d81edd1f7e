#include "storage/checked-file.h"

#include "storage/audio-limits.h"

namespace vexmora::storage
{
namespace
{
// A file output that remembers every failed write, seek or flush, including the last flush
// that runs when its owner (an audio writer) deletes it; the owner never reports that one.
class CheckedFileOutput final : public juce::OutputStream
{
public:
    CheckedFileOutput (std::unique_ptr<juce::FileOutputStream> stream, std::shared_ptr<bool> failedFlag)
        : inner (std::move (stream)), failed (std::move (failedFlag))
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
        if (! ok)
            *failed = true;
        noteStatus();
        return ok;
    }

    void noteStatus()
    {
        if (inner->getStatus().failed())
            *failed = true;
    }

    std::unique_ptr<juce::FileOutputStream> inner;
    std::shared_ptr<bool> failed;
};
} // namespace

CheckedFile::CheckedFile (const juce::File& file)
{
    file.deleteFile();
    auto fileStream = std::make_unique<juce::FileOutputStream> (file, workingFileBufferBytes);
    if (! fileStream->failedToOpen())
        stream = std::make_unique<CheckedFileOutput> (std::move (fileStream), failed);
}

CheckedFile::~CheckedFile() = default;

bool CheckedFile::finish()
{
    if (stream == nullptr)
        return false;
    stream.reset();
    return ! *failed;
}

bool copyFileChecked (const juce::File& source, const juce::File& target)
{
    juce::FileInputStream in (source);
    if (in.failedToOpen())
        return false;
    CheckedFile out (target);
    if (! out.isOpen())
        return false;
    const auto total = in.getTotalLength();
    const bool copied = out.output().writeFromInputStream (in, -1) == total;
    const bool ok = out.finish() && copied;
    if (! ok)
        target.deleteFile();
    return ok;
}
} // namespace vexmora::storage
