/*
 * Turns a status into fixed hyphenated text by using its number as a table index, with "unknown"
 * for numbers outside the table.
 */
#include "editflow/host-command.h"

#include <iterator>

namespace vexmora::editflow
{
const char* hostCommandStatusName (HostCommandStatus status)
{
    // The order must follow the enum's values: liveNotFound is 3 and picks "live-not-found". A
    // status inserted midway without its name here would shift the names after it.
    static const char* const names[] = {
        "ok",
        "accessibility-denied",
        "accessibility-unavailable",
        "live-not-found",
        "live-not-unique",
        "live-not-frontmost",
        "focused-window-unavailable",
        "arrangement-context-unavailable",
        "arrangement-not-focused",
        "selection-unavailable",
        "selection-ambiguous",
        "exact-range-unavailable",
        "time-signature-unavailable",
        "expected-selection-mismatch",
        "menu-unavailable",
        "consolidate-unavailable",
        "invalid-guard",
        "unsupported-shortcut",
        "injection-unavailable",
        "injection-failed",
    };
    const auto code = static_cast<int> (status);
    if (code < 0 || code >= (int) std::size (names))
        return "unknown";
    return names[code];
}
} // namespace vexmora::editflow
