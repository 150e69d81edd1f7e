/*
 * Builds the helper window's content: a sidebar of page buttons on the left and one page at a time
 * on the right. Models come in through the setters, which hand them to the pages and mirror parts
 * of them as dots, counts and titles on the sidebar buttons. User actions travel the other way,
 * from page callbacks through forwarding lambdas to the view's own std::function members. showPage
 * is the one place that changes the current page, whether a button, a link, an arrow key or the
 * shortcut asked for it. Focus handling, tooltips and the focus ring depend on what is showing, so
 * setShowing has to follow the window being shown and hidden.
 */
#include "ui/helper-main-view.h"

#include "platform/thread-check.h"
#include "ui/ableton-look-and-feel.h"
#include "ui/brand.h"
#include "ui/models/display-text.h"
#include "ui/models/product-info.h"
#include "ui/product-mark.h"

namespace vexmora::ui
{
namespace
{
// The count of page values, which are cast from and to int as 0 to 7. The button loop, the range
// check in showPage and the wrap-around in selectNeighbourPage rely on it, so a new page needs
// this number raised and a place in resized.
constexpr int pageCount = 8;
constexpr int sidebarWidth = 220;

// Returns an outline in a 16 by 16 box with its origin at the top left; the caller moves it into
// place and strokes it. Shapes that must cover the outline go to knobs instead, because they are
// filled first, and a caller that passes null simply gets none.
juce::Path navIcon (RuntimePage page, juce::Path* knobs)
{
    juce::Path p;
    auto line = [&p] (float x1, float y1, float x2, float y2) {
        p.startNewSubPath (x1, y1);
        p.lineTo (x2, y2);
    };
    switch (page)
    {
        case RuntimePage::overview:
            // The gaps are even around the box: the squares span 1.75 to 6.75 and 9.25 to 14.25,
            // which leaves 1.75 on both outer sides.
            for (auto pt : { juce::Point<float> (1.75f, 1.75f), { 9.25f, 1.75f }, { 1.75f, 9.25f }, { 9.25f, 9.25f } })
                p.addRectangle (pt.x, pt.y, 5.0f, 5.0f);
            break;
        case RuntimePage::align:
            return alignGlyph();
        case RuntimePage::edit:
            return editGlyph();
        case RuntimePage::plugins:
            line (5, 1.5f, 5, 5);
            line (11, 1.5f, 11, 5);
            p.startNewSubPath (3, 5);
            p.lineTo (13, 5);
            p.lineTo (13, 8.5f);
            p.quadraticTo (13, 13.5f, 8, 13.5f);
            p.quadraticTo (3, 13.5f, 3, 8.5f);
            p.closeSubPath();
            line (8, 13.5f, 8, 15);
            break;
        case RuntimePage::defaultPlugins:
            for (float y : { 4.0f, 8.0f, 12.0f })
                line (1.5f, y, 14.5f, y);
            // Each 3-unit square sits centred on its line: a top of 2.5 plus half of 3 gives 4,
            // the height of the first line.
            if (knobs != nullptr)
                for (auto pt : { juce::Point<float> (9, 2.5f), { 4, 6.5f }, { 10, 10.5f } })
                    knobs->addRectangle (pt.x, pt.y, 3.0f, 3.0f);
            break;
        case RuntimePage::updates:
            line (8, 1.5f, 8, 10);
            p.startNewSubPath (4.5f, 6.5f);
            p.lineTo (8, 10);
            p.lineTo (11.5f, 6.5f);
            line (2, 14.5f, 14, 14.5f);
            break;
        case RuntimePage::troubleshooting:
            p.startNewSubPath (1, 8.5f);
            for (auto pt : { juce::Point<float> (4.5f, 8.5f), { 6.5f, 3 }, { 9.5f, 13 }, { 11.5f, 8.5f }, { 15, 8.5f } })
                p.lineTo (pt);
            break;
        case RuntimePage::about:
        default:
            p.addEllipse (1.5f, 1.5f, 13.0f, 13.0f);
            line (8, 7, 8, 11.5f);
            line (8, 4.5f, 8, 5);
            break;
    }
    return p;
}
} // namespace

//==============================================================================
HelperMainView::NavButton::NavButton (RuntimePage p) : juce::Button (pageTitle (p)), page (p)
{
    setButtonText (pageTitle (p));
    setComponentID (pageTitle (p));
    setTitle (pageTitle (p));
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setWantsKeyboardFocus (true);
    setMouseClickGrabsKeyboardFocus (false);
    // The toggle state marks the current page and is set by showPage. If a click toggled it,
    // pressing the selected button again would remove its highlight while its page stayed open.
    setClickingTogglesState (false);
    // JUCE then skips clipping to the button's bounds, so whatever paintButton draws has to stay
    // inside them.
    setPaintingIsUnclipped (true);
}

// The badge text goes into both the accessible title and the tooltip, since the dot itself carries
// nothing but a colour. An empty text restores the plain button name as the title and removes the
// tooltip.
void HelperMainView::NavButton::setBadge (int newTone, bool dotShown, const juce::String& badgeText)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    tone = newTone;
    dot = dotShown;
    setTitle (badgeText.isNotEmpty() ? getButtonText() + ", " + badgeText : getButtonText());
    setTooltip (badgeText);
    repaint();
}

