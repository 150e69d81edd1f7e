/*
 * Drives a HelperMainView, and a few of its pages and windows on their own, then checks what they
 * show and which callbacks they raise. Models go in through setters such as setDiagnostics and
 * actions come back through callbacks, so the tests stand in for the program around the view.
 * Clicks made with triggerClick arrive as messages, so the message loop has to run before their
 * effect is checked. Tests that need a filled view share fillRealisticView, and the ids and row
 * numbers they expect come from its data.
 */
#include "snapshot/snapshot-catalog.h"
#include "ui-test-support.h"
#include "ui/about-window.h"
#include "ui/helper-main-view.h"
#include "ui/theme.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
using MainViewTest = ThemedTest;
using vexmora::ui::RuntimePage;

// Paints the whole component afresh on each call and reads one pixel in its own coordinates, so
// two calls around a theme switch compare what is really drawn.
juce::Colour pixelAt (juce::Component& c, int x, int y)
{
    return c.createComponentSnapshot (c.getLocalBounds()).getPixelAt (x, y);
}

// The numbers 0 to 7 are cast to RuntimePage, so this counts on the pages being numbered without
// gaps from 0. After each click the inner loop looks at all eight pages, so a button left toggled
// or a page left visible by an earlier click fails too.
TEST_F (MainViewTest, EachSidebarEntryShowsItsPage)
{
    vexmora::ui::HelperMainView view;
    for (int i = 0; i < 8; ++i)
    {
        const auto page = (RuntimePage) i;
        view.navButton (page).triggerClick();
        // triggerClick only posts the click; without this short run of the loop the old page would
        // still be current.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        EXPECT_EQ (view.currentPage(), page) << vexmora::ui::pageTitle (page);
        for (int j = 0; j < 8; ++j)
        {
            const auto other = (RuntimePage) j;
            EXPECT_EQ (view.navButton (other).getToggleState(), other == page);
            // The two plug-in entries show one component in two modes, so while either is current,
            // pageComponent is visible for both. Their buttons still toggle separately, and
            // isDefaultsMode below tells the modes apart.
            const bool shared = (page == RuntimePage::plugins || page == RuntimePage::defaultPlugins)
                                && (other == RuntimePage::plugins || other == RuntimePage::defaultPlugins);
            EXPECT_EQ (view.pageComponent (other).isVisible(), other == page || shared) << vexmora::ui::pageTitle (other);
        }
        // The view keeps its initial size of 980 by 680. The page starts at x 221, right of the
        // sidebar, and takes the remaining 759 pixels.
        EXPECT_EQ (view.pageComponent (page).getBounds(), juce::Rectangle<int> (221, 0, 980 - 221, 680));
        if (page == RuntimePage::plugins || page == RuntimePage::defaultPlugins)
        {
            EXPECT_EQ (view.pluginPage.isDefaultsMode(), page == RuntimePage::defaultPlugins);
        }
    }
}

TEST_F (MainViewTest, KeyboardMovesThroughThePagesAndOpensDiagnostics)
{
    vexmora::ui::HelperMainView view;
    int diagnosticsOpened = 0, troubleshootingShown = 0;
    view.onShowDiagnosticsWindow = [&] { ++diagnosticsOpened; };
    view.onTroubleshootingShown = [&] { ++troubleshootingShown; };
    const juce::KeyPress ctrlShiftD ('d', juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier, 'D');

    EXPECT_TRUE (view.keyPressed (ctrlShiftD));
    EXPECT_EQ (view.currentPage(), RuntimePage::troubleshooting);
    EXPECT_EQ (diagnosticsOpened, 1);
    EXPECT_EQ (troubleshootingShown, 1);
    EXPECT_TRUE (view.keyPressed (ctrlShiftD)); // already there: the window again, no new "shown"
    EXPECT_EQ (diagnosticsOpened, 2);
    EXPECT_EQ (troubleshootingShown, 1);

    // Arrows act only while the current page's button has the focus (it has none here); the
    // neighbour steps wrap around the eight pages.
    view.showPage (RuntimePage::overview);
    EXPECT_FALSE (view.keyPressed (juce::KeyPress (juce::KeyPress::upKey)));
    EXPECT_EQ (view.currentPage(), RuntimePage::overview);
    // False steps back and true steps forward. Back from overview, the first page, leads to about,
    // the last; forward from there wraps to overview and then reaches align.
    view.selectNeighbourPage (false);
    EXPECT_EQ (view.currentPage(), RuntimePage::about);
    view.selectNeighbourPage (true);
    EXPECT_EQ (view.currentPage(), RuntimePage::overview);
    view.selectNeighbourPage (true);
    EXPECT_EQ (view.currentPage(), RuntimePage::align);
}

