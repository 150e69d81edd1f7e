/*
 * Runs the built program, and calls some of its functions directly, to check where the device file
 * is installed, what is printed and which exit code comes back. Most tests build a throwaway home,
 * put a copy of the program in a temporary folder, write the device and a Library.cfg, and only
 * then start the program, because the run reads what lies there at that moment. The helpers
 * prepare those two places; the tests then look at the files left behind. The last test covers a
 * start that ends early because its X display does not answer.
 */
#include "platform/live-preferences.h"
#include "shell/device-installer.h"
#include "storage/live-folders.h"
#include "support/built-program.h"
#include "support/test-support.h"
#include "unused-display.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

using vexmora::test::builtProgram;
using vexmora::test::runToEnd;
using vexmora::test::runToEndWithOutput;
using vexmora::test::ScopedHome;
using vexmora::test::TempFolder;
using vexmora::test::writeText;

namespace
{
// A copy of the program in its own folder (a hard link when the file system allows), so the
// test decides whether a device file lies beside it.
juce::File placeProgram (const juce::File& folder)
{
    // Keeps the built program's file name, so messages and the recorded path look as they do for
    // the real program.
    auto target = folder.getChildFile (builtProgram().getFileName());
    // The folder has to exist before the link is made, or both the link and the copy would fail.
    folder.createDirectory();
    // The overload with an error code reports failure instead of throwing, so a temporary folder
    // on another file system leads to the copy below and not to a failed test. A hard link shares
    // its bytes with the built program: tests may write beside the returned file but must not
    // write into it.
    std::error_code error;
    std::filesystem::create_hard_link (builtProgram().getFullPathName().toStdString(), target.getFullPathName().toStdString(), error);
    if (error)
        builtProgram().copyFileTo (target);
    // The libraries the Windows program loads from its own folder (libsoxr.dll).
    for (const auto& library : builtProgram().getParentDirectory().findChildFiles (juce::File::findFiles, false, "*.dll"))
        library.copyFileTo (folder.getChildFile (library.getFileName()));
    // Callers use this path both to start the program and, through getSiblingFile, to put the
    // device beside it.
    return target;
}

// The library's folder is projectParent joined with name, so "Libraries" and "User Library" mean
// Libraries/User Library. Both values go into the XML unescaped, which suits plain paths and lets
// a test pass a name such as "../../escaped" through unchanged.
void writeLibraryCfg (const ScopedHome& home, const juce::File& projectParent, const juce::String& name)
{
    writeText (home.appDataFolder().getChildFile ("Ableton/Live 12.1/Preferences/Library.cfg"),
               "<Ableton><UserLibrary><LibraryProject><ProjectPath Value=\"" + projectParent.getFullPathName()
                   + "\"/><ProjectName Value=\"" + name + "\"/></LibraryProject></UserLibrary></Ableton>");
}
} // namespace

TEST (DeviceInstaller, CopiesTheDeviceAndRecordsTheExecutable)
{
    // Supplies the preferences, Music and Documents folders that this test fills and inspects.
    ScopedHome home;
    TempFolder programs;
    auto program = placeProgram (programs.path());
    writeText (program.getSiblingFile ("Vexmora.amxd"), "device v2");
    auto libraries = home.home().getChildFile ("Libraries");
    libraries.createDirectory();
    // Must be written before the run, since it is what steers the device to Libraries and away
    // from the default library.
    writeLibraryCfg (home, libraries, "User Library");

    // The installer adds the Presets/Audio Effects/Max Audio Effect part to the library folder
    // itself.
    auto target = libraries.getChildFile ("User Library/Presets/Audio Effects/Max Audio Effect/Vexmora.amxd");
    writeText (target, "device v1"); // an older copy is overwritten

    const auto run = runToEndWithOutput ({ program.getFullPathName(), "--install-device" });
    EXPECT_EQ (run.exitCode, 0);
    // The sentence names the folder that received the device, not the full path of the file.
    EXPECT_TRUE (run.output.contains ("Installed Vexmora.amxd in " + target.getParentDirectory().getFullPathName() + ".")) << run.output;
    EXPECT_EQ (target.loadFileAsString(), juce::String ("device v2"));
    // The comparison is exact, so the record holds the path of the started copy and nothing else,
    // not even a line ending.
    EXPECT_EQ (home.musicFolder().getChildFile ("Vexmora/helper-app.txt").loadFileAsString(), program.getFullPathName());
}

// No device file is written beside the program here, and that absence is the whole setup.
TEST (DeviceInstaller, FailsWithoutTheDeviceBesideTheExecutable)
{
    ScopedHome home;
    TempFolder programs;
    auto program = placeProgram (programs.path());
    // "--install-device" inside a longer argument still selects the installer.
    const auto run = runToEndWithOutput ({ program.getFullPathName(), "x--install-device=yes" });
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_TRUE (run.output.contains ("Vexmora.amxd was not installed: there is no Vexmora.amxd beside")) << run.output;
    // A failed install leaves no empty Presets folders in the default library either.
    EXPECT_FALSE (home.home().getChildFile ("Documents/Ableton/User Library/Presets").exists());
}

