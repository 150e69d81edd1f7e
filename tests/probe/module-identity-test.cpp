/*
 * Checks how a VST3 module's identity (audio class name, vendor, version and ARA factory name) is
 * found in two ways: by loading the module and asking its factory, and by reading the bundle's
 * moduleinfo.json. Two steps beneath these are tested by themselves: removing trailing commas from
 * JSON text, and mapping a bundle path to the code file for a platform. Most cases are table rows
 * that run through one parameterised body per table. Both readers return an optional, where an
 * empty one means that no identity was found, which differs from an identity with empty fields.
 */
#include "discovery/module-identity.h"
#include "probe-fixtures.h"

#include <pluginterfaces/base/ipluginbase.h>

#include <gtest/gtest.h>

namespace
{
using vexmora::discovery::plugins::ModuleIdentity;
using vexmora::discovery::plugins::ModulePlatform;
namespace plugins = vexmora::discovery::plugins;

//---------------------------------------------------------------------------------------------
struct ModuleCase
{
    // Becomes part of the test's name, so it must be unique within its table and hold only
    // letters, digits or underscores, as GoogleTest requires.
    const char* label;
    // A function, so that the path is worked out when the test runs and not while the table is
    // built.
    std::function<juce::File()> path;
    // The fields are, in order, audio class name, vendor, version and ARA factory name.
    std::optional<ModuleIdentity> expected;

