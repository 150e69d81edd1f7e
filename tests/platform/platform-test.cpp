#include "platform/c-locale-number.h"
#include "platform/live-preferences.h"
#include "platform/live-process.h"
#include "platform/path-rules.h"
#include "platform/pro-audio-scope.h"
#include "platform/regular-file.h"
#include "platform/process-control.h"
#include "platform/system-theme.h"
#include "platform/termination-signals.h"
#include "platform/thread-check.h"
#include "platform/window-focus.h"
#include "support/message-loop.h"
#include "support/test-support.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <csignal>
#include <cwchar>
#include <thread>
#include <vector>

#include "support/windows-headers.h"

#if defined(_WIN32)
#include "platform/child-process.h"
#else
#include <pthread.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace platform = vexmora::platform;
using vexmora::test::TempFolder;
using vexmora::test::writeText;

TEST (LiveProcess, ExecutableNameRule)
{
    const std::pair<const char*, bool> cases[] = {
        { "Ableton Live 12 Suite.exe", true },
        { "ableton live 11 lite.EXE", true },
        { "Ableton Live.exe", true },
        { "My Ableton Live Tool.exe", false },
        { "Ableton Live 12 Suite", false },
        { "Ableton Live 12 Suite.exe.bak", false },
        { "", false },
    };
    for (auto [name, expected] : cases)
        EXPECT_EQ (platform::isLiveExecutableName (name), expected) << name;
}

TEST (LiveProcess, WalksOnceThenWatchesTheRememberedProcessUntilItExits)
{
    int walks = 0;
    bool liveAlive = true;
    std::vector<platform::ProcessEntry> processes { { 10, "bash" }, { 42, "Ableton Live 12 Suite.exe" }, { 43, "Ableton Live 11.exe" } };
    platform::LiveProcessWatch watch ([&] { ++walks; return processes; },
                                      [&] (int pid) { return pid == 42 && liveAlive; });

    EXPECT_TRUE (watch.isLiveRunning());
    EXPECT_EQ (watch.rememberedPid(), 42); // the first match in walk order
    EXPECT_TRUE (watch.isLiveRunning());
    EXPECT_EQ (walks, 1);

    liveAlive = false;
    processes = { { 10, "bash" } };
    EXPECT_FALSE (watch.isLiveRunning());
    EXPECT_EQ (walks, 2);
    EXPECT_EQ (watch.rememberedPid(), 0);
}

// A program started by a test counts only its own name as Live: another test's Live beside it
// is not seen.
TEST (LiveProcess, AWatchGivenOneNameSeesOnlyThatName)
{
    std::vector<platform::ProcessEntry> processes { { 42, "Ableton Live 12 Suite.exe" } };
    platform::LiveProcessWatch watch ([&] { return processes; }, [&] (int pid) { return pid == 44; }, "vexmora-test-live-7.exe");
    EXPECT_FALSE (watch.isLiveRunning());
    processes.push_back ({ 44, "VEXMORA-TEST-LIVE-7.EXE" });
    EXPECT_TRUE (watch.isLiveRunning());
    EXPECT_EQ (watch.rememberedPid(), 44);
}

TEST (LiveProcess, ListsThisProcess)
{
    auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFileName();
    bool found = false;
    for (const auto& p : platform::listProcesses())
        found = found || (p.pid == vexmora::test::currentProcessId() && p.executableName == self);
    EXPECT_TRUE (found);
    EXPECT_EQ (static_cast<std::int64_t> (platform::currentProcessId()),
               static_cast<std::int64_t> (vexmora::test::currentProcessId()));
}

