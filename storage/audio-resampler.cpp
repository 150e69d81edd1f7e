#include "storage/audio-resampler.h"

#include "platform/cpu-set.h"
#include "storage/audio-limits.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace vexmora::storage
{
namespace
{
// libsoxr's high-quality preset: 20-bit precision, linear phase (every frequency delayed alike,
// and the library removes that delay, so output frame 0 is input frame 0), stop band from the
// lower Nyquist frequency. The steep filter moves the pass band's edge from 91 % to 98 % of that
// Nyquist (at 44.1 kHz: 21.7 kHz instead of 20.1 kHz), with under 0.01 dB of ripple below it.
soxr_quality_spec_t qualitySpec()
{
    return soxr_quality_spec (SOXR_HQ | SOXR_LINEAR_PHASE | SOXR_STEEP_FILTER, 0);
}

// Input frames handed to the converters at a time: each hand-off to a lane wakes a thread,
// so a block is large enough (0.7 s at 44.1 kHz) that waking costs little beside converting it.
constexpr int inputBlockFrames = 32768;

// Input blocks read ahead of the caller, waiting for or under conversion.
constexpr int ringBlocks = 4;

// Most converters running at once: channels are independent, and two lanes already take the
// conversion of a stereo file off the critical path of reading and writing it.
constexpr int maxLanes = 4;

// One libsoxr stream over a run of channels. It converts a whole input block at a time and
// keeps every output frame that block gives; after the last block it drains the library.
// Used by one thread at a time: its lane, or the caller's thread where no lane runs.
struct ChannelGroup
{
    int firstChannel = 0;
    int channels = 0;
    soxr_t resampler = nullptr;
    std::vector<const void*> inputPointers;
    std::vector<void*> outputPointers;
    juce::AudioBuffer<float> output[ringBlocks]; // one per place in the converter's ring
    int made[ringBlocks] = {};                   // frames given for the block in that place; -1: failed
    bool failed = false;

    ChannelGroup (int first, int count, double inputRate, double outputRate)
        : firstChannel (first), channels (count), inputPointers ((size_t) count), outputPointers ((size_t) count)
    {
        const auto io = soxr_io_spec (SOXR_FLOAT32_S, SOXR_FLOAT32_S);
        const auto quality = qualitySpec();
        const auto runtime = soxr_runtime_spec (1);
        soxr_error_t error = nullptr;
        resampler = soxr_create (inputRate, outputRate, (unsigned) count, &error, &io, &quality, &runtime);
        if (error != nullptr && resampler != nullptr)
        {
            soxr_delete (resampler);
            resampler = nullptr;
        }
        failed = resampler == nullptr;
    }

    ~ChannelGroup()
    {
        if (resampler != nullptr)
            soxr_delete (resampler);
    }

    ChannelGroup (const ChannelGroup&) = delete;
    ChannelGroup& operator= (const ChannelGroup&) = delete;

    // Converts frames of the input (all channels) into output[slot]; last: no input follows.
    void convert (const juce::AudioBuffer<float>& input, int frames, bool last, int slot, double ratio)
    {
        int& framesMade = made[slot];
        framesMade = -1;
        if (failed)
            return;
        framesMade = 0;
        try
        {
            auto& out = output[slot];
            int used = 0, stalls = 0;
            for (bool flushing = false;;)
            {
                // Room for what this block should give, more only when the library asks for it.
                const int expected = (int) std::ceil (frames * ratio) + 16;
                if (out.getNumSamples() < expected)
                    out.setSize (channels, expected, true, false, true);
                if (out.getNumSamples() - framesMade < 16)
                    out.setSize (channels, framesMade + juce::jmax (1024, framesMade / 2), true, false, true);
                const int room = out.getNumSamples() - framesMade;
                for (int c = 0; c < channels; ++c)
                {
                    inputPointers[(size_t) c] = input.getReadPointer (firstChannel + c, juce::jmin (used, juce::jmax (0, frames - 1)));
                    outputPointers[(size_t) c] = out.getWritePointer (c, framesMade);
                }
                size_t taken = 0, given = 0;
                const auto error = flushing ? soxr_process (resampler, nullptr, 0, nullptr, outputPointers.data(), (size_t) room, &given)
                                            : soxr_process (resampler, inputPointers.data(), (size_t) (frames - used), &taken,
                                                            outputPointers.data(), (size_t) room, &given);
                if (error != nullptr || (taken == 0 && given == 0 && ! flushing && ++stalls > 2))
                {
                    // A library error, or a library that neither takes input nor gives output.
                    failed = true;
                    framesMade = -1;
                    return;
                }
                used += (int) taken;
                framesMade += (int) given;
                if (! flushing && used == frames)
                {
                    if (! last)
                        return;
                    flushing = true; // a null input tells the library to give what it still holds
                }
                else if (flushing && given == 0)
                {
                    return;
                }
            }
        }
        catch (const std::bad_alloc&)
        {
            failed = true;
            framesMade = -1;
        }
    }
};
} // namespace

// The caller's thread reads the input and takes the output; each group of channels is converted
// on a lane thread of its own. Input blocks wait in a ring: the caller reads ahead while there
// is a free place, each lane converts every block that is there, so neither side waits for the
// other block by block. Blocks, lanes and groups do not change the samples: each library
// stream sees the same input in the same order and keeps its history between blocks. Where no
// thread can be started, the caller converts the groups itself.
struct StreamResampler::Converter
{
    Converter (int channelCount, double inputRate, double outputRate, juce::int64 inputFrames, Source inputSource)
        : channels (channelCount), ratio (outputRate / inputRate), inputLeft (inputFrames), source (std::move (inputSource))
    {
        const int lanes = juce::jlimit (1, maxLanes, juce::jmin (channelCount, vexmora::platform::usableCpuCount()));
        for (int g = 0; g < lanes; ++g)
        {
            const int first = channelCount * g / lanes;
            const int next = channelCount * (g + 1) / lanes;
            groups.push_back (std::make_unique<ChannelGroup> (first, next - first, inputRate, outputRate));
        }
        for (auto& block : ring)
            block.input.setSize (channelCount, inputBlockFrames);

        threads.reserve (groups.size()); // no allocation may fail once a lane runs: it must be joined
        for (size_t g = 0; g < groups.size(); ++g)
        {
            try
            {
                threads.emplace_back ([this, g] { laneLoop (g); });
            }
            catch (const std::exception&)
            {
                break; // the groups without a lane are converted on the caller's thread
            }
        }
    }

    ~Converter()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            quitting = true;
        }
        wake.notify_all();
        for (auto& thread : threads)
            thread.join();
    }

    bool produce (float* const* out, int frames)
    {
        if (failed)
            return false;
        int done = 0;
        while (done < frames)
        {
            if (readyFrames > readyTaken)
            {
                const int n = juce::jmin (frames - done, readyFrames - readyTaken);
                const int slot = (int) (drained % ringBlocks);
                for (auto& group : groups)
                    for (int c = 0; c < group->channels; ++c)
                        juce::FloatVectorOperations::copy (out[group->firstChannel + c] + done,
                                                           group->output[slot].getReadPointer (c, readyTaken), n);
                readyTaken += n;
                done += n;
                continue;
            }
            if (finished)
            {
                for (int c = 0; c < channels; ++c)
                    juce::FloatVectorOperations::clear (out[c] + done, frames - done);
                return true;
            }
            if (! nextBlock())
                return false;
        }
        return true;
    }