void HelperMainView::NavButton::setProblemCount (int count)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // A negative count is stored as zero, which paintButton treats as no box.
    problems = juce::jmax (0, count);
    repaint();
}

// Paints from back to front: background, focus ring, icon, then the text row. The dot and the
// problem count cut their space off the right end of that row first, so the name gets what remains
// and is shortened with an ellipsis when it does not fit.
void HelperMainView::NavButton::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    const auto& p = currentPalette();
    const auto b = getLocalBounds().toFloat();
    const bool selected = getToggleState();
    if (selected || highlighted)
    {
        g.setColour (p.selectionBackground);
        g.fillRoundedRectangle (b, 2.0f);
    }
    if (hasKeyboardFocus (false))
    {
        g.setColour (p.focusRing);
        g.drawRoundedRectangle (b.reduced (1.0f), 2.0f, 2.0f);
    }
    const auto ink = selected ? p.textPrimary : p.textSecondary;
    const int w = getWidth(), h = getHeight();
    // The icon starts at 10 while 16 pixels fit between margins of 10. On a narrower button it
    // shifts left to stay centred: a width of 30 leaves 10, so it moves by (16 - 10) / 2 = 3 to x
    // = 7, and its middle is at 15.
    const float iconX = 10.0f - (w - 20 < 16 ? (16.0f - (float) (w - 20)) / 2.0f : 0.0f);
    const auto iconBox = juce::Rectangle<float> (iconX, ((float) h - 16.0f) / 2.0f, 16.0f, 16.0f);
    juce::Path knobs;
    auto icon = navIcon (page, &knobs);
    const auto toBox = juce::AffineTransform::translation (iconBox.getX(), iconBox.getY());
    icon.applyTransform (toBox);
    knobs.applyTransform (toBox);
    const juce::PathStrokeType stroke (1.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::square);
    g.setColour (ink);
    g.strokePath (icon, stroke);
    // The fill hides the stretch of line that runs beneath each knob, so it has to come after the
    // icon's stroke and before the knob's own outline.
    if (! knobs.isEmpty())
    {
        g.setColour (p.sidebarBackground);
        g.fillPath (knobs);
        g.setColour (ink);
        g.strokePath (knobs, stroke);
    }

    // The text begins at 36, which is the margin of 10, the icon's 16 and a gap of 10. At the
    // usual button width of 196 that leaves 150 pixels, and a dot with its gap takes 7 + 8 = 15 of
    // them.
    auto textArea = juce::Rectangle<int> (36, 0, juce::jmax (0, w - 10 - 36), h);
    if (dot)
    {
        auto square = textArea.removeFromRight (juce::jmin (7, textArea.getWidth()));
        g.setColour (chipTone (tone).text);
        g.fillRect (square.withSizeKeepingCentre (square.getWidth(), 7));
        textArea.removeFromRight (juce::jmin (8, textArea.getWidth()));
    }
    if (problems > 0)
    {
        const auto warning = chipTone (1);
        auto box = textArea.removeFromRight (juce::jmin (18, textArea.getWidth())).withSizeKeepingCentre (18, 18).toFloat();
        g.setColour (warning.fill);
        g.fillRoundedRectangle (box, 2.0f);
        g.setColour (warning.border);
        g.drawRoundedRectangle (box.reduced (0.5f), 2.0f, 1.0f);
        g.setColour (warning.text);
        g.setFont (captionFont());
        g.drawText (juce::String (problems), box, juce::Justification::centred, false);
        textArea.removeFromRight (juce::jmin (8, textArea.getWidth()));
    }
    g.setColour (ink);
    g.setFont (selected ? emphasisFont() : textFont());
    g.drawText (getButtonText(), textArea, juce::Justification::centredLeft, true);
}

