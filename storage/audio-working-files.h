#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <functional>

// Audio working files: copies of clip audio in the storage folder, converted, padded, scaled
// and cut. Every output is WAV. Failures are returned (false, 0 or an empty file), never thrown.

// Longest range, in frames, that is copied, padded, scaled or resampled.
constexpr juce::int64 maxWorkingFrames = 2147483647;

// Most channels a working file may have (JUCE's writers keep fixed per-channel tables).
constexpr int maxWorkingChannels = 64;

// The reader formats of the working-file operations, registered once on first use.
juce::AudioFormatManager& storageAudioFormatManager();

// Written depth: 32 for 32 and above, 16 below 24, otherwise 24 (32 is written as float).
int normaliseBitDepth (int bits);

// Frames of a resampled range: round(frames × outputRate ÷ inputRate), at least 1; -1 when
// the rates are not usable or the result does not fit an audio buffer.
juce::int64 resampledLength (juce::int64 inputFrames, double inputRate, double outputRate);

// Windowed-sinc resampling with the interpolator's latency removed: output frame 0 is input
// frame 0 and the output has resampledLength frames.
bool resampleBuffer (const juce::AudioBuffer<float>& input, double inputRate, juce::AudioBuffer<float>& output, double outputRate);

// Writes the whole buffer as WAV at normaliseBitDepth(bitDepth). False when any byte could not
// be written (a partial file may be left behind).
bool writeWavFile (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate, int bitDepth);

// True for ".wav" and ".wave" (letter case ignored): the names under which WAV data may be written.
bool hasWavFileName (const juce::File& file);

// A RIFF/WAVE file whose last chunk has an odd size and ends exactly at the end of the file.
bool isWavMissingPadByte (const juce::File& file);

// Copies the source with one zero byte appended and its RIFF size raised by one.
bool writePaddedWavCopy (const juce::File& source, const juce::File& target);

//---------------------------------------------------------------------------------------------
// Clip file references as the device reports them.

// The path rules of the platform: which texts are absolute paths, and the root folder of a
// drive ("C:"), empty where the platform has no drive letters.
struct ClipPathRules
{
    std::function<bool (const juce::String&)> isAbsolutePath;
    std::function<juce::File (const juce::String& drive)> driveRoot;
};

ClipPathRules hostClipPathRules();

// A drive letter and ":" followed by at least one character and no "/" or "\" at all: a drive
// path whose separators were lost.
bool isSeparatorlessDrivePath (const juce::String& text);

// The existing absolute file the text names, or the single file that a separatorless drive
// path names after a walk of at most 4000 folder listings; otherwise an empty file.
juce::File resolveClipFileReference (const juce::String& pathText);
juce::File resolveClipFileReference (const juce::String& pathText, const ClipPathRules& rules);

// Walks below the folder for files whose folder and file names, run together, equal the
// remainder (letter case ignored). Stops at the second match or when the budget of folder
// listings runs out.
void findFileBySeparatorlessPath (const juce::File& folder, const juce::String& remainder, juce::Array<juce::File>& results, int& budget);

//---------------------------------------------------------------------------------------------
// The working-file operations behind the StorageLayout members of the same names.
namespace vexmora::storage
{
bool prepareWorkingCopy (const juce::File& source, const juce::File& target, juce::int64 startFrame, juce::int64 frameCount,
                         double targetRate, juce::String* error = nullptr);
bool padWithSilence (const juce::File& file, juce::int64 leadingFrames, juce::int64 trailingFrames);
bool applyGain (const juce::File& file, float gain);
float measurePeak (const juce::File& file);
bool sliceInPlace (const juce::File& file, juce::int64 startFrame, juce::int64 frameCount);
} // namespace vexmora::storage
