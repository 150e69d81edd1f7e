#pragma once

// Audio of known content, the stand-in bundles, and the steps of an alignment that the tests
// share: the engine run the way the ALIGN workflow runs it.

#include "align/vocalign-adapter.h"
#include "ara/ara-test-host.h"
#include "support/test-support.h"

#include <vector>

namespace vexmora::test::align
{
using namespace vexmora::align;
// Shared with the ARA layer's tests: noise, readWav, standinBundle, liveObjects.
using test::ara::Channels;
using test::ara::liveObjects;
using test::ara::noise;
using test::ara::readWav;
using test::ara::standinBundle;

// The audio delayed by delay samples (zeros first, same length) and scaled by level.
Channels delayedAndScaled (const Channels& audio, int delay, float level);
void writeWav (const juce::File& file, const Channels& channels, double sampleRate, int bits = 32);
// The lag (samples) by which b best matches a, searched within ±range over the first window.
int bestLag (const std::vector<float>& a, const std::vector<float>& b, int range, int window);
// Largest absolute difference, in dB relative to full scale (-inf as -400).
double differenceDb (const Channels& a, const Channels& b);

// A discovery record of a stand-in bundle as discovery would qualify it.
discovery::DiscoveryRecord recordFor (ara::Backend& backend, const juce::File& bundle, bool vocAlign7);

// Sets an environment variable for the life of the object.
class ScopedEnvironment
{
public:
    ScopedEnvironment (const char* name, const char* value);
    ~ScopedEnvironment();

private:
    const char* name;
};

// The plug-in's editor, shown, for the Capture automation: where the system has windows
// (Windows), inside a window on the desktop as Vexmora shows it, so that the plug-in's windows
// show inside it.
struct ShownEditor
{
    explicit ShownEditor (juce::AudioPluginInstance& instance);
    ~ShownEditor();
    std::unique_ptr<juce::Component> window;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

// Presses Capture of a lane until it is assigned or refused for good (the workflow's retries,
// with the message loop running between them), then lets a posted click finish. The last attempt.
AlignmentEngineAdapter::CaptureAttempt captureUntilSettled (VocAlignAdapter& adapter, CaptureLane lane, void* editor, int dubNumber, int tries = 200);

// Short waits for the Capture worker.
CaptureAutomation::Timing fastCaptureTiming();
} // namespace vexmora::test::align
