/*
 * Pins down how the interface's controls and pages measure, show and hide their content, and how
 * the Inter font files are found, read and named. The page tests fill a plain model, hand it to
 * the page, and read labels, badges, visibility and bounds back through accessors, so those must
 * be up to date as soon as the call returns. Many expected sizes are exact sums, so a change of
 * padding or font in a widget shows up here. The font tests need the real files in the fonts
 * folder beside the program, and add damaged copies and small fonts built byte by byte.
 */
#include "support/test-support.h"
#include "ui-test-support.h"
#include "ui/about-window.h"
#include "ui/activity-page.h"
#include "ui/clip-row.h"
#include "ui/font-file-names.h"
#include "ui/help-pages.h"
#include "ui/plugin-settings-page.h"
#include "ui/theme.h"

#include <gtest/gtest.h>

namespace
{
using WidgetTest = ThemedTest;

TEST_F (WidgetTest, ABusyButtonKeepsItsIdleTextForTheReturn)
{
    vexmora::ui::AbletonButton button ("Search for Plug-Ins", vexmora::ui::AbletonButton::primary);
    // Taken before the first busy call, as the reference for both the busy width and the width
    // after the return.
    const int idleWidth = button.getIdealWidth();
    // An empty busy text leaves the idle text on show, but the button is disabled all the same.
    button.setBusy (true, {});
    EXPECT_EQ (button.getButtonText(), "Search for Plug-Ins");
    EXPECT_FALSE (button.isEnabled());
    // This call comes while the button is already busy: it replaces the text on show and must not
    // lose the idle text, which the last step expects back.
    button.setBusy (true, "Searching");
    EXPECT_EQ (button.getButtonText(), "Searching");
    // "Searching" is shorter than the idle text, so the idle width has to act as a lower limit;
    // otherwise the button could shrink while it works and move what is laid out beside it.
    EXPECT_GE (button.getIdealWidth(), idleWidth);
    button.setBusy (false);
    EXPECT_EQ (button.getButtonText(), "Search for Plug-Ins");
    EXPECT_TRUE (button.isEnabled());
    EXPECT_EQ (button.getIdealWidth(), idleWidth);
}

TEST_F (WidgetTest, BadgesBannersAndStepTrackersMeasureTheirContent)
{
    vexmora::ui::Badge badge;
    // A badge with no text asks for no width at all, so a row can reserve its ideal width without
    // a special case.
    EXPECT_EQ (badge.getIdealWidth(), 0);
    badge.setBadge ("Ready", vexmora::ui::Tone::success);
    EXPECT_GT (badge.getIdealWidth(), 28);

    vexmora::ui::Banner banner;
    banner.setContent (1, "A title", {}, {});
    const int titleOnly = banner.getHeightForWidth (600);
    // The title is measured at 524 of the 600 given, counts as at least 20 high, and gets 32
    // added. A title no taller than 20 therefore gives 20 + 32 = 52.
    EXPECT_EQ (titleOnly, juce::jmax (vexmora::ui::textHeightForWidth (banner.titleLabel(), "A title", 524), 20) + 32);
    banner.setAction ("Fix it", true, {});
    // With an action the content counts as 36 high, which outweighs the short title: 36 + 32 = 68.
    EXPECT_EQ (banner.getHeightForWidth (600), 36 + 32);
    banner.setContent (1, "A title", "A message", "A detail");
    EXPECT_GT (banner.getHeightForWidth (600), 36 + 32);

    vexmora::ui::StepTracker tracker;
    tracker.setSummary ("Set a Guide", false);
    const int withoutSteps = tracker.getHeightForWidth (600);
    // One step more than the tracker keeps: of these five, four remain. Default-built steps will
    // do, since the count and the height are what is checked.
    std::vector<vexmora::ui::StepModel> steps (5);
    tracker.setSteps (steps);
    EXPECT_EQ (tracker.getSteps().size(), 4u);
    // The row of steps adds a fixed 61 to the height measured with the summary alone.
    EXPECT_EQ (tracker.getHeightForWidth (600), withoutSteps + 61);
}

TEST_F (WidgetTest, ATextFieldSlotKeepsItsTextWhileDormant)
{
    vexmora::ui::TextFieldSlot slot;
    // The size is set first so that the editor made later can be compared with the slot's full
    // bounds.
    slot.setSize (200, 100);
    slot.setText ("first");
    // Goes straight to the editor, past the slot's own setText, so the slot has to fetch the typed
    // text from the editor before letting it go.
    slot.getEditor()->setText ("typed");
    slot.setLive (false);
    EXPECT_EQ (slot.getEditor(), nullptr);
    EXPECT_EQ (slot.getText(), "typed");
    // With no editor to receive it, the slot must hold this text itself and hand it to the next
    // editor.
    slot.setText ("while dormant");
    int configured = 0;
    // Assigned after the first editor was made, so the count covers just the editor that setLive
    // (true) creates and must be exactly 1.
    slot.configure = [&] (juce::TextEditor&) { ++configured; };
    slot.setLive (true);
    // An assertion that ends the test, because the following lines dereference the editor.
    ASSERT_NE (slot.getEditor(), nullptr);
    EXPECT_EQ (slot.getEditor()->getText(), "while dormant");
    EXPECT_EQ (slot.getEditor()->getBounds(), slot.getLocalBounds());
    EXPECT_EQ (configured, 1);
}

TEST_F (WidgetTest, ClipRowsShowTheirStateAndLength)
{
    vexmora::ui::ClipRow row ("Dub 12", "No Dub clip yet");
    row.setSize (600, row.getPreferredHeight());
    EXPECT_EQ (row.nameLabel().getText(), "No Dub clip yet");
    // The lane label shows the row's name in capitals, while the name label takes the placeholder
    // until a clip is set.
    EXPECT_EQ (row.laneLabel().getText(), "DUB 12");
    row.setClip ("Backing", "Doubles", 65.34);
    // The second argument comes first on the label, then the dash, then the first argument. The
    // dash is given as UTF-8 bytes through fromUTF8, because a juce::String built from a plain
    // literal expects ASCII.
    EXPECT_EQ (row.nameLabel().getText(), juce::String::fromUTF8 ("Doubles \xe2\x80\x94 Backing"));
    // 65.34 seconds is one minute and 5.34 seconds; the seconds are padded to two digits and shown
    // to a tenth, giving 1:05.3.
    EXPECT_EQ (row.lengthLabel().getText(), "1:05.3");
    EXPECT_TRUE (row.lengthLabel().isVisible());
    // A default-built overview stands for audio that could not be read. The row stays ready, since
    // it still has a clip, and the preview alone reports the trouble.
    vexmora::storage::WaveformOverview unreadable;
    row.setWaveform (unreadable);
    EXPECT_EQ (row.getState(), vexmora::ui::ClipRow::ready);
    EXPECT_EQ (row.preview().getStatusText(), "Audio could not be read");
    // An error recolours the name and hides the length, though the clip set above had one.
    row.setError ("The audio could not be read.");
    EXPECT_EQ (row.nameLabel().findColour (juce::Label::textColourId), vexmora::ui::currentPalette().errorText);
    EXPECT_FALSE (row.lengthLabel().isVisible());
    // Clearing must reset the preview along with the row, or the status of the former clip would
    // stay on show.
    row.clear();
    EXPECT_EQ (row.getState(), vexmora::ui::ClipRow::empty);
    EXPECT_EQ (row.preview().getState(), vexmora::ui::WaveformPreview::empty);
}

TEST_F (WidgetTest, ActivityPagesShowBannersStepsAndRows)
{
    vexmora::ui::ActivityPage page (true);
    page.setSize (759, 680);
    vexmora::ui::ActivityModel model;
    model.blocked = true;
    model.bannerKind = vexmora::ui::Tone::error;
    model.headline = "ALIGN cannot start.";
    page.setModel (model);
    EXPECT_TRUE (page.mainBanner().isVisible());
    // The banner's kind is a plain number here: the error tone comes out as 2, and the attention
    // state below as 1.
    EXPECT_EQ (page.mainBanner().getKind(), 2);
    // A blocked page hides its steps; they return once the block is lifted.
    EXPECT_FALSE (page.stepTracker().isVisible());

    // The same model is reused with its error tone still set, yet the banner must now show kind 1:
    // needsAttention decides, not the tone left over from the blocked state.
    model.blocked = false;
    model.needsAttention = true;
    model.integrationName = "VocAlign 6 Pro 6.3.2";
    model.integrationVersion = "6.3.2";
    // A time without any error text must not bring up the error banner, as checked below.
    model.lastErrorTime = 1;
    page.setModel (model);
    EXPECT_EQ (page.mainBanner().getKind(), 1);
    EXPECT_TRUE (page.stepTracker().isVisible());
    EXPECT_FALSE (page.errorBanner().isVisible());
    // The name already ends in the version, so the version must not be added a second time.
    EXPECT_EQ (page.integrationLine().getText(), "VocAlign 6 Pro 6.3.2");

    // The count asked for is held between 0 and 15: 20 becomes 15, -3 becomes 0, and 7 passes
    // unchanged.
    for (auto [asked, shown] : { std::pair<int, int> { 20, 15 }, { -3, 0 }, { 7, 7 } })
    {
        page.setClipRowCount (asked);
        EXPECT_EQ (page.visibleExtraRows(), shown) << asked;
        // Index 14 is the last of the 15 rows. It can be asked for at any count, because unused
        // rows are hidden rather than absent.
        EXPECT_EQ (page.extraRow (14).isVisible(), shown == 15);
    }
    // A page built with false shows no extra rows, whatever count is asked for.
    vexmora::ui::ActivityPage edit (false);
    edit.setClipRowCount (5);
    EXPECT_EQ (edit.visibleExtraRows(), 0);
    // No model has been set on this page, so this is its starting state: the button is off and its
    // tooltip tells the user what to do first.
    EXPECT_FALSE (edit.panelButton().isEnabled());
    EXPECT_EQ (edit.panelButton().getTooltip(), "Open Ableton Live first");
}

TEST_F (WidgetTest, PluginPagesBindRowsAndDefaults)
{
    vexmora::ui::PluginSettingsPage page;
    page.setSize (759, 680);
    vexmora::ui::PluginPageModel model;
    for (int i = 0; i < 12; ++i)
    {
        vexmora::ui::IntegrationRowModel row;
        row.id = "id" + juce::String (i);
        row.name = "Plug-in " + juce::String (i);
        row.version = "1.0";
        // One failed row among supported ones, so that the badge and the button text can be
        // compared between the two states.
        row.state = i == 0 ? "loadFailed" : "supported";
        model.integrations.push_back (row);
    }
    model.foundEditors.push_back ({ "a", "Added", "", true, true });
    model.foundEditors.push_back ({ "b", "Found", "", false, false });
    // With a single choice the page shows its name as a label. The edit product gets no choices,
    // which brings up its banner instead.
    model.alignChoices = { { "only", "VocAlign 6 Pro" } };
    model.searchStatus = juce::String::fromUTF8 ("Checking plug-ins\xe2\x80\xa6");
    page.refresh (model);
    EXPECT_TRUE (page.integrationRow (8).name.isVisible());
    EXPECT_EQ (page.integrationRow (0).badge.getText(), "Won't open");
    EXPECT_EQ (page.integrationRow (0).badge.getTone(), 2);
    EXPECT_EQ (page.integrationRow (0).location.getButtonText(), juce::String::fromUTF8 ("Choose location\xe2\x80\xa6"));
    EXPECT_EQ (page.integrationRow (1).location.getButtonText(), "Change location");
    EXPECT_TRUE (page.foundRow (0).second.isVisible());
    EXPECT_FALSE (page.foundRow (1).second.isVisible());
    // The search status ends the page's description rather than having a label of its own here.
    EXPECT_TRUE (page.descriptionLabel().getText().endsWith (juce::String::fromUTF8 ("plug-ins\xe2\x80\xa6")));

    // The same page object serves both views, so switching to the defaults must hide the
    // integration rows as well as show the choices.
    page.setDefaultsMode (true);
    EXPECT_EQ (page.singleChoiceLabel (vexmora::ui::Product::align).getText(), "VocAlign 6 Pro");
    EXPECT_TRUE (page.singleChoiceLabel (vexmora::ui::Product::align).isVisible());
    EXPECT_TRUE (page.noChoiceBanner (vexmora::ui::Product::edit).isVisible());
    EXPECT_FALSE (page.integrationRow (0).name.isVisible());
}

TEST_F (WidgetTest, SkippedPluginsShowTheirReasonOnlyOnThePlugInsPage)
{
    vexmora::ui::PluginSettingsPage page;
    page.setSize (759, 680);
    vexmora::ui::PluginPageModel model;
    const juce::String reason ("This plug-in did not answer in time while Vexmora checked it in a separate process, so it is not loaded.");
    model.skippedPlugins.push_back ({ "Hangs", "/vst3/Hangs.vst3", reason });
    model.skippedPlugins.push_back ({ "Crashes", "/vst3/Crashes.vst3", "This plug-in crashed." });
    page.refresh (model);

    // Ends the test if the rows are missing, since the two rows are read by index below.
    ASSERT_EQ (page.skippedRowCount(), 2);
    // This reference is read again after the refresh with an empty list, so the page must keep its
    // row objects and hide them, not destroy them.
    auto& row = page.skippedRow (0);
    EXPECT_TRUE (page.skippedHeadingLabel().isVisible());
    EXPECT_TRUE (row.name.isVisible());
    EXPECT_EQ (row.name.getText(), "Hangs");
    EXPECT_EQ (row.detail.getText(), reason);
    // The path appears in the tooltip only, leaving the detail text to the reason.
    EXPECT_EQ (row.detail.getTooltip(), "/vst3/Hangs.vst3");
    EXPECT_EQ (row.badge.getText(), "Skipped");
    EXPECT_FALSE (row.location.isVisible());
    EXPECT_FALSE (row.second.isVisible());
    // The reason wraps in full rather than being cut, and the second row starts below it.
    EXPECT_GE (row.detail.getHeight(), vexmora::ui::textHeightForWidth (row.detail, reason, row.detail.getWidth()));
    EXPECT_GE (page.skippedRow (1).name.getY(), row.detail.getBottom());

    page.setDefaultsMode (true);
    EXPECT_FALSE (row.name.isVisible());
    EXPECT_FALSE (page.skippedHeadingLabel().isVisible());
    // Back to the plug-ins view, so that the hiding checked below comes from the empty list and
    // not from the mode.
    page.setDefaultsMode (false);

    // A later search with nothing skipped takes the section away.
    model.skippedPlugins.clear();
    page.refresh (model);
    EXPECT_EQ (page.skippedRowCount(), 0);
    EXPECT_FALSE (row.name.isVisible());
    EXPECT_FALSE (page.skippedHeadingLabel().isVisible());
}

TEST_F (WidgetTest, TroubleshootingShowsSixIssuesAndTheFirstFourChanges)
{
    vexmora::ui::DiagnosticsPage page;
    page.setSize (759, 680);
    vexmora::ui::DiagnosticsModel model;
    // One issue more than the page shows: seven go in and six banners are in use.
    model.issues.resize (7);
    model.issues[0].clearsUnfinishedChanges = true;
    model.issues[0].actionLabel = "Clear unfinished changes";
    model.issues[0].actionPage = vexmora::ui::RuntimePage::troubleshooting;
    page.setModel (model);
    vexmora::ui::StorageModel storage;
    // The first issue's banner lists four of these six and sums up the rest, 6 - 4 = 2, as "and 2
    // more". They arrive after setModel, so setStorage has to update a banner that is already
    // there.
    storage.unfinishedChanges = { "1", "2", "3", "4", "5", "6" };
    storage.categories.resize (7);
    page.setStorage (storage);
    EXPECT_EQ (page.issueBannersInUse(), 6);
    EXPECT_FALSE (page.successBanner().isVisible());
    EXPECT_EQ (page.issueBanner (0).detailLabel().getText(), "1\n2\n3\n4\nand 2 more");
    EXPECT_EQ (page.issueBanner (0).actionButton().getStyle(), vexmora::ui::AbletonButton::primary);
    // The storage model carries names and categories but no figures, which the page must say
    // outright instead of showing zeros; the reveal button stays off too.
    EXPECT_EQ (page.storageHeadline().getText(), "Storage figures are unavailable.");
    EXPECT_FALSE (page.revealButton().isEnabled());
    EXPECT_FALSE (page.categoryVisible (0));
    page.breakdownDisclosure().headerButton().triggerClick();
    // triggerClick posts its click as a message, so nothing has opened until the message loop has
    // run for a moment.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    EXPECT_TRUE (page.categoryVisible (5));
    page.technicalDisclosure().headerButton().triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    EXPECT_EQ (page.technicalDisclosure().getPreferredHeight(), 180);
}

TEST_F (WidgetTest, UpdatesPageStatusLines)
{
    vexmora::ui::UpdatesPage page;
    // A fixed clock keeps the page independent of the real day. juce::Time counts months from 0,
    // so the 2 means March, and the final true makes it local time.
    page.clock = [] { return juce::Time (2026, 2, 3, 12, 0, 0, 0, true).toMilliseconds(); };
    vexmora::ui::UpdateStatusModel model;
    page.setState (model);
    EXPECT_EQ (page.statusLine().getText(), "Not checked yet.");
    model.state = vexmora::ui::UpdateState::checkFailed;
    page.setState (model);
    EXPECT_EQ (page.statusLine().getText(), "Couldn't check for updates. Check your internet connection, then try again.");
    // The failed state is still in the model; a running check must show on the button regardless.
    model.checking = true;
    page.setState (model);
    EXPECT_TRUE (page.checkButton().isBusy());
    EXPECT_FALSE (page.updateBanner().isVisible());
    EXPECT_FALSE (page.betaBadgeVisible());
}
} // namespace

