#pragma once

#include "core/version.h"
#include "ui/ableton-look-and-feel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "shell/main-window.h"

namespace vexmora::shell
{
class StatusItemController;
} // namespace vexmora::shell
namespace vexmora::ui
{
class AboutWindow;
}
namespace vexmora::platform
{
class InstanceChannel;
}

namespace vexmora::shell
{
// The application object: either a one-shot device installer run, or the single running
// instance that owns the tray item and the main window, whose tray line and connection it
// follows. JUCE calls it on the message thread only.
class CorvaneApp : public juce::JUCEApplication,
                   public juce::MenuBarModel,
                   private StatusPresenter::Listener
{
public:
    CorvaneApp();
    ~CorvaneApp() override;

    // "Vexmora"; JUCE names the single-instance lock after it. A test instance (VEXMORA_INSTANCE
    // set) gets a lock of its own, "Vexmora-" + that text, so it runs beside a real one.
    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override { return core::versionText(); }
    bool moreThanOneInstanceAllowed() override;
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    // JUCE's own notice of a later start (on Windows a broadcast to every JUCE program) is not
    // used: the later start tells this instance itself (platform/instance-channel.h), with the
    // right to take the foreground.
    void anotherInstanceStarted (const juce::String&) override {}
    void systemRequestedQuit() override;
    void suspended() override {}
    void resumed() override {}
    bool backButtonPressed() override { return false; }

    juce::StringArray getMenuBarNames() override { return { "Help" }; }
    juce::PopupMenu getMenuForIndex (int menuIndex, const juce::String& menuName) override;
    void menuItemSelected (int menuItemID, int topLevelMenuIndex) override;
    void menuBarActivated (bool) override {}

    void showAboutWindow();

    // The argument of a start by the user (the Start menu entry, the installer's last page): the
    // window shows at once. Without it (the device in Live starts the program) it stays hidden
    // in the tray.
    static constexpr const char* startedByUserArgument = "--started-by-user";

    // The loopback ports from VEXMORA_PORT_BASE (base to base + 4 in the fixed layout: command,
    // device, panel, lease, lease reply), for tests that run the program beside a real one;
    // the fixed ports without it.
    static MainWindow::Options mainWindowOptionsFromEnvironment();

private:
    void menuStatusChanged (const juce::String& text) override;
    void liveConnectionChanged (bool connected) override;

    vexmora::ui::AbletonLookAndFeel lookAndFeel;
    SystemServices services; // outlives the window
    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<StatusItemController> statusItem;
    std::unique_ptr<vexmora::ui::AboutWindow> aboutWindow;
    juce::PopupMenu extraAppleMenuItems;
    std::unique_ptr<vexmora::platform::InstanceChannel> instanceChannel;
    bool initialiseRan = false;   // false: the single-instance lock ended this start
    bool shutdownStarted = false; // message thread
};
} // namespace vexmora::shell
