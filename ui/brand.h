#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// The product mark and the wordmark as drawables in black, recoloured by their users.
// Threads: message thread only.
namespace vexmora::ui
{
// The product mark (core/brand-mark.h): one black path in a 562 x 598 box.
std::unique_ptr<juce::Drawable> makeMarkDrawable();
// The product name as one path in Inter Bold with -0.025 em letter spacing.
std::unique_ptr<juce::Drawable> makeWordmarkDrawable();
// The application icon (core/brand-mark.h), size x size pixels.
juce::Image makeAppIcon (int size);

// The sizes of the application icon file, and the file itself (Windows .ico: the smaller sizes
// as 32-bit bitmaps with an alpha channel, the larger as PNG), which the Windows programs carry
// as their icon (resources/vexmora.ico; vexmora-ui-snapshots --app-icon FILE writes it anew).
const int* appIconFileSizes (int& count);
juce::MemoryBlock makeAppIconFile();
} // namespace vexmora::ui