namespace
{
// The build puts Inter's files beside the programs (fonts/), as the installer does on Windows:
// the type scale is set in Inter from there, on every system.
TEST_F (WidgetTest, TheTypeScaleIsSetInInterFromItsFiles)
{
    const auto besideProgram = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("fonts");
    // The folder beside the program has to come first in the search order, so its files win over
    // those of any later folder.
    ASSERT_EQ (vexmora::ui::interFontFolders()[0], besideProgram);
    ASSERT_TRUE (besideProgram.getChildFile ("Inter-Regular.otf").existsAsFile()) << "the build puts the fonts beside the program";
    EXPECT_NE (vexmora::ui::loadInterTypeface ({ besideProgram }, "Inter-SemiBold"), nullptr);
    const auto& set = vexmora::ui::fontFamilySet();
    EXPECT_TRUE (set.fromInterFiles);
    EXPECT_EQ (set.family, "Inter");
    EXPECT_EQ (set.styles[0], "Regular");
    EXPECT_EQ (set.styles[3], "Bold");
    const auto title = vexmora::ui::pageTitleFont();
    EXPECT_EQ (title.getTypefaceName(), "Inter");
    EXPECT_EQ (title.getTypefaceStyle(), "Bold");
    EXPECT_FLOAT_EQ (title.getHeight(), 26.0f);
    // The factor is a share of the font's height: -0.015 x 26 tightens each gap by about 0.39.
    EXPECT_FLOAT_EQ (title.getExtraKerningFactor(), -0.015f);
    // A font asked for by the family name reaches the same typeface through the look and feel.
    EXPECT_EQ (lookAndFeel->getTypefaceForFont (juce::Font ("Inter", set.styles[2], 13.0f)).get(), set.typefaces[2].get());
}
} // namespace

