#pragma once

// What a host's automation sees of a plug-in editor's controls, and how it presses them. The
// stand-in plug-ins answer it in-process (through the VST3 path, see ara-vst3.h), in place of
// the operating system's accessibility and window APIs that this build does not have.

#include <string>
#include <vector>

namespace vexmora::platform::ara
{
struct AutomationControl
{
    int id = 0;                              // stable per control, like a window's control id
    std::string name;                        // the accessible name ("Capture")
    std::string kind;                        // "button", "comboBox" or "slider"
    int x = 0, y = 0, width = 0, height = 0; // in editor coordinates
    bool visible = false;                    // the editor is open and the control shown
    bool enabled = false;
    std::string value; // a combo box's text, a slider's value
};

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