TEST (Platform, DecimalsReadAsTheCLocaleWritesThem)
{
    const std::pair<const char*, std::optional<double>> cases[] = {
        { "0.5", 0.5 },
        { "-12.25e2", -1225.0 },
        { "  7", 7.0 },    // leading white space, as strtod
        { "2.5, 3", 2.5 }, // what follows the number is left
        { "0,5", 0.0 },    // a decimal comma ends the number
        { "", std::nullopt },
        { "abc", std::nullopt },
        { "1e400", std::nullopt }, // out of range
        { "-1e400", std::nullopt },
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ (platform::decimalInCLocale (text), expected) << text;
}

TEST (UserLibrary, LibraryCfgParsing)
{
    TempFolder temp;
    auto existing = temp.path().getFullPathName();
    auto cfg = [] (const juce::String& body) { return "<?xml version=\"1.0\"?><Ableton>" + body + "</Ableton>"; };
    auto entry = [] (const juce::String& path, const juce::String& name) {
        return "<UserLibrary><LibraryProject><ProjectPath Value=\"" + path + "\"/><ProjectName Value=\"" + name
               + "\"/></LibraryProject></UserLibrary>";
    };

    struct Case
    {
        const char* what;
        juce::String text;
        juce::File expected;
    };
    const Case cases[] = {
        { "path and name", cfg (entry (existing, "User Library")), temp.path().getChildFile ("User Library") },
        { "named folder need not exist", cfg (entry (existing, "Not Yet")), temp.path().getChildFile ("Not Yet") },
        { "missing project folder", cfg (entry (existing + "/gone", "User Library")), {} },
        { "relative path", cfg (entry ("relative/path", "User Library")), {} },
        { "empty name", cfg (entry (existing, "")), {} },
        { "blank name", cfg (entry (existing, " \t ")), {} },
        // U+20020, whose low 16 bits are a space, is a name on every system.
        { "name beyond 16 bits", cfg (entry (existing, juce::CharPointer_UTF8 ("\xf0\xa0\x80\xa0"))),
          temp.path().getChildFile (juce::CharPointer_UTF8 ("\xf0\xa0\x80\xa0")) },
        { "name leaving the folder", cfg (entry (existing, "../..")), {} },
        { "name with a path inside", cfg (entry (existing, "Lib/../../etc")), {} },
        { "Windows separators", cfg (entry (existing, "..\\..\\Lib")), {} },
        { "absolute name", cfg (entry (existing, "/etc")), {} },
        { "dot", cfg (entry (existing, ".")), {} },
        { "name with dots inside is one folder", cfg (entry (existing, "My..Library")), temp.path().getChildFile ("My..Library") },
        { "no UserLibrary element", cfg ("<Other/>"), {} },
        { "not XML", "this is not xml", {} },
        // Anywhere inside UserLibrary, as the storage has always read it.
        { "entries directly inside UserLibrary",
          cfg ("<UserLibrary><ProjectPath Value=\"" + existing + "\"/><ProjectName Value=\"Lib\"/></UserLibrary>"),
          temp.path().getChildFile ("Lib") },
        { "not well-formed after an intact UserLibrary", cfg (entry (existing, "Lib")).dropLastCharacters (3), temp.path().getChildFile ("Lib") },
        // Up to the end of the library, the file is read as XML or not at all.
        { "unknown entity", cfg (entry (existing, "&foo;")), {} },
        { "bare ampersand", cfg (entry (existing, "A & B; C")), {} },
        { "character references", cfg (entry (existing, "A &amp; B&#59; &#x43;")), temp.path().getChildFile ("A & B; C") },
        { "unknown entity before the library", cfg ("<Note>&foo;</Note>" + entry (existing, "Lib")), {} },
        { "mismatched end tag before the library", cfg ("<A></B>" + entry (existing, "Lib")), {} },
        { "library inside a comment and CDATA", cfg ("<!-- " + entry ("/x", "y") + " --><![CDATA[" + entry ("/x", "y") + "]]>" + entry (existing, "Lib")),
          temp.path().getChildFile ("Lib") },
        { "257 levels before the library", cfg (juce::String::repeatedString ("<A>", 256) + entry (existing, "Lib")), {} },
        { "100,000 levels inside the library", "<Ableton><UserLibrary>" + juce::String::repeatedString ("<A>", 100000), {} },
        { "nested first match, later child overwrites",
          cfg ("<Outer><UserLibrary><A><ProjectPath Value=\"/nowhere\"/></A><B><ProjectPath Value=\"" + existing
               + "\"/><ProjectName Value=\"Lib\"/></B></UserLibrary></Outer>" + entry ("/nowhere", "Other")),
          temp.path().getChildFile ("Lib") },
    };
    for (const auto& c : cases)
        EXPECT_EQ (platform::userLibraryFromLibraryCfg (c.text), c.expected) << c.what;
}

TEST (UserLibrary, NewestLibraryCfgWinsAndTiesDoNotDependOnListingOrder)
{
    const juce::Time t1 (1700000000000), t2 (1700000100000);
    using C = platform::LibraryCfgCandidate;
    EXPECT_EQ (platform::pickLibraryCfg ({}), -1);
    EXPECT_EQ (platform::pickLibraryCfg ({ C { "Live 11.3", {}, t2 }, C { "Live 12.1", {}, t1 } }), 0);
    // Equal times: the highest Live version decides, whichever the file system lists first.
    EXPECT_EQ (platform::pickLibraryCfg ({ C { "Live 11.3", {}, t1 }, C { "Live 12.1", {}, t1 } }), 1);
    EXPECT_EQ (platform::pickLibraryCfg ({ C { "Live 12.1", {}, t1 }, C { "Live 11.3", {}, t1 } }), 0);
    EXPECT_EQ (platform::pickLibraryCfg ({ C { "Live 9.7", {}, t1 }, C { "Live 10.1", {}, t1 } }), 1);
}

TEST (UserLibrary, FindsThroughPreferenceFoldersOrFallsBackToDocuments)
{
    TempFolder temp;
    auto ableton = temp / "Ableton";
    auto documents = temp / "Documents";
    auto libraryParent = temp / "Libraries";
    ASSERT_TRUE (libraryParent.createDirectory().wasOk());

    EXPECT_EQ (platform::findUserLibrary (ableton, documents), documents.getChildFile ("Ableton/User Library"));

    auto writeCfg = [&] (const char* live, const char* name, juce::int64 time) {
        auto file = ableton.getChildFile (live).getChildFile ("Preferences/Library.cfg");
        writeText (file, "<Ableton><UserLibrary><P><ProjectPath Value=\"" + libraryParent.getFullPathName()
                             + "\"/><ProjectName Value=\"" + name + "\"/></P></UserLibrary></Ableton>");
        file.setLastModificationTime (juce::Time (time));
    };
    writeCfg ("Live 11.3.4", "Old", 1700000000000);
    writeCfg ("Live 12.0.1", "New", 1700000500000);
    writeText (ableton.getChildFile ("Other 12/Preferences/Library.cfg"), "<Ableton/>");
    EXPECT_EQ (platform::findUserLibrary (ableton, documents), libraryParent.getChildFile ("New"));

    // Folder names are compared as Windows compares them, ignoring case.
    writeCfg ("live 12.1", "Lower", 1700000600000);
    EXPECT_EQ (platform::findUserLibrary (ableton, documents), libraryParent.getChildFile ("Lower"));

    writeText (ableton.getChildFile ("live 12.1/Preferences/Library.cfg"), "broken");
    ableton.getChildFile ("live 12.1/Preferences/Library.cfg").setLastModificationTime (juce::Time (1700000900000));
    EXPECT_EQ (platform::findUserLibrary (ableton, documents), documents.getChildFile ("Ableton/User Library"));
}

TEST (UserLibrary, OneWalkListsEveryLiveVersionInVersionOrder)
{
    TempFolder temp;
    auto ableton = temp / "Ableton";
    for (auto* folder : { "Live 12.0", "Live 9.7", "live 11.3", "Live 10.1", "Other 12", "Live 11.0" })
        writeText (ableton.getChildFile (folder).getChildFile ("Preferences/Library.cfg"), "<Ableton/>");
    writeText (ableton.getChildFile ("Live 8.0/Preferences/Options.txt"), "no Library.cfg here");

    juce::StringArray names;
    for (const auto& candidate : platform::findLibraryCfgFiles (ableton))
    {
        names.add (candidate.folderName);
        EXPECT_EQ (candidate.libraryCfg, ableton.getChildFile (candidate.folderName).getChildFile ("Preferences/Library.cfg"));
    }
    EXPECT_EQ (names, juce::StringArray ({ "Live 9.7", "Live 10.1", "Live 11.0", "live 11.3", "Live 12.0" }));
    EXPECT_TRUE (platform::findLibraryCfgFiles (temp / "absent").empty());
}

TEST (Platform, ThemeOverrideAndWindowsPathRule)
{
    platform::setSystemUsesLightThemeOverride (1);
    EXPECT_TRUE (platform::systemUsesLightTheme());
    platform::setSystemUsesLightThemeOverride (0);
    EXPECT_FALSE (platform::systemUsesLightTheme());
    platform::setSystemUsesLightThemeOverride (2);
    EXPECT_EQ (platform::systemTheme(), platform::SystemTheme::unnamed);
    EXPECT_FALSE (platform::systemUsesLightTheme());
    platform::setSystemUsesLightThemeOverride (-1);

    EXPECT_TRUE (platform::isWindowsAbsolutePath ("C:\\Users\\me"));
    EXPECT_TRUE (platform::isWindowsAbsolutePath ("\\\\server\\share"));
    EXPECT_FALSE (platform::isWindowsAbsolutePath ("Users\\me"));
    EXPECT_FALSE (platform::isWindowsAbsolutePath ("/home/me"));

#if ! defined(_WIN32) // Windows' own rules are tested with its other calls
    // This system's own rules: slash-rooted paths, and no drive letters.
    EXPECT_TRUE (platform::isAbsolutePathHere ("/home/me"));
    EXPECT_FALSE (platform::isAbsolutePathHere ("home/me"));
    EXPECT_FALSE (platform::isAbsolutePathHere ("C:\\Users\\me"));
    EXPECT_EQ (platform::driveRootFolder ("C:"), juce::File());
#endif
}

// One answer to "do these two texts name the same file", for the workflows on every system.
TEST (Platform, WindowsFolderPathLimitCountsUtf16Units)
{
    const auto note = juce::String::charToString ((juce::juce_wchar) 0x1F3B5); // two UTF-16 units
    const std::pair<juce::String, bool> cases[] = {
        { "C:\\Music", false },
        { "C:\\" + juce::String::repeatedString ("a", 244), false },
        { "C:\\" + juce::String::repeatedString ("a", 245), true },
        { "C:\\" + juce::String::repeatedString (note, 122), false },
        { "C:\\" + juce::String::repeatedString ("a", 243) + note, true },
    };
    for (const auto& [path, tooLong] : cases)
        EXPECT_EQ (platform::exceedsWindowsFolderPathLimit (path), tooLong) << path.length();
}

TEST (Platform, CreateFolderSaysWhyAFolderCannotBeMade)
{
    TempFolder temp;
    writeText (temp / "file", "in the way");
    ASSERT_TRUE ((temp / "there").createDirectory().wasOk());
    // Short parts whose path is past Windows' folder limit.
    auto deep = temp / "deep";
    while (deep.getFullPathName().length() < 300)
        deep = deep.getChildFile ("0123456789");
    struct Case
    {
        const char* name;
        juce::File folder;
        platform::FileFailure failure;
    };
    const Case cases[] = {
        { "already there", temp / "there", platform::FileFailure::none },
        { "two new levels", temp / "new/inner", platform::FileFailure::none },
        { "below a file", temp / "file/inner", platform::FileFailure::other },
        { "a name past any system's", temp / juce::String::repeatedString ("a", 5000), platform::FileFailure::nameTooLong },
#if defined(_WIN32)
        { "a path past Windows' limit", deep, platform::FileFailure::nameTooLong },
#else
        { "a long path of short names", deep, platform::FileFailure::none },
#endif
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (platform::createFolder (c.folder), c.failure) << c.name;
        EXPECT_EQ (c.folder.isDirectory(), c.failure == platform::FileFailure::none) << c.name;
    }
}

// The program's threads make folders of one tree at once (an EDIT session's folder while the
// start-up makes the storage folders): a level that another made meanwhile is no failure.
TEST (Platform, CreateFolderGoesOnPastALevelAnotherThreadMade)
{
    constexpr size_t threads = 8;
    for (int round = 0; round < 40; ++round)
    {
        TempFolder temp;
        std::atomic<bool> go { false };
        std::vector<platform::FileFailure> made (threads, platform::FileFailure::other);
        std::vector<std::thread> makers;
        for (size_t i = 0; i < threads; ++i)
            makers.emplace_back ([&, i] {
                while (! go)
                    std::this_thread::yield();
                made[i] = platform::createFolder (temp / ("storage/sessions/edit/clip-" + juce::String ((int) i)));
            });
        go = true;
        for (auto& t : makers)
            t.join();
        for (size_t i = 0; i < threads; ++i)
            ASSERT_EQ (made[i], platform::FileFailure::none) << "round " << round << ", thread " << i;
    }
}

TEST (Platform, PathIdentity)
{
    struct Case
    {
        const char* a;
        const char* b;
        bool windows; // by Windows' rules
    };
    const Case windowsCases[] = {
        { "C:\\Music\\Dub.wav", "C:\\Music\\Dub.wav", true },
        { "C:\\Music\\Dub.wav", "c:\\music\\DUB.WAV", true }, // Live may report another case
        { "C:\\Music\\Dub.wav", "C:/Music/Dub.wav", true },
        { "C:\\Music\\.\\x\\..\\Dub.wav", "C:\\Music\\\\Dub.wav", true },
        { "C:\\Music\\", "C:\\Music", true },
        { "\\\\server\\share\\a.wav", "//SERVER/share/a.wav", true },
        { "C:\\Music\\Dub.wav", "D:\\Music\\Dub.wav", false },
        { "C:\\Music\\Dub.wav", "C:\\Music\\Dub2.wav", false },
        { "Music\\Dub.wav", "Music\\Dub.wav", false }, // relative: names no file
        { "", "", false },
    };
    for (const auto& c : windowsCases)
    {
        EXPECT_EQ (platform::isSameWindowsPath (c.a, c.b), c.windows) << c.a << " | " << c.b;
        EXPECT_EQ (platform::isSameWindowsPath (c.b, c.a), c.windows) << c.b << " | " << c.a;
    }

#if ! defined(_WIN32)
    struct HereCase
    {
        const char* a;
        const char* b;
        bool same;
    };
    const HereCase hereCases[] = {
        { "/music/Dub.wav", "/music/Dub.wav", true },
        { "/music/./x/../Dub.wav", "/music//Dub.wav", true },
        { "/music/", "/music", true },
        { "/music/Dub.wav", "/music/dub.wav", false }, // two files here
        { "music/Dub.wav", "music/Dub.wav", false },
        { "/music/Dub.wav", "", false },
    };
    for (const auto& c : hereCases)
    {
        EXPECT_EQ (platform::isSameFilePath (c.a, c.b), c.same) << c.a << " | " << c.b;
        EXPECT_EQ (platform::isSameFilePath (c.b, c.a), c.same) << c.b << " | " << c.a;
    }
#endif
}

#if defined(_WIN32)
namespace
{
// Windows has no fork: the test program runs itself with one child test selected, and that
// test does its part only when it is the child.
constexpr const char* childRoleVariable = "VEXMORA_TEST_CHILD_ROLE";

bool isChildRole (const char* role)
{
    const char* value = std::getenv (childRoleVariable);
    return value != nullptr && juce::String (value) == role;
}

// This thread's own top-level window by class (or, without one, by title); null when none. Never
// FindWindow: the Wine pass runs every test in one prefix, and another test's program has a
// window of the same class.
HWND ownThreadWindow (const wchar_t* className, const wchar_t* title)
{
    struct Search
    {
        const wchar_t* className;
        const wchar_t* title;
        HWND found = nullptr;
    } search { className, title };
    ::EnumThreadWindows (
        ::GetCurrentThreadId(), [] (HWND window, LPARAM param) -> BOOL {
            auto& s = *reinterpret_cast<Search*> (param);
            wchar_t text[64] {};
            const bool matches = s.className != nullptr ? ::GetClassNameW (window, text, 64) > 0 && std::wcscmp (text, s.className) == 0
                                                        : ::GetWindowTextW (window, text, 64) > 0 && std::wcscmp (text, s.title) == 0;
            if (matches)
                s.found = window;
            return TRUE;
        },
        reinterpret_cast<LPARAM> (&search));
    return search.found;
}

// JUCE's hidden message window (its title is "JUCEWindow"; its class name varies).
HWND juceMessageWindow() { return ownThreadWindow (nullptr, L"JUCEWindow"); }
HWND sessionEndWindow() { return ownThreadWindow (L"VexmoraSessionEnd", nullptr); }

platform::ChildRunResult runAsChild (const char* role, const char* test, const juce::String& argument = {})
{
    vexmora::test::setEnvironment (childRoleVariable, role);
    vexmora::test::setEnvironment ("VEXMORA_TEST_CHILD_ARGUMENT", argument.toRawUTF8());
    const auto run = platform::runChildProcess (
        { juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(), juce::String ("--gtest_filter=") + test },
        { 60000 });
    vexmora::test::setEnvironment (childRoleVariable, nullptr);
    vexmora::test::setEnvironment ("VEXMORA_TEST_CHILD_ARGUMENT", nullptr);
    return run;
}
// The child test ran to its end: each of its steps that goes wrong ends it with a code of its own.
void expectChildPasses (const char* role, const char* test)
{
    const auto run = runAsChild (role, test);
    ASSERT_EQ (run.outcome, platform::ChildOutcome::exited) << run.error;
    EXPECT_EQ (run.exitCode, 0);
}
} // namespace

TEST (PlatformChild, TerminatesItself)
{
    if (! isChildRole ("terminate"))
        GTEST_SKIP() << "runs as a child of Platform.TerminateSelfEndsAtOnceWithoutStaticDestructors";
    struct WritesOnExit
    {
        std::string path;
        ~WritesOnExit() { juce::File (path).replaceWithText ("ran"); }
    };
    static WritesOnExit writer { std::getenv ("VEXMORA_TEST_CHILD_ARGUMENT") };
    platform::terminateSelf (3);
}

TEST (Platform, TerminateSelfEndsAtOnceWithoutStaticDestructors)
{
    TempFolder temp;
    auto marker = temp / "destructor-ran";
    const auto run = runAsChild ("terminate", "PlatformChild.TerminatesItself", marker.getFullPathName());
    ASSERT_EQ (run.outcome, platform::ChildOutcome::exited) << run.error;
    EXPECT_EQ (run.exitCode, 3);
    EXPECT_FALSE (marker.exists());
}

TEST (PlatformChild, NotesTerminationRequests)
{
    if (! isChildRole ("requests"))
        GTEST_SKIP() << "runs as a child of Platform.TerminationRequestsAreNotedOnceEach";
    // Each step that goes wrong gives its own exit code.
    int told = 0; // the message thread is told of each request
    platform::watchTerminationRequests ([&told] { ++told; });
    auto pump = [] { juce::MessageManager::getInstance()->runDispatchLoopUntil (50); };
    // The message thread is told by a posted call: under load it can come later than one short pump.
    auto pumpUntilTold = [&told] (int count) { vexmora::test::pumpUntil ([&told, count] { return told == count; }, 5000); };
    if (platform::takeTerminationRequest())
        platform::terminateSelf (10);
    const auto session = sessionEndWindow();
    if (session == nullptr)
        platform::terminateSelf (13);
    ::PostMessageW (session, WM_CLOSE, 0, 0);
    pumpUntilTold (1);
    if (! platform::takeTerminationRequest() || platform::takeTerminationRequest() || ! ::IsWindow (session) || told != 1)
        platform::terminateSelf (11);
    // The same close request reaching JUCE's message window after the first was taken (taskkill
    // closes each top-level window in turn) is not a second request.
    const auto messageWindow = juceMessageWindow();
    if (messageWindow == nullptr)
        platform::terminateSelf (14);
    ::PostMessageW (messageWindow, WM_CLOSE, 0, 0);
    pump();
    if (platform::takeTerminationRequest() || told != 1 || ! ::IsWindow (messageWindow))
        platform::terminateSelf (15);
    // A later close request is a request of its own.
    ::Sleep (1100);
    DWORD_PTR answer = 0;
    ::SendMessageTimeoutW (session, WM_QUERYENDSESSION, 0, 0, SMTO_NORMAL, 1000, &answer);
    ::PostMessageW (session, WM_CLOSE, 0, 0);
    pumpUntilTold (3);
    // The end of the session and the close request are two requests: each is taken once.
    if (answer != TRUE || ! platform::takeTerminationRequest() || ! platform::takeTerminationRequest()
        || platform::takeTerminationRequest() || told != 3)
        platform::terminateSelf (12);
    platform::terminateSelf (0);
}

TEST (Platform, TerminationRequestsAreNotedOnceEach)
{
    expectChildPasses ("requests", "PlatformChild.NotesTerminationRequests");
}

namespace
{
// A top-level window of the thread with a procedure of its own, as JUCE's windows have: it
// would keep the session and counts what of the session's end reached it.
int sessionMessagesReachingTheWindow = 0;

LRESULT CALLBACK windowThatKeepsTheSession (HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_QUERYENDSESSION || message == WM_ENDSESSION)
    {
        ++sessionMessagesReachingTheWindow;
        return FALSE;
    }
    return ::DefWindowProcW (window, message, wParam, lParam);
}
} // namespace

