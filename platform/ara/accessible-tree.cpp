/*
 * Turns a tree of screen elements into numbered controls in editor coordinates, and turns a chosen
 * number back into an action on the tree. controls() takes the listing and keeps it in last; press
 * and stepRight look an id up there, compare the element with a fresh query, and only then act.
 * Ids therefore belong to the latest controls() call, and before the first one no id is known.
 */
#include "platform/ara/accessible-tree.h"

namespace vexmora::platform::ara
{
namespace
{
AutomationControl toControl (const AccessibleTree::Element& e, AccessibleKind kind, const ScreenRect& root, int id)
{
    AutomationControl c;
    c.id = id;
    c.name = e.name.value_or ("");
    c.kind = kind == AccessibleKind::button ? "button" : "comboBox";
    if (e.bounds)
    {
        // Relative to the window: with the root's left at 100 and the element's at 130, x is 30,
        // and it stays 30 when both move together.
        c.x = e.bounds->left - root.left;
        c.y = e.bounds->top - root.top;
        c.width = e.bounds->width();
        c.height = e.bounds->height();
    }
    // Unreadable state counts against the control: it is never pressed on a guess.
    c.visible = e.bounds.has_value() && e.offscreen.has_value() && ! *e.offscreen;
    c.enabled = e.enabled.value_or (false);
    c.value = e.value;
    return c;
}
} // namespace

AccessibleEditorAutomation::AccessibleEditorAutomation (std::unique_ptr<AccessibleTree> t) : tree (std::move (t)) {}

int AccessibleEditorAutomation::editorWidth()
{
    const auto r = tree->rootBounds();
    return r ? r->width() : 0;
}

int AccessibleEditorAutomation::editorHeight()
{
    const auto r = tree->rootBounds();
    return r ? r->height() : 0;
}

std::vector<AutomationControl> AccessibleEditorAutomation::controls()
{
    // Cleared before the root is read, so after a failed listing the earlier ids find nothing.
    last.clear();
    const auto root = tree->rootBounds();
    if (! root)
        return {};
    int id = 1;
    for (const auto kind : { AccessibleKind::button, AccessibleKind::comboBox })
    {
        const auto found = tree->findAll (kind);
        if (! found)
            continue;
        // The index restarts at 0 for each kind while the id runs on: after three buttons, the
        // first combo box has index 0 and id 4.
        for (int i = 0; i < (int) found->size(); ++i)
            last.push_back ({ kind, i, toControl ((*found)[(size_t) i], kind, *root, id++) });
    }
    std::vector<AutomationControl> result;
    for (const auto& entry : last)
        result.push_back (entry.control);
    return result;
}

const AccessibleEditorAutomation::Listed* AccessibleEditorAutomation::listed (int id) const
{
    for (const auto& entry : last)
        if (entry.control.id == id)
            return &entry;
    return nullptr;
}

// The new findAll also makes the index refer to the query that invoke and focusAndStepRight act
// on, so it has to come right before them. State and value are not compared.
bool AccessibleEditorAutomation::stillThere (const Listed& entry)
{
    const auto root = tree->rootBounds();
    const auto found = root ? tree->findAll (entry.kind) : std::nullopt;
    if (! found || entry.index >= (int) found->size())
        return false;
    const auto now = toControl ((*found)[(size_t) entry.index], entry.kind, *root, entry.control.id);
    const auto& then = entry.control;
    return now.name == then.name && now.x == then.x && now.y == then.y && now.width == then.width && now.height == then.height;
}

bool AccessibleEditorAutomation::press (int id)
{
    const auto* entry = listed (id);
    return entry != nullptr && entry->kind == AccessibleKind::button && stillThere (*entry) && tree->invoke (entry->kind, entry->index);
}

bool AccessibleEditorAutomation::stepRight (int id)
{
    const auto* entry = listed (id);
    return entry != nullptr && entry->kind == AccessibleKind::comboBox && stillThere (*entry)
           && tree->focusAndStepRight (entry->kind, entry->index);
}
} // namespace vexmora::platform::ara
