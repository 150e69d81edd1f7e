/*
 * Checks ALIGN's state and the session's clips before comparing keys, so an empty loaded key then
 * differs and allows the load.
 */
#include "alignflow/align-reload-inputs.h"

namespace vexmora::alignflow
{
bool alignEngineReloadDue (const AlignReloadInputs& in)
{
    if (in.alignWorkState != workflow::AlignWorkState::idle || in.blocked)
        return false;
    if (! in.hasGuide || ! in.hasDub || in.dubCount != 1 || in.selectionKey.isEmpty())
        return false;
    return in.selectionKey != in.loadedKey;
}
} // namespace vexmora::alignflow
