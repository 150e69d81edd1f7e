#include "discoveryflow/discovery-workflow.h"
#include "discovery/discovery-fixtures.h"
#include "support/message-loop.h"
#include "support/version-resource.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
// The leak checker misreads the thread-local slots of dlopen'ed plug-in modules.
extern "C" const char* __lsan_default_options() { return "use_tls=0"; }
#endif

namespace
{
using namespace vexmora::discovery;
using namespace vexmora::test;

// Host that keeps the logged activity and the reported errors for the tests to read. The activity
// text has a lock because scan threads append to it; the error list has none, so it must not be
// touched by two threads at once.
struct RecordingHost : vexmora::workflow::WorkflowHost
{
    // The scan's own threads log too.
    void appendActivity (const vexmora::records::ActivityEntry& entry) override
    {
        std::lock_guard<std::mutex> hold (activityLock);
        activity << entry.text();
    }
    juce::String activityText() const
    {
        // The copy is made under the lock, so the caller gets a string that no appending thread is
        // still changing.
        std::lock_guard<std::mutex> hold (activityLock);
        return activity;
    }
    bool isShuttingDown() const override { return false; }
    std::shared_ptr<std::atomic<bool>> aliveFlag() const override { return alive; }
    void reportActionError (const juce::String& code, const juce::String& message, const juce::String&) override
    {
        // Code and message become one string, so a test can match the code as a prefix or compare
        // the whole text. The third argument is dropped.
        errors.add (code + ": " + message);
    }
    void setLiveConnected (bool) override {}
    void quitIfLiveGone() override {}

    // Mutable because the const activityText() has to lock it too.
    mutable std::mutex activityLock;
    juce::String activity;
    juce::StringArray errors;
    // Stays true for the host's whole life. It is shared, so a holder of the pointer can still
    // read it after the host has been destroyed.
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
};

// Plays ALIGN's engine, the window and EDIT around the workflow, recording what it is told.
struct Window : vexmora::discoveryflow::DiscoveryWorkflow::Align, vexmora::discoveryflow::DiscoveryWorkflow::Window, vexmora::discoveryflow::DiscoveryWorkflow::Listener
{
    PluginFolders folders;
    RecordingHost host;
    vexmora::workflow::WorkflowState state;
    std::shared_ptr<CountingBackend> backend = std::make_shared<CountingBackend>();
    vexmora::ui::PluginPageModel page;
    juce::String log;
    vexmora::workflow::AlignWorkState busy = vexmora::workflow::AlignWorkState::idle;
    // When false, selectAlignIntegration() refuses with an error and engineSelection keeps its
    // earlier value.
    bool engineAccepts = true;
    // The last integration the engine accepted. Empty means none yet, which is also what
    // alignHasIntegration() goes by.
    juce::String engineSelection;
    juce::String alignDetail;
    vexmora::records::IntegrationState alignState = vexmora::records::IntegrationState::none;
    vexmora::records::IntegrationCompatibility alignCompatibility = vexmora::records::IntegrationCompatibility::unknown;
    // When false, setAlignIntegrationStatus() no longer updates runtimeAlign, so
    // runtimeAlignIntegration() goes on answering with the previous id and version.
    bool runtimeEchoes = true;
    std::pair<juce::String, juce::String> runtimeAlign;
    // Window and listener calls in the order they arrive, so that a test can check the sequence
    // and not just that they happened.
    juce::StringArray calls;
    // Atomic, like the flag below, because scanCycleStarting() is called off the message thread
    // while the tests read both from it.
    std::atomic<int> holdRecounts { 0 };
    std::atomic<bool> holdRecountOffMessageThread { false };
    // Declared last so that it is destroyed first: the workflow holds references to this object,
    // the host and the state, and the folders must outlast it as well.
    std::unique_ptr<vexmora::discoveryflow::DiscoveryWorkflow> workflow;

