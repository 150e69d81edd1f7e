#include "platform/termination-signals.h"

#include "platform/thread-check.h"

#include <atomic>
#include <csignal>

namespace vexmora::platform
{
namespace
{
// Set from a signal handler, so it must never take a lock.
std::atomic<bool> terminationRequested { false };
static_assert (std::atomic<bool>::is_always_lock_free);

void noteTerminationRequest (int)
{
    terminationRequested.store (true);
}
} // namespace

void watchTerminationRequests()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    struct sigaction action {};
    action.sa_handler = noteTerminationRequest;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART; // a noted request must not fail a system call elsewhere
    ::sigaction (SIGTERM, &action, nullptr);
    ::sigaction (SIGINT, &action, nullptr);
}

bool takeTerminationRequest()
{
    return terminationRequested.exchange (false);
}
} // namespace vexmora::platform
