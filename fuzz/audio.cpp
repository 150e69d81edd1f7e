// An audio file as a clip of a Set may be: opened through the program's one way of opening audio,
// read to its end in blocks, then copied as the clip import copies it (the same reader formats,
// read as integers into the WAV writer, or byte for byte).

#include "fuzz-target.h"
#include "scratch-file.h"
#include "storage/audio-file-open.h"
#include "storage/audio-working-files.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto file = vexmora::fuzz::writeScratchFile ("clip.audio", data, size);
    juce::String problem;
    auto reader = vexmora::storage::openAudioReader (vexmora::storage::storageAudioFormatManager(), file, &problem);
    if (reader == nullptr)
    {
        // A refusal always says why.
        if (problem.isEmpty())
            std::abort();
        return 0;
    }

    constexpr int blockFrames = 4096;
    juce::AudioBuffer<float> block ((int) reader->numChannels, blockFrames);
    for (juce::int64 at = 0; at < reader->lengthInSamples; at += blockFrames)
    {
        const auto frames = (int) std::min<juce::int64> (blockFrames, reader->lengthInSamples - at);
        reader->read (&block, 0, frames, at, true, true);
    }
    reader.reset();

    // Whole, at its own rate: the import's copy of a clip.
    const auto copy = vexmora::fuzz::scratchFolder().getChildFile ("copy.wav");
    juce::String why;
    if (! vexmora::storage::prepareWorkingCopy (file, copy, 0, -1, 0.0, &why) && why.isEmpty())
        std::abort();
    copy.deleteFile();
    return 0;
}
