/*
 * Colours reach the screen by two routes: applyPalette copies the palette into JUCE's colour ids,
 * for stock JUCE drawing and findColour, while most draw methods here ask currentPalette() at each
 * paint. A theme change therefore has a fixed order: refresh the shared palette, copy it into the
 * ids, then tell the listeners. A colour looked up through a component, such as a text editor's
 * fill, can be overridden on that component. The font methods have to agree with the draw methods,
 * because JUCE measures with them.
 */
#include "ui/ableton-look-and-feel.h"

#include "platform/thread-check.h"
#include "ui/theme.h"

namespace vexmora::ui
{
namespace
{
constexpr float controlCorner = 2.0f;

// Only the presence of the property counts: a button whose "flatChrome" is set to false is flat
// too, until the property is removed.
bool hasFlatChrome (const juce::Component& c)
{
    return c.getProperties().contains ("flatChrome");
}

// The true argument counts focus held by a child as well, so a combo box edited through its label
// still shows as focused.
bool hasFocusWithin (const juce::Component& c)
{
    return c.hasKeyboardFocus (true);
}
} // namespace

// applyPalette only reads the shared palette, so the refresh has to come first. No listeners are
// told at construction.
AbletonLookAndFeel::AbletonLookAndFeel()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    juce::Desktop::getInstance().addDarkModeSettingListener (this);
    refreshThemePalette();
    applyPalette();
}

// The Desktop keeps a plain pointer to its listener, so without the removal a later theme change
// would call a destroyed object.
AbletonLookAndFeel::~AbletonLookAndFeel()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    juce::Desktop::getInstance().removeDarkModeSettingListener (this);
}

// The listeners come last because they restyle from currentPalette(), as
// AboutWindow::appearanceChanged does; told earlier, they would take the old colours.
void AbletonLookAndFeel::darkModeSettingChanged()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    refreshThemePalette();
    applyPalette();
    notifyAppearanceListeners();
}

// Setting a colour on a look and feel replaces the earlier value and repaints nothing, so this can
// run after each theme change. Colours set on a component itself stay as they are.
void AbletonLookAndFeel::applyPalette()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    const auto& p = currentPalette();
    const auto clear = juce::Colours::transparentBlack;
    const std::pair<int, juce::Colour> ids[] = {
        { juce::ResizableWindow::backgroundColourId, p.windowBackground },
        { juce::DocumentWindow::textColourId, p.textPrimary },
        { juce::Label::textColourId, p.textPrimary },
        { juce::Label::backgroundColourId, clear },
        { juce::TextButton::buttonColourId, p.buttonBackground },
        { juce::TextButton::buttonOnColourId, p.selectionBackground },
        { juce::TextButton::textColourOffId, p.textPrimary },
        { juce::TextButton::textColourOnId, p.textPrimary },
        { juce::TextEditor::backgroundColourId, p.fieldBackground },
        { juce::TextEditor::textColourId, p.textPrimary },
        { juce::TextEditor::outlineColourId, p.controlOutline },
        { juce::TextEditor::focusedOutlineColourId, p.focusRing },
        { juce::TextEditor::highlightColourId, p.focusRing.withAlpha (0.28f) },
        { juce::TextEditor::highlightedTextColourId, p.textPrimary },
        { juce::ComboBox::backgroundColourId, p.fieldBackground },
        { juce::ComboBox::textColourId, p.textPrimary },
        { juce::ComboBox::outlineColourId, p.controlOutline },
        { juce::ComboBox::arrowColourId, p.textSecondary },
        { juce::PopupMenu::backgroundColourId, p.panelBackground },
        { juce::PopupMenu::textColourId, p.textPrimary },
        { juce::PopupMenu::highlightedBackgroundColourId, p.selectionBackground },
        { juce::PopupMenu::highlightedTextColourId, p.textPrimary },
        { juce::ScrollBar::backgroundColourId, p.windowBackground },
        { juce::ScrollBar::thumbColourId, p.controlOutline },
        { juce::CaretComponent::caretColourId, p.focusRing },
        { juce::HyperlinkButton::textColourId, p.accentText },
        { juce::TooltipWindow::backgroundColourId, p.panelBackground },
        { juce::TooltipWindow::textColourId, p.textPrimary },
        { juce::TooltipWindow::outlineColourId, p.outline },
        { juce::AlertWindow::backgroundColourId, p.panelBackground },
        { juce::AlertWindow::textColourId, p.textPrimary },
        { juce::AlertWindow::outlineColourId, p.outline },
    };
    for (const auto& [id, colour] : ids)
        setColour (id, colour);
}

