/*
 * Builds the troubleshooting, updates and about pages. Each constructor creates and wires its
 * controls once; on the first two pages, setters then copy a model into them, set what is visible
 * and ask for a new layout. The layout functions work in two modes, measuring only or also
 * placing, and return the bottom of the content either way. Buttons act through callbacks that the
 * owner may leave unset, except for the links and the notices file, which the about page opens
 * itself.
 */
#include "ui/help-pages.h"

#include "platform/thread-check.h"
#include "ui/models/display-text.h"
#include "ui/models/product-info.h"
#include "ui/theme.h"

namespace vexmora::ui
{
namespace
{
// Needed for literals with bytes beyond ASCII, which a plain juce::String conversion from char*
// does not decode as UTF-8.
juce::String utf8 (const char* text)
{
    return juce::String::fromUTF8 (text);
}

int ceilHeight (const juce::Label& label)
{
    return (int) std::ceil (label.getFont().getHeight());
}

void setText (juce::Label& label, const juce::String& text)
{
    label.setText (text, juce::dontSendNotification);
}

// Places one component at (x, y) with a height when apply is set; returns its bottom.
int place (juce::Component& c, int x, int y, int w, int h, bool apply)
{
    // Negative sizes become zero for the component, while the returned bottom uses h as given, so
    // measuring and placing agree.
    if (apply)
        c.setBounds (x, y, juce::jmax (0, w), juce::jmax (0, h));
    return y + h;
}
} // namespace

// Copies the colour out of the current palette, so a link keeps its old colour after a palette
// change until this runs again. It also sets the normal text font, so a link that wants another
// font must set it afterwards.
void styleLink (juce::HyperlinkButton& link, juce::Justification justification)
{
    link.setFont (textFont(), false, justification);
    link.setColour (juce::HyperlinkButton::textColourId, currentPalette().accentText);
}

//==============================================================================
DiagnosticsPage::DiagnosticsPage()
    : reveal ("Show in Explorer", AbletonButton::secondary), breakdown ("Show breakdown"),
      copy ("Copy support report", AbletonButton::secondary), technical ("Technical details")
{
    setTitle ("Troubleshooting");
    setDescription (utf8 ("If something isn\xe2\x80\x99t working, start here. Problems come first, each with what to do."));
    // A fixed set of banners is created once and reused, so a new model only fills and shows as
    // many as it needs.
    for (int i = 0; i < maxIssues; ++i)
    {
        issues.push_back (std::make_unique<Banner>());
        // Captures the position, not the issue. issuePressed looks the issue up at the press and
        // so acts on the model shown at that time.
        issues.back()->onAction = [this, i] { issuePressed (i); };
        addToContent (*issues.back(), false);
    }
    noProblems.setContent (0, "No problems found. Everything is working.", {}, {});
    addToContent (noProblems);

    styleLineLabel (connectionSection, headingFont(), TextRole::primary);
    setText (connectionSection, "Live connection");
    styleLineLabel (productsSection, headingFont(), TextRole::primary);
    setText (productsSection, "Products");
    addToContent (connectionSection);
    addToContent (productsSection);
    addToContent (connectionFrame);
    addToContent (productsFrame);
    const char* names[4] = { "Ableton Live", "Vexmora device", "ALIGN", "EDIT" };
    for (int i = 0; i < 4; ++i)
    {
        styleLineLabel (lines[i].label, emphasisFont(), TextRole::primary);
        setText (lines[i].label, names[i]);
        auto& frame = i < 2 ? connectionFrame : productsFrame;
        frame.addAndMakeVisible (lines[i].label);
        frame.addAndMakeVisible (lines[i].badge);
    }

    // The boxes go in before the texts and buttons that layoutContent places over them, as JUCE
    // paints later siblings in front.
    addToContent (storageBox);
    addToContent (supportBox);
    styleLineLabel (storageHeader, captionFont(), TextRole::tertiary);
    setText (storageHeader, "AUDIO FILES");
    styleWrappedLabel (headline, bannerTitleFont(), TextRole::primary);
    styleWrappedLabel (explanation, bodyFont(), TextRole::secondary);
    styleWrappedLabel (detail, bodyFont(), TextRole::warning);
    reveal.setSmall (true);
    reveal.setTooltip ("Shows the folder where Vexmora keeps audio files.");
    reveal.onClick = [this] { if (onRevealAudioFiles) onRevealAudioFiles(); };
    // The disclosure reserves no space of its own. The category rows are separate components that
    // layoutContent places below it, which is why the toggle has to show or hide them itself.
    breakdown.setFixedContentHeight (0);
    breakdown.onToggle = [this] {
        // Visibility comes first, because the layout makes room only for visible rows.
        refreshCategoryVisibility();
        relayout();
    };
    for (auto* c : std::initializer_list<juce::Component*> { &storageHeader, &headline, &explanation, &reveal, &breakdown })
        addToContent (*c);
    addToContent (detail, false);
    for (auto& category : categories)
    {
        styleLineLabel (category.name, bodyFont(), TextRole::primary);
        styleLineLabel (category.size, bodyFont(), TextRole::primary);
        styleEllipsizedLabel (category.explanation, bodyFont(), TextRole::secondary);
        for (auto* label : { &category.name, &category.size, &category.explanation })
            addToContent (*label, false);
    }

    styleLineLabel (supportHeader, captionFont(), TextRole::tertiary);
    setText (supportHeader, "SUPPORT");
    styleLineLabel (needHelp, bannerTitleFont(), TextRole::primary);
    setText (needHelp, "Need help?");
    styleWrappedLabel (sentence, bodyFont(), TextRole::secondary);
    setText (sentence, "Copy the report and send it to " + supportEmailAddress() + ".");
    email.setButtonText (supportEmailAddress());
    email.setURL (juce::URL ("mailto:" + supportEmailAddress()));
    styleLink (email, juce::Justification::centredLeft);
    // Must follow styleLink, which would put the normal text font back.
    email.setFont (emphasisFont(), false, juce::Justification::centredLeft);
    copy.setSmall (true);
    copy.setTooltip ("Copies details about your setup for Vexmora support. No audio is included.");
    copy.onClick = [this] {
        if (! onCopySupportReport)
            return;
        // Say what happened: the report may not have reached the clipboard.
        const bool ok = onCopySupportReport();
        setText (copied, ok ? "Support report copied." : "The support report could not be copied. Try again.");
        setTextRole (copied, ok ? TextRole::success : TextRole::error);
        // The line stays visible once shown, and a later copy replaces its text and colour.
        copied.setVisible (true);
        relayout();
    };
    styleWrappedLabel (copied, bodyFont(), TextRole::success);
    for (auto* c : std::initializer_list<juce::Component*> { &supportHeader, &needHelp, &sentence, &email, &copy })
        addToContent (*c);
    addToContent (copied, false);

    technical.setTooltip ("Details for support. You don't need them to use Vexmora.");
    technical.headerButton().setTooltip ("Details for support. You don't need them to use Vexmora.");
    // Equals the height layoutContent gives the field. The field is a sibling laid over this
    // reserved space, so the two numbers must change together.
    technical.setFixedContentHeight (140);
    technical.onToggle = [this] {
        field.setVisible (technical.isExpanded());
        relayout();
    };
    // Set before the first reconfigure, so the field's editor gets these settings from the start.
    field.configure = [this] (juce::TextEditor& editor) { configureField (editor); };
    field.reconfigure();
    addToContent (technical);
    addToContent (field, false);
    // Fills the page from empty models, so it shows a complete state before the owner delivers
    // real data.
    setModel (DiagnosticsModel());
    setStorage (StorageModel());
}

// Reached through field.configure, so what is set here is applied again when restyle calls
// reconfigure, including the editor's colours.
void DiagnosticsPage::configureField (juce::TextEditor& editor)
{
    editor.setMultiLine (true, true);
    editor.setReadOnly (true);
    editor.setCaretVisible (false);
    editor.setScrollbarsShown (true);
    editor.setFont (monospacedFont());
    styleTextEditor (editor);
}

// Shows at most maxIssues issues in the order of the model and leaves out the rest. The count kept
// in issuesInUse is what the layout, the press handler and the unfinished lines go by.
void DiagnosticsPage::setModel (const DiagnosticsModel& model)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    stored = model;
    issuesInUse = juce::jmin ((int) stored.issues.size(), maxIssues);
    for (int i = 0; i < maxIssues; ++i)
    {
        auto& banner = *issues[(size_t) i];
        banner.setVisible (i < issuesInUse);
        if (i >= issuesInUse)
            continue;
        const auto& issue = stored.issues[(size_t) i];
        banner.setContent (issue.tone, issue.title, issue.detail, {});
        banner.setAction (issue.actionLabel, issue.clearsUnfinishedChanges, issue.actionTooltip);
    }
    noProblems.setVisible (issuesInUse == 0);
    lines[0].badge.setBadge (stored.liveState, stored.liveOk ? 0 : 2);
    lines[1].badge.setBadge (stored.deviceState, stored.deviceOk ? 0 : 1);
    lines[2].badge.setBadge (stored.alignState, stored.alignTone);
    lines[3].badge.setBadge (stored.editState, stored.editTone);
    // Has to come after the loop, which has just written the plain issue detail into the banners
    // that should list the unfinished changes.
    refreshUnfinishedLines();
    relayout();
}

