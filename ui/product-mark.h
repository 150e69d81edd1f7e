#pragma once

#include "ui/models/view-models.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace vexmora::ui
{
// The small square icon of ALIGN or EDIT.
// Threads: message thread only.
class ProductMark : public juce::Component
{
public:
    explicit ProductMark (Product product);
    void paint (juce::Graphics&) override;

private:
    const Product product;
};

// Paths of the ALIGN and EDIT glyphs on a 16-unit grid (shared with the sidebar icons).
juce::Path alignGlyph();
juce::Path editGlyph();
} // namespace vexmora::ui
