#include "shell/device-installer.h"
#include "support/test-support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using vexmora::test::ScopedHome;
using vexmora::test::TempFolder;
using vexmora::test::writeText;

namespace
{
juce::File builtProgram()
{
    return vexmora::test::buildFolder().getChildFile ("bin/Vexmora");
}

// A copy of the program in its own folder (a hard link when the file system allows), so the
// test decides whether a device file lies beside it.
juce::File placeProgram (const juce::File& folder)
{
    auto target = folder.getChildFile ("Vexmora");
    folder.createDirectory();
    if (::link (builtProgram().getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        builtProgram().copyFileTo (target);
    return target;
}

int runToEnd (const juce::StringArray& args, int timeoutMs = 30000)
{
    juce::ChildProcess child;
    if (! child.start (args, 0))
        return -1;
    if (! child.waitForProcessToFinish (timeoutMs))
    {
        child.kill();
        return -2;
    }
    return (int) child.getExitCode();
}

void writeLibraryCfg (const ScopedHome& home, const juce::File& projectParent, const juce::String& name)
{
    writeText (home.appDataFolder().getChildFile ("Ableton/Live 12.1/Preferences/Library.cfg"),
               "<Ableton><UserLibrary><LibraryProject><ProjectPath Value=\"" + projectParent.getFullPathName()
                   + "\"/><ProjectName Value=\"" + name + "\"/></LibraryProject></UserLibrary></Ableton>");
}
} // namespace

TEST (DeviceInstaller, CopiesTheDeviceAndRecordsTheExecutable)
{
    ScopedHome home;
    TempFolder programs;
    auto program = placeProgram (programs.path());
    writeText (program.getSiblingFile ("Vexmora.amxd"), "device v2");
    auto libraries = home.home().getChildFile ("Libraries");
    libraries.createDirectory();
    writeLibraryCfg (home, libraries, "User Library");

    auto target = libraries.getChildFile ("User Library/Presets/Audio Effects/Max Audio Effect/Vexmora.amxd");
    writeText (target, "device v1"); // an older copy is overwritten

    EXPECT_EQ (runToEnd ({ program.getFullPathName(), "--install-device" }), 0);
    EXPECT_EQ (target.loadFileAsString(), juce::String ("device v2"));
    EXPECT_EQ (home.musicFolder().getChildFile ("Vexmora/helper-app.txt").loadFileAsString(), program.getFullPathName());
}

TEST (DeviceInstaller, FailsWithoutTheDeviceBesideTheExecutable)
{
    ScopedHome home;
    TempFolder programs;
    auto program = placeProgram (programs.path());
    // "--install-device" inside a longer argument still selects the installer.
    EXPECT_EQ (runToEnd ({ program.getFullPathName(), "x--install-device=yes" }), 1);
    EXPECT_FALSE (home.home().getChildFile ("Documents/Ableton/User Library/Presets").exists());
}

TEST (DeviceInstaller, FallsBackToDocumentsAndUsesTheLegacyMusicFolder)
{
    TempFolder temp;
    auto executable = temp / "bin/Vexmora";
    writeText (executable, "program");
    writeText (executable.getSiblingFile ("Vexmora.amxd"), "device");
    auto music = temp / "Music";
    ASSERT_TRUE (music.getChildFile ("Corvane").createDirectory().wasOk());

    auto userLibrary = temp / "Documents/Ableton/User Library";
    EXPECT_TRUE (installDevice (executable, userLibrary, music));
    EXPECT_TRUE (userLibrary.getChildFile ("Presets/Audio Effects/Max Audio Effect/Vexmora.amxd").existsAsFile());
    EXPECT_EQ (music.getChildFile ("Corvane/helper-app.txt").loadFileAsString(), executable.getFullPathName());
    EXPECT_FALSE (music.getChildFile ("Vexmora").exists());

    // A User Library that cannot be created (a file stands in its way) fails; the path is still recorded.
    writeText (temp / "blocked", "a file");
    EXPECT_FALSE (installDevice (executable, temp / "blocked/User Library", music));
}

TEST (SingleInstance, ASecondOrdinaryStartEndsAtOnceAndTheFirstQuitsOnSigterm)
{
    ScopedHome home;
    auto log = home.musicFolder().getChildFile ("Vexmora/diagnostics/vexmora.log");

    pid_t first = ::fork();
    ASSERT_GE (first, 0);
    if (first == 0)
    {
        ::execl (builtProgram().getFullPathName().toRawUTF8(), "Vexmora", (char*) nullptr);
        ::_exit (127);
    }

    for (int i = 0; i < 200 && ! log.loadFileAsString().contains ("started"); ++i)
        juce::Thread::sleep (50);
    ASSERT_TRUE (log.loadFileAsString().contains ("started")) << "the first instance did not start";

    EXPECT_EQ (runToEnd ({ builtProgram().getFullPathName() }), 0);
    EXPECT_EQ (log.loadFileAsString().indexOf ("started"), log.loadFileAsString().lastIndexOf ("started"));

    ::kill (first, SIGTERM);
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 200 && done == 0; ++i)
    {
        done = ::waitpid (first, &status, WNOHANG);
        if (done == 0)
            juce::Thread::sleep (50);
    }
    if (done == 0)
    {
        ::kill (first, SIGKILL);
        ::waitpid (first, &status, 0);
        FAIL() << "the first instance did not quit on SIGTERM";
    }
    EXPECT_TRUE (WIFEXITED (status));
    EXPECT_EQ (WEXITSTATUS (status), 0);
    EXPECT_TRUE (log.loadFileAsString().contains ("Vexmora stopped."));
}