    // GoogleTest finds this by argument-dependent lookup and prints the label where it would
    // otherwise dump the bytes of the struct.
    friend void PrintTo (const ModuleCase& c, std::ostream* os) { *os << c.label; }
};

class InProcessModules : public testing::TestWithParam<ModuleCase>
{
};

TEST_P (InProcessModules, ReadsTheFactory)
{
    const auto& c = GetParam();
    const auto path = c.path();
    const auto identity = plugins::probeModuleInProcess (path);
    vexmora::test::expectIdentity (identity, c.expected);
}

juce::File bundle (const char* suffix) { return vexmora::test::testModuleBundle (suffix); }

// A module without an audio class still has a vendor, since that belongs to the factory: "araOnly"
// expects an empty name and version but a filled vendor. In "unterminatedFields" each text is
// exactly 64 characters long, so reading on to a closing zero would run into the neighbouring
// field. The last three rows expect no identity at all, not an empty one.
INSTANTIATE_TEST_SUITE_P (
    TestModules,
    InProcessModules,
    testing::Values (
        // The first audio and ARA classes win; a controller class is passed over.
        ModuleCase { "full", [] { return bundle ("Full"); }, vexmora::test::fullModuleIdentity },
        ModuleCase { "codeFileGivenDirectly", [] { return vexmora::test::testModuleCodeFile ("Full"); }, vexmora::test::fullModuleIdentity },
        ModuleCase { "araOnly", [] { return bundle ("AraOnly"); },
                     ModuleIdentity { "", "Vexmora Test Modules", "", "Probe Test Analyzer ARA Factory" } },
        ModuleCase { "noAra", [] { return bundle ("NoAra"); }, ModuleIdentity { "Probe Test Gain", "Vexmora Test Modules", "1.0.3", "" } },
        // Without the second factory interface there is no class version.
        ModuleCase { "plainFactory", [] { return bundle ("PlainFactory"); },
                     ModuleIdentity { "Probe Test Plain", "Vexmora Test Modules", "", "" } },
        ModuleCase { "quotedNonAscii", [] { return bundle ("Quoted"); }, ModuleIdentity { vexmora::test::quotedModuleName, vexmora::test::quotedModuleVendor, "1.2\\3", "" } },
        ModuleCase { "chatter", [] { return bundle ("Chatter"); }, ModuleIdentity { "Probe Test Chatter", "Vexmora Test Modules", "0.9", "" } },
        // Fields filled to the last byte end at the field, not in the next one.
        ModuleCase { "unterminatedFields", [] { return bundle ("Unterminated"); },
                     ModuleIdentity { juce::String::repeatedString ("N", 64), juce::String::repeatedString ("V", 64),
                                      juce::String::repeatedString ("7", 64), "" } },
        ModuleCase { "nullFactory", [] { return bundle ("NullFactory"); }, std::nullopt },
        ModuleCase { "entryRefuses", [] { return bundle ("EntryRefuses"); }, std::nullopt },
        ModuleCase { "missingPath", [] { return bundle ("DoesNotExist"); }, std::nullopt }),
    [] (const auto& testCase) { return std::string (testCase.param.label); });

TEST (InProcessModules, NoIdentityFromWhatIsNotAModule)
{
    vexmora::test::TempFolder temp;
    const auto emptyBundle = temp / "Empty.vst3";
    // A bundle with a resources folder but no code for any platform.
    ASSERT_TRUE (emptyBundle.getChildFile ("Contents/Resources").createDirectory().wasOk());
    const auto textBundle = temp / "Text.vst3";
    vexmora::test::writeText (textBundle.getChildFile ("Contents/x86_64-linux/Text.so"), "not a shared library");

    // On Linux the text bundle resolves to its Text.so, so the second and third paths both fail at
    // loading that file, once through the bundle and once directly.
    for (const auto& path : { emptyBundle, textBundle, textBundle.getChildFile ("Contents/x86_64-linux/Text.so") })
        EXPECT_FALSE (plugins::probeModuleInProcess (path).has_value()) << path.getFullPathName();
}

// The test modules hand out their factory only after their entry ran: the identities above
// therefore show that the loader enters the module before asking for the factory.
TEST (InProcessModules, FactoryNeedsTheModuleEntryFirst)
{
    const auto code = vexmora::test::testModuleCodeFile ("Full");
    // Keeps the module loaded until the test ends; the function pointers taken from it below are
    // valid only that long.
    juce::DynamicLibrary module;
    ASSERT_TRUE (module.open (code.getFullPathName())) << code.getFullPathName();

    using GetFactory = Steinberg::IPluginFactory* (*) ();
    using Exit = bool (*)();
    auto getFactory = reinterpret_cast<GetFactory> (module.getFunction ("GetPluginFactory"));
#if JUCE_WINDOWS
    // A Windows module's entry takes nothing.
    using Entry = bool (*)();
    auto entry = reinterpret_cast<Entry> (module.getFunction ("InitDll"));
    auto exit = reinterpret_cast<Exit> (module.getFunction ("ExitDll"));
    auto enter = [&] { return entry(); };
#else
    using Entry = bool (*) (void*);
    auto entry = reinterpret_cast<Entry> (module.getFunction ("ModuleEntry"));
    auto exit = reinterpret_cast<Exit> (module.getFunction ("ModuleExit"));
    // On Linux the module entry receives the handle of the loaded library.
    auto enter = [&] { return entry (module.getNativeHandle()); };
#endif
    // Checked together before the first call, since a missing export gives a null pointer.
    ASSERT_TRUE (getFactory != nullptr && entry != nullptr && exit != nullptr);

    // Nothing is handed out before the entry has run; a module that skipped this rule would make
    // the test prove nothing.
    EXPECT_EQ (getFactory(), nullptr);
    ASSERT_TRUE (enter());
    auto* factory = getFactory();
    ASSERT_NE (factory, nullptr);
    // GetPluginFactory passes a reference to the caller, which has to be given back before the
    // module's exit runs.
    factory->release();
    EXPECT_TRUE (exit());
    // The exit undoes the entry, so the factory is withheld again.
    EXPECT_EQ (getFactory(), nullptr);
}

//---------------------------------------------------------------------------------------------
struct ModuleInfoCase
{
    const char* label;
    // The whole content of the moduleinfo.json that the test writes.
    juce::String text;
    std::optional<ModuleIdentity> expected;

