#pragma once

#include "platform/regular-file.h"

#include <vector>

namespace vexmora::platform
{
// What every system's file input stream shares: a length fixed when the file was opened and a
// position of its own. A system's stream adds one positioned read. One thread at a time.
class PositionedFileStream : public juce::InputStream
{
public:
    explicit PositionedFileStream (juce::int64 size) : length (size) {}

    juce::int64 getTotalLength() override { return length; }
    bool isExhausted() override { return position >= length; }
    juce::int64 getPosition() override { return position; }
    bool setPosition (juce::int64 newPosition) override;
    int read (void* destination, int bytes) override;

protected:
    // Reads up to bytes at the offset: how many, 0 at the end or on an error.
    virtual int readAt (juce::int64 offset, char* destination, int bytes) = 0;

private:
    juce::int64 length;
    juce::int64 position = 0;
};

// What every system's FileWriter shares: the buffer, the retries after a short write and the
// first failure kept with its cause. A system's writer adds the two calls that reach its file
// and flushes in its destructor before closing it. One thread at a time.
class BufferedFileWriter : public FileWriter
{
public:
    explicit BufferedFileWriter (size_t bufferBytes);

    FileFailure failure() const override { return firstFailure; }
    juce::int64 getPosition() override { return written + (juce::int64) used; }
    void flush() override { flushBuffer(); }
    bool setPosition (juce::int64 newPosition) override;
    bool write (const void* data, size_t bytes) override;

protected:
    // Writes some of the bytes and says how many; 0 with why when it wrote none.
    virtual size_t writeSome (const char* data, size_t bytes, FileFailure& why) = 0;
    virtual bool seekTo (juce::int64 position, FileFailure& why) = 0;

    // A short write is retried: the system then names why it stopped (no space, a size limit).
    bool flushBuffer();

private:
    bool fail (FileFailure why);

    std::vector<char> buffer;
    size_t used = 0;
    juce::int64 written = 0;
    FileFailure firstFailure = FileFailure::none;
};
} // namespace vexmora::platform