    explicit Window (bool badModules = true, std::optional<plugins::ProbeTimeLimit> probeLimit = {}) : folders (badModules)
    {
        vexmora::discoveryflow::DiscoveryWorkflow::Options options;
        options.discovery = probeLimit ? folders.options (backend, *probeLimit) : folders.options (backend);
        options.storageRoot = folders.temp / "storage";
        options.idleCheckMs = 20;
        workflow = std::make_unique<vexmora::discoveryflow::DiscoveryWorkflow> (host, state, *this, *this, options);
        // Registered before any test calls start(), so the notifications of the first cycle are
        // recorded too.
        workflow->addListener (*this);
    }

    // ALIGN's engine
    vexmora::workflow::AlignWorkState alignWorkState() const override { return busy; }
    bool alignSessionActive() const override { return false; }
    bool selectAlignIntegration (const DiscoveryRecord& r, juce::String& error) override
    {
        if (! engineAccepts)
        {
            error = "Integration change rejected while ALIGN state is uncertain.";
            return false;
        }
        // Reached only on acceptance, so engineSelection tells what the engine really took and not
        // what it was asked to take.
        engineSelection = r.integrationId;
        return true;
    }
    juce::String alignPluginFileOrIdentifier() const override { return {}; }
    bool alignHasIntegration() const override { return engineSelection.isNotEmpty(); }

    // The window
    bool isEditSessionOpen() const override { return false; }
    void setModuleDetail (vexmora::records::ProductKind product, const juce::String& id) override
    {
        // Details for other products are ignored, so an EDIT choice cannot overwrite the ALIGN
        // detail the tests compare.
        if (product == vexmora::records::ProductKind::align)
            alignDetail = id;
    }
    void setAlignIntegrationStatus (const juce::String& id, const juce::String& version, vexmora::records::IntegrationState s, vexmora::records::IntegrationCompatibility c,
                                    const juce::String&) override
    {
        // Only the echo depends on the flag. State and compatibility are recorded either way, so a
        // test can tell a silent runtime from a status that was never sent.
        if (runtimeEchoes)
            runtimeAlign = { id, version };
        alignState = s;
        alignCompatibility = c;
    }
    std::pair<juce::String, juce::String> runtimeAlignIntegration() const override { return runtimeAlign; }
    void markConnectionStarting() override { calls.add ("starting"); }
    juce::String storageInventory() const override { return "Storage: test"; }
    void replaceActivityLog (const juce::String& text) override { log = text; }
    void showPluginPage (const vexmora::ui::PluginPageModel& m) override { page = m; }

    // EDIT, listening
    void scanCycleStarting() override
    {
        // Stored before the count goes up, so a test that sees the new count also sees the thread
        // check of that cycle. Each cycle overwrites the flag, which therefore speaks for the
        // latest one.
        holdRecountOffMessageThread = ! juce::MessageManager::getInstance()->isThisTheMessageThread();
        ++holdRecounts;
    }
    void scanResultArriving() override { calls.add ("prepare EDIT"); }
    void editorsChanged() override { calls.add ("publish EDIT"); }
    void scanResultApplied() override { calls.add ("applied"); }

