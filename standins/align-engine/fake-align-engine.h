#pragma once

// A scripted ALIGN engine for workflow tests: it keeps what it was asked, answers with the
// outcomes a test sets, and "renders" a Dub by copying the Dub file it was given. No plug-in.
// Threads: message thread, like the engine it stands for.

#include "align/alignment-engine-adapter.h"

namespace vexmora::align
{
class FakeAlignEngine : public AlignmentEngineAdapter
{
public:
    // Outcomes the test chooses (all succeed by default).
    struct Script
    {
        bool selectOk = true;
        bool prepareOk = true;
        juce::String prepareError = "Could not load guide and dub audio files.";
        bool prepareToPlayOk = true;
        int captureOutcome = CaptureAttempt::assigned; // for every press
        int capturePendingPresses = 0;                 // presses answered unavailable before the outcome
        bool sessionDataOk = true;
        bool renderOk = true;
        juce::String renderError = "Offline render failed.";
    };

    Script script;
    std::vector<juce::String> calls; // one line per operation, e.g. "prepareSession 2"
    // An editor made from the instance, as the window makes and deletes it: no session is
    // prepared while it exists.
    bool editorMade = false;

    using AlignmentEngineAdapter::automateCapture;
    using AlignmentEngineAdapter::canReuseSession;
    using AlignmentEngineAdapter::prepareSession;
    using AlignmentEngineAdapter::selectCaptureLane;

    const IntegrationSelection& selectedIntegration() const override { return selection; }
    bool hasIntegration() const override { return ! selection.integrationId.empty(); }
    juce::String pluginFileOrIdentifier() const override { return description.fileOrIdentifier; }
    bool selectIntegration (const discovery::DiscoveryRecord& record, juce::String& error) override;
    bool hasAraDocument() const override { return document; }
    void setRegionStarts (double guideSeconds, double dubSeconds) override;
    bool prepareSession (const juce::File& guide, const juce::File& dub, const juce::Array<juce::File>& extraDubs,
                         double sampleRate, juce::String& error) override;
    bool canReuseSession (double sampleRate, int extraDubCount) const override;
    juce::String describeReadiness() const override;
    int dubCount() const override { return ready ? 1 + extraDubFiles.size() : 0; }
    std::vector<DubRenderResult> renderDubsTogether (const std::vector<DubRenderRequest>& requests, int bitDepth) override;
    bool renderDub (int dubNumber, const juce::File& output, int bitDepth, juce::String& error) override;
    bool hasPluginInstance() const override { return document; }
    bool isSessionReady() const override { return ready; }
    bool hasEditorView() const override { return ready; }
    bool hasEditorMade() const override { return editorMade; }
    juce::AudioPluginInstance* pluginInstance() const override { return nullptr; }
    double sessionSampleRate() const override { return ready ? rate : 0.0; }
    int sourceBitDepth() const override { return ready ? 24 : 0; }
    bool prepareToPlay (double sampleRate, int blockSize, juce::String& error) override;
    bool selectGuideAndDubs() override;
    juce::String selectCaptureLane (CaptureLane lane, int dubNumber) override;
    CaptureAttempt automateCapture (CaptureLane lane, void* editorWindow, int dubNumber) override;
    bool isVocAlign7() const override { return isVocAlign7Id (selection.integrationId); }
    juce::String captureAutomationLog() const override { return {}; }
    bool applySessionData (juce::String& report) override;
    juce::String parameterNames() const override { return {}; }
    bool renderAligned (const juce::File& output, int bitDepth, juce::String& error) override;
    void stopProcessing() override { calls.push_back ("stopProcessing"); }
    void clearSources() override;
    void releaseSources() override;
    void resetSession() override;
    void shutdown() override;
    juce::String lastMessage() const override { return message; }

    // Regions as the engine would place them (seconds), for checks.
    double guideStart = 0.0, dubStart = 0.0;

private:
    IntegrationSelection selection;
    juce::PluginDescription description;
    bool document = false;
    bool ready = false;
    double rate = 0.0;
    juce::File dubFile;
    juce::Array<juce::File> extraDubFiles;
    int pressesSeen = 0;
    juce::String message;
};
} // namespace vexmora::align