// Without a usable Library.cfg the device goes to the default User Library, and the one line
// says why: no Live found, or a project name that would climb out of its folder (refused).
TEST (DeviceInstaller, SaysWhyItUsedTheDefaultLibrary)
{
    struct Case
    {
        const char* name;
        const char* projectName; // nullptr: no Library.cfg at all
        const char* said;
    };
    for (const auto& c : { Case { "no Live", nullptr, "No Live preferences were found" },
                           Case { "name leaving its folder", "../../escaped", "names no usable User Library" } })
    {
        SCOPED_TRACE (c.name);
        ScopedHome home;
        TempFolder programs;
        auto program = placeProgram (programs.path());
        writeText (program.getSiblingFile ("Vexmora.amxd"), "device");
        // Two levels deep on purpose: "../../escaped" from Libraries/Deep climbs to the home
        // itself, so a followed name would show up as home/escaped, which is checked below.
        auto libraries = home.home().getChildFile ("Libraries/Deep");
        libraries.createDirectory();
        if (c.projectName != nullptr)
            writeLibraryCfg (home, libraries, c.projectName);

        const auto run = runToEndWithOutput ({ program.getFullPathName(), "--install-device" });
        EXPECT_EQ (run.exitCode, 0);
        EXPECT_FALSE (home.home().getChildFile ("escaped").exists());
        EXPECT_TRUE (home.home().getChildFile ("Documents/Ableton/User Library/Presets/Audio Effects/Max Audio Effect/Vexmora.amxd").existsAsFile());
        EXPECT_TRUE (run.output.contains (c.said)) << run.output;
        // trim removes the final line ending, so a line feed that is still found means a second
        // line was printed.
        EXPECT_EQ (run.output.trim().indexOfChar ('\n'), -1) << "one line: " << run.output;
    }
}

// Calls installDevice in this process with explicit folders, so neither a started program nor a
// scoped home is needed. The executable is a plain text file, as it is never run.
TEST (DeviceInstaller, FallsBackToDocumentsAndUsesTheLegacyMusicFolder)
{
    TempFolder temp;
    auto executable = temp / "bin/Vexmora";
    writeText (executable, "program");
    writeText (executable.getSiblingFile ("Vexmora.amxd"), "device");
    auto music = temp / "Music";
    // With only this folder present, helper-app.txt goes into it, and no Vexmora folder is created
    // next to it.
    ASSERT_TRUE (music.getChildFile ("Corvane").createDirectory().wasOk());

    auto userLibrary = temp / "Documents/Ableton/User Library";
    EXPECT_TRUE (vexmora::shell::installDevice (executable, userLibrary, music).installed);
    EXPECT_TRUE (userLibrary.getChildFile ("Presets/Audio Effects/Max Audio Effect/Vexmora.amxd").existsAsFile());
    EXPECT_EQ (music.getChildFile ("Corvane/helper-app.txt").loadFileAsString(), executable.getFullPathName());
    EXPECT_FALSE (music.getChildFile ("Vexmora").exists());

    // A User Library that cannot be created (a file stands in its way) fails; the path is still recorded.
    writeText (temp / "blocked", "a file");
    const auto blocked = vexmora::shell::installDevice (executable, temp / "blocked/User Library", music);
    EXPECT_FALSE (blocked.installed);
    EXPECT_TRUE (blocked.line.contains ("could not be created")) << blocked.line;
}