// Every button of every page reports its own action, with its argument.
TEST_F (MainViewTest, EachButtonReportsItsAction)
{
    vexmora::ui::HelperMainView view;
    vexmora::snapshots::fillRealisticView (view);
    std::map<juce::String, juce::StringArray> raised;
    // Each action is filed under its name with its arguments in order. Callbacks without an
    // argument add an empty string, so the length of the list counts their calls as well. The
    // inner lambda copies the name pointer, which points to a string literal and so stays valid
    // after note returns.
    auto note = [&raised] (const char* name) { return [&raised, name] { raised[name].add ({}); }; };
    auto noteId = [&raised] (const char* name) { return [&raised, name] (const juce::String& id) { raised[name].add (id); }; };
    view.onOpenAlignPanel = note ("openAlignPanel");
    view.onOpenEditPanel = note ("openEditPanel");
    view.onSearchPlugins = note ("searchPlugins");
    view.onChoosePluginLocation = noteId ("choosePluginLocation");
    view.onUseStandardLocation = noteId ("useStandardLocation");
    view.onAlignDefaultChosen = noteId ("alignDefaultChosen");
    view.onEditDefaultChosen = noteId ("editDefaultChosen");
    view.onFindMoreEditors = note ("findMoreEditors");
    view.onAddEditor = note ("addEditor");
    view.onRemoveFoundEditor = noteId ("removeFoundEditor");
    view.onCopySupportReport = [&raised] { raised["copySupportReport"].add ({}); return true; };
    view.onRevealAudioFiles = note ("revealAudioFiles");
    view.onClearUnfinishedChanges = note ("clearUnfinishedChanges");
    view.onRevealEditBridge = note ("revealEditBridge");
    view.onCheckForUpdates = note ("checkForUpdates");
    view.onOpenDownloadPage = note ("openDownloadPage");
    view.onOpenReleaseNotes = note ("openReleaseNotes");

    auto& plugins = view.pluginPage;
    struct Case
    {
        const char* action;
        std::function<void()> press;
        juce::String argument;
    };
    // Row numbers start at 0 and menu ids at 1. Row 1 of the integrations and of the found editors
    // is therefore the second entry of the sample data, and id 2 picks the second ALIGN choice.
    // Both menu picks differ from the selection the data starts with, which matters because a JUCE
    // ComboBox reports nothing when its selected id stays the same.
    const std::vector<Case> cases = {
        { "openAlignPanel", [&] { view.alignPage.panelButton().triggerClick(); }, {} },
        { "openEditPanel", [&] { view.editPage.panelButton().triggerClick(); }, {} },
        { "searchPlugins", [&] { plugins.searchButton().triggerClick(); }, {} },
        { "choosePluginLocation", [&] { plugins.integrationRow (1).location.triggerClick(); }, "vocalign7" },
        { "useStandardLocation", [&] { plugins.integrationRow (1).second.triggerClick(); }, "vocalign7" },
        { "findMoreEditors", [&] { plugins.findEditorsButton().triggerClick(); }, {} },
        { "addEditor", [&] { plugins.addEditorButton().triggerClick(); }, {} },
        { "removeFoundEditor", [&] { plugins.foundRow (1).second.triggerClick(); }, "found-2" },
        { "alignDefaultChosen", [&] { plugins.defaultMenu (vexmora::ui::Product::align).setSelectedId (2, juce::sendNotificationSync); }, "vocalign7" },
        { "editDefaultChosen", [&] { plugins.defaultMenu (vexmora::ui::Product::edit).setSelectedId (1, juce::sendNotificationSync); }, "melodyne" },
        { "copySupportReport", [&] { view.diagnosticsPage.copyButton().triggerClick(); }, {} },
        { "revealAudioFiles", [&] { view.diagnosticsPage.revealButton().triggerClick(); }, {} },
        { "clearUnfinishedChanges", [&] { view.diagnosticsPage.issueBanner (0).actionButton().triggerClick(); }, {} },
        { "checkForUpdates", [&] { view.updatesPage.checkButton().triggerClick(); }, {} },
        { "openDownloadPage", [&] { view.updatesPage.updateBanner().actionButton().triggerClick(); }, {} },
        { "openReleaseNotes", [&] { view.updatesPage.notesButton().triggerClick(); }, {} },
    };
    for (const auto& c : cases)
    {
        // With the map emptied before each press, a size of 1 proves that no other noted action
        // was raised, and a list of length 1 that this one was raised once. Both are ASSERTs
        // because the lines after them read the first element.
        raised.clear();
        c.press();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        ASSERT_EQ (raised.size(), 1u) << c.action;
        EXPECT_EQ (raised.begin()->first, juce::String (c.action));
        ASSERT_EQ (raised.begin()->second.size(), 1) << c.action;
        EXPECT_EQ (raised.begin()->second[0], c.argument) << c.action;
    }

    // Page buttons that lead to a page show it; one that reveals the EDIT Bridge reports that.
    raised.clear();
    // Starts from the model already shown and changes just the button's fields. With
    // actionRevealsEditBridge true the press goes to the callback; with it false it opens
    // actionPage.
    auto model = view.overviewPage.model();
    model.actionLabel = "Find EDIT Bridge";
    model.actionRevealsEditBridge = true;
    view.setOverview (model);
    view.overviewPage.headlineBanner().actionButton().triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    EXPECT_EQ (raised["revealEditBridge"].size(), 1);
    model.actionRevealsEditBridge = false;
    model.actionPage = RuntimePage::plugins;
    view.setOverview (model);
    view.overviewPage.headlineBanner().actionButton().triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    EXPECT_EQ (view.currentPage(), RuntimePage::plugins);
}

