// The Capture automation's rules over an editor's windows: the older layout's lane column, the
// description of its buttons, the newer layout's JUCE window under a button; and a dialog of this
// process blocking Capture for either layout.

#include "align/align-test-support.h"
#include "support/message-loop.h"
#include "support/own-dialog.h"

#include <gtest/gtest.h>

namespace vexmora::test::align
{
namespace
{
using platform::ScreenRect;
using platform::WindowFacts;

// The editor of the older layout as measured: 800 x 480 at 100, 50.
const ScreenRect editorRect { 100, 50, 900, 530 };

// x and y count from the editor's top left corner, while the stored rectangle is in screen
// coordinates: window (1001, 20, 60) becomes 120, 110 to 210, 134. The id also serves as the
// handle, so ids within one list must differ for a window to be found by its handle.
WindowFacts window (int id, int x, int y, int w = 90, int h = 24, bool enabled = true, const char* type = "Button")
{
    return { reinterpret_cast<platform::WindowHandle> ((std::uintptr_t) id), id,
             ScreenRect { editorRect.left + x, editorRect.top + y, editorRect.left + x + w, editorRect.top + y + h }, true, enabled, type };
}

// The top button ends at 84 and the next starts at 250, a gap of 166 pixels; the lower two are
// only 16 apart. That wide gap sets the Guide's button apart, and the layout cases below vary it.
const WindowFacts guideButton = window (1001, 20, 60), playButton = window (1010, 20, 250), dubButton = window (1002, 20, 290);

// Takes a copy, so the shared buttons above stay visible for the other tests.
WindowFacts hidden (WindowFacts w)
{
    w.visible = false;
    return w;
}

// A window whose rectangle could not be read has an empty optional here, not a rectangle of zero
// size.
WindowFacts unreadable (WindowFacts w)
{
    w.rect.reset();
    return w;
}

// A case that finds nothing leaves both ids at 0 and gives one reason, which must come back for
// every lane. A case that finds its buttons expects an empty reason.
struct LayoutCase
{
    const char* name;
    std::vector<WindowFacts> windows;
    int guideId = 0, dubId = 0; // the buttons found, or 0
    const char* reason = "";
    friend void PrintTo (const LayoutCase& c, std::ostream* out) { *out << c.name; }
};

class OlderLayout : public testing::TestWithParam<LayoutCase>
{};

TEST_P (OlderLayout, FindsEachLanesButtonOrSaysWhyNot)
{
    const auto& c = GetParam();
    // Lane 0 is the Guide and any higher lane a Dub. The older layout has one button for all Dubs,
    // so lanes 1 and 2 must give the same one.
    for (const int lane : { 0, 1, 2 })
    {
        const auto found = findVocAlign6CaptureButton (editorRect, c.windows, lane);
        const int expected = lane == 0 ? c.guideId : c.dubId;
        EXPECT_EQ (found.button.has_value(), expected != 0) << "lane " << lane;
        if (found.button)
        {
            EXPECT_EQ (found.button->controlId, expected) << "lane " << lane;
        }
        EXPECT_EQ (found.reason, c.reason) << "lane " << lane;
    }
}

// The windows left out fail one rule each: 24 x 24 is too square, 90 x 10 is nine times as wide as
// high, and 210 of 800 pixels is 26.25 percent; the other two are hidden or have no rectangle. The
// accepted limits are 60 x 24 (2.5 times), 192 x 24 (8 times) and 200 x 80 (25 percent). A button
// at y 470 ends at 494, below the editor's 480. Tops at 60, 175 and 290 leave equal gaps, so no
// button stands alone as the Guide's.
INSTANTIATE_TEST_SUITE_P (
    Cases, OlderLayout,
    testing::Values (
        LayoutCase { "Measured", { guideButton, playButton, dubButton }, 1001, 1002 },
        LayoutCase { "InAnyOrder", { dubButton, guideButton, playButton }, 1001, 1002 },
        LayoutCase { "OthersLeftOut",
                     { window (7, 300, 60, 24, 24), window (8, 20, 100, 90, 10), window (9, 20, 120, 210, 30), hidden (window (10, 20, 140)),
                       unreadable (window (11, 20, 160)), guideButton, playButton, dubButton },
                     1001,
                     1002 },
        LayoutCase { "ShapeLimitsKept", { window (1001, 20, 60, 60, 24), window (1010, 20, 250, 192, 24), window (1002, 20, 290, 200, 80) }, 1001, 1002 },
        LayoutCase { "ADisabledButtonStillCounts", { guideButton, playButton, window (1002, 20, 290, 90, 24, false) }, 1001, 1002 },
        LayoutCase { "Missing", { guideButton, playButton }, 0, 0, "2 buttons in the lane column, not 3" },
        LayoutCase { "AFourth", { guideButton, playButton, dubButton, window (1003, 20, 400) }, 0, 0, "4 buttons in the lane column, not 3" },
        LayoutCase { "RightOfTheColumn", { guideButton, window (1010, 81, 250), dubButton }, 0, 0, "2 buttons in the lane column, not 3" },
        LayoutCase { "OutsideTheEditor", { guideButton, playButton, window (1002, 20, 470) }, 0, 0, "2 buttons in the lane column, not 3" },
        LayoutCase { "NotInOneColumn", { guideButton, playButton, window (1002, 37, 290) }, 0, 0, "candidates are not in one column" },
        LayoutCase { "EvenlySpaced", { guideButton, window (1010, 20, 175), dubButton }, 0, 0, "the top button is not alone in the Guide lane" },
        LayoutCase { "TopOverlapsTheNext", { guideButton, window (1010, 20, 70), dubButton }, 0, 0, "the top button is not alone in the Guide lane" },
        LayoutCase { "DubNotGuidePlusOne", { guideButton, playButton, window (1005, 20, 290) }, 0, 0, "the Dub button's number is not the Guide's + 1" }),
    [] (const testing::TestParamInfo<LayoutCase>& testCase) { return std::string (testCase.param.name); });

TEST (OlderLayout, WithoutTheEditorsRectangleNothingIsFound)
{
    // The three buttons would be found with a rectangle, so the refusal comes from the missing
    // rectangle alone.
    const auto found = findVocAlign6CaptureButton (std::nullopt, { guideButton, playButton, dubButton }, 0);
    EXPECT_FALSE (found.button.has_value());
    EXPECT_EQ (found.reason, "no editor rect");
    EXPECT_EQ (describeEditorButtons (std::nullopt, { guideButton }), " (no editor rect)");
}

TEST (OlderLayout, ButtonsAreDescribedInPercentOfTheEditor)
{
    // Percentages are cut off, not rounded: x is 20 / 800 = 2.5, shown as 2, and y is 60 / 480 =
    // 12.5, shown as 12. Width and height in pixels follow unscaled.
    EXPECT_EQ (describeEditorButtons (editorRect, { guideButton, playButton, dubButton }),
               " 1001@x2,y12,w11,90x24px 1010@x2,y52,w11,90x24px 1002@x2,y60,w11,90x24px");
    // Outside the editor, disabled; windows of another shape, hidden or unreadable are left out.
    EXPECT_EQ (describeEditorButtons (editorRect, { window (1002, 760, 470, 90, 24, false), window (7, 300, 60, 24, 24),
                                                    hidden (guideButton), unreadable (playButton) }),
               " 1002@x95,y97,w11,90x24px,outside,disabled");
    // An empty list gives its own text, distinct from the one for a missing editor rectangle.
    EXPECT_EQ (describeEditorButtons (editorRect, {}), " (none)");
}

TEST (OlderLayout, ALaneButtonIsTwoAndAHalfToEightTimesAsWideAsHighAndThreeToTwentyFivePercentOfTheEditor)
{
    struct Shape
    {
        int w, h, editorWidth;
        bool lane;
    };
    // The refused shapes next to a limit are one pixel off and break a single rule. 59 / 24 is
    // just under 2.5 and 193 / 24 just over 8, both with a fitting share of the editor; 23 of 800
    // is 2.875 percent and 201 of 800 is 25.125 percent, both with a fitting ratio. A width of 0,
    // for the button or the editor, is refused too.
    for (const auto& s : { Shape { 60, 24, 800, true }, Shape { 59, 24, 800, false }, Shape { 192, 24, 800, true },
                           Shape { 193, 24, 800, false }, Shape { 24, 8, 800, true }, Shape { 23, 8, 800, false },
                           Shape { 200, 40, 800, true }, Shape { 201, 40, 800, false }, Shape { 0, 24, 800, false },
                           Shape { 90, 24, 0, false } })
        EXPECT_EQ (isLaneButtonShape ({ 0, 0, s.w, s.h }, s.editorWidth), s.lane) << s.w << " x " << s.h << " in " << s.editorWidth;
}

// Windows as listed, each window's client area its own rectangle unless given.
class ListedWindows final : public platform::WindowTree
{
public:
    explicit ListedWindows (std::vector<WindowFacts> w) : windows (std::move (w)) {}

