/*
 * Builds and lays out the page that shows whether each product is ready, with a banner above a
 * two-row product table and a three-line connection table. The constructor creates the fixed parts
 * and ends by applying an empty model. From then on setModel() replaces the stored copy, refreshes
 * the texts, badges and buttons from it and asks for a new layout. Clicks read that same stored
 * copy and leave the page through its two callbacks. The layout routine either measures or places,
 * using the same arithmetic for both.
 */
#include "ui/overview-page.h"

#include "platform/thread-check.h"
#include "ui/theme.h"

namespace vexmora::ui
{
OverviewPage::OverviewPage()
{
    setTitle ("Overview");
    setDescription ("Your Vexmora products and whether they are ready to use in Live.");
    // The handlers look up the stored model when the click comes, so a new model changes what a
    // button does without wiring it again.
    banner.onAction = [this] { act (stored.actionRevealsEditBridge, stored.actionPage); };
    alignRow.button.onClick = [this] { act (stored.align.actionRevealsEditBridge, stored.align.actionPage); };
    editRow.button.onClick = [this] { act (stored.edit.actionRevealsEditBridge, stored.edit.actionPage); };

    styleLineLabel (productsLabel, headingFont(), TextRole::primary);
    productsLabel.setText ("Products", juce::dontSendNotification);
    styleWrappedLabel (productsNote, bodyFont(), TextRole::secondary);
    productsNote.setText ("Each product works from its own panel in Live.", juce::dontSendNotification);
    styleLineLabel (productHeader, labelFont(), TextRole::tertiary);
    productHeader.setText ("Product", juce::dontSendNotification);
    styleLineLabel (statusHeader, labelFont(), TextRole::tertiary);
    statusHeader.setText ("Status", juce::dontSendNotification);
    styleLineLabel (connectionLabel, headingFont(), TextRole::primary);
    connectionLabel.setText ("Connection", juce::dontSendNotification);

    addToContent (banner);
    addToContent (productsLabel);
    addToContent (productsNote);
    addToContent (productsFrame);
    productsFrame.addAndMakeVisible (productHeader);
    productsFrame.addAndMakeVisible (statusHeader);
    for (auto* row : { &alignRow, &editRow })
    {
        styleLineLabel (row->name, bannerTitleFont(), TextRole::primary);
        // A tooltip appears only for a component that receives the mouse, and applyRow() puts the
        // full text in this label's tooltip.
        row->name.setInterceptsMouseClicks (true, false);
        styleWrappedLabel (row->tagline, bodyFont(), TextRole::secondary);
        row->tagline.setInterceptsMouseClicks (true, false);
        row->button.setSmall (true);
        productsFrame.addAndMakeVisible (row->mark);
        productsFrame.addAndMakeVisible (row->name);
        productsFrame.addAndMakeVisible (row->tagline);
        productsFrame.addAndMakeVisible (row->badge);
        // Added hidden; applyRow() shows the button once the model gives it a label.
        productsFrame.addChildComponent (row->button);
    }
    addToContent (connectionLabel);
    addToContent (connectionFrame);
    // The order is fixed by setModel(), which fills the badges by index: 0 for Live, 1 for the
    // device, 2 for the bridge.
    const char* names[3] = { "Ableton Live", "Vexmora device", "EDIT Bridge" };
    for (int i = 0; i < 3; ++i)
    {
        styleLineLabel (lines[i].label, emphasisFont(), TextRole::primary);
        lines[i].label.setText (names[i], juce::dontSendNotification);
        connectionFrame.addAndMakeVisible (lines[i].label);
        connectionFrame.addAndMakeVisible (lines[i].badge);
    }
    setModel (OverviewModel());
}

// Revealing the bridge takes precedence, and page is then ignored. A callback that isn't set makes
// the click do nothing.
void OverviewPage::act (bool revealsBridge, RuntimePage page)
{
    if (revealsBridge)
    {
        // The braces around this test matter: without them the else below would pair with it, and
        // ordinary navigation would never run.
        if (onRevealEditBridge)
            onRevealEditBridge();
    }
    else if (onNavigate)
        onNavigate (page);
}

void OverviewPage::applyRow (Row& row, const ProductRowModel& model)
{
    row.name.setText (model.name, juce::dontSendNotification);
    row.name.setTooltip (model.name);
    row.tagline.setText (model.tagline, juce::dontSendNotification);
    row.tagline.setTooltip (model.tagline);
    row.badge.setBadge (model.status, model.tone);
    row.button.setButtonText (model.actionLabel);
    row.button.setTooltip (model.actionTooltip);
    // An empty label is how a model says that the row has no action.
    row.button.setVisible (model.actionLabel.isNotEmpty());
    row.button.setStyle (model.actionPrimary ? AbletonButton::primary : AbletonButton::secondary);
}

void OverviewPage::setModel (const OverviewModel& model)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // Copied first, because everything below reads from the copy and later clicks depend on it.
    stored = model;
    banner.setContent (stored.bannerKind, stored.headline, stored.hint, {});
    banner.setAction (stored.actionLabel, true, stored.actionTooltip);
    applyRow (alignRow, stored.align);
    applyRow (editRow, stored.edit);
    lines[0].badge.setBadge (stored.liveState, stored.liveTone);
    lines[1].badge.setBadge (stored.deviceState, stored.deviceTone);
    lines[2].badge.setBadge (stored.bridgeState, stored.bridgeTone);
    banner.setTooltip (stored.connectionSummary);
    // New texts can wrap to more lines or need a wider badge, so the old positions no longer hold.
    relayout();
}

