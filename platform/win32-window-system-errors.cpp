#include "platform/window-system-errors.h"

namespace vexmora::platform
{
// Window calls on Windows report failures by their results; no handler can end the process.
void keepWindowSystemErrorsNonFatal() {}

int windowSystemErrorsSeen() { return 0; }
} // namespace vexmora::platform
