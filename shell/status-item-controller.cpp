/*
 * Puts an icon in the notification area and ties its clicks and menu to the caller's callbacks.
 * install stores the callbacks and makes the icon; a left click shows the main window, a right
 * click builds the menu afresh from the stored status text and connection flag. Chosen items come
 * back by their number through performMenuItem, which looks up the callback. teardown and
 * endWithProcess both drop the callbacks and differ in what happens to the icon's window.
 */
#include "shell/status-item-controller.h"

#include "core/brand-mark.h"
#include "core/plain-text.h"
#include "platform/system-theme.h"
#include "platform/system-tray.h"
#include "platform/thread-check.h"

#include <juce_gui_extra/juce_gui_extra.h>

namespace vexmora::shell
{
namespace
{
// How long the end of the program waits for the tray's host to take its icon away.
constexpr int trayHostWaitMs = 100;

// Decides at the press which button is meant and acts at the release. A click whose callback is
// not set does nothing.
class TrayIcon : public juce::SystemTrayIconComponent
{
public:
    std::function<void()> onLeftClick, onRightClick;

    void mouseDown (const juce::MouseEvent& e) override { rightPressed = e.mods.isRightButtonDown() || e.mods.isPopupMenu(); }
    void mouseUp (const juce::MouseEvent&) override
    {
        const bool right = rightPressed;
        // Reset before the callback runs, so the flag is already clean for the next click whatever
        // the callback does.
        rightPressed = false;
        if (right ? onRightClick != nullptr : onLeftClick != nullptr)
            (right ? onRightClick : onLeftClick)();
    }

private:
    bool rightPressed = false;
};

// Runs the item's action the moment it is chosen and tells the menu that nothing is left to do.
// The menu's own way down (its window hidden and destroyed) comes first otherwise, and under Wine
// without a window manager it waits seconds on the desktop with the menu frozen on screen: a
// Quit chosen there ends the program before that, and the menu goes with the process.
struct ActionWhenChosen : juce::PopupMenu::CustomCallback
{
    explicit ActionWhenChosen (std::function<void()> actionToRun) : action (std::move (actionToRun)) {}
    bool menuItemTriggered() override
    {
        action();
        // False makes the menu report 0 instead of the item's number, so performMenuItem does not
        // run the action a second time from the menu's own callback.
        return false;
    }
    std::function<void()> action;
};

// The tray menu in the program's palette (dark / light values of its entries).
class TrayMenuLookAndFeel : public juce::LookAndFeel_V4
{
public:
    void drawPopupMenuBackground (juce::Graphics& g, int width, int height) override
    {
        g.fillAll (colour (0xff0c0c0c, 0xffffffff));
        g.setColour (colour (0xff383838, 0xffcfcfcf));
        g.drawRect (0, 0, width, height, 1);
    }

    void drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool isActive, bool isHighlighted,
                            bool, bool, const juce::String& text, const juce::String&, const juce::Drawable*, const juce::Colour*) override
    {
        if (isSeparator)
        {
            g.setColour (colour (0xff282828, 0xffe3e3e3));
            g.fillRect (area.getX() + 8, area.getY() + (area.getHeight() - 1) / 2, juce::jmax (0, area.getWidth() - 16), 1);
            return;
        }
        if (isHighlighted && isActive)
        {
            g.setColour (colour (0xff222222, 0xffeeeeee));
            // The highlight is inset by 4 at the sides and 1 above and below. The tests keep a
            // very small area from giving a negative size: a width of 8 gives 0.
            g.fillRect (area.getX() + 4, area.getY() + 1, area.getWidth() < 9 ? 0 : area.getWidth() - 8, area.getHeight() < 3 ? 0 : area.getHeight() - 2);
        }
        g.setFont (getPopupMenuFont());
        g.setColour (isActive ? colour (0xffeeeeee, 0xff0a0a0a) : colour (0xffadadad, 0xff555555));
        g.drawText (text, area.getX() + 14, area.getY() + 1, juce::jmax (0, area.getWidth() - 28), area.getHeight() - 2,
                    juce::Justification::centredLeft, false);
    }

    juce::Font getPopupMenuFont() override { return juce::Font (14.0f); }

