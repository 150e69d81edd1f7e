#include "core/brand-mark.h"
#include "ui/brand.h"

#include <gtest/gtest.h>

namespace
{
juce::uint16 u16 (const juce::MemoryBlock& data, size_t at) { return (juce::uint16) juce::ByteOrder::littleEndianShort (static_cast<const char*> (data.getData()) + at); }
juce::uint32 u32 (const juce::MemoryBlock& data, size_t at) { return juce::ByteOrder::littleEndianInt (static_cast<const char*> (data.getData()) + at); }

// One picture of an .ico file: a PNG, or a 32-bit bitmap stored bottom up as BGRA.
juce::Image decodeEntry (const juce::MemoryBlock& file, size_t offset, size_t length, int size)
{
    const auto* bytes = static_cast<const juce::uint8*> (file.getData()) + offset;
    if (length >= 8 && std::memcmp (bytes, "\x89PNG", 4) == 0)
        return juce::PNGImageFormat::loadFrom (bytes, length);
    juce::MemoryBlock entry (bytes, length);
    if (u32 (entry, 0) != 40 || (int) u32 (entry, 4) != size || (int) u32 (entry, 8) != 2 * size || u16 (entry, 14) != 32)
        return {};
    juce::Image image (juce::Image::ARGB, size, size, true);
    for (int row = 0; row < size; ++row)
        for (int x = 0; x < size; ++x)
        {
            const auto* p = bytes + 40 + ((size_t) row * (size_t) size + (size_t) x) * 4;
            image.setPixelAt (x, size - 1 - row, juce::Colour (p[2], p[1], p[0], p[3]));
        }
    return image;
}
} // namespace

// The Windows programs carry resources/vexmora.ico as their icon. It must be the mark the
// program draws (the About window, the tray where no theme is named) at every size, so one mark
// shows everywhere: after a change to the mark, vexmora-ui-snapshots --app-icon writes it anew.
TEST (AppIcon, TheIconFileIsTheMarkTheProgramDraws)
{
    juce::MemoryBlock file;
    ASSERT_TRUE (juce::File (VEXMORA_SOURCE_DIR).getChildFile ("resources/vexmora.ico").loadFileAsData (file));
    ASSERT_GE (file.getSize(), 6u);
    ASSERT_EQ (u16 (file, 2), 1) << "an icon";
    int count = 0;
    const int* sizes = vexmora::ui::appIconFileSizes (count);
    ASSERT_EQ ((int) u16 (file, 4), count);
    for (int i = 0; i < count; ++i)
    {
        const int size = sizes[i];
        SCOPED_TRACE (size);
        const size_t entry = 6 + 16 * (size_t) i;
        ASSERT_LE (entry + 16, file.getSize());
        const auto* header = static_cast<const juce::uint8*> (file.getData()) + entry;
        EXPECT_EQ (header[0] == 0 ? 256 : header[0], size);
        const size_t length = u32 (file, entry + 8), offset = u32 (file, entry + 12);
        ASSERT_LE (offset + length, file.getSize());
        const auto shipped = decodeEntry (file, offset, length, size);
        ASSERT_TRUE (shipped.isValid());
        ASSERT_EQ (shipped.getWidth(), size);
        const auto drawn = vexmora::core::makeAppIconImage (size);
        int worst = 0;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
            {
                const auto a = shipped.getPixelAt (x, y), b = drawn.getPixelAt (x, y);
                worst = std::max ({ worst, std::abs (a.getAlpha() - b.getAlpha()),
                                    b.getAlpha() < 16 ? 0 : std::abs (a.getRed() - b.getRed()),
                                    b.getAlpha() < 16 ? 0 : std::abs (a.getGreen() - b.getGreen()),
                                    b.getAlpha() < 16 ? 0 : std::abs (a.getBlue() - b.getBlue()) });
            }
        EXPECT_LE (worst, 2) << "resources/vexmora.ico is not the mark the program draws: run vexmora-ui-snapshots --app-icon resources/vexmora.ico";
    }
}
