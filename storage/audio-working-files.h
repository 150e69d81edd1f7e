#pragma once

#include "platform/regular-file.h"
#include "storage/audio-file-info.h"
#include "storage/audio-limits.h"
#include "storage/waveform-overview.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <functional>

// Audio working files: copies of clip audio in the storage folder, converted, padded, scaled
// and cut. Every output is WAV (storage/wav-writer.h). Failures are returned (false, 0 or an
// empty file), never thrown. Free functions with no state between calls: they run on their
// caller's thread, any thread (the format manager is only read after its one-time creation).

namespace vexmora::storage
{
// The reader formats of the working-file operations, registered once on first use.
juce::AudioFormatManager& storageAudioFormatManager();
} // namespace vexmora::storage

namespace vexmora::storage
{
// Copies a range of the source (a start below 0 is 0, a count below 0 runs to the end) to the
// target as WAV, at targetRate when above 0, else the source's rate. error receives a lower-case
// English fragment on failure.
bool prepareWorkingCopy (const juce::File& source, const juce::File& target, juce::int64 startFrame, juce::int64 frameCount,
                         double targetRate, juce::String* error = nullptr);

// What prepareWorkingCopy would write, read from the source's header alone.
struct WorkingCopyPlan
{
    bool ok = false;
    juce::int64 frames = 0; // of the audio, before any silence
    double sampleRate = 0.0;
    int channels = 0;
    int writtenBits = 0; // normaliseBitDepth of the source's depth
};
WorkingCopyPlan planWorkingCopy (const juce::File& source, juce::int64 startFrame, juce::int64 frameCount, double targetRate,
                                 juce::String* error = nullptr);

// Which side of a failed copy failed, and what the system said: a source that cannot be read
// asks for other audio, a target that cannot be written for free space or a shorter name.
struct WorkingCopyProblem
{
    bool writing = false; // the working copy could not be written (else the source not read)
    vexmora::platform::FileFailure cause = vexmora::platform::FileFailure::none;
    // The source's content was refused for good, the reason a sentence naming the file and why:
    // samples that are not numbers, or an Ogg stream's pages.
    bool refused = false;
};

// Silence written around the audio in the same pass as the copy: outer around everything,
// inner around the audio within it. The overview, when asked for, covers the inner part (inner
// silence and the audio), as WaveformOverviewCache::compute would read it from a file of that
// part alone; it is left invalid when the copy cannot build it on the way.
struct WorkingCopyLayout
{
    juce::int64 outerLead = 0, innerLead = 0, innerTrail = 0, outerTrail = 0;
    WaveformOverview* overview = nullptr;
    WorkingCopyProblem* problem = nullptr; // filled on failure when given
    // Receives, when given, what of the source was left out though its audio was read whole (a
    // broken chunk after it), for the caller's log; empty otherwise.
    juce::String* leftOut = nullptr;
    // Asked between blocks when set: false stops the copy (it fails and leaves no target), for
    // a copy nobody waits for any more.
    std::function<bool()> keepGoing {};
    // Receives, when given, the source's facts as the copy's own reader found them (all zero
    // when it could not be read): a caller needs no second walk of a large file for them.
    AudioFileInfo* sourceInfo = nullptr;
};

// prepareWorkingCopy with silence around the audio. A copy with silence is always written
// through the WAV writer and synced to the disk before it counts as done.
bool prepareWorkingCopy (const juce::File& source, const juce::File& target, juce::int64 startFrame, juce::int64 frameCount,
                         double targetRate, const WorkingCopyLayout& layout, juce::String* error = nullptr);

// In place: silence before and after the audio; the original is replaced only once the padded
// file is complete.
// why, when given, receives the cause when writing failed (it is left alone otherwise).
bool padWithSilence (const juce::File& file, juce::int64 leadingFrames, juce::int64 trailingFrames,
                     vexmora::platform::FileFailure* why = nullptr);

// In place: every sample times the gain (32-bit float when a peak passes full scale).
bool applyGain (const juce::File& file, float gain);

// Largest absolute sample value; 0 on any failure.
float measurePeak (const juce::File& file);

// In place: the file becomes the given range of itself, at its own rate.
// why as for padWithSilence.
bool sliceInPlace (const juce::File& file, juce::int64 startFrame, juce::int64 frameCount, vexmora::platform::FileFailure* why = nullptr);
} // namespace vexmora::storage
