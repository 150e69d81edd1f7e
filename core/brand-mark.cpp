#include "core/brand-mark.h"

namespace vexmora::core
{
namespace
{
// The brand colour behind the mark in the application icon.
const juce::Colour brandColour (0xff3d4bff);
} // namespace

juce::Path brandMarkPath()
{
    juce::Path mark;
    // The V: its outer edge down to the point and up again.
    mark.startNewSubPath (0.0f, 0.0f);
    mark.lineTo (176.0f, 0.0f);
    mark.lineTo (281.0f, 372.0f);
    mark.lineTo (386.0f, 0.0f);
    mark.lineTo (562.0f, 0.0f);
    mark.lineTo (370.0f, 598.0f);
    mark.lineTo (192.0f, 598.0f);
    mark.closeSubPath();
    // The small triangle in its mouth.
    mark.startNewSubPath (226.0f, 0.0f);
    mark.lineTo (336.0f, 0.0f);
    mark.lineTo (281.0f, 196.0f);
    mark.closeSubPath();
    return mark;
}

void drawBrandMark (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour)
{
    auto mark = brandMarkPath();
    if (area.isEmpty())
        return;
    mark.applyTransform (mark.getTransformToScaleToFit (area, true, juce::Justification::centred));
    g.setColour (colour);
    g.fillPath (mark);
}

juce::Image makeAppIconImage (int size)
{
    size = juce::jmax (1, size);
    juce::Image image (juce::Image::ARGB, size, size, true);
    juce::Graphics g (image);
    const auto side = (float) size;
    g.setColour (brandColour);
    g.fillRoundedRectangle (0.0f, 0.0f, side, side, side * 0.2f);
    drawBrandMark (g, juce::Rectangle<float> (0.0f, 0.0f, side, side).reduced (side * 0.24f), juce::Colours::white);
    return image;
}
} // namespace vexmora::core
