#include "align/capture-automation.h"

#include "platform/thread-check.h"

#include <algorithm>
#include <cmath>

namespace vexmora::align
{
namespace
{
using Control = ara::AutomationControl;

const char* laneName (int lane) { return lane == 0 ? "Guide" : "Dub"; }

bool isLaneButtonShape (const Control& c, int width)
{
    if (c.width <= 0 || c.height <= 0 || width <= 0)
        return false;
    const double aspect = (double) c.width / (double) c.height;
    const double share = (double) c.width / (double) width;
    return aspect >= 2.5 && aspect <= 8.0 && share >= 0.03 && share <= 0.25;
}

bool inside (const Control& c, int width, int height)
{
    return c.x >= 0 && c.y >= 0 && c.x + c.width <= width && c.y + c.height <= height;
}

const Control* byId (const std::vector<Control>& controls, int id)
{
    for (auto& c : controls)
        if (c.id == id)
            return &c;
    return nullptr;
}
} // namespace

std::string describeEditorButtons (const std::vector<Control>& controls, int width, int height)
{
    if (width <= 0 || height <= 0)
        return " (no editor rect)";
    std::string text;
    for (auto& c : controls)
    {
        if (! c.visible || ! isLaneButtonShape (c, width))
            continue;
        text += " " + std::to_string (c.id) + "@x" + std::to_string ((int) (100.0 * c.x / width)) + ",y"
                + std::to_string ((int) (100.0 * c.y / height)) + ",w" + std::to_string ((int) (100.0 * c.width / width)) + ","
                + std::to_string (c.width) + "x" + std::to_string (c.height) + "px";
        if (! inside (c, width, height))
            text += ",outside";
        if (! c.enabled)
            text += ",disabled";
    }
    return text.empty() ? " (none)" : text;
}

const Control* findVocAlign6CaptureButton (const std::vector<Control>& controls, int width, int height, int lane,
                                           std::string& reason, Control& found)
{
    if (width <= 0 || height <= 0)
    {
        reason = "no editor rect";
        return nullptr;
    }
    std::vector<Control> column;
    for (auto& c : controls)
        if (c.visible && isLaneButtonShape (c, width) && c.x <= width / 10 && inside (c, width, height))
            column.push_back (c);
    if (column.size() != 3)
    {
        reason = std::to_string (column.size()) + " buttons in the lane column, not 3";
        return nullptr;
    }
    std::sort (column.begin(), column.end(), [] (auto& a, auto& b) { return a.y < b.y; });
    for (auto& c : column)
        if (std::abs (c.x - column[0].x) > width / 50)
        {
            reason = "candidates are not in one column";
            return nullptr;
        }
    const int t0 = column[0].y, t1 = column[1].y, t2 = column[2].y, b0 = column[0].y + column[0].height;
    if (! (b0 <= t1 && (t1 - t0) > 2 * (t2 - t1)))
    {
        reason = "the top button is not alone in the Guide lane";
        return nullptr;
    }
    if (column[2].id != column[0].id + 1)
    {
        reason = "the Dub button's number is not the Guide's + 1";
        return nullptr;
    }
    found = lane == 0 ? column[0] : column[2];
    return &found;
}

//---------------------------------------------------------------------------------------------
// One press of the newer layout, run by the worker; fields are final once done is set.
struct CaptureAutomation::Lookup
{
    void* editor = nullptr;
    int lane = 0;
    ara::EditorAutomation* automation = nullptr;
    CaptureTiming waits;
    std::atomic<bool> done { false };
    std::atomic<bool> cancelled { false };
    std::string reason;
    bool ok = false;
    bool invoked = false;

    // A wait that a cancel ends; false when cancelled.
    bool pause (int ms)
    {
        const auto until = juce::Time::getMillisecondCounterHiRes() + ms;
        while (juce::Time::getMillisecondCounterHiRes() < until)
        {
            if (cancelled.load())
                return false;
            juce::Thread::sleep (std::min (5, std::max (1, ms)));
        }
        return ! cancelled.load();
    }