    platform::WindowHandle root() const override { return nullptr; }
    std::optional<ScreenRect> rootRect() override { return editorRect; }
    std::vector<WindowFacts> descendants() override { return windows; }
    // Every window counts as being in a good state, so the tests below turn on the listed facts
    // only.
    platform::WindowState state (platform::WindowHandle) override { return { true, true, true }; }
    std::optional<ScreenRect> clientRect (platform::WindowHandle w) override
    {
        // Once set, this size holds for every window in the list, whatever its own rectangle.
        if (clientSize)
            return ScreenRect { 0, 0, clientSize->x, clientSize->y };
        // The client area starts at 0, 0 and is as large as the window, as if it had no frame. The
        // window asked about must have a rectangle.
        const auto r = facts (w).rect;
        return ScreenRect { 0, 0, r->width(), r->height() };
    }
    std::optional<juce::Point<int>> screenToClient (platform::WindowHandle w, juce::Point<int> p) override
    {
        // Only the window's top left corner is taken off; a point beyond the window gives a result
        // outside the client area, not an empty one.
        return p - juce::Point<int> (facts (w).rect->left, facts (w).rect->top);
    }
    bool isBelowRoot (platform::WindowHandle) override { return true; }
    bool post (platform::WindowHandle, platform::MouseMessage, juce::Point<int>) override { return false; }

