#include "platform/ara/accessible-tree.h"

namespace vexmora::ara
{
std::unique_ptr<AccessibleTree> makeSystemAccessibleTree (void*)
{
    return nullptr; // no system accessibility tree is reachable here; plug-ins answer in-process
}
} // namespace vexmora::ara
