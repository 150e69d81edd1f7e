#pragma once

#include "align/alignment-engine-adapter.h"
#include "alignflow/align-engine-services.h"

namespace vexmora::alignflow
{
// The ALIGN engine services over the engine adapter itself, with the two things the adapter
// does not know: which integration discovery makes active, and the window that shows the
// plug-in's editor. The window builds one over itself and hands it to the ALIGN workflow.
// Threads: as AlignEngineServices (the integration lookup must be safe on a bridge worker).
class EngineAdapterServices : public AlignEngineServices
{
public:
    // What the window holds: the editor of the plug-in and discovery's choice of integration.
    // Threads: activeAlignIntegration from any thread (bridge workers ask it); the rest on the
    // message thread.
    class Window
    {
    public:
        virtual ~Window() = default;
        // None while discovery has not made one active (or does not exist yet).
        virtual std::optional<vexmora::discovery::DiscoveryRecord> activeAlignIntegration() const = 0;
        virtual bool isEditorVisible() const = 0;
        virtual void hideEditor() = 0;
        virtual void destroyEditor() = 0;
        // Shows the editor; keptWindow: it was already open and stays as it was.
        virtual bool showEditor (bool& keptWindow) = 0;
        // The editor component the capture automation reads (null: none).
        virtual void* editorWindowHandle() = 0;
    };

    // Both borrowed, and outlive this object.
    EngineAdapterServices (vexmora::align::AlignmentEngineAdapter& adapter, Window& window);

    std::optional<vexmora::discovery::DiscoveryRecord> activeAlignIntegration() const override;
    juce::String pluginFileOrIdentifier() const override { return engine.pluginFileOrIdentifier(); }
    std::string selectedIntegrationId() const override { return engine.selectedIntegration().integrationId; }
    bool selectIntegration (const vexmora::discovery::DiscoveryRecord& record, juce::String& error) override;
    void resetSession() override { engine.resetSession(); }
    void releaseSources() override { engine.releaseSources(); }
    juce::String describeReadiness() const override { return engine.describeReadiness(); }
    juce::String lastMessage() const override { return engine.lastMessage(); }
    bool isEditorVisible() const override { return window.isEditorVisible(); }
    void hideEditor() override;
    void destroyEditor() override;
    bool reloadAlignmentEngine (const juce::File& guide, const juce::File& dub, double sampleRate, juce::String& error) override;
    vexmora::align::AlignmentEngineAdapter* adapter() override { return &engine; }
    bool showEditor (bool& keptWindow) override;
    void* editorWindowHandle() override { return window.editorWindowHandle(); }

private:
    vexmora::align::AlignmentEngineAdapter& engine;
    Window& window;
};
} // namespace vexmora::alignflow
