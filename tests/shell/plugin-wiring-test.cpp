/*
 * Checks how the window connects plug-in discovery with the Plug-ins page, the ALIGN engine and
 * the status texts. A fixture fills a temporary VST3 folder before it builds the window, answers
 * the file choosers and can supply a fake engine that records its calls. Page actions lead to
 * discovery, which scans on a thread of its own; its results reach the window through the message
 * loop, so the tests wait for a numbered scan cycle or pump until a state is reached. Two tests
 * also hold the ALIGN operation gate by hand to see what is refused or put off while it is busy.
 */
#include "standins/align-engine/fake-align-engine.h"
#include "discovery/discovery-fixtures.h"
#include "shell/main-window.h"
#include "support/audio-file-fixtures.h"
#include "window-test-options.h"

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
// The leak checker misreads the thread-local slots of dlopen'ed plug-in modules.
extern "C" const char* __lsan_default_options() { return "use_tls=0"; }
#endif

namespace
{
using namespace vexmora::test;
using vexmora::records::ProductKind;

// A window whose VST3 folder holds the stand-in VocAlign 7 and VocAlign Pro (and, when asked, a
// module that crashes when probed); the file chooser answers with the next file a test sets.
struct PluginWindow
{
    TempFolder temp;
    juce::File vst3 = temp / "vst3";
    juce::StringArray chooserTitles;
    juce::File nextChoice;
    // Not owned: it points into the engine handed to the window, so it is valid only while the
    // window keeps that engine. It stays null when the fixture is made without the fake.
    vexmora::align::FakeAlignEngine* fakeEngine = nullptr;
    TestServices services;
    // Declared last because the service hooks capture this fixture and use the members above.
    std::unique_ptr<vexmora::shell::MainWindow> window;

    // The bundles are copied and the hooks are set before the window is built, since building it
    // starts the first scan and may ask for the engine.
    explicit PluginWindow (bool withCrashingModule, bool fake = false)
    {
        vst3.createDirectory();
        copyBundleAs (standinBundle ("VocAlign"), vst3, "VocAlign");
        copyBundleAs (standinBundle ("VocAlign6Pro"), vst3, "VocAlign6Pro");
        // The crashing module goes in under the name "Vovious", which is the name the list of
        // skipped plug-ins must show.
        if (withCrashingModule)
            copyTestModuleAs ("Crash", vst3, "Vovious");
        auto options = windowTestOptions (temp.path());
        // A test's session stands in the bridge without a device holding the lease, whose walk
        // without a claim ends by clearing the session: not before the test is done.
        options.leaseGraceSeconds = generousWaitMs / 1000.0;
        // Answers at once, inside the call that opens the chooser, so a test must set nextChoice
        // before the action that leads here. The titles record which choosers were opened.
        services.onChooseFile = [this] (const juce::String& title, std::function<void (const juce::File&)> chosen) {
            chooserTitles.add (title);
            chosen (nextChoice);
        };
        // Without this hook the window makes its real engine.
        if (fake)
            services.engine = [this] {
                auto engine = std::make_unique<vexmora::align::FakeAlignEngine>();
                // The raw pointer is taken before ownership moves to the caller, and the tests
                // read the recorded calls through it.
                fakeEngine = engine.get();
                return engine;
            };
        window = std::make_unique<vexmora::shell::MainWindow> ("Vexmora", options, services);
    }

    ~PluginWindow()
    {
        // Shutdown comes first, then the window goes, and the queued messages run last, while the
        // services and the folder they might need still exist.
        window->shutdownRuntime();
        window.reset();
        drainMessages();
    }

    const vexmora::ui::PluginPageModel& page() { return window->mainView().pluginPage.model(); }
    bool waitForCycle (int cycles)
    {
        // The count is a total that includes the startup scan, so the first scan a test asks for
        // is cycle 2. The thread must also have stopped, because the count alone does not show
        // that scanning is over.
        const bool done = pumpUntil ([&] { return window->programRuntime().discovery()->cyclesRun() >= cycles && ! window->programRuntime().discovery()->isScanThreadRunning(); });
        // Runs the calls the scan has posted, so the page and the engine have seen its results
        // when this returns. It is done after a timeout too.
        drainMessages();
        return done;
    }
    int rowIndex (const char* id)
    {
        const auto& rows = page().integrations;
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].id == id)
                return (int) i;
        // Records a failure and lets the test go on with row 0, so a missing id shows up in the
        // report without an index out of range.
        ADD_FAILURE() << "no row " << id;
        return 0;
    }
    // The brackets make the match exact: "EDIT-DEFAULT" is not found in "[EDIT-DEFAULT-BUSY]", so
    // a refusal for one reason cannot pass for the other.
    bool logged (const juce::String& code) const { return window->activityText().contains ("[" + code + "]"); }
};

