// A font file's name table, read for the family and style the shipped typeface is asked for by.

#include "fuzz-target.h"
#include "ui/font-file-names.h"

#include <cstdlib>
#include <vector>

namespace
{
// Only Unicode scalar values and no terminator inside: the names are compared with what the
// typeface is asked for, and written to logs as UTF-8.
bool isCleanName (const juce::String& name)
{
    for (auto p = name.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))
            return false;
    }
    return juce::String::fromUTF8 (name.toRawUTF8()) == name;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    vexmora::ui::FontFileNames names;
    const bool read = vexmora::ui::readFontFileNames (data, size, names);
    if (read && (names.family.isEmpty() || names.style.isEmpty()))
        std::abort(); // a name read is never empty
    if (! isCleanName (names.family) || ! isCleanName (names.style))
        std::abort();
    if (! read)
        return 0;
    // Every offset it took lies within the bytes, so bytes after them change nothing.
    std::vector<std::uint8_t> longer (data, data + size);
    longer.resize (size + 64, 0xd8);
    vexmora::ui::FontFileNames again;
    if (! vexmora::ui::readFontFileNames (longer.data(), longer.size(), again) || again.family != names.family || again.style != names.style)
        std::abort();
    return 0;
}
