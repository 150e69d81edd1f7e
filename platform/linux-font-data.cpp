/*
 * Tests whether FreeType can open the first face of a font held in memory. The face reads from the
 * caller's bytes, so it is released before the function returns.
 */
#include "platform/font-data.h"

#include <ft2build.h>
#include FT_FREETYPE_H

namespace vexmora::platform
{
bool fontDataOpens (const void* data, size_t size)
{
    if (data == nullptr || size == 0)
        return false;
    FT_Library library = nullptr;
    if (FT_Init_FreeType (&library) != 0)
        return false;
    FT_Face face = nullptr;
    const bool opens = FT_New_Memory_Face (library, static_cast<const FT_Byte*> (data), (FT_Long) size, 0, &face) == 0;
    if (face != nullptr)
        FT_Done_Face (face);
    FT_Done_FreeType (library);
    return opens;
}
} // namespace vexmora::platform
