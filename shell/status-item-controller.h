#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The tray status item: five actions, a status line and the Live-connected flag that enables
// "Open ALIGN" and "Open EDIT". Tray icons are unreliable under a virtual X server, so the icon
// itself is optional: the controller works, and answers its actions, without one.
// Message thread only.
class StatusItemController
{
public:
    struct Actions
    {
        std::function<void()> openAlignPanel, openEditPanel, showMainWindow, showAbout, quit;
    };

    ~StatusItemController();

    bool install (Actions actions);
    void teardown();

    void setStatusText (const juce::String& text);
    void setLiveConnected (bool connected);
    void setMenuOpeningCallback (std::function<void()> callback);

    const juce::String& statusText() const { return status; }
    bool liveConnected() const { return connected; }
    const Actions& actions() const { return installed; }

    // The menu as the tray would show it (item ids 1..5 in action order).
    juce::PopupMenu buildMenu();
    void performMenuItem (int itemId);

private:
    Actions installed;
    juce::String status;
    bool connected = false;
    std::function<void()> menuOpening;
};
