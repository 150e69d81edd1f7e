#pragma once

#include <juce_core/juce_core.h>

// File signatures: what a record keeps of a stored audio file to tell later whether a file is
// still that one. Plain values and free functions without shared state: any thread.

namespace vexmora::storage
{
// Identity of one stored audio file, compared to tell whether a file is still the one recorded.
struct FileSignature
{
    juce::String path;
    juce::int64 size = 0;
    juce::int64 modifiedMilliseconds = 0; // since 1970-01-01 UTC
    double sampleRate = 0.0;
    int bitDepth = 0;
    int channels = 0;
    juce::int64 frames = 0;
    // What the file holds, as fileContentDigest gives it; empty when it was not taken (older
    // records, and signatures only compared by time).
    juce::String digest;

    // A path and every number above 0: a readable audio file that exists.
    bool isComplete() const;
};

// The file as it is on disk now; every number 0 for a missing file, audio figures 0 for a
// file that is not readable audio.
FileSignature captureFileSignature (const juce::File& file);

// captureFileSignature with the content digest: for the files a record names, so that a file
// rewritten with the same bytes (a working copy imported again) is still the recorded one.
FileSignature captureFileIdentity (const juce::File& file);

// 16 hex digits over every byte of a regular file; empty when it cannot be read whole.
juce::String fileContentDigest (const juce::File& file);

// Same size and audio format; path and time are ignored (accepts a fresh copy).
bool fileMatchesSignature (const juce::File& file, const FileSignature& signature);

// Exactly the signed file: same path (case-sensitive), size and format, and the same
// modification time or, where the signature has one, the same content digest.
bool fileMatchesSignatureAndPath (const juce::File& file, const FileSignature& signature);

// The file at the signature's path still has the size and modification time it had when the
// signature was taken; its audio is not read again.
bool fileUnchangedSinceSignature (const juce::File& file, const FileSignature& signature);
} // namespace vexmora::storage