    bool waitForCycles (int n)
    {
        // The count alone is not enough, because the scan thread may still be running when it is
        // reached. Comparing with >= keeps an additional cycle from making the wait fail. What the
        // cycle posted to the message thread may still be queued, hence the drainMessages() that
        // usually follows.
        return pumpUntil ([&] { return workflow->cyclesRun() >= n && ! workflow->isScanThreadRunning(); });
    }
};

// Uses the folders with the bad modules, so it also shows that a crashing plug-in is skipped
// without stopping the search or the choice of VocAlign 7.
TEST (DiscoveryWorkflow, AtStartFindsQualifiesAndChoosesTheStandInVocAlign)
{
    Window window;
    window.workflow->start();
    ASSERT_TRUE (window.waitForCycles (1));
    drainMessages();

    EXPECT_EQ (window.engineSelection, vocalign7);
    // The choice of the moment is used, not stored as if the user had made it.
    EXPECT_EQ (window.alignDetail, vocalign7);
    EXPECT_TRUE (window.workflow->discovery().defaultIntegration (vexmora::records::ProductKind::align).isEmpty());
    EXPECT_TRUE (window.workflow->alignProblem().isEmpty());
    EXPECT_TRUE (window.log.contains ("Trying: VocAlign")) << window.log;
    EXPECT_TRUE (window.log.contains ("skipped=crashed")) << window.log;
    EXPECT_EQ (window.page.alignSelection, vocalign7);
    // The two choices are VocAlign 7 and VocAlign Pro; the four skipped plug-ins are listed apart
    // from them.
    EXPECT_EQ (window.page.alignChoices.size(), 2u);
    EXPECT_EQ (window.page.skippedPlugins.size(), 4u);
    EXPECT_TRUE (window.page.secondNotice.isEmpty());
    juce::String version;
    EXPECT_EQ (window.workflow->integrationDisplayName (vocalign7, version), "VocAlign");
    EXPECT_EQ (version, "7.0.11");
    // An id that discovery has no record for comes back as its own display name.
    EXPECT_EQ (window.workflow->integrationDisplayName ("ara.someone.editor", version), "ara.someone.editor");
    // Starting the workflow also prepares the storage root: it writes the path of the running
    // executable to helper-app.txt and creates the exchange folders checked below.
    EXPECT_EQ ((window.folders.temp / "storage/helper-app.txt").loadFileAsString(),
               juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName());
    for (auto folder : { "in", "out", "sessions", "Backups" })
        EXPECT_TRUE ((window.folders.temp / "storage").getChildFile (folder).isDirectory()) << folder;
}

// The first cycle can offer only VocAlign Pro because the VocAlign 7 bundle is deleted before the
// start. That choice is not stored as a default, so the second cycle is free to move to VocAlign 7
// once its bundle is there.
TEST (DiscoveryWorkflow, WithoutASavedDefaultAVocAlign7InstalledLaterIsPreferred)
{
    Window window (false);
    const auto vocalign7Bundle = window.folders.user.getChildFile ("VocAlign.vst3");
    ASSERT_TRUE (vocalign7Bundle.deleteRecursively());
    window.workflow->start();
    ASSERT_TRUE (window.waitForCycles (1));
    drainMessages();
    EXPECT_EQ (window.engineSelection, vocalignPro);
    EXPECT_TRUE (window.workflow->discovery().defaultIntegration (vexmora::records::ProductKind::align).isEmpty());

    copyBundleAs (standinBundle ("VocAlign"), window.folders.user, "VocAlign");
    window.workflow->requestPluginScan();
    ASSERT_TRUE (window.waitForCycles (2));
    drainMessages();
    EXPECT_EQ (window.engineSelection, vocalign7);
    EXPECT_EQ (window.alignDetail, vocalign7);
    // Nothing had been saved, so changing from Pro to 7 must not be logged as the loss of a saved
    // default.
    EXPECT_FALSE (window.log.contains ("Saved ALIGN default was unavailable")) << window.log;
}

// Unlike a choice of the moment, a default set by the user is stored. When its bundle disappears,
// the fallback takes its place in the engine and in the stored default, and the log says so.
TEST (DiscoveryWorkflow, ASavedDefaultThatHasGoneIsReplacedByTheFallback)
{
    Window window (false);
    window.workflow->start();
    ASSERT_TRUE (window.waitForCycles (1));
    drainMessages();
    window.workflow->setDefaultAlignIntegration (vocalignPro);
    ASSERT_EQ (window.workflow->discovery().defaultIntegration (vexmora::records::ProductKind::align), vocalignPro);

    ASSERT_TRUE (window.folders.user.getChildFile ("VocAlign6Pro.vst3").deleteRecursively());
    window.workflow->requestPluginScan();
    ASSERT_TRUE (window.waitForCycles (2));
    drainMessages();
    EXPECT_EQ (window.engineSelection, vocalign7);
    EXPECT_EQ (window.workflow->discovery().defaultIntegration (vexmora::records::ProductKind::align), vocalign7);
    EXPECT_TRUE (window.log.contains ("Saved ALIGN default was unavailable; using the qualified fallback " + juce::String (vocalign7)
                                      + " for new sessions."))
        << window.log;
}

TEST (DiscoveryWorkflow, RequestsThatArriveDuringACycleAreServedByAnotherOne)
{
    Window window;
    window.workflow->start();
    // Waits for the pass to be inspecting, so that both requests fall inside a running cycle. Made
    // earlier, they could be served by the first cycle and the test would show nothing.
    ASSERT_TRUE (pumpUntil ([&] { return window.workflow->discovery().status() == DiscoveryStatus::inspecting; }));
    window.workflow->requestPluginScan();
    window.workflow->requestAraEditorSearch();
    // Both requests may share one further cycle, so two cycles in total are enough.
    ASSERT_TRUE (window.waitForCycles (2));
    drainMessages();

    EXPECT_GE (window.workflow->discovery().generation(), 2u);
    // The pass that serves an explicit request inspects the plug-ins again and does not answer
    // from the cache.
    EXPECT_FALSE (window.workflow->discovery().usedCache());
    EXPECT_TRUE (window.page.searchStatus.startsWith ("Searched at ")) << window.page.searchStatus;
    EXPECT_TRUE (window.page.searchStatusOverride.startsWith ("No other editors found.")) << window.page.searchStatusOverride;
}

TEST (DiscoveryWorkflow, BridgeWorkersAskForTheActiveAlignIntegrationWhilePassesRun)
{
    Window window (false);
    std::atomic<bool> done { false };
    // Written only by the worker and read here only after join(), so it needs no lock. The worker
    // overwrites it on each turn, which leaves the last answer.
    std::optional<DiscoveryRecord> answer;
    // A worker asks as a bridge worker does, from before the first pass until after the second.
    std::thread worker ([&] {
        while (! done.load())
            answer = window.workflow->activeAlignIntegration();
    });
    window.workflow->start();
    // The outcome is kept in a bool and asserted after join(). A failing ASSERT here would return
    // at once and destroy a thread that is still joinable, which ends the whole test program.
    const bool cycled = window.waitForCycles (1);
    window.workflow->requestPluginScan();
    // If the first wait timed out, the second is skipped and cycledAgain is false, so the single
    // assertion below covers both.
    const bool cycledAgain = cycled && window.waitForCycles (2);
    drainMessages();
    done = true;
    worker.join();

    ASSERT_TRUE (cycledAgain);
    ASSERT_TRUE (answer.has_value());
    EXPECT_EQ (answer->integrationId, vocalign7);
    EXPECT_EQ (answer->description.fileOrIdentifier, window.workflow->activeAlignIntegration()->description.fileOrIdentifier);
}

TEST (DiscoveryWorkflow, ShutdownDuringAPassReturnsWithoutWaitingForTheProbe)
{
    Window window (true, generousProbeLimit());
    window.workflow->start();
    // Several probes must have been started before shutdown() is called, so that it lands in the
    // middle of a pass and not before it.
    ASSERT_TRUE (pumpUntil ([&] { return window.workflow->discovery().probeChildrenStarted() >= 5; }));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE (window.workflow->shutdown());
    const auto took = std::chrono::steady_clock::now() - before;
    // The bound lies well under the probe limit: a shutdown that sat out the 120 seconds would
    // fail it, while a slow machine still has a full minute.
    EXPECT_LT (took, std::chrono::seconds (60)); // the hanging probe's limit is two minutes
    EXPECT_FALSE (window.workflow->isScanThreadRunning());
}

TEST (DiscoveryWorkflow, ARefusedAlignDefaultPutsThePreviousOneBack)
{
    Window window (false);
    window.workflow->start();
    ASSERT_TRUE (window.waitForCycles (1));
    drainMessages();
    // Sets the stored default to empty, which gives the refused change below a known value to go
    // back to.
    window.workflow->discovery().restoreDefault (vexmora::records::ProductKind::align, {});

    window.engineAccepts = false;
    window.workflow->setDefaultAlignIntegration (vocalignPro);
    // The engine said no, so the new default must not remain stored; the empty one is back.
    EXPECT_TRUE (window.workflow->discovery().defaultIntegration (vexmora::records::ProductKind::align).isEmpty());
    ASSERT_EQ (window.host.errors.size(), 1);
    EXPECT_TRUE (window.host.errors[0].startsWith ("ALIGN-DEFAULT-ACTIVATE"));

    window.engineAccepts = true;
    window.workflow->setDefaultAlignIntegration (vocalignPro);
    // With the engine accepting again, the same call goes through, and the stored default, the
    // engine and the runtime all name VocAlign Pro.
    EXPECT_EQ (window.workflow->discovery().defaultIntegration (vexmora::records::ProductKind::align), vocalignPro);
    EXPECT_EQ (window.engineSelection, vocalignPro);
    EXPECT_EQ (window.runtimeAlign.first, vocalignPro);
}

// Acceptance by the engine is not enough for a selection to succeed. The workflow also reads
// runtimeAlignIntegration() and expects to find the integration it has just announced.
TEST (DiscoveryWorkflow, ASelectionTheRuntimeDoesNotEchoBackFailsAndTheDefaultStays)
{
    Window window (false);
    window.workflow->start();
    ASSERT_TRUE (window.waitForCycles (1));
    drainMessages();
    window.workflow->setDefaultAlignIntegration (vocalign7);
    ASSERT_EQ (window.workflow->discovery().defaultIntegration (vexmora::records::ProductKind::align), vocalign7);

    juce::String error;
    EXPECT_TRUE (window.workflow->selectAlignIntegration (vocalign7, error)) << error;

    // From here the runtime keeps answering with VocAlign 7. The engine would accept VocAlign Pro,
    // but the ids no longer match and the selection fails.
    window.runtimeEchoes = false;
    EXPECT_FALSE (window.workflow->selectAlignIntegration (vocalignPro, error));
    EXPECT_EQ (error, "The runtime did not acknowledge the integration change.");

    window.workflow->setDefaultAlignIntegration (vocalignPro);
    EXPECT_EQ (window.workflow->discovery().defaultIntegration (vexmora::records::ProductKind::align), vocalign7);
    // One error, although two selections failed: the direct selectAlignIntegration() call returns
    // its reason through the argument, and only setDefaultAlignIntegration() reports to the host.
    ASSERT_EQ (window.host.errors.size(), 1);
    EXPECT_EQ (window.host.errors[0], "ALIGN-DEFAULT-ACTIVATE: The runtime did not acknowledge the integration change.");
    EXPECT_EQ (window.alignDetail, vocalign7);
}

TEST (DiscoveryWorkflow, ACycleChecksTheEditBridgeRecountsHoldsAndMarksTheRuntimeStarting)
{
    Window window (false);
    window.workflow->start();
    ASSERT_TRUE (window.waitForCycles (1));
    drainMessages();
    EXPECT_FALSE (window.workflow->isEditBridgeInstalled());
    // One recount for each cycle: 1 here and 3 at the end, after two more requests.
    EXPECT_EQ (window.holdRecounts.load(), 1);
    EXPECT_TRUE (window.holdRecountOffMessageThread.load());
    // The EDIT module has its folder before the editor is published, and the runtime is told a
    // scan is starting before the engine's choice lands.
    ASSERT_GE (window.calls.size(), 3);
    // The list is cut after the first "starting", which is kept, so calls that come later do not
    // affect the comparison.
    EXPECT_EQ (window.calls.joinIntoString (",").upToFirstOccurrenceOf (",starting", true, false), "prepare EDIT,publish EDIT,starting");
    EXPECT_EQ (window.calls.strings.getLast(), "applied"); // the news comes once everything is published

    // An EDIT Bridge bundle in one of the VST3 folders counts as installed; a plain file does not.
    const auto candidates = window.workflow->editBridgeInstallCandidates();
    ASSERT_FALSE (candidates.isEmpty());
    for (const auto& c : candidates)
        EXPECT_EQ (c.getFileName(), vexmora::discoveryflow::DiscoveryWorkflow::editBridgeBundleName);
    // The VST3 folder itself may not exist yet, and writing the file would then fail.
    candidates.getLast().getParentDirectory().createDirectory();
    ASSERT_TRUE (candidates.getLast().replaceWithText ("not a bundle"));
    window.workflow->requestPluginScan();
    ASSERT_TRUE (window.waitForCycles (2));
    EXPECT_FALSE (window.workflow->isEditBridgeInstalled());

    // The plain file has to go first, since a directory cannot be created under a name that is
    // taken. The result is an empty directory with the bundle's name, and that already counts as
    // installed.
    ASSERT_TRUE (candidates.getLast().deleteFile() && candidates.getLast().createDirectory());
    window.workflow->requestPluginScan();
    ASSERT_TRUE (window.waitForCycles (3));
    EXPECT_TRUE (window.workflow->isEditBridgeInstalled());
    EXPECT_EQ (window.holdRecounts.load(), 3);
}

TEST (DiscoveryWorkflow, TheEditQualificationPickStaysInForceAfterAPageRefresh)
{
    Window window;
    window.workflow->start();
    ASSERT_TRUE (window.waitForCycles (1));
    drainMessages();

    // The crashing Vovious is a loadFailed EDIT record at a path: a qualification candidate.
    window.workflow->setDefaultEditEditor (vovious);
    EXPECT_TRUE (window.host.errors.isEmpty()) << window.host.errors.joinIntoString ("\n");
    // A refresh builds the page's choices anew. The pick must survive that and not give way to
    // another editor.
    window.workflow->refreshPluginsPage();
    const auto active = window.workflow->activeEditIntegration();
    ASSERT_TRUE (active.has_value());
    EXPECT_EQ (active->integrationId, vovious);
}

TEST (DiscoveryWorkflow, ResultsThatWaitedForAlignAreAppliedOnceItIsIdle)
{
    Window window (false);
    juce::String operation, error;
    // The gate is taken before the start, so the first pass ends while ALIGN is busy and its
    // results have to wait. begin() fills in the operation that finish() needs later.
    ASSERT_TRUE (window.state.alignOperationGate.begin (vexmora::storage::AlignOperationGate::State::aligning, "r1", operation, error)) << error;
    window.workflow->start();
    ASSERT_TRUE (window.waitForCycles (1));
    ASSERT_TRUE (pumpUntil ([&] { return window.workflow->resultsWaitingForAlign(); }));
    // The pass is over, yet the engine has been told nothing while ALIGN is working.
    EXPECT_TRUE (window.engineSelection.isEmpty());

    window.state.alignOperationGate.finish (operation);
    // No further scan is requested: the results held back from the first cycle are applied once
    // the gate is free.
    ASSERT_TRUE (pumpUntil ([&] { return ! window.engineSelection.isEmpty(); }));
    EXPECT_EQ (window.engineSelection, vocalign7);
}

TEST (DiscoveryWorkflow, EditorsFoundOrAddedReachThePageAndTheEditList)
{
    Window window (false);
    copyBundleAs (standinBundle ("StandinAraEditor"), window.folders.system, "StandinAraEditor");
    window.workflow->start();
    ASSERT_TRUE (window.waitForCycles (1));
    // The first cycle is the ordinary plug-in pass. The editor search is asked for separately and
    // takes a second cycle.
    window.workflow->requestAraEditorSearch();
    ASSERT_TRUE (window.waitForCycles (2));
    drainMessages();

    ASSERT_EQ (window.page.foundEditors.size(), 1u);
    EXPECT_EQ (window.page.foundEditors[0].name, "Stand-in ARA Editor");
    EXPECT_TRUE (window.page.foundEditors[0].untested);
    // No EDIT default was set, so the editor that was found becomes the selection.
    EXPECT_EQ (window.page.editSelection, "ara.vexmorastandins.standinaraeditor");
    const auto active = window.workflow->activeEditIntegration();
    ASSERT_TRUE (active.has_value());
    EXPECT_EQ (active->displayName, "Stand-in ARA Editor");
    EXPECT_EQ (window.page.searchStatusOverride, "Found 1 more editor.");
}
} // namespace

