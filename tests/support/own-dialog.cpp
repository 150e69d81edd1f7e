/*
 * Shows a window of the test process through one of two definitions of Window: a native dialog on
 * Windows, a JUCE alert window elsewhere. Construction creates and shows it, and destruction
 * removes it.
 */
#include "support/own-dialog.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include "support/windows-headers.h"

namespace vexmora::test
{
#if defined(_WIN32)
namespace
{
// FALSE leaves each message to the dialog manager's default handling.
INT_PTR CALLBACK dialogProc (HWND, UINT, WPARAM, LPARAM) { return FALSE; }
} // namespace

struct OwnDialog::Window
{
    HWND handle = nullptr;
};

OwnDialog::OwnDialog() : window (std::make_unique<Window>())
{
    // A template with no controls: the menu, class and title arrays are empty.
    struct alignas (4) Template
    {
        DLGTEMPLATE dialog;
        WORD menu, type, title;
    } dialogTemplate {};
    // WS_VISIBLE shows the dialog as it is created, with no ShowWindow call.
    dialogTemplate.dialog.style = WS_POPUP | WS_CAPTION | WS_VISIBLE;
    dialogTemplate.dialog.cx = 160;
    dialogTemplate.dialog.cy = 60;
    // A failed creation leaves the handle null; shown then answers false and the other methods do
    // nothing.
    window->handle = ::CreateDialogIndirectParamW (::GetModuleHandleW (nullptr), &dialogTemplate.dialog, nullptr, dialogProc, 0);
}

OwnDialog::~OwnDialog()
{
    if (window->handle != nullptr)
        ::DestroyWindow (window->handle);
}

bool OwnDialog::shown() const { return window->handle != nullptr && ::IsWindowVisible (window->handle); }

void OwnDialog::setVisible (bool visible)
{
    // SW_SHOWNA shows the dialog without activating it.
    if (window->handle != nullptr)
        ::ShowWindow (window->handle, visible ? SW_SHOWNA : SW_HIDE);
}
#else
struct OwnDialog::Window
{
    juce::AlertWindow alert { "Import", "A dialog of this process.", juce::MessageBoxIconType::NoIcon };
};

OwnDialog::OwnDialog() : window (std::make_unique<Window>())
{
    window->alert.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    window->alert.setVisible (true);
}

// Defined here, where Window is complete, so that the unique_ptr can delete it.
OwnDialog::~OwnDialog() = default;

bool OwnDialog::shown() const { return window->alert.isShowing(); }

void OwnDialog::setVisible (bool visible) { window->alert.setVisible (visible); }
#endif
} // namespace vexmora::test
