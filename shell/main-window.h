#pragma once

#include "shell/activity-log.h"
#include "storage/storage-layout.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>

// The one central object of the program: the main window, the "VST3 scan" thread and an
// asynchronous updater. It owns every runtime component and the shared workflow state.
class MainWindow : public juce::DocumentWindow,
                   private juce::Thread,
                   private juce::AsyncUpdater
{
public:
    // The storage root is injectable for tests; an empty root selects the default one.
    explicit MainWindow (const juce::String& name, const juce::File& storageRoot = {});
    ~MainWindow() override;

    // Tray and status
    void setMenuStatusListener (std::function<void (const juce::String&)> listener);
    void setLiveConnectedListener (std::function<void (bool)> listener);
    void showMainWindow();
    void requestOpenAlignPanel();
    void requestOpenEditPanel();

    // Quit and shutdown
    bool requestQuit();
    void shutdownRuntime();
    void closeButtonPressed() override;
    void quitIfLiveGone();
    void watchLiveProcess();
    void closeEditSessionIfLiveQuit();
    bool isShuttingDown() const { return shuttingDown.load(); }

    // Activity log (any thread) and the diagnostics it feeds
    void appendActivity (const juce::String& text);
    juce::String activityText() const;
    void publishDiagnosticsSoon();
    void publishDiagnostics();
    const juce::String& publishedDiagnostics() const { return lastPublishedDiagnostics; }
    void appendClipImportLog (const juce::String& text);
    void appendCaptureLog (const juce::String& text);

    // The folder for committed audio of a Set (its Project's Samples/Imported, or the fallback).
    juce::File chooseCommitDestination (const juce::String& setPath, const juce::File& fallbackFolder, const juce::String& label);

    const StorageLayout& storage() const { return storageLayout; }
    std::shared_ptr<std::atomic<bool>> aliveFlag() const { return aliveToken; }

private:
    void run() override;
    void handleAsyncUpdate() override;
    void setMenuStatus (const juce::String& text);

    bool quitQuestionOpen = false;
    StorageLayout storageLayout;


    juce::String menuStatus;
    std::function<void (const juce::String&)> menuStatusListener;
    std::function<void (bool)> liveConnectedListener;

    bool liveConnected = false;
    bool liveRunning = false;
    std::atomic<bool> quitRequested { false };
    std::atomic<bool> shuttingDown { false };
    std::shared_ptr<std::atomic<bool>> aliveToken;

    ActivityLog activityLog;
    DiagnosticsPublisher diagnosticsPublisher;
    juce::String lastPublishedDiagnostics;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
};
