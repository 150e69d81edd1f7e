/*
 * Builds the ALIGN or EDIT status page once and then drives it from one stored model. The
 * constructor creates all the child components, including the most clip rows the page can show,
 * and ends by applying a closed Live and an empty model so the first layout starts from a defined
 * state. After that the setters only change texts, visibility and enablement and then ask for a
 * new layout where sizes may differ. layoutContent reads that visibility back to decide what takes
 * up space.
 */
#include "ui/activity-page.h"

#include "platform/thread-check.h"
#include "ui/theme.h"

namespace vexmora::ui
{
ActivityPage::ActivityPage (bool align)
    : isAlign (align), openPanel (align ? "Open ALIGN panel" : "Open EDIT panel", AbletonButton::secondary),
      details ("More details")
{
    setTitle (isAlign ? "ALIGN" : "EDIT");
    setDescription (isAlign ? "What ALIGN is doing in your Live Set. You work on the ALIGN panel in Live."
                            : "What EDIT is doing in your Live Set. You work on the EDIT panel in Live.");
    setHeaderActions ({ &openPanel });
    openPanel.onClick = [this] {
        if (onOpenPanel)
            onOpenPanel();
    };

    // Reads stored when the button is pressed, so a later setModel needs no new callback.
    // Revealing the EDIT Bridge wins over going to a page.
    auto bannerAction = [this] {
        if (stored.actionRevealsEditBridge)
        {
            if (onRevealEditBridge)
                onRevealEditBridge();
        }
        else if (onNavigate)
            onNavigate (stored.actionPage);
    };
    banner.onAction = bannerAction;

    styleLineLabel (section, headingFont(), TextRole::primary);
    section.setText (isAlign ? "Clips" : "Clip", juce::dontSendNotification);
    styleLineLabel (integration, bodyFont(), TextRole::secondary, juce::Justification::centredRight);
    integration.setInterceptsMouseClicks (true, false); // for its tooltip

    if (isAlign)
    {
        // The order is fixed: firstRow, secondRow and extraRow find their rows by position, with
        // Guide at 0, Dub at 1 and "Dub 2" at 2, which is extraRow (0).
        rows.push_back (std::make_unique<ClipRow> ("Guide", "No Guide clip yet"));
        rows.push_back (std::make_unique<ClipRow> ("Dub", "No Dub clip yet"));
        // The 15 extra rows exist from the start, so references handed out by extraRow stay valid
        // and setClipRowCount only shows or hides them.
        for (int n = 2; n <= 16; ++n)
            rows.push_back (std::make_unique<ClipRow> ("Dub " + juce::String (n), juce::String()));
    }
    else
    {
        rows.push_back (std::make_unique<ClipRow> ("Clip", "No clip open in EDIT yet"));
    }
    // The Guide row alone goes without the accent, which sets it apart from the dubs.
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i]->setAccent (! (isAlign && i == 0));

    styleLineLabel (bridgeLabel, emphasisFont(), TextRole::primary);
    bridgeLabel.setText ("EDIT Bridge", juce::dontSendNotification);

    details.setTooltip ("Shows extra details for support.");
    details.headerButton().setTooltip ("Shows extra details for support.");
    details.onToggle = [this] { relayout(); };

    addToContent (banner, false);
    addToContent (errorBox, false);
    addToContent (steps, true);
    addToContent (section, true);
    addToContent (integration, true);
    addToContent (frame, true);
    // Added hidden, as the extra ALIGN rows must stay out of the layout until setClipRowCount
    // shows them.
    for (size_t i = 0; i < rows.size(); ++i)
        frame.addChildComponent (*rows[i]);
    rows[0]->setVisible (true);
    if (isAlign)
        rows[1]->setVisible (true);
    else
    {
        frame.addAndMakeVisible (bridgeLabel);
        frame.addAndMakeVisible (bridge);
    }
    addToContent (details, false);
    setLiveOpen (false);
    // Comes last because it touches the children added above and triggers a layout.
    setModel (ActivityModel());
}

