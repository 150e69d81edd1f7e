#pragma once

#include "platform/live-host.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <utility>
#include <vector>

// The pretend Live's side of the snapshot host (platform/live-host.h): what a LiveHost answers
// now, written as the snapshot file a program reads, and the menu commands that program posted.
// One writer per file; any thread.
namespace vexmora::standins
{
// Writes everything `host` answers: its windows, their processes, the foreground process and,
// for each window with a menu bar, every submenu read `submenuReads` times in a row, with
// `beforeRead` (when set) called with the read's number before each (a host whose menu changes
// between two looks shows that change). Replaced whole (written beside it, then
// moved over it), with a revision of its own so that the reader's read counters restart.
bool writeLiveHostSnapshot (platform::LiveHost& host, const juce::File& snapshot, int submenuReads, juce::String& error,
                            const std::function<void (int read)>& beforeRead = {});

// The (window, command id) pairs posted since the last call, oldest first; the mailbox is emptied.
std::vector<std::pair<std::uintptr_t, unsigned>> takePostedMenuCommands (const juce::File& snapshot);
} // namespace vexmora::standins
