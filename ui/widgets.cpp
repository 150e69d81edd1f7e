/*
 * Draws and lays out the program's small custom controls and measures the text they hold. Setters
 * store content, then lay out or repaint. Painting reads the palette anew, so a theme change needs
 * a repaint, and labels, which store their colours, need those set again as well. The sizes that
 * controls report and the layout they perform use the same margins and text measuring, so a number
 * changed in one must be changed in the other. Controls do not resize themselves: after new
 * content the owner asks for the size again.
 */
#include "ui/widgets.h"

#include "platform/thread-check.h"
#include "ui/theme.h"

namespace vexmora::ui
{
namespace
{
constexpr float corner = 2.0f;

void styleLabel (juce::Label& label, const juce::Font& font, juce::Justification justification, int role)
{
    // The plain number is a TextRole value; the callers below pass 0 for primary, 1 for secondary
    // and 2 for tertiary text.
    styleLineLabel (label, font, (TextRole) role, justification);
}

// The rounded fill and outline of a badge or banner in its tone.
void paintChip (juce::Graphics& g, juce::Rectangle<float> b, const ChipColours& colours)
{
    g.setColour (colours.fill);
    g.fillRoundedRectangle (b, corner);
    g.setColour (colours.border);
    g.drawRoundedRectangle (b.reduced (0.5f), corner, 1.0f);
}

// Rounds up to whole pixels so that a line of text is not cut off: a font height of 15.2 gives 16.
int ceilHeight (const juce::Font& font)
{
    return (int) std::ceil (font.getHeight());
}
} // namespace

// Counts wrapped lines by laying the text out in the width left between the label's side borders,
// then adds the top and bottom borders and one spare pixel. Two lines of a font 15.6 high with
// borders of 1 above and below need 32 + 1 + 1 + 1 = 35. The label supplies only its font and
// borders, not the text. Empty text, or no width left between the borders, gives 0.
int textHeightForWidth (const juce::Label& label, const juce::String& text, int width)
{
    if (text.isEmpty())
        return 0;
    const auto border = label.getBorderSize();
    const int available = width - border.getLeftAndRight();
    if (available <= 0)
        return 0;
    const auto font = label.getFont();
    juce::GlyphArrangement glyphs;
    glyphs.addJustifiedText (font, text, 0.0f, 0.0f, (float) available, juce::Justification::topLeft);
    int lines = 0;
    float lastBaseline = -1.0e9f;
    for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
    {
        const float baseline = glyphs.getGlyph (i).getBaselineY();
        // Glyphs of one line share a baseline. A new line is counted when the baseline drops by
        // more than half a pixel, which absorbs rounding. The start value lies far above any real
        // baseline, so the first glyph opens the first line.
        if (baseline > lastBaseline + 0.5f)
        {
            ++lines;
            lastBaseline = baseline;
        }
    }
    // Text that yields no glyphs still takes one line.
    lines = juce::jmax (1, lines);
    return border.getTop() + (int) std::ceil (font.getHeight() * (float) lines) + border.getBottom() + 1;
}

void styleLineLabel (juce::Label& label, const juce::Font& font, TextRole role, juce::Justification justification)
{
    label.setFont (font);
    label.setJustificationType (justification);
    // At a scale of 1 the label does not squeeze its glyphs to fit, so text is drawn as wide as it
    // was measured.
    label.setMinimumHorizontalScale (1.0f);
    // Clicks and hovering go through to what lies behind, so a parent can show its own tooltip.
    label.setInterceptsMouseClicks (false, false);
    setTextRole (label, role);
}

// Widths above 640 are measured as 640, the widest text column of the banner and the step tracker
// too. In an area 800 wide the label has to be laid out 640 wide for this height to match.
int labelHeightForWidth (const juce::Label& label, int width)
{
    return textHeightForWidth (label, label.getText(), juce::jmin (width, 640));
}

// Includes the side borders and two spare pixels: text 50.3 wide with borders of 5 gives 51 + 10 +
// 2 = 63. Empty text gives 0, without borders.
int labelTextWidth (const juce::Label& label)
{
    if (label.getText().isEmpty())
        return 0;
    return (int) std::ceil (textWidth (label.getFont(), label.getText())) + label.getBorderSize().getLeftAndRight() + 2;
}

//==============================================================================
AbletonButton::AbletonButton (const juce::String& buttonText, int styleToUse) : juce::Button (buttonText), style (styleToUse)
{
    setButtonText (buttonText);
    setWantsKeyboardFocus (true);
    // The keyboard can reach the button, but a click leaves the focus where it was, so clicking
    // does not bring up the focus ring.
    setMouseClickGrabsKeyboardFocus (false);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    // The focus ring reaches 4 pixels outside the bounds, 3 of expansion plus half of its 2 pixel
    // stroke; clipping to the bounds would cut it away.
    setPaintingIsUnclipped (true);
}

void AbletonButton::setStyle (int newStyle)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (style != newStyle)
    {
        style = newStyle;
        repaint();
    }
}