// Joins data from two setters: the issues come with setModel and the unfinished changes with
// setStorage. Both call this, so the result is the same whichever arrives last.
void DiagnosticsPage::refreshUnfinishedLines()
{
    juce::StringArray shown;
    // Lists at most four changes: seven give the first four and then "and 3 more".
    for (int i = 0; i < juce::jmin (4, unfinished.size()); ++i)
        shown.add (unfinished[i]);
    if (unfinished.size() > 4)
        shown.add ("and " + juce::String (unfinished.size() - 4) + " more");
    for (int i = 0; i < issuesInUse; ++i)
        if (stored.issues[(size_t) i].clearsUnfinishedChanges)
            issues[(size_t) i]->setDetail (shown.joinIntoString ("\n"));
}

void DiagnosticsPage::issuePressed (int index)
{
    // Guards against a press on a banner that a newer, shorter model has taken out of use.
    if (index >= issuesInUse)
        return;
    const auto& issue = stored.issues[(size_t) index];
    // One action runs per press. Revealing the EDIT Bridge is tested first, then going to a page,
    // and clearing runs only for an issue marked for it.
    if (issue.actionRevealsEditBridge)
    {
        if (onRevealEditBridge)
            onRevealEditBridge();
    }
    else if (! issue.clearsUnfinishedChanges)
    {
        if (onNavigate)
            onNavigate (issue.actionPage);
    }
    else if (onClearUnfinishedChanges)
        onClearUnfinishedChanges();
}

