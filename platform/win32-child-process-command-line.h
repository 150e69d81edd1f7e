#pragma once

#include <string>

// Windows only: how a child's arguments are written into its one command line. Kept apart from
// the runner so that test programs which start children of their own quote them the same way.
namespace vexmora::platform::win32
{
// One argument as the C runtime's parser (and CommandLineToArgvW) reads it back: quoted when it
// is empty or holds a space, a tab or a quote, with the backslashes before a quote (and before
// the closing quote) doubled. Any thread.
inline std::wstring quotedArgument (const std::wstring& argument)
{
    if (! argument.empty() && argument.find_first_of (L" \t\n\v\"") == std::wstring::npos)
        return argument;
    std::wstring result = L"\"";
    size_t backslashes = 0;
    for (const auto c : argument)
    {
        if (c == L'\\')
        {
            ++backslashes;
            continue;
        }
        result.append (c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        result.push_back (c);
    }
    result.append (backslashes * 2, L'\\');
    result.push_back (L'"');
    return result;
}
} // namespace vexmora::platform::win32
