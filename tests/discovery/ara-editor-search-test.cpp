/*
 * Runs the search for ARA editors and checks what it reports and what it leaves in its state
 * directory. All but one test lay out real test bundles in a temporary folder, among them modules
 * that crash or hang, and search that folder through a separate probe program. A second search
 * object on the same state directory plays the part of a restarted program, so what it knows can
 * come only from the saved files. The remaining test writes an oversized state file by hand and
 * checks what is kept of it.
 */
#include "discovery/ara-editor-search.h"
#include "discovery-fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace
{
using namespace vexmora::test;
using vexmora::discovery::SkipReason;
using vexmora::discovery::plugins::AraEditorSearch;

// The VST3 folders of a machine with editors, an alignment tool, plug-ins without ARA and
// modules that crash or hang when they are read.
struct EditorFolders
{
    // Must stay the first member: root and state are built from it, and members are initialised in
    // the order of their declaration.
    TempFolder temp;
    juce::File root = temp / "vst3";
    juce::File state = temp / "state";

    // Lays out ten bundles, of which a search is expected to take up eight. TooDeep, four folders
    // below the root, and the bridge copy hold the same module as Full, yet neither may count or
    // be listed. A bundle added here changes the totals that the tests below expect.
    EditorFolders()
    {
        copyBundleAs (standinBundle ("StandinAraEditor"), root, "StandinAraEditor");
        copyBundleAs (standinBundle ("VocAlign"), root.getChildFile ("Synchro Arts"), "VocAlign");
        copyTestModuleAs ("Full", root, "Full");
        copyTestModuleAs ("AraOnly", root.getChildFile ("a/b"), "Analyzer");
        copyTestModuleAs ("NoAra", root, "Gain");
        copyTestModuleAs ("Crash", root, "Crasher");
        copyTestModuleAs ("Hang", root, "Hanger");
        copyTestModuleAs ("Full", root.getChildFile ("a/b/c/d"), "TooDeep");
        copyTestModuleAs ("Full", root, "Vexmora EDIT Bridge");
        otherSystemOnlyBundle (root, "WindowsOnly");
    }

    // Call this before search: it names the state directory, the probe program and the time limit.
    // The limit is worked out from the path of the hanging module, which has to run into it while
    // the others finish.
    void prepare (AraEditorSearch& search) const
    {
        search.setStateDirectory (state);
        search.setProbeProgram (probeProgramBinary());
        search.setProbeTimeLimit (probeLimitWithHanging ({ root.getChildFile ("Hanger.vst3") }));
    }
};

// Sorts without regard to case, so the expected texts don't depend on the order in which probes
// finish. An editor added by hand is marked, which tells it from a found one of the same name.
juce::StringArray namesOf (const std::vector<vexmora::discovery::plugins::AraEditorSearch::Editor>& records)
{
    juce::StringArray names;
    for (const auto& r : records)
        names.add (r.name + (r.manual ? " (manual)" : ""));
    names.sort (true);
    return names;
}

TEST (AraEditorSearch, FindsEditorsKeepsAlignmentToolsApartAndSkipsWhatCrashesWithItsReason)
{
    EditorFolders folders;
    AraEditorSearch search;
    folders.prepare (search);
    std::vector<std::pair<int, int>> progress;
    // Guards the vector in case the progress callback is called from several threads.
    std::mutex progressLock;
    const auto outcome = search.search ({ folders.root }, {}, [&] (int done, int total) {
        std::lock_guard<std::mutex> guard (progressLock);
        progress.emplace_back (done, total);
    });

    // The eight include the two modules that fail and the bundle for another system; 3 editors, 1
    // alignment tool, 1 plug-in without ARA and 3 skipped make up the total.
    EXPECT_EQ (outcome.probed, 8);
    EXPECT_EQ (outcome.found, 3);
    EXPECT_EQ (namesOf (search.editors()).joinIntoString ("|"), "Analyzer|Probe Test Editor|Stand-in ARA Editor");
    EXPECT_EQ (namesOf (search.alignmentTools()).joinIntoString ("|"), "VocAlign");
    EXPECT_EQ (outcome.newlyCrashed.size(), 2);
    // No module was loaded into the test's own process, where the crashing one would have ended
    // the test run.
    EXPECT_EQ (outcome.inProcessLoads, 0);
    ASSERT_FALSE (progress.empty());
    EXPECT_EQ (progress.front(), std::make_pair (0, 8));
    // The finished count of 8 must be reported exactly once.
    EXPECT_EQ (std::count_if (progress.begin(), progress.end(), [] (auto p) { return p.first == 8; }), 1);

    // A name that wasn't skipped yields none, which differs from the reasons expected below, so a
    // missing record fails the check.
    auto reasonOf = [&] (const juce::String& name) {
        for (const auto& s : outcome.skipped)
            if (juce::File (s.path).getFileNameWithoutExtension() == name)
                return s.reason;
        return SkipReason::none;
    };
    EXPECT_EQ (reasonOf ("Crasher"), SkipReason::crashed);
    EXPECT_EQ (reasonOf ("Hanger"), SkipReason::timedOut);
    EXPECT_EQ (reasonOf ("WindowsOnly"), SkipReason::wrongArchitecture);

    // Another search (also after a restart) probes nothing: the crashed are skipped with their
    // reasons and the rest is answered from the saved results.
    AraEditorSearch again;
    folders.prepare (again);
    const auto second = again.search ({ folders.root }, {}, {});
    EXPECT_EQ (second.probeChildren, 0);
    EXPECT_EQ (second.skippedCrashed.size(), 2);
    EXPECT_EQ (second.found, 3);
    // Crasher, Hanger and WindowsOnly: the skipped list outlives the search that made it.
    EXPECT_EQ (again.skippedPlugins().size(), 3u);

    // Once more with nothing changed: every result is reused and neither saved file is written.
    const juce::File saved[] = { folders.state.getChildFile (AraEditorSearch::fileName),
                                 folders.state.getChildFile (AraEditorSearch::resultsFileName) };
    // JUCE counts months from 0, so this is 1 January 2001. Any write would move the time to the
    // present and show up in the comparison below.
    const juce::Time longAgo (2001, 0, 1, 0, 0);
    for (const auto& f : saved)
        ASSERT_TRUE (f.setLastModificationTime (longAgo)) << f.getFullPathName();
    AraEditorSearch unchanged;
    folders.prepare (unchanged);
    std::vector<std::pair<int, int>> reusedProgress;
    const auto third = unchanged.search ({ folders.root }, {}, [&] (int done, int total) { reusedProgress.emplace_back (done, total); });
    // The eight bundles less the two that are skipped as crashed.
    EXPECT_EQ (third.reused, 6);
    EXPECT_EQ (third.found, 3);
    ASSERT_FALSE (reusedProgress.empty());
    EXPECT_EQ (reusedProgress.back(), std::make_pair (6, 6));
    for (const auto& f : saved)
        EXPECT_EQ (f.getLastModificationTime(), longAgo) << f.getFullPathName();

    // A bundle that changed is probed again, and what was learned is saved.
    folders.root.getChildFile ("Gain.vst3/Contents/Info.plist").replaceWithText ("<plist>changed</plist>");
    AraEditorSearch changed;
    folders.prepare (changed);
    const auto fourth = changed.search ({ folders.root }, {}, {});
    // Reused results count as probed too: of 6 bundles 5 are answered from the saved results,
    // which leaves the changed one to be read again.
    EXPECT_EQ (fourth.probed, 6);
    EXPECT_EQ (fourth.reused, 5);
    EXPECT_NE (saved[1].getLastModificationTime(), longAgo);
}

TEST (AraEditorSearch, LeavesOutKnownBundlesAndAProbeThatCannotStartBansNothing)
{
    EditorFolders folders;
    // Both must go before the search: without a probe program the modules are loaded in the test's
    // own process, which a crash or a hang would take with it.
    folders.root.getChildFile ("Crasher.vst3").deleteRecursively();
    folders.root.getChildFile ("Hanger.vst3").deleteRecursively();
    AraEditorSearch search;
    search.setStateDirectory (folders.state);
    search.setProbeProgram (folders.temp / "no-probe-here");
    // The known path points inside the Full bundle, not at it, and must still leave the whole
    // bundle out. Its editor is therefore missing from the names below.
    const auto outcome = search.search ({ folders.root }, { folders.root.getChildFile ("Full.vst3/Contents").getFullPathName() }, {});

    EXPECT_TRUE (outcome.newlyCrashed.isEmpty());
    EXPECT_GT (outcome.inProcessLoads, 0); // the guarded in-process fallback
    EXPECT_EQ (namesOf (search.editors()).joinIntoString ("|"), "Analyzer|Stand-in ARA Editor");
    EXPECT_FALSE (folders.state.getChildFile (AraEditorSearch::markerFileName).exists());
}

TEST (AraEditorSearch, EditorsAddedByHandStayUntilRemovedByHand)
{
    EditorFolders folders;
    AraEditorSearch search;
    folders.prepare (search);
    juce::String error;

    // Three refusals, each with its own text: a file that is no .vst3, an alignment tool and a
    // plug-in without ARA.
    EXPECT_FALSE (search.addManually (folders.temp / "plugin.dll", error));
    EXPECT_EQ (error, "Choose a .vst3 plug-in.");
    EXPECT_FALSE (search.addManually (folders.root.getChildFile ("Synchro Arts/VocAlign.vst3"), error));
    EXPECT_EQ (error, "VocAlign lines up timing; it isn't an editor, so EDIT can't open it.");
    EXPECT_FALSE (search.addManually (folders.root.getChildFile ("Gain.vst3"), error));
    EXPECT_EQ (error, "This plug-in isn't an editor EDIT can open.");

    vexmora::discovery::plugins::AraEditorSearch::Editor added;
    ASSERT_TRUE (search.addManually (folders.root.getChildFile ("Full.vst3"), error, &added)) << error;
    EXPECT_TRUE (added.manual);
    // The last part of the id is the name "Probe Test Editor" in lower case without its spaces.
    EXPECT_EQ (added.id, "ara.vexmoratestmodules.probetesteditor");

    // A search keeps the manual editor in place of the found one with the same id.
    search.search ({ folders.root }, {}, {});
    EXPECT_EQ (namesOf (search.editors()).joinIntoString ("|"), "Analyzer|Probe Test Editor (manual)|Stand-in ARA Editor");

    AraEditorSearch reloaded;
    folders.prepare (reloaded);
    EXPECT_TRUE (reloaded.findEditor (added.id).has_value());
    EXPECT_FALSE (reloaded.removeManualEditor ("ara.vexmorastandins.standinaraeditor")); // found, not added
    EXPECT_TRUE (reloaded.removeManualEditor (added.id));
    EXPECT_FALSE (reloaded.findEditor (added.id).has_value());

    const auto text = folders.state.getChildFile (AraEditorSearch::fileName).loadFileAsString();
    EXPECT_TRUE (text.contains ("\r\n"));
    // The closing quote ties the search to the end of the removed editor's id.
    EXPECT_FALSE (text.contains ("probetesteditor\""));
}

// A file whose lists run past their bounds (written by hand, or grown without one) loads held to
// them: the crashed list keeps its most recent paths once each, and each list of editors takes
// its first records, the alignment tools once per id. A search then saves the crashed list kept.
TEST (AraEditorSearch, ListsBeyondTheirBoundsLoadHeldToThem)
{
    TempFolder temp;
    // The excess of 76 and of 10 fixes which records must survive; the checks below count with
    // these numbers.
    const int crashed = AraEditorSearch::maxCrashedPaths + 76, listed = AraEditorSearch::maxListedEditors + 10;
    auto record = [] (const juce::String& name, const juce::String& id) {
        return R"({"id":")" + id + R"(","name":")" + name + R"(","path":"/b/)" + name + R"(.vst3","araClass":"A"})";
    };
    juce::StringArray paths, editors, tools;
    // The path /c/0 is written twice, here and by the loop, as a duplicate for the loader to deal
    // with.
    paths.add ("\"/c/0\"");
    for (int i = 0; i < crashed; ++i)
        paths.add ("\"/c/" + juce::String (i) + "\"");
    for (int i = 0; i < listed; ++i)
    {
        editors.add (record ("Editor " + juce::String (i), "ara.e." + juce::String (i)));
        // Each third tool shares the id ara.t.0, so of the tools 0, 3, 6 and so on only the first
        // may stay, while 1, 2, 4 and 5 keep ids of their own.
        tools.add (record ("VocAlign " + juce::String (i), "ara.t." + juce::String (i % 3 == 0 ? 0 : i)));
    }
    const auto text = "{\"version\":1,\"editors\":[" + editors.joinIntoString (",") + "],\"crashed\":[" + paths.joinIntoString (",")
                      + "],\"alignment\":[" + tools.joinIntoString (",") + "],\"skipped\":[{\"path\":\"/c/100\",\"reason\":\"timedOut\"}]}";
    writeText (temp / AraEditorSearch::fileName, text);

    AraEditorSearch search;
    search.setStateDirectory (temp.path());
    ASSERT_EQ ((int) search.editors().size(), AraEditorSearch::maxListedEditors);
    EXPECT_EQ (search.editors().back().name, "Editor " + juce::String (AraEditorSearch::maxListedEditors - 1));
    const auto kept = search.alignmentTools();
    ASSERT_FALSE (kept.empty());
    std::set<juce::String> ids;
    for (const auto& t : kept)
        EXPECT_TRUE (ids.insert (t.id).second) << t.id;
    EXPECT_EQ (kept.front().name, "VocAlign 0");
    EXPECT_EQ (kept[1].name, "VocAlign 1");

    search.search ({}, {}, {}); // saves the lists as they are
    const auto saved = juce::JSON::parse (temp.path().getChildFile (AraEditorSearch::fileName).loadFileAsString());
    const auto* list = saved["crashed"].getArray();
    ASSERT_NE (list, nullptr);
    ASSERT_EQ (list->size(), AraEditorSearch::maxCrashedPaths);
    // The oldest 76 paths, /c/0 to /c/75, are dropped from the front.
    EXPECT_EQ (list->getFirst().toString(), "/c/76");
    EXPECT_EQ (list->getLast().toString(), "/c/" + juce::String (crashed - 1));
    // With 76 paths gone, /c/100 sits at index 24; its reason has to move along with it.
    EXPECT_EQ (saved["skipped"][100 - 76]["reason"].toString(), "timedOut");
}

TEST (AraEditorSearch, AStopKillsTheRunningProbesAndEndsTheSearch)
{
    EditorFolders folders;
    AraEditorSearch search;
    search.setStateDirectory (folders.state);
    search.setProbeProgram (probeProgramBinary());
    // The limit is generous so that the hanging module is still running when the stop arrives and
    // isn't ended by its own timeout.
    search.setProbeTimeLimit (generousProbeLimit());
    std::atomic<bool> started { false };
    std::thread stopper ([&] {
        // This loop ends only once three children have been started, so the folder must keep at
        // least three modules that get probed.
        while (search.probeChildrenStarted() < 3)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        std::this_thread::sleep_for (std::chrono::milliseconds (200));
        search.requestStop();
        started = true;
    });
    const auto outcome = search.search ({ folders.root }, {}, {});
    // Joined before the flag is read and before the locals that the thread holds by reference go
    // away.
    stopper.join();
    EXPECT_TRUE (started.load());
    EXPECT_TRUE (outcome.stopped);
    // The hanging module was not marked: a stop says nothing about the plug-in.
    EXPECT_FALSE (folders.state.getChildFile (AraEditorSearch::fileName).loadFileAsString().contains ("Hanger"));
}
} // namespace
