/*
 * Presents the controls reported by an EditorAutomation as windows with made-up handles. Each
 * lookup asks the automation for its current control list and matches by handle, so no control
 * data is kept between calls. The one thing remembered is the handle of the last button-down,
 * which post needs to pair it with a button-up. The queries for existence and clicks also check
 * the editor component, while the geometry calls rely on the automation alone.
 */
#include "platform/ara/automation-window-tree.h"

#include "platform/thread-check.h"

#include <cstdint>

namespace vexmora::platform::ara
{
namespace
{

// Handles: 1 the content window, control id + 2 each control (ids are never negative here).
const WindowHandle contentWindow = reinterpret_cast<WindowHandle> (std::uintptr_t { 1 });

// The offset keeps controls clear of null and of the content window's 1: id 0 becomes 2, id 5
// becomes 7.
WindowHandle handleOf (int id) { return reinterpret_cast<WindowHandle> ((std::uintptr_t) (std::uint32_t) id + 2); }

// Any kind other than "button" and "comboBox" falls through to "Slider".
const char* classOf (const std::string& kind)
{
    return kind == "button" ? "Button" : kind == "comboBox" ? "ComboBox"
                                                            : "Slider";
}

class AutomationWindowTree final : public platform::WindowTree
{
public:
    AutomationWindowTree (juce::Component& e, EditorAutomation& a) : editor (&e), automation (a) {}

    // The object's own address is just a unique token for the root; the cast is needed because a
    // handle is not a pointer to const.
    WindowHandle root() const override { return const_cast<AutomationWindowTree*> (this); }

    std::optional<ScreenRect> rootRect() override
    {
        const int w = automation.editorWidth(), h = automation.editorHeight();
        // With no usable size there is no root rectangle, and descendants then leaves out the
        // content window too.
        if (w <= 0 || h <= 0)
            return std::nullopt;
        return ScreenRect { 0, 0, w, h };
    }

    std::vector<WindowFacts> descendants() override
    {
        std::vector<WindowFacts> windows;
        if (const auto r = rootRect())
            windows.push_back ({ contentWindow, 0, r, true, true, "JUCE_Editor" });
        // Rectangles hold edges, not sizes: a control at 10, 20 that is 30 wide and 15 high
        // becomes 10, 20, 40, 35.
        for (const auto& c : automation.controls())
            windows.push_back ({ handleOf (c.id), c.id, ScreenRect { c.x, c.y, c.x + c.width, c.y + c.height }, c.visible,
                                 c.enabled, classOf (c.kind) });
        return windows;
    }

    WindowState state (WindowHandle window) override
    {
        VEXMORA_ASSERT_MESSAGE_THREAD();
        if (editor == nullptr)
            return {};
        const bool shown = editor->isVisible();
        if (window == root() || window == contentWindow)
            return { true, shown, editor->isEnabled() };
        if (const auto c = find (window))
            return { true, shown && c->visible, c->enabled };
        return {};
    }

    std::optional<ScreenRect> clientRect (WindowHandle window) override
    {
        if (window == root() || window == contentWindow)
            return rootRect();
        if (const auto c = find (window))
            return ScreenRect { 0, 0, c->width, c->height };
        return std::nullopt;
    }

    std::optional<juce::Point<int>> screenToClient (WindowHandle window, juce::Point<int> point) override
    {
        if (window == root() || window == contentWindow)
            return point;
        // Editor coordinates serve as screen coordinates: point 50, 30 on a control at 40, 20
        // gives 10, 10.
        if (const auto c = find (window))
            return point - juce::Point<int> (c->x, c->y);
        return std::nullopt;
    }

    bool isBelowRoot (WindowHandle window) override { return window == contentWindow || find (window).has_value(); }

    bool post (WindowHandle window, platform::MouseMessage message, juce::Point<int>) override
    {
        VEXMORA_ASSERT_MESSAGE_THREAD();
        if (editor == nullptr)
            return false;
        // The content window accepts a click but nothing follows, and a remembered button-down
        // stays as it was.
        if (window == contentWindow)
            return true;
        const auto c = find (window);
        if (! c)
            return false;
        // Only the up message acts, and only on the control that took the last down. Clearing the
        // handle before the press means a second up without a new down does nothing.
        if (message == platform::MouseMessage::leftButtonDown)
            pressed = window;
        else if (message == platform::MouseMessage::leftButtonUp && pressed == window)
        {
            pressed = nullptr;
            automation.press (c->id);
        }
        return true;
    }

private:
    // Returns a copy because the list is a temporary that ends with the loop. With duplicate ids
    // the first one wins.
    std::optional<AutomationControl> find (WindowHandle window)
    {
        for (const auto& c : automation.controls())
            if (handleOf (c.id) == window)
                return c;
        return std::nullopt;
    }

    // Becomes null when the component is deleted, whereas the automation is a plain reference and
    // must outlive the tree.
    juce::Component::SafePointer<juce::Component> editor;
    EditorAutomation& automation;
    WindowHandle pressed = nullptr;
};
} // namespace

std::shared_ptr<platform::WindowTree> makeAutomationWindowTree (juce::Component& editor, EditorAutomation& automation)
{
    return std::make_shared<AutomationWindowTree> (editor, automation);
}
} // namespace vexmora::platform::ara
