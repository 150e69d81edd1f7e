#pragma once

#include "platform/system-theme.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace vexmora::shell
{
// The tray item: an icon in the desktop's notification area with a menu of five actions under
// a status line. Where the desktop has no notification area (platform/system-tray.h) no icon
// is made: install returns false and the actions are reached from the window instead.
// Message thread only.
class StatusItemController
{
public:
    struct Actions
    {
        std::function<void()> openAlignPanel, openEditPanel, showMainWindow, showAbout, quit;
    };

    StatusItemController();
    ~StatusItemController();

    // True when a tray icon now exists; false leaves the program without one.
    bool install (Actions actions);
    // Removes the icon and drops the callbacks (the destructor does it too).
    void teardown();
    // The same as the program ends, its process ended right after without clean-up: the icon
    // leaves the notification area without the program waiting on the tray's host, and the
    // icon's window is left to the system, as taking it down would ask the host again and wait.
    void endWithProcess();

    void setStatusText (const juce::String& text);
    void setLiveConnected (bool connected);
    void setMenuOpeningCallback (std::function<void()> callback);
    bool refreshIcon();

    bool hasIcon() const;
    const juce::String& statusText() const;
    bool liveConnected() const;

    // The menu as the tray shows it: 1 the status line (disabled), 2 "Open ALIGN", 3 "Open EDIT",
    // 4 "Open Vexmora", 5 "About Vexmora", 6 "Quit Vexmora"; the opening hook runs first.
    // Quit runs as it is chosen, before the menu goes.
    juce::PopupMenu buildMenu();
    void performMenuItem (int itemId);
    // The menu at the mouse, as a right click on the icon shows it (nothing without an icon).
    void showMenu();

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};

// The product mark as a one-colour silhouette for a light or dark taskbar, or the application
// icon where the system names no theme; at least 16 x 16.
juce::Image renderTrayIconImage (vexmora::platform::SystemTheme theme, int size = 16);
} // namespace vexmora::shell