namespace
{
// Two copies with the same integration id but different paths and versions must stay two records
// and two rows on the page, while the ALIGN menu offers the integration once.
TEST (DiscoveryWorkflow, ACopyWithAnotherVersionIsASecondRecordOfTheSameIntegration)
{
    Window window (false);
    const auto copy = copyBundleAs (standinBundle ("VocAlign"), window.folders.system, "VocAlign");
    // The copy's code file says 7.0.4: on Windows in its version resource, elsewhere in the object
    // of moduleinfo.json that stands in for one.
#if defined(_WIN32)
    ASSERT_TRUE (vexmora::test::writeVersionResource (copy.getChildFile ("Contents/x86_64-win/VocAlign.vst3"), "Synchro Arts",
                                                      "VocAlign.vst3", "7.0.4"));
#else
    const auto info = copy.getChildFile ("Contents/Resources/moduleinfo.json");
    const auto changed = info.loadFileAsString().replace ("\"FileVersion\": \"7.0.11\"", "\"FileVersion\": \"7.0.4\"");
    // A replace that matches nothing returns the text as it was. This stops the test there, before
    // it would go on with two copies of the same version.
    ASSERT_TRUE (changed.contains ("\"FileVersion\": \"7.0.4\""));
    writeText (info, changed);
#endif
    window.workflow->start();
    ASSERT_TRUE (window.waitForCycles (1));
    drainMessages();

    const auto records = window.workflow->discovery().records();
    // Searched by path because the integration id is the same for both copies.
    const auto other = std::find_if (records.begin(), records.end(), [&] (const DiscoveryRecord& r) { return r.path == copy.getFullPathName(); });
    ASSERT_NE (other, records.end());
    EXPECT_EQ (other->state, vexmora::records::IntegrationState::supported);
    EXPECT_EQ (other->qualifiedVersion, "7.0.4"); // the code file's version confirms the other qualified version
    EXPECT_EQ (window.alignDetail, vocalign7);
    EXPECT_EQ (window.workflow->activeAlignIntegration()->integrationId, vocalign7);
    int sevenRows = 0;
    for (const auto& row : window.page.integrations)
        sevenRows += row.id == vocalign7 ? 1 : 0;
    EXPECT_EQ (sevenRows, 2);
    EXPECT_EQ (std::count_if (window.page.alignChoices.begin(), window.page.alignChoices.end(),
                              [] (const vexmora::ui::DefaultChoice& c) { return c.id == vocalign7; }),
               1);
}
} // namespace