    std::string valueOf (int id)
    {
        const auto controls = automation->controls();
        auto* c = byId (controls, id);
        return c != nullptr ? c->value : std::string();
    }

    bool selectRole (int selector)
    {
        const std::string target = lane == 0 ? "Guide (Guide)" : "Dub track (Guide)";
        auto value = valueOf (selector);
        if (value == target)
            return true;
        auto navigable = [this] (const std::string& v) { return v == "No assignment" || (lane == 1 && v == "Guide (Dub)"); };
        if (! navigable (value))
        {
            reason = "the current track role is not in the measured role selector";
            return false;
        }
        for (int press = 0; press < 3; ++press)
        {
            const auto before = value;
            if (! pause (waits.keyDownMs))
                return fail ("VocAlign closed during track-role assignment");
            if (! automation->stepRight (selector))
                return fail ("Windows did not deliver the track-role key");
            if (! pause (waits.keyUpMs))
                return fail ("VocAlign closed during track-role assignment");
            value = valueOf (selector);
            const auto since = juce::Time::getMillisecondCounterHiRes();
            while (value == before && juce::Time::getMillisecondCounterHiRes() - since < waits.roleSettleMs)
            {
                if (! pause (waits.rolePollMs))
                    return fail ("VocAlign closed during track-role assignment");
                value = valueOf (selector);
            }
            if (value == target)
                return true;
            if (value == before || ! navigable (value))
                return fail ("track role did not advance to the requested role: " + value);
        }
        return fail ("track role did not verify after bounded navigation");
    }

    bool fail (const std::string& text)
    {
        reason = text;
        return false;
    }

