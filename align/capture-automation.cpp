/*
 * Presses the Capture button of the Guide or Dub lane in a hosted plug-in editor and reports the
 * outcome as text. The older layout is recognised by the shape and place of its windows, and the
 * click is posted to the button as timed mouse messages. The newer layout is driven through
 * accessible controls on a worker thread, which presses Capture and then steps the lane's role
 * selector to the wanted value. That path is polled: the first call starts the worker, and later
 * calls for the same editor and lane collect its result. Both paths check the layout before they
 * press, and refuse if it does not match.
 */
#include "align/capture-automation.h"

#include "platform/ara/automation-window-tree.h"
#include "platform/thread-check.h"

#include <algorithm>
#include <cmath>

namespace vexmora::align
{
namespace
{
using Control = platform::ara::AutomationControl;
using platform::ScreenRect;
using platform::WindowFacts;

const char* laneName (int lane) { return lane == 0 ? "Guide" : "Dub"; }

// Returns a copy from the given list, or nothing if the id has gone. Callers that need the current
// value must fetch the controls again first.
std::optional<Control> byId (const std::vector<Control>& controls, int id)
{
    for (auto& c : controls)
        if (c.id == id)
            return c;
    return std::nullopt;
}

// An accessible control's rectangle on screen: controls are placed relative to the editor's window.
ScreenRect onScreen (const Control& c, const ScreenRect& editor)
{
    return { editor.left + c.x, editor.top + c.y, editor.left + c.x + c.width, editor.top + c.y + c.height };
}

// The lane-shaped windows that are shown and whose rectangle could be read.
std::vector<WindowFacts> laneShaped (const ScreenRect& editor, const std::vector<WindowFacts>& windows)
{
    std::vector<WindowFacts> shaped;
    for (const auto& w : windows)
        if (w.visible && w.rect && w.rect->width() > 0 && w.rect->height() > 0 && isLaneButtonShape (*w.rect, editor.width()))
            shaped.push_back (w);
    return shaped;
}
} // namespace

// Judges by proportion, so it works at any editor size. In an editor 1000 wide, a window of 90 x
// 24 has aspect 3.75 and a share of 0.09 and passes; one of 90 x 40 has aspect 2.25 and fails.
bool isLaneButtonShape (const ScreenRect& window, int editorWidth)
{
    if (window.width() <= 0 || window.height() <= 0 || editorWidth <= 0)
        return false;
    const double aspect = (double) window.width() / (double) window.height();
    const double share = (double) window.width() / (double) editorWidth;
    return aspect >= 2.5 && aspect <= 8.0 && share >= 0.03 && share <= 0.25;
}

// Lists the lane-shaped windows for the status message, with place and width in percent of the
// editor. In an editor of 1000 x 600 at the screen's origin, control 12 of 90 x 24 at 20, 180
// reads " 12@x2,y30,w9,90x24px".
std::string describeEditorButtons (const std::optional<ScreenRect>& editor, const std::vector<WindowFacts>& windows)
{
    if (! editor)
        return " (no editor rect)";
    const int width = editor->width(), height = editor->height();
    std::string text;
    if (width > 0 && height > 0)
    {
        for (const auto& w : laneShaped (*editor, windows))
        {
            const auto& r = *w.rect;
            text += " " + std::to_string (w.controlId) + "@x" + std::to_string ((int) (100.0 * (r.left - editor->left) / width))
                    + ",y" + std::to_string ((int) (100.0 * (r.top - editor->top) / height)) + ",w"
                    + std::to_string ((int) (100.0 * r.width() / width)) + "," + std::to_string (r.width()) + "x"
                    + std::to_string (r.height()) + "px";
            if (! editor->encloses (r))
                text += ",outside";
            if (! w.enabled)
                text += ",disabled";
        }
    }
    return text.empty() ? " (none)" : text;
}

// Finds the button by layout alone and gives a reason whenever a check fails. It expects exactly
// three lane-shaped windows in the left tenth of the editor: one by itself at the top for the
// Guide lane, and two close together further down.
LaneButtonSearch findVocAlign6CaptureButton (const std::optional<ScreenRect>& editor, const std::vector<WindowFacts>& windows, int lane)
{
    if (! editor)
        return { std::nullopt, "no editor rect" };
    const int width = editor->width();
    std::vector<WindowFacts> column;
    for (const auto& w : laneShaped (*editor, windows))
        if (w.rect->left <= editor->left + width / 10 && editor->encloses (*w.rect))
            column.push_back (w);
    if (column.size() != 3)
        return { std::nullopt, std::to_string (column.size()) + " buttons in the lane column, not 3" };
    std::sort (column.begin(), column.end(), [] (auto& a, auto& b) { return a.rect->top < b.rect->top; });
    // The left edges may differ from the top one by a fiftieth of the editor's width, which is 20
    // pixels at 1000.
    for (const auto& w : column)
        if (std::abs (w.rect->left - column[0].rect->left) > width / 50)
            return { std::nullopt, "candidates are not in one column" };
    const int t0 = column[0].rect->top, t1 = column[1].rect->top, t2 = column[2].rect->top, b0 = column[0].rect->bottom;
    // Tops at 100, 300 and 340 pass if the first button ends by 300, since the gap of 200 is more
    // than twice the gap of 40. Evenly spaced buttons fail.
    if (! (b0 <= t1 && (t1 - t0) > 2 * (t2 - t1)))
        return { std::nullopt, "the top button is not alone in the Guide lane" };
    if (column[2].controlId != column[0].controlId + 1)
        return { std::nullopt, "the Dub button's number is not the Guide's + 1" };
    // The lowest of the three is the Dub's button; the middle one serves only to confirm the
    // layout.
    return { lane == 0 ? column[0] : column[2], {} };
}

// Picks the smallest visible JUCE window that contains the screen point, as parents contain it
// too. The point is then converted to that window's client area and has to lie inside it.
JuceChildSearch findJuceChildAtPoint (platform::WindowTree& windows, juce::Point<int> point)
{
    std::optional<WindowFacts> best;
    std::int64_t bestArea = 0;
    for (const auto& w : windows.descendants())
    {
        if (! w.visible || ! w.rect || ! w.className.startsWith ("JUCE_") || ! w.rect->contains (point.x, point.y))
            continue;
        const auto area = (std::int64_t) w.rect->width() * (std::int64_t) w.rect->height();
        if (! best || area <= bestArea) // the last enumerated of equal ones
        {
            best = w;
            bestArea = area;
        }
    }
    if (! best)
        return { nullptr, 0, "no JUCE editor child contains the Capture button" };
    const auto client = windows.screenToClient (best->handle, point);
    const auto area = windows.clientRect (best->handle);
    if (! client || ! area || client->x < 0 || client->y < 0 || client->x >= area->width() || client->y >= area->height())
        return { nullptr, 0, "Capture point is outside the JUCE editor child" };
    // The client point is packed with x in the low 16 bits and y in the high ones: 40, 12 becomes
    // 786472.
    return { best->handle, (std::uint32_t) (std::uint16_t) client->x | ((std::uint32_t) (std::uint16_t) client->y << 16), {} };
}

//---------------------------------------------------------------------------------------------
// One press of the newer layout, run by the worker; fields are final once done is set.
struct CaptureAutomation::Lookup
{
    // The editor and the lane identify the lookup: a poll for another pair cancels this one and
    // starts its own.
    void* editor = nullptr;
    int lane = 0;
    // Not owned, and used from the worker thread, so it has to outlive the worker; cancel waits
    // for that thread to end.
    platform::ara::EditorAutomation* automation = nullptr;
    std::shared_ptr<platform::WindowTree> windows;
    Timing waits;
    // Stored with release after run has returned and loaded with acquire by the poll, so a poll
    // that sees true also sees the other results.
    std::atomic<bool> done { false };
    std::atomic<bool> cancelled { false };
    platform::WindowHandle captureChild = nullptr; // the JUCE window under the pressed button
    std::uint32_t clientPoint = 0;                 // the button's centre in that window
    std::string reason;
    bool ok = false;
    // True once the press was accepted. A failure after that point must not lead to a second
    // press, so the poll keeps such a lookup.
    bool invoked = false;

