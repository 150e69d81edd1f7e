#include "platform/plugin-files.h"

#include "platform/win32-windows.h"

#include <knownfolders.h>
#include <shlobj.h>

#include <cwchar>
#include <vector>

namespace vexmora::platform
{
namespace
{
juce::File knownFolder (const KNOWNFOLDERID& id, const char* fallback)
{
    PWSTR path = nullptr;
    juce::File folder;
    if (::SHGetKnownFolderPath (id, KF_FLAG_DONT_VERIFY, nullptr, &path) == S_OK && path != nullptr)
        folder = juce::File (win32::fromWide (path, std::wcslen (path)));
    ::CoTaskMemFree (path);
    return folder == juce::File() ? juce::File (fallback) : folder;
}

// One value of the first translation: "\StringFileInfo\<language><code page>\<name>".
juce::String queryVersionString (const std::vector<char>& resource, const wchar_t* name)
{
    struct Translation
    {
        WORD language, codePage;
    };
    Translation* translations = nullptr;
    UINT bytes = 0;
    auto* data = const_cast<char*> (resource.data());
    if (! ::VerQueryValueW (data, L"\\VarFileInfo\\Translation", reinterpret_cast<void**> (&translations), &bytes)
        || translations == nullptr || bytes < sizeof (Translation))
        return {};
    wchar_t query[128];
    std::swprintf (query, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translations[0].language, translations[0].codePage, name);
    wchar_t* value = nullptr;
    UINT characters = 0;
    if (! ::VerQueryValueW (data, query, reinterpret_cast<void**> (&value), &characters) || value == nullptr || characters == 0)
        return {};
    // The count may include the terminating zero, and a value need not stop at its count. ASCII
    // blanks only: JUCE's trim here would cut a character beyond 16 bits whose low bits are one.
    const auto text = win32::fromWide (value, wcsnlen (value, characters));
    return text.trimCharactersAtStart (" \t\n\v\f\r").trimCharactersAtEnd (" \t\n\v\f\r");
}
} // namespace

juce::Array<juce::File> standardVst3Folders()
{
    return { knownFolder (FOLDERID_ProgramFilesCommon, "C:\\Program Files\\Common Files").getChildFile ("VST3"),
             knownFolder (FOLDERID_ProgramFilesCommonX86, "C:\\Program Files (x86)\\Common Files").getChildFile ("VST3"),
             knownFolder (FOLDERID_ProgramData, "C:\\ProgramData").getChildFile ("VST3") };
}

std::optional<VersionResource> readVersionResource (const juce::File& codeFile)
{
    const auto path = win32::wide (codeFile.getFullPathName());
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW (path.c_str(), &ignored);
    // A resource is at most a few kilobytes; anything past 1 MiB is not one to trust.
    if (size == 0 || size > (1u << 20))
        return std::nullopt;
    std::vector<char> resource (size);
    if (! ::GetFileVersionInfoW (path.c_str(), 0, size, resource.data()))
        return std::nullopt;
    return VersionResource { queryVersionString (resource, L"ProductName"), queryVersionString (resource, L"OriginalFilename"),
                             queryVersionString (resource, L"CompanyName"), queryVersionString (resource, L"FileVersion") };
}

bool codeFilesCarryVersionResources()
{
    return true;
}
} // namespace vexmora::platform
