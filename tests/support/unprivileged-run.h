#pragma once

#include <gtest/gtest.h>

namespace vexmora::test
{
// Whether this process reads and writes every file whatever its permissions (root, as CI runs
// the tests), so that a file made unreadable is not unreadable to it.
bool permissionsBindThisUser();

// Runs the current test once more in a child that drops to an unprivileged user (nobody), for
// whom permissions hold: success when it ran there and passed (not skipped), otherwise a failure
// with what it printed. Only where permissionsBindThisUser() is false for a child of root; the
// child itself never starts another.
::testing::AssertionResult runCurrentTestUnprivileged();
} // namespace vexmora::test