int prepareCalls (const vexmora::align::FakeAlignEngine& engine)
{
    // Only the start of each recorded call is compared, so whatever follows the name does not
    // matter.
    return (int) std::count_if (engine.calls.begin(), engine.calls.end(), [] (const juce::String& c) { return c.startsWith ("prepareSession"); });
}

// What a scan result's engine reload decides on, for a failure's message.
juce::String reloadInputs (PluginWindow& w)
{
    // Needs a window made with the fake engine, whose selection and recorded calls it prints.
    const auto session = w.window->programRuntime().bridge().getSession();
    auto& discovery = *w.window->programRuntime().discovery();
    return "session " + session.sessionId + ": Guide " + juce::String ((int) session.hasGuide) + ", Dub " + juce::String ((int) session.hasDub)
           + " (" + session.dub.lifecycleId + "); ALIGN gate busy " + juce::String ((int) w.window->programRuntime().state().alignOperationGate.isBusy())
           + "; scan cycles " + juce::String (discovery.cyclesRun()) + ", scanning " + juce::String ((int) discovery.isScanThreadRunning())
           + ", results waiting " + juce::String ((int) discovery.resultsWaitingForAlign()) + "; engine "
           + juce::String (w.fakeEngine->selectedIntegration().integrationId) + ", calls: "
           + juce::StringArray (w.fakeEngine->calls.data(), (int) w.fakeEngine->calls.size()).joinIntoString ("; ");
}
} // namespace

TEST (MainWindowPlugins, TheStandInsAreQualifiedChosenAndNamedInTheStatusTexts)
{
    PluginWindow w (true);
    ASSERT_TRUE (waitForStartupScan (*w.window));

    // The Plug-ins page, fed from discovery: both editions supported, VocAlign 7 the default.
    const auto& page = w.page();
    // Searches the current rows at each call. The pointer leads into the page's list, so it is
    // good only until that list changes.
    auto row = [&page] (const char* id) -> const vexmora::ui::IntegrationRowModel* {
        for (const auto& r : page.integrations)
            if (r.id == id)
                return &r;
        return nullptr;
    };
    ASSERT_NE (row (vocalign7), nullptr);
    ASSERT_NE (row (vocalignPro), nullptr);
    EXPECT_EQ (row (vocalign7)->state, "supported");
    EXPECT_EQ (row (vocalignPro)->state, "supported");
    EXPECT_EQ (page.alignSelection, vocalign7);
    // Two choices from three modules: the one that crashed is not offered.
    EXPECT_EQ (page.alignChoices.size(), 2u);

    // The crashing module is skipped with its reason, and the page lists it.
    ASSERT_EQ (page.skippedPlugins.size(), 1u);
    EXPECT_EQ (page.skippedPlugins[0].name, "Vovious");
    EXPECT_TRUE (page.skippedPlugins[0].reason.contains ("crashed")) << page.skippedPlugins[0].reason;
    EXPECT_EQ (w.window->mainView().pluginPage.skippedRowCount(), 1);

    // The real engine took discovery's choice, and the status texts name it.
    ASSERT_NE (w.window->alignEngine(), nullptr);
    EXPECT_EQ (w.window->alignEngine()->selectedIntegration().integrationId, vocalign7);
    EXPECT_EQ (w.window->status().alignActivity().integrationName, "VocAlign");
    EXPECT_EQ (w.window->status().alignActivity().integrationVersion, "7.0.11");
    EXPECT_TRUE (w.window->status().alignActivity().technicalDetails.contains (juce::String ("Integration: ") + vocalign7 + " 7.0.11"))
        << w.window->status().alignActivity().technicalDetails;
    // The overview names the first usable ALIGN record discovery lists.
    const auto overview = w.window->status().integrationOverview();
    EXPECT_TRUE (overview.alignReady);
    // This can differ from the engine's choice: here the engine holds VocAlign 7 while the
    // overview names the Pro edition.
    EXPECT_EQ (overview.alignName, "VocAlign 6 Pro VST");
    EXPECT_TRUE (overview.alignProblem.isEmpty()) << overview.alignProblem;
}

