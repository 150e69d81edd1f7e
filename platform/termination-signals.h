#pragma once

// The system's polite requests to end the program (SIGTERM and SIGINT; on Windows the
// console's events, the end of the session and a close request to the program's windows). A request is only noted; the
// program polls for it on the message thread and quits through its ordinary quit path.
namespace vexmora::platform
{
// Starts noting termination requests; call once, on the message thread, at start.
void watchTerminationRequests();

// True once for each noted request (the note is cleared); any thread.
bool takeTerminationRequest();
} // namespace vexmora::platform
