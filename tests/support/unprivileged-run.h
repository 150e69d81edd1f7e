#pragma once

#include <gtest/gtest.h>

namespace vexmora::test
{
// Whether this process reads and writes every file whatever its permissions (root, as CI runs
// the tests), so that a file made unreadable is not unreadable to it.
bool permissionsBindThisUser();

// Runs the current test once more in a child for which permissions hold: root's own ids without
// the capabilities that read and search past a file's mode, so that the child still reaches the
// build tree and temporary folders wherever they are. Success when it ran there and passed (not
// skipped), otherwise a failure with what it printed. Only where permissionsBindThisUser() is
// false; the child itself never starts another.
::testing::AssertionResult runCurrentTestUnprivileged();
} // namespace vexmora::test
