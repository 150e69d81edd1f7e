#include "platform/web-browser.h"

#include "platform/win32-windows.h"

#include <shellapi.h>

namespace vexmora::platform
{
bool openInWebBrowser (const juce::String& address)
{
    SHELLEXECUTEINFOW info {};
    info.cbSize = sizeof (info);
    // The shell's own error boxes stay away; the call waits for a handler started through DDE.
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = address.toWideCharPointer();
    info.nShow = SW_SHOWNORMAL;
    return ::ShellExecuteExW (&info) != FALSE;
}
} // namespace vexmora::platform
