#pragma once

// Inside EditAraHost: shared by the host and its editor window.

#include "arahost/document.h"
#include "edit/edit-ara-host.h"
#include "edit/host-play-head.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace vexmora::edit
{
struct EditAraHost::Impl
{
    std::unique_ptr<platform::ara::Backend> backend;
    juce::DynamicLibrary library;
    juce::String libraryPath;
    platform::ara::SharedFactory factory;
    juce::OwnedArray<juce::PluginDescription> descriptions;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    // The last closed session's instance, kept until the next one replaces it (see closeSession).
    std::unique_ptr<juce::AudioPluginInstance> retiredInstance;
    bool instanceHadView = false;
    std::unique_ptr<edit_ara::HostPlayHead> playHead;

    // The session's document and its model (created in this order, ending in reverse).
    std::unique_ptr<arahost::SourceAudio> sourceAudio;
    std::unique_ptr<arahost::Document> document;
    platform::ara::PlugInExtension* extension = nullptr;
    std::optional<arahost::AudioSource> source;
    std::optional<arahost::MusicalContext> context;
    std::optional<arahost::RegionSequence> sequence;
    std::optional<arahost::AudioModification> modification;
    std::optional<arahost::PlaybackRegion> region;

    std::function<void (TransportRequest, double, double)> transportCallback;
    std::function<void (TransportRequest, double)> shortTransportCallback;
    std::function<void (bool)> editorWindowCallback;
    juce::File editorStateFile;
    core::json::StateFileLog editorStateLog;
    std::unique_ptr<juce::Component> window; // the EditorWindow
    platform::RealtimeMutex* hostLock = nullptr;
    EditorWindowTimings windowTimings;

    SessionInfo info;
    juce::File bundle;
    juce::String status { "Idle." };
    juce::String name;
    double sampleRate = 0.0;
    static constexpr int blockSize = 512;

    // The transport mirror: the strip's buttons (message thread) and the Bridge watch share it.
    std::atomic<bool> livePlaying { false }, loopOn { false }, loopChangedByUser { false };
    edit_ara::HostPlayHead::MirroredMusic music;
    double contextTempo = -1.0;
    int contextNumerator = -1, contextDenominator = -1;

    juce::AudioBuffer<float> scratchA, scratchB;
    juce::MidiBuffer midi;

    bool fail (const juce::String& text)
    {
        status = text;
        return false;
    }
    bool scanBundle();
    bool createInstance (juce::String& error);
    void handleEditorRequest (TransportRequest request, double a, double b);
    bool hasRegion() const { return region.has_value() && region->exists(); }
    // Tells the editor view that the session's region is selected; false without a view.
    bool tellEditorViewSelection();
    void announceMusicalContext();
    void destroyWindow (bool notify);
    void toggleLoopFromStrip();
};

// The window of the editor, with the transport strip above the plug-in's editor (message thread).
std::unique_ptr<juce::Component> createEditorWindow (EditAraHost::Impl& host, juce::AudioProcessorEditor* editor);
void raiseEditorWindow (juce::Component& window);
} // namespace vexmora::edit
