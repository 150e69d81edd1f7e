#pragma once

// A hosted editor's controls as the windows below it, for a plug-in that answers in-process
// (the stand-ins; on Linux the only way to reach them). Each control is a child window with the
// control's id as its control id, its rectangle in editor coordinates (the root at 0, 0, the
// editor's size) and its shown and enabled state, of class "Button", "ComboBox" or "Slider";
// one window of class "JUCE_Editor" covers the editor, as a JUCE plug-in's own window does. A
// posted click (left button down, then up, on the same control) presses the control; the
// press's own answer is not known to the poster, as with a posted message.

#include "platform/ara/editor-automation.h"
#include "platform/window-system.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace vexmora::platform::ara
{
// Threads: state and post look at the editor and run on the message thread; the other calls
// read only the automation and may run on any thread while the plug-in instance lives. The
// editor may go first: the tree then answers that no window exists.
std::shared_ptr<platform::WindowTree> makeAutomationWindowTree (juce::Component& editor, EditorAutomation& automation);
} // namespace vexmora::platform::ara
