#pragma once

// Audio of known content, the stand-in bundles, and the steps of an alignment that the tests
// share: the engine run the way the ALIGN workflow runs it.

#include "align/vocalign-adapter.h"
#include "support/test-support.h"

#include <vector>

namespace vexmora::test::align
{
using Channels = std::vector<std::vector<float>>;
using namespace vexmora::align;

Channels noise (int length, int randomKey, int channels = 1);
// The audio delayed by delay samples (zeros first, same length) and scaled by level.
Channels delayedAndScaled (const Channels& audio, int delay, float level);
void writeWav (const juce::File& file, const Channels& channels, double sampleRate, int bits = 32);
Channels readWav (const juce::File& file);
// The lag (samples) by which b best matches a, searched within ±range over the first window.
int bestLag (const std::vector<float>& a, const std::vector<float>& b, int range, int window);
// Largest absolute difference, in dB relative to full scale (-inf as -400).
double differenceDb (const Channels& a, const Channels& b);

juce::File standinBundle (const juce::String& name);  // "VocAlign6Pro" or "VocAlign"
int liveObjects (const juce::File& bundle);           // instances and documents alive in it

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

// The plug-in's editor, shown, for the Capture automation.
struct ShownEditor
{
    explicit ShownEditor (juce::AudioPluginInstance& instance);
    ~ShownEditor();
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

// Presses Capture of a lane until it is assigned or refused for good (the workflow's retries,
// with the message loop running between them). The last attempt.
CaptureAttempt captureUntilSettled (VocAlignAdapter& adapter, CaptureLane lane, void* editor, int dubNumber, int tries = 200);

// Short waits for the Capture worker.
CaptureTiming fastCaptureTiming();
} // namespace vexmora::test::align
