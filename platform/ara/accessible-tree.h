#pragma once

// The operating system's accessibility tree of a plug-in editor window (UI Automation on
// Windows), reduced to what pressing the Capture controls needs, and the EditorAutomation made
// from it. The tree is a seam of its own so that the mapping can be tested against a scripted
// tree; only a real Windows machine has one across processes.

#include "platform/ara/editor-automation.h"
#include "platform/screen-rect.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vexmora::platform::ara
{
enum class AccessibleKind
{
    button,
    comboBox
};

using ScreenRect = platform::ScreenRect;

// Threads: one call at a time, from any one thread (the calls set up what the system needs on
// the calling thread themselves).
class AccessibleTree
{
public:
    // One element as the tree reports it. A property the system could not read stays unset.
    struct Element
    {
        std::optional<std::string> name;
        std::optional<ScreenRect> bounds;
        std::optional<bool> enabled, offscreen;
        std::string value; // the Value pattern's text; empty when it has none
    };

    virtual ~AccessibleTree() = default;

    // The editor window's rectangle on screen; nothing when it cannot be read.
    virtual std::optional<ScreenRect> rootBounds() = 0;
    // Every descendant of that kind, in the tree's order; nothing when the query failed.
    virtual std::optional<std::vector<Element>> findAll (AccessibleKind kind) = 0;
    // Acts on the index-th element of the last findAll of that kind.
    virtual bool invoke (AccessibleKind kind, int index) = 0;
    // Gives it the keyboard focus and presses the right arrow key once.
    virtual bool focusAndStepRight (AccessibleKind kind, int index) = 0;
};

// The controls of the tree in editor coordinates: buttons first, then combo boxes, with ids
// from 1 in that order. An action is carried out only when the element at that place still has
// the name and rectangle it was listed with, so a tree that changed in between is never acted
// on blindly. Threads: as the tree.
class AccessibleEditorAutomation final : public EditorAutomation
{
public:
    explicit AccessibleEditorAutomation (std::unique_ptr<AccessibleTree> tree);

    int editorWidth() override;
    int editorHeight() override;
    std::vector<AutomationControl> controls() override;
    bool press (int id) override;
    bool stepRight (int id) override;

private:
    struct Listed
    {
        AccessibleKind kind;
        int index;
        AutomationControl control;
    };
    const Listed* listed (int id) const;
    bool stillThere (const Listed& entry);

    std::unique_ptr<AccessibleTree> tree;
    std::vector<Listed> last;
};

// The system's tree over a native editor window: on Windows UI Automation (null when the
// window handle is null); elsewhere there is none and the result is null.
std::unique_ptr<AccessibleTree> makeSystemAccessibleTree (void* nativeWindow);
} // namespace vexmora::platform::ara
