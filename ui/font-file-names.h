#pragma once

#include <juce_graphics/juce_graphics.h>

// A font file's own family and style names, and a typeface that carries them. JUCE's Windows
// typeface made from a file's bytes takes the full-name record ("Inter Semi Bold") as its family
// and no style at all, so fonts asked for by family and style never find it there.
//
// Threads: any (pure functions of their arguments; the typeface is as thread-safe as the one it
// wraps).
namespace vexmora::ui
{
struct FontFileNames
{
    juce::String family; // the typographic family (name 16), else the family (name 1)
    juce::String style;  // the typographic subfamily (name 17), else the subfamily (name 2)
};

// Reads the names from an OpenType or TrueType file's bytes; false when a table the file lists
// lies beyond the bytes (a file cut short), or there is no name table with a family and a style.
// Every offset is checked against the size.
bool readFontFileNames (const void* data, size_t size, FontFileNames& names);

// The face itself when it already has these names, else a typeface of these names that draws
// with the face.
juce::Typeface::Ptr withFontFileNames (juce::Typeface::Ptr face, const FontFileNames& names);
} // namespace vexmora::ui
