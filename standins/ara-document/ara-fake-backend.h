#pragma once

// An in-process plug-in behind the Backend interface, for engine tests that need no module:
// the shared plug-in document, regions rendered as they are (plus a gain), archive bytes kept
// verbatim, and the same failure switches as the stand-in modules.

#include "platform/ara/ara-backend.h"
#include "standins/ara-document/plugin-document.h"

#include <functional>

namespace vexmora::platform::ara
{
struct FakePluginOptions
{
    juce::String fileOrIdentifier = "/fake/FakeAraPlugin.vst3";
    juce::String name = "Fake ARA Plug-in";
    juce::String vendor = "Vexmora Tests";
    juce::String version = "1.0.0";
    std::string araClassName = "Fake ARA Plug-in";
    FactoryInfo factoryInfo { "Fake ARA Plug-in", "Vexmora Tests", "1.0.0", "com.vexmora.tests.fake", "com.vexmora.tests.fake.archive", {}, {}, 0 };
    int outputChannels = 2; // 0: a plug-in with no audio buses at all
    // An editor of this size (a plain component the test can resize); none when 0.
    int editorWidth = 0, editorHeight = 0;
    // Makes the behaviour of each new document; the default keeps archive bytes verbatim.
    std::function<std::unique_ptr<ara::plugin::DocumentBehaviour>()> makeBehaviour;
};

class FakeBackend final : public Backend
{
public:
    explicit FakeBackend (FakePluginOptions options = {});
    ~FakeBackend() override;

    // Take effect at the next step that checks them.
    void setSwitches (const ara::plugin::FailureSwitches& switches);
    void setGain (float gain); // applied by every instance's render
    int liveInstances() const;
    int liveDocuments() const;
    int selectionNotices() const; // how often an editor view was told a selection
    // While held, every render waits inside the plug-in (as a slow plug-in would) until released.
    void holdRenders (bool hold);
    int rendersWaiting() const;
    // The editor asks the host to start or stop playback, on the calling thread as a plug-in's
    // own thread would: through the playback controller of each document alive, under the
    // module's lock (a document ends under it too). How many documents asked.
    int requestPlaybackFromEditor (bool start);

    void findDescriptions (const juce::String& fileOrIdentifier, juce::OwnedArray<juce::PluginDescription>& out) override;
    FactoryResult createFactory (const juce::PluginDescription& description) override;
    std::unique_ptr<juce::AudioPluginInstance> createInstance (const juce::PluginDescription& description,
                                                               double sampleRate, int blockSize,
                                                               juce::String& error) override;
    BindResult bind (juce::AudioPluginInstance& instance, DocumentController& controller,
                     std::uint32_t knownRoles, std::uint32_t assignedRoles) override;
    EditorAutomation* editorAutomation (juce::AudioPluginInstance&) override { return nullptr; }

    struct Shared;

private:
    std::shared_ptr<Shared> shared;
};
} // namespace vexmora::platform::ara