//==============================================================================
juce::String HelperMainView::NameTooltipWindow::getTipFor (juce::Component& c)
{
    if (auto* label = dynamic_cast<juce::Label*> (&c))
        if ((bool) label->getProperties().getWithDefault ("vexmoraEllipsizes", false))
        {
            const float width = textWidth (label->getFont(), label->getText());
            if (width <= (float) (label->getWidth() - label->getBorderSize().getLeftAndRight()))
                return {};
        }
    return juce::TooltipWindow::getTipFor (c);
}

//==============================================================================
HelperMainView::HelperMainView()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // Both listener registrations in this constructor are undone in the destructor; a new one
    // needs the same, or it would be called on a destroyed view.
    addAppearanceListener (this);
    setWantsKeyboardFocus (true);
    // Tab stays inside the view: the sidebar first (its buttons carry the first places), then the page.
    setFocusContainerType (juce::Component::FocusContainerType::keyboardFocusContainer);
    juce::Desktop::getInstance().addFocusChangeListener (this);

    wordmark.setTitle ("Vexmora");
    wordmark.setInterceptsMouseClicks (false, false);
    wordmark.setEdgeIndent (0);
    const char* sections[3] = { "Products", "Settings", "Help" };
    for (int i = 0; i < 3; ++i)
    {
        styleLineLabel (sectionLabels[i], captionFont(), TextRole::tertiary);
        sectionLabels[i].setText (juce::String (sections[i]).toUpperCase(), juce::dontSendNotification);
        addAndMakeVisible (sectionLabels[i]);
    }
    styleLineLabel (statusLabel, smallEmphasisFont(), TextRole::primary);
    statusLabel.setInterceptsMouseClicks (true, false); // its tooltip holds the whole text
    styleLineLabel (version, labelFont(), TextRole::tertiary);
    version.setText (versionLabelText (productVersion()), juce::dontSendNotification);

    // The forwarding lambdas test the view's callback at the moment of the call. The owner can
    // therefore assign it after construction, replace it later or leave it empty.
    alignPage.onOpenPanel = [this] { if (onOpenAlignPanel) onOpenAlignPanel(); };
    editPage.onOpenPanel = [this] { if (onOpenEditPanel) onOpenEditPanel(); };
    auto navigate = [this] (RuntimePage page) { showPage (page); };
    auto revealBridge = [this] { if (onRevealEditBridge) onRevealEditBridge(); };
    for (auto* page : { &alignPage, &editPage })
    {
        page->onNavigate = navigate;
        page->onRevealEditBridge = revealBridge;
    }
    overviewPage.onNavigate = navigate;
    overviewPage.onRevealEditBridge = revealBridge;
    diagnosticsPage.onNavigate = navigate;
    diagnosticsPage.onRevealEditBridge = revealBridge;
    diagnosticsPage.onClearUnfinishedChanges = [this] { if (onClearUnfinishedChanges) onClearUnfinishedChanges(); };
    diagnosticsPage.onRevealAudioFiles = [this] { if (onRevealAudioFiles) onRevealAudioFiles(); };
    // Without a handler the answer is false, so the page is not told that a copy succeeded.
    diagnosticsPage.onCopySupportReport = [this] { return onCopySupportReport ? onCopySupportReport() : false; };
    bindPages();

    addAndMakeVisible (mark);
    addAndMakeVisible (wordmark);
    addAndMakeVisible (statusLabel);
    addAndMakeVisible (version);
    // The buttons are created in the numeric order of the pages and take focus places 1 to 8. The
    // click handler captures the page by value because the loop variable is gone by the time it
    // runs.
    for (int i = 0; i < pageCount; ++i)
    {
        const auto page = (RuntimePage) i;
        navButtons.push_back (std::make_unique<NavButton> (page));
        navButtons.back()->onClick = [this, page] { showPage (page); };
        navButtons.back()->setExplicitFocusOrder (i + 1);
        addAndMakeVisible (*navButtons.back());
    }
    addAndMakeVisible (overviewPage);
    for (auto* page : std::initializer_list<juce::Component*> { &alignPage, &editPage, &pluginPage, &updatesPage, &diagnosticsPage, &aboutPage })
        addChildComponent (*page);
    // The pages share place 9, after the buttons. They do not compete for it, since showPage
    // leaves a single page component visible and hidden ones take no part in the Tab order.
    for (auto* page : std::initializer_list<juce::Component*> { &overviewPage, &alignPage, &editPage, &pluginPage, &updatesPage, &diagnosticsPage, &aboutPage })
        page->setExplicitFocusOrder (pageCount + 1);

    // The drawables have to exist before appearanceChanged runs below, because recolourDrawables
    // skips a missing one and the picture would stay blank until the next appearance change.
    markDrawable = makeMarkDrawable();
    wordmarkDrawable = makeWordmarkDrawable();
    mark.setInterceptsMouseClicks (false, false);
    mark.setEdgeIndent (0);
    // The product marks are pictures, not controls.
    for (auto* picture : { &mark, &wordmark })
    {
        picture->setWantsKeyboardFocus (false);
        picture->setAccessible (false);
    }

    // This needs the buttons and pages created above. It lays the view out while its size is still
    // zero, which the clamps in resized allow for; setSize at the end then triggers the real
    // layout.
    showPage (RuntimePage::overview);
    appearanceChanged();
    setSize (980, 680);
}