void AbletonButton::setSmall (bool shouldBeSmall)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (small != shouldBeSmall)
    {
        small = shouldBeSmall;
        repaint();
    }
}

// Busy swaps the text, disables the button and runs the spinner; leaving it undoes all three. A
// call that changes nothing returns early, so setBusy (false) on an idle button does not enable
// one that was disabled for another reason.
void AbletonButton::setBusy (bool shouldBeBusy, const juce::String& busyText)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (shouldBeBusy == busy && (! shouldBeBusy || getButtonText() == busyText))
        return;
    if (shouldBeBusy)
    {
        // The idle text is taken only on entry. Going from "Export" to "Reading" and then to
        // "Writing" keeps "Export" as the text to restore; saving it on each call would store
        // "Reading" instead.
        if (! busy)
            idleText = getButtonText();
        busy = true;
        setButtonText (busyText.isNotEmpty() ? busyText : idleText);
        setEnabled (false);
        startTimer (30);
    }
    else
    {
        busy = false;
        stopTimer();
        if (idleText.isNotEmpty())
            setButtonText (idleText);
        setEnabled (true);
    }
    repaint();
}

juce::Font AbletonButton::buttonFont() const
{
    return small ? smallEmphasisFont() : emphasisFont();
}

int AbletonButton::getIdealWidth() const
{
    const auto shownText = busy && idleText.isNotEmpty() ? idleText : getButtonText();
    const auto font = buttonFont();
    // While busy the wider of the idle text and the shown text with its spinner decides.
    float width = textWidth (font, shownText);
    // An idle text 60 wide and a busy text 50 wide at the normal margin give max (60, 50 + 20) + 2
    // * 16 = 102 while busy and 92 while idle. The 20 is the spinner's share in paintButton.
    if (busy)
        width = juce::jmax (width, textWidth (font, getButtonText()) + 20.0f);
    const int margin = style == link ? 8 : (small ? 12 : 16);
    return (int) std::ceil (width) + 2 * margin;
}

void AbletonButton::timerCallback()
{
    // At 0.28 radians for each 30 ms tick a full turn takes about 22 ticks, or two thirds of a
    // second. Taking off a whole turn keeps the number small and leaves the arc where it was.
    spinnerAngle += 0.28f;
    if (spinnerAngle > juce::MathConstants<float>::twoPi)
        spinnerAngle -= juce::MathConstants<float>::twoPi;
    repaint();
}

