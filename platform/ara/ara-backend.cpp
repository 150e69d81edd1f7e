/*
 * Loads VST3 modules and connects their ARA side to the host. createFactory opens a module itself
 * and returns a factory whose shared ownership keeps that module loaded, while descriptions and
 * instances go through JUCE's own VST3 format. bind and editorAutomation start from an instance's
 * component and ask it for a further interface. When the component offers no automation, one built
 * on the accessibility tree is used, and the backend owns it. Paths that may name a bundle folder
 * are first resolved to the module file inside.
 */
#include "platform/ara/ara-backend.h"
#include "platform/ara/ara-vst3.h"
#include "platform/ara/accessible-tree.h"
#include "platform/window-system.h"

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <cstring>
#include <map>

namespace vexmora::platform::ara
{
namespace
{
// A module's entry and exit: Windows modules export InitDll/ExitDll (no arguments), Linux ones
// ModuleEntry (the library's handle)/ModuleExit. A module without an entry needs none.
#if JUCE_WINDOWS
constexpr const char* moduleExitName = "ExitDll";
#else
constexpr const char* moduleExitName = "ModuleExit";
#endif

// Returns whether the module may be used, and sets entered only when an entry function ran and
// succeeded. Without an entry function the result is true but entered stays false, so the exit
// function is not called for a module that was never entered.
bool enterModule (juce::DynamicLibrary& library, bool& entered)
{
#if JUCE_WINDOWS
    auto entry = (bool (*)()) library.getFunction ("InitDll");
    const bool started = entry == nullptr || entry();
#else
    auto entry = (bool (*) (void*)) library.getFunction ("ModuleEntry");
    const bool started = entry == nullptr || entry (library.getNativeHandle());
#endif
    entered = entry != nullptr && started;
    return started;
}

using namespace Steinberg;

// Keeps the module loaded and entered, and the plug-in's factory objects referenced, for as
// long as the host holds the factory.
struct LoadedFactory
{
    std::unique_ptr<juce::DynamicLibrary> library;
    bool entered = false;
    IPluginFactory* pluginFactory = nullptr;
    vst3::IFactoryProvider* provider = nullptr;

    // The order matters: the plug-in's objects are released while its code is still loaded and
    // entered, then the exit function runs, then the library closes. The library pointer must be
    // set by then, even if opening it failed.
    ~LoadedFactory()
    {
        if (provider != nullptr)
            provider->release();
        if (pluginFactory != nullptr)
            pluginFactory->release();
        if (entered)
            if (auto exitFunction = (bool (*)()) library->getFunction (moduleExitName))
                exitFunction();
        library->close();
    }
};

FUnknown* componentOf (juce::AudioPluginInstance& instance)
{
    // JUCE calls the visitor back during getExtensions. For an instance that is not VST3 this
    // override is not reached and the component stays null. The pointer is borrowed, so callers do
    // not release it.
    struct ComponentFinder final : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
        FUnknown* component = nullptr;
    } finder;
    instance.getExtensions (finder);
    return finder.component;
}

juce::String fixedText (const char* text, std::size_t size)
{
    // A name that fills its whole array has no terminating zero, so the length is bounded by the
    // array: 64 used bytes of 64 give a length of 64.
    return juce::String::fromUTF8 (text, (int) strnlen (text, size));
}

class Vst3Backend final : public Backend
{
public:
    void findDescriptions (const juce::String& fileOrIdentifier, juce::OwnedArray<juce::PluginDescription>& out) override
    {
        juce::VST3PluginFormat format;
#if JUCE_WINDOWS
        // JUCE on Windows looks for the module file itself, not the bundle folder around it.
        format.findAllTypesForFile (out, resolveModuleFile (fileOrIdentifier).getFullPathName());
#else
        format.findAllTypesForFile (out, fileOrIdentifier);
#endif
    }

