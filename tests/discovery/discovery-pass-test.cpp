/*
 * Runs discovery passes over folders of test plug-in bundles and checks what a pass records,
 * loads, probes and leaves on disk. Pass ties one counting backend to one IntegrationDiscovery, so
 * loads made in this process can be told from probe children. The state folder inside
 * PluginFolders carries the cache, the crash list and the journal between passes, so a restart is
 * played by building a new Pass over the same folders, and a killed pass by rearranging those
 * files. The tests that need a hanging probe run the pass on a second thread, and have to request
 * a stop before they join it.
 */
#include "discovery-fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports the sanitizer through __has_feature and GCC through __SANITIZE_ADDRESS__. The #if
// is nested because a preprocessor without __has_feature could not parse the call, even behind a
// defined() in the same condition.
#define VEXMORA_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(VEXMORA_ASAN)
// The leak checker misreads the thread-local slots of dlopen'ed plug-in modules.
extern "C" const char* __lsan_default_options() { return "use_tls=0"; }
#endif

namespace
{
using namespace vexmora::discovery;
using namespace vexmora::test;

// The member order matters: members are initialised in the order of declaration, so backend has to
// come before discovery, whose options are built from it. The tests keep their access to the
// backend to read its load count.
struct Pass
{
    std::shared_ptr<CountingBackend> backend = std::make_shared<CountingBackend>();
    IntegrationDiscovery discovery;

