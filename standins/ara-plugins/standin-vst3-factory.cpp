// The module's VST3 entry: JUCE's factory (renamed at compile time) seen through a wrapper
// that gives each bundle copy its own identity and appends the ARA main factory class.

#undef GetPluginFactory

#include "platform/ara/ara-vst3.h"
#include "standin-module.h"

#include <pluginterfaces/base/ipluginbase.h>

#include <cstring>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

using namespace Steinberg;

// JUCE's own entry point under its changed name; the #undef above leaves the real name free for
// the exported function at the end.
extern "C" IPluginFactory* PLUGIN_API JuceGetPluginFactory();

namespace vexmora::standins
{
namespace
{
constexpr const char* audioModuleCategory = "Audio Module Class";

// The array reference lets the compiler deduce the field's size. Clearing first and copying at
// most size - 1 bytes keeps the text terminated: 70 characters into a 64-byte field keep the first
// 63.
template <std::size_t size>
void copyText (char8 (&target)[size], const std::string& text)
{
    std::memset (target, 0, size);
    std::memcpy (target, text.data(), std::min (text.size(), size - 1));
}

// Our names are ASCII; each byte becomes one UTF-16 unit.
template <std::size_t size>
void copyText (char16 (&target)[size], const std::string& text)
{
    // sizeof, not size, because memset counts bytes and each unit here takes two.
    std::memset (target, 0, sizeof (target));
    for (std::size_t i = 0; i < std::min (text.size(), size - 1); ++i)
        target[i] = (char16) (unsigned char) text[i];
}

// Once loaded, the module stays loaded: JUCE's statics and thread-local data do not survive an
// unload inside a process that goes on.
void pinModule()
{
    // A function-local static runs the lambda once, even with several threads calling, so later
    // calls cost nothing.
    static const bool pinned = [] {
#if defined(_WIN32)
        HMODULE module = nullptr;
        // With the from-address flag the second argument is an address inside this module, not a
        // name, so the right copy is found whatever its file is called.
        return GetModuleHandleExA (GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                                   reinterpret_cast<LPCSTR> (&pinModule), &module)
               != 0;
#else
        Dl_info info {};
        // RTLD_NOLOAD finds the copy already in memory instead of loading another, and
        // RTLD_NODELETE then marks that copy as never to be unmapped.
        return dladdr (reinterpret_cast<void*> (&pinModule), &info) != 0 && info.dli_fname != nullptr
               && dlopen (info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
#endif
    }();
    (void) pinned;
}

// XOR undoes itself, which createInstance relies on to get JUCE's id back: a last byte of 0x5A
// with tag 0x03 becomes 0x59, and tagging again gives 0x5A. Tag 0 leaves the id as it was.
void tagClassId (TUID cid, unsigned char tag) { cid[15] = (char) ((unsigned char) cid[15] ^ tag); }

class FactoryProvider final : public platform::ara::vst3::SingleInterfaceObject<platform::ara::vst3::IFactoryProvider>
{
public:
    FactoryProvider() : SingleInterfaceObject (platform::ara::vst3::factoryProviderIid) {}
    platform::ara::Factory* PLUGIN_API getFactory() override { return araFactory(); }
};

// Forwards to JUCE's factory and changes only what must differ per bundle. Class ids leave here
// tagged and come back tagged in createInstance, so both directions must use the same identity.
class StandinPluginFactory final : public IPluginFactory3
{
public:
    // Takes over the caller's reference to the wrapped factory; the destructor gives it back.
    StandinPluginFactory (const StandinIdentity& id, IPluginFactory* wrapped) : identity (id), juceFactory (wrapped)
    {
        // Each successful query adds a reference, released in the destructor. A pointer left null
        // makes the matching calls below decline.
        juceFactory->queryInterface (IPluginFactory2::iid, reinterpret_cast<void**> (&juceFactory2));
        juceFactory->queryInterface (IPluginFactory3::iid, reinterpret_cast<void**> (&juceFactory3));
        // The last byte of this base id is 0x00, so after tagging it equals the bundle's tag.
        const TUID araClassId = INLINE_UID (0x5EC0A7A1, 0x1D4B4F0E, 0x9A2C7B31, 0x0F6D2E00);
        std::memcpy (araCid, araClassId, sizeof (TUID));
        tagClassId (araCid, identity.classIdTag);
    }

    // Each successful call hands the caller one reference: the first through the counter's
    // starting value of 1, later ones through addRef. Without an identity the module offers no
    // factory at all.
    static IPluginFactory* instance()
    {
        const auto* identity = currentIdentity();
        if (identity == nullptr)
            return nullptr;
        // Done before JUCE's factory is first asked for, so its statics are created in a module
        // that already stays.
        pinModule();
        if (current == nullptr)
        {
            auto* wrapped = JuceGetPluginFactory();
            if (wrapped == nullptr)
                return nullptr;
            current = new StandinPluginFactory (*identity, wrapped);
        }
        else
        {
            current->addRef();
        }
        return current;
    }

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        // The newer interfaces are claimed only if JUCE's factory has them, because their calls
        // are forwarded to it.
        if (platform::ara::vst3::sameIid (iid, FUnknown_iid) || platform::ara::vst3::sameIid (iid, IPluginFactory::iid)
            || (juceFactory2 != nullptr && platform::ara::vst3::sameIid (iid, IPluginFactory2::iid))
            || (juceFactory3 != nullptr && platform::ara::vst3::sameIid (iid, IPluginFactory3::iid)))
        {
            addRef();
            *obj = static_cast<IPluginFactory3*> (this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }

    uint32 PLUGIN_API addRef() override { return ++references; }

    uint32 PLUGIN_API release() override
    {
        const auto left = --references;
        if (left == 0)
        {
            // Cleared before the delete so that the next instance() call builds a new wrapper
            // instead of touching a dead one.
            current = nullptr;
            delete this;
        }
        return left;
    }

    tresult PLUGIN_API getFactoryInfo (PFactoryInfo* info) override
    {
        const auto result = juceFactory->getFactoryInfo (info);
        if (result == kResultOk && info != nullptr)
            copyText (info->vendor, identity.vendor);
        return result;
    }

    // JUCE's classes keep their indices and the ARA class takes the next one: with two JUCE
    // classes, 0 and 1 are forwarded and 2 is ours.
    int32 PLUGIN_API countClasses() override { return juceFactory->countClasses() + 1; }

    tresult PLUGIN_API getClassInfo (int32 index, PClassInfo* info) override
    {
        if (info == nullptr)
            return kInvalidArgument;
        if (index == juceFactory->countClasses())
        {
            *info = {};
            std::memcpy (info->cid, araCid, sizeof (TUID));
            info->cardinality = PClassInfo::kManyInstances;
            copyText (info->category, platform::ara::vst3::mainFactoryClassCategory);
            copyText (info->name, identity.araClassName);
            return kResultOk;
        }
        const auto result = juceFactory->getClassInfo (index, info);
        // Classes of other categories pass through with JUCE's name and id.
        if (result == kResultOk && isAudioModule (info->category))
        {
            copyText (info->name, identity.name);
            tagClassId (info->cid, identity.classIdTag);
        }
        return result;
    }

    tresult PLUGIN_API getClassInfo2 (int32 index, PClassInfo2* info) override
    {
        if (juceFactory2 == nullptr)
            return kInvalidArgument;
        return fillExtendedClassInfo (index, info, [this] (int32 i, PClassInfo2* in) { return juceFactory2->getClassInfo2 (i, in); });
    }

    tresult PLUGIN_API getClassInfoUnicode (int32 index, PClassInfoW* info) override
    {
        if (juceFactory3 == nullptr)
            return kInvalidArgument;
        return fillExtendedClassInfo (index, info, [this] (int32 i, PClassInfoW* in) { return juceFactory3->getClassInfoUnicode (i, in); });
    }

    // The two extended class-info forms differ only in their text type: the ARA class comes
    // after JUCE's classes, and JUCE's audio class takes this bundle's identity.
    template <typename Info, typename FromJuce>
    tresult fillExtendedClassInfo (int32 index, Info* info, FromJuce&& fromJuce)
    {
        if (info == nullptr)
            return kInvalidArgument;
        if (index == juceFactory->countClasses())
        {
            *info = {};
            std::memcpy (info->cid, araCid, sizeof (TUID));
            info->cardinality = PClassInfo::kManyInstances;
            copyText (info->category, platform::ara::vst3::mainFactoryClassCategory);
            copyText (info->name, identity.araClassName);
            copyText (info->vendor, identity.vendor);
            // The ARA class carries its own version, separate from the one given to the audio
            // class below.
            copyText (info->version, identity.araVersion);
            copyText (info->sdkVersion, "VST 3");
            return kResultOk;
        }
        const auto result = fromJuce (index, info);
        if (result == kResultOk && isAudioModule (info->category))
        {
            copyText (info->name, identity.name);
            copyText (info->vendor, identity.vendor);
            copyText (info->version, identity.version);
            tagClassId (info->cid, identity.classIdTag);
        }
        return result;
    }

    tresult PLUGIN_API createInstance (FIDString cid, FIDString iid, void** obj) override
    {
        *obj = nullptr;
        if (platform::ara::vst3::sameIid (cid, araCid))
        {
            // The class stays listed when the noFactory switch is set; only creating it fails.
            if (currentSwitches().noFactory || araFactory() == nullptr
                || ! platform::ara::vst3::sameIid (iid, platform::ara::vst3::factoryProviderIid))
                return kResultFalse;
            *obj = static_cast<platform::ara::vst3::IFactoryProvider*> (new FactoryProvider());
            return kResultOk;
        }

        TUID original;
        // The id is 16 raw bytes despite its string type, and is copied because the caller's bytes
        // must not change.
        std::memcpy (original, cid, sizeof (TUID));
        // An id that is not a tagged audio class goes to JUCE unchanged.
        if (isTaggedAudioModule (cid))
        {
            const auto failing = currentSwitches().failInstanceNumber;
            // Compares with the instances alive now, not with all ever made: a setting of 3
            // refuses creation whenever two are alive. Zero or less turns this off.
            if (failing > 0 && liveInstances().load() + 1 == failing)
                return kResultFalse;
            // JUCE knows only its own id, so the tag is taken off before forwarding.
            tagClassId (original, identity.classIdTag);
        }
        return juceFactory->createInstance (original, iid, obj);
    }

    tresult PLUGIN_API setHostContext (FUnknown* context) override
    {
        return juceFactory3 != nullptr ? juceFactory3->setHostContext (context) : kResultOk;
    }

private:
    // Private, so that outside code must end the object's life through release().
    ~StandinPluginFactory()
    {
        if (juceFactory3 != nullptr)
            juceFactory3->release();
        if (juceFactory2 != nullptr)
            juceFactory2->release();
        juceFactory->release();
    }

    // The bound covers a category field that fills its array without a terminator.
    static bool isAudioModule (const char8* category) { return std::strncmp (category, audioModuleCategory, PClassInfo::kCategorySize) == 0; }

    // Asks JUCE's factory directly, since getClassInfo above would return ids already tagged; each
    // audio class is tagged here and compared with the id asked for.
    bool isTaggedAudioModule (FIDString cid)
    {
        for (int32 i = 0; i < juceFactory->countClasses(); ++i)
        {
            PClassInfo info {};
            if (juceFactory->getClassInfo (i, &info) != kResultOk || ! isAudioModule (info.category))
                continue;
            tagClassId (info.cid, identity.classIdTag);
            if (platform::ara::vst3::sameIid (info.cid, cid))
                return true;
        }
        return false;
    }

    // Holds no reference of its own, so the wrapper goes when its last user releases it.
    static inline StandinPluginFactory* current = nullptr;

    // Refers to the object currentIdentity() returned, which must outlive this factory.
    const StandinIdentity& identity;
    IPluginFactory* juceFactory = nullptr;
    IPluginFactory2* juceFactory2 = nullptr;
    IPluginFactory3* juceFactory3 = nullptr;
    TUID araCid {};
    std::atomic<uint32> references { 1 };
};
} // namespace
} // namespace vexmora::standins

extern "C" SMTG_EXPORT_SYMBOL IPluginFactory* PLUGIN_API GetPluginFactory()
{
    return vexmora::standins::StandinPluginFactory::instance();
}

// For tests: instances and documents of this module that are alive now.
extern "C" SMTG_EXPORT_SYMBOL int VexmoraStandinLiveObjects()
{
    auto& module = vexmora::standins::moduleState();
    // Held while the document list is measured. Two instances and one document give 3.
    std::lock_guard<std::recursive_mutex> lock (module.lock);
    return vexmora::standins::liveInstances().load() + (int) module.documents.size();
}
