#include "platform/test-limits.h"

#include <gtest/gtest.h>

namespace
{
// Only a positive whole number of at most ten minutes lengthens a wait; anything else leaves
// the shipped limit in force.
TEST (TestLimits, OnlyAPositiveWholeNumberOfMillisecondsIsTaken)
{
    struct Case
    {
        const char* text;
        int ms;
    };
    const Case cases[] = {
        { nullptr, 0 },
        { "", 0 },
        { "60000", 60000 },
        { "1", 1 },
        { "600000", 600000 },
        { "600001", 0 },
        { "0", 0 },
        { "-5", 0 },
        { "5s", 0 },
        { " 5", 0 },
        { "1.5", 0 },
        { "9999999999", 0 },
        { "0000060000", 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (vexmora::platform::testLimitFromText (c.text), c.ms) << (c.text != nullptr ? c.text : "(unset)");
}

// This test process does not set the variable: every limit is the one the caller gives.
TEST (TestLimits, UnsetLeavesEveryLimitAsShipped)
{
    for (const int shipped : { 1, 5000, 15000, 90000 })
        EXPECT_EQ (vexmora::platform::messageHopLimitMs (shipped), shipped);
    for (const double shipped : { 3.0, 10.0 })
        EXPECT_EQ (vexmora::platform::leaseGraceSeconds (shipped), shipped);
}
} // namespace