    explicit Pass (const PluginFolders& folders) : discovery (folders.options (backend)) {}
    // For tests that need a probe to go on hanging: the fixtures' usual limit would end the probe
    // before the test has acted on it.
    Pass (const PluginFolders& folders, plugins::ProbeTimeLimit limit) : discovery (folders.options (backend, std::move (limit))) {}
};

TEST (DiscoveryPass, QualifiesTheStandInsAndNeverLoadsModulesThatCrashHangOrOfferNothing)
{
    PluginFolders folders;
    Pass pass (folders);
    pass.discovery.run (false);

    EXPECT_EQ (pass.discovery.status(), DiscoveryStatus::complete);
    EXPECT_FALSE (pass.discovery.usedCache());
    const auto records = pass.discovery.records();

    const auto seven = findRecord (records, vocalign7);
    ASSERT_TRUE (seven.has_value());
    EXPECT_EQ (seven->state, vexmora::records::IntegrationState::supported);
    EXPECT_EQ (seven->compatibility, vexmora::records::IntegrationCompatibility::compatible);
    EXPECT_TRUE (seven->araCapable);
    EXPECT_EQ (seven->qualifiedVersion, "7.0.11");
    EXPECT_EQ (seven->path, folders.user.getChildFile ("VocAlign.vst3").getFullPathName());

    const auto pro = findRecord (records, vocalignPro);
    ASSERT_TRUE (pro.has_value());
    EXPECT_EQ (pro->state, vexmora::records::IntegrationState::supported);
    EXPECT_EQ (pro->qualifiedVersion, "6.1.32");

    struct Skip
    {
        const char* id;
        SkipReason reason;
    };
    for (const auto& expected : { Skip { vovious, SkipReason::crashed }, Skip { voiceAssist, SkipReason::timedOut },
                                  Skip { spectraLayers, SkipReason::noFactory }, Skip { melodyne, SkipReason::wrongArchitecture } })
    {
        SCOPED_TRACE (expected.id);
        const auto r = findRecord (records, expected.id);
        ASSERT_TRUE (r.has_value());
        EXPECT_EQ (r->state, vexmora::records::IntegrationState::loadFailed);
        EXPECT_EQ (r->skipReason, expected.reason);
        // Only the start of the failure text is compared, so a record may add detail after the
        // fixed text of its reason.
        EXPECT_TRUE (r->failure.startsWith (skipReasonText (expected.reason))) << r->failure;
    }

    // Only the two stand-ins reach this process: their types and their ARA factories.
    EXPECT_EQ (pass.backend->loads.load(), 4);
    EXPECT_EQ (pass.discovery.inProcessLoads(), 4);
    EXPECT_EQ (pass.discovery.probeChildrenStarted(), 5); // every bundle but the Windows-only one
    EXPECT_TRUE (pass.discovery.cacheFile().existsAsFile());
    // A pass that ends normally has to remove the crash list and the journal, because the next run
    // takes them as the traces of a pass that was cut short.
    EXPECT_FALSE (folders.state.getChildFile (IntegrationDiscovery::crashListFileName).exists());
    EXPECT_FALSE (folders.state.getChildFile (IntegrationDiscovery::journalFileName).exists());
}

// The record keeps the reason only; the log says how the check ended, so that a module set aside
// after a check the system cut short can be told from one that crashed.
TEST (DiscoveryPass, AModuleWhoseCheckCrashedOrHungIsLoggedWithHowTheCheckEnded)
{
    PluginFolders folders;
    auto options = folders.options (std::make_shared<CountingBackend>());
    // Guards lines should log calls come from more than one thread.
    std::mutex linesLock;
    juce::StringArray lines;
    options.log = [&] (const juce::String& line) {
        std::lock_guard<std::mutex> hold (linesLock);
        lines.add (line);
    };
    // Declared after lines and linesLock, which the log callback captures by reference, so it is
    // destroyed before them.
    IntegrationDiscovery discovery (options);
    discovery.run (false);

    struct Case
    {
        const char* id;
        SkipReason reason;
        const char* how; // empty: a crash, whose form is the system's
    };
    // The full set has four modules that fail, but only the crashing and the hanging one are
    // logged; the other two appear in the records alone.
    ASSERT_EQ (lines.size(), 2) << lines.joinIntoString ("\n");
    for (const auto& c : { Case { vovious, SkipReason::crashed, "" }, Case { voiceAssist, SkipReason::timedOut, "killed at the time limit" } })
    {
        SCOPED_TRACE (c.id);
        const auto r = findRecord (discovery.records(), c.id);
        ASSERT_TRUE (r.has_value());
        // The record's path is part of the prefix, so the line about one module cannot satisfy the
        // case of the other.
        const auto start = "checking " + r->path + " in a separate process failed (" + c.how;
        const auto line = std::find_if (lines.begin(), lines.end(), [&] (const juce::String& l) { return l.startsWith (start); });
        ASSERT_NE (line, lines.end()) << lines.joinIntoString ("\n");
        EXPECT_TRUE (line->endsWith (". " + skipReasonText (c.reason))) << *line;
    }
}

TEST (DiscoveryPass, ASecondStartReusesTheCacheAndLoadsNothing)
{
    PluginFolders folders;
    std::vector<DiscoveryRecord> first;
    {
        // This Pass ends with the block, so the second one has nothing but the state folder to
        // learn from.
        Pass pass (folders);
        pass.discovery.run (false);
        first = pass.discovery.records();
    }

    Pass second (folders);
    second.discovery.run (false);
    EXPECT_TRUE (second.discovery.usedCache());
    EXPECT_EQ (second.discovery.status(), DiscoveryStatus::complete);
    // No load here and no child started: together the two counts show that the records came from
    // the cache alone.
    EXPECT_EQ (second.backend->loads.load(), 0);
    EXPECT_EQ (second.discovery.probeChildrenStarted(), 0);

    const auto records = second.discovery.records();
    ASSERT_EQ (records.size(), first.size());
    // Records are compared by index, so the cache has to keep their order as well as their
    // content. The size check above stops the test before an index could run past the shorter
    // list.
    for (size_t i = 0; i < records.size(); ++i)
    {
        EXPECT_EQ (records[i].integrationId, first[i].integrationId);
        EXPECT_EQ (records[i].state, first[i].state);
        EXPECT_EQ (records[i].skipReason, first[i].skipReason);
        EXPECT_TRUE (records[i].fromCache);
    }
}

TEST (DiscoveryPass, QuarantinedModulesAreNotProbedAgainUntilRescanAndNeverLoadedHere)
{
    PluginFolders folders;
    {
        Pass pass (folders);
        pass.discovery.run (false);
    }
    // A changed stand-in defeats the cache: every candidate is inspected again.
    setModificationTimeMs (folders.user.getChildFile ("VocAlign.vst3").getChildFile (plugins::bundleCodeFilePath ("VocAlign.vst3", plugins::thisModulePlatform())),
                           1'700'000'000'123);

    Pass again (folders);
    again.discovery.run (false);
    // One changed file time gives up the whole cache, not just the record of that bundle: the
    // unchanged modules are probed again too, unless they are quarantined.
    EXPECT_FALSE (again.discovery.usedCache());
    // The crashing and the hanging module stay quarantined; the others are probed again.
    EXPECT_EQ (again.discovery.probeChildrenStarted(), 3);
    // Three probes are the first pass's five less these two modules. Their reasons come from the
    // quarantine, which is kept apart from the cache and so outlives it.
    EXPECT_EQ (findRecord (again.discovery.records(), vovious)->skipReason, SkipReason::crashed);
    EXPECT_EQ (findRecord (again.discovery.records(), voiceAssist)->skipReason, SkipReason::timedOut);

    // Rescan probes them again, in a child, and still loads only the stand-ins here.
    again.backend->loads = 0;
    again.discovery.run (true);
    // This counter runs on from pass to pass: 3 from the run above and 5 from the rescan. The
    // backend's load count was set back to 0, so its 4 belongs to the rescan alone.
    EXPECT_EQ (again.discovery.probeChildrenStarted(), 3 + 5);
    EXPECT_EQ (again.backend->loads.load(), 4);
    EXPECT_EQ (findRecord (again.discovery.records(), vovious)->skipReason, SkipReason::crashed);
}

TEST (DiscoveryPass, APassThatVexmoraDidNotSurviveResumesAndSkipsTheCulprit)
{
    PluginFolders folders;
    {
        Pass pass (folders);
        pass.discovery.run (false);
    }
    // What a killed pass leaves: the journal of the candidates it finished, and the crash list
    // naming the one it was loading.
    const auto culprit = folders.user.getChildFile ("VocAlign6Pro.vst3").getFullPathName();
    // The finished pass's cache serves as the journal, so a journal has to be readable in the
    // cache's format. Moving the file also takes the cache away; otherwise the next run could
    // answer from it and never resume.
    ASSERT_TRUE (folders.state.getChildFile (vexmora::discovery::cacheFormat::fileName)
                     .moveFileTo (folders.state.getChildFile (IntegrationDiscovery::journalFileName)));
    // The entry ends in CR LF, while interruptedLocation() below has to give back the bare path.
    writeText (folders.state.getChildFile (IntegrationDiscovery::crashListFileName), culprit + "\r\n");

    Pass resumed (folders);
    resumed.discovery.run (false);
    // The journal still holds a good result for the culprit, from the pass that finished. The
    // crash list outranks it: the other candidates keep their journal results, and the culprit is
    // neither loaded nor probed.
    EXPECT_EQ (resumed.backend->loads.load(), 0);
    EXPECT_EQ (resumed.discovery.probeChildrenStarted(), 0);
    EXPECT_EQ (resumed.discovery.interruptedLocation(), culprit);
    const auto pro = findRecord (resumed.discovery.records(), vocalignPro);
    ASSERT_TRUE (pro.has_value());
    EXPECT_EQ (pro->state, vexmora::records::IntegrationState::loadFailed);
    EXPECT_EQ (pro->skipReason, SkipReason::interrupted);
    // Nothing was learnt of the culprit: not rejected, unknown.
    EXPECT_EQ (pro->compatibility, vexmora::records::IntegrationCompatibility::unknown);
    EXPECT_EQ (findRecord (resumed.discovery.records(), vocalign7)->state, vexmora::records::IntegrationState::supported);

    // The next start reuses what the resumed pass stored and does not load the culprit either.
    resumed.discovery.run (false);
    EXPECT_TRUE (resumed.discovery.usedCache());
    // The count was not reset after the resumed run, so this zero covers both runs.
    EXPECT_EQ (resumed.backend->loads.load(), 0);
    EXPECT_EQ (findRecord (resumed.discovery.records(), vocalignPro)->skipReason, SkipReason::interrupted);
    EXPECT_EQ (findRecord (resumed.discovery.records(), vocalignPro)->compatibility, vexmora::records::IntegrationCompatibility::unknown);

    // Without the cache the quarantine still skips it, as interrupted and unknown.
    ASSERT_TRUE (folders.state.getChildFile (vexmora::discovery::cacheFormat::fileName).deleteFile());
    // The interruption is stored in two places, the cache and the quarantine. With the cache
    // deleted, the quarantine alone has to keep the culprit from being loaded.
    resumed.discovery.run (false);
    EXPECT_FALSE (resumed.discovery.usedCache());
    EXPECT_EQ (findRecord (resumed.discovery.records(), vocalignPro)->skipReason, SkipReason::interrupted);
    EXPECT_EQ (findRecord (resumed.discovery.records(), vocalignPro)->compatibility, vexmora::records::IntegrationCompatibility::unknown);

    // Rescan loads it again and forgets the interruption.
    resumed.discovery.run (true);
    EXPECT_EQ (findRecord (resumed.discovery.records(), vocalignPro)->state, vexmora::records::IntegrationState::supported);
    EXPECT_TRUE (resumed.discovery.interruptedLocation().isEmpty());
    EXPECT_FALSE (folders.state.getChildFile (IntegrationDiscovery::crashListFileName).exists());
}

// A probe that does not start says something about the probe, not about the module. The pass
// therefore goes on without it and quarantines nothing.
TEST (DiscoveryPass, AProbeThatCannotStartBansNothing)
{
    PluginFolders folders (false);
    // A module without a factory can be loaded in this process and merely yields nothing. A
    // crashing or hanging one would take the test down here, as no probe stands in front of it.
    copyTestModuleAs ("NullFactory", folders.system, "SpectraLayers");
    auto options = folders.options (std::make_shared<CountingBackend>());
    // Nothing creates this file, so each attempt to start a probe fails.
    options.probeProgram = folders.temp / "missing-probe";
    IntegrationDiscovery discovery (options);
    discovery.run (false);

    EXPECT_EQ (findRecord (discovery.records(), vocalign7)->state, vexmora::records::IntegrationState::supported);
    const auto nothing = findRecord (discovery.records(), spectraLayers);
    ASSERT_TRUE (nothing.has_value());
    // With a working probe the same integration ends as SkipReason::noFactory in the first test.
    // Without one there is only a failure text, so a later pass is free to check the module again.
    EXPECT_EQ (nothing->skipReason, SkipReason::none);
    EXPECT_EQ (nothing->failure, "The candidate was found but did not expose a readable VST3 description.");
    EXPECT_FALSE (folders.state.getChildFile ("plugin-quarantine.txt").exists());
}

TEST (DiscoveryPass, AStopDuringAPassKillsTheProbeAndLeavesNoRecordsAndTheOldCache)
{
    PluginFolders folders;
    Pass pass (folders, generousProbeLimit()); // the hanging probe holds on
    // The rescan blocks on the hanging probe, so it needs its own thread while this one sends the
    // stop.
    std::thread runner ([&] { pass.discovery.run (true); });
    // The full set starts five children and the hanging module's is the fifth, so a count of 5
    // means the pass is held there. An earlier stop would hit some other point of the pass.
    while (pass.discovery.probeChildrenStarted() < 5) // the hanging module's probe
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    pass.discovery.requestStop();
    // The checks below describe a pass that has ended, so run() has to return first.
    runner.join();

    EXPECT_EQ (pass.discovery.status(), DiscoveryStatus::cancelled);
    EXPECT_TRUE (pass.discovery.records().empty());
    // No earlier pass ran over these folders, so there was no cache to keep, and the cancelled
    // pass has to leave it that way.
    EXPECT_FALSE (pass.discovery.cacheFile().exists());
}

TEST (DiscoveryPass, ReadersAndChoicesAnswerWhileAProbeHangs)
{
    PluginFolders folders (false);
    Pass pass (folders, generousProbeLimit()); // the hanging probe holds on
    // A completed pass has to come first: setDefault() refuses a choice until discovery has
    // finished, and the readers need earlier records to go on showing.
    pass.discovery.run (false);
    const auto before = pass.discovery.records();
    juce::String error;
    ASSERT_TRUE (pass.discovery.setDefault (vexmora::records::ProductKind::align, vocalignPro, error)) << error;

    // Added only after the first pass, which would have quarantined it.
    const auto hanging = copyTestModuleAs ("Hang", folders.system, "VoiceAssist");
    std::thread runner ([&] { pass.discovery.run (true); });
    const auto crashList = folders.state.getChildFile (IntegrationDiscovery::crashListFileName);
    // The crash list names the module under check for as long as the check runs, so its path there
    // tells that the pass has reached it. A file that does not exist yet reads as empty text, and
    // the loop just polls again.
    while (! crashList.loadFileAsString().contains (hanging.getFullPathName())) // its probe has started
        std::this_thread::sleep_for (std::chrono::milliseconds (10));

    // The previous pass's records and the stored choices, while the pass waits on its probe.
    EXPECT_EQ (pass.discovery.records().size(), before.size());
    // A snapshot has one entry for each of the eight catalogued integrations, whether found or
    // not.
    EXPECT_EQ (pass.discovery.snapshot().size(), 8u);
    EXPECT_EQ (pass.discovery.defaultIntegration (vexmora::records::ProductKind::align), vocalignPro);
    // During a pass a new default is refused, while restoring an old one or returning to the
    // automatic location still succeeds.
    EXPECT_FALSE (pass.discovery.setDefault (vexmora::records::ProductKind::align, vocalign7, error));
    EXPECT_EQ (error, "Wait for plugin discovery to finish before choosing an ALIGN default.");
    EXPECT_TRUE (pass.discovery.useAutomaticLocation (vocalign7, error)) << error;
    EXPECT_TRUE (pass.discovery.restoreDefault (vexmora::records::ProductKind::align, vocalign7));
    EXPECT_EQ (pass.discovery.status(), DiscoveryStatus::inspecting); // none of it waited for the pass

    pass.discovery.requestStop();
    runner.join();
    // The default restored in mid-pass outlives the cancelled pass.
    EXPECT_EQ (pass.discovery.defaultIntegration (vexmora::records::ProductKind::align), vocalign7);
}
} // namespace
