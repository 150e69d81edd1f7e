#include "ui/brand.h"

#include "ui/theme.h"

namespace ui
{
namespace
{
const char* const markSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 562 598" width="562" height="598">)"
    R"(<path fill="#000000" d="M0 0 H176 L281 372 L386 0 H562 L370 598 H192 Z M226 0 H336 L281 196 Z"/></svg>)";
} // namespace

std::unique_ptr<juce::Drawable> makeMarkDrawable()
{
    if (auto xml = juce::parseXML (juce::String (markSvg))) // our own constant, never outside data
        return juce::Drawable::createFromSVG (*xml);
    return nullptr;
}

std::unique_ptr<juce::Drawable> makeWordmarkDrawable()
{
    const auto font = makeFont (100.0f, Weight::bold, -0.025f);
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, "Vexmora", 0.0f, font.getAscent());
    juce::Path path;
    glyphs.createPath (path);
    auto drawable = std::make_unique<juce::DrawablePath>();
    drawable->setPath (path);
    drawable->setFill (juce::Colours::black);
    return drawable;
}

juce::Image makeAppIcon (int size)
{
    juce::Image image (juce::Image::ARGB, size, size, true);
    juce::Graphics g (image);
    const auto& p = currentPalette();
    g.setColour (p.accent);
    g.fillRoundedRectangle (0.0f, 0.0f, (float) size, (float) size, (float) size * 0.2f);
    if (auto mark = makeMarkDrawable())
    {
        mark->replaceColour (juce::Colours::black, juce::Colours::white);
        mark->drawWithin (g, juce::Rectangle<float> (0.0f, 0.0f, (float) size, (float) size).reduced ((float) size * 0.24f),
                          juce::RectanglePlacement::centred, 1.0f);
    }
    return image;
}
} // namespace ui
