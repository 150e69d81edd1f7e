#pragma once

// Test-only wait limits. A test that runs the built program and is not about how long the
// program waits for its own message thread sets VEXMORA_TEST_HOP_LIMIT_MS (read once, as the
// program starts) to a generous number of milliseconds: such a wait then lasts at least that
// long, so a machine too busy to run the message thread promptly does not fail a test about
// something else. Unset, empty or not a positive whole number: the shipped limit stands. A
// limit is only ever lengthened. Never set outside tests. Any thread.
namespace vexmora::platform
{
int messageHopLimitMs (int shippedMs);
// The device lease's reconnect grace, lengthened the same way by VEXMORA_TEST_LEASE_GRACE_MS for
// tests that start device runs one after another on a machine too busy to start each within the
// shipped grace (the README's walkthroughs, the Windows programs' scenarios under Wine).
double leaseGraceSeconds (double shippedSeconds);
// The variable's text as milliseconds: 0 when empty or not a positive whole number of at most
// ten minutes.
int testLimitFromText (const char* text);
} // namespace vexmora::platform
