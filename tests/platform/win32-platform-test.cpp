// The platform layer's Windows calls that Wine carries out too, and the ones it cannot (another
// process's menu) against a window of this process.
#if defined(_WIN32)

#include "platform/child-process.h"
#include "platform/durable-file.h"
#include "platform/live-host.h"
#include "platform/live-process.h"
#include "platform/path-rules.h"
#include "platform/plugin-files.h"
#include "platform/pro-audio-scope.h"
#include "platform/process-control.h"
#include "platform/regular-file.h"
#include "platform/shared-memory-mapping.h"
#include "platform/system-theme.h"
#include "platform/win32-child-process-start.h"
#include "platform/win32-registry.h"
#include "platform/window-focus.h"
#include "platform/window-system.h"
#include "support/message-loop.h"
#include "support/test-support.h"

#include <gtest/gtest.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include "support/windows-headers.h"

#include <tlhelp32.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

namespace platform = vexmora::platform;
using vexmora::test::TempFolder;

namespace
{
// Wine answers some calls otherwise than Windows does; the tests say where, and check each.
bool runningUnderWine()
{
    const auto ntdll = ::GetModuleHandleW (L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress (ntdll, "wine_get_version") != nullptr;
}

// The process that started the process with the id; 0 when unknown.
int parentOf (int pid)
{
    HANDLE snapshot = ::CreateToolhelp32Snapshot (TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry {};
    entry.dwSize = sizeof (entry);
    int parent = 0;
    for (BOOL more = ::Process32FirstW (snapshot, &entry); snapshot != INVALID_HANDLE_VALUE && more && parent == 0;
         more = ::Process32NextW (snapshot, &entry))
        if ((int) entry.th32ProcessID == pid)
            parent = (int) entry.th32ParentProcessID;
    if (snapshot != INVALID_HANDLE_VALUE)
        ::CloseHandle (snapshot);
    return parent;
}

// A program of the build started with the arguments and left running, ended with the object.
class RunningProgram
{
public:
    RunningProgram (const juce::File& program, const juce::String& arguments)
    {
        std::wstring commandLine = ("\"" + program.getFullPathName() + "\" " + arguments).toWideCharPointer();
        STARTUPINFOW startup {};
        startup.cb = sizeof (startup);
        // No console at all: under Wine a console of its own is a conhost process, which a kill of
        // the program while it was still starting leaves behind holding the test's output.
        started = ::CreateProcessW (program.getFullPathName().toWideCharPointer(), commandLine.data(), nullptr, nullptr, FALSE,
                                    DETACHED_PROCESS, nullptr, nullptr, &startup, &info)
                  != FALSE;
    }
    ~RunningProgram()
    {
        end();
        if (started)
        {
            ::CloseHandle (info.hThread);
            ::CloseHandle (info.hProcess);
        }
    }
    RunningProgram (const RunningProgram&) = delete;
    RunningProgram& operator= (const RunningProgram&) = delete;

    bool isRunning() const { return started && ::WaitForSingleObject (info.hProcess, 0) == WAIT_TIMEOUT; }
    int pid() const { return started ? (int) info.dwProcessId : 0; }
    HANDLE process() const { return info.hProcess; }
    void end()
    {
        if (isRunning())
        {
            ::TerminateProcess (info.hProcess, 1);
            ::WaitForSingleObject (info.hProcess, 10000);
        }
    }

private:
    PROCESS_INFORMATION info {};
    bool started = false;
};
juce::String systemFile (const wchar_t* name)
{
    wchar_t folder[MAX_PATH] {};
    ::GetSystemDirectoryW (folder, MAX_PATH);
    return juce::File (juce::String (folder)).getChildFile (juce::String (name)).getFullPathName();
}

juce::String regionName()
{
    return "Local\\Vexmora.Test" + juce::String (vexmora::test::currentProcessId()) + juce::String::toHexString (juce::Random().nextInt64());
}
} // namespace

TEST (WindowsSharedMemory, TwoMappingsOfOneNameShareTheBytesAndTheObjectEndsWithTheLastClose)
{
    const auto name = regionName();
    juce::String error;
    {
        platform::SharedMemoryMapping owner, peer;
        ASSERT_TRUE (owner.createOrOpen (name, 4096, error)) << error;
        EXPECT_TRUE (owner.ownsName());
        ASSERT_TRUE (peer.openExisting (name, 4096, error)) << error;
        EXPECT_FALSE (peer.ownsName());
        static_cast<char*> (owner.data())[100] = 42;
        EXPECT_EQ (static_cast<char*> (peer.data())[100], 42);

        owner.close(); // the peer still holds the object
        platform::SharedMemoryMapping late;
        ASSERT_TRUE (late.openExisting (name, 4096, error)) << error;
        EXPECT_EQ (static_cast<char*> (late.data())[100], 42);
    }
    platform::SharedMemoryMapping after;
    EXPECT_FALSE (after.openExisting (name, 4096, error));
    EXPECT_TRUE (error.startsWith ("OpenFileMappingW failed (")) << error;
    EXPECT_EQ (after.data(), nullptr);
}

TEST (WindowsSharedMemory, RefusesAnEmptyNameAndASizeBeyondTheObject)
{
    platform::SharedMemoryMapping mapping;
    juce::String error;
    EXPECT_FALSE (mapping.createOrOpen ("Local\\", 4096, error));
    EXPECT_EQ (error, "invalid shared region name");

    const auto name = regionName();
    platform::SharedMemoryMapping small, big;
    ASSERT_TRUE (small.createOrOpen (name, 4096, error)) << error;
    EXPECT_FALSE (big.openExisting (name, 1 << 20, error));
    EXPECT_TRUE (error.startsWith ("MapViewOfFile failed (")) << error;
    EXPECT_EQ (big.data(), nullptr);
}

TEST (WindowsRegistry, ReadsOnlyADwordValue)
{
    const std::wstring key = L"Software\\Vexmora Tests\\" + std::to_wstring (::GetCurrentProcessId());
    HKEY opened = nullptr;
    ASSERT_EQ (::RegCreateKeyExW (HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &opened, nullptr), ERROR_SUCCESS);
    const DWORD one = 1, zero = 0;
    ::RegSetValueExW (opened, L"One", 0, REG_DWORD, reinterpret_cast<const BYTE*> (&one), sizeof (one));
    ::RegSetValueExW (opened, L"Zero", 0, REG_DWORD, reinterpret_cast<const BYTE*> (&zero), sizeof (zero));
    ::RegSetValueExW (opened, L"Text", 0, REG_SZ, reinterpret_cast<const BYTE*> (L"1"), 4);
    ::RegCloseKey (opened);

    EXPECT_EQ (platform::readCurrentUserDword (key, L"One"), 1ul);
    EXPECT_EQ (platform::readCurrentUserDword (key, L"Zero"), 0ul);
    EXPECT_EQ (platform::readCurrentUserDword (key, L"Text"), std::nullopt);
    EXPECT_EQ (platform::readCurrentUserDword (key, L"Missing"), std::nullopt);
    EXPECT_EQ (platform::readCurrentUserDword (key + L"\\Missing", L"One"), std::nullopt);
    ::RegDeleteTreeW (HKEY_CURRENT_USER, L"Software\\Vexmora Tests");
}

// A fresh Wine prefix has no theme value: the theme is then unnamed (and not light).
TEST (WindowsRegistry, TheThemeFollowsTheUsersValueAndIsUnnamedWithoutOne)
{
    using platform::SystemTheme;
    platform::setSystemUsesLightThemeOverride (-1);
    const auto value = platform::readCurrentUserDword (L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                                                       L"SystemUsesLightTheme");
    EXPECT_EQ (platform::systemTheme(), ! value.has_value() ? SystemTheme::unnamed : *value != 0 ? SystemTheme::light
                                                                                                 : SystemTheme::dark);
    EXPECT_EQ (platform::systemUsesLightTheme(), value.has_value() && *value != 0);
}

TEST (WindowsProAudio, TheScopeEntersAndLeavesOnItsThread)
{
    for (int round = 0; round < 2; ++round) // leaving must make entering again possible
    {
        const platform::ProAudioScope scope;
        EXPECT_TRUE (scope.entered());
    }
}

TEST (WindowsChildProcess, OutcomesOfACommandInterpreterChild)
{
    const auto cmd = systemFile (L"cmd.exe");
    struct Case
    {
        const char* name;
        const char* command;
        int limitMs;
        platform::ChildOutcome outcome;
        int exitCode;
        const char* output;
    };
    const Case cases[] = {
        { "exitCodeAndOutput", "echo one& exit 3", 10000, platform::ChildOutcome::exited, 3, "one\r\n" },
        { "standardErrorNotCaptured", "echo err 1>&2& echo out", 10000, platform::ChildOutcome::exited, 0, "out\r\n" },
        { "hangsSilently", "ping -n 30 127.0.0.1 >NUL", 300, platform::ChildOutcome::timedOut, -1, "" },
        // A helper it started keeps the pipe open after the child ended: the job ends it at the
        // limit. The limit is generous (a busy machine under Wine can take seconds to run cmd) and
        // the helper outlives it.
        { "helperHoldsThePipe", "start /b ping -n 90 127.0.0.1 & echo started", 10000, platform::ChildOutcome::exited, 0, "started\r\n" },
    };
    for (const auto& c : cases)
    {
        platform::ChildRunOptions options;
        options.timeLimitMs = c.limitMs;
        const auto run = platform::runChildProcess ({ cmd, "/c", c.command }, options);
        EXPECT_EQ (run.outcome, c.outcome) << c.name << ": " << run.error;
        EXPECT_EQ (run.exitCode, c.exitCode) << c.name;
        if (c.outcome == platform::ChildOutcome::exited)
        {
            EXPECT_TRUE (juce::String (run.output).startsWith (c.output)) << c.name << ": " << run.output;
        }
    }
}

// The job a child runs in ends it when the process that started it is killed, before that
// process could do anything about it: the test child has no watch on its parent of its own.
TEST (WindowsChildProcessChild, RunsAChildThatSleeps)
{
    const char* role = std::getenv ("VEXMORA_TEST_CHILD_ROLE");
    if (role == nullptr || std::string (role) != "job-parent")
        GTEST_SKIP() << "runs as a child of WindowsChildProcess.AChildDoesNotOutliveItsKilledParent";
    platform::ChildRunOptions options;
    options.timeLimitMs = 120000;
    platform::runChildProcess ({ vexmora::test::builtBinary ("vexmora-test-child").getFullPathName(), "sleep", "120000" }, options);
    platform::terminateSelf (0);
}

TEST (WindowsChildProcess, AChildDoesNotOutliveItsKilledParent)
{
    vexmora::test::setEnvironment ("VEXMORA_TEST_CHILD_ROLE", "job-parent");
    RunningProgram parent (juce::File::getSpecialLocation (juce::File::currentExecutableFile),
                           "--gtest_filter=WindowsChildProcessChild.RunsAChildThatSleeps");
    vexmora::test::setEnvironment ("VEXMORA_TEST_CHILD_ROLE", nullptr);
    ASSERT_TRUE (parent.isRunning());
    const auto childOfParent = [&parent] {
        for (const auto& p : platform::listProcesses())
            if (p.executableName.equalsIgnoreCase ("vexmora-test-child.exe") && parentOf (p.pid) == parent.pid())
                return p.pid;
        return 0;
    };
    int child = 0;
    for (int attempt = 0; attempt < 400 && child == 0; ++attempt, ::Sleep (50))
        child = childOfParent();
    ASSERT_NE (child, 0) << "the parent started no child within 20 s";
    parent.end(); // at once, as taskkill /F ends a program
    EXPECT_TRUE (vexmora::test::processEnds (child));
}

TEST (WindowsChildProcess, AMissingProgramFailsToStartWithAReason)
{
    const auto run = platform::runChildProcess ({ "C:\\no such folder\\nothing.exe" });
    EXPECT_EQ (run.outcome, platform::ChildOutcome::failedToStart);
    EXPECT_TRUE (run.error.contains ("CreateProcessW failed")) << run.error;
}

TEST (WindowsChildProcess, OnlyATransientStartFailureIsTriedOnceMoreAfterAPause)
{
    struct Case
    {
        const char* name;
        std::vector<unsigned long> attempts; // what each start attempt returns, in order
        int startsMade;
        unsigned long result;
    };
    const Case cases[] = {
        { "startsAtOnce", { 0 }, 1, 0 },
        { "transientThenStarts", { ERROR_INTERNAL_ERROR, 0 }, 2, 0 },
        { "transientTwice", { ERROR_INTERNAL_ERROR, ERROR_INTERNAL_ERROR, 0 }, 2, ERROR_INTERNAL_ERROR },
        { "transientThenMissing", { ERROR_INTERNAL_ERROR, ERROR_FILE_NOT_FOUND, 0 }, 2, ERROR_FILE_NOT_FOUND },
        { "missingIsFinal", { ERROR_FILE_NOT_FOUND, 0 }, 1, ERROR_FILE_NOT_FOUND },
        { "deniedIsFinal", { ERROR_ACCESS_DENIED, 0 }, 1, ERROR_ACCESS_DENIED },
    };
    for (const auto& c : cases)
    {
        int starts = 0, pauses = 0, pausesBeforeSecondStart = -1;
        const auto result = platform::win32::startRetryingTransientError (
            [&] {
                if (starts == 1)
                    pausesBeforeSecondStart = pauses;
                return c.attempts[(size_t) starts++];
            },
            [&] { ++pauses; });
        EXPECT_EQ (result, c.result) << c.name;
        EXPECT_EQ (starts, c.startsMade) << c.name;
        EXPECT_EQ (pauses, c.startsMade - 1) << c.name;
        if (c.startsMade == 2)
        {
            EXPECT_EQ (pausesBeforeSecondStart, 1) << c.name << ": the pause comes before the second attempt";
        }
    }
}

TEST (WindowsDurableFile, ReplacesAFileThatAReaderHoldsOpenAndKeepsItWhenTheHolderRefusesSharing)
{
    TempFolder temp;
    const auto file = temp / "state.json";
    ASSERT_TRUE (platform::replaceFileAtomically (file, "first", 5));

    {
        // A reader that lets others delete or rename (as JUCE's streams do) does not block a replace.
        HANDLE reader = ::CreateFileW (file.getFullPathName().toWideCharPointer(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE (reader, INVALID_HANDLE_VALUE);
        EXPECT_TRUE (platform::replaceFileAtomically (file, "second", 6));
        ::CloseHandle (reader);
    }
    EXPECT_EQ (file.loadFileAsString(), "second");

    HANDLE holder = ::CreateFileW (file.getFullPathName().toWideCharPointer(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE (holder, INVALID_HANDLE_VALUE);
    juce::String error;
    EXPECT_FALSE (platform::replaceFileAtomically (file, "third", 5, &error));
    EXPECT_TRUE (error.isNotEmpty());
    ::CloseHandle (holder);
    EXPECT_EQ (file.loadFileAsString(), "second");
    EXPECT_EQ (temp.path().getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 1);
    EXPECT_EQ (temp.path().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*.tmp*"), 0);
}

TEST (WindowsDurableFile, RenameCreateExclusivelyAndTimes)
{
    TempFolder temp;
    const auto a = temp / "a.txt", b = temp / "b.txt";
    EXPECT_EQ (platform::createFileExclusively (a), platform::ExclusiveCreate::created);
    EXPECT_EQ (platform::createFileExclusively (a), platform::ExclusiveCreate::alreadyExists);
    EXPECT_EQ (platform::createFileExclusively (temp / "missing/x.txt"), platform::ExclusiveCreate::failed);
    ASSERT_TRUE (b.replaceWithText ("old"));
    EXPECT_TRUE (platform::renameFile (a, b));
    EXPECT_FALSE (a.exists());
    EXPECT_EQ (b.getSize(), 0);
    EXPECT_TRUE (platform::syncFileToDisk (b));
    EXPECT_FALSE (platform::syncFileToDisk (a));

    vexmora::test::setModificationTimeMs (b, 1700000000123);
    EXPECT_EQ (platform::modificationTimeMs (b), 1700000000123);
    EXPECT_TRUE (platform::isWritableFolder (temp.path()));
    EXPECT_FALSE (platform::isWritableFolder (a));
    EXPECT_EQ (temp.path().getNumberOfChildFiles (juce::File::findFiles, "*"), 1); // the check left nothing
}

TEST (WindowsFileFailure, EachSystemErrorIsTheCauseTheUserCanActOn)
{
    // A full disk in particular must never be told as a name too long.
    const std::pair<DWORD, platform::FileFailure> cases[] = {
        { ERROR_SUCCESS, platform::FileFailure::none },
        { ERROR_PATH_NOT_FOUND, platform::FileFailure::missing },
        { ERROR_ACCESS_DENIED, platform::FileFailure::noPermission },
        { ERROR_DISK_FULL, platform::FileFailure::diskFull },
        { ERROR_HANDLE_DISK_FULL, platform::FileFailure::diskFull },
        { ERROR_FILE_TOO_LARGE, platform::FileFailure::diskFull },
        { ERROR_FILENAME_EXCED_RANGE, platform::FileFailure::nameTooLong },
        { ERROR_DIRECTORY, platform::FileFailure::notRegular },
        { ERROR_INVALID_FUNCTION, platform::FileFailure::other },
    };
    for (const auto& [error, failure] : cases)
    {
        ::SetLastError (error);
        EXPECT_EQ (platform::lastFileFailure(), failure) << error;
    }
}

TEST (WindowsVersionResource, ReadsASystemLibrarysStringsAndNothingOfAPlainFile)
{
    const auto info = platform::readVersionResource (juce::File (systemFile (L"kernel32.dll")));
    ASSERT_TRUE (info.has_value());
    EXPECT_TRUE (info->companyName.isNotEmpty());
    EXPECT_TRUE (info->fileVersion.isNotEmpty());
    EXPECT_EQ (info->fileVersion, info->fileVersion.trim());

    TempFolder temp;
    const auto plain = temp / "plain.vst3";
    ASSERT_TRUE (plain.replaceWithText ("not a binary"));
    EXPECT_FALSE (platform::readVersionResource (plain).has_value());
    EXPECT_FALSE (platform::readVersionResource (temp / "missing.vst3").has_value());
}

// A module built as a plug-in vendor builds it: the test module "Full" carries a resource with
// its company and file name; one built without carries none.
TEST (WindowsVersionResource, ReadsAModulesCompanyAndFileName)
{
    const auto testModule = [] (const juce::String& name) {
        return vexmora::test::buildFolder().getChildFile ("test-vst3-modules/" + name + ".vst3/Contents/x86_64-win/" + name + ".vst3");
    };
    const auto full = platform::readVersionResource (testModule ("ProbeTest Full"));
    ASSERT_TRUE (full.has_value());
    EXPECT_EQ (full->companyName, "Vexmora Test Modules");
    EXPECT_EQ (full->originalFilename, "ProbeTest Full.vst3");
    EXPECT_EQ (full->productName, "Probe Test Editor");
    EXPECT_EQ (full->fileVersion, "2.4.1");
    EXPECT_FALSE (platform::readVersionResource (testModule ("ProbeTest NoAra")).has_value());
    EXPECT_TRUE (platform::codeFilesCarryVersionResources());
}

TEST (WindowsPaths, AbsolutePathsAndDriveRoots)
{
    const std::pair<const char*, bool> paths[] = { { "C:\\Music", true }, { "c:/music", true }, { "\\\\server\\share", true }, { "Music\\a.wav", false }, { "", false } };
    for (auto [path, absolute] : paths)
        EXPECT_EQ (platform::isAbsolutePathHere (path), absolute) << path;
    EXPECT_EQ (platform::driveRootFolder ("d:"), juce::File ("D:\\"));
    EXPECT_EQ (platform::driveRootFolder ("dd"), juce::File());
    // Live may name a file in another case than the record did: the same file here.
    EXPECT_TRUE (platform::isSameFilePath ("C:\\Music\\Dub.wav", "c:/music/DUB.wav"));
    EXPECT_FALSE (platform::isSameFilePath ("C:\\Music\\Dub.wav", "C:\\Music\\Dub2.wav"));
    EXPECT_FALSE (platform::isSameFilePath ("Music\\Dub.wav", "Music\\Dub.wav"));
    const auto folders = platform::standardVst3Folders();
    ASSERT_EQ (folders.size(), 3);
    for (const auto& f : folders)
        EXPECT_EQ (f.getFileName(), "VST3");
}

TEST (WindowsProcessTiming, TheTimerPeriodIsGrantedAndPowerThrottlingIsTurnedOffWhereTheSystemHasIt)
{
    const auto results = platform::configureProcessTiming();
    EXPECT_TRUE (results.timerPeriodSet);
    ASSERT_TRUE (results.powerThrottlingCallFound); // every system since Windows 8, and Wine 8
    if (runningUnderWine())
    {
        // Wine 8 has no power throttling: its NtSetInformationProcess leaves the class unimplemented.
        EXPECT_FALSE (results.powerThrottlingOff);
        EXPECT_EQ (results.powerThrottlingError, (unsigned long) ERROR_INVALID_FUNCTION);
        std::cout << "note: Wine does not implement power throttling; the call failed with " << results.powerThrottlingError << "\n";
    }
    else
    {
        EXPECT_TRUE (results.powerThrottlingOff) << "error " << results.powerThrottlingError;
    }
}

TEST (WindowsLiveProcess, ListsThisProcessAndNeverTakesItForLive)
{
    const auto own = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFileName();
    bool found = false;
    for (const auto& p : platform::listProcesses())
        found = found || (p.pid == vexmora::test::currentProcessId() && p.executableName.equalsIgnoreCase (own));
    EXPECT_TRUE (found);
    EXPECT_FALSE (platform::processStillRunning (vexmora::test::currentProcessId()));
}

TEST (WindowsLiveProcess, FindsLiveByItsExecutableNameAndNoticesWhenItEnds)
{
    // Copies of the test child under the names of the rule's cases, each sleeping meanwhile.
    TempFolder temp;
    const auto child = vexmora::test::builtBinary ("vexmora-test-child");
    for (const char* name : { "My Ableton Live Tool.exe", "ableton live 11 lite.EXE" })
        ASSERT_TRUE (child.copyFileTo (temp / name)) << name;
    RunningProgram tool (temp / "My Ableton Live Tool.exe", "sleep 60000");
    RunningProgram live (temp / "ableton live 11 lite.EXE", "sleep 60000");
    ASSERT_TRUE (tool.isRunning() && live.isRunning());

    // Only the processes this test started: another test of the run may start a Live of its own.
    const std::set<int> ours { tool.pid(), live.pid() };
    int walks = 0;
    platform::LiveProcessWatch watch (
        [&] {
            ++walks;
            std::vector<platform::ProcessEntry> listed;
            for (const auto& p : platform::listProcesses())
                if (ours.count (p.pid) != 0)
                    listed.push_back (p);
            return listed;
        },
        platform::processStillRunning);

    EXPECT_TRUE (watch.isLiveRunning());
    EXPECT_EQ (watch.rememberedPid(), live.pid());
    EXPECT_TRUE (watch.isLiveRunning()); // by the process it remembers, without a walk
    EXPECT_EQ (walks, 1);

    live.end();
    EXPECT_FALSE (watch.isLiveRunning()); // the ended process is let go and the list walked again
    EXPECT_EQ (walks, 2);
    EXPECT_EQ (watch.rememberedPid(), 0);
    EXPECT_TRUE (tool.isRunning());
}

namespace
{
// A window of this process with a menu bar, standing in for Live's: what it was sent is kept.
struct MenuWindow
{
    static inline std::vector<UINT> messages;
    static inline std::vector<WPARAM> commands;
    HWND window = nullptr;

    static LRESULT CALLBACK proc (HWND w, UINT m, WPARAM wp, LPARAM lp)
    {
        if (m == WM_INITMENUPOPUP || m == WM_UNINITMENUPOPUP)
            messages.push_back (m);
        if (m == WM_COMMAND)
            commands.push_back (wp);
        return ::DefWindowProcW (w, m, wp, lp);
    }

    MenuWindow()
    {
        messages.clear();
        commands.clear();
        WNDCLASSW c {};
        c.lpfnWndProc = proc;
        c.hInstance = ::GetModuleHandleW (nullptr);
        c.lpszClassName = L"VexmoraTestMenuWindow";
        ::RegisterClassW (&c);
        HMENU bar = ::CreateMenu(), file = ::CreatePopupMenu(), edit = ::CreatePopupMenu(), more = ::CreatePopupMenu();
        ::AppendMenuW (file, MF_STRING, 11, L"&Open\tCtrl+O");
        ::AppendMenuW (edit, MF_STRING | MF_GRAYED, 101, L"&Undo\tCtrl+Z");
        ::AppendMenuW (edit, MF_SEPARATOR, 0, nullptr);
        ::AppendMenuW (edit, MF_STRING, 202, L"Consolidate\tCtrl+J");
        ::AppendMenuW (edit, MF_POPUP, reinterpret_cast<UINT_PTR> (more), L"More");
        ::AppendMenuW (bar, MF_POPUP, reinterpret_cast<UINT_PTR> (file), L"&File");
        ::AppendMenuW (bar, MF_POPUP, reinterpret_cast<UINT_PTR> (edit), L"&Edit");
        window = ::CreateWindowExW (0, c.lpszClassName, L"Menu", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, nullptr, bar, c.hInstance, nullptr);
    }
    ~MenuWindow() { ::DestroyWindow (window); }

    static void pump()
    {
        MSG m;
        while (::PeekMessageW (&m, nullptr, 0, 0, PM_REMOVE))
            ::DispatchMessageW (&m);
    }
};
} // namespace

TEST (WindowsLiveHost, ReadsAWindowsMenuRefreshesItAndPostsACommand)
{
    MenuWindow w;
    ASSERT_NE (w.window, nullptr);
    auto host = platform::makeNativeLiveHost();
    const auto handle = reinterpret_cast<std::uintptr_t> (w.window);

    bool listed = false;
    for (const auto& hw : host->topLevelWindows())
        if (hw.window == handle)
            listed = hw.pid == vexmora::test::currentProcessId() && hw.hasMenuBar && ! hw.visible;
    EXPECT_TRUE (listed);

    EXPECT_EQ (host->menuBarItems (handle), (std::vector<std::string> { "&File", "&Edit" }));
    EXPECT_TRUE (host->refreshSubmenu (handle, 1));
    EXPECT_EQ (MenuWindow::messages, (std::vector<UINT> { WM_INITMENUPOPUP, WM_UNINITMENUPOPUP }));

    const auto items = host->submenuItems (handle, 1);
    ASSERT_TRUE (items.has_value());
    ASSERT_EQ (items->size(), 4u);
    EXPECT_EQ ((*items)[0].text, "&Undo\tCtrl+Z");
    EXPECT_EQ ((*items)[0].commandId, 101u);
    EXPECT_TRUE ((*items)[0].greyed);
    EXPECT_EQ ((*items)[1].commandId, 0u); // separator
    EXPECT_EQ ((*items)[2].text, "Consolidate\tCtrl+J");
    EXPECT_EQ ((*items)[2].commandId, 202u);
    EXPECT_FALSE ((*items)[2].greyed || (*items)[2].disabled);
    EXPECT_EQ ((*items)[3].commandId, 0u); // a submenu has no command
    EXPECT_FALSE (host->submenuItems (handle, 5).has_value());

    EXPECT_TRUE (host->postMenuCommand (handle, 202));
    EXPECT_TRUE (MenuWindow::commands.empty()); // posted, not sent
    MenuWindow::pump();
    EXPECT_EQ (MenuWindow::commands, (std::vector<WPARAM> { 202 }));
    EXPECT_FALSE (host->postMenuCommand (0, 202));

    const auto image = juce::String (host->processImagePath (vexmora::test::currentProcessId()));
    EXPECT_TRUE (image.endsWithIgnoreCase (juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFileName())) << image;
    EXPECT_TRUE (host->processCreationTicks (vexmora::test::currentProcessId()).has_value());
    EXPECT_FALSE (host->processCreationTicks (-1).has_value());
}

namespace
{
constexpr unsigned consolidateCommand = 0x9C41; // the stand-in Live's Consolidate

// The stand-in Live program ("Ableton Live 12 Suite.exe") over a Set of one clip that is selected
// in it, with its menus published and the messages it received logged.
class LiveProgram
{
public:
    TempFolder temp;
    juce::File set = temp / "Set/set.json", menus = temp / "menus.json", log = temp / "live.log";
    std::unique_ptr<RunningProgram> program;
    std::string editHandle; // its Edit submenu's handle, as it prints it

    LiveProgram()
    {
        vexmora::test::writeText (temp / "Set/double.wav", "RIFF audio of the clip");
        vexmora::test::writeText (set, R"({"sessionId":"s1","sampleRate":48000,"tempo":120,)"
                                       R"("clips":[{"name":"Double","file":"double.wav","startBeats":1,"lengthBeats":4}],)"
                                       R"("fakeLive":{"selected":"Double","undo":[]}})");
        program = std::make_unique<RunningProgram> (vexmora::test::builtBinary ("Ableton Live 12 Suite"),
                                                    "\"" + set.getFullPathName() + "\" --menus \"" + menus.getFullPathName() + "\" --log \""
                                                        + log.getFullPathName() + "\"");
        vexmora::test::pumpUntil ([this] { return logged ("live: started"); }, 20000);
        editHandle = log.loadFileAsString().fromFirstOccurrenceOf ("edit=", false, false).upToFirstOccurrenceOf ("\n", false, false).trim().toStdString();
    }

    bool logged (const juce::String& line) const { return log.loadFileAsString().contains (line); }
    // The native host that reads this program's menus from what it publishes.
    std::unique_ptr<platform::LiveHost> publishedMenusHost() const
    {
        return platform::makeNativeLiveHostWithPublishedMenus (menus.getFullPathName().toStdString(),
                                                               [] (const juce::String& text) { return juce::JSON::parse (text); });
    }
    juce::String clipFile() const
    {
        return juce::JSON::parse (set.loadFileAsString())["clips"][0]["file"].toString();
    }
};

// The windows of the process: (hidden helper, main window with the menu bar).
std::pair<std::optional<platform::LiveHost::Window>, std::optional<platform::LiveHost::Window>> windowsOf (platform::LiveHost& host, int pid)
{
    std::pair<std::optional<platform::LiveHost::Window>, std::optional<platform::LiveHost::Window>> found;
    for (const auto& w : host.topLevelWindows())
        if (w.pid == pid)
            (w.visible ? found.second : found.first) = w;
    return found;
}
} // namespace

// What Wine 8 does with another process's window and menu, through the system's calls alone:
// the window, its process, its name and creation time, and a posted command all work as on
// Windows; the menu's items do not reach another process.
TEST (WindowsLiveHost, FindsAnotherProcesssLiveAndPostsToItsWindow)
{
    LiveProgram live;
    ASSERT_TRUE (live.logged ("live: started")) << live.log.loadFileAsString();
    const auto host = platform::makeNativeLiveHost();
    const auto [helper, main] = windowsOf (*host, live.program->pid());
    ASSERT_TRUE (main.has_value() && helper.has_value());
    EXPECT_TRUE (main->hasMenuBar); // Wine too answers GetMenu with the menu's handle
    EXPECT_FALSE (helper->hasMenuBar);
    EXPECT_TRUE (juce::String (host->processImagePath (live.program->pid())).endsWith ("\\Ableton Live 12 Suite.exe"));
    FILETIME created {}, exited {}, kernel {}, user {};
    ASSERT_TRUE (::GetProcessTimes (live.program->process(), &created, &exited, &kernel, &user));
    EXPECT_EQ (host->processCreationTicks (live.program->pid()), ((std::uint64_t) created.dwHighDateTime << 32) | created.dwLowDateTime);

    if (runningUnderWine())
    {
        // Wine keeps a menu's items in the process that made it: none reach this one, and so no
        // submenu handle to refresh either.
        EXPECT_TRUE (host->menuBarItems (main->window).empty());
        EXPECT_FALSE (host->refreshSubmenu (main->window, 1));
        EXPECT_FALSE (host->submenuItems (main->window, 1).has_value());
        std::cout << "note: under Wine another process's menu has no items; see the published menus' test\n";
    }
    else
    {
        EXPECT_EQ (host->menuBarItems (main->window), (std::vector<std::string> { "&File", "&Edit", "&Create", "&View", "&Options", "&Help" }));
        EXPECT_TRUE (host->refreshSubmenu (main->window, 1));
    }

    const auto before = live.clipFile();
    EXPECT_TRUE (host->postMenuCommand (main->window, consolidateCommand));
    EXPECT_TRUE (vexmora::test::pumpUntil ([&] { return live.logged ("consolidated "); }, 20000)) << live.log.loadFileAsString();
    EXPECT_TRUE (live.logged ("command " + juce::String (consolidateCommand)));
    EXPECT_NE (live.clipFile(), before);
    EXPECT_TRUE (live.clipFile().contains ("double [consolidated 1]")) << live.clipFile();
}

// The same window through the menus its process publishes: the one call Wine cannot make across
// processes (reading the items) comes from the file; the refresh goes to the window with the real
// submenu handle, and its answer shows in the next read.
TEST (WindowsLiveHost, ReadsAnotherProcesssMenuThroughWhatItPublishes)
{
    LiveProgram live;
    ASSERT_TRUE (live.logged ("live: started")) << live.log.loadFileAsString();
    const auto host = live.publishedMenusHost();
    const auto main = windowsOf (*host, live.program->pid()).second;
    ASSERT_TRUE (main.has_value());
    EXPECT_EQ (host->menuBarItems (main->window), (std::vector<std::string> { "&File", "&Edit", "&Create", "&View", "&Options", "&Help" }));

    // The refresh gives the window 250 ms to answer, which a busy machine's pretend Live may miss:
    // asked again until it answers.
    const auto refreshed = [&] { return vexmora::test::pumpUntil ([&] { return host->refreshSubmenu (main->window, 1); }); };
    EXPECT_TRUE (refreshed());
    ASSERT_FALSE (live.editHandle.empty());
    EXPECT_TRUE (live.logged ("init-menu-popup " + juce::String (live.editHandle) + " 1")) << live.log.loadFileAsString();
    EXPECT_TRUE (live.logged ("uninit-menu-popup " + juce::String (live.editHandle)));

    const auto itemNamed = [&] (const std::string& start) -> std::optional<platform::LiveHost::MenuItem> {
        if (const auto items = host->submenuItems (main->window, 1))
            for (const auto& item : *items)
                if (item.text.rfind (start, 0) == 0)
                    return item;
        return std::nullopt;
    };
    const auto consolidate = itemNamed ("Conso&lidate");
    ASSERT_TRUE (consolidate.has_value());
    EXPECT_EQ (consolidate->commandId, consolidateCommand);
    EXPECT_FALSE (consolidate->greyed); // the clip is selected
    ASSERT_TRUE (itemNamed ("&Undo").has_value());
    EXPECT_TRUE (itemNamed ("&Undo")->greyed); // nothing to undo yet

    EXPECT_TRUE (host->postMenuCommand (main->window, consolidateCommand));
    ASSERT_TRUE (vexmora::test::pumpUntil ([&] { return live.logged ("consolidated "); }, 20000)) << live.log.loadFileAsString();
    EXPECT_TRUE (refreshed());
    const auto undo = itemNamed ("&Undo");
    ASSERT_TRUE (undo.has_value());
    EXPECT_EQ (undo->text, "&Undo Consolidate\tCtrl+Z");
    EXPECT_FALSE (undo->greyed);
}

// Each refresh makes the Live program write its menus anew. A reader in another thread, as the
// program under test reads them at any moment, finds them every time: the file is replaced in one
// step, never missing between an old and a new one.
TEST (WindowsLiveHost, PublishedMenusAreNeverMissingWhileTheyAreRewritten)
{
    LiveProgram live;
    ASSERT_TRUE (live.logged ("live: started")) << live.log.loadFileAsString();
    const auto host = live.publishedMenusHost();
    const auto main = windowsOf (*host, live.program->pid()).second;
    ASSERT_TRUE (main.has_value());
    ASSERT_EQ (host->menuBarItems (main->window).size(), 6u);

    std::atomic<bool> done { false };
    std::atomic<int> reads { 0 }, missing { 0 };
    std::thread reader ([&] {
        while (! done)
        {
            ++reads;
            missing += host->menuBarItems (main->window).empty() ? 1 : 0;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });
    int refreshes = 0;
    for (int i = 0; i < 300; ++i)
        refreshes += host->refreshSubmenu (main->window, 1) ? 1 : 0;
    done = true;
    reader.join();

    EXPECT_FALSE (live.logged ("menus-not-published")) << live.log.loadFileAsString();
    EXPECT_GE (refreshes, 100); // a busy machine may let some refreshes pass their 250 ms
    EXPECT_EQ (missing.load(), 0) << "of " << reads.load() << " reads during " << refreshes << " rewrites";
}

namespace
{
// Windows of this process that keep the last mouse message they were sent.
struct MouseWindows
{
    static inline UINT message = 0;
    static inline WPARAM keys = 0;
    static inline LPARAM position = 0;
    HWND top = nullptr, child = nullptr, grandchild = nullptr;

    static LRESULT CALLBACK proc (HWND w, UINT m, WPARAM wp, LPARAM lp)
    {
        if (m == WM_MOUSEMOVE || m == WM_LBUTTONDOWN || m == WM_LBUTTONUP)
        {
            message = m;
            keys = wp;
            position = lp;
            return 0;
        }
        return ::DefWindowProcW (w, m, wp, lp);
    }

    MouseWindows()
    {
        WNDCLASSW c {};
        c.lpfnWndProc = proc;
        c.hInstance = ::GetModuleHandleW (nullptr);
        c.lpszClassName = L"VexmoraTestMouseWindow";
        ::RegisterClassW (&c);
        top = ::CreateWindowExW (0, c.lpszClassName, L"Editor", WS_POPUP | WS_VISIBLE, 200, 100, 400, 300, nullptr, nullptr, c.hInstance, nullptr);
        child = ::CreateWindowExW (0, c.lpszClassName, L"", WS_CHILD | WS_VISIBLE, 10, 20, 200, 150, top, reinterpret_cast<HMENU> (7),
                                   c.hInstance, nullptr);
        grandchild = ::CreateWindowExW (0, c.lpszClassName, L"", WS_CHILD | WS_VISIBLE | WS_DISABLED, 5, 5, 60, 20, child,
                                        reinterpret_cast<HMENU> (42), c.hInstance, nullptr);
    }
    ~MouseWindows() { ::DestroyWindow (top); }
};
} // namespace

TEST (WindowsWindowTree, ListsEveryLevelBelowTheRootAndPostsMouseMessagesToAWindow)
{
    MouseWindows w;
    ASSERT_NE (w.grandchild, nullptr);
    const auto tree = platform::systemWindowTree (w.top);
    ASSERT_NE (tree, nullptr);
    EXPECT_EQ (tree->rootRect()->left, 200);
    EXPECT_EQ (tree->rootRect()->bottom, 400);

    const auto windows = tree->descendants();
    ASSERT_EQ (windows.size(), 2u);
    EXPECT_EQ (windows[0].handle, w.child);
    EXPECT_EQ (windows[0].controlId, 7);
    EXPECT_EQ (windows[0].rect->left, 210);
    EXPECT_EQ (windows[0].rect->top, 120);
    EXPECT_TRUE (windows[0].visible && windows[0].enabled);
    EXPECT_EQ (windows[0].className, "VexmoraTestMouseWindow");
    EXPECT_EQ (windows[1].handle, w.grandchild);
    EXPECT_EQ (windows[1].controlId, 42);
    EXPECT_EQ (windows[1].rect->right, 275);
    EXPECT_FALSE (windows[1].enabled);

    EXPECT_TRUE (tree->isBelowRoot (w.grandchild));
    EXPECT_FALSE (tree->isBelowRoot (w.top));
    EXPECT_EQ (*tree->screenToClient (w.grandchild, { 220, 130 }), juce::Point<int> (5, 5));
    EXPECT_EQ (tree->clientRect (w.grandchild)->width(), 60);

    ASSERT_TRUE (tree->post (w.grandchild, platform::MouseMessage::leftButtonDown, { 30, 10 }));
    EXPECT_EQ (MouseWindows::message, 0u); // posted, not sent
    MenuWindow::pump();
    EXPECT_EQ (MouseWindows::message, (UINT) WM_LBUTTONDOWN);
    EXPECT_EQ (MouseWindows::keys, (WPARAM) MK_LBUTTON);
    EXPECT_EQ (MouseWindows::position, MAKELPARAM (30, 10));
    ASSERT_TRUE (tree->post (w.child, platform::MouseMessage::leftButtonUp, { 100, 75 }));
    MenuWindow::pump();
    EXPECT_EQ (MouseWindows::message, (UINT) WM_LBUTTONUP);
    EXPECT_EQ (MouseWindows::keys, (WPARAM) 0);

    ::ShowWindow (w.top, SW_HIDE);
    EXPECT_TRUE (tree->state (w.grandchild).exists);
    EXPECT_FALSE (tree->state (w.child).visible);
    ::DestroyWindow (w.top);
    EXPECT_FALSE (tree->state (w.child).exists);
    EXPECT_FALSE (tree->rootRect().has_value());
    EXPECT_TRUE (tree->descendants().empty());
    EXPECT_FALSE (tree->post (w.child, platform::MouseMessage::move, { 1, 1 }));
}

// JUCE's VST3 hosting attaches a plug-in's view to the window of an HWNDComponent in the editor.
TEST (WindowsWindowTree, AHostedEditorsWindowIsTheOneItsViewIsAttachedTo)
{
    MouseWindows w;
    juce::Component editor;
    EXPECT_EQ (platform::hostedEditorWindow (editor), nullptr);
    juce::HWNDComponent holder;
    holder.setHWND (w.top); // destroys it when the holder goes
    editor.addAndMakeVisible (holder);
    EXPECT_EQ (platform::hostedEditorWindow (editor), w.top);
    editor.removeChildComponent (&holder);
}

TEST (WindowsFocus, BringsAMinimisedWindowBackToTheFront)
{
    MenuWindow other, w;
    ::ShowWindow (other.window, SW_SHOW);
    ::ShowWindow (w.window, SW_MINIMIZE);
    MenuWindow::pump();
    platform::bringWindowToFront (w.window);
    // Wine hands the focus over through messages of its own; other test programs share its desktop.
    for (int i = 0; i < 100 && ::GetForegroundWindow() != w.window; ++i)
    {
        MenuWindow::pump();
        ::Sleep (20);
    }
    EXPECT_FALSE (::IsIconic (w.window));
    EXPECT_EQ (::GetForegroundWindow(), w.window);
    platform::bringWindowToFront (reinterpret_cast<void*> (static_cast<std::uintptr_t> (1))); // not a window: nothing happens
}

#endif
