#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// WAV files whose last chunk has an odd size and no pad byte after it, as some programs write
// them: JUCE's reader refuses them, so they are read through a repaired temporary copy. Free
// functions: any thread.

namespace vexmora::storage
{
// A RIFF/WAVE file whose last chunk has an odd size and ends exactly at the end of the file.
bool isWavMissingPadByte (const juce::File& file);

// Copies the source with one zero byte appended and its RIFF size raised by one.
bool writePaddedWavCopy (const juce::File& source, const juce::File& target);
} // namespace vexmora::storage

namespace vexmora::storage
{
// The file to read in place of a source: the source itself, or a repaired copy in the system's
// temporary folder that lives as long as this object.
struct PadRepair
{
    std::unique_ptr<juce::TemporaryFile> temporary;
    juce::File fileToRead;
    bool failed = false; // the source lacks its pad byte and could not be repaired
};

void repairPadByte (const juce::File& source, PadRepair& repair);
} // namespace vexmora::storage