    // A wait that a cancel ends; false when cancelled.
    bool pause (int ms)
    {
        // Waits in steps of 1 to 5 ms so that a cancel is noticed soon. With 0 ms it only reports
        // whether a cancel has come.
        const auto until = juce::Time::getMillisecondCounterHiRes() + ms;
        while (juce::Time::getMillisecondCounterHiRes() < until)
        {
            if (cancelled.load())
                return false;
            juce::Thread::sleep (std::min (5, std::max (1, ms)));
        }
        return ! cancelled.load();
    }

    // Fetches the controls anew each time, because the value changes while the role is being
    // stepped. A control that has gone gives an empty text.
    std::string valueOf (int id)
    {
        const auto c = byId (automation->controls(), id);
        return c ? c->value : std::string();
    }

    // Steps the selector to the right until it shows the lane's target role. It moves only from
    // values it knows, so a role set to something else is left as it is and reported.
    bool selectRole (int selector)
    {
        const std::string target = lane == 0 ? "Guide (Guide)" : "Dub track (Guide)";
        auto value = valueOf (selector);
        if (value == target)
            return true;
        // Values that may be stepped away from. "Guide (Dub)" counts for the Dub lane only; in the
        // Guide lane it ends the attempt.
        auto navigable = [this] (const std::string& v) { return v == "No assignment" || (lane == 1 && v == "Guide (Dub)"); };
        if (! navigable (value))
            return fail ("the current track role is not in the measured role selector");
        // Three steps at most, so a selector that never reaches the target cannot keep the worker
        // going.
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
            // The editor may show the new role a little later than the key, so the value is read
            // again until it differs or the settle time is over.
            while (value == before && juce::Time::getMillisecondCounterHiRes() - since < waits.roleSettleMs)
            {
                if (! pause (waits.rolePollMs))
                    return fail ("VocAlign closed during track-role assignment");
                value = valueOf (selector);
            }
            if (value == target)
                return true;
            // An unchanged value means that the step had no effect, and an unknown one that the
            // selector went somewhere unexpected. Both stop here instead of stepping on blindly.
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

    // Runs on the worker thread. The buttons, the window under the chosen one and the selectors
    // are all checked before the press, so a layout that does not match is left untouched. Only
    // the role selection comes after it.
    bool run()
    {
        const auto controls = automation->controls();
        const auto editorRect = windows->rootRect();
        if (! editorRect)
            return fail ("no editor bounds");
        const auto& r = *editorRect;
        const int width = r.width(), height = r.height();
        if (width <= 0 || height <= 0)
            return fail ("invalid editor bounds");

        // Each kind of control with its rectangle on screen, sorted by top edge.
        auto ofKind = [&] (const char* kind, const char* name) {
            // Pairs of screen rectangle and control id; a null name accepts any name. The sort by
            // top edge is what lets index 0 mean the Guide lane and index 1 the Dub lane further
            // down.
            std::vector<std::pair<ScreenRect, int>> found;
            for (auto& c : controls)
                if (c.kind == kind && (name == nullptr || c.name == name))
                    found.push_back ({ onScreen (c, r), c.id });
            std::stable_sort (found.begin(), found.end(), [] (auto& a, auto& b) { return a.first.top < b.first.top; });
            return found;
        };
        // One unusable Capture button is enough to stop, even if it belongs to the other lane.
        for (auto& c : controls)
            if (c.kind == "button" && c.name == "Capture" && (! c.enabled || ! c.visible))
                return fail ("a Capture button is disabled or hidden");
        const auto buttons = ofKind ("button", "Capture");
        if (buttons.size() != 2)
            return fail (std::to_string (buttons.size()) + " accessible Capture buttons, not 2");
        // In an editor of 1000 x 600 a button has to be 40 to 333 wide and 8 to 75 high, with its
        // left edge at most 333 from the editor's.
        for (auto& [b, id] : buttons)
            if (! r.encloses (b) || b.width() < width / 25 || b.width() > width / 3 || b.height() < 8 || b.height() > height / 8
                || b.left > r.left + width / 3)
                return fail ("Capture bounds are outside the measured lane column");
        const auto& guide = buttons[0].first;
        const auto& dub = buttons[1].first;
        // The Guide button has to end above the Dub button, and their tops must be at least a
        // tenth of the editor's height apart, so 60 at a height of 600.
        if (! (guide.bottom < dub.top && dub.top - guide.top >= height / 10))
            return fail ("Guide and Dub Capture buttons are not in separate lanes");
        const auto& [button, buttonId] = buttons[lane == 0 ? 0 : 1];

        const auto child = findJuceChildAtPoint (*windows, { (button.left + button.right) / 2, (button.top + button.bottom) / 2 });
        if (child.child == nullptr)
            return fail (child.reason);
        captureChild = child.child;
        clientPoint = child.clientPoint;

        auto selectors = ofKind ("comboBox", nullptr);
        // Combo boxes outside the left third of the editor are not role selectors and are dropped
        // before the count.
        selectors.erase (std::remove_if (selectors.begin(), selectors.end(),
                                         [&] (auto& s) {
                                             return s.first.left < r.left || s.first.right > r.left + width / 3
                                                    || s.first.top < r.top || s.first.bottom > r.bottom;
                                         }),
                         selectors.end());
        // Each selector has to start level with or below the Capture button of its own lane;
        // otherwise the index would pair it with the wrong lane.
        if (selectors.size() != 2 || selectors[0].first.top < guide.top || selectors[1].first.top < dub.top)
            return fail (std::to_string (selectors.size()) + " track-role selectors did not match the Capture lanes");
        const int selector = selectors[lane == 0 ? 0 : 1].second;

        if (! automation->press (buttonId))
            return fail ("VocAlign rejected the Capture action");
        // Set only after an accepted press, so a rejected one leaves the lookup free to be started
        // again.
        invoked = true;
        // The editor may close as a result of the press or during the wait, so its window is
        // looked up once more before the role is touched.
        if (! pause (waits.afterInvokeMs) || ! windows->rootRect())
            return fail ("VocAlign closed during track-role assignment");
        return selectRole (selector);
    }
};

CaptureAutomation::CaptureAutomation (platform::ara::Backend& b) : backend (b) {}

// The worker uses the editor's controls through plain pointers, so it has to end before this
// object goes.
CaptureAutomation::~CaptureAutomation()
{
    cancel();
}

// Asks the worker to stop and blocks until it has, then forgets its result. Clicks already queued
// by scheduleClick are not affected and still run.
void CaptureAutomation::cancel()
{
    if (current != nullptr)
        current->cancelled = true;
    if (worker.joinable())
        worker.join(); // ends within one short pause once cancelled
    current.reset();
}

// Returns true once the press and the role are confirmed. Until then it returns false with a
// reason, and "pending" means that the caller should ask again. Calls have to repeat the same
// editor and lane, as any other pair abandons the running lookup.
bool CaptureAutomation::pollVocAlign7 (void* editor, platform::ara::EditorAutomation& automation,
                                       const std::shared_ptr<platform::WindowTree>& windows, int lane, std::string& reason)
{
    if (current != nullptr && current->editor == editor && current->lane == lane)
    {
        if (! current->done.load (std::memory_order_acquire))
        {
            reason = "accessible Capture lookup is pending";
            return false;
        }
        // A reference of its own, because current may be reset below while the result is still
        // being read.
        const auto lookup = current;
        reason = lookup->reason;
        // A lookup that failed after pressing stays: Capture is never pressed twice for it.
        if (lookup->ok || ! lookup->invoked)
        {
            if (worker.joinable())
                worker.join();
            current.reset();
        }
        if (! lookup->ok)
            return false;
        // The JUCE window the button was found in must still be there, inside the editor.
        auto& tree = *lookup->windows;
        if (! tree.state (lookup->captureChild).exists || ! tree.isBelowRoot (lookup->captureChild))
        {
            reason = "no JUCE editor child contains the Capture button";
            return false;
        }
        return true;
    }

    // The earlier worker has to be joined before the thread object can take a new one; assigning
    // to a joinable std::thread ends the program.
    cancel();
    auto lookup = std::make_shared<Lookup>();
    lookup->editor = editor;
    lookup->lane = lane;
    lookup->automation = &automation;
    lookup->windows = windows;
    lookup->waits = waits;
    try
    {
        // The thread holds the lookup by shared pointer, so the data stays alive for as long as
        // run needs it.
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
    // Set only once the thread is running; if it could not start, current stays empty and the next
    // poll tries again.
    current = lookup;
    reason = "accessible Capture lookup is pending";
    return false;
}

void CaptureAutomation::scheduleClick (const std::shared_ptr<platform::WindowTree>& windows, platform::WindowHandle button,
                                       juce::Point<int> position)
{
    // The later steps carry the button and the position only, and look at the window again.
    using platform::MouseMessage;
    // Counts clicks that are still under way. Each way out of the timer callbacks takes it down
    // once: either the button is gone before the press, or the release step has run.
    ++*inFlight;
    juce::Timer::callAfterDelay (waits.clickStepMs, [windows, button, position, step = waits.clickStepMs, count = inFlight] {
        if (! windows->state (button).usable() || ! windows->post (button, MouseMessage::leftButtonDown, position))
        {
            --*count;
            return;
        }
        juce::Timer::callAfterDelay (step, [windows, button, position, count] {
            // The release asks only that the window exists, not that it is still usable: a button
            // disabled by the press should still get its matching release.
            if (windows->state (button).exists)
                windows->post (button, MouseMessage::leftButtonUp, position);
            --*count;
        });
    });
}

// Returns true when the first message was queued and the click scheduled. That does not confirm
// the capture, since the button is pressed and let go later by timers.
bool CaptureAutomation::pressVocAlign6 (const std::shared_ptr<platform::WindowTree>& windows, int lane)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    const auto editor = windows->rootRect();
    const auto all = windows->descendants();
    // Made from the same window list as the search, so the message shows what the search saw.
    const auto description = describeEditorButtons (editor, all);
    const auto found = findVocAlign6CaptureButton (editor, all, lane);
    auto reason = found.reason;
    if (found.button)
    {
        const auto button = found.button->handle;
        if (windows->state (button).usable())
        {
            // The click goes to the middle of the button in its own client coordinates: 45, 12 for
            // a client area of 90 x 24.
            const auto client = windows->clientRect (button);
            const juce::Point<int> position (client ? (std::uint16_t) (client->width() / 2) : 0,
                                             client ? (std::uint16_t) (client->height() / 2) : 0);
            // A button that went between the look and the first message is not clicked: a
            // message that could not be queued is no press either.
            if (! client || ! windows->state (button).usable() || ! windows->post (button, platform::MouseMessage::move, position))
            {
                lastMessage = std::string ("VocAlign Capture target disappeared; Capture ") + laneName (lane) + " was not pressed.";
                return false;
            }
            scheduleClick (windows, button, position);
            lastMessage = std::string ("Posted Capture ") + laneName (lane) + " to VocAlign 6 control "
                          + std::to_string (found.button->controlId) + ". Buttons:" + description;
            return true;
        }
        reason = "the button is disabled";
    }
    lastMessage = "VocAlign's Capture buttons are not in the measured layout (" + reason + "); Capture " + laneName (lane)
                  + " was not pressed. Buttons:" + description;
    return false;
}

// Entry point for both layouts. An open dialog, an editor without a visible window or, for the
// newer layout, missing accessible controls stop it before anything is pressed. For that layout a
// false result may simply mean that the worker is not done yet, so the caller repeats the call.
bool CaptureAutomation::pressPluginCaptureControl (void* editorHandle, int lane, bool vocAlign7)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (isOwnDialogOpen())
    {
        lastMessage = "Blocked Capture: a VocAlign dialog is open.";
        return false;
    }
    auto* editor = static_cast<juce::AudioProcessorEditor*> (editorHandle);
    // Both stay null for a missing editor or a processor that is not a plug-in instance; the
    // window check below then ends the call.
    auto* instance = editor != nullptr ? dynamic_cast<juce::AudioPluginInstance*> (editor->getAudioProcessor()) : nullptr;
    // The editor's windows are the system's where it has a native window; elsewhere the controls
    // the plug-in answers in-process stand for them. The accessible controls serve the newer layout.
    const auto root = editor != nullptr ? platform::hostedEditorWindow (*editor) : nullptr;
    auto* automation = instance != nullptr && (vocAlign7 || root == nullptr) ? backend.editorAutomation (*instance) : nullptr;
    auto windows = platform::systemWindowTree (root);
    // Without a native window tree, one built from the accessible controls takes its place, so
    // both paths below work on the same interface.
    if (windows == nullptr && editor != nullptr && automation != nullptr)
        windows = platform::ara::makeAutomationWindowTree (*editor, *automation);
    if (windows == nullptr || ! windows->state (windows->root()).visible || (vocAlign7 && automation == nullptr))
    {
        lastMessage = "No visible VocAlign window; Capture was not pressed.";
        return false;
    }
    if (vocAlign7)
    {
        std::string reason;
        if (pollVocAlign7 (editorHandle, *automation, windows, lane, reason))
        {
            lastMessage = std::string ("VocAlign 7 Capture was invoked and ") + laneName (lane) + " role was verified in the editor.";
            return true;
        }
        lastMessage = "VocAlign 7 Capture/role assignment is not verified (" + reason + "); " + laneName (lane)
                      + " needs manual checking.";
        return false;
    }
    // A lookup left over from the newer layout is stopped first, so its worker cannot act on the
    // editor during this click.
    cancel();
    return pressVocAlign6 (windows, lane);
}
} // namespace vexmora::align
