#include "ui/brand.h"

#include "core/brand-mark.h"
#include "ui/theme.h"

namespace ui
{
std::unique_ptr<juce::Drawable> makeMarkDrawable()
{
    auto drawable = std::make_unique<juce::DrawablePath>();
    drawable->setPath (vexmora::brandMarkPath());
    drawable->setFill (juce::Colours::black);
    return drawable;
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
    return vexmora::makeAppIconImage (size);
}
} // namespace ui
