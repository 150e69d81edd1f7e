// The browser is opened through the system's own opener, and the opener is the seam: on Windows the
// shell call is made for real and the user's handler of https addresses, replaced for the test,
// records the address; on Linux an xdg-open first on PATH records its argument.
#include "platform/web-browser.h"

#include "support/test-support.h"
#include "support/windows-headers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cwchar>
#include <optional>

using vexmora::test::TempFolder;

namespace
{
#if defined(_WIN32)
// The command that opens https addresses, replaced for the life of the object by one that appends
// the address to a file: in the classes as the shell reads them (Wine: the machine's, where its own
// browser is registered). The prefix is the test run's own; no other test opens a browser.
class RecordingOpener
{
public:
    explicit RecordingOpener (const juce::File& record)
    {
        if (::RegCreateKeyExW (HKEY_CLASSES_ROOT, L"https\\shell\\open\\command", 0, nullptr, 0,
                               KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key, nullptr)
            != ERROR_SUCCESS)
            return;
        wchar_t old[1024] {};
        DWORD bytes = sizeof (old) - sizeof (wchar_t);
        if (::RegQueryValueExW (key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*> (old), &bytes) == ERROR_SUCCESS)
            previous = juce::String (old);
        active = write ("cmd.exe /c echo %1>>\"" + record.getFullPathName() + "\"");
    }
    ~RecordingOpener()
    {
        if (key == nullptr)
            return;
        if (previous)
            write (*previous);
        else
            ::RegDeleteValueW (key, nullptr);
        ::RegCloseKey (key);
    }
    bool active = false;

private:
    bool write (const juce::String& value)
    {
        const auto* text = value.toWideCharPointer();
        return ::RegSetValueExW (key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*> (text),
                                 (DWORD) ((std::wcslen (text) + 1) * sizeof (wchar_t)))
               == ERROR_SUCCESS;
    }

    HKEY key = nullptr;
    std::optional<juce::String> previous;
};
#else
// An xdg-open that appends its argument to a file, first on PATH for the life of the object.
class RecordingOpener
{
public:
    RecordingOpener (const juce::File& record, const juce::File& folder)
    {
        const auto script = folder.getChildFile ("xdg-open");
        vexmora::test::writeText (script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record.getFullPathName() + "'\n");
        if (const char* path = std::getenv ("PATH"))
            previous = juce::String::fromUTF8 (path);
        vexmora::test::setEnvironment ("PATH", (folder.getFullPathName() + ":" + previous.value_or ("/usr/bin:/bin")).toRawUTF8());
        active = script.setExecutePermission (true);
    }
    ~RecordingOpener() { vexmora::test::setEnvironment ("PATH", previous ? previous->toRawUTF8() : nullptr); }
    bool active = false;

private:
    std::optional<juce::String> previous;
};
#endif

juce::StringArray recordedLines (const juce::File& record, int count)
{
    const auto deadline = juce::Time::getMillisecondCounter() + 20000u;
    juce::StringArray lines;
    while (juce::Time::getMillisecondCounter() < deadline)
    {
        lines = juce::StringArray::fromLines (record.loadFileAsString().trimEnd());
        lines.removeEmptyStrings();
        if (lines.size() >= count)
            break;
        juce::Thread::sleep (50);
    }
    return lines;
}
} // namespace

TEST (WebBrowser, OpensTheAddressThroughTheSystemsOpener)
{
    TempFolder temp;
    const auto record = temp / "opened.txt";
#if defined(_WIN32)
    RecordingOpener opener (record);
    // cmd's echo would read its own specials: the address here has none.
    const juce::StringArray addresses { "https://updates.example/get" };
#else
    RecordingOpener opener (record, temp.path());
    // Handed over as one argument: no shell reads the $( ) or the backquotes.
    const juce::StringArray addresses { "https://updates.example/get",
                                        "https://updates.example/$(touch${IFS}" + (temp / "made").getFullPathName() + ")`id`" };
#endif
    ASSERT_TRUE (opener.active);
    for (const auto& address : addresses)
        EXPECT_TRUE (vexmora::platform::openInWebBrowser (address)) << address;
    // Each opener runs on its own: the order of their lines is theirs.
    auto recorded = recordedLines (record, addresses.size());
    recorded.sort (false);
    auto expected = addresses;
    expected.sort (false);
    EXPECT_EQ (recorded.joinIntoString ("\n"), expected.joinIntoString ("\n")) << "the opener was not handed the addresses";
    EXPECT_FALSE ((temp / "made").exists()) << "a shell read the address as a command";
}