void ActivityPage::setModel (const ActivityModel& model)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    stored = model;
    // A blocked model takes its banner kind from the model, while one that only needs attention
    // uses kind 1. When both are set, blocked wins.
    const bool showBanner = stored.blocked || stored.needsAttention;
    banner.setVisible (showBanner);
    if (showBanner)
    {
        banner.setContent (stored.blocked ? (int) stored.bannerKind : 1, stored.headline, {}, {});
        banner.setAction (stored.actionLabel, false, stored.actionTooltip);
    }
    errorBox.setVisible (stored.lastError.isNotEmpty());
    if (stored.lastError.isNotEmpty())
    {
        // A time of zero or less counts as unknown and leaves the error without a time; otherwise
        // it is the time of day with seconds, without a date.
        const auto time = stored.lastErrorTime > 0 ? juce::Time (stored.lastErrorTime).toString (false, true, true, true) : juce::String();
        errorBox.setContent (2, stored.lastError, {}, time);
    }
    steps.setVisible (! stored.blocked);
    steps.setSteps (stored.steps);
    // With needsAttention the headline already stands in the banner, so the summary is left empty
    // rather than saying it twice.
    steps.setSummary (stored.needsAttention ? juce::String() : stored.headline, false);
    steps.setDetail (stored.panelStatus, stored.panelMatches);

    auto line = stored.integrationName;
    // The version is added only when the name does not contain it: "Tool 2" with version "2" stays
    // "Tool 2", while "Tool" becomes "Tool · 2".
    if (line.isNotEmpty() && stored.integrationVersion.isNotEmpty() && ! line.contains (stored.integrationVersion))
        line << juce::String::fromUTF8 (" \xc2\xb7 ") << stored.integrationVersion;
    integration.setText (line, juce::dontSendNotification);
    integration.setTooltip (line);

    // The badge is a child of the frame on the EDIT page only.
    if (! isAlign)
        bridge.setBadge (stored.bridgeState, stored.bridgeTone);

    details.setContentText (stored.technicalDetails);
    details.setVisible (stored.technicalDetails.isNotEmpty());
    relayout();
}

// Counts only the rows after Dub and clamps the request: 20 becomes 15 on ALIGN, and any count
// becomes 0 on EDIT, which has no extra rows. An unchanged count returns early and saves a layout.
void ActivityPage::setClipRowCount (int count)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    const int clamped = juce::jlimit (0, extraRowCount(), count);
    if (clamped == visibleExtra)
        return;
    visibleExtra = clamped;
    for (int i = 0; i < extraRowCount(); ++i)
        extraRow (i).setVisible (i < visibleExtra);
    relayout();
}

void ActivityPage::setLiveOpen (bool open)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    openPanel.setEnabled (open);
    if (! open)
        openPanel.setTooltip ("Open Ableton Live first");
    else
        openPanel.setTooltip (isAlign ? "Brings the ALIGN panel in Live to the front." : "Brings the EDIT panel in Live to the front.");
}

void ActivityPage::restyle()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    banner.restyle();
    errorBox.restyle();
    steps.restyle();
    bridge.applyTone();
    for (auto& row : rows)
        row->restyle();
    restyleBase();
}

// Runs the same arithmetic with and without apply, so the height it returns when only measuring
// matches what a placing pass uses. Keep each y step outside the apply blocks.
int ActivityPage::layoutContent (juce::Rectangle<int> area, bool apply)
{
    const int x = area.getX(), w = area.getWidth();
    int y = area.getY();
    for (auto* box : { &banner, &errorBox })
        if (box->isVisible())
        {
            const int h = box->getHeightForWidth (w);
            if (apply)
                box->setBounds (x, y, w, h);
            y += h + 24;
        }
    if (steps.isVisible())
    {
        const int h = steps.getHeightForWidth (w);
        if (apply)
            steps.setBounds (x, y, w, h);
        y += h + 24;
    }
    const int h = (int) std::ceil (section.getFont().getHeight());
    // The integration text gets at most half the width. At w = 600 a 400 pixel text is cut to 300,
    // and the section title keeps 600 - 300 - 16 = 284.
    const int lineWidth = juce::jmin (labelTextWidth (integration), w / 2);
    if (apply)
    {
        integration.setBounds (x + w - lineWidth, y, lineWidth, h + 2);
        section.setBounds (x, y, juce::jmax (0, w - lineWidth - 16), h + 2);
    }
    y += h + 14;

    const int frameTop = y;
    std::vector<int> rules;
    int rowY = 0;
    // Rows are children of the frame, so rowY counts from the frame's top. Hidden rows take no
    // space, and a rule goes above each visible row but the first.
    for (auto& row : rows)
    {
        if (! row->isVisible())
            continue;
        if (rowY > 0)
            rules.push_back (rowY);
        const int rh = row->getPreferredHeight();
        if (apply)
            row->setBounds (0, rowY, w, rh);
        rowY += rh;
    }
    if (! isAlign)
    {
        // The bridge line adds one more rule and 44 pixels, with its 24 pixel badge centred by 10
        // above and below.
        rules.push_back (rowY);
        if (apply)
        {
            bridgeLabel.setBounds (16, rowY, w / 2, 44);
            const int bw = bridge.getIdealWidth();
            bridge.setBounds (w - 16 - bw, rowY + 10, bw, 24);
        }
        rowY += 44;
    }
    if (apply)
    {
        frame.setBounds (x, frameTop, w, rowY);
        frame.setRowRules (rules);
    }
    y = frameTop + rowY;
    if (details.isVisible())
    {
        y += 16;
        const int dh = details.getPreferredHeight (w);
        if (apply)
            details.setBounds (x, y, w, dh);
        y += dh + 16;
    }
    return y;
}
} // namespace vexmora::ui
