#pragma once

// Presses the alignment plug-in's Capture control of one lane in its editor, through what the
// editor shows of its controls (ara::EditorAutomation): the older layout's Capture buttons by
// their geometry, the newer one's by name, followed by its lane's track-role selector, set and
// verified on a worker so that the message thread never waits for it.
//
// Threads: every member function runs on the message thread. The worker of the newer layout
// is owned here: cancel() stops it within one of its short waits and waits for it.

#include "platform/ara/ara-backend.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vexmora::align
{
// The waits of one press of the newer layout (milliseconds); tests shorten them.
struct CaptureTiming
{
    int afterInvokeMs = 250;
    int keyDownMs = 40;
    int keyUpMs = 80;
    int rolePollMs = 20;
    int roleSettleMs = 250;
};

// Lane 0 is the Guide lane, 1 the first Dub, n >= 2 Dub n (on the Dub lane's controls).
class CaptureAutomation
{
public:
    explicit CaptureAutomation (ara::Backend& backend);
    ~CaptureAutomation();

    void setTiming (const CaptureTiming& timing) { waits = timing; }

    // editor: the juce::AudioProcessorEditor* of the plug-in's editor. True when pressed (older
    // layout) or pressed and its role verified (newer layout, after the worker reported).
    bool pressPluginCaptureControl (void* editor, int lane, bool vocAlign7);
    // A dialog of this process in front of the plug-in (none can open here).
    bool isOwnDialogOpen() const { return false; }
    const char* lastCaptureDiagnostic() const { return lastMessage.c_str(); }

    // Stops and forgets the current lookup (before its editor or instance goes).
    void cancel();

    struct Lookup;

private:
    bool pollVocAlign7 (juce::AudioProcessorEditor& editor, ara::EditorAutomation& automation, int lane, std::string& reason);
    bool pressVocAlign6 (ara::EditorAutomation& automation, int lane);

    ara::Backend& backend;
    CaptureTiming waits;
    std::string lastMessage;
    std::shared_ptr<Lookup> current;
    std::thread worker;
};

// The older layout's rules, for tests: three buttons in one column at the left edge, the Dub
// lane's the third, its control id the Guide's + 1. Null with the reason when not found.
const ara::AutomationControl* findVocAlign6CaptureButton (const std::vector<ara::AutomationControl>& controls, int width,
                                                         int height, int lane, std::string& reason,
                                                         ara::AutomationControl& found);
std::string describeEditorButtons (const std::vector<ara::AutomationControl>& controls, int width, int height);
} // namespace vexmora::align
