#pragma once

#include <ctime>

// The machine's wall-clock time at a moment, for stamps that name their zone's offset.
namespace vexmora::platform
{
struct LocalTime
{
    std::tm fields {};      // year, month, day, hour, minute, second as the zone shows them
    long offsetSeconds = 0; // that zone's distance from UTC at the moment (east positive)
};

// Any thread. False when the system cannot say. The fields and the offset come from one reading,
// so they agree also in the hour around a daylight-saving change. On Windows the zone is the one
// Windows is set to: the C runtime there reads a TZ variable in a form of its own (a POSIX zone
// such as "<-0330>3:30" as 330 hours behind), which a shell started the program with may have left.
bool localTimeAt (std::time_t secondsSinceEpoch, LocalTime& out);
} // namespace vexmora::platform
