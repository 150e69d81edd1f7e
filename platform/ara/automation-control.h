#pragma once

#include <string>

namespace vexmora::platform::ara
{
// One control of a plug-in editor as a host's automation sees it (editor-automation.h).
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
} // namespace vexmora::platform::ara