    std::optional<juce::Point<int>> clientSize;

private:
    const WindowFacts& facts (platform::WindowHandle w) const
    {
        // The handle must belong to a listed window, as there is no answer for an unknown one.
        return *std::find_if (windows.begin(), windows.end(), [w] (auto& f) { return f.handle == w; });
    }
    std::vector<WindowFacts> windows;
};

TEST (NewerLayout, TheSmallestJuceWindowUnderTheButtonsCentreIsTakenWithThePointInItsClientArea)
{
    // All five windows contain this point, at 84, 96 in the editor. Windows 3 and 4 are smaller
    // than window 2 but are passed over, one for its class and one for being hidden; window 5
    // starts exactly at the point, which shows that left and top edges count as inside.
    const juce::Point<int> centre (editorRect.left + 84, editorRect.top + 96);
    ListedWindows windows ({ window (1, 0, 0, 800, 480, true, "JUCE_1a2b"), window (2, 10, 50, 300, 100, true, "JUCE_1a2b"),
                             window (3, 60, 80, 50, 30, true, "Button"), hidden (window (4, 70, 90, 20, 20, true, "JUCE_1a2b")),
                             window (5, 84, 96, 10, 10, true, "JUCE_1a2b") });
    const auto found = findJuceChildAtPoint (windows, centre);
    ASSERT_EQ (found.child, reinterpret_cast<platform::WindowHandle> (std::uintptr_t { 5 })) << found.reason;
    EXPECT_EQ (found.clientPoint, 0u);
    EXPECT_EQ (found.reason, "");

    // Without the small one: the window around it, the point as a mouse message carries it.
    ListedWindows outer ({ window (1, 0, 0, 800, 480, true, "JUCE_1a2b"), window (2, 10, 50, 300, 100, true, "JUCE_1a2b") });
    const auto around = findJuceChildAtPoint (outer, centre);
    EXPECT_EQ (around.child, reinterpret_cast<platform::WindowHandle> (std::uintptr_t { 2 }));
    // x is in the low 16 bits and y in the high 16, counted from window 2's corner: 84 - 10 = 74
    // and 96 - 50 = 46.
    EXPECT_EQ (around.clientPoint, (std::uint32_t) (74 | (46 << 16)));
}

TEST (NewerLayout, OfEqualJuceWindowsTheLastListedIsTaken)
{
    // The rectangles are identical, so size cannot decide and only the place in the list does.
    ListedWindows windows ({ window (1, 10, 50, 300, 100, true, "JUCE_1"), window (2, 10, 50, 300, 100, true, "JUCE_2") });
    EXPECT_EQ (findJuceChildAtPoint (windows, { editorRect.left + 20, editorRect.top + 60 }).child,
               reinterpret_cast<platform::WindowHandle> (std::uintptr_t { 2 }));
}

TEST (NewerLayout, WithoutAJuceWindowUnderTheButtonOrWithThePointOutsideItsClientAreaNothingIsTaken)
{
    // Right and bottom edges are outside a window; other classes and hidden windows do not count.
    ListedWindows none ({ window (1, 10, 50, 300, 100, true, "Button"), hidden (window (2, 10, 50, 300, 100, true, "JUCE_1")),
                          window (3, 0, 0, 310, 150, true, "JUCE_1") });
    // Windows 1 and 3 both end at x 310, so the point lies just outside each of them.
    const auto missed = findJuceChildAtPoint (none, { editorRect.left + 310, editorRect.top + 60 });
    EXPECT_EQ (missed.child, nullptr);
    EXPECT_EQ (missed.reason, "no JUCE editor child contains the Capture button");

    ListedWindows framed ({ window (1, 10, 50, 300, 100, true, "JUCE_1") });
    framed.clientSize = juce::Point<int> (280, 80); // a frame around a smaller client area
    // The point is inside the window, which reaches to x 310, but becomes 290, 10 in a client area
    // only 280 wide.
    const auto outside = findJuceChildAtPoint (framed, { editorRect.left + 300, editorRect.top + 60 });
    EXPECT_EQ (outside.child, nullptr);
    EXPECT_EQ (outside.reason, "Capture point is outside the JUCE editor child");
}

// A dialog of this process in front: Capture is refused before and without any press, for
// either layout, and goes ahead once the dialog has gone.
TEST (CaptureAutomation, AnOpenDialogOfThisProcessBlocksCaptureWithNothingPressed)
{
    constexpr double sampleRate = 48000.0;
    TempFolder folder;
    const auto source = noise (4800, 3, 2);
    writeWav (folder / "guide.wav", source, sampleRate);
    writeWav (folder / "dub.wav", delayedAndScaled (source, 240, 0.7f), sampleRate);
    // Each layout gets an adapter of its own, so no role or pending click carries over from the
    // first.
    for (const bool vocAlign7 : { false, true })
    {
        SCOPED_TRACE (vocAlign7 ? "VocAlign 7" : "VocAlign 6");
        VocAlignAdapter adapter;
        adapter.captureAutomation().setTiming (fastCaptureTiming());
        juce::String error;
        ASSERT_TRUE (adapter.selectIntegration (
            recordFor (adapter.pluginHost().pluginBackend(), standinBundle (vocAlign7 ? "VocAlign" : "VocAlign6Pro"), vocAlign7), error));
        ASSERT_TRUE (adapter.prepareSession (folder / "guide.wav", folder / "dub.wav", sampleRate, error)) << error;
        {
            ShownEditor shown (*adapter.pluginInstance());
            auto& capture = adapter.captureAutomation();
            // Reads the role boxes afresh from the plug-in's editor on each call, so comparing two
            // calls shows whether a press changed a role in between.
            auto roles = [&] {
                std::vector<std::string> values;
                for (auto& c : adapter.pluginHost().pluginBackend().editorAutomation (*adapter.pluginInstance())->controls())
                    if (c.kind == "comboBox")
                        values.push_back (c.value);
                return values;
            };
            const auto rolesBefore = roles();
            {
                OwnDialog dialog;
                ASSERT_TRUE (dialog.shown());
                adapter.selectCaptureLane (CaptureLane::guide);
                const auto attempt = adapter.automateCapture (CaptureLane::guide, shown.editor.get());
                EXPECT_EQ (AlignmentEngineAdapter::CaptureAttempt::blockedByDialog, attempt.outcome);
                EXPECT_EQ (juce::String ("VocAlign is waiting for a File Import or sample-rate dialog."), attempt.detail);
                // The press itself is tried as well, past the adapter's own entry point, so the
                // dialog has to stop it at this level too.
                EXPECT_FALSE (capture.pressPluginCaptureControl (shown.editor.get(), 0, vocAlign7));
                EXPECT_STREQ ("Blocked Capture: a VocAlign dialog is open.", capture.lastCaptureDiagnostic());

                dialog.setVisible (false); // a hidden dialog blocks nothing
                ASSERT_FALSE (dialog.shown());
                EXPECT_FALSE (capture.isOwnDialogOpen());
                dialog.setVisible (true);
                // The condition is never true, so this runs the message loop for the full 100 ms.
                // Clicks go out in delayed steps, and one wrongly queued would have time to reach
                // the plug-in before the roles are compared.
                pumpUntil ([] { return false; }, 100);
                EXPECT_EQ (0, capture.clicksInFlight());
                EXPECT_EQ (rolesBefore, roles());
            }
            // The dialog went with its block. The same lane that was refused must now be assigned,
            // which shows that the refusal left nothing behind.
            const auto attempt = captureUntilSettled (adapter, CaptureLane::guide, shown.editor.get(), 1);
            EXPECT_EQ (AlignmentEngineAdapter::CaptureAttempt::assigned, attempt.outcome) << attempt.detail;
        }
        adapter.shutdown();
    }
}
} // namespace
} // namespace vexmora::test::align