TEST (MainWindowPlugins, WithoutAnAlignmentPlugInTheStatusSaysWhy)
{
    // The fixture is not used, so no bundle is copied and the scan has nothing to qualify.
    TempFolder temp;
    TestServices services;
    vexmora::shell::MainWindow window ("Vexmora", windowTestOptions (temp.path()), services);
    ASSERT_TRUE (waitForStartupScan (window));
    const auto overview = window.status().integrationOverview();
    EXPECT_FALSE (overview.alignReady);
    // The product's general name stands in when there is no record to take one from, so the
    // problem text still has a subject.
    EXPECT_EQ (overview.alignName, "VocAlign");
    EXPECT_EQ (overview.alignProblem, "it isn't installed");
    EXPECT_TRUE (window.status().alignActivity().technicalDetails.contains ("Integration: None")) << window.status().alignActivity().technicalDetails;
    window.shutdownRuntime();
}

// Triggers each action through its button or the view's callback and looks for its effect in
// discovery, the page, the engine or the log. A second round repeats five of the changes while the
// gate is held.
TEST (MainWindowPlugins, EveryPageActionReachesTheDiscoveryWorkflow)
{
    PluginWindow w (false);
    ASSERT_TRUE (waitForStartupScan (*w.window));
    auto& view = w.window->mainView();
    auto& page = view.pluginPage;
    const auto dll = w.temp / "plugin.dll";
    // A plain file with a DLL's name and first two bytes, but not a VST3 bundle.
    writeText (dll, "MZ");
    const auto text = w.temp / "editor.txt";
    writeText (text, "x");
    // Placed outside the VST3 folder, so a scan does not list it until it has been chosen.
    const auto editorBundle = copyBundleAs (standinBundle ("StandinAraEditor"), w.temp.path(), "Chosen Editor");

    const auto elsewhere = w.temp / "elsewhere";
    elsewhere.createDirectory();
    // A second copy of an edition that is already installed. The row's source then tells which
    // copy is in use: "custom" for this one, "automatic" for the one in the usual folder.
    const auto proCopy = copyBundleAs (standinBundle ("VocAlign6Pro"), elsewhere, "VocAlign6Pro");
    // Looked up afresh at each call, so every poll sees the rows that the latest scan left.
    auto proRow = [&w] { return w.page().integrations.at (static_cast<std::size_t> (w.rowIndex (vocalignPro))); };
    int cyclesBefore = 0;
    // Reads cyclesBefore by reference, so it follows the value the loop sets for each case. With
    // one cycle run so far it waits for the second.
    auto nextCycle = [&] { return w.waitForCycle (cyclesBefore + 1); };

    // act starts one action and reached is polled until it holds, so reached may run many times
    // and must not change anything the test relies on.
    struct Case
    {
        const char* name;
        std::function<void()> act;
        std::function<bool()> reached;
    };
    // The order matters: the standard location is restored after a custom one was set, and the
    // editor is removed after it was added. The final search then finds no others.
    const std::vector<Case> idle {
        { "Search for Plug-Ins runs a pass that ignores the cache",
          [&] { page.searchButton().triggerClick(); },
          [&] { return nextCycle() && ! w.window->programRuntime().discovery()->discovery().usedCache(); } },
        { "Choose location refuses a file that is no VST3 bundle",
          [&] { w.nextChoice = dll; page.integrationRow (0).location.triggerClick(); },
          [&] { return w.chooserTitles.contains ("Choose the exact VST3 bundle") && w.logged ("PLUGIN-LOCATION-TYPE"); } },
        { "Choose location hands a bundle to discovery, which searches with it",
          [&] { w.nextChoice = proCopy; page.integrationRow (w.rowIndex (vocalignPro)).location.triggerClick(); },
          [&] { return nextCycle() && proRow().source == "custom"; } },
        { "Use standard location goes back to the usual folder and searches again",
          [&] { view.onUseStandardLocation (vocalignPro); },
          [&] { return nextCycle() && proRow().source == "automatic"; } },
        { "The ALIGN default goes to discovery and the engine",
          [&] { view.onAlignDefaultChosen (vocalignPro); },
          [&] { return w.window->programRuntime().discovery()->discovery().defaultIntegration (ProductKind::align) == vocalignPro
                       && w.window->alignEngine()->selectedIntegration().integrationId == vocalignPro; } },
        { "An EDIT default that is not installed is refused by discovery",
          [&] { view.onEditDefaultChosen ("ara.nobody.nothing"); },
          [&] { return w.logged ("EDIT-DEFAULT"); } },
        { "Add an editor refuses a file that is no plug-in",
          [&] { w.nextChoice = text; page.addEditorButton().triggerClick(); },
          [&] { return w.chooserTitles.contains ("Choose an ARA editor (.vst3)") && w.logged ("ARA-EDITOR-TYPE"); } },
        { "Add an editor adds a chosen bundle",
          [&] { w.nextChoice = editorBundle; page.addEditorButton().triggerClick(); },
          [&] { return nextCycle() && w.page().foundEditors.size() == 1; } },
        { "Remove takes the added editor off the list",
          [&] { view.onRemoveFoundEditor (w.page().foundEditors.at (0).id); },
          [&] { return w.page().foundEditors.empty(); } },
        { "Find more editors searches the VST3 folders",
          [&] { page.findEditorsButton().triggerClick(); },
          [&] { return nextCycle() && w.page().searchStatusOverride.startsWith ("No other editors found."); } },
    };
    for (const auto& c : idle)
    {
        SCOPED_TRACE (c.name);
        // Read before the action, so that a scan which starts and ends quickly is still counted as
        // new.
        cyclesBefore = w.window->programRuntime().discovery()->cyclesRun();
        c.act();
        // triggerClick only posts the click, so nothing has happened when act returns; pumping the
        // loop is what delivers it.
        EXPECT_TRUE (pumpUntil (c.reached)) << w.window->activityText();
    }

    // While ALIGN commits, every change is refused with its own code and no chooser opens.
    juce::String operation, error;
    ASSERT_TRUE (w.window->programRuntime().state().alignOperationGate.begin (vexmora::storage::AlignOperationGate::State::committing, "r1", operation, error)) << error;
    // Emptied so that the comparison at the end covers only choosers opened while the gate is
    // held.
    w.chooserTitles.clear();
    // A bundle that was accepted earlier, so a refusal now can only come from the gate and not
    // from the kind of file.
    w.nextChoice = editorBundle;
    const std::vector<std::pair<const char*, std::function<void()>>> busy {
        { "PLUGIN-LOCATION-BUSY", [&] { page.integrationRow (0).location.triggerClick(); } },
        { "PLUGIN-AUTOMATIC-BUSY", [&] { view.onUseStandardLocation (vocalignPro); } },
        { "EDIT-DEFAULT-BUSY", [&] { view.onEditDefaultChosen (vocalign7); } },
        { "ARA-EDITOR-SEARCH-BUSY", [&] { view.onFindMoreEditors(); } }, // the button still shows the last search
        { "ARA-EDITOR-ADD-BUSY", [&] { page.addEditorButton().triggerClick(); } },
    };
    for (const auto& [code, act] : busy)
    {
        SCOPED_TRACE (code);
        act();
        // The code = code capture is needed because C++17 does not let a lambda capture a
        // structured binding by name alone.
        EXPECT_TRUE (pumpUntil ([&, code = code] { return w.logged (code); })) << w.window->activityText();
    }
    EXPECT_EQ (w.chooserTitles, juce::StringArray ("Choose an ARA editor (.vst3)")); // its check comes with the answer
    // Released before the fixture's destructor shuts the window down.
    w.window->programRuntime().state().alignOperationGate.finish (operation);
}

