/*
 * Reports running Live processes as windows, built afresh from the process list at each call. The
 * menu functions answer with empty, false or no value, so callers get a definite "not available"
 * here.
 */
#include "platform/live-host.h"

#include "platform/live-process.h"

#include <juce_core/juce_core.h>

namespace vexmora::platform
{
namespace
{
// Live's processes show here (under Wine too), but their windows have no menu bar reachable
// from another process: each is reported as a window without one.
class LinuxLiveHost final : public LiveHost
{
public:
    std::vector<LiveHost::Window> topLevelWindows() override
    {
        std::vector<LiveHost::Window> windows;
        for (const auto& entry : listProcesses())
            if (isLiveExecutableName (entry.executableName))
                windows.push_back ({ (std::uintptr_t) entry.pid, entry.pid, true, false });
        return windows;
    }

    // Gives just the file name, since listProcesses drops the folders; empty when the pid is not
    // in the list.
    std::string processImagePath (int pid) override
    {
        for (const auto& entry : listProcesses())
            if (entry.pid == pid)
                return entry.executableName.toStdString();
        return {};
    }

    std::optional<std::uint64_t> processCreationTicks (int) override { return std::nullopt; }
    int foregroundProcess() override { return 0; }
    std::vector<std::string> menuBarItems (std::uintptr_t) override { return {}; }
    bool refreshSubmenu (std::uintptr_t, int) override { return false; }
    std::optional<std::vector<LiveHost::MenuItem>> submenuItems (std::uintptr_t, int) override { return std::nullopt; }
    bool postMenuCommand (std::uintptr_t, unsigned) override { return false; }
};
} // namespace

std::unique_ptr<LiveHost> makeNativeLiveHost()
{
    return std::make_unique<LinuxLiveHost>();
}

// Both arguments are ignored: there are no published menus to read here, so the plain host is
// returned.
std::unique_ptr<LiveHost> makeNativeLiveHostWithPublishedMenus (const std::string&, SnapshotJsonReader)
{
    return makeNativeLiveHost();
}
} // namespace vexmora::platform
