/*
 * Reads the family and style names straight from a font file's bytes and can wrap a typeface so
 * that it reports them. The reader goes from the file header to the table list, then to the name
 * table and its records, and checks each range before reading it. Records compete by platform and
 * language, and the best text for each name id is kept. The wrapper changes only the names and
 * leaves measuring and drawing to the face it holds.
 */
#include "ui/font-file-names.h"

#include <cstring>

namespace vexmora::ui
{
namespace
{
// Big-endian fields at an offset known to lie within the bytes.
juce::uint16 u16 (const juce::uint8* at) { return (juce::uint16) ((at[0] << 8) | at[1]); }
// Widened before the shift, so the high half does not overflow a signed int.
juce::uint32 u32 (const juce::uint8* at) { return ((juce::uint32) u16 (at) << 16) | u16 (at + 2); }

// Subtracts instead of adding, so a huge length cannot wrap round. The first test keeps size -
// offset from going below zero: offset 90 and length 20 in 100 bytes fail as 20 > 10.
bool within (size_t offset, size_t length, size_t size) { return offset <= size && length <= size - offset; }

// One record's text: UTF-16BE for the Unicode and Windows platforms, single bytes (ASCII in the
// names that matter here) for the Macintosh one. Decoded here, unit by unit, as the bytes are the
// file's: a lone surrogate becomes U+FFFD rather than a pair read past the text's end.
juce::String recordText (const juce::uint8* text, size_t length, juce::uint16 platform)
{
    juce::Array<juce::juce_wchar> chars;
    if (platform == 1)
    {
        // A zero byte ends the text early.
        for (size_t i = 0; i < length && text[i] != 0; ++i)
            chars.add (text[i] < 0x80 ? (juce::juce_wchar) text[i] : (juce::juce_wchar) 0xfffd);
    }
    else
    {
        // An odd last byte is ignored, as it makes no full unit.
        for (size_t i = 0; i + 1 < length; i += 2)
        {
            auto c = (juce::juce_wchar) u16 (text + i);
            if (c == 0)
                break;
            if (c >= 0xd800 && c <= 0xdbff && i + 3 < length && u16 (text + i + 2) >= 0xdc00 && u16 (text + i + 2) <= 0xdfff)
            {
                // Joins a pair into one character: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
                // 0x1F600. The second unit is then skipped.
                c = 0x10000 + ((c - 0xd800) << 10) + (juce::juce_wchar) (u16 (text + i + 2) - 0xdc00);
                i += 2;
            }
            else if (c >= 0xd800 && c <= 0xdfff)
                c = 0xfffd;
            chars.add (c);
        }
    }
    // The UTF-32 pointer below carries no length and reads up to this zero.
    chars.add (0);
    return juce::String (juce::CharPointer_UTF32 (chars.getRawDataPointer()));
}

// The base class holds the names given here, and the overrides forward to the wrapped face, which
// this object keeps alive through its reference-counted pointer.
class NamedTypeface final : public juce::Typeface
{
public:
    NamedTypeface (juce::Typeface::Ptr drawnWith, const FontFileNames& names)
        : juce::Typeface (names.family, names.style), face (std::move (drawnWith))
    {
    }

    float getAscent() const override { return face->getAscent(); }
    float getDescent() const override { return face->getDescent(); }
    float getHeightToPointsFactor() const override { return face->getHeightToPointsFactor(); }
    float getStringWidth (const juce::String& text) override { return face->getStringWidth (text); }
    void getGlyphPositions (const juce::String& text, juce::Array<int>& glyphs, juce::Array<float>& xOffsets) override
    {
        face->getGlyphPositions (text, glyphs, xOffsets);
    }
    bool getOutlineForGlyph (int glyph, juce::Path& path) override { return face->getOutlineForGlyph (glyph, path); }
    juce::EdgeTable* getEdgeTableForGlyph (int glyph, const juce::AffineTransform& transform, float fontHeight) override
    {
        return face->getEdgeTableForGlyph (glyph, transform, fontHeight);
    }
    bool isHinted() const override { return face->isHinted(); }

private:
    juce::Typeface::Ptr face;
};
} // namespace

// The early returns leave names untouched, but a missing family or style is found only after both
// were assigned, so use names only when this returns true.
bool readFontFileNames (const void* data, size_t size, FontFileNames& names)
{
    const auto* bytes = static_cast<const juce::uint8*> (data);
    if (bytes == nullptr || ! within (0, 12, size))
        return false;
    const size_t tableCount = u16 (bytes + 4);
    if (! within (12, tableCount * 16, size))
        return false;
    size_t tableOffset = 0, tableLength = 0;
    for (size_t t = 0; t < tableCount; ++t)
    {
        // Every table within the bytes: a file cut short is no font, though GDI may take it.
        const auto* entry = bytes + 12 + t * 16;
        if (! within (u32 (entry + 8), u32 (entry + 12), size))
            return false;
        if (std::memcmp (entry, "name", 4) == 0)
        {
            tableOffset = u32 (entry + 8);
            tableLength = u32 (entry + 12);
        }
    }
    // An offset of 0 means the list had no name table, since the file header lies there.
    if (tableOffset == 0 || ! within (tableOffset, tableLength, size) || tableLength < 6)
        return false;
    const auto* table = bytes + tableOffset;
    const size_t recordCount = u16 (table + 2), storage = u16 (table + 4);
    if (! within (6, recordCount * 12, tableLength))
        return false;

    // Per name id (1, 2, 16, 17): the best record's text, a Windows English one before others.
    juce::String found[18];
    // Both arrays are indexed by name id, so 18 slots reach id 17. Rank 0 means nothing has been
    // found yet.
    int rank[18] = {};
    for (size_t r = 0; r < recordCount; ++r)
    {
        const auto* record = table + 6 + r * 12;
        const auto platform = u16 (record), encoding = u16 (record + 2), language = u16 (record + 4), id = u16 (record + 6);
        const size_t length = u16 (record + 8), offset = storage + u16 (record + 10);
        if (! (id == 1 || id == 2 || id == 16 || id == 17) || ! within (offset, length, tableLength))
            continue;
        // Windows Unicode in US English ranks 4, other Windows Unicode 3, the Unicode platform 2,
        // Macintosh Roman English 1 and the rest 0.
        const int recordRank = platform == 3 && (encoding == 1 || encoding == 10) ? (language == 0x0409 ? 4 : 3)
                               : platform == 0                                    ? 2
                               : platform == 1 && encoding == 0 && language == 0  ? 1
                                                                                  : 0;
        // The first of equally ranked records stays, and a record of rank 0 is never taken.
        if (recordRank <= rank[id])
            continue;
        const auto text = recordText (table + offset, length, platform);
        // An empty text does not claim the rank, so a weaker record further on can still supply
        // the name.
        if (text.isNotEmpty())
        {
            found[id] = text;
            rank[id] = recordRank;
        }
    }
    // Family and style fall back separately: a file with name 16 but no name 17 takes its style
    // from name 2.
    names.family = found[16].isNotEmpty() ? found[16] : found[1];
    names.style = found[17].isNotEmpty() ? found[17] : found[2];
    return names.family.isNotEmpty() && names.style.isNotEmpty();
}

juce::Typeface::Ptr withFontFileNames (juce::Typeface::Ptr face, const FontFileNames& names)
{
    // A null face comes back as null, so callers can pass on a failed load without testing it
    // first.
    if (face == nullptr || (face->getName() == names.family && face->getStyle() == names.style))
        return face;
    return new NamedTypeface (std::move (face), names);
}
} // namespace vexmora::ui