    // The 28 added to the text's width is the 14 on each side that drawPopupMenuItem leaves free,
    // so the two must change together. A text 90.3 wide is rounded up to 91 and gives an item 119
    // wide.
    void getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int, int& width, int& height) override
    {
        if (isSeparator)
        {
            width = 40;
            height = 9;
            return;
        }
        height = 28;
        width = (int) std::ceil (getPopupMenuFont().getStringWidthFloat (text)) + 28;
    }

    int getPopupMenuBorderSize() override { return 5; }

private:
    // Asks for the theme at each colour, so a menu drawn after a theme change needs no new
    // look-and-feel object.
    static juce::Colour colour (juce::uint32 dark, juce::uint32 light)
    {
        return juce::Colour (vexmora::platform::systemUsesLightTheme() ? light : dark);
    }
};
} // namespace

struct StatusItemController::Impl
{
    std::unique_ptr<TrayIcon> trayIcon;
    // Lives here and not in showMenu because the menu is shown asynchronously and still draws with
    // it after showMenu has returned.
    TrayMenuLookAndFeel menuLookAndFeel;
    vexmora::platform::SystemTheme theme = vexmora::platform::SystemTheme::dark; // the icon was last drawn for it
    Actions actions;
    std::function<void()> menuOpening;
    juce::String statusText { "Starting" };
    bool liveConnected = false;

    void showMenu (StatusItemController& owner)
    {
        if (trayIcon == nullptr)
            return;
        // Building the menu runs the opening callback first, so what that callback sets is already
        // in the items.
        auto menu = owner.buildMenu();
        menu.setLookAndFeel (&menuLookAndFeel);
        // The menu's answer arrives later, when the icon may have been destroyed. The pointer is
        // then null and owner, which may be gone too, is not touched; the deletion check closes
        // the menu in that case.
        juce::Component::SafePointer<TrayIcon> icon (trayIcon.get());
        menu.showMenuAsync (juce::PopupMenu::Options()
                                .withTargetScreenArea (juce::Rectangle<int> (juce::Desktop::getMousePosition(), juce::Point<int>()).withSize (1, 1))
                                .withDeletionCheck (*trayIcon),
                            [&owner, icon] (int item) {
                                if (icon != nullptr)
                                    owner.performMenuItem (item);
                            });
    }
};

StatusItemController::StatusItemController() : impl (std::make_unique<Impl>()) {}

StatusItemController::~StatusItemController()
{
    teardown();
}

// A second call while an icon exists returns true and keeps the callbacks of the first; call
// teardown before installing different ones.
bool StatusItemController::install (Actions actions)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (impl->trayIcon != nullptr)
        return true;
    // Stored before the tray is looked for, so performMenuItem works even when install returns
    // false.
    impl->actions = std::move (actions);
    // Without a notification area the icon would be a stray 1 x 1 window: make none.
    if (! vexmora::platform::systemTrayAvailable())
        return false;

    impl->trayIcon = std::make_unique<TrayIcon>();
    impl->trayIcon->onLeftClick = [this] {
        if (impl->actions.showMainWindow)
            impl->actions.showMainWindow();
    };
    impl->trayIcon->onRightClick = [this] { showMenu(); };
    // No icon is kept without a valid image. The callbacks stay stored here as well.
    if (! refreshIcon())
    {
        impl->trayIcon.reset();
        return false;
    }
    // The tray component has a window of its own; this puts it far outside the visible desktop.
    impl->trayIcon->setTopLeftPosition (-32000, -32000);
    impl->trayIcon->setIconTooltip ("Vexmora");
    return true;
}

void StatusItemController::teardown()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (impl->trayIcon != nullptr)
    {
        // An empty image takes the icon out of the notification area before its window is
        // destroyed.
        impl->trayIcon->setIconImage ({}, {});
        impl->trayIcon.reset();
    }
    // The callbacks may refer to objects the caller is about to destroy. Calling teardown again is
    // harmless, as the icon is already null; the status text and connection flag are kept.
    impl->actions = {};
    impl->menuOpening = nullptr;
}

void StatusItemController::endWithProcess()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (impl->trayIcon != nullptr)
    {
        vexmora::platform::removeTrayIconAtExit (impl->trayIcon->getWindowHandle(), trayHostWaitMs);
        // Not destroyed: the process ends next and takes the window with it.
        [[maybe_unused]] auto* left = impl->trayIcon.release();
    }
    // The released window still exists until the process ends; with the callbacks emptied, a late
    // click or menu choice finds nothing to run.
    impl->actions = {};
    impl->menuOpening = nullptr;
}