    friend void PrintTo (const ModuleInfoCase& c, std::ostream* os) { *os << c.label; }
};

class ModuleInfoFiles : public testing::TestWithParam<ModuleInfoCase>
{
};

TEST_P (ModuleInfoFiles, ReadsTheIdentity)
{
    const auto& c = GetParam();
    vexmora::test::TempFolder temp;
    const auto bundleFolder = temp / "Editor.vst3";
    // The bundle holds this file and no code, so the identity can come only from the text.
    vexmora::test::writeText (bundleFolder.getChildFile ("Contents/Resources/moduleinfo.json"), c.text);

    const auto identity = plugins::readModuleInfoJson (bundleFolder);
    vexmora::test::expectIdentity (identity, c.expected);
}

// A depth of 3 gives "[[[]]]": valid JSON whose nesting is exactly the given depth.
juce::String deepArray (int depth)
{
    return juce::String::repeatedString ("[", depth) + juce::String::repeatedString ("]", depth);
}

// Pads with spaces after the closing brace, which leaves the JSON valid. The body is 18
// characters, all ASCII, so characters and bytes agree; the size must be at least 18, and the
// padding must fit an int.
juce::String paddedToSize (juce::int64 size)
{
    const juce::String body = R"({"Version": "1.0"})";
    return body + juce::String::repeatedString (" ", (int) (size - body.length()));
}

// In "full" the first class of each category wins, the factory's vendor "Maker" goes before the
// class's "Other", and the class's version "1.2" goes before the module's "1.0". The limits are
// tested at their edges: in "nestedWithinBound" the enclosing object adds one level to
// maxJsonNesting - 1 arrays, which makes exactly the permitted depth, and a file of
// maxModuleInfoBytes is read while one byte more is refused. Brackets inside a string add no
// depth, so 1000 of them pass. An empty object is a valid file and gives an identity with empty
// fields.
INSTANTIATE_TEST_SUITE_P (
    Texts,
    ModuleInfoFiles,
    testing::Values (
        ModuleInfoCase { "full",
                         R"({"Version": "1.0", "Factory Info": {"Vendor": "Maker"}, "Classes": [
                              {"Category": "Component Controller Class", "Name": "Ctl", "Version": "7"},
                              {"Category": "Audio Module Class", "Name": "Editor", "Version": "1.2", "Vendor": "Other"},
                              {"Category": "ARA Main Factory Class", "Name": "Editor ARA"},
                              {"Category": "Audio Module Class", "Name": "Second", "Version": "9"},
                              {"Category": "ARA Main Factory Class", "Name": "Second ARA"}]})",
                         ModuleIdentity { "Editor", "Maker", "1.2", "Editor ARA" } },
        ModuleInfoCase { "trailingCommas",
                         "{\"Version\": \"1.0\", \"Factory Info\": {\"Vendor\": \"Maker\",},\n"
                         " \"Classes\": [{\"Category\": \"Audio Module Class\", \"Name\": \"A,]\",}, ],\n}",
                         ModuleIdentity { "A,]", "Maker", "1.0", "" } },
        // The class's vendor fills in for a missing factory vendor; an empty version
        // keeps the module's.
        ModuleInfoCase { "classFillsGaps",
                         R"({"Version": "3.1", "Classes": [{"Category": "Audio Module Class", "Name": "E", "Version": "", "Vendor": "V"}]})",
                         ModuleIdentity { "E", "V", "3.1", "" } },
        ModuleInfoCase { "araOnly", R"({"Classes": [{"Category": "ARA Main Factory Class", "Name": "Only ARA"}]})",
                         ModuleIdentity { "", "", "", "Only ARA" } },
        ModuleInfoCase { "emptyObject", "{}", ModuleIdentity {} },
        ModuleInfoCase { "byteOrderMark", juce::String (juce::CharPointer_UTF8 ("\xef\xbb\xbf")) + R"({"Version": "2"})",
                         ModuleIdentity { "", "", "2", "" } },
        ModuleInfoCase { "notAnObject", "[1, 2]", std::nullopt },
        ModuleInfoCase { "malformed", R"({"Version": )", std::nullopt },
        ModuleInfoCase { "emptyFile", "", std::nullopt },
        // Nested far enough to overflow a recursive parser's stack.
        ModuleInfoCase { "deeplyNested", "{\"Classes\": " + deepArray (200000) + "}", std::nullopt },
        ModuleInfoCase { "nestedWithinBound", "{\"Classes\": " + deepArray (plugins::maxJsonNesting - 1) + ", \"Version\": \"4\"}",
                         ModuleIdentity { "", "", "4", "" } },
        ModuleInfoCase { "bracketsInStringsDoNotCount", "{\"Version\": \"" + juce::String::repeatedString ("[", 1000) + "\"}",
                         ModuleIdentity { "", "", juce::String::repeatedString ("[", 1000), "" } },
        ModuleInfoCase { "atTheSizeCap", paddedToSize (plugins::maxModuleInfoBytes), ModuleIdentity { "", "", "1.0", "" } },
        ModuleInfoCase { "overTheSizeCap", paddedToSize (plugins::maxModuleInfoBytes + 1), std::nullopt }),
    [] (const auto& testCase) { return std::string (testCase.param.label); });

