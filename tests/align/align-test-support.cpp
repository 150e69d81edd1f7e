#include "align/align-test-support.h"
#include "support/audio-file-fixtures.h"
#include "support/message-loop.h"
#include "support/test-support.h"
#include "support/windows-headers.h"
#include "platform/window-system.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#if defined(__SANITIZE_THREAD__)
// The stand-in modules carry a JUCE of their own with its own message thread; JUCE's VST3
// hosting of such a module (scan, instance and editor window made and ended) races between the
// two message threads inside JUCE. The engine's own threads are not covered by these.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:juce::VST3PluginInstance::~VST3PluginInstance\n"
           "race:juce::VST3PluginFormat::findAllTypesForFile\n"
           "race:juce::VST3PluginFormat::createPluginInstance\n"
           "race:juce::VST3PluginWindow::~VST3PluginWindow\n"
           "race:juce::AudioProcessor::createEditorIfNeeded\n"
           "race:juce::InternalMessageQueue::~InternalMessageQueue\n"
           "race:juce::DeletedAtShutdown::deleteAll\n";
}
#endif

namespace vexmora::test::align
{
// The index is tested first so that the unsigned subtraction cannot wrap. With delay 2 and level
// 0.5, the samples a, b, c, d become 0, 0, 0.5a, 0.5b, and the last two are dropped.
Channels delayedAndScaled (const Channels& audio, int delay, float level)
{
    Channels result = audio;
    for (std::size_t c = 0; c < audio.size(); ++c)
        for (std::size_t i = 0; i < audio[c].size(); ++i)
            result[c][i] = (int) i >= delay ? level * audio[c][i - (std::size_t) delay] : 0.0f;
    return result;
}

void writeWav (const juce::File& file, const Channels& channels, double sampleRate, int bits)
{
    juce::AudioBuffer<float> buffer ((int) channels.size(), (int) channels.front().size());
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        buffer.copyFrom (c, 0, channels[(size_t) c].data(), buffer.getNumSamples());
    vexmora::test::writeWav (file, buffer, sampleRate, bits);
}

// Tries each lag and keeps the one with the largest sum of products. Starting at range keeps i +
// lag from going below zero, and terms past either end are left out. If b is a delayed by 3, the
// sum peaks at lag 3. Ties go to the lowest lag, so two silent inputs give -range.
int bestLag (const std::vector<float>& a, const std::vector<float>& b, int range, int window)
{
    int best = 0;
    double bestValue = -1.0e300;
    for (int lag = -range; lag <= range; ++lag)
    {
        double sum = 0.0;
        for (int i = range; i < range + window; ++i)
        {
            const int j = i + lag;
            if (i < (int) a.size() && j >= 0 && j < (int) b.size())
                sum += (double) a[(size_t) i] * (double) b[(size_t) j];
        }
        if (sum > bestValue)
        {
            bestValue = sum;
            best = lag;
        }
    }
    return best;
}

// Audio of different shape returns 0 dB, as if the difference were full scale, so a test for a low
// value fails on it. A largest difference of 0.001 gives -60.
double differenceDb (const Channels& a, const Channels& b)
{
    if (a.size() != b.size())
        return 0.0;
    double largest = 0.0;
    for (std::size_t c = 0; c < a.size(); ++c)
    {
        if (a[c].size() != b[c].size())
            return 0.0;
        for (std::size_t i = 0; i < a[c].size(); ++i)
            largest = std::max (largest, (double) std::abs (a[c][i] - b[c][i]));
    }
    return largest > 0.0 ? 20.0 * std::log10 (largest) : -400.0;
}

discovery::DiscoveryRecord recordFor (ara::Backend& backend, const juce::File& bundle, bool vocAlign7)
{
    discovery::DiscoveryRecord record;
    juce::OwnedArray<juce::PluginDescription> found;
    backend.findDescriptions (bundle.getFullPathName(), found);
    // When nothing is found the record is still returned, with its description left at the
    // default.
    if (! found.isEmpty())
        record.description = *found.getFirst();
    record.araCapable = true;
    record.product = vexmora::records::ProductKind::align;
    record.integrationId = vocAlign7 ? vocAlign7IntegrationId : vocAlignProIntegrationId;
    record.state = vexmora::records::IntegrationState::supported;
    record.compatibility = vexmora::records::IntegrationCompatibility::compatible;
    record.qualifiedVersion = vocAlign7 ? "7.0.11" : "6.1.32";
    return record;
}

ScopedEnvironment::ScopedEnvironment (const char* n, const char* value) : name (n) { setEnvironment (name, value); }
ScopedEnvironment::~ScopedEnvironment() { setEnvironment (name, nullptr); }

ShownEditor::ShownEditor (juce::AudioPluginInstance& instance)
{
    editor.reset (instance.createEditorIfNeeded());
    if (editor == nullptr)
        return;
    editor->setVisible (true);
#if JUCE_WINDOWS
    window = std::make_unique<juce::Component>();
    window->setBounds (editor->getLocalBounds() + juce::Point<int> (40, 40));
    window->addToDesktop (0);
    window->setVisible (true);
    window->addAndMakeVisible (*editor);
#endif
}

// The editor is declared after the window and so is destroyed first, while the window that holds
// it still exists.
ShownEditor::~ShownEditor() = default;

AlignmentEngineAdapter::CaptureAttempt captureUntilSettled (VocAlignAdapter& adapter, CaptureLane lane, void* editor, int dubNumber, int tries)
{
    AlignmentEngineAdapter::CaptureAttempt attempt;
    // Only an unavailable outcome whose detail says that the lookup is pending is tried again;
    // every other one ends the loop. The pump lets the message loop run between tries.
    for (int i = 0; i < tries; ++i)
    {
        attempt = adapter.automateCapture (lane, editor, dubNumber);
        if (attempt.outcome != AlignmentEngineAdapter::CaptureAttempt::unavailable || ! attempt.detail.contains ("lookup is pending"))
            break;
        pumpUntil ([] { return false; }, 5);
    }
    pumpUntil ([&adapter] { return adapter.captureAutomation().clicksInFlight() == 0; });
#if defined(_WIN32)
    // The click's last message waits in this thread's queue until the loop dispatches it.
    if (auto* window = editor != nullptr ? static_cast<HWND> (platform::hostedEditorWindow (*static_cast<juce::AudioProcessorEditor*> (editor))) : nullptr)
        pumpUntil ([window] {
            // PM_NOREMOVE only looks, so the message stays in the queue for the loop to dispatch.
            MSG message;
            return ! ::PeekMessageW (&message, window, WM_MOUSEFIRST, WM_MOUSELAST, PM_NOREMOVE);
        });
#endif
    return attempt;
}

CaptureAutomation::Timing fastCaptureTiming()
{
    CaptureAutomation::Timing timing;
    timing.afterInvokeMs = 5;
    timing.keyDownMs = 1;
    timing.keyUpMs = 1;
    timing.rolePollMs = 1;
    timing.roleSettleMs = 30;
    return timing;
}
} // namespace vexmora::test::align
