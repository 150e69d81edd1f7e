#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace vexmora::storage
{
// A fresh file opened for writing through a workingFileBufferBytes buffer that remembers every
// failed write, seek or flush, including the last flush that runs when an owner of the stream
// (an audio writer) deletes it, which that owner never reports. finish() closes the file and
// says whether every byte reached it. One thread at a time (its owner's).
class CheckedFile
{
public:
    explicit CheckedFile (const juce::File& file); // deletes what is there first
    ~CheckedFile();
    CheckedFile (const CheckedFile&) = delete;
    CheckedFile& operator= (const CheckedFile&) = delete;

    bool isOpen() const { return stream != nullptr; }
    juce::OutputStream& output() { return *stream; }

    // Hands the stream to an owner that deletes it (an audio writer); failureFlag() still
    // reports what happened to it, also in that owner's last flush.
    std::unique_ptr<juce::OutputStream> release() { return std::move (stream); }
    std::shared_ptr<bool> failureFlag() const { return failed; }

    bool finish();

private:
    std::shared_ptr<bool> failed = std::make_shared<bool> (false);
    std::unique_ptr<juce::OutputStream> stream;
};

// A byte-for-byte copy through a CheckedFile; a failed copy leaves no target behind.
bool copyFileChecked (const juce::File& source, const juce::File& target);
} // namespace vexmora::storage