TEST_F (MainViewTest, ASwitchOfTheSystemThemeRepaintsWithTheOtherPalette)
{
    vexmora::ui::HelperMainView view;
    vexmora::snapshots::fillRealisticView (view);
    view.showPage (RuntimePage::about);
    const auto dark = pixelAt (view, 900, 660);
    EXPECT_EQ (dark, juce::Colour (0xff000000));
    // The reference is kept across the switch, so the later check shows that this existing label
    // was recoloured.
    const auto& errorLine = view.alignPage.errorBanner().titleLabel();
    EXPECT_EQ (errorLine.findColour (juce::Label::textColourId), juce::Colour (0xffeeeeee));

    switchTheme (true);
    EXPECT_EQ (pixelAt (view, 900, 660), juce::Colour (0xfff3f3f3));
    EXPECT_EQ (pixelAt (view, 100, 660), juce::Colour (0xffffffff)); // sidebar
    EXPECT_EQ (errorLine.findColour (juce::Label::textColourId), juce::Colour (0xff0a0a0a));
    EXPECT_EQ (lookAndFeel->findColour (juce::ResizableWindow::backgroundColourId), juce::Colour (0xfff3f3f3));

    // A label with the error role follows the palette once the roles are applied again.
    juce::Component parent;
    juce::Label label;
    parent.addAndMakeVisible (label);
    // Setting the role colours the label at once from the current, light palette. The label is not
    // part of the view, so after the next switch applyTextRoles is called on its parent by hand.
    vexmora::ui::setTextRole (label, vexmora::ui::TextRole::error);
    EXPECT_EQ (label.findColour (juce::Label::textColourId), juce::Colour (0xffb4232c));
    switchTheme (false);
    vexmora::ui::applyTextRoles (parent);
    EXPECT_EQ (label.findColour (juce::Label::textColourId), juce::Colour (0xffff8389));
    EXPECT_EQ (pixelAt (view, 900, 660), juce::Colour (0xff000000));
}