TEST (PlatformChild, AnswersTheEndOfTheSessionOnceForTheProcess)
{
    if (! isChildRole ("session"))
        GTEST_SKIP() << "runs as a child of Platform.TheEndOfTheSessionIsAnsweredOnceForTheProcess";
    int requests = 0, questions = 0, ends = 0;
    bool mayEnd = false;
    platform::watchTerminationRequests ([&requests] {
        while (platform::takeTerminationRequest())
            ++requests;
    });
    platform::watchSessionEnd ([&] { ++questions; return mayEnd; }, [&ends] { ++ends; });

    WNDCLASSW windowClass {};
    windowClass.lpfnWndProc = windowThatKeepsTheSession;
    windowClass.hInstance = ::GetModuleHandleW (nullptr);
    windowClass.lpszClassName = L"VexmoraTestKeepsTheSession";
    ::RegisterClassW (&windowClass);
    const auto own = ::CreateWindowExW (0, windowClass.lpszClassName, L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                        windowClass.hInstance, nullptr);
    const auto session = sessionEndWindow();
    const auto messageWindow = juceMessageWindow();
    if (own == nullptr || session == nullptr || messageWindow == nullptr)
        platform::terminateSelf (20);
    // Each window in turn, as the system tells them; the answers in that order.
    const auto ask = [&] (LPARAM reason) {
        std::vector<LRESULT> answers;
        for (auto window : { own, session, messageWindow })
        {
            DWORD_PTR answer = 2;
            ::SendMessageTimeoutW (window, WM_QUERYENDSESSION, 0, reason, SMTO_NORMAL, 1000, &answer);
            answers.push_back ((LRESULT) answer);
        }
        return answers;
    };
    const auto tell = [&] (bool ending) {
        for (auto window : { own, session, messageWindow })
            ::SendMessageTimeoutW (window, WM_ENDSESSION, ending ? TRUE : FALSE, 0, SMTO_NORMAL, 1000, nullptr);
    };

    // The program keeps the session (it asks first): one question for the round, every window says no.
    if (ask (ENDSESSION_LOGOFF) != std::vector<LRESULT> { FALSE, FALSE, FALSE } || questions != 1)
        platform::terminateSelf (21);
    tell (false);
    if (ends != 0)
        platform::terminateSelf (22);
    // The next round asks again; now the program may end: every window says yes, and the end runs once.
    mayEnd = true;
    if (ask (0) != std::vector<LRESULT> { TRUE, TRUE, TRUE } || questions != 2)
        platform::terminateSelf (23);
    tell (true);
    // Nothing reached the window's own procedure, and neither question nor end was a request.
    if (ends != 1 || sessionMessagesReachingTheWindow != 0 || requests != 0 || platform::takeTerminationRequest())
        platform::terminateSelf (24);
    platform::terminateSelf (0);
}

