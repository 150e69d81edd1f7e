#pragma once

// The ALIGN engine as the ALIGN workflow drives it: choose the alignment integration, load the
// Guide and the Dubs into one session, select and press the Capture lanes (or hand the newer
// plug-in its session data), render the aligned Dubs, release or shut the session down.
//
// Threads: every operation runs on the message thread and is finished when it returns (the
// renders and Capture lookups run on threads of their own that the engine owns).

#include "align/integration-selection.h"
#include "discovery/discovery-record.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <string>
#include <vector>

namespace vexmora::align
{
enum class CaptureLane
{
    guide = 0,
    dub = 1
};

// Operations with a juce::String& error clear it first and fill it on failure; most also leave
// their outcome in lastMessage().
class AlignmentEngineAdapter
{
public:
    struct CaptureAttempt
    {
        enum Outcome
        {
            assigned = 0,       // the Capture control was pressed
            unavailable = 1,    // it was not
            blockedByDialog = 2 // a dialog of this process is open in front of the plug-in
        };

        int outcome = unavailable;
        juce::String detail;
    };

    struct DubRenderRequest
    {
        int dubNumber = 1; // 1 = the main Dub, n >= 2 = added Dub n
        juce::File output;
    };

    struct DubRenderResult
    {
        int dubNumber = 1;
        bool ok = false;
        juce::String message; // the render report on success, the reason otherwise
    };

    virtual ~AlignmentEngineAdapter() = default;

    virtual const IntegrationSelection& selectedIntegration() const = 0;
    virtual bool hasIntegration() const = 0;
    virtual juce::String pluginFileOrIdentifier() const = 0;
    virtual bool selectIntegration (const discovery::DiscoveryRecord& record, juce::String& error) = 0;
    virtual bool hasAraDocument() const = 0;
    // Starts of the Guide and the Dub within their files (seconds; <= 0 counts as 0); they take
    // effect at the next session build.
    virtual void setRegionStarts (double guideSeconds, double dubSeconds) = 0;
    // extraDubs are Dub 2, 3, ... in order.
    virtual bool prepareSession (const juce::File& guide, const juce::File& dub, const juce::Array<juce::File>& extraDubs,
                                 double sampleRate, juce::String& error) = 0;
    virtual bool prepareSession (const juce::File& guide, const juce::File& dub, double sampleRate, juce::String& error)
    {
        return prepareSession (guide, dub, {}, sampleRate, error);
    }
    virtual bool canReuseSession (double sampleRate, int extraDubCount) const = 0;
    virtual bool canReuseSession (double sampleRate) const { return canReuseSession (sampleRate, 0); }
    virtual juce::String describeReadiness() const = 0;
    virtual int dubCount() const = 0;
    // One result per request in request order; empty unless at least two requests, an
    // integration that aligns several Dubs and a ready session.
    virtual std::vector<DubRenderResult> renderDubsTogether (const std::vector<DubRenderRequest>& requests, int bitDepth) = 0;
    virtual bool renderDub (int dubNumber, const juce::File& output, int bitDepth, juce::String& error) = 0;
    virtual bool hasPluginInstance() const = 0;
    virtual bool isSessionReady() const = 0;
    virtual bool hasEditorView() const = 0;
    // The instance whose editor the window shows; owned by the engine.
    virtual juce::AudioPluginInstance* pluginInstance() const = 0;
    // An editor made from pluginInstance() still exists (shown or hidden). The engine never
    // replaces the instance under it, so a session that needs a fresh one fails until it goes.
    virtual bool hasEditorMade() const
    {
        const auto* instance = pluginInstance();
        return instance != nullptr && instance->getActiveEditor() != nullptr;
    }
    virtual double sessionSampleRate() const = 0;
    virtual int sourceBitDepth() const = 0;
    virtual bool prepareToPlay (double sampleRate, int blockSize, juce::String& error) = 0;
    virtual bool selectGuideAndDubs() = 0;
    virtual juce::String selectCaptureLane (CaptureLane lane, int dubNumber) = 0;
    virtual juce::String selectCaptureLane (CaptureLane lane) { return selectCaptureLane (lane, 1); }
    // editorWindow: the juce::AudioProcessorEditor* the window made for pluginInstance().
    virtual CaptureAttempt automateCapture (CaptureLane lane, void* editorWindow, int dubNumber) = 0;
    virtual CaptureAttempt automateCapture (CaptureLane lane, void* editorWindow) { return automateCapture (lane, editorWindow, 1); }
    virtual bool isVocAlign7() const = 0;
    virtual juce::String captureAutomationLog() const = 0;
    // The newer plug-in only: check, write and re-check its session data; report is the only text.
    virtual bool applySessionData (juce::String& report) = 0;
    virtual juce::String parameterNames() const = 0;
    virtual bool renderAligned (const juce::File& output, int bitDepth, juce::String& error) = 0;
    virtual void stopProcessing() = 0;
    virtual void clearSources() = 0;
    virtual void releaseSources() = 0;
    virtual void resetSession() = 0;
    virtual void shutdown() = 0;
    virtual juce::String lastMessage() const = 0;
};
} // namespace vexmora::align
