// An audio file as a clip of a Set may be: opened through the program's one way of opening audio,
// then read to its end in blocks, as the working-file copy reads it.

#include "fuzz-target.h"
#include "scratch-file.h"
#include "storage/audio-file-info.h"
#include "storage/audio-file-open.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto file = vexmora::fuzz::writeScratchFile ("clip.audio", data, size);
    juce::String problem;
    auto reader = vexmora::storage::openAudioReader (vexmora::storage::sharedAudioFormatManager(), file, &problem);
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
    return 0;
}