void AbletonButton::paintButton (juce::Graphics& g, bool hovered, bool pressed)
{
    const auto& p = currentPalette();
    const auto b = getLocalBounds().toFloat();
    const bool enabled = isEnabled();
    juce::Colour fill, outline, textColour;
    // A disabled primary button takes the second branch and so looks like a disabled secondary
    // one.
    if (style == primary && enabled)
    {
        fill = pressed ? p.accentPressed : (hovered ? p.accentHover : p.accent);
        outline = fill;
        textColour = juce::Colours::white;
    }
    else
    {
        fill = ! enabled ? juce::Colours::transparentBlack
                         : (pressed ? p.controlPressed : (hovered ? p.controlHover : juce::Colours::transparentBlack));
        outline = enabled ? p.controlOutline : p.outline;
        textColour = enabled ? p.textPrimary : p.textDisabled;
    }
    // A link overrides the colours chosen above: it has neither fill nor outline and shows
    // hovering by its text colour and the underline drawn at the end.
    if (style == link)
    {
        fill = outline = juce::Colours::transparentBlack;
        textColour = ! enabled ? p.textDisabled : (pressed || hovered ? p.textPrimary : p.textSecondary);
    }
    g.setColour (fill);
    g.fillRoundedRectangle (b, corner);
    g.setColour (outline);
    g.drawRoundedRectangle (b.reduced (0.5f), corner, 1.0f);
    if (hasKeyboardFocus (false))
    {
        g.setColour (p.focusRing);
        g.drawRoundedRectangle (b.expanded (3.0f), 4.0f, 2.0f);
    }

    const auto font = buttonFont();
    g.setFont (font);
    const float textW = textWidth (font, getButtonText());
    if (busy)
    {
        g.setColour (p.controlOutline);
        g.drawRoundedRectangle (b.reduced (0.5f), corner, 1.0f);
        // Spinner and text are centred as one group. In a button 120 wide with text 60 wide the
        // group starts at (120 - 80) / 2 = 20, the arc is centred at 26 and the text starts at 40.
        const float c = ((float) getWidth() - (textW + 20.0f)) / 2.0f;
        juce::Path arc;
        // The arc spans 4.4 radians, about 252 degrees; the gap that remains makes the turning
        // visible.
        arc.addCentredArc (c + 6.0f, (float) getHeight() / 2.0f, 5.0f, 5.0f, spinnerAngle, 0.0f, 4.4f, true);
        g.setColour (p.focusRing);
        g.strokePath (arc, juce::PathStrokeType (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        g.setColour (p.textSecondary);
        g.drawText (getButtonText(), juce::Rectangle<float> (c + 20.0f, 0.0f, textW + 2.0f, (float) getHeight()),
                    juce::Justification::centredLeft, false);
        return;
    }
    g.setColour (textColour);
    g.drawText (getButtonText(), b, juce::Justification::centred, false);
    if (style == link && enabled && (hovered || pressed))
    {
        // The underline lies just below the centred text and is as wide as the text, not the
        // button. A height of 30 and an ascent of 14 put it at 44 / 2 + 2 = 24.
        const float y = ((float) getHeight() + font.getAscent()) / 2.0f + 2.0f;
        g.fillRect (((float) getWidth() - textW) / 2.0f, y, textW, 1.0f);
    }
}

//==============================================================================
Badge::Badge()
{
    styleLabel (label, labelFont(), juce::Justification::centredLeft, 0);
    label.getProperties().remove (textRoleProperty()); // the tone colours it, not a role
    label.setBorderSize ({});
    addAndMakeVisible (label);
    // The badge takes the mouse itself (its label does not), so its tooltip shows.
    setInterceptsMouseClicks (true, false);
    applyTone();
}

void Badge::setBadge (const juce::String& text, int newTone)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    tone = newTone;
    label.setText (text, juce::dontSendNotification);
    // The component's title is the name that assistive technology reads for the badge.
    setTitle (text);
    applyTone();
    resized();
}

// The label stores its colour while paint looks the tone up anew, so this has to run again when
// the tone's colours change, not only when the tone does.
void Badge::applyTone()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    label.setColour (juce::Label::textColourId, chipTone (tone).text);
    repaint();
}

// The 28 is what resized trims off, 20 on the left and 8 on the right. The square mark fills 8 to
// 14 of the left part, which leaves 6 before the text. An empty badge reports 0 and paints
// nothing.
int Badge::getIdealWidth() const
{
    if (label.getText().isEmpty())
        return 0;
    return (int) std::ceil (textWidth (label.getFont(), label.getText())) + 28;
}

void Badge::paint (juce::Graphics& g)
{
    if (label.getText().isEmpty())
        return;
    const auto colours = chipTone (tone);
    paintChip (g, getLocalBounds().toFloat(), colours);
    g.setColour (colours.text);
    g.fillRect (8.0f, (float) getHeight() / 2.0f - 3.0f, 6.0f, 6.0f);
}

void Badge::resized()
{
    label.setBounds (getLocalBounds().withTrimmedLeft (20).withTrimmedRight (8));
}