TEST (Platform, TheEndOfTheSessionIsAnsweredOnceForTheProcess)
{
    expectChildPasses ("session", "PlatformChild.AnswersTheEndOfTheSessionOnceForTheProcess");
}
#else
TEST (Platform, TerminateSelfEndsAtOnceWithoutStaticDestructors)
{
    TempFolder temp;
    auto marker = temp / "destructor-ran";
    pid_t child = ::fork();
    ASSERT_GE (child, 0);
    if (child == 0)
    {
        struct WritesOnExit
        {
            std::string path;
            ~WritesOnExit() { juce::File (path).replaceWithText ("ran"); }
        };
        static WritesOnExit writer { marker.getFullPathName().toStdString() };
        platform::terminateSelf (3);
    }
    int status = 0;
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    ASSERT_TRUE (WIFEXITED (status));
    EXPECT_EQ (WEXITSTATUS (status), 3);
    EXPECT_FALSE (marker.exists());
}

TEST (Platform, ProAudioScopeRestoresTheThreadsSchedulingWhateverItGot)
{
    int policyBefore = 0;
    sched_param before {};
    ASSERT_EQ (pthread_getschedparam (pthread_self(), &policyBefore, &before), 0);
    {
        platform::ProAudioScope scope;
        if (scope.entered())
        {
            int policy = 0;
            sched_param now {};
            pthread_getschedparam (pthread_self(), &policy, &now);
            EXPECT_EQ (policy, SCHED_FIFO);
        }
    }
    int policyAfter = 0;
    sched_param after {};
    ASSERT_EQ (pthread_getschedparam (pthread_self(), &policyAfter, &after), 0);
    EXPECT_EQ (policyAfter, policyBefore);
    EXPECT_EQ (after.sched_priority, before.sched_priority);
}

