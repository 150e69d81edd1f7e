#include "platform/pro-audio-scope.h"

#include "platform/win32-windows.h"

#include <avrt.h>

namespace vexmora::platform
{
// The multimedia class scheduler's "Pro Audio" task for this thread; saved[0] keeps its handle.
ProAudioScope::ProAudioScope()
{
    DWORD taskIndex = 0;
    const HANDLE task = ::AvSetMmThreadCharacteristicsW (L"Pro Audio", &taskIndex);
    saved[0] = reinterpret_cast<std::intptr_t> (task);
    wasEntered = task != nullptr;
}

ProAudioScope::~ProAudioScope()
{
    if (wasEntered)
        ::AvRevertMmThreadCharacteristics (reinterpret_cast<HANDLE> (saved[0]));
}
} // namespace vexmora::platform