// Unregistering comes first so that no focus or appearance callback reaches a view that is being
// taken apart. The tooltip window was created with this view as its parent and goes while the view
// is still whole.
HelperMainView::~HelperMainView()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    removeAppearanceListener (this);
    tooltips.reset();
}

// Most of these pass a page's request on to the owner. onShowPluginsPage is handled inside the
// view, since moving between the two plugin pages is a matter for showPage.
void HelperMainView::bindPages()
{
    pluginPage.onSearchPlugins = [this] { if (onSearchPlugins) onSearchPlugins(); };
    pluginPage.onFindMoreEditors = [this] { if (onFindMoreEditors) onFindMoreEditors(); };
    pluginPage.onAddEditor = [this] { if (onAddEditor) onAddEditor(); };
    pluginPage.onChoosePluginLocation = [this] (const juce::String& id) { if (onChoosePluginLocation) onChoosePluginLocation (id); };
    pluginPage.onUseStandardLocation = [this] (const juce::String& id) { if (onUseStandardLocation) onUseStandardLocation (id); };
    pluginPage.onRemoveFoundEditor = [this] (const juce::String& id) { if (onRemoveFoundEditor) onRemoveFoundEditor (id); };
    pluginPage.onAlignDefaultChosen = [this] (const juce::String& id) { if (onAlignDefaultChosen) onAlignDefaultChosen (id); };
    pluginPage.onEditDefaultChosen = [this] (const juce::String& id) { if (onEditDefaultChosen) onEditDefaultChosen (id); };
    pluginPage.onShowPluginsPage = [this] { showPage (RuntimePage::plugins); };
    updatesPage.onCheckForUpdates = [this] { if (onCheckForUpdates) onCheckForUpdates(); };
    updatesPage.onOpenDownloadPage = [this] { if (onOpenDownloadPage) onOpenDownloadPage(); };
    updatesPage.onOpenReleaseNotes = [this] { if (onOpenReleaseNotes) onOpenReleaseNotes(); };
}

// Two page values map to the same component: plugins and defaultPlugins differ by the mode that
// showPage sets on it. Comparing components is therefore not enough to tell which page is current.
juce::Component& HelperMainView::pageComponent (RuntimePage page)
{
    switch (page)
    {
        case RuntimePage::align: return alignPage;
        case RuntimePage::edit: return editPage;
        case RuntimePage::plugins:
        case RuntimePage::defaultPlugins: return pluginPage;
        case RuntimePage::updates: return updatesPage;
        case RuntimePage::troubleshooting: return diagnosticsPage;
        case RuntimePage::about: return aboutPage;
        case RuntimePage::overview:
        default: return overviewPage;
    }
}

void HelperMainView::setAlignActivity (const ActivityModel& model)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    lastAlign = model;
    alignPage.setModel (lastAlign);
}

void HelperMainView::setEditActivity (const ActivityModel& model)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    lastEdit = model;
    editPage.setModel (lastEdit);
}

// An empty name means that there is no clip: the row is cleared, and the detail and length are
// ignored.
void HelperMainView::setEditClip (const juce::String& name, const juce::String& detail, double seconds)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (name.isNotEmpty())
        editPage.firstRow().setClip (name, detail, seconds);
    else
        editPage.firstRow().clear();
}

void HelperMainView::setEditWaveform (storage::WaveformOverview overview)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    editPage.firstRow().setWaveform (std::move (overview));
}

// A state of 1 stands for an open connection; other values are painted in the warning colour. The
// fields are stored first because refreshSidebar and paint read them from there.
void HelperMainView::setLiveConnection (int state, const juce::String& text)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    liveState = state;
    liveText = text;
    refreshSidebar();
    resized();
}