// Follows one session through three scans: the startup scan with no clips, one while the gate is
// held, and one after the clips were loaded. The fake engine's count of prepareSession calls must
// go 0, 0, 1 and stay at 1.
TEST (MainWindowPlugins, AScanResultReloadsTheEngineOnlyWhileALIGNIsIdleAndTheClipsChanged)
{
    PluginWindow w (false, true);
    ASSERT_TRUE (waitForStartupScan (*w.window));
    ASSERT_NE (w.fakeEngine, nullptr);
    EXPECT_EQ (w.fakeEngine->selectedIntegration().integrationId, vocalign7);
    EXPECT_EQ (prepareCalls (*w.fakeEngine), 0) << "no session yet";

    // A Guide and a Dub in the bridge's session, with their working files in place.
    vexmora::records::LiveSession session;
    session.sessionId = "s1";
    session.sampleRate = 48000.0;
    session.hasGuide = session.hasDub = true;
    session.guide.name = "Lead";
    session.guide.filePath = "/tmp/lead.wav";
    session.guide.lengthBeats = 4;
    session.guide.lifecycleId = "guide-1";
    // The Dub starts as a copy of the Guide and keeps its length of 4 beats; the name, file and
    // lifecycle id are then replaced so the two are different clips.
    session.dub = session.guide;
    session.dub.name = "Double";
    session.dub.filePath = "/tmp/double.wav";
    session.dub.lifecycleId = "dub-1";
    vexmora::records::CommandRequest edit;
    edit.id = "r1";
    edit.cmd = "setGuide";
    edit.command = vexmora::records::Command::setGuide;
    edit.sessionId = "s1";
    edit.clip = session.guide;
    auto& bridgeServer = w.window->programRuntime().bridge();
    // An edit takes two steps: begin gives a ticket, and completing with that ticket stores the
    // session. The command is setGuide, but the session handed over already holds the Dub, so both
    // arrive at once.
    const auto start = bridgeServer.sessionStore().beginPreparation (edit);
    ASSERT_EQ (start.status, vexmora::bridge::SessionStore::PreparationStart::Status::started);
    bridgeServer.completePreparation (start.ticket, "r1", "setGuide", "s1", session, true, {});
    ASSERT_TRUE (bridgeServer.getSession().hasDub);
    const auto& storage = w.window->programRuntime().storage();
    juce::AudioBuffer<float> tone (1, 4800);
    // JUCE leaves a new buffer's samples undefined, so it is cleared. The result is a tenth of a
    // second of mono silence: 4800 frames at 48000 Hz.
    tone.clear();
    // The folder must exist before the files are written. Both paths are made from the Dub's id,
    // "dub-1".
    storage.sessionGuideFile (session, "dub-1").getParentDirectory().createDirectory();
    writeWav (storage.sessionGuideFile (session, "dub-1"), tone, 48000.0, 24);
    writeWav (storage.sessionDubFile (session, "dub-1"), tone, 48000.0, 24);

    // ALIGN busy: the scan's results wait and the engine keeps what it holds.
    juce::String operation, error;
    ASSERT_TRUE (w.window->programRuntime().state().alignOperationGate.begin (vexmora::storage::AlignOperationGate::State::aligning, "r2", operation, error)) << error;
    w.window->programRuntime().discovery()->requestPluginScan();
    ASSERT_TRUE (w.waitForCycle (2));
    // Waits until the results are known to be held back. Without this the zero below could just
    // mean that they had not arrived yet.
    ASSERT_TRUE (pumpUntil ([&] { return w.window->programRuntime().discovery()->resultsWaitingForAlign(); }));
    EXPECT_EQ (prepareCalls (*w.fakeEngine), 0);

    // Idle again: the waiting results load the session once.
    w.window->programRuntime().state().alignOperationGate.finish (operation);
    // No new scan is requested, so releasing the gate is what sets the load off. The streamed text
    // is built only if the assertion fails and shows the state at that moment.
    ASSERT_TRUE (pumpUntil ([&] { return prepareCalls (*w.fakeEngine) == 1; })) << reloadInputs (w) << "\n"
                                                                                << w.window->activityText();
    EXPECT_FALSE (w.logged ("VOCALIGN-LOAD")) << w.window->activityText();

    // Another scan over the same clips leaves the engine alone.
    w.window->programRuntime().discovery()->requestPluginScan();
    ASSERT_TRUE (w.waitForCycle (3));
    // Gives an unwanted second load the chance to run before the count is checked.
    drainMessages();
    EXPECT_EQ (prepareCalls (*w.fakeEngine), 1);
}
