#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

// Sample-rate conversion of working audio, with libsoxr (band-limited: exact level, no aliasing).
// The one place that knows how it is done: the rest of the storage reaches it only through these
// three entry points. Free functions: any thread; a StreamResampler belongs to one thread at a
// time, which alone calls its source; it converts on lane threads of its own, joined when it goes.

namespace vexmora::storage
{
// Frames of a resampled range: round(frames × outputRate ÷ inputRate), at least 1; -1 when
// the rates are not usable or the result does not fit an audio buffer.
juce::int64 resampledLength (juce::int64 inputFrames, double inputRate, double outputRate);

// The whole buffer converted: output frame 0 is input frame 0 (no latency) and the output has
// resampledLength frames.
bool resampleBuffer (const juce::AudioBuffer<float>& input, double inputRate, juce::AudioBuffer<float>& output, double outputRate);
} // namespace vexmora::storage

namespace vexmora::storage
{
// The same conversion as resampleBuffer for a stream of input frames, produced block by
// block without holding the whole input or output: any split of the output into blocks
// gives the same samples as one pass.
class StreamResampler
{
public:
    // Reads the next frames of the input, in order, into dest at destStart.
    using Source = std::function<bool (juce::AudioBuffer<float>& dest, int destStart, int frames)>;

    StreamResampler (int channels, double inputRate, double outputRate, juce::int64 inputFrames, Source source);
    ~StreamResampler();
    StreamResampler (const StreamResampler&) = delete;
    StreamResampler& operator= (const StreamResampler&) = delete;

    // The next frames of the output, one array per channel; frames past the converted input
    // are silence. False, from then on, once the source or the conversion failed.
    bool produce (float* const* out, int frames);

private:
    struct Converter;
    std::unique_ptr<Converter> converter;
};
} // namespace vexmora::storage
