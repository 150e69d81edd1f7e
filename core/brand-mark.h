#pragma once

#include <juce_graphics/juce_graphics.h>

// The product mark: the one shape the program draws wherever it shows itself (the sidebar's
// brand, the About window, the application icon, the EDIT window's strip and the tray icon). A
// "V" of two broad strokes with a small triangle in its mouth, one filled path in a 562 x 598 box.
// Any thread: plain values.
namespace vexmora::core
{
juce::Path brandMarkPath();

// The mark as its users place it: filled in the colour, fitted centred into the area.
void drawBrandMark (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour);

// The application icon: the mark in white on a rounded square of the brand colour, size x size
// pixels. One picture in every theme: Windows shows the same file icon whatever the theme.
juce::Image makeAppIconImage (int size);
} // namespace vexmora::core
