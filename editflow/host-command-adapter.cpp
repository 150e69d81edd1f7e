/*
 * Finds the one running Ableton Live through a LiveHost, reads its Edit menu and posts Live's own
 * Consolidate to the window found. probe gathers what can be seen of Live; sendCommand checks the
 * request's guard, probes, compares the two, then reads windows and menu a second time before the
 * single post. The free functions keep no state and take the host they read from, so the same
 * readings serve both looks. A refusal comes back as a status and a detail, with sent left false.
 */
#include "editflow/host-command-adapter.h"

#include "core/json-text.h"
#include "platform/thread-check.h"

#include <algorithm>
#include <limits>

namespace vexmora::editflow
{
namespace
{
bool startsWith (const std::string& text, const char* prefix)
{
    // Searching backwards from position 0 can match only at the start, so the rest of the text is
    // not scanned.
    return text.rfind (prefix, 0) == 0;
}

HostCommandResult failed (HostCommandStatus status, const char* detail, HostObservation observation = {})
{
    HostCommandResult result;
    result.status = status;
    result.detail = detail;
    result.observation = std::move (observation);
    return result;
}
} // namespace

LiveWindows findLiveWindows (platform::LiveHost& host)
{
    LiveWindows found;
    for (const auto& window : host.topLevelWindows())
    {
        // These tests need no further host call, so the image name is looked up only for visible
        // windows that have a menu bar.
        if (! window.visible || window.pid <= 0 || ! window.hasMenuBar)
            continue;
        const auto name = processImageName (host, window.pid);
        // The match is a case-sensitive prefix: "Ableton Live Suite.exe" passes, "ableton
        // live.exe" does not.
        if (name.size() < 12 || ! startsWith (name, "Ableton Live"))
            continue;
        // A process with several matching windows counts once, so the size of pids is the number
        // of running Lives and not of their windows.
        if (std::find (found.pids.begin(), found.pids.end(), window.pid) == found.pids.end())
            found.pids.push_back (window.pid);
        // Set in the same pass as the first pid, so this window belongs to pids.front(). The
        // callers rely on that pairing once they know there is one pid.
        if (! found.window)
            found.window = window;
    }
    return found;
}

std::string describeCandidateWindows (platform::LiveHost& host)
{
    std::string seen;
    for (const auto& window : host.topLevelWindows())
    {
        const auto name = window.pid > 0 ? processImageName (host, window.pid) : std::string();
        // Wider than findLiveWindows: a hidden Live, or one without a menu bar, is listed too,
        // which shows in the log why it was not accepted.
        if (! window.hasMenuBar && ! startsWith (name, "Ableton Live"))
            continue;
        // A visible Live without a menu bar reads "4120:1:0:Ableton Live.exe"; entries are
        // separated by a space.
        seen += (seen.empty() ? "" : " ") + std::to_string (window.pid) + ":" + (window.visible ? "1" : "0") + ":"
                + (window.hasMenuBar ? "1" : "0") + ":" + name;
    }
    return seen.empty() ? "none" : seen;
}

std::string processImageName (platform::LiveHost& host, int pid)
{
    const auto path = host.processImagePath (pid);
    // Either slash ends the folder part; a path with neither is returned whole, and an empty one
    // stays empty.
    const auto cut = path.find_last_of ("\\/");
    return cut == std::string::npos ? path : path.substr (cut + 1);
}

std::int64_t processCreationTime (platform::LiveHost& host, int pid)
{
    const auto ticks = host.processCreationTicks (pid);
    // The range test comes before the cast, which could otherwise turn a huge tick count negative.
    // The 0 makes sendCommand skip its comparison with the pinned time.
    if (! ticks || *ticks > (std::uint64_t) std::numeric_limits<std::int64_t>::max())
        return 0;
    return (std::int64_t) *ticks;
}

std::string menuItemText (const platform::LiveHost::MenuItem& item)
{
    // "&Undo Consolidate\tCtrl+Z" becomes "Undo Consolidate". Without a TAB, find gives npos and
    // substr keeps the whole text.
    std::string text = item.text.substr (0, item.text.find ('\t'));
    text.erase (std::remove (text.begin(), text.end(), '&'), text.end());
    return text;
}

// Each early return leaves menuRead false and undoState unknown, so a caller can tell "could not
// look" from "looked and found nothing".
EditMenuPart readLiveEditMenu (platform::LiveHost& host, std::optional<platform::LiveHost::Window> window)
{
    EditMenuPart part;
    if (! window || ! window->hasMenuBar)
        return part;

    const auto bar = host.menuBarItems (window->window);
    int editPosition = -1;
    for (int position = 0; position < (int) bar.size(); ++position)
    {
        // The bar's bare text is wrapped in a MenuItem to get the same cleaning, so "&Edit"
        // matches as well. The index of the first match is what the submenu calls take.
        if (startsWith (menuItemText ({ bar[(size_t) position] }), "Edit"))
        {
            editPosition = position;
            break;
        }
    }
    if (editPosition < 0)
        return part;

    // A hung Live gives up the refresh; the menu is then read in whatever state it has.
    host.refreshSubmenu (window->window, editPosition);
    const auto items = host.submenuItems (window->window, editPosition);
    if (! items || items->empty())
        return part;

    // From here on a missing entry is a finding: undoState moves from unknown to noItem before the
    // items are searched.
    part.menuRead = true;
    part.undoState = UndoMenuState::noItem;
    bool undoTaken = false;
    for (const auto& item : *items)
    {
        const auto text = menuItemText (item);
        const bool enabled = ! item.greyed && ! item.disabled;
        // Exactly "Consolidate": "Consolidate Time to New Scene" is another command.
        if (text == "Consolidate" && part.consolidateCommandId == 0 && item.commandId != 0)
        {
            // The first match with a nonzero id wins. An entry with id 0 has nothing to post and
            // is passed over, so a later one can still be taken.
            part.consolidateCommandId = item.commandId;
            part.consolidateEnabled = enabled;
            part.consolidateText = text;
        }
        else if (text.size() >= 4 && startsWith (text, "Undo") && ! undoTaken)
        {
            // Only the first entry that starts with "Undo" is recorded; later ones cannot
            // overwrite its text or state.
            undoTaken = true;
            part.undoState = UndoMenuState::itemPresent;
            part.undoEnabled = enabled;
            part.undoText = text;
        }
    }
    // Derived from the id, so a menu that reports Consolidate as present also holds an id to post.
    part.consolidatePresent = part.consolidateCommandId != 0;
    return part;
}

bool isSupportedTimeSignature (int numerator, int denominator, bool present)
{
    // 6/8 and 16/16 pass; 17/8, 4/1 and 5/3 do not, nor does a signature whose present flag is
    // off.
    return present && numerator >= 1 && numerator <= 16
           && (denominator == 2 || denominator == 4 || denominator == 8 || denominator == 16);
}

HostObservation HostCommandAdapter::probe()
{
    HostObservation observation;
    observation.permissionGranted = true;
    observation.permissionNote = "Windows reads Live's own menu bar; no permission is required.";

    const auto live = findLiveWindows (host);
    // Filled before the two returns below, so both the "none" and the "more than one" outcome
    // carry the list of windows.
    if (live.pids.size() != 1 || ! live.window)
        observation.windowsSeen = describeCandidateWindows (host);
    if (live.pids.empty() || ! live.window)
    {
        observation.status = HostCommandStatus::liveNotFound;
        observation.detail = "No Ableton Live window with a menu bar was found.";
        return observation;
    }
    if (live.pids.size() > 1)
    {
        observation.status = HostCommandStatus::liveNotUnique;
        observation.detail = "More than one Ableton Live is running; Consolidate was not sent.";
        return observation;
    }

    // Exactly one pid is left here, so live.window is a window of this process and the menu read
    // below is its own.
    observation.livePid = live.pids.front();
    observation.executableName = processImageName (host, observation.livePid);
    observation.identity = observation.executableName;
    observation.processCreationTime = processCreationTime (host, observation.livePid);
    // Both flags get the same answer. It is only recorded: Consolidate is not refused when Live is
    // in the background.
    observation.frontmost = observation.liveFrontmost = host.foregroundProcess() == observation.livePid;
    observation.menu = readLiveEditMenu (host, live.window);
    observation.menu.menuNote = observation.menu.menuRead ? "Live's Edit menu was read without opening it."
                                                          : "Live's Edit menu could not be read.";
    if (! observation.menu.menuRead)
    {
        observation.windowsSeen = describeCandidateWindows (host);
        observation.status = HostCommandStatus::menuUnavailable;
        observation.detail = observation.menu.menuNote;
    }
    else if (observation.menu.consolidatePresent)
    {
        observation.status = HostCommandStatus::ok;
        observation.available = true;
        observation.detail = "Live's Consolidate command is available.";
        observation.hostSelectionNote = "Windows has no host-side selection evidence; the clip identity and range come from the caller's LOM guard.";
    }
    else
    {
        observation.status = HostCommandStatus::consolidateUnavailable;
        observation.detail = "Live's Edit menu has no Consolidate command.";
    }
    return observation;
}

HostCommandResult HostCommandAdapter::sendCommand (HostCommand command, const HostCommandRequest& request)
{
    // Undo is never sent: restoring goes through Live's own API on the device.
    if (command == HostCommand::undo)
        return failed (HostCommandStatus::unsupportedShortcut,
                       "Native Undo shortcuts are rejected. Restoration uses live_set.undo.", probe());
    if (command != HostCommand::consolidate)
        return failed (HostCommandStatus::unsupportedShortcut, "Only the Consolidate command is supported.");

    // The refusals above come first, so a rejected Undo may be asked for on another thread; only
    // Consolidate is tied to this one.
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (request.clipId.empty() || request.track.empty())
        return failed (HostCommandStatus::invalidGuard, "Consolidate guard is missing the LOM clip identity.");
    if (! request.lomAudioType)
        return failed (HostCommandStatus::invalidGuard, "Consolidate guard is missing LOM audio type.");
    // Written as a negated "less than" so that NaN is refused too, since a comparison with NaN is
    // false. An empty range such as 8 to 8 is also refused.
    if (! request.hasRange || ! (request.start < request.end))
        return failed (HostCommandStatus::invalidGuard, "Consolidate guard is missing the LOM clip range.");
    if (request.selectionFingerprint.empty())
        return failed (HostCommandStatus::invalidGuard, "Consolidate guard is missing the selection fingerprint.");
    if (! isSupportedTimeSignature (request.timeSignatureNumerator, request.timeSignatureDenominator,
                                    request.timeSignaturePresent))
        return failed (HostCommandStatus::invalidGuard, "Consolidate guard is missing a supported time signature.");

    HostCommandResult result;
    result.observation = probe();
    // A reference into result, so the observation must not be replaced while the checks below
    // still use seen.
    const auto& seen = result.observation;
    if (seen.status != HostCommandStatus::ok)
    {
        result.status = seen.status;
        result.detail = seen.detail.empty() ? hostCommandStatusName (seen.status) : seen.detail;
        return result;
    }

    // Changes the shared result and returns a copy, so each refusal below still carries the
    // probe's observation.
    auto fail = [&result] (HostCommandStatus status, const char* detail) {
        result.status = status;
        result.detail = detail;
        return result;
    };
    if (request.expectedLivePid > 0 && request.expectedLivePid != seen.livePid)
        return fail (HostCommandStatus::invalidGuard, "Live process identity changed before Consolidate.");
    // The system can give an ended process's pid to a new one, so the creation time is compared as
    // well. A 0 on either side means not pinned or unreadable, and the check is skipped.
    if (request.expectedProcessCreationTime != 0 && seen.processCreationTime != 0
        && request.expectedProcessCreationTime != seen.processCreationTime)
        return fail (HostCommandStatus::invalidGuard, "A different Ableton Live is running than the one the guard was made for.");
    if (! seen.menu.consolidateEnabled)
        return fail (HostCommandStatus::consolidateUnavailable,
                     "Live's Consolidate command is greyed out; nothing is selected to consolidate.");

    // Last look, immediately before sending.
    const auto live = findLiveWindows (host);
    // The probe's window is not kept. The post below uses the window and command id from this
    // second reading, so neither can be left over from the first.
    if (live.pids.size() != 1 || ! live.window || live.pids.front() != seen.livePid)
        return fail (HostCommandStatus::invalidGuard, "Live changed immediately before Consolidate; nothing was sent.");
    const auto menu = readLiveEditMenu (host, live.window);
    if (! menu.menuRead || ! menu.consolidatePresent)
        return fail (HostCommandStatus::invalidGuard, "Live changed immediately before Consolidate; nothing was sent.");
    if (! menu.consolidateEnabled)
        return fail (HostCommandStatus::consolidateUnavailable, "Live's Consolidate command greyed out immediately before sending.");
    if (menu.consolidateText != seen.menu.consolidateText)
        return fail (HostCommandStatus::invalidGuard, "Live's Consolidate menu item changed immediately before sending.");
    // Unlike the check against the request, this one makes no exception for 0: a time that was
    // readable in the probe and is not now also refuses.
    if (processCreationTime (host, seen.livePid) != seen.processCreationTime)
        return fail (HostCommandStatus::invalidGuard, "Live's process identity changed immediately before Consolidate.");

    // A Windows menu command carries its id in 16 bits, so only the low word is posted: 0x18005
    // goes out as 0x8005. The detail below keeps the full id.
    if (! host.postMenuCommand (live.window->window, menu.consolidateCommandId & 0xFFFFu))
        return fail (HostCommandStatus::injectionFailed, "Windows refused to deliver Consolidate to Live.");
    // Here ok means that the post was accepted; Live is not read again afterwards to see the
    // result.
    result.status = HostCommandStatus::ok;
    result.sent = true;
    result.detail = "consolidate-command-posted id=" + std::to_string (menu.consolidateCommandId);
    return result;
}
platform::LiveHost& systemLiveHost()
{
    // The reader is handed over with its size limit already bound: 1 << 20 is 1048576.
    return platform::systemLiveHost ([] (const juce::String& text) { return core::json::parseBounded (text, (size_t) 1 << 20); });
}
} // namespace vexmora::editflow
