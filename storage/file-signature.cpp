#include "storage/file-signature.h"

#include "platform/path-rules.h"
#include "platform/regular-file.h"
#include "storage/audio-file-info.h"

#include <cmath>

namespace vexmora::storage
{
namespace
{
bool sameSizeAndFormat (const FileSignature& now, const FileSignature& signature)
{
    return now.isComplete() && signature.isComplete() && now.size == signature.size && std::abs (now.sampleRate - signature.sampleRate) <= 1e-6
           && now.bitDepth == signature.bitDepth && now.channels == signature.channels && now.frames == signature.frames;
}
} // namespace

bool FileSignature::isComplete() const
{
    return path.isNotEmpty() && size > 0 && modifiedMilliseconds > 0 && sampleRate > 0.0 && channels > 0 && frames > 0 && bitDepth > 0;
}

FileSignature captureFileSignature (const juce::File& file)
{
    FileSignature signature;
    signature.path = file.getFullPathName();
    if (! file.existsAsFile())
        return signature;

    signature.size = file.getSize();
    // To the millisecond: a file rewritten within the same second must not pass for the signed one.
    signature.modifiedMilliseconds = vexmora::platform::modificationTimeMs (file);
    const auto info = readAudioFileInfo (file);
    signature.sampleRate = info.sampleRate;
    signature.bitDepth = info.bitDepth;
    signature.channels = info.channels;
    signature.frames = info.frames;
    return signature;
}

FileSignature captureFileIdentity (const juce::File& file)
{
    auto signature = captureFileSignature (file);
    if (signature.isComplete())
        signature.digest = fileContentDigest (file);
    return signature;
}

juce::String fileContentDigest (const juce::File& file)
{
    // FNV-1a, 64 bits: it tells a rewrite with other bytes from one with the same bytes; the
    // files are the program's own and the user's audio, not anyone's forgery.
    // Opened without waiting and only as a regular file: the path may have become a FIFO.
    auto opened = vexmora::platform::openRegularFileForReading (file);
    if (opened.stream == nullptr)
        return {};
    auto& in = *opened.stream;
    const auto expected = in.getTotalLength();
    juce::uint64 hash = 14695981039346656037ull;
    juce::HeapBlock<unsigned char> buffer (1 << 16);
    juce::int64 total = 0;
    for (;;)
    {
        const int got = in.read (buffer.get(), 1 << 16);
        if (got < 0)
            return {};
        if (got == 0)
            break;
        for (int i = 0; i < got; ++i)
            hash = (hash ^ buffer[i]) * 1099511628211ull;
        total += got;
    }
    if (total != expected)
        return {};
    return juce::String::toHexString ((juce::int64) hash).paddedLeft ('0', 16);
}

bool fileMatchesSignature (const juce::File& file, const FileSignature& signature)
{
    return sameSizeAndFormat (captureFileSignature (file), signature);
}

bool fileMatchesSignatureAndPath (const juce::File& file, const FileSignature& signature)
{
    // One capture, so path, time and format all describe the same moment.
    const auto now = captureFileSignature (file);
    if (! sameSizeAndFormat (now, signature) || ! vexmora::platform::isSameFilePath (now.path, signature.path))
        return false;
    if (now.modifiedMilliseconds == signature.modifiedMilliseconds)
        return true;
    // Rewritten since: still the recorded file when it holds the recorded bytes.
    return signature.digest.isNotEmpty() && fileContentDigest (file) == signature.digest;
}
bool fileUnchangedSinceSignature (const juce::File& file, const FileSignature& signature)
{
    return signature.size > 0 && file.getFullPathName() == signature.path && file.existsAsFile() && file.getSize() == signature.size
           && vexmora::platform::modificationTimeMs (file) == signature.modifiedMilliseconds;
}
} // namespace vexmora::storage
