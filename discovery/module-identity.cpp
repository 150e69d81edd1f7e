/*
 * Finds out a plug-in module's name, vendor, version and ARA class in one of two ways: by loading
 * the module into this process and asking its factory, or by reading the moduleinfo.json in its
 * bundle. Both walk the list of classes and let the first audio class that yields a name, and the
 * first ARA factory class that yields one, decide. The path helpers find the code file inside a
 * bundle, which the loading way needs first. The identity can also be turned into one line of JSON
 * and back.
 */
#include "discovery/module-identity.h"

#include "core/json-text.h"
#include "platform/bounded-file-read.h"

#include <limits>

#include <pluginterfaces/base/ipluginbase.h>

#include <cstring>

namespace vexmora::discovery::plugins
{
namespace
{
// The factory's texts sit in fixed-size fields that a module may fill to the last byte without
// a terminator: never read past the field.
template <size_t size>
juce::String fieldText (const Steinberg::char8 (&field)[size])
{
    return juce::String::fromUTF8 (field, (int) ::strnlen (field, size));
}

// Numbers are taken as text, so a version written as 2 reads as "2". Booleans, null, arrays and
// objects give empty text.
juce::String jsonText (const juce::var& value)
{
    if (value.isString() || value.isInt() || value.isInt64() || value.isDouble())
        return value.toString();
    return {};
}

bool isJsonWhitespace (char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Tells, character by character, whether the text is inside a JSON string literal (its quotes
// included), so structure outside strings can be looked at without parsing.
struct StringLiteralTracker
{
    bool inString = false;
    // True for the one character after a backslash, so that the quote in \" does not close the
    // string.
    bool escaped = false;

    // Each call moves the state on, so it must see every character exactly once and in order. Both
    // the opening and the closing quote count as part of the literal.
    bool isLiteral (juce::juce_wchar c)
    {
        if (inString)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            return true;
        }
        inString = c == '"';
        return inString;
    }
};

using ModuleEntryProc = bool (PLUGIN_API*) (void*);
using WindowsEntryProc = bool (PLUGIN_API*)();
using ModuleExitProc = bool (PLUGIN_API*)();
using GetFactoryProc = Steinberg::IPluginFactory*(PLUGIN_API*) ();

// Walks the classes of a factory the caller owns; asks the class count again after each class.
ModuleIdentity identityFromFactory (Steinberg::IPluginFactory& factory)
{
    using namespace Steinberg;
    ModuleIdentity identity;

    // Zeroed so that the text fields are empty before the module writes to them.
    PFactoryInfo factoryInfo {};
    if (factory.getFactoryInfo (&factoryInfo) == kResultOk)
        identity.vendor = fieldText (factoryInfo.vendor);

    // The second factory interface is optional and is the only source of the version here; without
    // it the version stays empty. A successful query adds a reference, which is released after the
    // loop.
    IPluginFactory2* factory2 = nullptr;
    if (factory.queryInterface (IPluginFactory2_iid, reinterpret_cast<void**> (&factory2)) != kResultOk)
        factory2 = nullptr;

    for (int32 index = 0; index < factory.countClasses(); ++index)
    {
        PClassInfo info {};
        // A class that cannot be described is passed over and the walk goes on.
        if (factory.getClassInfo (index, &info) != kResultOk)
            continue;

        const auto category = fieldText (info.category);
        // The name doubles as the "already found" mark: later audio classes are ignored once one
        // has given a name. The version is asked for at the same index, so both belong to one
        // class.
        if (category == audioModuleClassCategory && identity.name.isEmpty())
        {
            identity.name = fieldText (info.name);
            PClassInfo2 info2 {};
            if (factory2 != nullptr && factory2->getClassInfo2 (index, &info2) == kResultOk)
                identity.version = fieldText (info2.version);
        }
        else if (category == araMainFactoryClassCategory && identity.araClass.isEmpty())
        {
            identity.araClass = fieldText (info.name);
        }
    }

    if (factory2 != nullptr)
        factory2->release();
    return identity;
}
} // namespace

//---------------------------------------------------------------------------------------------
ModulePlatform thisModulePlatform()
{
#if JUCE_WINDOWS
    return ModulePlatform::windowsX64;
#else
    // Every build that is not for Windows counts as 64-bit Linux.
    return ModulePlatform::linuxX64;
#endif
}

// For "Foo.vst3" this gives Contents/x86_64-win/Foo.vst3 on Windows and
// Contents/x86_64-linux/Foo.so on Linux.
juce::String bundleCodeFilePath (const juce::String& bundleFileName, ModulePlatform platform)
{
    if (platform == ModulePlatform::windowsX64)
        return "Contents/x86_64-win/" + bundleFileName;

    // Only the last extension goes: "My.Plug.vst3" becomes "My.Plug.so". A name whose only dot
    // comes first is kept whole.
    const auto dot = bundleFileName.lastIndexOfChar ('.');
    const auto stem = dot > 0 ? bundleFileName.substring (0, dot) : bundleFileName;
    return "Contents/x86_64-linux/" + stem + ".so";
}

// The entry functions differ in signature as well as in name, so a change here must be matched by
// the casts in probeModuleInProcess.
ModuleEntryPoints moduleEntryPoints (ModulePlatform platform)
{
    if (platform == ModulePlatform::windowsX64)
        return { "InitDll", "ExitDll" };
    return { "ModuleEntry", "ModuleExit" };
}

juce::File resolveVst3CodeFile (const juce::File& path, ModulePlatform platform)
{
    if (path.isDirectory() && path.getFileExtension().equalsIgnoreCase (".vst3"))
    {
        const auto code = path.getChildFile (bundleCodeFilePath (path.getFileName(), platform));
        if (code.existsAsFile())
            return code;
    }
    // Reached for a plug-in that is itself a single file, and for a bundle without code for this
    // platform. In the second case the result is a directory, so callers must check that it is a
    // file.
    return path;
}

juce::File resolveVst3CodeFile (const juce::File& path)
{
    return resolveVst3CodeFile (path, thisModulePlatform());
}

// For Linux the path comes back unchanged, so the result may be a bundle directory and not a file.
juce::File vst3DescriptionFile (const juce::File& path, ModulePlatform platform)
{
    return platform == ModulePlatform::windowsX64 ? resolveVst3CodeFile (path, platform) : path;
}

juce::File vst3DescriptionFile (const juce::File& path)
{
    return vst3DescriptionFile (path, thisModulePlatform());
}

//---------------------------------------------------------------------------------------------
std::optional<ModuleIdentity> probeModuleInProcess (const juce::File& path)
{
    const auto platform = thisModulePlatform();
    const auto codeFile = resolveVst3CodeFile (path, platform);
    if (! codeFile.existsAsFile())
        return std::nullopt;

    // Its destructor unloads the module, so the early returns below need no close of their own.
    juce::DynamicLibrary library;
    if (! library.open (codeFile.getFullPathName()))
        return std::nullopt;

    const auto entryPoints = moduleEntryPoints (platform);
    // A module that exports no entry function is still asked for its factory.
    if (auto* entry = library.getFunction (entryPoints.entry))
    {
#if JUCE_WINDOWS
        const bool entered = reinterpret_cast<WindowsEntryProc> (entry)();
#else
        // The Linux entry takes the handle of the loaded library; the Windows one takes no
        // argument.
        const bool entered = reinterpret_cast<ModuleEntryProc> (entry) (library.getNativeHandle());
#endif
        // A module that refuses its entry must not be asked for anything else; the framework's
        // own loader drops it as well, so it could not be hosted anyway.
        if (! entered)
            return std::nullopt;
    }

    // Stays empty when the module gives no factory. A factory with blank texts still yields an
    // identity, with empty fields.
    std::optional<ModuleIdentity> identity;
    if (auto* getFactory = reinterpret_cast<GetFactoryProc> (library.getFunction ("GetPluginFactory")))
    {
        if (auto* factory = getFactory())
        {
            identity = identityFromFactory (*factory);
            factory->release();
        }
    }

    // The order matters: the factory is released before the exit function runs, and the exit
    // function runs before the library is closed, because both calls execute code inside the
    // module.
    if (auto* exit = library.getFunction (entryPoints.exit))
        reinterpret_cast<ModuleExitProc> (exit)();

    library.close();
    // The identity holds its own copies of the texts, so it stays valid after the module is
    // unloaded.
    return identity;
}

//---------------------------------------------------------------------------------------------
juce::String removeTrailingJsonCommas (const juce::String& text)
{
    // Every character that matters is ASCII, and no UTF-8 continuation byte equals one.
    const std::string in = text.toStdString();
    std::string out;
    out.reserve (in.size());

    StringLiteralTracker literal;
    for (size_t i = 0; i < in.size(); ++i)
    {
        const char c = in[i];
        // The tracker is asked first so that it sees each character, not only the commas.
        if (! literal.isLiteral ((juce::juce_wchar) (unsigned char) c) && c == ',')
        {
            // Looks ahead without moving i, so the white space after a dropped comma is kept: "[1,
            // 2, ]" becomes "[1, 2 ]". Of two commas in a row only the second can go, so "[1,,]"
            // becomes "[1,]" and stays malformed.
            size_t next = i + 1;
            while (next < in.size() && isJsonWhitespace (in[next]))
                ++next;
            if (next < in.size() && (in[next] == '}' || in[next] == ']'))
                continue;
        }
        out += c;
    }
    return juce::String::fromUTF8 (out.data(), (int) out.size());
}

juce::var parseBoundedJson (const juce::String& text)
{
    // The size is bounded where the text is read; only the nesting is left to check here.
    return core::json::parseBounded (text, std::numeric_limits<size_t>::max());
}

ModuleIdentity identityFromJson (const juce::var& object)
{
    // The property names must match those in identityToJson. A missing property, or a value that
    // is not an object, leaves the fields empty without reporting a failure.
    ModuleIdentity identity;
    identity.name = jsonText (object.getProperty ("name", {}));
    identity.vendor = jsonText (object.getProperty ("vendor", {}));
    identity.version = jsonText (object.getProperty ("version", {}));
    identity.araClass = jsonText (object.getProperty ("araClass", {}));
    return identity;
}

juce::String identityToJson (const ModuleIdentity& identity)
{
    auto* object = new juce::DynamicObject();
    // Takes shared ownership of the object, which is freed together with the holder; the raw
    // pointer is good only while the holder lives.
    juce::var holder (object);
    object->setProperty ("name", identity.name);
    object->setProperty ("vendor", identity.vendor);
    object->setProperty ("version", identity.version);
    object->setProperty ("araClass", identity.araClass);
    return core::json::toOneLine (holder);
}

std::optional<ModuleIdentity> readModuleInfoJson (const juce::File& bundle)
{
    const auto file = bundle.getChildFile ("Contents/Resources/moduleinfo.json");
    juce::String text;
    if (platform::readRegularTextFile (file, (size_t) maxModuleInfoBytes, text) != platform::FileReadOutcome::read)
        return std::nullopt;
    // Trailing commas are taken out before the parse so that a file carrying them can still be
    // read.
    const auto info = parseBoundedJson (removeTrailingJsonCommas (text));
    if (info.getDynamicObject() == nullptr) // arrays count as objects to the framework
        return std::nullopt;

    ModuleIdentity identity;
    // Without a "Factory Info" object the inner read gives an empty value, and the outer one then
    // gives empty text.
    identity.vendor = jsonText (info.getProperty ("Factory Info", {}).getProperty ("Vendor", {}));
    identity.version = jsonText (info.getProperty ("Version", {}));

    // A missing class list is no failure: the identity then carries only the vendor and version
    // found above.
    if (const auto* classes = info.getProperty ("Classes", {}).getArray())
    {
        for (const auto& entry : *classes)
        {
            const auto category = jsonText (entry.getProperty ("Category", {}));
            if (category == audioModuleClassCategory && identity.name.isEmpty())
            {
                identity.name = jsonText (entry.getProperty ("Name", {}));
                const auto version = jsonText (entry.getProperty ("Version", {}));
                // The class's own version beats the one at the top of the file: with 1.0 above and
                // 1.2.3 in the class the result is 1.2.3, and with none in the class it stays 1.0.
                if (version.isNotEmpty())
                    identity.version = version;
                // The other way round for the vendor: the factory's entry wins and the class only
                // fills a gap.
                if (identity.vendor.isEmpty())
                    identity.vendor = jsonText (entry.getProperty ("Vendor", {}));
            }
            else if (category == araMainFactoryClassCategory && identity.araClass.isEmpty())
            {
                identity.araClass = jsonText (entry.getProperty ("Name", {}));
            }
        }
    }
    return identity;
}
} // namespace vexmora::discovery::plugins
