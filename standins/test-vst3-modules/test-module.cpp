// A VST3 module that implements the plug-in factory directly, for tests of the identity loader
// and the probe. MODULE_VARIANT picks what the factory offers or how it misbehaves.
#include <pluginterfaces/base/ipluginbase.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <cstdio>
#include <cstring>
#include <thread>

namespace
{
using namespace Steinberg;

enum Variant : int
{
    full,         // audio class, controller, ARA class, and later classes that must not win
    araOnly,      // only an ARA main factory class
    noAra,        // an audio class without an ARA class
    crashes,      // crashes inside GetPluginFactory
    hangs,        // never returns from GetPluginFactory
    nullFactory,  // GetPluginFactory returns null
    quotedName,   // texts with a double quote and non-ASCII characters
    chatter,      // prints to standard output, including a false marker line
    unterminated, // fills fixed-size text fields to the last byte, without a terminator
    entryRefuses, // ModuleEntry returns false
    plainFactory  // offers IPluginFactory only, so there is no class version
};

constexpr Variant variant = MODULE_VARIANT;

struct ClassEntry
{
    const char* category;
    const char* name;
    const char* version;
};

// Exactly the size of the fields they fill: no room for a terminator.
#define SIXTY_FOUR(c) c c c c c c c c c c c c c c c c c c c c c c c c c c c c c c c c c c c c c c c c c c c c c c c c c c c c c c c c c c c c c c c c
constexpr const char* fullVendor = SIXTY_FOUR ("V");
constexpr const char* fullName = SIXTY_FOUR ("N");
constexpr const char* fullVersion = SIXTY_FOUR ("7");

const char* vendorOf()
{
    switch (variant)
    {
        case quotedName: return "Vend\xc3\xb6r \"Q\"";
        case unterminated: return fullVendor;
        default: return "Vexmora Test Modules";
    }
}

int classesOf (const ClassEntry*& classes)
{
    static constexpr ClassEntry fullClasses[] = {
        { "Component Controller Class", "Probe Test Editor Controller", "2.4.1" },
        { "Audio Module Class", "Probe Test Editor", "2.4.1" },
        { "ARA Main Factory Class", "Probe Test Editor ARA Factory", "2.4.1" },
        { "Audio Module Class", "Probe Test Second Effect", "9.9.9" },
        { "ARA Main Factory Class", "Probe Test Second ARA Factory", "9.9.9" },
    };
    static constexpr ClassEntry araOnlyClasses[] = { { "ARA Main Factory Class", "Probe Test Analyzer ARA Factory", "3.0" } };
    static constexpr ClassEntry noAraClasses[] = { { "Audio Module Class", "Probe Test Gain", "1.0.3" } };
    static constexpr ClassEntry quotedClasses[] = {
        { "Audio Module Class", "Qu\"ote \xc3\x9cn\xc3\xaf\x63\xc3\xb8\x64\xc3\xa9 \xe2\x9c\x93 \xe5\x90\x8d\xe5\x89\x8d", "1.2\\3" }
    };
    static constexpr ClassEntry chatterClasses[] = { { "Audio Module Class", "Probe Test Chatter", "0.9" } };
    static constexpr ClassEntry unterminatedClasses[] = { { "Audio Module Class", fullName, fullVersion } };
    static constexpr ClassEntry plainClasses[] = { { "Audio Module Class", "Probe Test Plain", "5.5" } };

    switch (variant)
    {
        case full: classes = fullClasses; return (int) std::size (fullClasses);
        case araOnly: classes = araOnlyClasses; return (int) std::size (araOnlyClasses);
        case quotedName: classes = quotedClasses; return (int) std::size (quotedClasses);
        case chatter: classes = chatterClasses; return (int) std::size (chatterClasses);
        case unterminated: classes = unterminatedClasses; return (int) std::size (unterminatedClasses);
        case plainFactory: classes = plainClasses; return (int) std::size (plainClasses);
        default: classes = noAraClasses; return (int) std::size (noAraClasses);
    }
}

// Copies up to the field's size; a text as long as the field leaves no terminator.
template <size_t size>
void fill (char8 (&field)[size], const char* text)
{
    std::memset (field, 0, size);
    std::memcpy (field, text, std::min (size, std::strlen (text)));
}

std::atomic<bool> entered { false };

class Factory final : public IPluginFactory2
{
public:
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        const bool offers = FUnknownPrivate::iidEqual (iid, FUnknown_iid) || FUnknownPrivate::iidEqual (iid, IPluginFactory_iid)
                            || (variant != plainFactory && FUnknownPrivate::iidEqual (iid, IPluginFactory2_iid));
        if (! offers)
        {
            *obj = nullptr;
            return kNoInterface;
        }
        addRef();
        *obj = static_cast<IPluginFactory2*> (this);
        return kResultOk;
    }
    uint32 PLUGIN_API addRef() override { return ++references; }
    uint32 PLUGIN_API release() override { return --references; }