// The sidebar count comes from the same model as the page, so the two change together. The title
// spells the number out for screen readers: one issue adds ", 1 problem", two add ", 2 problems",
// and none leaves the plain name.
void HelperMainView::setDiagnostics (const DiagnosticsModel& model)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    diagnosticsPage.setModel (model);
    const int n = (int) model.issues.size();
    auto& button = navButton (RuntimePage::troubleshooting);
    button.setProblemCount (n);
    button.setTitle (n == 0 ? button.getButtonText()
                            : button.getButtonText() + ", " + juce::String (n) + (n == 1 ? " problem" : " problems"));
    repaint();
}

void HelperMainView::setTechnicalDetails (const juce::String& text)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    diagnosticsPage.setTechnicalDetails (text);
}

// Also feeds the dots of the align and edit buttons, whose tones and texts come from the same
// model as the overview.
void HelperMainView::setOverview (const OverviewModel& model)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    overviewPage.setModel (model);
    navButton (RuntimePage::align).setBadge ((int) model.align.tone, true, model.align.status);
    navButton (RuntimePage::edit).setBadge ((int) model.edit.tone, true, model.edit.status);
}

void HelperMainView::setPluginModel (const PluginPageModel& model)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    pluginPage.refresh (model);
}

void HelperMainView::setStorage (const StorageModel& model)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    diagnosticsPage.setStorage (model);
}

void HelperMainView::setUpdateState (const UpdateStatusModel& model)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    updatesPage.setState (model);
    auto& button = navButton (RuntimePage::updates);
    // States other than an available update clear the badge, which also resets the title and
    // tooltip left by an earlier call.
    if (model.state == UpdateState::updateAvailable)
        button.setBadge (4, true, "Update available");
    else
        button.setBadge (4, false, {});
}

// The tooltip window exists only while the view is being shown. Focus is taken only if neither the
// view nor a control in it has it already, so a repeated call does not pull the user out of a
// field.
void HelperMainView::setShowing (bool showing)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (showing)
    {
        if (tooltips == nullptr)
            tooltips = std::make_unique<NameTooltipWindow> (this);
        // The window's keys (Ctrl+Shift+D) reach the view only through the focus.
        if (isShowing() && ! hasKeyboardFocus (true))
            grabKeyboardFocus();
    }
    else
        tooltips.reset();
    diagnosticsPage.setFieldLive (showing);
}

// Switches the visible page and brings focus, plugin mode, button highlights and layout into line
// with it. Calling it for the current page is harmless: it refreshes the same state and does not
// report troubleshooting as newly shown.
void HelperMainView::showPage (RuntimePage page)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // A value outside 0 to 7, such as 8, opens the overview instead of reaching for a button that
    // does not exist.
    if ((int) page < 0 || (int) page >= pageCount)
        page = RuntimePage::overview;
    // Has to be worked out before current is overwritten, as it compares the old page with the new
    // one.
    const bool toTroubleshooting = page == RuntimePage::troubleshooting && current != RuntimePage::troubleshooting;
    current = page;
    auto& shown = pageComponent (page);
    // Read before the pages change visibility, because JUCE moves the focus away from a component
    // that gets hidden. Sidebar buttons are left out of the test below: they stay visible and can
    // keep the focus.
    auto* focusedBefore = juce::Component::getCurrentlyFocusedComponent();
    const bool focusInPage = focusedBefore != nullptr && focusedBefore != this && isParentOf (focusedBefore)
                             && ! dynamic_cast<NavButton*> (focusedBefore);
    for (auto* c : std::initializer_list<juce::Component*> { &overviewPage, &alignPage, &editPage, &pluginPage, &updatesPage, &diagnosticsPage, &aboutPage })
        c->setVisible (c == &shown);
    // A control of a page that went away (a page's own link to another page) leaves the focus
    // on the new page's button, where the keyboard continues.
    if (focusInPage && ! shown.isParentOf (focusedBefore) && navButton (page).isShowing())
        navButton (page).grabKeyboardFocus();
    if (page == RuntimePage::plugins || page == RuntimePage::defaultPlugins)
        pluginPage.setDefaultsMode (page == RuntimePage::defaultPlugins);
    for (auto& button : navButtons)
        button->setToggleState (button->getPage() == page, juce::dontSendNotification);
    resized();
    repaint();
    // Called last, so the handler finds the page already visible and laid out. It runs on entering
    // the page, not on a second request for it.
    if (toTroubleshooting && onTroubleshootingShown)
        onTroubleshootingShown();
}

