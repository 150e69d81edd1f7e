/*
 * Turns the product mark and name into vector drawables and packs the application icon into a
 * Windows .ico file in memory. For the file, each listed size is rendered and encoded as a bitmap
 * or a PNG first, because the directory at the front needs the encoded lengths to work out
 * offsets. The directory and the picture data are then written in the same order as the size list.
 */
#include "ui/brand.h"

#include "core/brand-mark.h"
#include "ui/theme.h"

#include <iterator>
#include <vector>

namespace vexmora::ui
{
std::unique_ptr<juce::Drawable> makeMarkDrawable()
{
    auto drawable = std::make_unique<juce::DrawablePath>();
    drawable->setPath (core::brandMarkPath());
    drawable->setFill (juce::Colours::black);
    return drawable;
}

std::unique_ptr<juce::Drawable> makeWordmarkDrawable()
{
    const auto font = makeFont (100.0f, Weight::bold, -0.025f);
    juce::GlyphArrangement glyphs;
    // The baseline sits at the font's ascent, so the line of text starts at y = 0 instead of lying
    // above the origin.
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
    return core::makeAppIconImage (size);
}

namespace
{
// makeAppIconFile pairs entry i with size i from this list, so nothing may be skipped or reordered
// between the two loops.
constexpr int iconSizes[] = { 16, 24, 32, 48, 64, 256 };
constexpr int largestBitmapIcon = 48; // larger ones are stored as PNG

void writeShort (juce::MemoryOutputStream& out, int value) { out.writeShort ((short) value); }

// A 32-bit bitmap entry: the header (twice the height: colour, then mask), the colour rows
// bottom up as BGRA, and the mask rows (set where the picture is transparent), each padded to
// four bytes.
juce::MemoryBlock bitmapEntry (const juce::Image& image)
{
    const int size = image.getWidth();
    juce::MemoryOutputStream out;
    // The header's own length in bytes, followed by its fields in the fixed little-endian layout
    // of a Windows bitmap header.
    out.writeInt (40);
    out.writeInt (size);
    out.writeInt (size * 2);
    writeShort (out, 1);
    writeShort (out, 32);
    for (int i = 0; i < 6; ++i)
        out.writeInt (0);
    for (int y = size; --y >= 0;)
        for (int x = 0; x < size; ++x)
        {
            const auto c = image.getPixelAt (x, y);
            out.writeByte ((char) c.getBlue());
            out.writeByte ((char) c.getGreen());
            out.writeByte ((char) c.getRed());
            out.writeByte ((char) c.getAlpha());
        }
    // One bit per pixel, rounded up to whole 32-bit words: 24 pixels give 4 bytes and 48 pixels
    // give 8.
    const int maskRowBytes = ((size + 31) / 32) * 4;
    for (int y = size; --y >= 0;)
    {
        // Zeroed, so the padding bits and the pixels that are not fully transparent stay clear.
        juce::HeapBlock<juce::uint8> row ((size_t) maskRowBytes, true);
        // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1.
        for (int x = 0; x < size; ++x)
            if (image.getPixelAt (x, y).getAlpha() == 0)
                row[x / 8] |= (juce::uint8) (0x80 >> (x % 8));
        out.write (row.get(), (size_t) maskRowBytes);
    }
    return out.getMemoryBlock();
}
} // namespace

// Returns a pointer to the static list, which the caller must not free, and sets count to its
// length.
const int* appIconFileSizes (int& count)
{
    count = (int) std::size (iconSizes);
    return iconSizes;
}

juce::MemoryBlock makeAppIconFile()
{
    std::vector<juce::MemoryBlock> entries;
    for (const int size : iconSizes)
    {
        const auto image = makeAppIcon (size);
        if (size <= largestBitmapIcon)
        {
            entries.push_back (bitmapEntry (image));
            continue;
        }
        juce::MemoryOutputStream png;
        juce::PNGImageFormat().writeImageToStream (image, png);
        entries.push_back (png.getMemoryBlock());
    }
    juce::MemoryOutputStream out;
    writeShort (out, 0);
    writeShort (out, 1); // an icon
    writeShort (out, (int) entries.size());
    // Picture data begins after the 6 byte header and one 16 byte directory entry per picture:
    // with six sizes, at 6 + 96 = 102. Each entry then moves the offset on by its encoded length.
    auto offset = 6 + 16 * (int) entries.size();
    for (size_t i = 0; i < entries.size(); ++i)
    {
        const int size = iconSizes[i];
        out.writeByte ((char) (size >= 256 ? 0 : size)); // 0 stands for 256
        out.writeByte ((char) (size >= 256 ? 0 : size));
        out.writeByte (0);
        out.writeByte (0);
        writeShort (out, 1);
        writeShort (out, 32);
        out.writeInt ((int) entries[i].getSize());
        out.writeInt (offset);
        offset += (int) entries[i].getSize();
    }
    for (const auto& entry : entries)
        out.write (entry.getData(), entry.getSize());
    return out.getMemoryBlock();
}
} // namespace vexmora::ui
