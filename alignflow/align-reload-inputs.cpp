#include "alignflow/align-reload-inputs.h"

bool alignEngineReloadDue (const AlignReloadInputs& in)
{
    if (in.alignWorkState != AlignWorkState::idle || in.blocked)
        return false;
    if (! in.hasGuide || ! in.hasDub || in.dubCount != 1 || in.selectionKey.isEmpty())
        return false;
    return in.selectionKey != in.loadedKey;
}