    // Each early return after the module is opened destroys loaded, which undoes just the steps
    // reached so far. The class must match in both category and name, and the first match decides:
    // if it fails to give a factory, no later class is tried.
    FactoryResult createFactory (const juce::PluginDescription& description) override
    {
        const auto moduleFile = resolveModuleFile (description.fileOrIdentifier);
        if (! moduleFile.existsAsFile())
            return { nullptr, "The plug-in module " + moduleFile.getFullPathName() + " does not exist." };

        auto loaded = std::make_unique<LoadedFactory>();
        loaded->library = std::make_unique<juce::DynamicLibrary>();
        if (! loaded->library->open (moduleFile.getFullPathName()))
            return { nullptr, "The plug-in module " + moduleFile.getFileName() + " could not be loaded." };

        if (! enterModule (*loaded->library, loaded->entered))
            return { nullptr, "The plug-in module " + moduleFile.getFileName() + " refused to start." };

        auto getFactory = (IPluginFactory * (PLUGIN_API*) ()) loaded->library->getFunction ("GetPluginFactory");
        loaded->pluginFactory = getFactory != nullptr ? getFactory() : nullptr;
        if (loaded->pluginFactory == nullptr)
            return { nullptr, "The plug-in module " + moduleFile.getFileName() + " has no plug-in factory." };

        const auto wanted = description.name;
        for (int32 i = 0; i < loaded->pluginFactory->countClasses(); ++i)
        {
            PClassInfo info {};
            if (loaded->pluginFactory->getClassInfo (i, &info) != kResultOk)
                continue;
            if (fixedText (info.category, sizeof (info.category)) != vst3::mainFactoryClassCategory
                || fixedText (info.name, sizeof (info.name)) != wanted)
                continue;

            void* object = nullptr;
            if (loaded->pluginFactory->createInstance (info.cid, vst3::factoryProviderIid, &object) != kResultOk
                || object == nullptr)
                return { nullptr, "The ARA main factory class \"" + wanted + "\" did not create its factory." };

            // createInstance hands over a reference, kept here so that the destructor releases it
            // on the failure path below as well.
            loaded->provider = static_cast<vst3::IFactoryProvider*> (object);
            auto* factory = loaded->provider->getFactory();
            if (factory == nullptr)
                return { nullptr, "The ARA main factory class \"" + wanted + "\" did not create its factory." };

            // The returned pointer shares the owner's count but points at the plug-in's factory.
            // Releasing the last copy therefore runs ~LoadedFactory and never deletes the factory,
            // which belongs to the plug-in.
            std::shared_ptr<LoadedFactory> owner (std::move (loaded));
            return { SharedFactory (owner, factory), {} };
        }

        return { nullptr, "The plug-in module " + moduleFile.getFileName() + " has no ARA main factory class named \""
                              + wanted + "\"." };
    }

    std::unique_ptr<juce::AudioPluginInstance> createInstance (const juce::PluginDescription& description,
                                                               double sampleRate, int blockSize,
                                                               juce::String& error) override
    {
        juce::VST3PluginFormat format;
#if JUCE_WINDOWS
        // As for the descriptions: a description may name the bundle folder (a record rebuilt from
        // the discovery cache does), where JUCE on Windows loads only the module file inside it.
        if (const auto module = resolveModuleFile (description.fileOrIdentifier); module != juce::File())
        {
            auto withModule = description;
            withModule.fileOrIdentifier = module.getFullPathName();
            return format.createInstanceFromDescription (withModule, sampleRate, blockSize, error);
        }
#endif
        return format.createInstanceFromDescription (description, sampleRate, blockSize, error);
    }

    BindResult bind (juce::AudioPluginInstance& instance, DocumentController& controller,
                     std::uint32_t knownRoles, std::uint32_t assignedRoles) override
    {
        auto* component = componentOf (instance);
        if (component == nullptr)
            return { nullptr, BindFailure::notVst3Instance };

        void* object = nullptr;
        if (component->queryInterface (vst3::instanceEntryProviderIid, &object) != kResultOk || object == nullptr)
            return { nullptr, BindFailure::noEntryPoint };

        auto* provider = static_cast<vst3::IInstanceEntryProvider*> (object);
        auto* entry = provider->getInstanceEntry();
        auto* extension = entry != nullptr ? entry->bindToDocumentControllerWithRoles (&controller, knownRoles, assignedRoles)
                                           : nullptr;
        // Balances the reference from queryInterface, after the last call made through entry.
        // Below, entry is only compared with null.
        provider->release();

        // Tested before the extension, which is null in this case too and would otherwise be
        // reported as a refusal.
        if (entry == nullptr)
            return { nullptr, BindFailure::noEntryPoint };
        if (extension == nullptr)
            return { nullptr, BindFailure::refused };
        return { extension, BindFailure::none };
    }