//==============================================================================
Banner::Banner() : button ({}, AbletonButton::secondary)
{
    styleLabel (title, bannerTitleFont(), juce::Justification::topLeft, 0);
    styleLabel (message, bodyFont(), juce::Justification::topLeft, 1);
    styleLabel (detail, bodyFont(), juce::Justification::topLeft, 0);
    addAndMakeVisible (title);
    // These three start hidden and are shown once they are given text. Measuring and layout go by
    // their visibility, so an empty part takes neither height nor gap.
    addChildComponent (message);
    addChildComponent (detail);
    addChildComponent (button);
    // The callback is looked up at the click, so it may be set or replaced after construction; an
    // unset one is skipped.
    button.onClick = [this] {
        if (onAction)
            onAction();
    };
    // The banner takes the mouse for its tooltip; its labels do not, its button does.
    setInterceptsMouseClicks (true, true);
}

// Lays the new text out inside the present bounds only. The owner has to ask getHeightForWidth
// again and resize the banner when the text needs another height; the same holds after setDetail
// and setAction.
void Banner::setContent (int newKind, const juce::String& t, const juce::String& m, const juce::String& d)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    kind = newKind;
    title.setText (t, juce::dontSendNotification);
    message.setText (m, juce::dontSendNotification);
    detail.setText (d, juce::dontSendNotification);
    message.setVisible (m.isNotEmpty());
    detail.setVisible (d.isNotEmpty());
    setTitle (t);
    resized();
    repaint();
}

void Banner::setDetail (const juce::String& d)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    detail.setText (d, juce::dontSendNotification);
    detail.setVisible (d.isNotEmpty());
    resized();
    repaint();
}

// An empty label hides the button. The width of the text column depends on the button, so the
// layout is redone here.
void Banner::setAction (const juce::String& label, bool primary, const juce::String& tooltip)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    button.setButtonText (label);
    button.setStyle (primary ? AbletonButton::primary : AbletonButton::secondary);
    button.setTooltip (tooltip);
    button.setVisible (label.isNotEmpty());
    resized();
}

// The labels hold their own colours and need their roles applied again; the fill and the icon take
// theirs as they are painted.
void Banner::restyle()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    applyTextRoles (*this);
    repaint();
}

// Width of the text column. The 76 is a margin of 20, the icon column of 36 and another margin of
// 20; a button adds its ideal width and a gap of 16, hence 92. A banner 600 wide gives 524, or 408
// beside a button 100 wide. The limits keep a usable measuring width even before the banner has a
// size.
int Banner::textWidthFor (int width) const
{
    const int room = button.isVisible() ? width - (button.getIdealWidth() + 92) : width - 76;
    return juce::jlimit (40, 640, room);
}

int Banner::getHeightForWidth (int width) const
{
    const int w = textWidthFor (width);
    int h = textHeightForWidth (title, title.getText(), w);
    if (message.isVisible())
        h += textHeightForWidth (message, message.getText(), w) + 4;
    if (detail.isVisible())
        h += textHeightForWidth (detail, detail.getText(), w) + 8;
    // The text's height, or that of the button (36) or the icon (20) if it is greater, plus
    // margins of 16 above and below. A single title measuring 22 gives 54 without a button and 68
    // with one.
    return juce::jmax (h, button.isVisible() ? 36 : 20) + 32;
}