private:
    struct Block
    {
        juce::AudioBuffer<float> input;
        int frames = 0;
        bool last = false;
    };

    // Makes the next converted block ready to be taken, reading ahead while there is room.
    bool nextBlock()
    {
        if (ready)
        {
            ++drained; // its place in the ring is free again
            ready = false;
        }
        if (! readAhead())
            return false;
        if (blocksRead <= drained)
            return fail(); // nothing left to read, yet the last block was not seen

        for (size_t g = threads.size(); g < groups.size(); ++g)
            convertNext (g);
        {
            std::unique_lock<std::mutex> lock (mutex);
            converted.wait (lock, [this] {
                return std::all_of (progress.begin(), progress.begin() + (long) threads.size(),
                                    [this] (juce::int64 p) { return p > drained; });
            });
        }

        const int slot = (int) (drained % ringBlocks);
        int made = -1;
        for (auto& group : groups)
        {
            if (group->made[slot] < 0 || (made >= 0 && group->made[slot] != made))
                return fail(); // every stream gets the same input: the same count comes out of each
            made = group->made[slot];
        }
        ready = true;
        readyFrames = made;
        readyTaken = 0;
        finished = ring[slot].last;
        return true;
    }

    // Reads blocks into the free places of the ring and hands them to the lanes.
    bool readAhead()
    {
        while (blocksRead < drained + ringBlocks && ! lastRead)
        {
            auto& block = ring[blocksRead % ringBlocks];
            const int n = (int) juce::jmin ((juce::int64) inputBlockFrames, inputLeft);
            if (n > 0 && ! source (block.input, 0, n))
                return fail();
            inputLeft -= n;
            block.frames = n;
            block.last = lastRead = inputLeft == 0;
            {
                const std::lock_guard<std::mutex> lock (mutex);
                ++blocksRead;
            }
            wake.notify_all();
        }
        return true;
    }

    // Converts the group's next block, which the ring holds.
    void convertNext (size_t g)
    {
        const juce::int64 index = progress[g];
        const auto& block = ring[index % ringBlocks];
        groups[g]->convert (block.input, block.frames, block.last, (int) (index % ringBlocks), ratio);
        const std::lock_guard<std::mutex> lock (mutex);
        progress[g] = index + 1;
    }

    void laneLoop (size_t g)
    {
        for (;;)
        {
            {
                std::unique_lock<std::mutex> lock (mutex);
                wake.wait (lock, [&] { return quitting || blocksRead > progress[g]; });
                if (quitting)
                    return;
            }
            convertNext (g);
            converted.notify_one();
        }
    }

    bool fail()
    {
        failed = true;
        return false;
    }

    const int channels;
    const double ratio;
    juce::int64 inputLeft;
    Source source;
    std::vector<std::unique_ptr<ChannelGroup>> groups;
    Block ring[ringBlocks];
    bool lastRead = false;
    bool ready = false;
    bool finished = false;
    bool failed = false;
    juce::int64 drained = 0; // blocks fully taken by the caller
    int readyFrames = 0;
    int readyTaken = 0;

    // Shared with the lanes, under the mutex: blocks read, and each group's blocks converted.
    std::mutex mutex;
    std::condition_variable wake, converted;
    juce::int64 blocksRead = 0;
    std::vector<juce::int64> progress = std::vector<juce::int64> ((size_t) maxLanes, 0);
    bool quitting = false;
    std::vector<std::thread> threads;
};