void OverviewPage::restyle()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    banner.restyle();
    for (auto* row : { &alignRow, &editRow })
    {
        row->badge.applyTone();
        row->mark.repaint();
    }
    for (auto& line : lines)
        line.badge.applyTone();
    restyleBase();
}

// With apply false nothing on the page moves and only the result counts. Both passes must compute
// the same heights, so each step that advances a position stays outside the apply blocks. The
// result is the bottom edge in the coordinates of area, not a height: it includes area.getY().
int OverviewPage::layoutContent (juce::Rectangle<int> area, bool apply)
{
    const int x = area.getX(), w = area.getWidth();
    const int b = banner.getHeightForWidth (w);
    if (apply)
        banner.setBounds (x, area.getY(), w, b);
    juce::Rectangle<int> rest (x, area.getY() + b + 24, w, area.getHeight());
    layoutSectionHeader (rest, productsLabel, &productsNote, {}, apply);
    const int frameTop = rest.getY() + 12;

    int buttonColumn = 0;
    {
        // Measures a fixed set of labels instead of the ones on show, so the columns stay put when
        // a row's action changes. The probe is small like the real buttons, or the widths would
        // differ.
        AbletonButton probe ({}, AbletonButton::secondary);
        probe.setSmall (true);
        for (const char* label : { "Show details", "Go to Plug-Ins", "Go to Troubleshooting", "Find EDIT Bridge" })
        {
            probe.setButtonText (label);
            buttonColumn = juce::jmax (buttonColumn, probe.getIdealWidth());
        }
    }
    float widestStatus = 0.0f;
    for (const char* status : { "Ready", "Needs a Plug-In", "Plug-In problem", "Needs EDIT Bridge", "Needs attention", "Live not open" })
        widestStatus = juce::jmax (widestStatus, textWidth (labelFont(), status));
    const int statusColumn = (int) std::ceil (widestStatus) + 28 + 16;
    // Left edge of the status column, inside the 16 pixel margins. With w = 700, a button column
    // of 150 and a status column of 135 it is 668 - 150 - 135 = 383. A narrow page can make it
    // negative, hence the clamps on the widths derived from it.
    const int s = (w > 32 ? w - 32 : 0) - buttonColumn - statusColumn; // relative to x
    if (apply)
    {
        productHeader.setBounds (16, 0, juce::jmax (0, s - 32), 36);
        statusHeader.setBounds (s, 0, statusColumn, 36);
    }
    int rowY = 36;
    std::vector<int> rules;
    // Name and tagline start at 68, so they end 16 pixels before the status column: with s = 383,
    // t is 299 and 68 + 299 = 367.
    const int t = juce::jmax (0, s - 84);
    for (auto* row : { &alignRow, &editRow })
    {
        if (row == &editRow)
            rules.push_back (rowY);
        const int n = (int) std::ceil (row->name.getFont().getHeight()) + row->name.getBorderSize().getTopAndBottom();
        const int gh = textHeightForWidth (row->tagline, row->tagline.getText(), t);
        // The 26 is the 2 pixel gap between name and tagline plus 12 above and 12 below. With n =
        // 20, a tagline of 32 gives 78, while one of 16 gives 62 and is raised to 64.
        const int rh = juce::jmax (n + gh + 26, 64);
        if (apply)
        {
            row->mark.setBounds (16, rowY + (rh - 36) / 2, 36, 36);
            const int nameTop = rowY + (rh - gh - n - 2) / 2;
            row->name.setBounds (68, nameTop, t, n);
            row->tagline.setBounds (68, nameTop + n + 2, t, gh);
            const int bw = row->badge.getIdealWidth();
            row->badge.setBounds (s, rowY + (rh - 24) / 2, bw, 24);
            const int buttonW = row->button.getIdealWidth(), buttonH = row->button.getPreferredHeight();
            // Buttons are aligned on the right margin; on a page too narrow for margins the left
            // edge is held at 16 instead.
            const int right = w > 32 ? w - 16 : 16 + buttonW;
            row->button.setBounds (right - buttonW, rowY + (rh - buttonH) / 2, buttonW, buttonH);
        }
        rowY += rh;
    }
    if (apply)
    {
        // By now rowY is the header plus both rows, which is the frame's full height. The children
        // were placed relative to the frame, so only the frame needs x and frameTop.
        productsFrame.setBounds (x, frameTop, w, rowY);
        productsFrame.setHeaderHeight (36);
        productsFrame.setRowRules (rules);
    }
    int y = frameTop + rowY + 24;
    const int fh = (int) std::ceil (connectionLabel.getFont().getHeight());
    if (apply)
        connectionLabel.setBounds (x, y, w, fh + 2);
    const int connectionTop = y + 14 + fh;
    std::vector<int> lineRules;
    for (int i = 0; i < 3; ++i)
    {
        if (i > 0)
            lineRules.push_back (i * 44);
        if (apply)
        {
            lines[i].label.setBounds (16, i * 44, juce::jmax (0, s - 32), 44);
            // A badge 24 high is centred in a line of 44 by the offset of 10, and sharing s lines
            // it up with the product badges above.
            lines[i].badge.setBounds (s, i * 44 + 10, lines[i].badge.getIdealWidth(), 24);
        }
    }
    if (apply)
    {
        connectionFrame.setBounds (x, connectionTop, w, 3 * 44);
        connectionFrame.setRowRules (lineRules);
    }
    return connectionTop + 3 * 44;
}
} // namespace vexmora::ui
