#pragma once

#include "records/activity-entry.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>

namespace vexmora::workflow
{
// What the workflows need of the window that owns them, so that no workflow depends on the
// shell. The main window implements it.
class WorkflowHost
{
public:
    virtual ~WorkflowHost() = default;

    //-- Any thread -------------------------------------------------------------------------------
    // Appends an entry (it carries its own line breaks) to the activity log.
    virtual void appendActivity (const records::ActivityEntry& entry) = 0;
    // A plain text, nothing in it marked (a line from JUCE, a plug-in or the probe).
    void appendActivity (const juce::String& text) { appendActivity (records::ActivityEntry::plain (text)); }
    // Set once, when the window starts taking the runtime down; never cleared.
    virtual bool isShuttingDown() const = 0;
    // Copied into every call a workflow posts or delays; the call returns at once when it reads
    // false (the window is shutting down or gone).
    virtual std::shared_ptr<std::atomic<bool>> aliveFlag() const = 0;

    //-- Message thread ---------------------------------------------------------------------------
    // Shows the message as the error of the action and logs "\n[" + code + "] " + the detail
    // (the message when the detail is empty).
    virtual void reportActionError (const juce::String& code, const juce::String& message, const juce::String& detail) = 0;
    // Whether a Live device is connected, as the tray and the status views show it.
    virtual void setLiveConnected (bool connected) = 0;
    // Ends the program when Live's device has gone and nothing is left to do.
    virtual void quitIfLiveGone() = 0;
};
} // namespace vexmora::workflow
