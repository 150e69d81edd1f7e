#pragma once

#include "core/json-text.h"

#include <juce_core/juce_core.h>

#include <optional>

// What the program learns about one VST3 module: from the bundle's moduleinfo.json or by
// loading the module and walking its plug-in factory. Absent means nothing could be read;
// present with empty fields means the module was read but did not say.
//
// Threads: ModuleIdentity is a plain value and the text functions are pure; any thread.
// readModuleInfoJson reads a file and probeModuleInProcess runs foreign code that may hang, so
// in the desktop program both run on the scan thread or a search pool thread, never on the
// message thread. Several readModuleInfoJson calls may run at once.
namespace vexmora::discovery::plugins
{
struct ModuleIdentity
{
    juce::String name;
    juce::String vendor;
    juce::String version;
    juce::String araClass;

    bool operator== (const ModuleIdentity& other) const
    {
        return name == other.name && vendor == other.vendor && version == other.version && araClass == other.araClass;
    }
    bool operator!= (const ModuleIdentity& other) const { return ! operator== (other); }
};

// The class categories the factory walk looks for.
inline constexpr const char* audioModuleClassCategory = "Audio Module Class";
inline constexpr const char* araMainFactoryClassCategory = "ARA Main Factory Class";

//---------------------------------------------------------------------------------------------
// Where the code of a bundle lives and how it is entered, per platform. A build runs its own
// system's rules; both are pure functions, so either build can test both.
enum class ModulePlatform
{
    linuxX64,
    windowsX64
};

ModulePlatform thisModulePlatform();

// Path of the code file inside a bundle folder, relative to it ("Contents/x86_64-linux/X.so"
// for "X.vst3" on Linux, "Contents/x86_64-win/X.vst3" on Windows).
juce::String bundleCodeFilePath (const juce::String& bundleFileName, ModulePlatform platform);

// The module's own entry and exit functions ("ModuleEntry"/"ModuleExit" on Linux, taking the
// library handle; "InitDll"/"ExitDll" on Windows).
struct ModuleEntryPoints
{
    const char* entry;
    const char* exit;
};
ModuleEntryPoints moduleEntryPoints (ModulePlatform platform);

// An existing folder with the extension ".vst3" (any case) whose code file exists: that file;
// anything else: the path itself.
juce::File resolveVst3CodeFile (const juce::File& path, ModulePlatform platform);
juce::File resolveVst3CodeFile (const juce::File& path);

// The file a VST3 plug-in description names for a module at the path, as JUCE's VST3 format
// scans and loads it: on Windows the code file (the format refuses a bundle folder there), on
// Linux the path itself (the format loads a bundle by its folder).
juce::File vst3DescriptionFile (const juce::File& path, ModulePlatform platform);
juce::File vst3DescriptionFile (const juce::File& path);

//---------------------------------------------------------------------------------------------
// Loads the module into the calling process, walks its factory and unloads it. A module that
// crashes or hangs takes the caller with it: run it in the probe program where possible.
std::optional<ModuleIdentity> probeModuleInProcess (const juce::File& path);

// Reads Contents/Resources/moduleinfo.json of a bundle folder. Anything but a regular file,
// files above maxModuleInfoBytes and JSON nested deeper than maxJsonNesting give no identity.
std::optional<ModuleIdentity> readModuleInfoJson (const juce::File& bundle);

inline constexpr juce::int64 maxModuleInfoBytes = 1024 * 1024;
inline constexpr int maxJsonNesting = core::json::maxParseDepth;

// Drops each comma outside string literals whose next non-whitespace character is "}" or "]".
juce::String removeTrailingJsonCommas (const juce::String& text);

// Parses JSON from outside the program: void when the text nests deeper than maxJsonNesting or
// does not parse.
juce::var parseBoundedJson (const juce::String& text);

// The four members of an identity object; missing members give empty texts.
ModuleIdentity identityFromJson (const juce::var& object);
// {"name": …, "vendor": …, "version": …, "araClass": …} in the one-line layout.
juce::String identityToJson (const ModuleIdentity& identity);
} // namespace vexmora::discovery::plugins
