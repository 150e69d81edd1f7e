#include "shell/corvane-app.h"

#include "platform/thread-check.h"
#include "platform/process-control.h"
#include "platform/termination-signals.h"
#include "platform/window-focus.h"
#include "shell/device-installer.h"
#include "shell/diagnostics-logs.h"
#include "shell/main-window.h"
#include "shell/status-item-controller.h"
#include "ui/about-window.h"

#include <cstdio>

namespace
{
bool wantsInstaller (const juce::String& commandLine)
{
    return commandLine.contains ("--install-device");
}

// JUCE finds no screen when the X display named by DISPLAY does not answer; every window would
// then be placed on a screen that is not there.
bool displayAnswers()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}
} // namespace

CorvaneApp::CorvaneApp() = default;

const juce::String CorvaneApp::getApplicationName()
{
    const auto instance = juce::SystemStats::getEnvironmentVariable ("VEXMORA_INSTANCE", {});
    return instance.isEmpty() ? juce::String ("Vexmora") : "Vexmora-" + instance;
}

MainWindow::Options CorvaneApp::mainWindowOptionsFromEnvironment()
{
    MainWindow::Options options;
    const auto base = juce::SystemStats::getEnvironmentVariable ("VEXMORA_PORT_BASE", {}).trim();
    const auto port = base.getIntValue();
    if (base.containsOnly ("0123456789") && port >= 1024 && port <= 65535 - 4)
    {
        options.commandPort = port;
        options.devicePort = port + 1;
        options.leasePort = port + 3;
        options.leaseReplyPort = port + 4;
    }
    // A second instance (tests) shares no EDIT region with the real one.
    const auto region = juce::SystemStats::getEnvironmentVariable ("VEXMORA_EDIT_REGION", {}).trim();
    const auto instance = juce::SystemStats::getEnvironmentVariable ("VEXMORA_INSTANCE", {}).trim();
    if (region.startsWithChar ('/') && region.length() > 1)
        options.editRegionStem = region;
    else if (instance.isNotEmpty())
        options.editRegionStem = "/vxedit." + instance.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-");
    return options;
}

CorvaneApp::~CorvaneApp()
{
    extraAppleMenuItems = {};
    aboutWindow.reset();
    statusItem.reset();
    mainWindow.reset();
}

bool CorvaneApp::moreThanOneInstanceAllowed()
{
    return wantsInstaller (getCommandLineParameters());
}