TEST (ModuleInfoFiles, MissingFileAndBuiltBundle)
{
    vexmora::test::TempFolder temp;
    EXPECT_FALSE (plugins::readModuleInfoJson (temp / "None.vst3").has_value());
    // This bundle's module can be probed in-process, but the file reader gives nothing for it: it
    // does not fall back on loading the module.
    EXPECT_FALSE (plugins::readModuleInfoJson (vexmora::test::testModuleBundle ("AraOnly")).has_value());

    // The built bundle's file (with trailing commas) says what its module says.
    const auto fromFile = plugins::readModuleInfoJson (vexmora::test::testModuleBundle ("Full"));
    // Stops the test here, as the next line dereferences the optional.
    ASSERT_TRUE (fromFile.has_value());
    EXPECT_EQ (*fromFile, vexmora::test::fullModuleIdentity);
}

//---------------------------------------------------------------------------------------------
struct CommaCase
{
    const char* label;
    // Given as UTF-8, and not necessarily complete JSON: the function works on the text, before
    // any parsing.
    const char* input;
    const char* expected;

    friend void PrintTo (const CommaCase& c, std::ostream* os) { *os << c.label; }
};

class TrailingCommas : public testing::TestWithParam<CommaCase>
{
};

TEST_P (TrailingCommas, AreRemovedOutsideStrings)
{
    const auto& c = GetParam();
    // The explicit UTF-8 pointers matter for the "nonAsciiKept" row, since juce::String's plain
    // char constructor is meant for ASCII only.
    EXPECT_EQ (plugins::removeTrailingJsonCommas (juce::CharPointer_UTF8 (c.input)), juce::String (juce::CharPointer_UTF8 (c.expected)));
}

// A comma goes only if the next character after optional whitespace is a closing bracket or brace,
// and the whitespace itself stays. Strings have to be followed exactly. In
// "afterEscapedQuoteStillInString" the backslash escapes the quote, so the first ",]" is still
// text and only the last comma goes. In "afterEscapedBackslashStringEnds" the two backslashes are
// a pair, so the quote after them closes the string and the comma behind it goes. A comma with
// nothing but whitespace after it is left alone.
INSTANTIATE_TEST_SUITE_P (
    Texts,
    TrailingCommas,
    testing::Values (
        CommaCase { "beforeBrace", R"({"a": 1,})", R"({"a": 1})" },
        CommaCase { "beforeBracketAfterWhitespace", "[1, 2,\r\n\t ]", "[1, 2\r\n\t ]" },
        CommaCase { "nested", R"({"a": [1, {"b": 2,},], })", R"({"a": [1, {"b": 2}] })" },
        CommaCase { "betweenMembersKept", R"({"a": 1, "b": 2})", R"({"a": 1, "b": 2})" },
        CommaCase { "insideStringKept", R"(["A,]", "x,}"])", R"(["A,]", "x,}"])" },
        CommaCase { "afterEscapedQuoteStillInString", R"(["q\",]",])", R"(["q\",]"])" },
        CommaCase { "afterEscapedBackslashStringEnds", R"(["q\\",])", R"(["q\\"])" },
        CommaCase { "atTheEndKept", "[1],  \n", "[1],  \n" },
        CommaCase { "nonAsciiKept", "[\"\xc3\xbc\xe2\x9c\x93,]\",]", "[\"\xc3\xbc\xe2\x9c\x93,]\"]" },
        CommaCase { "empty", "", "" }),
    [] (const auto& testCase) { return std::string (testCase.param.label); });

//---------------------------------------------------------------------------------------------
struct ResolveCase
{
    const char* label;
    // Passed in rather than taken from the running system, so both platforms' rules are tested on
    // either one.
    ModulePlatform platform;
    const char* create; // file to create below the temporary folder, or "" for none
    const char* folder; // folder to create, or "" for none
    const char* path;   // the path given
    // Equal to the path given where no mapping applies.
    const char* result; // the expected result, relative to the temporary folder

    friend void PrintTo (const ResolveCase& c, std::ostream* os) { *os << c.label; }
};

class CodeFileRules : public testing::TestWithParam<ResolveCase>
{
};

