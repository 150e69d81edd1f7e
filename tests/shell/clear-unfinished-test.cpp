#include "discovery/discovery-fixtures.h"
#include "shell/main-window.h"
#include "storage/storage-layout.h"
#include "support/align-record-fixtures.h"
#include "support/message-loop.h"
#include "support/test-support.h"
#include "window-test-options.h"

#include <gtest/gtest.h>

using vexmora::test::drainMessages;
using vexmora::test::TempFolder;
using vexmora::test::writeAlignRecord;

namespace
{
juce::MemoryBlock bytesOf (const juce::File& f)
{
    juce::MemoryBlock b;
    f.loadFileAsData (b);
    return b;
}

bool hasIssue (const vexmora::ui::DiagnosticsModel& model, const juce::String& title)
{
    for (const auto& issue : model.issues)
        if (issue.title == title && issue.clearsUnfinishedChanges && issue.actionLabel == "Clear unfinished changes")
            return true;
    return false;
}

// A window over the records a crash left: an ALIGN Commit that did not finish, and an EDIT
// change of another clip. The "Clear unfinished changes?" question is answered by the test.
struct ClearUnfinishedChanges : ::testing::Test
{
    enum class Left
    {
        both,           // ALIGN's and EDIT's records, no plug-ins
        editBesideAlign // EDIT's record only, with the stand-in VocAlign making ALIGN ready
    };

    explicit ClearUnfinishedChanges (Left left = Left::both)
    {
        if (left == Left::editBesideAlign)
        {
            (temp / "vst3").createDirectory();
            vexmora::test::copyBundleAs (vexmora::test::standinBundle ("VocAlign"), temp / "vst3", "VocAlign");
        }
        else
        {
            writeAlignRecord (alignRecord, "pendingCommit", alignAudio, 1, "Vox", 4.0);
        }
        writeAlignRecord (storage.editFolder().getChildFile ("edit-recovery.json"), "pendingCommit", editAudio, 2, "Lead", 0.0);
        alignAudioBytes = bytesOf (alignAudio);
        editAudioBytes = bytesOf (editAudio);
        services.onQuestion = [this] (vexmora::ui::Question q) {
            asked = q.title + "\n" + q.message;
            question = std::move (q);
        };
        window = std::make_unique<vexmora::shell::MainWindow> ("Vexmora", windowTestOptions (temp.path()), services);
    }

    // The start-up scan's report replaces the activity log: it lands first.
    void SetUp() override { ASSERT_TRUE (waitForStartupScan (*window)); }

    ~ClearUnfinishedChanges() override
    {
        window->shutdownRuntime();
        window.reset();
        drainMessages();
    }

    // Asks, then presses the button with this label.
    void askAndAnswer (const juce::String& label)
    {
        asked.clear();
        question = {};
        window->requestReleaseEditHolds();
        ASSERT_TRUE (vexmora::ui::chooseByLabel (question, label)) << label;
        drainMessages();
    }

    TempFolder temp;
    vexmora::storage::StorageLayout storage { temp.path() };
    juce::File session = storage.sessionsFolder().getChildFile ("s1-device-A");
    juce::File alignRecord = session.getChildFile ("recovery.json");
    juce::File alignAudio = session.getChildFile ("prepared-dub.wav");
    juce::File editAudio = storage.editFolder().getChildFile ("clip/prepared.wav");
    juce::MemoryBlock alignAudioBytes, editAudioBytes;
    juce::String asked;
    vexmora::ui::Question question;
    TestServices services;
    std::unique_ptr<vexmora::shell::MainWindow> window;
};
} // namespace

