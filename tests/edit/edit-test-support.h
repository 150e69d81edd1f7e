#pragma once

#include "edit/edit-realtime-renderer.h"
#include "edit/edit-shared-region.h"
#include "standins/edit-bridge/bridge-protocol.h"
#include "support/built-program.h"
#include "support/child-program.h"
#include "support/test-support.h"

#include <gtest/gtest.h>
#include <iostream>

namespace vexmora::test
{
// A region name of the test's own, so tests run in parallel and beside a running Vexmora.
inline juce::String uniqueStem()
{
    static std::atomic<int> counter { 0 };
    return "/vxedit.t" + juce::String (currentProcessId()) + "." + juce::String (++counter);
}

inline juce::File bridgeProgram() { return builtBinary ("vexmora-edit-bridge"); }

inline juce::File editorBundle() { return buildFolder().getChildFile ("vst3/StandinAraEditor.vst3"); }

// Runs the stand-in Bridge to its end and returns its standard output ("" when it failed).
inline juce::String runBridge (juce::StringArray args, int timeoutMs = 60000)
{
    args.insert (0, bridgeProgram().getFullPathName());
    const auto run = runToEndWithStandardOutput (args, timeoutMs);
    if (! run.exited || run.exitCode != 0)
    {
        // The run's output ends with why it did not end by itself (not started, killed, crashed).
        std::cerr << "the stand-in Bridge " << (run.exited ? "ended with " + juce::String (run.exitCode) : juce::String ("did not end"))
                  << ": " << args.joinIntoString (" ") << "\n"
                  << run.output << std::endl;
        return {};
    }
    return run.output;
}

// The host's side of a session without an editor: the region reset for the token, and a
// renderer that plays the clip, placed at clipStart, times the gain. The clip outlives it.
inline std::unique_ptr<edit::EditRealtimeRenderer> clipRenderer (edit::EditSharedRegion& region, std::uint64_t token,
                                                                 const juce::AudioBuffer<float>& clip, std::int64_t clipStart, float gain)
{
    region.resetHeader (token);
    auto renderer = std::make_unique<edit::EditRealtimeRenderer> (region, token);
    renderer->setChannels (clip.getNumChannels());
    renderer->setClipRange (clipStart, clip.getNumSamples());
    renderer->setRenderCallback ([&clip, clipStart, gain] (float* const* out, int channels, std::int64_t position, int frames, double) {
        for (int k = 0; k < channels; ++k)
            for (int i = 0; i < frames; ++i)
            {
                const auto x = position + i - clipStart;
                out[k][i] = x >= 0 && x < clip.getNumSamples() ? clip.getSample (k, (int) x) * gain : 0.0f;
            }
        return true;
    });
    return renderer;
}

// Live's side written in-process: the Bridge block with the fields a test needs.
struct BridgeWriter
{
    std::uint8_t* view;
    double rate = 48000.0;
    std::int32_t block = 512, state = 3, generation = 1;
    std::int64_t playhead = 0, anchor = 0, heartbeat = 0;
    bool playing = true;
    std::uint32_t stamp = edit::edit_region::compatibilityStamp;

    void write()
    {
        std::uint64_t values[std::size (standins::bridge::bridgeFields)] = {};
        values[0] = (std::uint32_t) state;
        std::memcpy (&values[3], &rate, 8);
        values[4] = (std::uint32_t) block;
        values[5] = (std::uint64_t) playhead;
        values[6] = playing ? 1 : 0;
        values[13] = (std::uint32_t) generation;
        values[14] = (std::uint64_t) anchor;
        values[16] = (std::uint64_t) heartbeat;
        values[18] = stamp;
        standins::bridge::writeBridgeBlock (view, values);
    }
};

// Waits (pumping nothing) until the condition holds or the limit passes.
template <typename Condition>
bool waitUntil (Condition condition, int limitMs = test::generousWaitMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) limitMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep (1);
    }
    return true;
}
} // namespace vexmora::test