void AbletonLookAndFeel::drawScrollbar (juce::Graphics& g, juce::ScrollBar& bar, int x, int y, int width, int height,
                                        bool vertical, int thumbStart, int thumbSize, bool isMouseOver, bool isMouseDown)
{
    const auto& p = currentPalette();
    g.setColour (p.windowBackground);
    g.fillRect (x, y, width, height);
    juce::ignoreUnused (bar);
    if (thumbSize <= 0)
        return;
    // A thumb of 20 is drawn 32 long, one of 80 stays 80; the start is used as given.
    const float length = (float) juce::jmax (32, thumbSize);
    juce::Rectangle<float> thumb = vertical ? juce::Rectangle<float> ((float) x + ((float) width - 6.0f) * 0.5f, (float) thumbStart, 6.0f, length)
                                            : juce::Rectangle<float> ((float) thumbStart, (float) y + ((float) height - 6.0f) * 0.5f, length, 6.0f);
    g.setColour (isMouseOver || isMouseDown ? p.textSecondary : p.controlOutline);
    g.fillRoundedRectangle (thumb, controlCorner);
}

// A flat button gets nothing from this method: no fill, no outline and no focus ring.
void AbletonLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                               bool highlighted, bool down)
{
    if (hasFlatChrome (button))
        return;
    const auto& p = currentPalette();
    const auto area = button.getLocalBounds().toFloat().reduced (0.75f);
    if (button.isEnabled() && (down || highlighted))
    {
        g.setColour (down ? p.controlPressed : p.controlHover);
        g.fillRect (area);
    }
    if (hasFocusWithin (button))
    {
        // A ring that shows by its shape too, not only by its colour.
        g.setColour (p.accentText);
        g.drawRect (area, 2.0f);
        g.setColour (p.focusRing);
        // drawRect keeps its line inside the rectangle: the outer ring covers 0 to 2 from the edge
        // and this one 3.5 to 4.5, with a gap of 1.5 between them.
        g.drawRect (area.reduced (3.5f), 1.0f);
        return;
    }
    g.setColour (button.isEnabled() ? p.controlOutline : p.hairline);
    g.drawRect (area, 1.5f);
}

// JUCE measures a text button's fitting width with this font, so it has to match what
// drawButtonText uses for buttons that are not flat.
juce::Font AbletonLookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    return emphasisFont();
}

void AbletonLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const auto& p = currentPalette();
    const bool flat = hasFlatChrome (button);
    g.setFont (flat ? bodyFont() : emphasisFont());
    g.setColour (! button.isEnabled() ? p.textDisabled : (flat ? p.textSecondary : p.textPrimary));
    auto text = button.getButtonText();
    auto area = button.getLocalBounds();
    // The disclosure arrows are drawn as shapes: the type face has no glyph for them.
    const auto first = text[0];
    // 0x25b8 points right and 0x25be points down. An empty text gives 0 as its first character and
    // takes the plain path.
    if (flat && (first == 0x25b8 || first == 0x25be))
    {
        // The box is as wide as the first three characters, the arrow and the two after it, and
        // the same three are dropped from the text below. A caption must carry two filler
        // characters after its arrow, or its first letters vanish.
        const auto arrowBox = area.removeFromLeft (juce::jmin (area.getWidth(), (int) std::ceil (textWidth (g.getCurrentFont(), text.substring (0, 3))))).toFloat();
        const float cx = arrowBox.getX() + 4.0f, cy = arrowBox.getCentreY();
        juce::Path arrow;
        if (first == 0x25b8)
            arrow.addTriangle (cx - 2.0f, cy - 3.5f, cx - 2.0f, cy + 3.5f, cx + 3.0f, cy);
        else
            arrow.addTriangle (cx - 3.5f, cy - 2.0f, cx + 3.5f, cy - 2.0f, cx, cy + 3.0f);
        g.fillPath (arrow);
        text = text.substring (3);
    }
    g.drawText (text, area, flat ? juce::Justification::centredLeft : juce::Justification::centred, false);
}

void AbletonLookAndFeel::fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    g.setColour (editor.findColour (juce::TextEditor::backgroundColourId));
    g.fillRect (0, 0, width, height);
}

