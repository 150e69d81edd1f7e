#pragma once

// How a host reaches a plug-in's ARA-shaped side. The VST3 backend loads real modules through
// JUCE's VST3 hosting; the fake backend (ara-fake-backend.h) serves engine tests in-process.

#include "platform/ara/ara-interface.h"
#include "platform/ara/editor-automation.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace vexmora::platform::ara
{
// A factory held by the host. The module (and the plug-in's factory object) stays loaded until
// the last copy is released.
using SharedFactory = std::shared_ptr<Factory>;

enum class BindFailure
{
    none,
    notVst3Instance, // the instance has no component to ask
    noEntryPoint,    // the component does not answer the ARA-shaped entry point
    refused,         // the entry point returned no extension
};

class Backend
{
public:
    struct FactoryResult
    {
        SharedFactory factory; // null on failure
        juce::String error;    // why, when there is no factory
    };

    struct BindResult
    {
        PlugInExtension* extension = nullptr; // lives as long as the instance; never deleted by the host
        BindFailure failure = BindFailure::none;
    };

    virtual ~Backend() = default;

    // The plug-in types in a bundle or module file (JUCE's descriptions).
    virtual void findDescriptions (const juce::String& fileOrIdentifier, juce::OwnedArray<juce::PluginDescription>& out) = 0;

    // The ARA main factory class whose name is description.name, in the module of
    // description.fileOrIdentifier.
    virtual FactoryResult createFactory (const juce::PluginDescription& description) = 0;

    virtual std::unique_ptr<juce::AudioPluginInstance> createInstance (const juce::PluginDescription& description,
                                                                       double sampleRate, int blockSize,
                                                                       juce::String& error) = 0;

    virtual BindResult bind (juce::AudioPluginInstance& instance, DocumentController& controller,
                             std::uint32_t knownRoles, std::uint32_t assignedRoles) = 0;

    // The instance's editor controls for automation; null when it offers none. Valid while the
    // instance lives.
    virtual EditorAutomation* editorAutomation (juce::AudioPluginInstance& instance) = 0;
};

// The real path: JUCE's VST3PluginFormat for descriptions and instances, the module's class
// list for the factory, the instance's component for the entry point.
std::unique_ptr<Backend> createVst3Backend();

// The module file of a bundle folder (Name.vst3/Contents/x86_64-linux/Name.so, on Windows
// Name.vst3/Contents/x86_64-win/Name.vst3); other paths as given.
juce::File resolveModuleFile (const juce::String& fileOrIdentifier);
} // namespace vexmora::platform::ara
