#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>

// Readers that take a file get the fuzzer's bytes through one scratch file of the process, in a
// folder of its own under the temporary folder (TMPDIR), removed when the process ends. Only the
// fuzzer's one thread calls these.
namespace vexmora::fuzz
{
// The process's scratch folder, made on first use.
const juce::File& scratchFolder();

// Writes the bytes to <scratch folder>/<relativePath> (its folders made) and returns that file;
// aborts when it cannot be written, as a fuzz run without its input would prove nothing.
juce::File writeScratchFile (const juce::String& relativePath, const std::uint8_t* data, std::size_t size);
} // namespace vexmora::fuzz