// Applies the stored connection state to the sidebar and passes it on to the align and edit pages.
// It also runs on appearance changes, so it must work from the stored fields alone.
void HelperMainView::refreshSidebar()
{
    statusLabel.setText (liveText, juce::dontSendNotification);
    statusLabel.setTooltip (liveText);
    setTextRole (statusLabel, TextRole::primary);
    for (auto& label : sectionLabels)
        setTextRole (label, TextRole::tertiary);
    setTextRole (version, TextRole::tertiary);
    alignPage.setLiveOpen (liveState == 1);
    editPage.setLiveOpen (liveState == 1);
    repaint();
}

void HelperMainView::restylePages()
{
    overviewPage.restyle();
    alignPage.restyle();
    editPage.restyle();
    pluginPage.restyle();
    updatesPage.restyle();
    diagnosticsPage.restyle();
    aboutPage.restyle();
}

void HelperMainView::recolourDrawables()
{
    const auto ink = currentPalette().textPrimary;
    if (markDrawable != nullptr)
    {
        // Each recolouring starts from a new copy of the untouched original. Replacing colours in
        // the previous copy would find no black left to replace after the first change of palette.
        markCopy = markDrawable->createCopy();
        markCopy->replaceColour (juce::Colours::black, ink);
        markCopy->replaceColour (juce::Colours::white, ink);
        mark.setImages (markCopy.get());
    }
    if (wordmarkDrawable != nullptr)
    {
        wordmarkCopy = wordmarkDrawable->createCopy();
        wordmarkCopy->replaceColour (juce::Colours::black, ink);
        wordmark.setImages (wordmarkCopy.get());
    }
}

void HelperMainView::applyLookAndFeelPalette()
{
    // With a different look and feel installed the cast gives null and its colours are left alone.
    if (auto* ours = dynamic_cast<AbletonLookAndFeel*> (&getLookAndFeel()))
        ours->applyPalette();
}

// The order matters: text roles are set before applyTextRoles runs, and the look and feel gets its
// new palette before sendLookAndFeelChange tells the children to update from it.
void HelperMainView::appearanceChanged()
{
    refreshSidebar();
    restylePages();
    applyTextRoles (*this);
    recolourDrawables();
    applyLookAndFeelPalette();
    sendLookAndFeelChange();
    repaint();
}

// Places everything from the current size and runs with a size of zero during construction, which
// is why widths and heights are clamped at zero. Hidden pages get their bounds too, so they are
// ready when shown.
void HelperMainView::resized()
{
    const int width = getWidth(), height = getHeight();
    const int s = juce::jmin (width, sidebarWidth);
    // Pages start one pixel past the sidebar, leaving column 220 for the dividing line drawn in
    // paint. A view 980 wide gives them 759 pixels.
    const auto pageBounds = juce::Rectangle<int> (sidebarWidth + 1, 0, juce::jmax (0, width - sidebarWidth - 1), height);
    for (auto* c : std::initializer_list<juce::Component*> { &overviewPage, &alignPage, &editPage, &pluginPage, &updatesPage, &diagnosticsPage, &aboutPage })
        c->setBounds (pageBounds);

    const int header = juce::jmin (height, 64);
    const int inner = juce::jmax (0, s - 40);
    // When the space inside the margins is narrower than the picture, half the shortfall moves it
    // left and keeps it centred. With 10 pixels for the 18-wide mark the shift is 4. The wordmark
    // uses 103, the width of mark, gap and wordmark together.
    const int markShift = inner < 18 ? (18 - inner) / 2 : 0;
    mark.setBounds (20 - markShift, (header - 22) / 2, 18, 22);
    const int wordShift = inner < 18 + 8 + 77 ? (18 + 8 + 77 - inner) / 2 : 0;
    wordmark.setBounds (20 + 18 + 8 - wordShift, (header - 14) / 2, 77, 14);

    const int sh = (int) std::ceil (statusLabel.getFont().getHeight());
    const int vh = (int) std::ceil (version.getFont().getHeight());
    // The 40 is the sum of the fixed parts used below: 16 above the status line, 2 spare pixels
    // for each of the two labels, 4 between them and 16 underneath. Change it together with those.
    const int footer = juce::jmin (juce::jmax (0, height - header), sh + vh + 40);
    const int footerTop = height - footer;
    int y = footerTop + 16;
    const int statusHeight = juce::jmax (0, juce::jmin (sh + 2, height - y));
    // The text starts at 35 to clear the state square that paint draws at 20: 7 pixels wide with a
    // gap of 8.
    statusLabel.setBounds (35, y, juce::jmax (0, s - 47), statusHeight);
    y += statusHeight + 4;
    version.setBounds (20, y, juce::jmax (0, s - 32), juce::jmax (0, juce::jmin (vh + 2, height - y)));

    const int columnWidth = juce::jmax (0, s - 24);
    y = header + 16;
    // Both helpers move the shared y downwards, so the order of the calls below is the order on
    // screen. With the full header of 64 the first button spans 80 to 116.
    auto placeButton = [&] (RuntimePage page) {
        navButton (page).setBounds (12, y, columnWidth, 36);
        y += 36;
    };
    auto placeSection = [&] (juce::Label& label) {
        y += 16;
        const int lh = (int) std::ceil (label.getFont().getHeight()) + 2;
        label.setBounds (22, y, juce::jmax (0, columnWidth - 10), lh);
        y += lh + 6;
    };
    placeButton (RuntimePage::overview);
    placeSection (sectionLabels[0]);
    placeButton (RuntimePage::align);
    placeButton (RuntimePage::edit);
    placeSection (sectionLabels[1]);
    placeButton (RuntimePage::plugins);
    placeButton (RuntimePage::defaultPlugins);
    placeButton (RuntimePage::updates);
    placeSection (sectionLabels[2]);
    placeButton (RuntimePage::troubleshooting);
    placeButton (RuntimePage::about);
}

