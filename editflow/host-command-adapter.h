#pragma once

#include "editflow/host-command.h"
#include "platform/live-host.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Looks at Live's Edit menu and posts Live's own Consolidate to its main window, through the
// platform's LiveHost (the Windows menu calls), so tests drive a scripted fake Live.
namespace vexmora::editflow
{
// This system's Live host; a test's snapshot in its place is read with the bounded JSON reader.
platform::LiveHost& systemLiveHost();

// No state: make one on the stack where needed. `probe` may run on any thread; `sendCommand`
// with Consolidate runs on the message thread (the post is the only thing that changes Live).
class HostCommandAdapter final : public IHostCommandInjector
{
public:
    explicit HostCommandAdapter (platform::LiveHost& hostToUse = systemLiveHost()) : host (hostToUse) {}

    HostCommandResult sendCommand (HostCommand command, const HostCommandRequest& request) override;
    HostObservation probe();

private:
    platform::LiveHost& host;
};

// The adapter's readings of Live, on their own for tests.

// What the window enumeration found: Live's distinct processes and the first Live window met.
struct LiveWindows
{
    std::vector<int> pids;
    std::optional<platform::LiveHost::Window> window;
};

LiveWindows findLiveWindows (platform::LiveHost& host);
std::string processImageName (platform::LiveHost& host, int pid);
// 100-ns ticks since 1601; 0 when unreadable or beyond the signed range (year 30828).
std::int64_t processCreationTime (platform::LiveHost& host, int pid);
EditMenuPart readLiveEditMenu (platform::LiveHost& host, std::optional<platform::LiveHost::Window> window);
// Drops the accelerator after a TAB and every "&".
std::string menuItemText (const platform::LiveHost::MenuItem& item);
bool isSupportedTimeSignature (int numerator, int denominator, bool present);
} // namespace vexmora::editflow