void Banner::paint (juce::Graphics& g)
{
    const auto& p = currentPalette();
    // Kinds above 2 share chip tone 3, and their icon is drawn in the secondary text colour
    // instead of the tone's.
    const int tone = kind <= 2 ? kind : 3;
    const auto colours = chipTone (tone);
    paintChip (g, getLocalBounds().toFloat(), colours);

    // Centres the icon on the title's first line, however many lines follow. With the title at 16,
    // a border of 1 and a font 18 high the centre is 26 and the box spans 16 to 36. The title's
    // position comes from resized, so the layout must have run.
    const float firstLine = (float) title.getY() + (float) title.getBorderSize().getTop() + title.getFont().getHeight() / 2.0f;
    const juce::Rectangle<float> box (20.0f, firstLine - 10.0f, 20.0f, 20.0f);
    const float x = box.getX(), y = box.getY(), w = box.getWidth(), h = box.getHeight();
    const float cx = box.getCentreX(), cy = box.getCentreY();
    juce::Path path;
    // A vertical stroke in a sub-path of its own, so it is not joined to the shape before it. A
    // length of 0.4 becomes a dot through the square caps, about 1.8 wide and 2.2 high.
    auto dot = [&path] (float px, float y1, float y2) {
        path.startNewSubPath (px, y1);
        path.lineTo (px, y2);
    };
    switch (kind)
    {
        case 0:
            path.addEllipse (box.reduced (1.8f));
            path.startNewSubPath (cx - 4.0f, cy + 0.2f);
            path.lineTo (cx - 1.2f, cy + 3.0f);
            path.lineTo (cx + 4.2f, cy - 2.6f);
            break;
        case 1:
            path.startNewSubPath (cx, y + 2.5f);
            path.lineTo (x + w - 2.0f, y + h - 3.0f);
            path.lineTo (x + 2.0f, y + h - 3.0f);
            path.closeSubPath();
            dot (cx, cy - 2.0f, cy + 1.8f);
            dot (cx, cy + 4.2f, cy + 4.6f);
            break;
        case 2:
        {
            const float r = w / 2.0f - 1.8f;
            for (int k = 0; k < 8; ++k)
            {
                // Corners lie at 22.5, 67.5, 112.5 degrees and so on; the offset of an eighth of
                // pi gives the octagon a flat side at the top instead of a corner.
                const float a = ((float) k * 0.25f + 0.125f) * juce::MathConstants<float>::pi;
                const juce::Point<float> pt (cx + r * std::cos (a), cy + r * std::sin (a));
                if (k == 0)
                    path.startNewSubPath (pt);
                else
                    path.lineTo (pt);
            }
            path.closeSubPath();
            dot (cx, cy - 4.0f, cy + 1.0f);
            dot (cx, cy + 3.6f, cy + 4.0f);
            break;
        }
        default:
            path.addEllipse (box.reduced (1.8f));
            dot (cx, cy - 0.6f, cy + 4.2f);
            dot (cx, cy - 3.8f, cy - 3.4f);
            break;
    }
    g.setColour (kind >= 3 || kind < 0 ? p.textSecondary : colours.text);
    g.strokePath (path, juce::PathStrokeType (1.8f, juce::PathStrokeType::mitered, juce::PathStrokeType::square));
}

void Banner::resized()
{
    auto inner = getLocalBounds().reduced (20, 16);
    int remaining = inner.getWidth();
    if (button.isVisible())
    {
        const int bw = juce::jmin (button.getIdealWidth(), inner.getWidth());
        const int bh = juce::jmin (inner.getHeight(), 36);
        button.setBounds (inner.getRight() - bw, inner.getY(), bw, bh);
        remaining -= bw + 16;
    }
    // Heights are measured at the same width as in getHeightForWidth, so a banner given that
    // height fits its text. The labels become narrower than this only when the banner has less
    // room than the lower limit of 40.
    const int measure = textWidthFor (getWidth());
    const int labelWidth = juce::jmax (0, juce::jmin (measure, remaining - 36));
    const int th = textHeightForWidth (title, title.getText(), measure);
    const int mh = message.isVisible() ? textHeightForWidth (message, message.getText(), measure) : 0;
    const int dh = detail.isVisible() ? textHeightForWidth (detail, detail.getText(), measure) : 0;
    int y = inner.getY();
    const int total = th + (message.isVisible() ? mh + 4 : 0) + (detail.isVisible() ? dh + 8 : 0);
    // Text shorter than the button is centred against the button's full height: 20 of text moves
    // down by (36 - 20) / 2 = 8.
    if (button.isVisible() && total < 36)
        y += (36 - total) / 2;
    const int bottom = inner.getBottom();
    auto place = [&] (juce::Label& label, int top, int height) {
        // The 56 is the margin of 20 plus the icon column of 36. A label is cut at the bottom
        // margin, but its full height is returned, so labels that start past the bottom get height
        // 0 instead of overlapping the ones above.
        label.setBounds (56, top, labelWidth, juce::jmax (0, juce::jmin (height, bottom - top)));
        return top + height;
    };
    int next = place (title, y, th);
    if (message.isVisible())
        next = place (message, next + 4, mh);
    if (detail.isVisible())
        place (detail, next + 8, dh);
}

//==============================================================================
PanelFrame::PanelFrame()
{
    // The frame itself lets clicks through, while its children still receive theirs.
    setInterceptsMouseClicks (false, true);
}

void PanelFrame::setHeaderHeight (int height)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    headerHeight = height;
    repaint();
}

// Positions are in the frame's own pixels and are kept as given: a resize does not move them, so
// the owner has to pass new ones when its rows shift.
void PanelFrame::setRowRules (std::vector<int> ys)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    rowRules = std::move (ys);
    repaint();
}

