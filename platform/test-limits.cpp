/*
 * Reads two environment variables into constants at static initialisation; the limit functions
 * then return the larger of the caller's value and the test's.
 */
#include "platform/test-limits.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace vexmora::platform
{
int testLimitFromText (const char* value)
{
    // Nine digits at most keep the sum below 2147483647, so a 32-bit long cannot overflow.
    if (value == nullptr || *value == '\0' || std::strlen (value) > 9)
        return 0;
    long ms = 0;
    for (const char* c = value; *c != '\0'; ++c)
    {
        if (*c < '0' || *c > '9')
            return 0;
        ms = ms * 10 + (*c - '0');
    }
    // "600000" is accepted, while "600001" gives 0, which lengthens nothing.
    return ms > 0 && ms <= 600000 ? (int) ms : 0;
}

namespace
{
const int testHopLimitMs = testLimitFromText (std::getenv ("VEXMORA_TEST_HOP_LIMIT_MS"));
const int testLeaseGraceMs = testLimitFromText (std::getenv ("VEXMORA_TEST_LEASE_GRACE_MS"));
} // namespace

int messageHopLimitMs (int shippedMs)
{
    return std::max (shippedMs, testHopLimitMs);
}

double leaseGraceSeconds (double shippedSeconds)
{
    return std::max (shippedSeconds, testLeaseGraceMs / 1000.0);
}
} // namespace vexmora::platform