// A rounded outline is stroked half to each side of its path, so the bounds shrink by half the
// line: 1 for the ring of 2, 0.5 for the outline of 1. Otherwise the outer half would be clipped.
// The ring ignores a focusedOutlineColourId set on the editor.
void AbletonLookAndFeel::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    const juce::Rectangle<float> bounds (0.0f, 0.0f, (float) width, (float) height);
    if (hasFocusWithin (editor))
    {
        g.setColour (currentPalette().focusRing);
        g.drawRoundedRectangle (bounds.reduced (1.0f), controlCorner, 2.0f);
    }
    else
    {
        g.setColour (editor.findColour (juce::TextEditor::outlineColourId));
        g.drawRoundedRectangle (bounds.reduced (0.5f), controlCorner, 1.0f);
    }
}

// Only plain and ticked text items are drawn here; separators, icons, submenus and items with a
// shortcut keep JUCE's drawing.
void AbletonLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                            bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                            const juce::String& text, const juce::String& shortcutKeyText,
                                            const juce::Drawable* icon, const juce::Colour* textColour)
{
    if (isSeparator || icon != nullptr || hasSubMenu || shortcutKeyText.isNotEmpty())
    {
        juce::LookAndFeel_V4::drawPopupMenuItem (g, area, isSeparator, isActive, isHighlighted, isTicked, hasSubMenu, text,
                                                 shortcutKeyText, icon, textColour);
        return;
    }
    if (isHighlighted && isActive)
    {
        g.setColour (findColour (juce::PopupMenu::highlightedBackgroundColourId));
        g.fillRect (area.reduced (1));
    }
    const auto colour = textColour != nullptr ? *textColour : findColour (juce::PopupMenu::textColourId);
    // The tick column is set aside for unticked items too, so the texts line up. In an item 200
    // wide starting at 0, ticks lie in 12 to 28 and the text in 36 to 188.
    auto r = area.withTrimmedLeft (12).withTrimmedRight (12);
    const auto tickColumn = r.removeFromLeft (16).toFloat();
    r.removeFromLeft (8);
    if (isTicked)
    {
        const float c = tickColumn.getCentreX(), m = tickColumn.getCentreY();
        juce::Path tick;
        tick.startNewSubPath (c - 5.0f, m);
        tick.lineTo (c - 1.5f, m + 3.5f);
        tick.lineTo (c + 5.0f, m - 3.5f);
        g.setColour (isActive ? currentPalette().accentText : colour.withMultipliedAlpha (0.5f));
        g.strokePath (tick, juce::PathStrokeType (1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
    g.setFont (textFont());
    g.setColour (isActive ? colour : colour.withMultipliedAlpha (0.5f));
    g.drawFittedText (text, r, juce::Justification::centredLeft, 1);
}

// JUCE sizes menu items with this font, so it must stay the one drawPopupMenuItem draws with.
juce::Font AbletonLookAndFeel::getPopupMenuFont()
{
    return textFont();
}

// The button rectangle and pressed state are ignored: the chevron is placed from the right edge.
// At a width of 120 its points lie at x 98, 102 and 106, clear of the label, which ends at 86.
void AbletonLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    const auto& p = currentPalette();
    const juce::Rectangle<float> bounds (0.0f, 0.0f, (float) width, (float) height);
    g.setColour (p.fieldBackground);
    g.fillRoundedRectangle (bounds, controlCorner);
    if (hasFocusWithin (box))
    {
        g.setColour (p.focusRing);
        g.drawRoundedRectangle (bounds.reduced (1.0f), controlCorner, 2.0f);
    }
    else
    {
        g.setColour (box.isEnabled() ? p.controlOutline : p.outline);
        g.drawRoundedRectangle (bounds.reduced (0.5f), controlCorner, 1.0f);
    }
    juce::Path chevron;
    const float w = (float) width, h = (float) height;
    chevron.startNewSubPath (w - 22.0f, h / 2.0f - 2.0f);
    chevron.lineTo (w - 18.0f, h / 2.0f + 2.0f);
    chevron.lineTo (w - 14.0f, h / 2.0f - 2.0f);
    g.setColour (box.isEnabled() ? p.textSecondary : p.textDisabled);
    g.strokePath (chevron, juce::PathStrokeType (1.5f));
}

juce::Font AbletonLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return textFont();
}

// 44 is 10 of margin on the left plus 34 on the right for the chevron. A minimum scale of 1
// shortens long text instead of squeezing its letters.
void AbletonLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    label.setBounds (10, 0, box.getWidth() - 44, box.getHeight());
    label.setFont (textFont());
    label.setMinimumHorizontalScale (1.0f);
}