void PanelFrame::setColumnRules (std::vector<int> xs)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    columnRules = std::move (xs);
    repaint();
}

void PanelFrame::paint (juce::Graphics& g)
{
    const auto& p = currentPalette();
    const auto b = getLocalBounds().toFloat();
    {
        // The clip keeps the square fills and the rules inside the rounded corners. It ends with
        // this block, so the border is stroked without it and over the ends of the rules.
        juce::Graphics::ScopedSaveState state (g);
        juce::Path clip;
        clip.addRoundedRectangle (b, corner);
        g.reduceClipRegion (clip);
        g.fillAll (p.panelBackground);
        if (headerHeight > 0)
        {
            g.setColour (p.panelHeaderBackground);
            g.fillRect (0, 0, getWidth(), headerHeight);
            g.setColour (p.hairline);
            // The rule takes the last pixel row of the header: a header of 32 has it at 31, and
            // content can start at 32.
            g.fillRect (0, headerHeight - 1, getWidth(), 1);
        }
        g.setColour (p.hairline);
        for (int y : rowRules)
            g.fillRect (0, y, getWidth(), 1);
        for (int x : columnRules)
            g.fillRect (x, 0, 1, getHeight());
    }
    g.setColour (p.hairline);
    g.drawRoundedRectangle (b.reduced (0.5f), corner, 1.0f);
}

//==============================================================================
StepTracker::StepTracker()
{
    for (int i = 0; i < 4; ++i)
    {
        styleLabel (titles[i], emphasisFont(), juce::Justification::centredLeft, 0);
        styleLabel (states[i], labelFont(), juce::Justification::centredLeft, 2);
        // The title keeps the mouse for its tooltip (the step's explanation).
        titles[i].setInterceptsMouseClicks (true, false);
        // The title and state lines are exactly one font height high.
        titles[i].setBorderSize ({ 0, 5, 0, 5 });
        states[i].setBorderSize ({ 0, 5, 0, 5 });
        addChildComponent (titles[i]);
        addChildComponent (states[i]);
    }
    styleLabel (summary, textFont(), juce::Justification::topLeft, 0);
    styleLabel (detail, bodyFont(), juce::Justification::centredLeft, 2);
    addAndMakeVisible (summary);
    addChildComponent (detail);
}

void StepTracker::setSteps (const std::vector<StepModel>& newSteps)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // At most four steps are kept, one for each pair of labels, and further ones are dropped.
    // applyRoles and resized index the labels by the size of this list, so the limit must hold.
    // With fewer steps the spare pairs are hidden.
    steps.assign (newSteps.begin(), newSteps.begin() + (std::ptrdiff_t) juce::jmin ((size_t) 4, newSteps.size()));
    for (int i = 0; i < 4; ++i)
    {
        const bool present = i < (int) steps.size();
        titles[i].setVisible (present);
        states[i].setVisible (present);
        if (! present)
            continue;
        titles[i].setText (steps[(size_t) i].title, juce::dontSendNotification);
        states[i].setText (steps[(size_t) i].stateText, juce::dontSendNotification);
        titles[i].setTooltip (steps[(size_t) i].explanation);
    }
    // Colours follow the new states, and the column width follows the number of steps, so both are
    // redone.
    applyRoles();
    resized();
    repaint();
}

// Derives the label colours from the stored states and the two flags. That is why setSummary and
// setDetail keep their flag: restyle can set the colours again without the caller repeating them.
void StepTracker::applyRoles()
{
    for (size_t i = 0; i < steps.size(); ++i)
    {
        setTextRole (titles[i], steps[i].state == StepState::waiting ? TextRole::secondary : TextRole::primary);
        setTextRole (states[i], steps[i].state == StepState::current ? TextRole::accent : TextRole::tertiary);
    }
    setTextRole (summary, summaryAttention ? TextRole::warning : TextRole::primary);
    setTextRole (detail, detailOk ? TextRole::success : TextRole::tertiary);
}

void StepTracker::restyle()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    applyRoles();
    repaint();
}

void StepTracker::setSummary (const juce::String& text, bool attention)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    summary.setText (text, juce::dontSendNotification);
    summaryAttention = attention;
    setTextRole (summary, attention ? TextRole::warning : TextRole::primary);
    resized();
}