void HelperMainView::paint (juce::Graphics& g)
{
    const auto& p = currentPalette();
    g.fillAll (p.windowBackground);
    g.setColour (p.sidebarBackground);
    g.fillRect (0, 0, sidebarWidth, getHeight());
    g.setColour (p.hairline);
    g.fillRect (sidebarWidth, 0, 1, getHeight());
    g.fillRect (0, 63, sidebarWidth, 1);
    // resized puts the status label 16 pixels below the footer's top, so stepping back by 16 finds
    // that edge again. The two numbers must stay equal.
    g.fillRect (0, statusLabel.getY() - 16, sidebarWidth, 1);
    g.setColour (liveState == 1 ? p.successText : p.warningText);
    g.fillRect (20, statusLabel.getBounds().getCentreY() - 3, 7, 7);
}

// Returns true only for keys it acted on; for others JUCE continues with its own handling. The
// branches are tried in order, and the diagnostics shortcut works wherever the focus is in the
// view as long as the focused control lets the key through.
bool HelperMainView::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    const auto character = juce::CharacterFunctions::toLowerCase (key.getTextCharacter());
    // With Ctrl held the text character need not be a letter, so the key code is compared as well,
    // in both cases.
    if (mods.isCtrlDown() && mods.isShiftDown() && (character == 'd' || key.getKeyCode() == 'D' || key.getKeyCode() == 'd'))
    {
        if (onShowDiagnosticsWindow)
            onShowDiagnosticsWindow();
        showPage (RuntimePage::troubleshooting);
        return true;
    }
    // The arrows change pages only while the current page's button has the focus; elsewhere they
    // are left to the page, for example to scroll.
    if ((key.isKeyCode (juce::KeyPress::downKey) || key.isKeyCode (juce::KeyPress::upKey))
        && navButton (current).hasKeyboardFocus (false))
    {
        selectNeighbourPage (key.isKeyCode (juce::KeyPress::downKey));
        return true;
    }
    // The view itself holds the focus when the window opens: Tab starts at the first control
    // (Shift+Tab at the last), which JUCE's traversal does not do from the container itself.
    if (key.isKeyCode (juce::KeyPress::tabKey) && hasKeyboardFocus (false))
    {
        if (auto traverser = createKeyboardFocusTraverser())
        {
            // If there is nothing to focus, the key falls through and is reported as not handled.
            const auto all = traverser->getAllComponents (this);
            if (! all.empty())
            {
                (mods.isShiftDown() ? all.back() : all.front())->grabKeyboardFocus();
                return true;
            }
        }
    }
    // Space presses the focused button of this view. triggerClick posts the click, so its handler
    // runs after this method has returned. A disabled button or another kind of control leaves the
    // key unhandled.
    if (key.isKeyCode (juce::KeyPress::spaceKey) && ! mods.isAnyModifierKeyDown())
    {
        if (auto* button = dynamic_cast<juce::Button*> (juce::Component::getCurrentlyFocusedComponent());
            button != nullptr && isParentOf (button) && button->isEnabled())
        {
            button->triggerClick();
            return true;
        }
    }
    return false;
}

