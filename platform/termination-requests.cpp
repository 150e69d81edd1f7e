/*
 * Keeps requests as one atomic count that notifiers raise and takers lower by one each.
 */
#include "platform/termination-count.h"
#include "platform/termination-signals.h"

#include <atomic>

namespace vexmora::platform
{
namespace
{
std::atomic<int> pendingRequests { 0 };
static_assert (std::atomic<int>::is_always_lock_free);
} // namespace

void countTerminationRequest() noexcept
{
    pendingRequests.fetch_add (1);
}

bool takeTerminationRequest()
{
    auto pending = pendingRequests.load();
    // A failed exchange reloads pending, so zero is checked again before each decrement.
    while (pending > 0)
        if (pendingRequests.compare_exchange_weak (pending, pending - 1))
            return true;
    return false;
}
} // namespace vexmora::platform
