#include "discovery/discovery-fixtures.h"
#include "shell/main-window.h"
#include "ui/models/status-builders.h"
#include "window-test-options.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
using namespace vexmora::test;
using vexmora::records::Command;

const juce::String standinEditorId = "ara.vexmorastandins.standinaraeditor";

// A window whose VST3 folder holds the stand-in ARA editor, asked for the EDIT editor list the
// way the device asks for it.
struct EditorListWindow
{
    TempFolder temp;
    juce::File vst3 = temp / "vst3";
    juce::File nextChoice;
    TestServices services;
    std::unique_ptr<vexmora::shell::MainWindow> window;

    EditorListWindow()
    {
        vst3.createDirectory();
        copyBundleAs (standinBundle ("StandinAraEditor"), vst3, "StandinAraEditor");
        services.onChooseFile = [this] (const juce::String&, std::function<void (const juce::File&)> chosen) { chosen (nextChoice); };
        // A device that connects stays connected for the test, however long a busy machine takes.
        auto options = windowTestOptions (temp.path());
        options.leaseGraceSeconds = generousWaitMs / 1000.0;
        window = std::make_unique<vexmora::shell::MainWindow> ("Vexmora", options, services);
    }

    ~EditorListWindow()
    {
        window->shutdownRuntime();
        window.reset();
        drainMessages();
    }

    bool waitForCycle (int cycles)
    {
        const bool done = pumpUntil ([&] { return window->programRuntime().discovery()->cyclesRun() >= cycles && ! window->programRuntime().discovery()->isScanThreadRunning(); });
        drainMessages();
        return done;
    }

    // The ids of "editEditors", asked on a worker as the bridge does while this thread runs the job.
    juce::StringArray offeredEditors()
    {
        vexmora::records::CommandRequest request;
        request.command = Command::editEditors;
        request.cmd = "editEditors";
        request.id = "editors-1";
        request.lifecycleId = "device-A";
        vexmora::records::CommandResponse reply;
        std::atomic<bool> done { false };
        std::thread worker ([&] {
            reply = window->programRuntime().edit()->handleEditBridgeAction (request);
            done = true;
        });
        pumpUntil ([&] { return done.load(); });
        worker.join();
        EXPECT_TRUE (reply.ok) << reply.error;
        juce::StringArray ids;
        if (auto* list = reply.editors.getArray())
            for (const auto& e : *list)
                ids.add (e["id"].toString());
        return ids;
    }

    juce::String listedOnDisk() const
    {
        return window->programRuntime().discovery()->editorSearch().editors().empty() ? juce::String()
                                                                                      : (temp / "plugin-state").getChildFile ("ara-editors.json").loadFileAsString();
    }
};

TEST (MainWindowEditEditors, AnEditorTheSearchFindsIsOfferedToEditUntilItIsGone)
{
    EditorListWindow w;
    ASSERT_TRUE (w.waitForCycle (1));
    EXPECT_FALSE (w.offeredEditors().contains (standinEditorId)); // found only by the editor search

    w.window->mainView().onFindMoreEditors();
    ASSERT_TRUE (w.waitForCycle (2));
    EXPECT_TRUE (w.listedOnDisk().contains (standinEditorId)) << w.listedOnDisk();
    EXPECT_EQ (w.offeredEditors(), juce::StringArray (standinEditorId));

    // Uninstalled: neither the next search nor the list offers it.
    ASSERT_TRUE (w.vst3.getChildFile ("StandinAraEditor.vst3").deleteRecursively());
    EXPECT_FALSE (w.offeredEditors().contains (standinEditorId));
    w.window->mainView().onFindMoreEditors();
    ASSERT_TRUE (w.waitForCycle (3));
    EXPECT_FALSE (w.listedOnDisk().contains (standinEditorId));
    EXPECT_FALSE (w.offeredEditors().contains (standinEditorId));
}