// Both unfinished changes are counted on the status board and listed in the question; Clear
// moves the ALIGN record aside and the EDIT record into its discarded folder, keeps every audio
// file, ends ALIGN's uncertainty and takes the warning away.
TEST_F (ClearUnfinishedChanges, BothAreListedAndClearMovesTheirRecordsAside)
{
    // The window counts ALIGN's record as it starts; EDIT's comes with the storage figures.
    EXPECT_EQ (window->status().integrationOverview().unfinishedChanges, 1);
    window->programRuntime().state().alignUncertainty.resultUnproven();
    window->refreshStorageInventory();
    drainMessages();
    EXPECT_EQ (window->status().integrationOverview().unfinishedChanges, 2);
    EXPECT_TRUE (hasIssue (window->diagnosticsSummary(), "Changes to 2 clips didn't finish. Your audio is safe."));
    EXPECT_TRUE (window->storageStatus().unfinishedChanges.contains (
        juce::String::fromUTF8 ("ALIGN Commit didn't finish — Dub 1, track 2, Vox, at beat 5")));

    askAndAnswer ("Cancel");
    EXPECT_EQ (asked, juce::String::fromUTF8 ("Clear unfinished changes?\nThese changes didn't finish:\n"
                                              "\n- Commit didn't finish — track 3, Lead, at beat 1"
                                              "\n- ALIGN Commit didn't finish — Dub 1, track 2, Vox, at beat 5"
                                              "\n\nYour audio is safe: nothing is deleted. Check each clip in Live first, then clear them "
                                              "so Vexmora can change them again."));
    EXPECT_TRUE (alignRecord.existsAsFile());
    EXPECT_TRUE (window->programRuntime().state().alignUncertainty.isLatched());

    const auto recordBytes = bytesOf (alignRecord);
    askAndAnswer ("Clear");
    EXPECT_FALSE (alignRecord.exists());
    const auto kept = session.findChildFiles (juce::File::findFiles, false, "recovery-cleared-*.json");
    ASSERT_EQ (kept.size(), 1);
    EXPECT_EQ (bytesOf (kept[0]), recordBytes);
    EXPECT_FALSE (storage.editFolder().getChildFile ("edit-recovery.json").exists());
    EXPECT_EQ (storage.editFolder().getChildFile ("discarded").findChildFiles (juce::File::findFiles, true, "edit-recovery.json").size(), 1);
    EXPECT_EQ (bytesOf (alignAudio), alignAudioBytes);
    EXPECT_EQ (bytesOf (editAudio), editAudioBytes);
    EXPECT_FALSE (window->programRuntime().state().alignUncertainty.isLatched());
    EXPECT_EQ (window->status().integrationOverview().unfinishedChanges, 0);
    EXPECT_FALSE (hasIssue (window->diagnosticsSummary(), "A change to a clip didn't finish. Your audio is safe."));
    EXPECT_TRUE (window->storageStatus().unfinishedChanges.isEmpty());
    EXPECT_TRUE (window->activityText().contains ("ALIGN: unfinished changes cleared by the owner. Records kept as " + kept[0].getFullPathName()));
    EXPECT_TRUE (window->activityText().contains ("EDIT: held clips released by the owner."));
    EXPECT_TRUE (window->status().alignError().text.isEmpty());

    // Nothing left: asking again only refreshes the figures.
    asked.clear();
    question = {};
    window->requestReleaseEditHolds();
    EXPECT_TRUE (question.choices.empty());
}

// While an ALIGN operation runs, Clear moves nothing and says why.
TEST_F (ClearUnfinishedChanges, ClearIsRefusedWhileAnOperationRuns)
{
    juce::String operationId, error;
    ASSERT_TRUE (window->programRuntime().state().alignOperationGate.begin (vexmora::storage::AlignOperationGate::State::committing, "c-9", operationId, error)) << error;
    askAndAnswer ("Clear");
    EXPECT_TRUE (alignRecord.existsAsFile());
    EXPECT_TRUE (storage.editFolder().getChildFile ("edit-recovery.json").existsAsFile());
    EXPECT_TRUE (session.findChildFiles (juce::File::findFiles, false, "*-cleared-*").isEmpty());
    EXPECT_FALSE (window->activityText().contains ("cleared by the owner"));
    EXPECT_FALSE (window->activityText().contains ("released by the owner"));
    EXPECT_FALSE (window->status().alignError().text.isEmpty());
    window->programRuntime().state().alignOperationGate.finish (operationId);
}

namespace
{
struct ClearUnfinishedChangesBesideLive : ClearUnfinishedChanges
{
    ClearUnfinishedChangesBesideLive() : ClearUnfinishedChanges (Left::editBesideAlign) {}
};
} // namespace

// With the device connected the Overview warns of an unfinished EDIT change, and the warning
// goes as soon as Clear has moved it aside, not at the device's next ping.
TEST_F (ClearUnfinishedChangesBesideLive, TheOverviewDropsItsWarningOnceTheChangesAreCleared)
{
    window->status().setLiveConnected (true);
    window->refreshStorageInventory();
    drainMessages();
    const auto& overview = window->mainView().overviewPage;
    const juce::String warning = "A change to a clip didn't finish. Your audio is safe. See Troubleshooting.";
    EXPECT_EQ (overview.model().headline, warning);
    EXPECT_EQ (overview.model().align.status, "Needs attention");

    askAndAnswer ("Clear");
    EXPECT_EQ (window->status().integrationOverview().unfinishedChanges, 0);
    EXPECT_NE (overview.model().headline, warning);
    EXPECT_EQ (overview.model().align.status, "Ready");
}
