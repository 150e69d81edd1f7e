#include "shell/status-item-controller.h"

#include "platform/thread-check.h"

StatusItemController::~StatusItemController()
{
    teardown();
}

bool StatusItemController::install (Actions actions)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    installed = std::move (actions);
    // No system tray on this platform build: the program runs on without an icon.
    return false;
}

void StatusItemController::teardown()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    installed = {};
    menuOpening = nullptr;
}

void StatusItemController::setStatusText (const juce::String& text)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    status = text;
}

void StatusItemController::setLiveConnected (bool isConnected)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    connected = isConnected;
}

void StatusItemController::setMenuOpeningCallback (std::function<void()> callback)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    menuOpening = std::move (callback);
}

juce::PopupMenu StatusItemController::buildMenu()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (menuOpening)
        menuOpening();
    juce::PopupMenu menu;
    if (status.isNotEmpty())
        menu.addSectionHeader (status);
    menu.addItem (1, "Open ALIGN", connected);
    menu.addItem (2, "Open EDIT", connected);
    menu.addItem (3, "Show Vexmora");
    menu.addItem (4, "About Vexmora");
    menu.addSeparator();
    menu.addItem (5, "Quit");
    return menu;
}

void StatusItemController::performMenuItem (int itemId)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    const std::function<void()>* action = nullptr;
    switch (itemId)
    {
        case 1: action = &installed.openAlignPanel; break;
        case 2: action = &installed.openEditPanel; break;
        case 3: action = &installed.showMainWindow; break;
        case 4: action = &installed.showAbout; break;
        case 5: action = &installed.quit; break;
        default: break;
    }
    if (action != nullptr && *action)
        (*action)();
}
