#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

// Audio files of known content, written with JUCE's own writers (not the program's), for the
// tests of whatever reads them.
namespace vexmora::test
{
// The buffer as a file of the format at the rate and bit depth; false when it cannot be written.
bool writeAudioFile (juce::AudioFormat& format, const juce::File& file, const juce::AudioBuffer<float>& buffer, double rate, int bits);

// The buffer as a WAV file (32 bits are float); fails the test when it cannot be written.
void writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double rate, int bits);
} // namespace vexmora::test