namespace
{
// The fonts folder is the user's to change: a font file is read only when it is a regular file
// within the bound, and the next folder is tried otherwise.
TEST_F (WidgetTest, AFontFileIsReadOnlyAsARegularFileWithinTheBound)
{
    const auto shipped = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("fonts/Inter-Regular.otf");
    ASSERT_TRUE (shipped.existsAsFile());
    vexmora::test::TempFolder temp;
    const auto good = temp / "good";
    ASSERT_TRUE (good.createDirectory().wasOk());
    ASSERT_TRUE (shipped.copyFileTo (good.getChildFile ("Inter-Regular.otf")));

    const auto tooLarge = temp / "too-large";
    ASSERT_TRUE (tooLarge.createDirectory().wasOk());
    {
        // The inner scope closes the stream, so the whole file is on disk before a case tries to
        // load it.
        juce::FileOutputStream out (tooLarge.getChildFile ("Inter-Regular.otf"));
        juce::MemoryBlock chunk (1 << 20, true);
        // Counts what is already written and stops once that passes the bound, so the file ends at
        // least one byte and at most 1 MiB above it.
        for (size_t written = 0; written <= vexmora::ui::maxFontFileBytes; written += chunk.getSize())
            out.write (chunk.getData(), chunk.getSize());
    }
    const auto folderInItsPlace = temp / "folder";
    ASSERT_TRUE (folderInItsPlace.getChildFile ("Inter-Regular.otf").createDirectory().wasOk());
    const auto notAFont = temp / "not-a-font";
    ASSERT_TRUE (notAFont.createDirectory().wasOk());
    ASSERT_TRUE (notAFont.getChildFile ("Inter-Regular.otf").replaceWithText ("not a font"));
    const auto cutShort = temp / "cut-short";
    ASSERT_TRUE (cutShort.createDirectory().wasOk());
    {
        juce::MemoryBlock whole;
        ASSERT_TRUE (shipped.loadFileAsData (whole));
        // Keeps the genuine start of the font, so a check of the first bytes alone would accept
        // it. The shipped file has to be at least 4096 bytes long for this copy.
        ASSERT_TRUE (cutShort.getChildFile ("Inter-Regular.otf").replaceWithData (whole.getData(), 4096));
    }

    struct Case
    {
        const char* name;
        juce::Array<juce::File> folders;
        bool loads;
    };
    // The cases that put a bad folder before the good one prove that a refusal moves the search
    // on; the same kinds of folder alone must yield no typeface.
    const Case cases[] = {
        { "the shipped file", { good }, true },
        { "above the bound, then the shipped file", { tooLarge, good }, true },
        { "above the bound only", { tooLarge }, false },
        { "a folder of the font's name, then the shipped file", { folderInItsPlace, good }, true },
        { "a file that is no font", { notAFont }, false },
        { "a font cut short", { cutShort }, false },
        { "nothing there", { temp / "absent" }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto face = vexmora::ui::loadInterTypeface (c.folders, "Inter-Regular");
        EXPECT_EQ (face != nullptr, c.loads);
        if (face != nullptr)
        {
            EXPECT_EQ (face->getName(), "Inter");
        }
    }
}

// A font file's names come from its name table, every offset in it checked against the bytes.
TEST_F (WidgetTest, AFontFilesFamilyAndStyleAreReadFromItsNameTable)
{
    const auto fonts = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("fonts");
    auto fileBytes = [&] (const char* name) {
        juce::MemoryBlock block;
        // An EXPECT and not an ASSERT, because a googletest ASSERT returns without a value and
        // this lambda returns the block.
        EXPECT_TRUE (fonts.getChildFile (name).loadFileAsData (block)) << name;
        return block;
    };
    // One table, "name", of records (platform, encoding, language, id, text) in UTF-16BE, and
    // optionally a count of records or a text offset that overruns the bytes.
    struct Record
    {
        juce::uint16 platform, encoding, language, id;
        const char* text;
    };
    // A negative claimedRecords writes the true count; any other value is written as it stands,
    // while the records themselves stay the same. textShift moves each text offset without moving
    // the texts.
    auto nameTable = [] (std::initializer_list<Record> records, int claimedRecords = -1, int textShift = 0) {
        juce::MemoryOutputStream table, text;
        table.writeShortBigEndian (0);
        table.writeShortBigEndian ((short) (claimedRecords < 0 ? (int) records.size() : claimedRecords));
        // Where the texts begin: a 6-byte header plus 12 bytes a record, so 30 for two records.
        table.writeShortBigEndian ((short) (6 + 12 * records.size()));
        for (const auto& r : records)
        {
            const auto offset = (int) text.getDataSize();
            // Widens each character to one 16-bit unit, which is right for ASCII texts only;
            // "Regular" becomes 14 bytes.
            for (const char* c = r.text; *c != 0; ++c)
                text.writeShortBigEndian (*c);
            for (auto field : { r.platform, r.encoding, r.language, r.id })
                table.writeShortBigEndian ((short) field);
            table.writeShortBigEndian ((short) (text.getDataSize() - (size_t) offset));
            table.writeShortBigEndian ((short) (offset + textShift));
        }
        table << text.getMemoryBlock();
        juce::MemoryOutputStream font;
        font.writeIntBigEndian (0x00010000);
        font.writeShortBigEndian (1);
        // The three search fields of the header stay zero, as does the table's checksum below, so
        // a reader that relied on them would refuse these fonts.
        for (int i = 0; i < 3; ++i)
            font.writeShortBigEndian (0);
        font.write ("name", 4);
        font.writeIntBigEndian (0);
        // The table follows the 12-byte header and its single 16-byte directory entry: 12 + 16 =
        // 28.
        font.writeIntBigEndian (28);
        font.writeIntBigEndian ((int) table.getDataSize());
        font << table.getMemoryBlock();
        return font.getMemoryBlock();
    };
    // Ids 1 and 2 are the basic family and subfamily, 16 and 17 the typographic ones. The German
    // record differs from windows17 in language and text, to show which of the two is chosen.
    const Record windows1 { 3, 1, 0x0409, 1, "Inter Semi Bold" }, windows2 { 3, 1, 0x0409, 2, "Regular" },
        windows16 { 3, 1, 0x0409, 16, "Inter" }, windows17 { 3, 1, 0x0409, 17, "Semi Bold" },
        german17 { 3, 1, 0x0407, 17, "Halbfett" };
    auto cutShort = nameTable ({ windows1, windows2 });
    // Takes the end off the last text while the directory and the record still claim its full
    // length: 102 bytes become 99.
    cutShort.setSize (cutShort.getSize() - 3);
    // The style's last unit a high surrogate with nothing after it.
    auto loneSurrogate = nameTable ({ windows1, windows2 });
    // Text is big-endian, so the high byte goes first. This overwrites the final r of "Regular",
    // and the reader is expected to give "Regula" followed by the replacement character.
    loneSurrogate[loneSurrogate.getSize() - 2] = (char) 0xd8;
    loneSurrogate[loneSurrogate.getSize() - 1] = 0;
    juce::MemoryBlock shippedCutShort = fileBytes ("Inter-Regular.otf");
    shippedCutShort.setSize (4096);

    struct Case
    {
        const char* what;
        juce::MemoryBlock bytes;
        bool read;
        const char* family;
        const char* style;
    };
    // The count of 400 would need 6 + 12 x 400 = 4806 bytes in a table of 74. A font with a family
    // but no style is refused as a whole, and the German record standing first must not win over
    // the English one.
    const Case cases[] = {
        { "the shipped regular file", fileBytes ("Inter-Regular.otf"), true, "Inter", "Regular" },
        { "the shipped semibold file", fileBytes ("Inter-SemiBold.otf"), true, "Inter", "Semi Bold" },
        { "family and subfamily only", nameTable ({ windows1, windows2 }), true, "Inter Semi Bold", "Regular" },
        { "typographic names first, English first", nameTable ({ german17, windows1, windows2, windows16, windows17 }), true, "Inter", "Semi Bold" },
        { "a lone surrogate", loneSurrogate, true, "Inter Semi Bold", "Regula\xef\xbf\xbd" },
        { "no style", nameTable ({ windows1 }), false, "", "" },
        { "more records than the table holds", nameTable ({ windows1, windows2 }, 400), false, "", "" },
        { "texts beyond the table", nameTable ({ windows1, windows2 }, -1, 1000), false, "", "" },
        { "the last text cut short", cutShort, false, "", "" },
        { "the shipped file cut short", shippedCutShort, false, "", "" },
        { "the first bytes of a font", juce::MemoryBlock (fileBytes ("Inter-Regular.otf").getData(), 64), false, "", "" },
        { "no font", juce::MemoryBlock ("not a font", 10), false, "", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        vexmora::ui::FontFileNames names;
        // The names are compared only after a successful read; what a refused font leaves in them
        // is not laid down here.
        ASSERT_EQ (vexmora::ui::readFontFileNames (c.bytes.getData(), c.bytes.getSize(), names), c.read);
        if (c.read)
        {
            EXPECT_EQ (names.family, juce::String (juce::CharPointer_UTF8 (c.family)));
            EXPECT_EQ (names.style, juce::String (juce::CharPointer_UTF8 (c.style)));
        }
    }
}

// A face named otherwise than its file draws as itself under the file's names.
TEST_F (WidgetTest, AFaceTakesItsFilesNamesAndDrawsAsItself)
{
    juce::MemoryBlock bytes;
    ASSERT_TRUE (juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("fonts/Inter-Bold.otf").loadFileAsData (bytes));
    const auto face = juce::Typeface::createSystemTypefaceFor (bytes.getData(), bytes.getSize());
    ASSERT_NE (face, nullptr);
    // Compared by pointer: a face that already has the wanted names must come back as the same
    // object, with nothing wrapped round it.
    EXPECT_EQ (vexmora::ui::withFontFileNames (face, { face->getName(), face->getStyle() }).get(), face.get()) << "already named so";
    // The style is one the face does not have, so finding it proves that the name came from the
    // argument.
    const auto named = vexmora::ui::withFontFileNames (face, { "Inter", "Heavy Test" });
    EXPECT_EQ (named->getName(), "Inter");
    EXPECT_EQ (named->getStyle(), "Heavy Test");
    EXPECT_FLOAT_EQ (named->getStringWidth ("Dub 2"), face->getStringWidth ("Dub 2"));
    EXPECT_FLOAT_EQ (named->getAscent(), face->getAscent());
    juce::Array<int> glyphs, namedGlyphs;
    juce::Array<float> offsets, namedOffsets;
    face->getGlyphPositions ("Wave", glyphs, offsets);
    named->getGlyphPositions ("Wave", namedGlyphs, namedOffsets);
    EXPECT_EQ (namedGlyphs, glyphs);
    juce::Path outline, namedOutline;
    ASSERT_FALSE (glyphs.isEmpty());
    face->getOutlineForGlyph (glyphs[0], outline);
    named->getOutlineForGlyph (glyphs[0], namedOutline);
    // Checked first, because two empty outlines would also have equal bounds.
    EXPECT_FALSE (namedOutline.isEmpty());
    EXPECT_EQ (namedOutline.getBounds(), outline.getBounds());
}

// A page whose content is one block of a chosen height.
struct BlockPage : vexmora::ui::PageScaffold
{
    int blockHeight = 0;
    // Returns the bottom edge of the content, not its height: the scaffold's own offset is already
    // in area.getY().
    int layoutContent (juce::Rectangle<int> area, bool) override { return area.getY() + blockHeight; }
};

TEST_F (WidgetTest, APageScrollsOnlyWhenItsContentIsTaller)
{
    BlockPage page;
    page.setTitle ("Page");
    page.setDescription ({});
    // A plain field that triggers no layout, so it has to be set before setSize.
    page.blockHeight = 300;
    page.setSize (700, 800);
    EXPECT_FALSE (page.isScrolling());
    EXPECT_EQ (page.contentComponent().getHeight(), 800);

    // Laid out, the page is 32 + title + 24 + block + 32 high; 32 of that may hang below.
    const int titleHeight = (int) std::ceil (vexmora::ui::pageTitleFont().getHeight()) + 2;
    // With a 26-high title font titleHeight is 28, so this is 32 + 28 + 24 + 300 + 32 = 416. The
    // page fits at 384 and starts to scroll at 383. The empty description adds nothing.
    const int laidOut = 32 + titleHeight + 24 + 300 + 32;
    page.setSize (700, laidOut - 32);
    EXPECT_FALSE (page.isScrolling());
    page.setSize (700, laidOut - 33);
    EXPECT_TRUE (page.isScrolling());
    // Once the page scrolls, its content gives up 10 of the 700.
    EXPECT_EQ (page.contentComponent().getWidth(), 690);

    juce::Label label;
    EXPECT_EQ (vexmora::ui::textHeightForWidth (label, {}, 500), 0);
    EXPECT_EQ (vexmora::ui::textHeightForWidth (label, "text", 10), 0); // narrower than its borders
}

TEST_F (WidgetTest, WindowsFollowTheTheme)
{
    // Both windows are built before the theme changes, so they have to recolour what they already
    // hold, child labels and editors included.
    vexmora::ui::AboutWindow about (false);
    vexmora::ui::DiagnosticsWindow diagnostics (false);
    switchTheme (true);
    EXPECT_EQ (about.getBackgroundColour(), juce::Colour (0xfff3f3f3));
    EXPECT_EQ (about.content().name.findColour (juce::Label::textColourId), juce::Colour (0xff0a0a0a));
    EXPECT_EQ (diagnostics.content().editor.findColour (juce::TextEditor::textColourId), juce::Colour (0xff555555));
    // Switching back shows that the change works in both directions and not just once.
    switchTheme (false);
    EXPECT_EQ (diagnostics.getBackgroundColour(), juce::Colour (0xff000000));
}
} // namespace
