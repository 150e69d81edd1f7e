#pragma once

#include <cstddef>

// Font files the program reads from its folder, which its user can change: whether bytes are a
// font the system's font engine opens (FreeType here, GDI on Windows). JUCE 7 on Linux hands
// FreeType's failed face on and crashes on bytes it cannot open, so a file is checked first.
namespace vexmora::platform
{
// Any thread.
bool fontDataOpens (const void* data, size_t size);
} // namespace vexmora::platform
