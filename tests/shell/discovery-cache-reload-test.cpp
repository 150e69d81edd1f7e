/*
 * Starts the main window twice over one temporary folder, so that the second start finds the cache
 * file left by the first. Each pass waits for the startup scan, picks the ALIGN record out of the
 * discovery results, checks its origin and identity, then has the window's engine prepare a
 * session from two generated WAV files.
 */
#include "discovery/discovery-fixtures.h"
#include "discovery/module-identity.h"
#include "shell/main-window.h"
#include "support/audio-file-fixtures.h"
#include "window-test-options.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace vexmora::test;

// A second start reuses the discovery cache the first start wrote; the ALIGN integration rebuilt
// from that cache must load just like the one a fresh scan found.
TEST (MainWindowDiscoveryCache, AlignLoadsTheIntegrationRebuiltFromTheCache)
{
    TempFolder temp;
    const auto vst3 = temp / "vst3";
    vst3.createDirectory();
    copyBundleAs (standinBundle ("VocAlign"), vst3, "VocAlign");

    juce::AudioBuffer<float> tone (1, 4800);
    // A step of 0.05 radians per sample at 48 kHz gives a tone of about 382 Hz, lasting 0.1 s over
    // 4800 samples.
    for (int i = 0; i < tone.getNumSamples(); ++i)
        tone.setSample (0, i, 0.25f * std::sin ((float) i * 0.05f));
    const auto guide = temp / "guide.wav";
    const auto dub = temp / "dub.wav";
    writeWav (guide, tone, 48000.0, 24);
    writeWav (dub, tone, 48000.0, 24);

    for (const bool secondStart : { false, true })
    {
        SCOPED_TRACE (secondStart ? "start with the cache" : "first start");
        TestServices services;
        auto window = std::make_unique<vexmora::shell::MainWindow> ("Vexmora", windowTestOptions (temp.path()), services);
        ASSERT_TRUE (waitForStartupScan (*window));
        ASSERT_TRUE (window->programRuntime().discovery()->discovery().cacheFile().existsAsFile());

        const vexmora::discovery::DiscoveryRecord* align = nullptr;
        // This local list must outlive the loop, because align points into it and is read until
        // the session is prepared.
        const auto records = window->programRuntime().discovery()->discovery().records();
        for (const auto& r : records)
            if (r.product == vexmora::records::ProductKind::align && r.description.name == "VocAlign")
                align = &r;
        ASSERT_NE (align, nullptr);
        // False on the first pass, which must scan, and true on the second, which must use the
        // cache.
        EXPECT_EQ (align->fromCache, secondStart);
        // Named as the VST3 format loads it: the bundle on Linux, its code file on Windows.
        EXPECT_EQ (align->description.fileOrIdentifier,
                   vexmora::discovery::plugins::vst3DescriptionFile (vst3.getChildFile ("VocAlign.vst3")).getFullPathName());
        EXPECT_EQ (align->identityToken, vexmora::discovery::identityTokenOf (align->description));

        auto* engine = window->alignEngine();
        ASSERT_NE (engine, nullptr);
        EXPECT_EQ (engine->selectedIntegration().integrationId, align->integrationId);
        juce::String error;
        EXPECT_TRUE (engine->prepareSession (guide, dub, 48000.0, error)) << error;

        // The runtime stops before its window is destroyed, and queued messages are drained before
        // the next start.
        window->shutdownRuntime();
        window.reset();
        drainMessages();
    }
}
} // namespace