void CorvaneApp::initialise (const juce::String& commandLine)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (wantsInstaller (commandLine))
    {
        const auto outcome = installDevice();
        std::fprintf (outcome.installed ? stdout : stderr, "%s\n", outcome.line.toRawUTF8());
        std::fflush (outcome.installed ? stdout : stderr);
        setApplicationReturnValue (outcome.installed ? 0 : 1);
        quit();
        return;
    }

    if (! displayAnswers())
    {
        const auto display = juce::SystemStats::getEnvironmentVariable ("DISPLAY", {});
        const auto line = "cannot open display " + (display.isEmpty() ? juce::String ("(DISPLAY is not set)") : display);
        std::fprintf (stderr, "Vexmora: %s\n", line.toRawUTF8());
        std::fflush (stderr);
        const StorageLayout storage;
        appendDiagnosticsLogEntry (storage.root(), DiagnosticsLog::runtime, "Vexmora " + line, juce::Time::getCurrentTime());
        setApplicationReturnValue (1);
        quit();
        return;
    }

    vexmora::platform::configureProcessTiming();
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

    // The system's termination requests ask for the same quit as the tray's Quit, at once; each
    // one counts, so a second Ctrl+C that came while the program was busy still quits past the
    // question the first one asked. Watched before the bridge can answer a device: a request
    // that comes while the window is still being shown is taken (on Windows a close request
    // would otherwise destroy JUCE's message window, and with it the quit).
    vexmora::platform::watchTerminationRequests ([this]
    {
        while (vexmora::platform::takeTerminationRequest())
            systemRequestedQuit();
    });
    // Log-off and shut-down: Windows asks first, then ends the process as soon as it has told it
    // that the session ends. The answer is the quit's, without quitting yet (a session that stays
    // leaves the program as it was), and the program's own end runs when the end is told.
    vexmora::platform::watchSessionEnd ([this] { return mainWindow == nullptr || mainWindow->mayEndSession(); },
                                        [this] { shutdown(); });

    extraAppleMenuItems.clear();
    extraAppleMenuItems.addItem (1, "About Vexmora", true, false);

    statusItem = std::make_unique<StatusItemController>();
    const bool hasTray = statusItem->install ({
        [this] { if (mainWindow) mainWindow->requestOpenAlignPanel(); },
        [this] { if (mainWindow) mainWindow->requestOpenEditPanel(); },
        [this] { if (mainWindow) mainWindow->showMainWindow(); },
        [this] { showAboutWindow(); },
        [this] { if (mainWindow) mainWindow->requestQuit(); else quit(); },
    });

    mainWindow = std::make_unique<MainWindow> ("Vexmora", mainWindowOptionsFromEnvironment());
    std::printf ("Vexmora log: %s\n", mainWindow->storage().diagnosticsFolder().getChildFile ("vexmora.log").getFullPathName().toRawUTF8());
    std::fflush (stdout);
    if (const auto failure = mainWindow->startupFailure(); failure.isNotEmpty())
    {
        // The device could never reach this process: say so where the person running it looks,
        // and end through the ordinary shutdown.
        std::fprintf (stderr, "Vexmora cannot start: %s\n", failure.toRawUTF8());
        std::fflush (stderr);
        setApplicationReturnValue (1);
        quit();
        return;
    }
    mainWindow->setMenuStatusListener ([this] (const juce::String& text)
    {
        if (statusItem)
            statusItem->setStatusText (text);
    });
    mainWindow->setLiveConnectedListener ([this] (bool connected)
    {
        if (statusItem)
            statusItem->setLiveConnected (connected);
    });
    statusItem->setMenuOpeningCallback ([this]
    {
        if (mainWindow)
            mainWindow->closeEditSessionIfLiveQuit();
    });

    // Without a tray the window is the only way in: it shows at start instead of hiding.
    if (! hasTray)
        mainWindow->runWithoutTray();

}

void CorvaneApp::systemRequestedQuit()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (mainWindow)
        mainWindow->requestQuit();
    else
        quit();
}

juce::PopupMenu CorvaneApp::getMenuForIndex (int menuIndex, const juce::String&)
{
    juce::PopupMenu menu;
    if (menuIndex == 0)
        menu.addItem (1, "About Vexmora", true, false);
    return menu;
}

void CorvaneApp::menuItemSelected (int menuItemID, int topLevelMenuIndex)
{
    if (menuItemID == 1 && (topLevelMenuIndex == 0 || topLevelMenuIndex == -1))
        showAboutWindow();
}

void CorvaneApp::showAboutWindow()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (aboutWindow == nullptr)
        aboutWindow = std::make_unique<ui::AboutWindow> ("Vexmora", getApplicationVersion());
    vexmora::platform::bringOwnWindowToFront();
    aboutWindow->setVisible (true);
    aboutWindow->toFront (true);
}

void CorvaneApp::shutdown()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (shutdownStarted)
        return; // the session's end is running it, or JUCE after the session's end ran it
    shutdownStarted = true;
    aboutWindow.reset();
    const bool hadMainWindow = mainWindow != nullptr;
    if (mainWindow)
        mainWindow->shutdownRuntime();
    mainWindow.reset();
    if (statusItem)
        statusItem->teardown();
    statusItem.reset();
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);

    if (hadMainWindow)
        vexmora::platform::terminateSelf ((unsigned int) getApplicationReturnValue());
}
