#pragma once

#include <cstdint>
#include <string>

// A command EDIT posts to Live (Consolidate, Undo), the guard it carries, what was seen of Live
// when it was sent, how it ended, and what sends it. The values are plain: any thread.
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
} // namespace vexmora::editflow
