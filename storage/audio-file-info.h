#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <functional>

namespace vexmora::storage
{
// The plain audio facts of a file, as its reader reports them; all zero when the file is
// missing or cannot be read. The functions keep no state of their own: any thread (they share
// sharedAudioFormatManager, only read from after its one-time creation).
struct AudioFileInfo
{
    double sampleRate = 0.0;
    int bitDepth = 0;
    int channels = 0;
    juce::int64 frames = 0;
};

// The reader formats of the audio facts and comparisons, registered once on first use.
juce::AudioFormatManager& sharedAudioFormatManager();

// keepGoing, when given, is asked while the file is checked (a long Ogg walk): false stops it,
// and the facts are then those of no file.
AudioFileInfo readAudioFileInfo (const juce::File& file, const std::function<bool()>& keepGoing = {});

// Tests count the header reads of a run through this: when set, it is told of every file
// readAudioFileInfo is asked for, on the reading thread. Unset outside tests. Set and cleared
// while nothing reads; the observer itself must be safe on any thread.
using AudioFileInfoReadObserver = void (*) (const juce::File& file);
void observeAudioFileInfoReads (AudioFileInfoReadObserver observer);

// Every fact read and the file not empty.
inline bool isValidAudioInfo (const AudioFileInfo& info)
{
    return info.sampleRate > 0.0 && info.channels > 0 && info.frames > 0 && info.bitDepth > 0;
}

// Both rates above 0 and equal once rounded to whole hertz (halves to the even neighbour).
bool sameSampleRate (double a, double b);

// Same channel count, same length and every sample within 2^-22; sample rates are ignored.
// Two WAV files of one sample format are compared as bytes, decoding only blocks that differ.
bool audioFilesMatch (const juce::File& first, const juce::File& second);
} // namespace vexmora::storage
