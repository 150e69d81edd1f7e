#pragma once

// Presses the alignment plug-in's Capture control of one lane in its editor, through the
// editor's windows as the system shows them, never through the plug-in's parameters. The older
// layout (VocAlign 6): the lane's Capture button is found among the editor's descendant windows
// by its geometry and clicked with posted mouse messages on delayed steps of the message thread.
// The newer layout (VocAlign 7): its two Capture buttons and two track-role selectors are found
// by name (ara::EditorAutomation), the JUCE window under the lane's button is found, the button
// is invoked and the lane's role set and verified, all on a worker so that the message thread
// never waits for it.
//
// The editor's windows are the system's where the editor has a native window (Windows), else
// the controls the plug-in answers in-process, as windows (ara::makeAutomationWindowTree).
//
// Threads: every member function runs on the message thread. The worker of the newer layout
// is owned here: cancel() stops it within one of its short waits and waits for it.

#include "platform/ara/ara-backend.h"
#include "platform/window-system.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vexmora::align
{
// Lane 0 is the Guide lane, 1 the first Dub, n >= 2 Dub n (on the Dub lane's controls).
class CaptureAutomation
{
public:
    // The waits of a press (milliseconds); tests shorten those of the newer layout.
    struct Timing
    {
        int afterInvokeMs = 250;
        int keyDownMs = 40;
        int keyUpMs = 80;
        int rolePollMs = 20;
        int roleSettleMs = 250;
        int clickStepMs = 80; // between the posted mouse move, button down and button up
    };

    explicit CaptureAutomation (platform::ara::Backend& backend);
    ~CaptureAutomation();

    void setTiming (const Timing& timing) { waits = timing; }

    // editor: the juce::AudioProcessorEditor* of the plug-in's editor. True when the first mouse
    // message was posted (older layout) or the button was pressed and its role verified (newer
    // layout, after the worker reported).
    bool pressPluginCaptureControl (void* editor, int lane, bool vocAlign7);
    bool isOwnDialogOpen() const { return platform::isOwnDialogOpen(); }
    const char* lastCaptureDiagnostic() const { return lastMessage.c_str(); }

    // The older layout's press on any editor's windows (another program's window in tests).
    bool pressVocAlign6 (const std::shared_ptr<platform::WindowTree>& windows, int lane);

    // Posted clicks whose button-down or button-up is still to come.
    int clicksInFlight() const { return inFlight->load(); }

    // Stops and forgets the current lookup (before its editor or instance goes).
    void cancel();

    struct Lookup;

private:
    bool pollVocAlign7 (void* editor, platform::ara::EditorAutomation& automation, const std::shared_ptr<platform::WindowTree>& windows,
                        int lane, std::string& reason);
    void scheduleClick (const std::shared_ptr<platform::WindowTree>& windows, platform::WindowHandle button,
                        juce::Point<int> position);

    platform::ara::Backend& backend;
    Timing waits;
    std::string lastMessage;
    std::shared_ptr<Lookup> current;
    std::thread worker;
    std::shared_ptr<std::atomic<int>> inFlight = std::make_shared<std::atomic<int>> (0);
};

// The older layout's rules over an editor's windows, for tests.

// A lane button's shape: 2.5 <= width / height <= 8 and 0.03 <= width / editor width <= 0.25.
bool isLaneButtonShape (const platform::ScreenRect& window, int editorWidth);

struct LaneButtonSearch
{
    std::optional<platform::WindowFacts> button; // the lane's Capture button when the layout was recognised
    std::string reason;                          // why not, otherwise
};

// Three lane-shaped windows in one column at the editor's left edge, the top one alone in the
// Guide lane, the third's control id the first's + 1: the first is the Guide lane's button, the
// third the Dub lane's.
LaneButtonSearch findVocAlign6CaptureButton (const std::optional<platform::ScreenRect>& editor,
                                             const std::vector<platform::WindowFacts>& windows, int lane);

// " id@xX,yY,wP,WxHpx[,outside][,disabled]" for every shown lane-shaped window (positions and
// width in percent of the editor), " (none)" without one, " (no editor rect)" without the editor.
std::string describeEditorButtons (const std::optional<platform::ScreenRect>& editor,
                                   const std::vector<platform::WindowFacts>& windows);

// The newer layout's JUCE window under a point on screen: the smallest shown window of a class
// starting "JUCE_" that contains it (the last enumerated of equal ones), and the point in its
// client coordinates, packed as a mouse message carries it (x low 16 bits, y high 16 bits).
struct JuceChildSearch
{
    platform::WindowHandle child = nullptr; // null when not found
    std::uint32_t clientPoint = 0;
    std::string reason;
};
JuceChildSearch findJuceChildAtPoint (platform::WindowTree& windows, juce::Point<int> screenPoint);
} // namespace vexmora::align
