#include "shell/corvane-app.h"

#include "core/plain-text.h"
#include "platform/instance-channel.h"
#include "platform/thread-check.h"
#include "platform/process-control.h"
#include "platform/termination-signals.h"
#include "platform/user-console.h"
#include "platform/window-focus.h"
#include "shell/device-installer.h"
#include "shell/diagnostics-logs.h"
#include "shell/main-window.h"
#include "shell/status-item-controller.h"
#include "ui/about-window.h"

namespace vexmora::shell
{
namespace
{
bool wantsInstaller (const juce::String& commandLine)
{
    return commandLine.contains ("--install-device");
}

// A start the user asked for (the Start menu entry, the installer's last page) shows the window;
// the device in Live starts the program without it, and the program then stays in the tray.
bool startedByUser()
{
    return juce::JUCEApplicationBase::getCommandLineParameterArray().contains (CorvaneApp::startedByUserArgument);
}

// How long a later start waits for the running instance to take its command line. On Windows the
// running one takes it on its message thread, which a session edit or an ALIGN job holds while it
// works (the bridge waits up to 30 s for either), and a start not taken by then is lost.
constexpr int laterStartWaitMs = 35000;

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
    const auto base = core::text::trimmed (juce::SystemStats::getEnvironmentVariable ("VEXMORA_PORT_BASE", {}));
    const auto port = base.getIntValue();
    if (base.containsOnly ("0123456789") && port >= 1024 && port <= 65535 - 4)
    {
        options.commandPort = port;
        options.devicePort = port + 1;
        options.leasePort = port + 3;
        options.leaseReplyPort = port + 4;
    }
    // A second instance (tests) shares no EDIT region with the real one.
    const auto region = core::text::trimmed (juce::SystemStats::getEnvironmentVariable ("VEXMORA_EDIT_REGION", {}));
    const auto instance = core::text::trimmed (juce::SystemStats::getEnvironmentVariable ("VEXMORA_INSTANCE", {}));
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
    initialiseRan = true;
    if (wantsInstaller (commandLine))
    {
        // Its one line goes where the person who ran it reads it: the console, or a message.
        const auto outcome = installDevice();
        vexmora::platform::tellUser (outcome.line, outcome.installed ? vexmora::platform::ConsoleLine::information
                                                                     : vexmora::platform::ConsoleLine::failure);
        setApplicationReturnValue (outcome.installed ? 0 : 1);
        quit();
        return;
    }

    if (! displayAnswers())
    {
        const auto display = juce::SystemStats::getEnvironmentVariable ("DISPLAY", {});
        const auto line = "cannot open display " + (display.isEmpty() ? juce::String ("(DISPLAY is not set)") : display);
        vexmora::platform::writeToConsole ("Vexmora: " + line, vexmora::platform::ConsoleLine::failure);
        const storage::StorageLayout storage;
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
    vexmora::platform::watchTerminationRequests ([this] {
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

    mainWindow = std::make_unique<MainWindow> ("Vexmora", mainWindowOptionsFromEnvironment(), services);
    vexmora::platform::writeToConsole ("Vexmora log: " + mainWindow->programRuntime().storage().diagnosticsFolder().getChildFile ("vexmora.log").getFullPathName(),
                                       vexmora::platform::ConsoleLine::information);
    if (const auto& failure = mainWindow->startupFailure(); failure.failed())
    {
        // The device could never reach this process: say so where the person running it looks
        // (a message when there is no console; the log has the technical line), and end
        // through the ordinary shutdown.
        vexmora::platform::tellUser (failure.sentence(), vexmora::platform::ConsoleLine::failure);
        setApplicationReturnValue (1);
        quit();
        return;
    }
    // A later start reaches this instance, which then shows itself.
    instanceChannel = std::make_unique<vexmora::platform::InstanceChannel> (getApplicationName(), [this] (const juce::String&) {
        if (mainWindow != nullptr)
            mainWindow->showAfterLaterStart();
    });
    mainWindow->status().addListener (*this);
    statusItem->setMenuOpeningCallback ([this] {
        if (mainWindow)
            mainWindow->closeEditSessionIfLiveQuit();
    });

    // Without a tray the window is the only way in: it shows at start instead of hiding. A
    // start by the user shows it too; the device's start stays in the tray.
    if (! hasTray)
        mainWindow->runWithoutTray();
    else if (startedByUser())
    {
        mainWindow->showMainWindow();
        // Asked again once the loop runs, as for a later start: the window made in this turn may
        // not take the foreground yet on a busy machine (seen under Wine).
        vexmora::platform::takeApplicationFocusDeferred();
    }
}

void CorvaneApp::menuStatusChanged (const juce::String& text)
{
    if (statusItem)
        statusItem->setStatusText (text);
}

void CorvaneApp::liveConnectionChanged (bool connected)
{
    if (statusItem)
        statusItem->setLiveConnected (connected);
}

void CorvaneApp::systemRequestedQuit()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (mainWindow)
    {
        // Said before its answer: a quit that then never comes is told apart from a request
        // that never arrived.
        mainWindow->appendActivity ("\nThe system asked Vexmora to quit.");
        mainWindow->requestQuit();
    }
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
        aboutWindow = std::make_unique<vexmora::ui::AboutWindow> ("Vexmora", getApplicationVersion());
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
    if (! initialiseRan)
    {
        // The single-instance lock ended this start before it began: the running instance shows
        // itself instead.
        const bool told = vexmora::platform::tellRunningInstance (getApplicationName(), getCommandLineParameters(), laterStartWaitMs);
        vexmora::platform::writeToConsole (told ? "Vexmora is already running; its window comes to the front."
                                                : "Vexmora is already running.",
                                           vexmora::platform::ConsoleLine::information);
        return;
    }
    instanceChannel.reset();
    if (mainWindow == nullptr)
    {
        // The installer's run, or a start without a display: nothing runs, the process ends normally.
        aboutWindow.reset();
        statusItem.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        return;
    }
    // Every thread stopped, every file written, the log's last line.
    mainWindow->shutdownRuntime();
    if (statusItem != nullptr)
        statusItem->endWithProcess();
    // The process ends here, and the system takes its windows with it. Taking them down one by one
    // first was most of a close's time: a shown window waits on its way down until the desktop
    // confirms it hidden (Wine waits 2 s where no window manager answers), and no destructor
    // has work left that outlives the process.
    vexmora::platform::terminateSelf ((unsigned int) getApplicationReturnValue());
}
} // namespace vexmora::shell