void StepTracker::setDetail (const juce::String& text, bool ok)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    detail.setText (text, juce::dontSendNotification);
    detailOk = ok;
    setTextRole (detail, ok ? TextRole::success : TextRole::tertiary);
    detail.setVisible (text.isNotEmpty());
    resized();
    repaint();
}

// Adds up what resized lays out: 61 for the step strip, 32 for margins of 16, the summary, and for
// a detail line a gap of 4 plus its font height and 2. A summary of 20 with a detail font 16 high
// gives 20 + 93 + 22 = 135, or 74 without steps.
int StepTracker::getHeightForWidth (int width) const
{
    const int s = textHeightForWidth (summary, summary.getText(), juce::jmin (width - 32, 640));
    int h = s + 93;
    if (detail.isVisible())
        h += ceilHeight (detail.getFont()) + 6;
    if (steps.empty())
        h -= 61;
    return h;
}

void StepTracker::paint (juce::Graphics& g)
{
    const auto& p = currentPalette();
    const auto b = getLocalBounds().toFloat();
    g.setColour (p.panelBackground);
    g.fillRoundedRectangle (b, corner);
    const int n = (int) steps.size();
    if (n > 0)
    {
        // Whole-pixel columns, as in resized, so boxes and labels line up. What is left over stays
        // at the right end: 602 pixels for 4 steps make columns of 150 and leave 2.
        const int c = getWidth() / n;
        for (int i = 0; i < n; ++i)
        {
            const float x = (float) (i * c), m = x + 16.0f;
            const juce::Rectangle<float> box (m, 19.0f, 22.0f, 22.0f);
            const auto state = steps[(size_t) i].state;
            g.setFont (labelFont());
            if (state == StepState::done)
            {
                g.setColour (p.successText);
                g.fillRoundedRectangle (box, corner);
                juce::Path tick;
                tick.startNewSubPath (m + 6.0f, 30.4f);
                tick.lineTo (m + 9.4f, 33.6f);
                tick.lineTo (m + 16.4f, 26.6f);
                g.setColour (p.onSuccess);
                g.strokePath (tick, juce::PathStrokeType (2.0f));
            }
            else if (state == StepState::current)
            {
                g.setColour (p.focusRing);
                // Half the stroke lies on each side of the path, so an inset of 0.75 for a stroke
                // of 1.5 puts its outer edge on the edge of the box. The waiting box does the same
                // with 0.5 and 1.
                g.drawRoundedRectangle ({ m + 0.75f, 19.75f, 20.5f, 20.5f }, corner, 1.5f);
                g.setColour (p.accentText);
                g.drawText (juce::String (i + 1), box, juce::Justification::centred, false);
                g.setColour (p.focusRing);
                // The bar covers rows 58 and 59, directly above the strip's rule at 60.
                g.fillRect (x, 58.0f, (float) c, 2.0f);
            }
            else
            {
                g.setColour (p.outline);
                g.drawRoundedRectangle ({ m + 0.5f, 19.5f, 21.0f, 21.0f }, corner, 1.0f);
                g.setColour (p.textTertiary);
                g.drawText (juce::String (i + 1), box, juce::Justification::centred, false);
            }
            // Separators stand on a column's left edge; the first column has none because the
            // frame's border runs there.
            if (i > 0)
            {
                g.setColour (p.hairline);
                g.fillRect (x, 0.0f, 1.0f, 60.0f);
            }
        }
        g.setColour (p.hairline);
        g.fillRect (0, 60, getWidth(), 1);
    }
    if (detail.isVisible())
    {
        g.setColour (detailOk ? p.successText : p.textTertiary);
        // The mark is centred on the detail label's height and ends at 22, before the label, which
        // starts at 30.
        g.fillRect (16.0f, (float) detail.getBounds().getCentreY() - 3.0f, 6.0f, 6.0f);
    }
    g.setColour (p.hairline);
    g.drawRoundedRectangle (b.reduced (0.5f), corner, 1.0f);
}