// Names the controls that paintOverChildren must skip so they do not get two rings. A text button
// marked flatChrome is not among them and gets its ring from the view, unless it is also one of
// the other listed types.
bool HelperMainView::drawsOwnFocusRing (const juce::Component& c)
{
    return dynamic_cast<const AbletonButton*> (&c) != nullptr || dynamic_cast<const NavButton*> (&c) != nullptr
           || dynamic_cast<const juce::TextEditor*> (&c) != nullptr || dynamic_cast<const juce::ComboBox*> (&c) != nullptr
           || (dynamic_cast<const juce::TextButton*> (&c) != nullptr && ! c.getProperties().contains ("flatChrome"));
}

// JUCE reports focus changes anywhere in the program, including to null. The view scrolls to its
// own controls, remembers them and repaints the ring at the old and the new place.
void HelperMainView::globalFocusChanged (juce::Component* focused)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    const bool ours = focused != nullptr && focused != this && isParentOf (focused);
    if (ours)
    {
        // A control reached by the keyboard scrolls into view within its page.
        if (auto* viewport = focused->findParentComponentOfClass<juce::Viewport>(); viewport != nullptr && viewport->getViewedComponent() != nullptr)
        {
            // The control's area is converted to the scrolled content's coordinates, with 16
            // pixels of room above and below so that it does not end up tight against an edge.
            const auto area = viewport->getViewedComponent()->getLocalArea (focused, focused->getLocalBounds()).expanded (0, 16);
            const auto visible = viewport->getViewArea();
            if (! visible.contains (area))
            {
                // Scrolls no further than needed. With 0 to 400 visible, an area from 380 to 440
                // gives y = 440 - 400 = 40. For an area taller than the view, such as 100 to 700,
                // the second test wins and its top is shown, at y = 100.
                int y = visible.getY();
                if (area.getBottom() > visible.getBottom())
                    y = area.getBottom() - visible.getHeight();
                if (area.getY() < y)
                    y = area.getY();
                viewport->setViewPosition (visible.getX(), juce::jmax (0, y));
            }
        }
    }
    // Not cleared when the focus leaves the view, unlike ringed, so that restoreKeyboardFocus can
    // come back to the same control.
    if (ours)
        lastFocused = focused;
    // The ring lies around the control, outside what the control itself repaints.
    if (auto* before = ringed.getComponent(); before != nullptr && isParentOf (before))
        repaint (getLocalArea (before, before->getLocalBounds()).expanded (6));
    ringed = ours ? focused : nullptr;
    // The ring reaches 4 pixels beyond the control: paintOverChildren expands by 3 and half of its
    // 2-pixel stroke lies outside. The 6 used here and above covers that; a wider ring needs a
    // larger value, or traces of it stay behind.
    if (ours)
        repaint (getLocalArea (focused, focused->getLocalBounds()).expanded (6));
}

// Goes back to the last focused control if it is still on screen. If it is gone or on a hidden
// page, the view itself takes the focus, and the next Tab starts at the first control.
void HelperMainView::restoreKeyboardFocus()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (! isShowing())
        return;
    if (auto* last = lastFocused.getComponent(); last != nullptr && last->isShowing() && isParentOf (last))
        last->grabKeyboardFocus();
    else
        grabKeyboardFocus();
}

// Runs after the children have painted, so the ring lies on top of neighbouring controls.
void HelperMainView::paintOverChildren (juce::Graphics& g)
{
    auto* c = juce::Component::getCurrentlyFocusedComponent();
    if (c == nullptr || c == this || ! isParentOf (c) || ! c->isShowing() || drawsOwnFocusRing (*c))
        return;
    auto area = getLocalArea (c, c->getLocalBounds()).toFloat().expanded (3.0f);
    // Only the part its page shows: a ring never crosses the sidebar or a scrolled-away edge.
    if (auto* viewport = c->findParentComponentOfClass<juce::Viewport>())
        g.reduceClipRegion (getLocalArea (viewport, viewport->getLocalBounds()));
    g.setColour (currentPalette().focusRing);
    g.drawRoundedRectangle (area, 4.0f, 2.0f);
}

// The focus moves along with the selection; without that the next arrow key would fail the focus
// test in keyPressed and the movement would stop after one step.
void HelperMainView::selectNeighbourPage (bool down)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // Going up adds 7 instead of subtracting 1, which keeps the remainder from turning negative:
    // from 0 it gives 7 % 8 = 7, the last page. Going down from 7 gives 8 % 8 = 0.
    const auto next = (RuntimePage) (((int) current + (down ? 1 : pageCount - 1)) % pageCount);
    showPage (next);
    if (navButton (next).isShowing())
        navButton (next).grabKeyboardFocus();
}
} // namespace vexmora::ui