// Copies the figures into the labels and keeps only the category count and the unfinished changes,
// not the model. Without figures the headline says so and the folder button is disabled, but an
// explanation, detail or categories in the model are still shown.
void DiagnosticsPage::setStorage (const StorageModel& model)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    setText (headline, model.available ? model.headline : juce::String ("Storage figures are unavailable."));
    setText (explanation, model.explanation.isNotEmpty() ? model.explanation
                                                         : juce::String ("Older Live Sets can still use these files, so Vexmora never deletes them."));
    setText (detail, model.detail);
    detail.setVisible (model.detail.isNotEmpty());
    // Rows beyond the model's categories are emptied below and stay hidden. Categories beyond
    // maxCategories are not shown.
    categoriesInUse = juce::jmin ((int) model.categories.size(), maxCategories);
    for (int i = 0; i < maxCategories; ++i)
    {
        auto& row = categories[i];
        if (i < (int) model.categories.size())
        {
            const auto& c = model.categories[(size_t) i];
            setText (row.name, c.name);
            setText (row.size, c.size);
            setText (row.explanation, c.explanation);
            // The layout may cut the explanation short, so its tooltip carries the whole text.
            row.explanation.setTooltip (c.explanation);
            setTextRole (row.name, c.highlighted ? TextRole::warning : TextRole::primary);
        }
        else
        {
            for (auto* label : { &row.name, &row.size, &row.explanation })
                setText (*label, {});
        }
    }
    refreshCategoryVisibility();
    reveal.setEnabled (model.available);
    // Must be stored before the refresh below, which reads it.
    unfinished = model.unfinishedChanges;
    refreshUnfinishedLines();
    relayout();
}

