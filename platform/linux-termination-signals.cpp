#include "platform/termination-signals.h"

#include "platform/termination-count.h"
#include "platform/thread-check.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace vexmora::platform
{
namespace
{
// The handler's byte wakes the message loop, which polls the read end with its other handles.
int wakeRead = -1, wakeWrite = -1;

void noteTerminationRequest (int)
{
    const int savedErrno = errno;
    countTerminationRequest();
    if (wakeWrite >= 0)
    {
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write (wakeWrite, &byte, 1); // full pipe: a wake is pending anyway
    }
    errno = savedErrno;
}
} // namespace

void watchTerminationRequests (std::function<void()> onRequest)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    int ends[2] = { -1, -1 };
    if (wakeRead < 0 && ::pipe2 (ends, O_CLOEXEC | O_NONBLOCK) == 0)
    {
        wakeRead = ends[0];
        wakeWrite = ends[1];
    }
    if (wakeRead >= 0 && onRequest)
        juce::LinuxEventLoop::registerFdCallback (wakeRead, [callback = std::move (onRequest)] (int fd) {
            char bytes[64];
            while (::read (fd, bytes, sizeof (bytes)) > 0)
            {}
            callback();
        });

    struct sigaction action
    {};
    action.sa_handler = noteTerminationRequest;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART; // a noted request must not fail a system call elsewhere
    ::sigaction (SIGTERM, &action, nullptr);
    ::sigaction (SIGINT, &action, nullptr);
}

void watchSessionEnd (std::function<bool()>, std::function<void()>)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
}

void watchWindowCloses (void*)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
}

bool systemCloseInProgress()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    return false; // the window manager's close is the user's; the system asks by signal
}
} // namespace vexmora::platform
