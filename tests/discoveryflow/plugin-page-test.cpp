/*
 * Checks how PluginPage turns the results of a discovery pass into the model the page shows: the
 * search status, the ALIGN and EDIT choices and the notices. Nothing is scanned here; the tests
 * fill a Sources value by hand, change a field or two and call build(). Both clocks are arguments,
 * a wall clock for the times shown and a millisecond count for the hold, so no test has to wait.
 * The page remembers a requested search and its summary from one build() to the next, so the order
 * of calls matters.
 */
#include "discoveryflow/plugin-page.h"

#include <gtest/gtest.h>

namespace
{
using namespace vexmora::discovery;

const char* const seven = "integration.synchroarts.vocalign-7.vst3";
const char* const pro = "integration.synchroarts.vocalign-pro.vst3";
const char* const melodyne = "integration.celemony.melodyne.vst3";
// The ellipsis is given as UTF-8 bytes and has to go through fromUTF8(), because a juce::String
// made from a plain char pointer expects ASCII.
const juce::String checking = juce::String::fromUTF8 ("Checking plug-ins\xe2\x80\xa6");

// Makes a record that is ARA-capable and has version 7.0.11 whatever the arguments, which is why
// the labels expected further down carry that number.
DiscoveryRecord record (const char* id, vexmora::records::ProductKind product, vexmora::records::IntegrationState state, const juce::String& name,
                        const juce::String& path)
{
    DiscoveryRecord r;
    r.integrationId = id;
    r.product = product;
    r.state = state;
    r.araCapable = true;
    r.displayName = name;
    r.path = path;
    r.qualifiedVersion = "7.0.11";
    return r;
}

// A finished pass with three records for two integrations: VocAlign 7 twice, at different paths,
// and a VocAlign Pro whose version is not supported. The counts in the tests follow from this,
// with 3 rows, 2 menu entries and 2 supported plug-ins.
vexmora::discoveryflow::PluginPage::Sources completePass (std::uint64_t generation)
{
    vexmora::discoveryflow::PluginPage::Sources in;
    in.status = DiscoveryStatus::complete;
    in.generation = generation;
    in.records = { record (seven, vexmora::records::ProductKind::align, vexmora::records::IntegrationState::supported, "VocAlign", "/a/VocAlign.vst3"),
                   record (seven, vexmora::records::ProductKind::align, vexmora::records::IntegrationState::supported, "VocAlign", "/b/VocAlign.vst3"),
                   record (pro, vexmora::records::ProductKind::align, vexmora::records::IntegrationState::unsupportedVersion, "VocAlign Pro", "/a/VocAlign6Pro.vst3") };
    // A copy, so it must come after the records are filled in. Later changes to one list do not
    // reach the other, which the EDIT test relies on.
    in.snapshot = in.records;
    return in;
}

TEST (PluginPage, ASearchTheUserAskedForEndsWithItsSummaryAndStaysBusyForTheHold)
{
    vexmora::discoveryflow::PluginPage page;
    const juce::int64 wallClock = 1700000000000;
    // Requested at 1000 ms with a hold of 800 ms, so the page has to look busy until 1800 ms.
    page.pluginSearchRequested (1000.0, 800);

    auto running = completePass (1);
    running.status = DiscoveryStatus::inspecting;
    auto model = page.build (running, wallClock, 1100.0);
    EXPECT_EQ (model.searchStatus, checking);
    EXPECT_TRUE (model.scanning);

    // The pass ended at once: the page still shows the search for the rest of the hold.
    model = page.build (completePass (1), wallClock, 1799.0);
    // The count is of records and not of integrations: both copies of VocAlign 7 count, and the
    // unsupported VocAlign Pro does not.
    EXPECT_EQ (model.searchStatus, "Searched at " + juce::Time (wallClock).formatted ("%H:%M") + ": 2 supported plug-ins found");
    EXPECT_TRUE (model.scanning);
    // At 1800 ms the hold is over, one millisecond after the build that still reported scanning.
    // The wall clock is moved on by a minute as well, to show that the summary outlives the
    // search.
    model = page.build (completePass (1), wallClock + 60000, 1800.0);
    EXPECT_FALSE (model.scanning);
    EXPECT_TRUE (model.searchStatus.endsWith (": 2 supported plug-ins found")); // the summary of that search stays

    // A pass nobody asked for (at start) gives the time it was first seen complete.
    vexmora::discoveryflow::PluginPage atStart;
    EXPECT_EQ (atStart.build (completePass (1), wallClock, 0).searchStatus, "Last checked " + juce::Time (wallClock).formatted ("%H:%M"));
}

TEST (PluginPage, TheAlignMenuHasOneEntryPerIntegrationAndKeepsAStoredDefault)
{
    vexmora::discoveryflow::PluginPage page;
    auto in = completePass (1);
    auto model = page.build (in, 0, 0);
    EXPECT_EQ (model.integrations.size(), 3u); // both copies of VocAlign 7 have their row
    // The two copies of VocAlign 7 share an id and become one entry, so three rows give two
    // choices.
    ASSERT_EQ (model.alignChoices.size(), 2u);
    EXPECT_EQ (model.alignChoices[0].id, seven);
    EXPECT_EQ (model.alignChoices[1].label, "VocAlign Pro  (not yet tested)");
    EXPECT_EQ (model.alignSelection, seven); // no default: the first choice
    EXPECT_TRUE (model.alignSingleChoiceText.isEmpty());

    // An id that none of the records has. The page must show what is stored and not quietly select
    // something else.
    in.alignDefault = "integration.synchroarts.vocalign-standard.vst3";
    EXPECT_EQ (page.build (in, 0, 0).alignSelection, in.alignDefault); // not in the menu, still shown as stored
}

TEST (PluginPage, AnEditDefaultThatIsNoChoiceGivesWayToTheFirstEligibleEditor)
{
    vexmora::discoveryflow::PluginPage page;
    auto in = completePass (1);
    const auto melodyneRecord = record (melodyne, vexmora::records::ProductKind::edit, vexmora::records::IntegrationState::supported, "Melodyne", "/a/Melodyne.vst3");
    auto found = record ("ara.someone.editor", vexmora::records::ProductKind::edit, vexmora::records::IntegrationState::supported, "Editor", "/a/Editor.vst3");
    found.untested = true;
    auto dropped = record ("ara.someone.other", vexmora::records::ProductKind::edit, vexmora::records::IntegrationState::supported, "Other", "/a/Other.vst3");
    const auto layers = record ("integration.steinberg.spectralayers.vst3", vexmora::records::ProductKind::edit, vexmora::records::IntegrationState::supported,
                                "SpectraLayers", "/a/SpectraLayers.vst3");
    // These two go into the snapshot but not into the records. The menu is filled from the
    // snapshot, while the EDIT selection looks at the records first.
    in.snapshot.push_back (melodyneRecord);
    in.snapshot.push_back (layers);
    in.editorRows = { found, dropped };
    // Neither the snapshot nor the editor rows offer this id, so it cannot be kept as the
    // selection.
    in.editDefault = "ara.gone.editor";
    plugins::AraEditorSearch::Editor added;
    added.id = found.integrationId;
    added.manual = true;
    in.editors = { added }; // the search no longer holds "ara.someone.other"

    const auto model = page.build (in, 0, 0);
    // Two editors from the snapshot come first and the two from editorRows follow, which puts
    // "Editor" at index 2.
    ASSERT_EQ (model.editChoices.size(), 4u);
    EXPECT_EQ (model.editChoices[0].label, juce::String::fromUTF8 ("Melodyne \xc2\xb7 7.0.11"));
    EXPECT_EQ (model.editChoices[2].label, juce::String::fromUTF8 ("Editor \xc2\xb7 7.0.11  (untested)"));
    EXPECT_EQ (model.editSelection, melodyne); // no EDIT record among the records: the first choice
    ASSERT_EQ (model.foundEditors.size(), 2u);
    EXPECT_TRUE (model.foundEditors[0].addedByUser);
    // This editor still has its row but no entry in the search's list, so nothing marks it as
    // added by the user.
    EXPECT_FALSE (model.foundEditors[1].addedByUser);

    // With an EDIT record among the records, the selection moves from the first choice, Melodyne,
    // to that record.
    in.records.push_back (layers);
    const auto withRecord = page.build (in, 0, 0);
    EXPECT_EQ (withRecord.editSelection, juce::String (layers.integrationId));
    EXPECT_EQ (withRecord.editSingleChoiceText, juce::String::fromUTF8 ("SpectraLayers \xc2\xb7 7.0.11"));
}

TEST (PluginPage, NoticesFollowTheStatusOfThePass)
{
    // The notice about a stopped search depends on a cancelled pass or an interrupted location.
    // The one about missing integrations appears only for a complete pass, although the rows all
    // report EDIT as missing.
    struct Case
    {
        const char* label;
        DiscoveryStatus status;
        const char* interrupted;
        bool stoppedNotice;
        bool missingNotice;
    };
    const Case cases[] = {
        { "complete", DiscoveryStatus::complete, "", false, true },
        { "complete after an interrupted pass", DiscoveryStatus::complete, "/a/Crash.vst3", true, true },
        { "cancelled", DiscoveryStatus::cancelled, "", true, false },
        { "inspecting", DiscoveryStatus::inspecting, "", false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // A new page for each row, so that nothing remembered from the previous status can affect
        // the notices.
        vexmora::discoveryflow::PluginPage page;
        auto in = completePass (1);
        in.status = c.status;
        in.interruptedLocation = c.interrupted;
        in.missingIntegrations = { vexmora::ui::Product::edit };
        const auto model = page.build (in, 0, 0);
        EXPECT_EQ (model.secondNotice.isNotEmpty(), c.stoppedNotice) << model.secondNotice;
        EXPECT_EQ (model.firstNotice.startsWith ("No supported plug-in found for EDIT."), c.missingNotice) << model.firstNotice;
    }
}
} // namespace