StreamResampler::StreamResampler (int channels, double inputRate, double outputRate, juce::int64 inputFrames, Source source)
    : converter (std::make_unique<Converter> (channels, inputRate, outputRate, inputFrames, std::move (source)))
{
}

StreamResampler::~StreamResampler() = default;

bool StreamResampler::produce (float* const* out, int frames)
{
    return converter->produce (out, frames);
}
} // namespace vexmora::storage

namespace vexmora::storage
{
juce::int64 resampledLength (juce::int64 inputFrames, double inputRate, double outputRate)
{
    if (inputFrames < 1 || ! std::isfinite (inputRate) || ! std::isfinite (outputRate) || ! (inputRate > 0.0) || ! (outputRate > 0.0))
        return -1;
    const double exact = std::nearbyint ((double) inputFrames * outputRate / inputRate); // halves to even
    if (! (exact <= (double) maxWorkingFrames))
        return -1;
    return juce::jmax ((juce::int64) 1, (juce::int64) exact);
}

bool resampleBuffer (const juce::AudioBuffer<float>& input, double inputRate, juce::AudioBuffer<float>& output, double outputRate)
{
    const int inputFrames = input.getNumSamples();
    const int channels = input.getNumChannels();
    const auto outputFrames = resampledLength (inputFrames, inputRate, outputRate);
    if (channels < 1 || outputFrames < 1)
        return false;

    try
    {
        output.setSize (channels, (int) outputFrames, false, true, false);
        output.clear();
        int taken = 0;
        vexmora::storage::StreamResampler resampler (channels, inputRate, outputRate, inputFrames,
                                                     [&] (juce::AudioBuffer<float>& dest, int destStart, int frames) {
                                                         for (int c = 0; c < channels; ++c)
                                                             dest.copyFrom (c, destStart, input, c, taken, frames);
                                                         taken += frames;
                                                         return true;
                                                     });
        return resampler.produce (output.getArrayOfWritePointers(), (int) outputFrames);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}
} // namespace vexmora::storage
