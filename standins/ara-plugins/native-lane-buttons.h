#pragma once

#include "platform/ara/editor-automation.h"

#include <functional>
#include <string>
#include <memory>
#include <vector>

namespace vexmora::standins
{
// The older alignment editor's buttons as real child windows, as the plug-in it stands in for
// has them on Windows: each carries its control's id, shows its name, follows the control's
// shown and enabled state, and a left click on it (button down, then up on it) presses the
// control. Elsewhere there are none (the editor's JUCE buttons serve). Message thread.
class NativeLaneButtons
{
public:
    static constexpr bool available =
#if defined(_WIN32)
        true;
#else
        false;
#endif

    explicit NativeLaneButtons (std::function<void (int id)> press);
    ~NativeLaneButtons();

    // Makes, places, shows, enables and ends the button windows to match the controls (in
    // editor coordinates; the editor's top left is at origin in the parent window's client area).
    void sync (void* parentWindow, int originX, int originY, const std::vector<platform::ara::AutomationControl>& controls);

    // What a click on a button window does.
    void pressControl (int id);

    struct Button;

private:
    void destroyAll();

    std::function<void (int)> press;
    void* parent = nullptr;
    std::vector<std::unique_ptr<Button>> buttons;
};
} // namespace vexmora::standins
