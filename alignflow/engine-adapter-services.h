#pragma once

#include "align/alignment-engine-adapter.h"
#include "alignflow/align-engine-services.h"

#include <functional>

// The ALIGN engine services over the engine adapter itself, with the two things the adapter
// does not know: which integration discovery makes active, and the window that shows the
// plug-in's editor. The window builds one and hands it to the ALIGN workflow.
// Threads: as AlignEngineServices (the integration lookup must be safe on a bridge worker).
class EngineAdapterServices : public AlignEngineServices
{
public:
    struct Window
    {
        std::function<std::optional<vexmora::discovery::DiscoveryRecord>()> activeAlignIntegration;
        std::function<bool()> isEditorVisible;
        std::function<void()> hideEditor;
        std::function<void()> destroyEditor;
        std::function<bool (bool& keptWindow)> showEditor;
        std::function<void*()> editorWindowHandle;
    };

    EngineAdapterServices (vexmora::align::AlignmentEngineAdapter& adapter, Window window);

    std::optional<vexmora::discovery::DiscoveryRecord> activeAlignIntegration() const override;
    juce::String pluginFileOrIdentifier() const override { return engine.pluginFileOrIdentifier(); }
    std::string selectedIntegrationId() const override { return engine.selectedIntegration().integrationId; }
    bool selectIntegration (const vexmora::discovery::DiscoveryRecord& record, juce::String& error) override;
    void resetSession() override { engine.resetSession(); }
    void releaseSources() override { engine.releaseSources(); }
    juce::String describeReadiness() const override { return engine.describeReadiness(); }
    juce::String lastMessage() const override { return engine.lastMessage(); }
    bool isEditorVisible() const override { return window.isEditorVisible != nullptr && window.isEditorVisible(); }
    void hideEditor() override;
    void destroyEditor() override;
    bool reloadAlignmentEngine (const juce::File& guide, const juce::File& dub, double sampleRate, juce::String& error) override;
    vexmora::align::AlignmentEngineAdapter* adapter() override { return &engine; }
    bool showEditor (bool& keptWindow) override;
    void* editorWindowHandle() override { return window.editorWindowHandle != nullptr ? window.editorWindowHandle() : nullptr; }

private:
    vexmora::align::AlignmentEngineAdapter& engine;
    Window window;
};