TEST_F (MainViewTest, SidebarBadgesFollowTheModels)
{
    vexmora::ui::HelperMainView view;
    auto& troubleshooting = view.navButton (RuntimePage::troubleshooting);
    // The count is carried in the title, the text that assistive software reads out: no issue
    // gives the bare page name, 1 the singular and 3 the plural. Default-made issues are enough,
    // as their number alone decides.
    vexmora::ui::DiagnosticsModel model;
    view.setDiagnostics (model);
    EXPECT_EQ (troubleshooting.getTitle(), "Troubleshooting");
    model.issues.resize (1);
    view.setDiagnostics (model);
    EXPECT_EQ (troubleshooting.getTitle(), "Troubleshooting, 1 problem");
    model.issues.resize (3);
    view.setDiagnostics (model);
    EXPECT_EQ (troubleshooting.getTitle(), "Troubleshooting, 3 problems");
    EXPECT_EQ (troubleshooting.getProblemCount(), 3);

    vexmora::ui::UpdateStatusModel update;
    update.state = vexmora::ui::UpdateState::updateAvailable;
    view.setUpdateState (update);
    EXPECT_TRUE (view.navButton (RuntimePage::updates).isDotShown());
    EXPECT_EQ (view.navButton (RuntimePage::updates).getTooltip(), "Update available");
    update.state = vexmora::ui::UpdateState::upToDate;
    view.setUpdateState (update);
    EXPECT_FALSE (view.navButton (RuntimePage::updates).isDotShown());
    EXPECT_TRUE (view.navButton (RuntimePage::updates).getTooltip().isEmpty());

    view.setEditClip ({}, "Chorus Ideas", 12.0);
    EXPECT_EQ (view.editPage.firstRow().getState(), vexmora::ui::ClipRow::empty);
    view.setEditClip ("Lead", "Chorus Ideas", 12.0);
    EXPECT_EQ (view.editPage.firstRow().getState(), vexmora::ui::ClipRow::ready);

    // The tooltip window exists only while the view is showing; it is not merely hidden.
    view.setShowing (true);
    EXPECT_TRUE (view.hasTooltipWindow());
    view.setShowing (false);
    EXPECT_FALSE (view.hasTooltipWindow());
}

//==============================================================================
// Faults mended.

TEST_F (MainViewTest, ABadgeTakesTheMouseForItsTooltip)
{
    vexmora::ui::Badge badge;
    badge.setBadge ("Needs attention", vexmora::ui::Tone::warning);
    badge.setTooltip ("ALIGN needs its plug-in.");
    badge.setBounds (0, 0, badge.getIdealWidth(), 24);
    badge.setVisible (true);
    EXPECT_EQ (badge.getComponentAt (30, 12), &badge);
    vexmora::ui::Banner banner;
    banner.setContent (1, "Title", "Message", {});
    banner.setTooltip ("Summary");
    banner.setSize (500, banner.getHeightForWidth (500));
    banner.setVisible (true);
    // getComponentAt returns the innermost component that takes the mouse, so getting the banner
    // itself shows that none of its children claims this point and keeps the tooltip from
    // appearing.
    EXPECT_EQ (banner.getComponentAt (100, 24), &banner);
}