// Returns false without an icon or a valid image. The theme is recorded just before the image is
// set, so after a failed drawing the old theme stays on record and the next status change can try
// again.
bool StatusItemController::refreshIcon()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    const auto theme = vexmora::platform::systemTheme();
    const auto image = renderTrayIconImage (theme, vexmora::platform::systemSmallIconSize());
    if (impl->trayIcon == nullptr || ! image.isValid())
        return false;
    impl->theme = theme;
    impl->trayIcon->setIconImage (image, image);
    return true;
}

void StatusItemController::setStatusText (const juce::String& text)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    auto line = core::text::trimmed (text);
    // The result is at most 78 characters: a text of 80 becomes its first 77 and an ellipsis.
    if (line.length() > 78)
        line = line.substring (0, 77) + juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));
    impl->statusText = line.isEmpty() ? juce::String ("Vexmora") : line;
    // The theme is checked again on every status change.
    if (impl->trayIcon != nullptr && vexmora::platform::systemTheme() != impl->theme)
        refreshIcon();
}

void StatusItemController::setLiveConnected (bool connected)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    impl->liveConnected = connected;
}

void StatusItemController::setMenuOpeningCallback (std::function<void()> callback)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    impl->menuOpening = std::move (callback);
}

void StatusItemController::showMenu()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    impl->showMenu (*this);
}

bool StatusItemController::hasIcon() const { return impl->trayIcon != nullptr; }
const juce::String& StatusItemController::statusText() const { return impl->statusText; }
bool StatusItemController::liveConnected() const { return impl->liveConnected; }

// The numbers given here are the ones performMenuItem switches on; change both together. The
// opening callback runs before the status text and connection flag are read, so it can still
// update them.
juce::PopupMenu StatusItemController::buildMenu()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (impl->menuOpening)
        impl->menuOpening();
    juce::PopupMenu menu;
    menu.addItem (1, impl->statusText.isEmpty() ? juce::String ("Vexmora") : impl->statusText, false);
    menu.addSeparator();
    menu.addItem (2, "Open ALIGN", impl->liveConnected);
    menu.addItem (3, "Open EDIT", impl->liveConnected);
    menu.addSeparator();
    menu.addItem (4, "Open Vexmora");
    menu.addSeparator();
    menu.addItem (5, "About Vexmora");
    juce::PopupMenu::Item quit ("Quit Vexmora");
    quit.itemID = 6;
    // The item takes shared ownership of this object, which is reference counted. It captures the
    // controller, so the controller must outlive the menu.
    quit.customCallback = new ActionWhenChosen ([this] { performMenuItem (6); });
    menu.addItem (std::move (quit));
    return menu;
}

// Numbers without an action are ignored: 0, which a menu closed without a choice reports, and 1,
// the status line. A callback that was not set is skipped as well.
void StatusItemController::performMenuItem (int itemId)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    const std::function<void()>* action = nullptr;
    switch (itemId)
    {
        case 2: action = &impl->actions.openAlignPanel; break;
        case 3: action = &impl->actions.openEditPanel; break;
        case 4: action = &impl->actions.showMainWindow; break;
        case 5: action = &impl->actions.showAbout; break;
        case 6: action = &impl->actions.quit; break;
        default: break;
    }
    if (action != nullptr && *action)
        (*action)();
}

juce::Image renderTrayIconImage (vexmora::platform::SystemTheme theme, int size)
{
    using vexmora::platform::SystemTheme;
    size = juce::jmax (16, size);
    // A tray whose shade the system does not name gets the application icon, which reads on
    // either.
    if (theme == SystemTheme::unnamed)
        return core::makeAppIconImage (size);
    juce::Image image (juce::Image::ARGB, size, size, true);
    juce::Graphics g (image);
    // A sixteenth of the size is left free on each side: 16 gives a margin of 1 and a mark of 14,
    // 32 gives 2 and 28.
    const float inset = (float) size / 16.0f;
    const float side = juce::jmax (0.0f, (float) size - 2.0f * inset);
    // The mark filled in one colour that reads on the taskbar of the theme.
    core::drawBrandMark (g, { inset, inset, side, side }, juce::Colour (theme == SystemTheme::light ? 0xff1a1a1a : 0xffffffff));
    return image;
}
} // namespace vexmora::shell
