/*
 * Puts one alignment plug-in behind the AlignmentEngineAdapter interface. The inline queries hold
 * no state of their own: they answer from the stored selection and description, from the plug-in
 * host or from the ARA session. A plug-in instance, a playback graph and an editor view are three
 * separate conditions, so a caller that needs more than one must ask for each. The selected
 * integration id also steers the Capture sequence, which asks isVocAlign7 to choose between
 * session data and pressing controls.
 */
#pragma once

// The ALIGN engine over the alignment plug-in: one host (module, factory, instances), one ARA
// document of the session, the Capture automation and the newer plug-in's session data.
//
// Threads: message thread only (see AlignmentEngineAdapter). The renders and the Capture
// lookups run on threads the host and the automation own and bound.

#include "align/alignment-engine-adapter.h"
#include "align/align-ara-session.h"
#include "align/ara-host.h"
#include "align/capture-automation.h"

#include <memory>

namespace vexmora::align
{
class VocAlignAdapter final : public AlignmentEngineAdapter
{
public:
    // The program passes ara::createVst3Backend(); unit tests a fake backend.
    VocAlignAdapter();
    // Takes over the backend for the adapter's lifetime. It is explicit so that a backend pointer
    // does not turn into an adapter unnoticed.
    explicit VocAlignAdapter (std::unique_ptr<platform::ara::Backend> backend);
    ~VocAlignAdapter() override;

    using AlignmentEngineAdapter::automateCapture;
    using AlignmentEngineAdapter::canReuseSession;
    using AlignmentEngineAdapter::prepareSession;
    using AlignmentEngineAdapter::selectCaptureLane;

    // The reference is to the adapter's own member: copy it if the value has to outlive the
    // adapter or a later selection.
    const IntegrationSelection& selectedIntegration() const override { return selection; }
    // An empty integration id stands for no selection.
    bool hasIntegration() const override { return ! selection.integrationId.empty(); }
    juce::String pluginFileOrIdentifier() const override { return description.fileOrIdentifier; }
    bool selectIntegration (const discovery::DiscoveryRecord& record, juce::String& error) override;
    bool hasAraDocument() const override { return session.hasDocument(); }
    void setRegionStarts (double guideSeconds, double dubSeconds) override;
    bool prepareSession (const juce::File& guide, const juce::File& dub, const juce::Array<juce::File>& extraDubs,
                         double sampleRate, juce::String& error) override;
    bool canReuseSession (double sampleRate, int extraDubCount) const override;
    juce::String describeReadiness() const override;
    int dubCount() const override;
    std::vector<DubRenderResult> renderDubsTogether (const std::vector<DubRenderRequest>& requests, int bitDepth) override;
    bool renderDub (int dubNumber, const juce::File& output, int bitDepth, juce::String& error) override;
    // Asks for the same instance that pluginInstance returns, so that call is worth making only
    // after a true answer here.
    bool hasPluginInstance() const override { return host.editorInstance() != nullptr; }
    // Ready means that the playback graph exists; hasAraDocument answers for the document alone.
    bool isSessionReady() const override { return session.hasPlaybackGraph(); }
    bool hasEditorView() const override { return session.hasEditorView(); }
    juce::AudioPluginInstance* pluginInstance() const override { return host.editorInstance(); }
    double sessionSampleRate() const override { return session.sampleRate(); }
    int sourceBitDepth() const override { return session.bitDepth(); }
    bool prepareToPlay (double sampleRate, int blockSize, juce::String& error) override;
    bool selectGuideAndDubs() override;
    juce::String selectCaptureLane (CaptureLane lane, int dubNumber) override;
    CaptureAttempt automateCapture (CaptureLane lane, void* editorWindow, int dubNumber) override;
    bool isVocAlign7() const override { return isVocAlign7Id (selection.integrationId); }
    // This engine gives no log here; what happened in a Capture attempt comes back in the
    // CaptureAttempt's detail.
    juce::String captureAutomationLog() const override { return {}; }
    bool applySessionData (juce::String& report) override;
    juce::String parameterNames() const override;
    bool renderAligned (const juce::File& output, int bitDepth, juce::String& error) override;
    void stopProcessing() override;
    void clearSources() override;
    void releaseSources() override;
    void resetSession() override;
    void shutdown() override;
    juce::String lastMessage() const override;

    // For tests and the benchmark: the parts and their limits.
    ARAHost& pluginHost() { return host; }
    AlignAraSession& araSession() { return session; }
    CaptureAutomation& captureAutomation() { return capture; }

private:
    bool reuseSession (double sampleRate, const juce::File& guide, const juce::File& dub, const juce::Array<juce::File>& extraDubs,
                       juce::String& reason);
    bool fail (const juce::String& text, juce::String& error);
    bool pulseCaptureParameter (CaptureLane lane);

    // Declared before the host, the session and the automation. Members are destroyed in reverse
    // order, so the backend outlives these three; keep it first when adding members.
    std::unique_ptr<platform::ara::Backend> backend;
    IntegrationSelection selection;
    juce::PluginDescription description;
    // Declared before the session, so the session is destroyed while the host still exists.
    ARAHost host;
    AlignAraSession session;
    CaptureAutomation capture;
    juce::String message;
};
} // namespace vexmora::align