TEST_F (MainViewTest, ADefaultThatMatchesNoEntryShowsNoSelectionAndAnyPickIsReported)
{
    vexmora::ui::PluginSettingsPage page;
    juce::StringArray chosen;
    page.onEditDefaultChosen = [&] (const juce::String& id) { chosen.add (id); };
    vexmora::ui::PluginPageModel model;
    model.editChoices = { { "melodyne", "Melodyne 5" }, { "spectralayers", "SpectraLayers Pro 10" } };
    model.editSelection = "gone";
    page.refresh (model);
    auto& menu = page.defaultMenu (vexmora::ui::Product::edit);
    // Id 0 is JUCE's value for no selection. If the menu fell back to its first entry instead,
    // picking that entry would change nothing and the ComboBox would stay silent; starting from 0,
    // even the first entry is reported.
    EXPECT_EQ (menu.getSelectedId(), 0);
    EXPECT_TRUE (chosen.isEmpty());
    menu.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (chosen, juce::StringArray ("melodyne"));

    model.editSelection = "spectralayers";
    page.refresh (model);
    EXPECT_EQ (menu.getSelectedId(), 2);
    EXPECT_EQ (chosen.size(), 1); // filling raises nothing
}

TEST_F (MainViewTest, TheSupportReportLineSaysWhetherCopyingWorked)
{
    vexmora::ui::DiagnosticsPage page;
    EXPECT_FALSE (page.copiedLabel().isVisible());
    page.onCopySupportReport = [] { return false; };
    page.copyButton().triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    EXPECT_TRUE (page.copiedLabel().isVisible());
    // Only the success wording is ruled out, so the text for a failure may change freely; the
    // colour below must tell the two outcomes apart as well.
    EXPECT_NE (page.copiedLabel().getText(), "Support report copied.");
    EXPECT_EQ (page.copiedLabel().findColour (juce::Label::textColourId), vexmora::ui::currentPalette().errorText);
    page.onCopySupportReport = [] { return true; };
    page.copyButton().triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    EXPECT_EQ (page.copiedLabel().getText(), "Support report copied.");
    EXPECT_EQ (page.copiedLabel().findColour (juce::Label::textColourId), vexmora::ui::currentPalette().successText);
}

TEST_F (MainViewTest, TheDiagnosticsWindowMayBeDeletedFromItsCloseHandler)
{
    auto window = std::make_unique<vexmora::ui::DiagnosticsWindow> (false);
    window->closeButtonPressed(); // no handler: nothing happens, the window stays
    EXPECT_NE (window, nullptr);

    window->setText ("first\nsecond\nlast line");
    // The caret goes to the end, here after the 22nd character, so the editor is positioned at the
    // latest line.
    EXPECT_EQ (window->content().editor.getCaretPosition(), window->content().editor.getTotalNumChars());

    int closed = 0;
    // The lambda is stored in the window it destroys, and its captures go with it, so the count is
    // raised before the reset. For the same reason closeButtonPressed must not touch a member once
    // the handler has returned.
    window->onClose = [&window, &closed] {
        ++closed;
        window.reset(); // the handler itself goes with the window
    };
    window->closeButtonPressed();
    EXPECT_EQ (closed, 1);
    EXPECT_EQ (window, nullptr);
}

TEST_F (MainViewTest, TheAboutWindowOnlyHidesWhenClosed)
{
    // The window lives on the stack, so closing must not delete it: it is only hidden, and its
    // content can still be asked for its size afterwards.
    vexmora::ui::AboutWindow about (false);
    about.setVisible (true);
    about.closeButtonPressed();
    EXPECT_FALSE (about.isVisible());
    EXPECT_EQ (about.getContentComponent(), &about.content());
    EXPECT_EQ (about.content().getBounds().getWidth(), 460);
}
} // namespace
