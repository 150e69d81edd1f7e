// The older layout's Capture press against another program's window of real child buttons
// (vexmora-button-window), which records the mouse messages its buttons receive: the button is
// found among the window's descendants by its shape and place, and gets a mouse move, then a
// left button down and up at its centre, on the message thread's delayed steps.
#if defined(_WIN32)

#include "align/align-test-support.h"
#include "platform/child-process.h"
#include "platform/window-system.h"
#include "support/message-loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace vexmora::test::align
{
namespace
{
// The program running for the life of the object, its window shown.
class ButtonWindow
{
public:
    explicit ButtonWindow (juce::StringArray options = {})
    {
        juce::StringArray args { builtBinary ("vexmora-button-window").getFullPathName(), log.getFullPathName() };
        args.addArray (options);
        platform::ChildRunOptions runOptions;
        runOptions.timeLimitMs = 10 * 60 * 1000; // ended by the object's end long before
        runOptions.cancel = &stop;
        child = std::async (std::launch::async, [args, runOptions] { return platform::runChildProcess (args, runOptions); });
        // A program that did not start (or ended) has its answer at once.
        started = pumpUntil ([this] { return (received().size() > 0 && received()[0].startsWith ("ready ")) || ended(); }, 30000) && ! ended();
        if (started)
            window = reinterpret_cast<platform::WindowHandle> ((std::uintptr_t) received()[0].fromFirstOccurrenceOf (" ", false, false).getLargeIntValue());
    }
    ~ButtonWindow()
    {
        stop = true;
        child.wait();
    }

    juce::StringArray received() const
    {
        juce::StringArray lines;
        lines.addLines (log.loadFileAsString().trim());
        return lines;
    }
    // The messages its buttons received, once it has received the last one expected.
    juce::StringArray messagesUntil (const juce::String& last) const
    {
        pumpUntil ([&] { return received().contains (last); }, 30000);
        auto lines = received();
        lines.remove (0);
        return lines;
    }

    // A mouse move at 1, 1 posted straight to the button with the control id: a marker.
    void post (int controlId)
    {
        auto tree = platform::systemWindowTree (window);
        for (const auto& w : tree->descendants())
        {
            if (w.controlId == controlId)
            {
                EXPECT_TRUE (tree->post (w.handle, platform::MouseMessage::move, { 1, 1 }));
            }
        }
    }

    bool started = false;
    platform::WindowHandle window = nullptr;

private:
    bool ended() const { return child.wait_for (std::chrono::seconds (0)) == std::future_status::ready; }

    TempFolder temp;
    juce::File log = temp / "messages.txt";
    std::atomic<bool> stop { false };
    std::future<platform::ChildRunResult> child;
};

struct Press
{
    CaptureAutomation capture;
    bool pressed = false;

    Press (ButtonWindow& window, int lane, int clickStepMs = 80) : capture (backend())
    {
        CaptureAutomation::Timing timing;
        timing.clickStepMs = clickStepMs;
        capture.setTiming (timing);
        pressed = capture.pressVocAlign6 (platform::systemWindowTree (window.window), lane);
        pumpUntil ([this] { return capture.clicksInFlight() == 0; });
    }
    juce::String text() const { return capture.lastCaptureDiagnostic(); }

    static ara::Backend& backend()
    {
        static auto vst3 = ara::createVst3Backend();
        return *vst3;
    }
};

const char* const buttons = " 1001@x2,y12,w11,90x24px 1010@x2,y52,w11,90x24px 1002@x2,y60,w11,90x24px";

TEST (ButtonWindow, EachLanesButtonGetsAMoveThenALeftClickAtItsCentre)
{
    ButtonWindow window;
    ASSERT_TRUE (window.started);
    {
        Press guide (window, 0);
        EXPECT_TRUE (guide.pressed);
        EXPECT_EQ (guide.text(), juce::String ("Posted Capture Guide to VocAlign 6 control 1001. Buttons:") + buttons);
        EXPECT_EQ (window.messagesUntil ("1001 up 0 45 12"), juce::StringArray ({ "1001 move 0 45 12", "1001 down 1 45 12", "1001 up 0 45 12" }));
    }
    Press dub (window, 1);
    EXPECT_TRUE (dub.pressed);
    EXPECT_EQ (dub.text(), juce::String ("Posted Capture Dub to VocAlign 6 control 1002. Buttons:") + buttons);
    EXPECT_EQ (window.messagesUntil ("1002 up 0 45 12"),
               juce::StringArray ({ "1001 move 0 45 12", "1001 down 1 45 12", "1001 up 0 45 12", "1002 move 0 45 12",
                                    "1002 down 1 45 12", "1002 up 0 45 12" }));
    // Another program's dialog is no dialog of this one.
    EXPECT_FALSE (platform::isOwnDialogOpen());
}

// The button hides between the move and the button down: nothing more is posted to it, and the
// press stays reported as posted.
TEST (ButtonWindow, AButtonThatGoesFromViewAfterTheMoveGetsNoClick)
{
    ButtonWindow window ({ "--hide-on-move" });
    ASSERT_TRUE (window.started);
    {
        Press dub (window, 1, 2000); // time for the program to take the move before the next step looks
        EXPECT_TRUE (dub.pressed);
        EXPECT_TRUE (dub.text().startsWith ("Posted Capture Dub to VocAlign 6 control 1002.")) << dub.text();
    }
    // The program takes its messages in order: once the Guide's button has had its move, the
    // Dub's has had everything posted to it before.
    window.post (1001);
    EXPECT_EQ (window.messagesUntil ("1001 move 0 1 1"), juce::StringArray ({ "1002 move 0 45 12", "1001 move 0 1 1" }));
}

TEST (ButtonWindow, ADisabledButtonOrAnUnrecognisedLayoutGetsNothing)
{
    {
        ButtonWindow window ({ "--disable-dub" });
        ASSERT_TRUE (window.started);
        Press dub (window, 1);
        EXPECT_FALSE (dub.pressed);
        EXPECT_EQ (dub.text(), juce::String ("VocAlign's Capture buttons are not in the measured layout (the button is disabled); Capture Dub "
                                             "was not pressed. Buttons:")
                                   + buttons + ",disabled");
        window.post (1001);
        EXPECT_EQ (window.messagesUntil ("1001 move 0 1 1"), juce::StringArray ({ "1001 move 0 1 1" }));
    }
    ButtonWindow window ({ "--dub-id", "1005" });
    ASSERT_TRUE (window.started);
    Press guide (window, 0);
    EXPECT_FALSE (guide.pressed);
    EXPECT_EQ (guide.text(), "VocAlign's Capture buttons are not in the measured layout (the Dub button's number is not the Guide's + 1); "
                             "Capture Guide was not pressed. Buttons: 1001@x2,y12,w11,90x24px 1010@x2,y52,w11,90x24px 1005@x2,y60,w11,90x24px");
    window.post (1001);
    EXPECT_EQ (window.messagesUntil ("1001 move 0 1 1"), juce::StringArray ({ "1001 move 0 1 1" }));
}
} // namespace
} // namespace vexmora::test::align

#endif
