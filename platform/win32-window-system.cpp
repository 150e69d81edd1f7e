#include "platform/window-system.h"

namespace vexmora::platform
{
void prepareWindowSystem()
{
    // Nothing to prepare: every Windows session has its window manager.
}
} // namespace vexmora::platform