TEST_P (CodeFileRules, MapBundleToCodeFile)
{
    const auto& c = GetParam();
    vexmora::test::TempFolder temp;
    // Creates a bundle folder with nothing in it, for the row where the folder exists but its code
    // does not.
    if (*c.folder != 0)
    {
        ASSERT_TRUE ((temp / c.folder).createDirectory().wasOk());
    }
    if (*c.create != 0)
        vexmora::test::writeText (temp / c.create, "code");

    EXPECT_EQ (plugins::resolveVst3CodeFile (temp / c.path, c.platform), temp / c.result);
}

// The code file takes the bundle's name without its last extension, so "My.Editor.vst3" leads to
// "My.Editor.so"; the extension is recognised in upper case too. The path comes back unchanged if
// the bundle has no code for the asked platform, the folder lacks the extension, the path is
// already a file, or nothing exists there. A returned path is therefore no proof that a code file
// exists, and callers must still expect loading to fail. On Windows "E.vst3" can be either a
// bundle folder or the module itself, so the name alone does not decide.
INSTANTIATE_TEST_SUITE_P (
    Layouts,
    CodeFileRules,
    testing::Values (
        ResolveCase { "linuxBundle", ModulePlatform::linuxX64, "E.vst3/Contents/x86_64-linux/E.so", "", "E.vst3",
                      "E.vst3/Contents/x86_64-linux/E.so" },
        ResolveCase { "linuxUpperCaseExtension", ModulePlatform::linuxX64, "E.VST3/Contents/x86_64-linux/E.so", "", "E.VST3",
                      "E.VST3/Contents/x86_64-linux/E.so" },
        ResolveCase { "linuxDottedName", ModulePlatform::linuxX64, "My.Editor.vst3/Contents/x86_64-linux/My.Editor.so", "",
                      "My.Editor.vst3", "My.Editor.vst3/Contents/x86_64-linux/My.Editor.so" },
        ResolveCase { "linuxBundleWithoutCode", ModulePlatform::linuxX64, "", "E.vst3", "E.vst3", "E.vst3" },
        ResolveCase { "linuxWindowsLayoutIgnored", ModulePlatform::linuxX64, "E.vst3/Contents/x86_64-win/E.vst3", "", "E.vst3", "E.vst3" },
        ResolveCase { "linuxFolderWithoutExtension", ModulePlatform::linuxX64, "E/Contents/x86_64-linux/E.so", "", "E", "E" },
        ResolveCase { "linuxFileGivenDirectly", ModulePlatform::linuxX64, "lib/E.so", "", "lib/E.so", "lib/E.so" },
        ResolveCase { "missingPath", ModulePlatform::linuxX64, "", "", "Gone.vst3", "Gone.vst3" },
        ResolveCase { "windowsBundle", ModulePlatform::windowsX64, "E.vst3/Contents/x86_64-win/E.vst3", "", "E.vst3",
                      "E.vst3/Contents/x86_64-win/E.vst3" },
        ResolveCase { "windowsLinuxLayoutIgnored", ModulePlatform::windowsX64, "E.vst3/Contents/x86_64-linux/E.so", "", "E.vst3", "E.vst3" },
        ResolveCase { "windowsSingleFileModule", ModulePlatform::windowsX64, "E.vst3", "", "E.vst3", "E.vst3" }),
    [] (const auto& testCase) { return std::string (testCase.param.label); });

TEST (CodeFileRules, EntryPointsPerPlatform)
{
    // These are the exported names that FactoryNeedsTheModuleEntryFirst looks up by hand; a wrong
    // spelling would leave the entry or exit unfound in a module.
    const auto linuxEntry = plugins::moduleEntryPoints (ModulePlatform::linuxX64);
    const auto windowsEntry = plugins::moduleEntryPoints (ModulePlatform::windowsX64);
    EXPECT_STREQ (linuxEntry.entry, "ModuleEntry");
    EXPECT_STREQ (linuxEntry.exit, "ModuleExit");
    EXPECT_STREQ (windowsEntry.entry, "InitDll");
    EXPECT_STREQ (windowsEntry.exit, "ExitDll");
    // Ties the platform chosen in the code under test to the one the test support assumes for this
    // build.
    EXPECT_EQ (plugins::thisModulePlatform(), vexmora::test::thisSystem);
}
} // namespace
