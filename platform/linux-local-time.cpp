/*
 * Breaks an epoch time into local calendar fields and the UTC offset; UTC+1 gives 3600.
 */
#include "platform/local-time.h"

namespace vexmora::platform
{
bool localTimeAt (std::time_t secondsSinceEpoch, LocalTime& out)
{
    if (localtime_r (&secondsSinceEpoch, &out.fields) == nullptr)
        return false;
    out.offsetSeconds = static_cast<long> (out.fields.tm_gmtoff);
    return true;
}
} // namespace vexmora::platform
