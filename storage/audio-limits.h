#pragma once

#include <juce_core/juce_core.h>

// Bounds and block sizes shared by the audio working-file code.

namespace vexmora::storage
{
// Longest range, in frames, that is copied, padded, scaled or resampled.
constexpr juce::int64 maxWorkingFrames = 2147483647;

// Most channels a working file may have (JUCE's writers keep fixed per-channel tables).
constexpr int maxWorkingChannels = 64;
} // namespace vexmora::storage

namespace vexmora::storage
{
// Frames read, converted or written in one step where a file is streamed.
constexpr int workingBlockFrames = 8192;

// The buffer of every working-file output stream.
constexpr int workingFileBufferBytes = 32768;
} // namespace vexmora::storage