    tresult PLUGIN_API getFactoryInfo (PFactoryInfo* info) override
    {
        fill (info->vendor, vendorOf());
        fill (info->url, "https://modules.invalid/probe-test");
        fill (info->email, "modules@modules.invalid");
        info->flags = PFactoryInfo::kNoFlags;
        return kResultOk;
    }

    int32 PLUGIN_API countClasses() override
    {
        const ClassEntry* classes = nullptr;
        return classesOf (classes);
    }

    tresult PLUGIN_API getClassInfo (int32 index, PClassInfo* info) override
    {
        const ClassEntry* classes = nullptr;
        if (index < 0 || index >= classesOf (classes))
            return kInvalidArgument;
        fillCommon (*info, classes[index], index);
        return kResultOk;
    }

    tresult PLUGIN_API getClassInfo2 (int32 index, PClassInfo2* info) override
    {
        const ClassEntry* classes = nullptr;
        if (index < 0 || index >= classesOf (classes))
            return kInvalidArgument;
        fillCommon (*info, classes[index], index);
        info->classFlags = 0;
        fill (info->subCategories, "Fx");
        fill (info->vendor, vendorOf());
        fill (info->version, classes[index].version);
        fill (info->sdkVersion, "VST 3.7");
        return kResultOk;
    }

    tresult PLUGIN_API createInstance (FIDString, FIDString, void** obj) override
    {
        *obj = nullptr;
        return kNotImplemented;
    }

private:
    template <typename Info>
    static void fillCommon (Info& info, const ClassEntry& entry, int32 index)
    {
        std::memset (info.cid, index + 1, sizeof (info.cid));
        info.cardinality = PClassInfo::kManyInstances;
        fill (info.category, entry.category);
        fill (info.name, entry.name);
    }

    std::atomic<uint32> references { 1 };
};
} // namespace

namespace
{
bool enterModule()
{
    entered = true;
    return variant != entryRefuses;
}

bool exitModule()
{
    entered = false;
    return true;
}
} // namespace

// The module's entry and exit under each system's names.
extern "C"
{
#if defined(_WIN32)
    SMTG_EXPORT_SYMBOL bool InitDll()
    {
        return enterModule();
    }
    SMTG_EXPORT_SYMBOL bool ExitDll() { return exitModule(); }
#else
    SMTG_EXPORT_SYMBOL bool ModuleEntry (void*)
    {
        return enterModule();
    }
    SMTG_EXPORT_SYMBOL bool ModuleExit() { return exitModule(); }
#endif

    SMTG_EXPORT_SYMBOL IPluginFactory* PLUGIN_API GetPluginFactory()
    {
        // Like many real modules, the factory is not there before the module was entered.
        if (! entered)
            return nullptr;

        switch (variant)
        {
            case crashes:
            {
                volatile int* nowhere = nullptr;
                *nowhere = 1;
                break;
            }
            case hangs:
                for (;;)
                    std::this_thread::sleep_for (std::chrono::hours (1));
            case nullFactory:
                return nullptr;
            case chatter:
                std::fputs ("loading the chatter module\nVEXMORA-PROBE {\"name\": \"Fake\", \"vendor\": \"Fake\", "
                            "\"version\": \"0\", \"araClass\": \"Fake\"}",
                            stdout);
                break;
            default:
                break;
        }

        static Factory factory;
        factory.addRef();
        return &factory;
    }
}