// A row needs both an open breakdown and a category to show, so this runs when either changes. The
// layout later tests only the name label, which works because the three labels of a row switch
// together.
void DiagnosticsPage::refreshCategoryVisibility()
{
    for (int i = 0; i < maxCategories; ++i)
    {
        const bool shown = breakdown.isExpanded() && i < categoriesInUse;
        for (auto* label : { &categories[i].name, &categories[i].size, &categories[i].explanation })
            label->setVisible (shown);
    }
}

void DiagnosticsPage::setTechnicalDetails (const juce::String& text)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    field.setText (text);
}

void DiagnosticsPage::setFieldLive (bool live)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    field.setLive (live);
}

void DiagnosticsPage::restyle()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    for (auto& banner : issues)
        banner->restyle();
    noProblems.restyle();
    for (auto& line : lines)
        line.badge.applyTone();
    // The same pair of calls as in the constructor, in the same order, to pick up the new palette
    // and keep the emphasis font.
    styleLink (email, juce::Justification::centredLeft);
    email.setFont (emphasisFont(), false, juce::Justification::centredLeft);
    field.reconfigure();
    restyleBase();
}

// Places the page from top to bottom: issues, the two status frames, two boxes side by side and
// the technical details. It relies on visibility and counts set earlier and changes neither, so it
// can run any number of times.
int DiagnosticsPage::layoutContent (juce::Rectangle<int> area, bool apply)
{
    const int x = area.getX(), w = area.getWidth();
    int y = area.getY();
    // Either the single all-clear banner or the issues in use, with 12 pixels between them and
    // none after the last.
    if (issuesInUse == 0)
        y = place (noProblems, x, y, w, noProblems.getHeightForWidth (w), apply);
    else
        for (int i = 0; i < issuesInUse; ++i)
            y = place (*issues[(size_t) i], x, y, w, issues[(size_t) i]->getHeightForWidth (w), apply) + (i + 1 < issuesInUse ? 12 : 0);
    y += 24;

    // Measures all the listed texts rather than those on show, so the badges start at the same x
    // in both frames and do not move when a state changes. A longer new state text belongs in this
    // list, or the column will be too narrow for it.
    float widest = 0.0f;
    for (const char* s : { "Connected", "Not open", "Up to date", "Needs updating", "Not found", "Ready", "Needs a Plug-In",
                           "Plug-In problem", "Needs EDIT Bridge", "Needs attention", "Live not open" })
        widest = juce::jmax (widest, textWidth (labelFont(), s));
    const int statusColumn = (int) std::ceil (widest) + 28 + 16;
    for (int section = 0; section < 2; ++section)
    {
        auto& label = section == 0 ? connectionSection : productsSection;
        auto& frame = section == 0 ? connectionFrame : productsFrame;
        place (label, x, y, w, ceilHeight (label) + 2, apply);
        // Uses the label height without the 2 extra pixels given to the label itself, so the
        // visible gap to the frame is 12.
        const int frameTop = y + 14 + ceilHeight (label);
        for (int i = 0; i < 2; ++i)
        {
            auto& line = lines[section * 2 + i];
            place (line.label, 16, i * 44, w - statusColumn - 32, 44, apply);
            place (line.badge, w - statusColumn, i * 44 + 10, line.badge.getIdealWidth(), 24, apply);
        }
        if (apply)
        {
            frame.setBounds (x, frameTop, w, 88);
            frame.setRowRules ({ 44 });
        }
        y = frameTop + 88 + 24;
    }

    // Two columns with a gap of 16. At w = 801, c is 392 and the right box takes the odd pixel:
    // 801 - 392 - 16 = 393.
    const int c = (w - 16) / 2;
    // Left box content.
    const int lx = x + 16, lw = c - 32;
    // The left and right contents run down separately in ly and ry from the same top, each 16
    // pixels inside its box.
    int ly = y + 16;
    ly = place (storageHeader, lx, ly, lw, ceilHeight (storageHeader) + 2, apply);
    ly = place (headline, lx, ly + 8, lw, textHeightForWidth (headline, headline.getText(), lw), apply);
    ly = place (explanation, lx, ly + 8, lw, textHeightForWidth (explanation, explanation.getText(), lw), apply);
    if (detail.isVisible())
        ly = place (detail, lx, ly + 8, lw, textHeightForWidth (detail, detail.getText(), lw), apply);
    ly = place (reveal, lx, ly + 12, reveal.getIdealWidth(), reveal.getPreferredHeight(), apply);
    ly = place (breakdown, lx, ly + 8, lw, breakdown.getPreferredHeight(), apply);
    // Names and sizes keep their whole text (up to half and a quarter of the width); the
    // explanation takes the rest and is cut with its tooltip.
    int nameW = lw * 2 / 5, sizeW = lw / 5;
    // One pass over the visible rows finds shared widths, so the columns line up. At lw = 360
    // names start at 144 and may grow to 180, sizes start at 72 and may grow to 90, which leaves
    // the explanation at least 90.
    for (auto& row : categories)
        if (row.name.isVisible())
        {
            nameW = juce::jmax (nameW, juce::jmin (lw / 2, labelTextWidth (row.name)));
            sizeW = juce::jmax (sizeW, juce::jmin (lw / 4, labelTextWidth (row.size)));
        }
    for (int i = 0; i < maxCategories; ++i)
    {
        auto& row = categories[i];
        if (! row.name.isVisible())
            continue;
        const int rh = ceilHeight (row.name) + row.name.getBorderSize().getTopAndBottom();
        place (row.name, lx, ly, nameW, rh, apply);
        place (row.size, lx + nameW, ly, sizeW, rh, apply);
        place (row.explanation, lx + nameW + sizeW, ly, lw - nameW - sizeW, rh, apply);
        ly += rh + 2;
    }
    // Right box content.
    const int rx = x + c + 32, rw = w - c - 48;
    // Here rx is past the left box, the gap of 16 and the right box's margin of 16; rw leaves out
    // the same gap and both margins.
    int ry = y + 16;
    ry = place (supportHeader, rx, ry, rw, ceilHeight (supportHeader) + 2, apply);
    const int helpHeight = ceilHeight (needHelp) + 2;
    ry = place (needHelp, rx, ry + 8, rw, helpHeight, apply);
    ry = place (sentence, rx, ry + 8, rw, textHeightForWidth (sentence, sentence.getText(), rw), apply);
    // Keeps the clickable area close to the length of the address instead of the whole column, and
    // inside the column when the text is too long.
    const int linkWidth = juce::jmin (rw, (int) std::ceil (textWidth (emphasisFont(), email.getButtonText())) + 8);
    // Shifted by the sentence label's left border, so the address starts directly below the
    // sentence's text.
    ry = place (email, rx + sentence.getBorderSize().getLeft(), ry + 8, linkWidth, helpHeight, apply);
    ry = place (copy, rx, ry + 12, copy.getIdealWidth(), copy.getPreferredHeight(), apply);
    if (copied.isVisible())
        ry = place (copied, rx, ry + 8, rw, textHeightForWidth (copied, copied.getText(), rw), apply);

    // Known only after both columns are laid out. The taller one decides, so the boxes end level:
    // with y = 300, ly = 520 and ry = 480 both are 520 - 300 + 16 = 236 high.
    const int boxHeight = juce::jmax (ly, ry) - y + 16;
    place (storageBox, x, y, c, boxHeight, apply);
    place (supportBox, x + c + 16, y, w - c - 16, boxHeight, apply);
    y += boxHeight + 24;

    const int disclosureTop = y;
    y = place (technical, x, y, w, technical.getPreferredHeight(), apply);
    // The field lies inside the space already counted in the disclosure's preferred height, so y
    // does not move on again.
    if (technical.isExpanded())
        place (field, x, disclosureTop + 40, w, 140, apply);
    return y;
}