    bool run()
    {
        const int width = automation->editorWidth(), height = automation->editorHeight();
        if (width <= 0 || height <= 0)
            return fail ("invalid editor bounds");
        const auto controls = automation->controls();
        std::vector<Control> buttons;
        for (auto& c : controls)
            if (c.kind == "button" && c.name == "Capture")
            {
                if (! c.enabled || ! c.visible)
                    return fail ("a Capture button is disabled or hidden");
                buttons.push_back (c);
            }
        if (buttons.size() != 2)
            return fail (std::to_string (buttons.size()) + " accessible Capture buttons, not 2");
        std::sort (buttons.begin(), buttons.end(), [] (auto& a, auto& b) { return a.y < b.y; });
        for (auto& b : buttons)
            if (! inside (b, width, height) || b.width < width / 25 || b.width > width / 3 || b.height < 8
                || b.height > height / 8 || b.x > width / 3)
                return fail ("Capture bounds are outside the measured lane column");
        if (! (buttons[0].y + buttons[0].height < buttons[1].y && buttons[1].y - buttons[0].y >= height / 10))
            return fail ("Guide and Dub Capture buttons are not in separate lanes");
        const auto& button = lane == 0 ? buttons[0] : buttons[1];

        std::vector<Control> selectors;
        for (auto& c : controls)
            if (c.kind == "comboBox" && c.x >= 0 && c.x + c.width <= width / 3 && c.y >= 0 && c.y + c.height <= height)
                selectors.push_back (c);
        std::sort (selectors.begin(), selectors.end(), [] (auto& a, auto& b) { return a.y < b.y; });
        if (selectors.size() != 2 || selectors[0].y < buttons[0].y || selectors[1].y < buttons[1].y)
            return fail (std::to_string (selectors.size()) + " track-role selectors did not match the Capture lanes");
        const int selector = (lane == 0 ? selectors[0] : selectors[1]).id;

        if (! automation->press (button.id))
            return fail ("VocAlign rejected the Capture action");
        invoked = true;
        if (! pause (waits.afterInvokeMs))
            return fail ("VocAlign closed during track-role assignment");
        return selectRole (selector);
    }
};

CaptureAutomation::CaptureAutomation (ara::Backend& b) : backend (b) {}

CaptureAutomation::~CaptureAutomation()
{
    cancel();
}

void CaptureAutomation::cancel()
{
    if (current != nullptr)
        current->cancelled = true;
    if (worker.joinable())
        worker.join(); // ends within one short pause once cancelled
    current.reset();
}

bool CaptureAutomation::pollVocAlign7 (juce::AudioProcessorEditor& editor, ara::EditorAutomation& automation, int lane,
                                       std::string& reason)
{
    if (current != nullptr && current->editor == &editor && current->lane == lane)
    {
        if (! current->done.load (std::memory_order_acquire))
        {
            reason = "accessible Capture lookup is pending";
            return false;
        }
        const bool ok = current->ok;
        reason = current->reason;
        // A lookup that failed after pressing stays: Capture is never pressed twice for it.
        if (ok || ! current->invoked)
        {
            if (worker.joinable())
                worker.join();
            current.reset();
        }
        return ok;
    }

    cancel();
    auto lookup = std::make_shared<Lookup>();
    lookup->editor = &editor;
    lookup->lane = lane;
    lookup->automation = &automation;
    lookup->waits = waits;
    try
    {
        worker = std::thread ([lookup] {
            lookup->ok = lookup->run();
            lookup->done.store (true, std::memory_order_release);
        });
    }
    catch (const std::system_error&)
    {
        reason = "accessible Capture worker could not start";
        return false;
    }
    current = lookup;
    reason = "accessible Capture lookup is pending";
    return false;
}

bool CaptureAutomation::pressVocAlign6 (ara::EditorAutomation& automation, int lane)
{
    const auto controls = automation.controls();
    const int width = automation.editorWidth(), height = automation.editorHeight();
    const auto description = describeEditorButtons (controls, width, height);
    std::string reason;
    Control button;
    const auto* found = findVocAlign6CaptureButton (controls, width, height, lane, reason, button);
    if (found != nullptr && ! (found->visible && found->enabled))
        reason = "the button is disabled";
    if (found == nullptr || ! (found->visible && found->enabled))
    {
        lastMessage = "VocAlign's Capture buttons are not in the measured layout (" + reason + "); Capture " + laneName (lane)
                      + " was not pressed. Buttons:" + description;
        return false;
    }
    if (! automation.press (found->id))
    {
        lastMessage = std::string ("VocAlign's Capture control did not react; Capture ") + laneName (lane) + " was not pressed.";
        return false;
    }
    lastMessage = std::string ("Posted Capture ") + laneName (lane) + " to VocAlign 6 control " + std::to_string (found->id)
                  + ". Buttons:" + description;
    return true;
}

bool CaptureAutomation::pressPluginCaptureControl (void* editorHandle, int lane, bool vocAlign7)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (isOwnDialogOpen())
    {
        lastMessage = "Blocked Capture: a VocAlign dialog is open.";
        return false;
    }
    auto* editor = static_cast<juce::AudioProcessorEditor*> (editorHandle);
    auto* instance = editor != nullptr ? dynamic_cast<juce::AudioPluginInstance*> (editor->getAudioProcessor()) : nullptr;
    auto* automation = instance != nullptr ? backend.editorAutomation (*instance) : nullptr;
    if (editor == nullptr || ! editor->isVisible() || automation == nullptr)
    {
        lastMessage = "No visible VocAlign window; Capture was not pressed.";
        return false;
    }
    if (vocAlign7)
    {
        std::string reason;
        if (pollVocAlign7 (*editor, *automation, lane, reason))
        {
            lastMessage = std::string ("VocAlign 7 Capture was invoked and ") + laneName (lane) + " role was verified in the editor.";
            return true;
        }
        lastMessage = "VocAlign 7 Capture/role assignment is not verified (" + reason + "); " + laneName (lane)
                      + " needs manual checking.";
        return false;
    }
    cancel();
    return pressVocAlign6 (*automation, lane);
}
} // namespace vexmora::align
