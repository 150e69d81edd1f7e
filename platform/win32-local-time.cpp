/*
 * Turns seconds since 1970 into local calendar fields and an offset from UTC, through the Windows
 * time calls. The offset is found by reading the local clock time back as if it were UTC and
 * subtracting the true instant.
 */
#include "platform/local-time.h"

#include "platform/win32-windows.h"

namespace vexmora::platform
{
namespace
{
// 100-nanosecond ticks between 1601-01-01 and 1970-01-01.
constexpr long long unixEpochTicks = 116444736000000000LL;
constexpr long long ticksPerSecond = 10000000LL;

long long ticksOf (const SYSTEMTIME& time, bool& ok)
{
    FILETIME file {};
    ok = ok && ::SystemTimeToFileTime (&time, &file) != 0;
    return (static_cast<long long> (file.dwHighDateTime) << 32) | file.dwLowDateTime;
}
} // namespace

bool localTimeAt (std::time_t secondsSinceEpoch, LocalTime& out)
{
    if (secondsSinceEpoch < 0)
        return false;
    const auto ticks = unixEpochTicks + static_cast<long long> (secondsSinceEpoch) * ticksPerSecond;
    FILETIME file {};
    file.dwLowDateTime = static_cast<DWORD> (ticks & 0xffffffffLL);
    file.dwHighDateTime = static_cast<DWORD> (ticks >> 32);
    // No zone given: the one Windows is set to, with its daylight-saving rules.
    SYSTEMTIME utc {}, local {};
    if (::FileTimeToSystemTime (&file, &utc) == 0 || ::SystemTimeToTzSpecificLocalTime (nullptr, &utc, &local) == 0)
        return false;
    bool ok = true;
    const auto localTicks = ticksOf (local, ok);
    if (! ok)
        return false;
    // Written only after every conversion has succeeded, so a false return leaves out as it was.
    out.fields = {};
    out.fields.tm_year = local.wYear - 1900;
    out.fields.tm_mon = local.wMonth - 1;
    out.fields.tm_mday = local.wDay;
    out.fields.tm_hour = local.wHour;
    out.fields.tm_min = local.wMinute;
    out.fields.tm_sec = local.wSecond;
    out.fields.tm_wday = local.wDayOfWeek;
    // Both counts start in 1601, so the epoch cancels out. Two hours ahead of UTC leaves
    // 72000000000 ticks, which gives 7200; west of UTC the result is negative.
    out.offsetSeconds = static_cast<long> ((localTicks - ticks) / ticksPerSecond);
    return true;
}
} // namespace vexmora::platform
