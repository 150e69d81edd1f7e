#include "platform/ara/accessible-tree.h"

namespace vexmora::platform::ara
{
std::unique_ptr<AccessibleTree> makeSystemAccessibleTree (void*)
{
    return nullptr; // no system accessibility tree is reachable here; plug-ins answer in-process
}
} // namespace vexmora::platform::ara
