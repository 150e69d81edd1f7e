#pragma once

#include "support/test-support.h"

#include <functional>

namespace vexmora::test
{
// Runs the message loop (from the message thread) until the condition holds; true when it
// does. The limit only bounds how long a failing test takes.
bool pumpUntil (const std::function<bool()>& condition, int limitMs = generousWaitMs);

// Runs every call posted to the message thread before this one (and what they post at once),
// so a test can check that a late call did nothing.
void drainMessages();
} // namespace vexmora::test
