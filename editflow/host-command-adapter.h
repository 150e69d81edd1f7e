#pragma once

#include "platform/live-host.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Looks at Live's Edit menu and posts Live's own Consolidate to its main window, through the
// platform's LiveHost (the Windows menu calls), so tests drive a scripted fake Live.
namespace vexmora::editflow
{
enum class HostCommandStatus : int
{
    ok = 0,
    accessibilityDenied = 1,
    accessibilityUnavailable = 2,
    liveNotFound = 3,
    liveNotUnique = 4,
    liveNotFrontmost = 5,
    focusedWindowUnavailable = 6,
    arrangementContextUnavailable = 7,
    arrangementNotFocused = 8,
    selectionUnavailable = 9,
    selectionAmbiguous = 10,
    exactRangeUnavailable = 11,
    timeSignatureUnavailable = 12,
    expectedSelectionMismatch = 13,
    menuUnavailable = 14,
    consolidateUnavailable = 15,
    invalidGuard = 16,
    unsupportedShortcut = 17,
    injectionUnavailable = 18,
    injectionFailed = 19,
};

const char* hostCommandStatusName (HostCommandStatus status);

enum class HostCommand : int
{
    consolidate = 0,
    undo = 1,
};

// The guard made from the device's LOM data.
struct HostCommandRequest
{
    int expectedLivePid = 0;                      // 0 = not pinned
    std::int64_t expectedProcessCreationTime = 0; // 100-ns ticks as processCreationTime; 0 = not pinned
    std::string clipId, track, clipName, trackName;
    bool lomAudioType = false;
    int timeSignatureNumerator = 0, timeSignatureDenominator = 0;
    bool timeSignaturePresent = false;
    double start = 0.0, end = 0.0;
    bool hasRange = false;
    std::string selectionFingerprint;
};

enum class UndoMenuState : int
{
    unknown = 0,
    noItem = 1,
    itemPresent = 2,
};

struct EditMenuPart
{
    bool menuRead = false;
    bool consolidatePresent = false;
    bool consolidateEnabled = false;
    unsigned consolidateCommandId = 0;
    std::string consolidateText;
    UndoMenuState undoState = UndoMenuState::unknown;
    bool undoEnabled = false;
    std::string undoText;
    std::string menuNote;
};

struct HostObservation
{
    HostCommandStatus status = HostCommandStatus::accessibilityUnavailable;
    bool available = false;
    bool permissionGranted = false;
    std::string permissionNote;
    int livePid = -1;
    std::string executableName, identity;
    // Live's creation time as the system gives it: 100-ns ticks since 1601-01-01 UTC, compared as
    // they are (in nanoseconds a real time does not fit 64 bits); 0 when unreadable.
    std::int64_t processCreationTime = 0;
    bool frontmost = false, liveFrontmost = false;
    bool hostSelectionPresent = false;
    std::string hostSelectionNote;
    EditMenuPart menu;
    std::string detail;
    // When no single Live with a readable Edit menu was found: each top-level window the probe
    // saw with a menu bar or of a process named like Live, as "pid:visible:menu:image", for the log.
    std::string windowsSeen;
};

struct HostCommandResult
{
    HostCommandStatus status = HostCommandStatus::injectionUnavailable;
    bool sent = false;
    std::string detail;
    HostObservation observation;
};

class IHostCommandInjector
{
public:
    virtual ~IHostCommandInjector() = default;
    virtual HostCommandResult sendCommand (HostCommand command, const HostCommandRequest& request) = 0;
};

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
} // namespace vexmora::editflow
