/*
 * Builds sample data, puts it into the real views and turns them into named pictures, each with a
 * list of the layout problems found in it. fillRealisticView gives a HelperMainView long texts,
 * failures and empty values that strain the layout; renderAll then walks one such view through its
 * pages and states and adds the separate windows and dialogs. findLayoutProblems descends through
 * the components and compares the space their texts need with the space they have. Times and
 * waveforms are made from fixed values so that runs can be compared. The caller sets the theme
 * first, as renderAll does not.
 */
#include "snapshot/snapshot-catalog.h"

#include "platform/system-theme.h"
#include "ui/about-window.h"
#include "ui/models/status-builders.h"
#include "ui/question-dialog.h"

#include <cmath>

namespace vexmora::snapshots
{
namespace
{
// A fixed "now" so that check times read the same in every picture: 12 Dec 2026 10:30 local.
juce::int64 fixedNow()
{
    // juce::Time counts months from 0, so 11 is December; the last argument asks for local time.
    return juce::Time (2026, 11, 12, 10, 30, 0, 0, true).toMilliseconds();
}

// The order of the entries matters to tests that press buttons by row number: the entry that
// failed to load must stay at integration row 1, and found-2 at found row 1.
ui::PluginPageModel pluginModel()
{
    ui::PluginPageModel m;
    auto row = [] (const char* id, const char* name, const char* version, const char* state, bool edit) {
        ui::IntegrationRowModel r;
        r.id = id;
        r.name = name;
        r.version = version;
        r.state = state;
        r.source = "automatic";
        r.product = edit ? ui::Product::edit : ui::Product::align;
        r.chooseLocationWanted = true;
        r.testedVersions = "6.3.2, 7.0.1";
        return r;
    };
    m.integrations.push_back (row ("vocalign6", "VocAlign 6 Pro", "6.3.2", "supported", false));
    auto failed = row ("vocalign7", "VocAlign 7 Standard", "7.0.4", "loadFailed", false);
    failed.useStandardWanted = true;
    failed.source = "custom";
    m.integrations.push_back (failed);
    m.integrations.push_back (row ("melodyne", "Melodyne 5", "5.3.1", "supported", true));
    m.integrations.push_back (row ("spectralayers", "SpectraLayers Pro 10", "10.0.40", "experimental", true));
    m.integrations.push_back (row ("vovious", "Vovious", "", "notDetected", true));
    m.integrations.push_back (row ("voiceassist", "VoiceAssist", "2.1.0", "unsupportedVersion", true));
    m.foundEditors.push_back ({ "found-1", "RePitch Elements", "1.4.2", true, false });
    m.foundEditors.push_back ({ "found-2", "Acoustica Vocal Editor", "", true, true });
    m.unsupportedAlign.push_back ({ "unsupported-1", "Revoice Pro Link", "4.2" });
    // Skipped plug-ins with the longest reasons the discovery gives.
    m.skippedPlugins.push_back ({ "Vovious", "/usr/lib/vst3/Vovious.vst3",
                                  "This plug-in crashed while Vexmora checked it in a separate process, so it is not loaded." });
    m.skippedPlugins.push_back ({ "VoiceAssist Studio Edition Extended", "/home/someone/.vst3/VoiceAssist Studio Edition Extended.vst3",
                                  "This plug-in did not answer in time while Vexmora checked it in a separate process, so it is not loaded." });
    m.skippedPlugins.push_back ({ "Melodyne", "/usr/local/lib/vst3/Melodyne.vst3", "This plug-in is built for another system or processor." });
    m.alignChoices = { { "vocalign6", "VocAlign 6 Pro" }, { "vocalign7", "VocAlign 7 Standard" } };
    m.alignSelection = "vocalign6";
    m.editChoices = { { "melodyne", "Melodyne 5" }, { "spectralayers", "SpectraLayers Pro 10" }, { "found-1", "RePitch Elements" } };
    // Matches none of the three editor choices, so the menu is drawn in the state where the chosen
    // default is gone.
    m.editSelection = "no-longer-installed";
    m.searchStatus = "Last checked today at 09:05";
    m.secondNotice = juce::String::fromUTF8 ("The plug-in search stopped before it finished because a plug-in crashed Vexmora\xe2\x80\x99s last search. "
                                             "Vexmora skips that plug-in now; search again to finish.");
    return m;
}

ui::StorageModel storageModel()
{
    ui::StorageModel s;
    s.available = true;
    // Kept in step with the categories: 1.6 GB, 540 MB, 210 MB and 48 MB come to about 2.4 GB.
    s.headline = "2.4 GB in 38 Live Sets";
    s.detail = "1 clip has an unfinished EDIT change and keeps its audio until you clear it.";
    s.categories = { { "Aligned Dubs", "1.6 GB", "Audio ALIGN wrote back to your Live Sets.", false },
                     { "Edited clips", "540 MB", "Audio EDIT wrote back to your Live Sets after Commit.", false },
                     { "Protected originals", "210 MB", "Copies kept so every Commit can be reverted, even in older Live Sets.", false },
                     { "Unfinished changes", "48 MB", "Held until you clear them on this page.", true } };
    s.unfinishedChanges = { "Lead Vocal 3 in Chorus Ideas (EDIT, Melodyne 5)", "Harmony High in Chorus Ideas (EDIT, Melodyne 5)",
                            "Adlib 2 in Verse Sketch", "Double L in Final Mix v7", "Double R in Final Mix v7", "Lead in Bridge Take" };
    return s;
}

ui::UpdateStatusModel updateModel()
{
    ui::UpdateStatusModel u;
    u.state = ui::UpdateState::updateAvailable;
    u.version = "1.1.0";
    u.summary = "EDIT opens warped clips faster and ALIGN keeps clip gain when it replaces a Dub";
    u.requirements = "Needs Windows 10 or later and Ableton Live 11.3 or later.";
    u.hasNotes = true;
    // Three hours before the fixed time, that is 07:30 on the same day.
    u.lastChecked = fixedNow() - 3 * 60 * 60 * 1000;
    return u;
}

// Tells whether the component is what the nearest Viewport around it scrolls. The climb is needed
// because JUCE puts a holder between a Viewport and its content. It ends at the first Viewport
// met, so a component deeper inside the content gives false and is still measured against its own
// parent.
bool isViewedContent (juce::Component& child)
{
    for (auto* p = child.getParentComponent(); p != nullptr; p = p->getParentComponent())
        if (auto* viewport = dynamic_cast<juce::Viewport*> (p))
            return viewport->getViewedComponent() == &child;
    return false;
}

// Builds a path from the outside in, ending at the component itself, for use in a problem text.
// The climb stops at the first ancestor with a component id; the component's own id does not stop
// it, so that some context is added. A label without an id inside a component with the id panel
// becomes: panel / Label "Guide".
juce::String describe (juce::Component& c)
{
    juce::String path;
    for (auto* p = &c; p != nullptr; p = p->getParentComponent())
    {
        juce::String part = p->getComponentID().isNotEmpty() ? p->getComponentID() : p->getName();
        if (auto* label = dynamic_cast<juce::Label*> (p))
            part = "Label \"" + label->getText().substring (0, 40) + "\"";
        else if (auto* button = dynamic_cast<juce::Button*> (p))
            part = "Button \"" + button->getButtonText() + "\"";
        if (part.isEmpty())
            part = typeid (*p).name();
        path = part + (path.isEmpty() ? "" : " / ") + path;
        if (p->getComponentID().isNotEmpty() && p != &c)
            break;
    }
    return path;
}

// Adds the problems of one component, then of its children, so the list runs from the outside in
// and follows child order. Returning early leaves out the whole subtree, which is why nothing
// inside a hidden page is reported.
void check (juce::Component& c, juce::StringArray& problems, bool isRoot)
{
    // The root is rendered whether or not it is visible; below it only what shows counts.
    if (! isRoot && ! c.isVisible())
        return;
    // A drawable is placed by its transform, not by its bounds.
    if (dynamic_cast<juce::Drawable*> (&c) != nullptr)
        return;
    // Content scrolled by a Viewport may well be larger than the holder it sits in, so it is
    // exempt; its own children are not.
    if (auto* parent = c.getParentComponent(); ! isRoot && parent != nullptr && ! isViewedContent (c))
        if (! parent->getLocalBounds().contains (c.getBounds()))
            problems.add ("outside its parent: " + describe (c) + " " + c.getBounds().toString() + " in "
                          + parent->getLocalBounds().toString());

    // Text widths are fractions while bounds are whole pixels: a text of 40.4 passes in a space of
    // 40, one of 40.6 does not.
    const float slack = 0.5f;
    // Text painted in a transparent colour (a dialog's copy of its message for screen readers)
    // is never seen, so it cannot misfit.
    if (auto* label = dynamic_cast<juce::Label*> (&c); label != nullptr && label->getText().isNotEmpty()
                                                       && ! label->findColour (juce::Label::textColourId).isTransparent())
    {
        const auto border = label->getBorderSize();
        const auto font = label->getFont();
        const float available = (float) (label->getWidth() - border.getLeftAndRight());
        // Top-left justification is the sign of a wrapping label, whose text is measured by its
        // height at the label's width. Other labels are taken as a single line and must fit in
        // both directions.
        if (label->getJustificationType() == juce::Justification::topLeft)
        {
            if (ui::textHeightForWidth (*label, label->getText(), label->getWidth()) > label->getHeight() + 1)
                problems.add ("wrapped text taller than its label: " + describe (c) + " " + c.getBounds().toString());
        }
        else
        {
            // A label may declare through this property that its text is cut with an ellipsis on
            // purpose. That excuses its width only; the height is still checked.
            const bool ellipsizes = (bool) label->getProperties().getWithDefault ("vexmoraEllipsizes", false);
            if (! ellipsizes && ui::textWidth (font, label->getText()) > available + slack)
                problems.add ("text wider than its label: " + describe (c) + " " + c.getBounds().toString());
            if (font.getHeight() > (float) (label->getHeight() - border.getTopAndBottom()) + 1.0f)
                problems.add ("text taller than its label: " + describe (c) + " " + c.getBounds().toString());
        }
    }
    else if (auto* button = dynamic_cast<ui::AbletonButton*> (&c))
    {
        if (button->getIdealWidth() > button->getWidth() || button->getPreferredHeight() > button->getHeight())
            problems.add ("button smaller than its text: " + describe (c) + " " + c.getBounds().toString());
    }
    else if (auto* badge = dynamic_cast<ui::Badge*> (&c))
    {
        if (badge->getIdealWidth() > badge->getWidth())
            problems.add ("badge narrower than its text: " + describe (c));
    }
    else if (auto* nav = dynamic_cast<ui::HelperMainView::NavButton*> (&c))
    {
        // Beyond its text the button needs 46 pixels in any case, 15 more for the dot and 26 more
        // for a problem count. A text of 90 with a count but no dot thus needs 162.
        const float needed = ui::textWidth (ui::emphasisFont(), nav->getButtonText()) + 46.0f + (nav->isDotShown() ? 15.0f : 0.0f)
                             + (nav->getProblemCount() > 0 ? 26.0f : 0.0f);
        if (needed > (float) nav->getWidth() + slack)
            problems.add ("navigation text cut: " + describe (c));
    }
    else if (auto* link = dynamic_cast<juce::HyperlinkButton*> (&c))
    {
        // Links use the text font, the support address the wider emphasis font: measure with that.
        if (ui::textWidth (ui::emphasisFont(), link->getButtonText()) > (float) link->getWidth() + slack)
            problems.add ("link text cut: " + describe (c));
    }
    else if (auto* text = dynamic_cast<juce::TextButton*> (&c))
    {
        if (ui::textWidth (ui::bodyFont(), text->getButtonText()) > (float) text->getWidth() + slack)
            problems.add ("button text cut: " + describe (c));
    }
    for (auto* child : c.getChildren())
        check (*child, problems, false);
}

Snapshot snap (const juce::String& name, juce::Component& c)
{
    Snapshot s;
    s.name = name;
    s.problems = findLayoutProblems (c);
    s.image = c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
    return s;
}

// The whole scrolling content of a page, laid out at the page's width.
Snapshot snapContent (const juce::String& name, ui::PageScaffold& page)
{
    auto& content = page.contentComponent();
    Snapshot s;
    s.name = name;
    // The check covers the whole page, including what surrounds the scrolled content, while the
    // picture shows the content alone at its full height, which the page's viewport would cut off.
    s.problems = findLayoutProblems (page);
    s.image = content.createComponentSnapshot (content.getLocalBounds(), true, 1.0f);
    return s;
}

// Picture names follow the page titles, so renaming a page also changes the names the snapshot
// test looks for, such as "default-plug-ins".
juce::String pageFileName (ui::RuntimePage page)
{
    return ui::pageTitle (page).toLowerCase().replaceCharacter (' ', '-');
}
} // namespace

void setTheme (ui::AbletonLookAndFeel& lookAndFeel, bool light)
{
    // The override goes in before the look and feel is told of a change, so that the setting
    // already gives the new theme when it is read there: 1 for light, 0 for dark.
    vexmora::platform::setSystemUsesLightThemeOverride (light ? 1 : 0);
    lookAndFeel.darkModeSettingChanged();
}

storage::WaveformOverview phraseWaveform (int variant)
{
    storage::WaveformOverview o;
    o.valid = true;
    o.sampleRate = 48000.0;
    o.channels = 2;
    o.durationSeconds = 12.0 + variant;
    // The seed depends on the variant alone, so a variant gives the same waveform in every run.
    juce::Random random (variant + 11);
    for (int i = 0; i < 480; ++i)
    {
        const double t = i / 480.0;
        // fmod keeps the sine's argument between 0 and pi, so the base is not negative and the
        // power of 0.6 is defined. Variant 1 makes 4 such arches over the 480 points, since 3 + 1
        // % 3 is 4.
        const double phrase = std::pow (std::sin (juce::MathConstants<double>::pi * std::fmod (t * (3.0 + variant % 3), 1.0)), 0.6);
        const double gate = (std::fmod (t * 9.0 + variant * 0.13, 1.0) < 0.82) ? 1.0 : 0.15;
        const float level = (float) (0.75 * phrase * gate * (0.7 + 0.3 * random.nextDouble()));
        o.maximums.push_back (level);
        o.minimums.push_back (-level * (0.85f + 0.15f * random.nextFloat()));
    }
    return o;
}

// One ProductStatus feeds the overview, ALIGN, EDIT and diagnostics models, so the pages agree
// with each other. Tests count on the exact ids and row positions set here, so a change can fail
// them.
void fillRealisticView (ui::HelperMainView& view)
{
    ui::ProductStatus status;
    status.deviceConnected = true;
    status.liveOpen = true;
    status.alignReady = true;
    status.alignName = "VocAlign 6 Pro";
    status.editReady = true;
    status.editName = "Melodyne 5";
    status.editBridgeInstalled = true;
    status.editBridgeFileFound = true;
    status.unfinishedChanges = 1;

    view.setLiveConnection (1, "Ableton Live is connected");
    view.setOverview (ui::makeOverviewModel (status));

    ui::AlignWorkflowState align;
    align.guideSet = align.dubSet = true;
    ui::ActivityModel alignModel;
    alignModel.integrationName = "VocAlign 6 Pro";
    alignModel.integrationVersion = "6.3.2";
    alignModel.panelMatches = true;
    alignModel.technicalDetails = "Stage: Ready to align\nSession: 7f3c2a\nGuide: 48000 Hz, 24 bit, 2 ch\nDubs: 8 at 48000 Hz";
    // The literal is split after the \x9c escape because the B that follows is a hexadecimal digit
    // and would be taken into it.
    alignModel.lastError = juce::String::fromUTF8 (
        "VocAlign could not open the Dub \xe2\x80\x9c"
        "Backing Double 7\xe2\x80\x9d because its audio file was moved or renamed while "
        "ALIGN was preparing it. Nothing was changed in Live. Put the file back or press Set Dub again, then press Align.");
    alignModel.lastErrorTime = fixedNow() - 95 * 1000;
    // The builder completes the model in place, so the fields above are filled in first and the
    // view gets the result afterwards.
    ui::makeAlignActivityModel (alignModel, status, align);
    view.setAlignActivity (alignModel);

    auto& page = view.alignPage;
    page.firstRow().setClip ("Lead Vocal", "Vocals", 64.2);
    page.firstRow().setWaveform (phraseWaveform (1));
    page.secondRow().setClip ("Backing Double 1", "Doubles", 63.9);
    page.secondRow().setWaveform (phraseWaveform (2));
    // Extra rows come after the first Dub row, so seven of them are Dubs 2 to 8. Index 4 shows a
    // transfer in progress and index 5 a failure, whose text names Dub 7 because 5 + 2 is 7.
    page.setClipRowCount (7);
    for (int i = 0; i < 7; ++i)
    {
        auto& row = page.extraRow (i);
        if (i == 4)
            row.setBusy ("Transferring audio from Live");
        else if (i == 5)
            row.setError ("The audio of Dub 7 could not be read. Press Set Dub again.");
        else
        {
            row.setClip ("Backing Double " + juce::String (i + 2), "Doubles", 62.0 + i * 0.7);
            row.setWaveform (phraseWaveform (i + 3));
        }
    }

    ui::EditWorkflowState edit;
    edit.sessionOpen = true;
    edit.clipName = "Lead Vocal 3";
    edit.editorName = "Melodyne 5";
    edit.bridgeConnected = true;
    ui::ActivityModel editModel;
    editModel.integrationName = "Melodyne 5";
    editModel.integrationVersion = "5.3.1";
    editModel.panelMatches = true;
    editModel.technicalDetails = "Editor: Melodyne 5 (5.3.1)\nBridge: v1, heartbeat 33 ms\nRender ahead: 1.5 s";
    ui::makeEditActivityModel (editModel, status, edit);
    view.setEditActivity (editModel);
    view.setEditClip ("Lead Vocal 3", "Chorus Ideas", 41.6);
    view.setEditWaveform (phraseWaveform (12));

    view.setPluginModel (pluginModel());
    auto diagnostics = ui::makeDiagnosticsModel (status, true);
    view.setDiagnostics (diagnostics);
    view.setStorage (storageModel());
    view.setTechnicalDetails ("Platform 1.0.1\nProtocol 1\nRuntime lifecycle 9d2f\nState revision 42\nDevice claimed");
    // The page's clock is replaced before the model is set, so the age of the last check is
    // measured from the fixed time and comes out as three hours.
    view.updatesPage.clock = [] { return fixedNow(); };
    view.setUpdateState (updateModel());
}

std::vector<ui::Question> sampleQuestions()
{
    ui::Question clear;
    clear.title = "Clear unfinished changes?";
    clear.message = juce::String::fromUTF8 ("These changes didn\xe2\x80\x99t finish:\n\n- Commit didn\xe2\x80\x99t finish \xe2\x80\x94 track 3, Lead, at beat 1"
                                            "\n- ALIGN Commit didn\xe2\x80\x99t finish \xe2\x80\x94 Dub 1, track 2, Vox, at beat 5\n\n"
                                            "Your audio is safe: nothing is deleted. Check each clip in Live first, then clear them so "
                                            "Vexmora can change them again.");
    clear.choices = { { "Cancel", {} }, { "Clear", {} } };
    ui::Question quit;
    quit.title = "Quit Vexmora?";
    quit.message = "An EDIT session is open.\n\nQuitting discards any edits you have not committed. Commit them first to keep them.";
    quit.choices = { { "Keep Editing", {} }, { "Quit and Discard", {} } };
    return { clear, quit };
}

juce::StringArray findLayoutProblems (juce::Component& root)
{
    juce::StringArray problems;
    check (root, problems, true);
    return problems;
}

// One view is reused throughout, and each part leaves its state behind for the next, so the order
// of the parts decides what the later pictures show. The argument only selects the name suffix.
std::vector<Snapshot> renderAll (bool light)
{
    const juce::String theme = light ? "-light" : "-dark";
    std::vector<Snapshot> shots;
    ui::HelperMainView view;
    fillRealisticView (view);
    for (int i = 0; i < 8; ++i)
    {
        const auto page = (ui::RuntimePage) i;
        view.showPage (page);
        shots.push_back (snap (pageFileName (page) + theme, view));
        // A page that scrolls gets a second picture, since the first shows only the part in view.
        if (auto* scaffold = dynamic_cast<ui::PageScaffold*> (&view.pageComponent (page)); scaffold != nullptr && scaffold->isScrolling())
            shots.push_back (snapContent (pageFileName (page) + "-full" + theme, *scaffold));
    }

    // Everything unfolded: the storage breakdown, the technical details, a failed copy, more details.
    view.setShowing (true);
    view.showPage (ui::RuntimePage::troubleshooting);
    view.diagnosticsPage.breakdownDisclosure().headerButton().triggerClick();
    view.diagnosticsPage.technicalDisclosure().headerButton().triggerClick();
    // A handler that reports failure brings up the failure line, so that text is measured too. The
    // clicks are posted, so the loop below must run before the picture is taken.
    view.onCopySupportReport = [] { return false; };
    view.diagnosticsPage.copyButton().triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    shots.push_back (snapContent ("troubleshooting-expanded-full" + theme, view.diagnosticsPage));
    view.setShowing (false);

    // ALIGN with all sixteen Dubs, so the two-digit lanes show.
    view.alignPage.setClipRowCount (15);
    // Rows 0 to 6 were filled by fillRealisticView; these add Backing Double 9 to 16.
    for (int i = 7; i < 15; ++i)
    {
        view.alignPage.extraRow (i).setClip ("Backing Double " + juce::String (i + 2), "Doubles", 60.5);
        view.alignPage.extraRow (i).setWaveform (phraseWaveform (i + 3));
    }
    view.alignPage.detailsDisclosure().headerButton().triggerClick();
    view.showPage (ui::RuntimePage::align);
    shots.push_back (snapContent ("align-16-dubs-full" + theme, view.alignPage));

    // A narrow window (the smallest the main window allows).
    view.setSize (920, 600);
    // The view keeps this smaller size from here on, which is why its full-size pictures come
    // first.
    for (auto page : { ui::RuntimePage::overview, ui::RuntimePage::plugins, ui::RuntimePage::troubleshooting })
    {
        view.showPage (page);
        shots.push_back (snap (pageFileName (page) + "-narrow" + theme, view));
    }

    ui::AboutWindow about (false);
    shots.push_back (snap ("about-window" + theme, about.content()));
    ui::DiagnosticsWindow diagnostics (false);
    juce::String text;
    for (int i = 0; i < 60; ++i)
        text << "2026-12-12T10:" << juce::String (i).paddedLeft ('0', 2) << ":00.000+01:00 Live bridge: ping from Live\n";
    diagnostics.setText (text);
    shots.push_back (snap ("diagnostics-window" + theme, diagnostics.content()));

    for (const auto& question : sampleQuestions())
    {
        ui::QuestionDialog dialog (question);
        // The title up to the question mark gives the name: "Clear unfinished changes?" in the
        // dark theme becomes clear-unfinished-changes-dialog-dark.
        shots.push_back (snap (question.title.upToFirstOccurrenceOf ("?", false, false).toLowerCase().replaceCharacter (' ', '-')
                                   + "-dialog" + theme,
                               dialog));
    }
    return shots;
}
} // namespace vexmora::snapshots
