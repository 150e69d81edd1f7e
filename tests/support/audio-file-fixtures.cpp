/*
 * Writes a sample buffer to disk through a JUCE format writer, replacing the file that was there;
 * the WAV function turns a false result into a test failure.
 */
#include "support/audio-file-fixtures.h"

#include <gtest/gtest.h>

#include <memory>

namespace vexmora::test
{
bool writeAudioFile (juce::AudioFormat& format, const juce::File& file, const juce::AudioBuffer<float>& buffer, double rate, int bits)
{
    // FileOutputStream opens an existing file at its end, so old content would stay in front.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (stream->failedToOpen())
        return false;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.get(), rate, (unsigned int) buffer.getNumChannels(), bits, {}, 0));
    if (writer == nullptr)
        return false;
    // A writer that was made owns the stream and deletes it; without one, the early return above
    // frees it.
    stream.release();
    return writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

void writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double rate, int bits)
{
    juce::WavAudioFormat wav;
    ASSERT_TRUE (writeAudioFile (wav, file, buffer, rate, bits)) << file.getFullPathName();
}
} // namespace vexmora::test