void StepTracker::resized()
{
    const int n = (int) steps.size();
    int top = 0;
    if (n > 0)
    {
        const int c = getWidth() / n;
        for (int i = 0; i < n; ++i)
        {
            const int th = ceilHeight (titles[i].getFont()), sh = ceilHeight (states[i].getFont());
            // Centres both lines as a block in the strip's 60 pixels: heights of 17 and 14 start
            // at (60 - 31) / 2 = 14, with the state line at 31. The text begins 48 into the
            // column, right of the number box that ends at 38, and leaves 8 free at the end, hence
            // the 56 below.
            const int y = (60 - (th + sh)) / 2;
            titles[i].setBounds (i * c + 48, y, juce::jmax (0, c - 56), th);
            states[i].setBounds (i * c + 48, y + th, juce::jmax (0, c - 56), sh);
        }
        top = 61;
    }
    auto rest = getLocalBounds().withTrimmedTop (top).reduced (16);
    const int sw = juce::jmin (rest.getWidth(), 640);
    // The summary is cut to the room that is left when the owner gave too little height. It has to
    // be placed before the detail line, which hangs 4 below its bottom edge.
    const int sh = juce::jmin (textHeightForWidth (summary, summary.getText(), sw), rest.getHeight());
    summary.setBounds (rest.getX(), rest.getY(), sw, juce::jmax (0, sh));
    if (detail.isVisible())
        detail.setBounds (rest.getX() + 14, summary.getBottom() + 4, juce::jmax (0, rest.getWidth() - 14),
                          ceilHeight (detail.getFont()) + 2);
}

//==============================================================================
TextFieldSlot::TextFieldSlot()
{
    // The first editor is made without calling configure; a hook assigned later reaches it through
    // reconfigure.
    editor = std::make_unique<juce::TextEditor>();
    addAndMakeVisible (*editor);
}

TextFieldSlot::~TextFieldSlot() = default;

// Swaps between a real editor and its bare text. Turning it off saves the text before the editor
// is destroyed; caret, selection and undo history are lost. Turning it on builds a new editor, so
// a pointer to an earlier one must not be kept. Asking for the present state changes nothing.
void TextFieldSlot::setLive (bool live)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (! live)
    {
        if (editor != nullptr)
        {
            text = editor->getText();
            editor.reset();
        }
        return;
    }
    if (editor != nullptr)
        return;
    editor = std::make_unique<juce::TextEditor>();
    // Comes before setText because a TextEditor applies its font and text colour settings to text
    // added afterwards.
    if (configure)
        configure (*editor);
    editor->setText (text, false);
    addAndMakeVisible (*editor);
    editor->setBounds (getLocalBounds());
}

void TextFieldSlot::setText (const juce::String& newText)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // Stored even while an editor exists; the false below keeps the editor from reporting the new
    // text as a change.
    text = newText;
    if (editor != nullptr)
        editor->setText (newText, false);
}

juce::String TextFieldSlot::getText() const
{
    // While an editor exists it holds the current text. Typing does not update the stored copy,
    // which may be out of date until setLive (false) refreshes it.
    return editor != nullptr ? editor->getText() : text;
}

void TextFieldSlot::reconfigure()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (configure && editor != nullptr)
        configure (*editor);
}

void TextFieldSlot::resized()
{
    if (editor != nullptr)
        editor->setBounds (getLocalBounds());
}
// Supplies a handler that speaks the choice as part of the box's name and opens the popup for both
// the press and the show menu action.
std::unique_ptr<juce::AccessibilityHandler> NamedComboBox::createAccessibilityHandler()
{
    struct Handler : juce::AccessibilityHandler
    {
        explicit Handler (NamedComboBox& b)
            : juce::AccessibilityHandler (b, juce::AccessibilityRole::comboBox,
                                          juce::AccessibilityActions()
                                              .addAction (juce::AccessibilityActionType::press, [&b] { b.showPopup(); })
                                              .addAction (juce::AccessibilityActionType::showMenu, [&b] { b.showPopup(); })),
              box (b)
        {
        }
        juce::String getTitle() const override
        {
            // Built anew for each query, so it follows the selection. A box titled "Format" with
            // "WAV" chosen reads "Format: WAV"; with nothing chosen the placeholder text stands
            // in, and a box without a title gives the choice alone.
            const auto choice = box.getText().isNotEmpty() ? box.getText() : box.getTextWhenNothingSelected();
            return box.getTitle().isEmpty() ? choice : box.getTitle() + ": " + choice;
        }
        juce::String getHelp() const override { return box.getTooltip(); }
        NamedComboBox& box;
    };
    return std::make_unique<Handler> (*this);
}
} // namespace vexmora::ui