//==============================================================================
UpdatesPage::UpdatesPage() : notes (utf8 ("What's new"), AbletonButton::link), check ("Check for updates", AbletonButton::secondary)
{
    setTitle ("Updates");
    setDescription ("Vexmora checks for updates once a day. An update includes Vexmora, its Live device and the EDIT Bridge, so they keep working together.");
    // Set once, as setState changes only the banner's content and visibility.
    banner.setAction ("Download", true, "Opens the page where you download your purchases, in your browser. Nothing installs by itself.");
    banner.onAction = [this] { if (onOpenDownloadPage) onOpenDownloadPage(); };
    notes.setSmall (true);
    notes.setTooltip ("Opens the release notes in your browser.");
    notes.onClick = [this] { if (onOpenReleaseNotes) onOpenReleaseNotes(); };
    check.setSmall (true);
    check.setTooltip ("Checks now whether a newer Vexmora is available. Nothing is downloaded or installed.");
    check.onClick = [this] { if (onCheckForUpdates) onCheckForUpdates(); };
    styleLineLabel (installed, captionFont(), TextRole::tertiary);
    setText (installed, "INSTALLED");
    styleLineLabel (version, bannerTitleFont(), TextRole::primary);
    setText (version, "Vexmora " + productVersion());
    styleWrappedLabel (status, bodyFont(), TextRole::secondary);
    beta.setBadge ("Beta", 3);
    addToContent (banner, false);
    addToContent (notes, false);
    addToContent (frame);
    for (auto* c : std::initializer_list<juce::Component*> { &installed, &version, &status, &beta, &check })
        frame.addAndMakeVisible (*c);
    // Must come after the loop, which makes every child visible. A version that is not a beta
    // hides the badge again.
    beta.setVisible (isBetaVersion (productVersion()));
    setState (UpdateStatusModel());
}

