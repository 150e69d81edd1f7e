/*
 * Draws the two product glyphs as stroked paths and shows one of them, centred in a rounded
 * outline. The glyph functions return plain geometry without colour, and paint scales, places and
 * colours it from the current palette, so a repaint is enough to follow a theme change.
 */
#include "ui/product-mark.h"

#include "ui/theme.h"

namespace vexmora::ui
{
juce::Path alignGlyph()
{
    juce::Path p;
    // Each entry is an x, a top y and a bottom y.
    const float strokes[5][3] = { { 2, 5, 7 }, { 5, 3, 9 }, { 8, 4, 8 }, { 11, 2, 10 }, { 14, 5, 7 } };
    for (const auto& s : strokes)
    {
        p.startNewSubPath (s[0], s[1]);
        p.lineTo (s[0], s[2]);
    }
    p.startNewSubPath (2.0f, 12.5f);
    p.lineTo (14.0f, 12.5f);
    return p;
}

juce::Path editGlyph()
{
    juce::Path p;
    const float strokes[3][3] = { { 2, 6, 10 }, { 5, 3, 13 }, { 8, 5, 11 } };
    for (const auto& s : strokes)
    {
        p.startNewSubPath (s[0], s[1]);
        p.lineTo (s[0], s[2]);
    }
    p.startNewSubPath (10.5f, 12.5f);
    p.lineTo (14.0f, 9.0f);
    p.lineTo (15.0f, 10.0f);
    p.lineTo (11.5f, 13.5f);
    p.lineTo (10.5f, 13.5f);
    p.closeSubPath();
    return p;
}

ProductMark::ProductMark (Product p) : product (p)
{
    setInterceptsMouseClicks (false, false);
}

void ProductMark::paint (juce::Graphics& g)
{
    const auto& p = currentPalette();
    g.setColour (p.outline);
    // The half-unit inset keeps the one-unit outline inside the bounds, and jmax stops a
    // zero-sized component from giving a negative width.
    g.drawRoundedRectangle (0.5f, 0.5f, juce::jmax (0.0f, (float) getWidth() - 1.0f), juce::jmax (0.0f, (float) getHeight() - 1.0f), 2.0f, 1.0f);
    auto glyph = product == Product::align ? alignGlyph() : editGlyph();
    const float unit = 1.125f;
    // The 16-unit grid times 1.125 is 18, so a component 24 wide gets a left margin of 3.
    const float left = ((float) getWidth() - 18.0f) / 2.0f, top = ((float) getHeight() - 18.0f) / 2.0f;
    glyph.applyTransform (juce::AffineTransform::scale (unit).translated (left, top));
    g.setColour (p.textPrimary);
    g.strokePath (glyph, juce::PathStrokeType (1.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::square));
}
} // namespace vexmora::ui