namespace
{
TEST (DiscoveryWorkflow, WithoutVocAlignItSaysWhatToDoWithTheControlsThePagesHave)
{
    Window window (false);
    window.folders.user.deleteRecursively();
    window.workflow->start();
    ASSERT_TRUE (window.waitForCycles (1));
    drainMessages();

    EXPECT_EQ (window.workflow->alignProblem(), "VocAlign was not found");
    EXPECT_EQ (window.workflow->alignAdvice(), "Vexmora needs a qualified VocAlign VST3. Install it, then press Search for Plug-Ins.");
    // The leading line break is part of the check: the message has to begin a line of its own in
    // the activity text.
    EXPECT_TRUE (window.host.activityText().contains ("\nALIGN is not ready after the plug-in search: VocAlign was not found")) << window.host.activityText();
    EXPECT_TRUE (window.log.contains ("use Change location on the Plug-Ins page")) << window.log;
    EXPECT_EQ (window.alignState, vexmora::records::IntegrationState::notDetected);
    EXPECT_EQ (window.alignCompatibility, vexmora::records::IntegrationCompatibility::unknown);
    // Even with nothing detected the ALIGN detail gets an id, while the menu of choices stays
    // empty.
    EXPECT_EQ (window.alignDetail, vocalignPro);
    EXPECT_TRUE (window.page.alignChoices.empty());
    EXPECT_TRUE (window.page.firstNotice.isNotEmpty());
}
} // namespace