// Derives the whole page from the model: the status line, the busy button, the banner and the
// notes link. The banner and the link show only when an update is available, and the link also
// needs notes to open.
void UpdatesPage::setState (const UpdateStatusModel& model)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    stored = model;
    // The owner can supply the clock, which makes the status line repeatable; without one the
    // system time is used.
    const auto now = clock ? clock() : juce::Time::currentTimeMillis();
    setText (status, updateStatusLine (stored, now));
    // An empty line is hidden so that the layout gives it no height.
    status.setVisible (status.getText().isNotEmpty());
    check.setBusy (stored.checking, utf8 ("Checking\xe2\x80\xa6"));
    const bool available = stored.state == UpdateState::updateAvailable;
    banner.setVisible (available);
    notes.setVisible (available && stored.hasNotes);
    // Otherwise the banner keeps its old content, which does not matter while it is hidden.
    if (available)
        banner.setContent (4, updateBannerTitle (stored), updateBannerMessage (stored), stored.requirements);
    relayout();
}

void UpdatesPage::restyle()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    banner.restyle();
    beta.applyTone();
    restyleBase();
}

int UpdatesPage::layoutContent (juce::Rectangle<int> area, bool apply)
{
    const int x = area.getX(), w = area.getWidth();
    int y = area.getY();
    if (banner.isVisible())
    {
        y = place (banner, x, y, w, banner.getHeightForWidth (w), apply);
        if (notes.isVisible())
            y = place (notes, x, y + 8, notes.getIdealWidth(), notes.getPreferredHeight(), apply);
        y += 16;
    }
    const int t = ceilHeight (installed) + 2;
    const int f = juce::jmax (24, ceilHeight (version) + 2);
    // The button's width plus 48: margins of 16 at both sides and a gap of 16 before the button.
    const int statusWidth = w - check.getIdealWidth() - 48;
    const int m = status.isVisible() ? textHeightForWidth (status, status.getText(), statusWidth) : 0;
    // The 46 is 16 above, 8 between heading and version, 6 before the status and 16 below. Without
    // a status the 6 goes and 40 remains. These numbers must agree with the bounds set below.
    const int frameHeight = t + f + (m > 0 ? m + 46 : 40);
    if (apply)
    {
        frame.setBounds (x, y, w, frameHeight);
        installed.setBounds (16, 16, w / 2, t);
        const int vw = labelTextWidth (version);
        // The version is centred in a line of height f, which is at least 24 so that the badge
        // fits beside it. The badge then takes its position from the version's bounds and so has
        // to be placed second.
        version.setBounds (16, t + 24 + (f - (ceilHeight (version) + 2)) / 2, vw, ceilHeight (version) + 2);
        beta.setBounds (version.getRight() + 12, version.getBounds().getCentreY() - 12, beta.getIdealWidth(), 24);
        status.setBounds (16, t + f + 30, juce::jmax (0, statusWidth), m);
        check.setBounds (w - 16 - check.getIdealWidth(), (frameHeight - check.getPreferredHeight()) / 2, check.getIdealWidth(),
                         check.getPreferredHeight());
    }
    return y + frameHeight;
}

