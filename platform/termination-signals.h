#pragma once

#include <functional>

// The system's polite requests to end the program (SIGTERM and SIGINT; on Windows the
// console's events, the end of the session and a close request to the program's windows). A
// request is noted, and the message thread is told at once; the program quits through its
// ordinary quit path.
namespace vexmora::platform
{
// Starts noting termination requests; call once, on the message thread, at start. onRequest
// runs on the message thread soon after each noted request (one call may stand for several:
// it takes them all).
void watchTerminationRequests (std::function<void()> onRequest);

// True once for each noted request, however close together they came (a second Ctrl+C while
// the program is busy is a second request); any thread.
bool takeTerminationRequest();
} // namespace vexmora::platform