// A damaged or hostile Library.cfg names no library, for every reader of it: the device
// installer (run as the program), the User Library the window looks in, and Live's own folders
// of the commit destination. Nothing hangs on a FIFO, nothing recurses, no value is half-read.
TEST (DeviceInstaller, AHostileLibraryCfgNamesNoLibraryForAnyReader)
{
    struct Case
    {
        const char* name;
        // Receives the path of the Library.cfg to create and the folder that a believed entry
        // would point into.
        std::function<void (const juce::File& cfg, const juce::String& projectPath)> write;
    };
    const auto entry = [] (const juce::String& path, const juce::String& name) { return "<UserLibrary><LibraryProject><ProjectPath Value=\"" + path + "\"/><ProjectName Value=\"" + name + "\"/></LibraryProject></UserLibrary>"; };
    // Captures body by value because the returned function runs later, in the loop, when the
    // argument is gone.
    const auto text = [] (const juce::String& body) { return [body] (const juce::File& cfg, const juce::String&) { writeText (cfg, body); }; };
    const Case cases[] = {
        { "FIFO", [] (const juce::File& cfg, const juce::String&) {
             // The FIFO is made directly and not through writeText, so its folder is created
             // first. A failed ASSERT here leaves only this lambda; the test itself goes on.
             ASSERT_TRUE (cfg.getParentDirectory().createDirectory().wasOk());
             ASSERT_TRUE (vexmora::test::makeFifo (cfg));
         } },
        { "100,000 elements deep before the library", [=] (const juce::File& cfg, const juce::String& path) { writeText (cfg, "<Ableton>" + juce::String::repeatedString ("<A>", 100000) + entry (path, "Lib") + "</Ableton>"); } },
        { "100,000 elements deep inside the library", [] (const juce::File& cfg, const juce::String& path) {
             // The path and name are complete and readable, but the elements after them are never
             // closed. A reader that stopped at the first values it found would accept this
             // library.
             writeText (cfg, "<Ableton><UserLibrary><ProjectPath Value=\"" + path + "\"/><ProjectName Value=\"Lib\"/>"
                                 + juce::String::repeatedString ("<A>", 100000));
         } },
        { "28 MB of unfinished elements", text (juce::String::repeatedString ("<UserLibraryX ", 2000000)) },
        { "unknown entity in the name", [=] (const juce::File& cfg, const juce::String& path) { writeText (cfg, "<Ableton>" + entry (path, "&foo;") + "</Ableton>"); } },
        { "bare ampersand in the name", [=] (const juce::File& cfg, const juce::String& path) { writeText (cfg, "<Ableton>" + entry (path, "A & B; C") + "</Ableton>"); } },
        { "unknown entity before the library", [=] (const juce::File& cfg, const juce::String& path) { writeText (cfg, "<Ableton><Note>&foo;</Note>" + entry (path, "Lib") + "</Ableton>"); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        if (juce::String (c.name) == "FIFO" && ! vexmora::test::systemHasFifos())
            continue;
        ScopedHome home;
        auto libraries = home.home().getChildFile ("Libraries");
        ASSERT_TRUE (libraries.createDirectory().wasOk());
        const auto ableton = home.appDataFolder().getChildFile ("Ableton");
        const auto documents = home.home().getChildFile ("Documents");
        // Every case puts its file at the same place, so the three readers below meet the same
        // input.
        c.write (ableton.getChildFile ("Live 12.1/Preferences/Library.cfg"), libraries.getFullPathName());

        EXPECT_EQ (vexmora::platform::findUserLibrary (ableton, documents), documents.getChildFile ("Ableton/User Library"));
        // Two folders are what remains when Library.cfg contributes none; a third would mean that
        // its entry was believed.
        EXPECT_EQ (vexmora::storage::liveOwnFolders (ableton, documents).size(), 2u);

        TempFolder programs;
        auto program = placeProgram (programs.path());
        writeText (program.getSiblingFile ("Vexmora.amxd"), "device");
        const auto run = runToEndWithOutput ({ program.getFullPathName(), "--install-device" });
        EXPECT_EQ (run.exitCode, 0);
        // This wording differs from "No Live preferences were found": the file was noticed and
        // then refused.
        EXPECT_TRUE (run.output.contains ("names no usable User Library")) << run.output;
        EXPECT_TRUE (documents.getChildFile ("Ableton/User Library/Presets/Audio Effects/Max Audio Effect/Vexmora.amxd").existsAsFile());
        // Libraries starts out empty and is searched recursively, so a folder made under a
        // shortened or altered name is caught too, whatever that name is.
        EXPECT_TRUE (libraries.findChildFiles (juce::File::findFilesAndDirectories, true).isEmpty()) << "a half-read library name was used";
    }
}

#if ! defined(_WIN32) // an X display: Linux-only
// A display that does not answer ends the program with a sentence and exit code 1, before any
// window, socket or lock is made.
TEST (AppStart, RefusesADisplayThatDoesNotAnswer)
{
    ScopedHome home;
    const auto display = unusedDisplay();
    // env sets both variables for the started program only and leaves this process alone. The
    // process id in the instance name keeps test processes running at the same time apart.
    const auto run = runToEndWithOutput ({ "/usr/bin/env", "DISPLAY=" + display, "VEXMORA_INSTANCE=no-display-" + juce::String (vexmora::test::currentProcessId()),
                                           builtProgram().getFullPathName() });
    EXPECT_EQ (run.exitCode, 1) << run.output;
    EXPECT_TRUE (run.output.contains ("cannot open display " + display)) << run.output;
    // The same sentence must reach the log file, for a start where nobody sees the console output.
    const auto log = home.musicFolder().getChildFile ("Vexmora/diagnostics/vexmora.log").loadFileAsString();
    EXPECT_TRUE (log.contains ("cannot open display " + display)) << log;
}
#endif