//==============================================================================
AboutPage::AboutPage()
{
    setTitle ("About");
    setDescription ("Tools that keep vocal work inside Ableton Live.");
    styleLineLabel (name, bannerTitleFont(), TextRole::primary);
    setText (name, "Vexmora");
    styleLineLabel (version, bodyFont(), TextRole::secondary);
    setText (version, "Version " + productVersion());
    badge.setBadge (isBetaVersion (productVersion()) ? "Beta" : "Release", 3);
    addToContent (top);
    addToContent (frame);
    for (auto* c : std::initializer_list<juce::Component*> { &name, &version, &badge })
        top.addAndMakeVisible (*c);
    // The labels are matched by index with the controls array in layoutContent, so a new row has
    // to go into both at the same place.
    const char* labels[4] = { "Website", "Support", "Replies", "Third-party software" };
    for (int i = 0; i < 4; ++i)
    {
        styleLineLabel (rowLabels[i], emphasisFont(), TextRole::primary);
        setText (rowLabels[i], labels[i]);
        frame.addAndMakeVisible (rowLabels[i]);
    }
    website.setButtonText ("Vexmora");
    website.setURL (juce::URL (productWebsite()));
    support.setButtonText (supportEmailAddress());
    support.setURL (juce::URL ("mailto:" + supportEmailAddress()));
    notices.setButtonText ("View notices");
    notices.setTooltip ("Opens the licences of the software Vexmora is built with.");
    // The result is dropped, so a missing file leaves the press without effect.
    notices.onClick = [] { openNotices(); };
    for (auto* link : { &website, &support, &notices })
    {
        styleLink (*link, juce::Justification::centredRight);
        frame.addAndMakeVisible (*link);
    }
    styleLineLabel (replies, textFont(), TextRole::secondary, juce::Justification::centredRight);
    setText (replies, "We usually reply within 48 hours.");
    frame.addAndMakeVisible (replies);
}

// Looks beside the running executable and returns false when the file is not there or the system
// could not open it.
bool AboutPage::openNotices()
{
    const auto file = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("THIRD-PARTY-NOTICES.txt");
    return file.existsAsFile() && file.startAsProcess();
}

void AboutPage::restyle()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    badge.applyTone();
    // The links hold a copy of the palette colour and must be styled again. The labels and frames
    // are left to restyleBase.
    for (auto* link : { &website, &support, &notices })
        styleLink (*link, juce::Justification::centredRight);
    restyleBase();
}

int AboutPage::layoutContent (juce::Rectangle<int> area, bool apply)
{
    const int x = area.getX(), w = area.getWidth();
    const int nameHeight = ceilHeight (name) + 2, line = juce::jmax (24, nameHeight);
    const int versionHeight = ceilHeight (version) + 2;
    // The 36 is 16 above, 4 between the name line and the version, and 16 below, which matches the
    // version's top at line + 20.
    const int topHeight = line + versionHeight + 36;
    int y = area.getY();
    if (apply)
    {
        top.setBounds (x, y, w, topHeight);
        // The badge follows the name at 12 pixels, so the name is measured first. Both are centred
        // in the same line, which is at least as high as the 24 pixel badge.
        const int nw = labelTextWidth (name);
        name.setBounds (16, 16 + (line - nameHeight) / 2, nw, nameHeight);
        badge.setBounds (16 + nw + 12, 16 + (line - 24) / 2, badge.getIdealWidth(), 24);
        version.setBounds (16, line + 20, juce::jmax (0, w - 32), versionHeight);
    }
    y += topHeight + 24;
    juce::Component* controls[4] = { &website, &support, &replies, &notices };
    if (apply)
    {
        frame.setBounds (x, y, w, 4 * 44);
        // Rules lie between the four rows of 44 pixels, at 44, 88 and 132, with none at the outer
        // edges.
        frame.setRowRules ({ 44, 88, 132 });
        for (int i = 0; i < 4; ++i)
        {
            rowLabels[i].setBounds (16, i * 44, w / 3, 44);
            controls[i]->setBounds (w / 3, i * 44, juce::jmax (0, w - w / 3 - 16), 44);
        }
    }
    // The frame's height is fixed at 4 * 44 = 176, so the result does not depend on apply.
    return y + 4 * 44;
}
} // namespace vexmora::ui
