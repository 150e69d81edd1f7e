#include "platform/font-data.h"

#include "platform/win32-windows.h"

namespace vexmora::platform
{
bool fontDataOpens (const void* data, size_t size)
{
    if (data == nullptr || size == 0 || size > MAXDWORD)
        return false;
    // GDI takes it as a private font, as JUCE does, and says how many faces it found.
    DWORD faces = 0;
    const auto font = ::AddFontMemResourceEx (const_cast<void*> (data), (DWORD) size, nullptr, &faces);
    if (font == nullptr)
        return false;
    ::RemoveFontMemResourceEx (font);
    return faces > 0;
}
} // namespace vexmora::platform