// Top-left text drawn here ignores the label's minimum horizontal scale and outline colour. No
// height is passed on, so lines that do not fit run on below and are clipped at the label's edge.
void AbletonLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    if (label.getJustificationType() != juce::Justification::topLeft || label.isBeingEdited())
    {
        juce::LookAndFeel_V4::drawLabel (g, label);
        return;
    }
    g.fillAll (label.findColour (juce::Label::backgroundColourId));
    const auto area = label.getBorderSize().subtractedFrom (label.getLocalBounds());
    juce::GlyphArrangement glyphs;
    // The y given here is the baseline of the first line, not its top; without the ascent that
    // line would sit above the area.
    glyphs.addJustifiedText (label.getFont(), label.getText(), (float) area.getX(), (float) area.getY() + label.getFont().getAscent(),
                             (float) area.getWidth(), juce::Justification::topLeft);
    const float alpha = label.isEnabled() ? 1.0f : 0.5f;
    g.setColour (label.findColour (juce::Label::textColourId).withMultipliedAlpha (alpha));
    glyphs.draw (g);
}

// Otherwise JUCE would look for the family among the installed fonts. The style name must match
// exactly; an unknown style, or one whose typeface is null, falls back to the first entry.
juce::Typeface::Ptr AbletonLookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    const auto& set = fontFamilySet();
    if (set.fromInterFiles && font.getTypefaceName() == set.family)
    {
        for (int w = 0; w < 4; ++w)
            if (set.styles[w] == font.getTypefaceStyle() && set.typefaces[w] != nullptr)
                return set.typefaces[w];
        return set.typefaces[0];
    }
    return juce::LookAndFeel_V4::getTypefaceForFont (font);
}
void AbletonLookAndFeel::drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>& textArea,
                                       juce::TextLayout& layout)
{
    const auto& p = currentPalette();
    const auto bounds = alert.getLocalBounds().toFloat();
    g.setColour (p.panelBackground);
    g.fillRoundedRectangle (bounds, controlCorner);
    g.setColour (p.outline);
    g.drawRoundedRectangle (bounds.reduced (0.5f), controlCorner, 1.0f);

    // The banner's warning and information marks, in the left column beside the title (JUCE
    // lays the text out leaving that column free).
    auto text = textArea;
    // The mark covers 22 to 50 from the left, so text starting at 72 leaves 22 on either side of
    // it.
    if (alert.getAlertType() != juce::MessageBoxIconType::NoIcon)
    {
        text = textArea.withTrimmedLeft (72);
        const juce::Rectangle<float> box ((float) textArea.getX() + 22.0f, (float) textArea.getY(), 28.0f, 28.0f);
        const auto cx = box.getCentreX(), cy = box.getCentreY();
        // The square caps make the marks' dots: a stroke only 0.4 long gains 1.1 at each end and
        // shows about 2.6 high.
        const juce::PathStrokeType stroke (2.2f, juce::PathStrokeType::mitered, juce::PathStrokeType::square);
        juce::Path figure;
        // The icon types other than the warning share the information mark, the question icon
        // included.
        if (alert.getAlertType() == juce::MessageBoxIconType::WarningIcon)
        {
            g.setColour (p.warningText);
            figure.addTriangle (cx, box.getY() + 2.5f, box.getRight() - 2.0f, box.getBottom() - 3.0f, box.getX() + 2.0f, box.getBottom() - 3.0f);
            figure.startNewSubPath (cx, cy - 3.0f);
            figure.lineTo (cx, cy + 2.5f);
            figure.startNewSubPath (cx, cy + 5.8f);
            figure.lineTo (cx, cy + 6.2f);
        }
        else
        {
            g.setColour (p.accentText);
            figure.addEllipse (box.reduced (2.0f));
            figure.startNewSubPath (cx, cy - 1.0f);
            figure.lineTo (cx, cy + 6.0f);
            figure.startNewSubPath (cx, cy - 5.5f);
            figure.lineTo (cx, cy - 5.0f);
        }
        g.strokePath (figure, stroke);
    }
    layout.draw (g, text.toFloat());
}

int AbletonLookAndFeel::getAlertWindowButtonHeight()
{
    return 36;
}

// JUCE lays out the text passed to drawAlertBox with this font and the message font, so changing
// either alters the dialog's size too.
juce::Font AbletonLookAndFeel::getAlertWindowTitleFont()
{
    return headingFont();
}

juce::Font AbletonLookAndFeel::getAlertWindowMessageFont()
{
    return bodyFont();
}

juce::Font AbletonLookAndFeel::getAlertWindowFont()
{
    return bodyFont();
}
} // namespace vexmora::ui