    EditorAutomation* editorAutomation (juce::AudioPluginInstance& instance) override
    {
        auto* component = componentOf (instance);
        void* object = nullptr;
        // The system's tree is the fallback only when the interface is absent. A provider that
        // returns a null automation gives null to the caller.
        if (component == nullptr || component->queryInterface (vst3::editorAutomationProviderIid, &object) != kResultOk
            || object == nullptr)
            return systemAutomation (instance);
        auto* provider = static_cast<vst3::IEditorAutomationProvider*> (object);
        auto* automation = provider->getEditorAutomation();
        provider->release(); // the instance keeps its own reference
        return automation;
    }

private:
    // A plug-in that does not answer in-process is reached through the system's accessibility
    // tree of its editor's window (message thread: the editor's window is looked up here; the
    // automation itself then holds only the window handle, which any thread may use).
    EditorAutomation* systemAutomation (juce::AudioPluginInstance& instance)
    {
        auto* editor = instance.getActiveEditor();
        // The window the plug-in's view is attached to: the Capture automation measures the same one.
        auto* window = editor != nullptr ? platform::hostedEditorWindow (*editor) : nullptr;
        // Null without an open editor, since the window is then null. The tree is built on every
        // call but dropped when the slot below already serves this window, so the existing
        // automation keeps its listing and its ids.
        auto tree = makeSystemAccessibleTree (window);
        if (tree == nullptr)
            return nullptr;
        auto& slot = systemAutomations[&instance];
        if (slot.window != window || slot.automation == nullptr)
        {
            // A worker may still hold the old one: it stays until the backend goes.
            if (slot.automation != nullptr)
                retired.push_back (std::move (slot.automation));
            slot = { window, std::make_unique<AccessibleEditorAutomation> (std::move (tree)) };
        }
        return slot.automation.get();
    }

    struct SystemAutomation
    {
        // The window the automation was built for; a different one, as after reopening the editor,
        // calls for a new automation.
        void* window = nullptr;
        std::unique_ptr<AccessibleEditorAutomation> automation;
    };
    std::map<const juce::AudioPluginInstance*, SystemAutomation> systemAutomations;
    // Grows by one each time an instance's window changes, and is emptied only with the backend,
    // so pointers handed out earlier stay valid until then.
    std::vector<std::unique_ptr<AccessibleEditorAutomation>> retired;
};
} // namespace

// A relative path gives an empty File, which createFactory reports as a missing module. A bundle
// without the expected inner file comes back as the folder itself, and existsAsFile rejects that
// in createFactory too. On Linux /p/A.vst3 becomes /p/A.vst3/Contents/x86_64-linux/A.so when that
// file exists.
juce::File resolveModuleFile (const juce::String& fileOrIdentifier)
{
    if (! juce::File::isAbsolutePath (fileOrIdentifier))
        return {};
    const juce::File path (fileOrIdentifier);
    if (path.isDirectory() && path.hasFileExtension (".vst3"))
    {
#if JUCE_WINDOWS
        const auto inside = path.getChildFile ("Contents").getChildFile ("x86_64-win").getChildFile (path.getFileName());
#else
        const auto inside = path.getChildFile ("Contents").getChildFile ("x86_64-linux").getChildFile (path.getFileNameWithoutExtension() + ".so");
#endif
        if (inside.existsAsFile())
            return inside;
    }
    return path;
}

std::unique_ptr<Backend> createVst3Backend() { return std::make_unique<Vst3Backend>(); }
} // namespace vexmora::platform::ara
