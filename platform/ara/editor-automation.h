#pragma once

// What a host's automation sees of a plug-in editor's controls, and how it presses them. The
// stand-in plug-ins answer it in-process (through the VST3 path, see ara-vst3.h), in place of
// the operating system's accessibility and window APIs that this build does not have.

#include "platform/ara/automation-control.h"

#include <vector>

namespace vexmora::platform::ara
{
class EditorAutomation
{
public:
    virtual int editorWidth() = 0;
    virtual int editorHeight() = 0;
    virtual std::vector<AutomationControl> controls() = 0;
    virtual bool press (int id) = 0;     // a button's action
    virtual bool stepRight (int id) = 0; // a combo box's next item, as the right arrow key does

protected:
    ~EditorAutomation() = default;
};
} // namespace vexmora::platform::ara