TEST (MainWindowEditEditors, AnEditorAddedByHandIsOfferedUntilTheUserRemovesIt)
{
    EditorListWindow w;
    ASSERT_TRUE (w.waitForCycle (1));
    const auto elsewhere = w.temp / "elsewhere";
    elsewhere.createDirectory();
    w.nextChoice = copyBundleAs (standinBundle ("StandinAraEditor"), elsewhere, "StandinAraEditor");
    ASSERT_TRUE (w.vst3.getChildFile ("StandinAraEditor.vst3").deleteRecursively());

    w.window->mainView().onAddEditor();
    ASSERT_TRUE (w.waitForCycle (2));
    EXPECT_EQ (w.offeredEditors(), juce::StringArray (standinEditorId));

    w.window->mainView().onRemoveFoundEditor (standinEditorId);
    EXPECT_TRUE (w.window->programRuntime().discovery()->editorSearch().editors().empty());
    EXPECT_TRUE (w.offeredEditors().isEmpty());
}

TEST (MainWindowEditEditors, TheStatusSaysTheEditBridgeIsInstalledOnceAScanFindsItsBundle)
{
    EditorListWindow w;
    ASSERT_TRUE (w.waitForCycle (1));
    EXPECT_FALSE (w.window->status().integrationOverview().editBridgeInstalled);

    ASSERT_TRUE (w.vst3.getChildFile ("Vexmora EDIT Bridge.vst3").createDirectory());
    w.window->mainView().onSearchPlugins();
    ASSERT_TRUE (w.waitForCycle (2));
    EXPECT_TRUE (w.window->status().integrationOverview().editBridgeInstalled);
}
// The EDIT page says what EDIT needs from the window's first frame, and follows the device
// and the plug-in search as the Overview does.
TEST (MainWindowEditEditors, TheEditPageShowsItsHeadlineAndBridgeFromTheStartAndFollowsTheDeviceAndTheSearch)
{
    EditorListWindow w;
    auto& page = w.window->mainView().editPage;
    const auto shown = [&] {
        EXPECT_TRUE (page.mainBanner().isVisible());
        return page.mainBanner().titleLabel().getText() + " | EDIT Bridge: " + page.bridgeBadge().getText();
    };
    const juce::String bridgeMissing = " | EDIT Bridge: Missing";
    EXPECT_EQ (shown(), "Open Ableton Live to use EDIT." + bridgeMissing);
    ASSERT_TRUE (w.waitForCycle (1));
    EXPECT_EQ (shown(), "Open Ableton Live to use EDIT." + bridgeMissing);

    // The device connects.
    const auto ping = runDevice (*w.window, { "claim", "ping" });
    ASSERT_TRUE (ping.exited && ping.exitCode == 0) << ping.output;
    ASSERT_TRUE (pumpUntil ([&] { return w.window->status().isLiveConnected(); }));
    EXPECT_EQ (shown(), "EDIT can't use Melodyne: no supported version is installed. See Plug-Ins." + bridgeMissing);

    w.window->mainView().onFindMoreEditors();
    ASSERT_TRUE (w.waitForCycle (2));
    EXPECT_EQ (shown(), "EDIT needs the EDIT Bridge, a small plug-in that lets you hear your edits in Live. Install it, then restart Live."
                            + bridgeMissing);
    // The Overview's EDIT row says the same.
    EXPECT_EQ (w.window->mainView().overviewPage.model().edit.status, "Needs EDIT Bridge");
}

// An editor the user's search found (not one of the catalog's) makes EDIT ready: the EDIT page
// does not say that EDIT can't be used while a session could run in it.
TEST (MainWindowEditEditors, AnEditorTheSearchFoundMakesEditReady)
{
    EditorListWindow w;
    ASSERT_TRUE (w.waitForCycle (1));
    // The EDIT page's headline with the device in Live, the session open in that editor.
    const auto headline = [&] {
        auto status = w.window->status().integrationOverview();
        status.deviceConnected = true;
        vexmora::ui::ActivityModel model;
        vexmora::ui::EditWorkflowState state;
        state.sessionOpen = true;
        vexmora::ui::makeEditActivityModel (model, status, state);
        return model.headline;
    };
    EXPECT_FALSE (w.window->status().integrationOverview().editReady);
    EXPECT_TRUE (headline().contains ("no supported version")) << headline();

    w.window->mainView().onFindMoreEditors();
    ASSERT_TRUE (w.waitForCycle (2));
    EXPECT_TRUE (w.window->status().integrationOverview().editReady);
    EXPECT_EQ (w.window->status().integrationOverview().editName, "Stand-in ARA Editor");
    EXPECT_FALSE (headline().contains ("no supported version")) << headline();
}
} // namespace
