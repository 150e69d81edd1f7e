#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include "storage/checked-file.h"

#include <functional>
#include <memory>
#include <vector>

// The one WAV writer of the working files: 16 and 24 bits integer PCM, 32 bits IEEE float.
// Free functions: any thread; a WavOutput belongs to one thread at a time.

namespace vexmora::storage
{
// Written depth: 32 for 32 and above, 16 below 24, otherwise 24 (32 is written as float).
int normaliseBitDepth (int bits);

// Writes the whole buffer as WAV at normaliseBitDepth(bitDepth). False when any byte could not
// be written (a partial file may be left behind).
bool writeWavFile (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate, int bitDepth);

// True for ".wav" and ".wave" (letter case ignored): the names under which WAV data may be written.
bool hasWavFileName (const juce::File& file);
} // namespace vexmora::storage

namespace vexmora::storage
{
enum class WavOpen
{
    ok,
    cannotOpenFile,
    noWriter
};

// A WAV writer on a fresh file; the file is complete once finish() returned true.
class WavOutput
{
public:
    WavOpen open (const juce::File& file, double sampleRate, int channels, int bits);

    juce::AudioFormatWriter& get() { return *writer; }

    // Writes frames of the buffer, integer depths rounded to the nearest step.
    bool write (const juce::AudioBuffer<float>& buffer, int start, int frames);

    // Each block of integers write() hands the writer (left-justified, one array per channel)
    // also goes to the observer; floating-point files have none.
    void observeInts (std::function<void (const int* const*, int)> observer) { intObserver = std::move (observer); }

    // Closes the file; true when every byte of it was written.
    bool finish();

    // Why the file could not be opened or written, once open() or finish() said so.
    platform::FileFailure failure() const;

private:
    std::shared_ptr<CheckedFile::Outcome> outcome;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    std::vector<int> ints;
    std::function<void (const int* const*, int)> intObserver;
};

// Frames of silence through the writer, a block at a time.
bool writeSilence (juce::AudioFormatWriter& writer, int channels, juce::int64 frames);

// In a finished PCM or float WAV file, puts the encoded samples of channel `from` into the
// slots of each channel in `to`, a block at a time: the same bytes that writing the copied
// floats would give. False, with why filled when the system named a cause, when the file is
// not such a WAV or any byte could not be read or written back.
bool copyWavChannel (const juce::File& file, int from, const std::vector<int>& to, platform::FileFailure* why = nullptr);
} // namespace vexmora::storage