TEST (Platform, TerminationRequestsAreNotedOnceEach)
{
    pid_t child = ::fork();
    ASSERT_GE (child, 0);
    if (child == 0)
    {
        // In the child: each step that goes wrong gives its own exit code. The message loop is
        // told of the requests; two that came before it ran are two requests all the same (a
        // second Ctrl+C while the program is busy must still count).
        int taken = 0;
        platform::watchTerminationRequests ([&taken] {
            while (platform::takeTerminationRequest())
                ++taken;
        });
        if (platform::takeTerminationRequest())
            ::_exit (10);
        std::raise (SIGTERM);
        if (! vexmora::test::pumpUntil ([&taken] { return taken == 1; }, 5000))
            ::_exit (11);
        std::raise (SIGINT);
        std::raise (SIGINT);
        if (! vexmora::test::pumpUntil ([&taken] { return taken == 3; }, 5000))
            ::_exit (12);
        vexmora::test::drainMessages();
        if (taken != 3 || platform::takeTerminationRequest())
            ::_exit (13);
        ::_exit (0);
    }
    int status = 0;
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    ASSERT_TRUE (WIFEXITED (status)) << "ended by signal " << WTERMSIG (status);
    EXPECT_EQ (WEXITSTATUS (status), 0);
}

#endif

TEST (Platform, MessageThreadOnlyFunctionsRefuseOtherThreads)
{
    EXPECT_TRUE (vexmora::platform::isMessageThread());
    bool onWorker = true;
    std::thread ([&] { onWorker = vexmora::platform::isMessageThread(); }).join();
    EXPECT_FALSE (onWorker);

    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_DEATH (std::thread ([] { platform::systemCloseInProgress(); }).join(), "systemCloseInProgress must run on the message thread");
    EXPECT_DEATH (std::thread ([] { platform::bringOwnWindowToFront(); }).join(), "bringOwnWindowToFront must run on the message thread");
}
