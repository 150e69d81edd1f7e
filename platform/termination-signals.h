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

// The end of the session (log-off, shut-down). Windows asks every top-level window of the
// process whether the session may end, then tells each whether it ends, and ends the process as
// soon as they have been told: too soon for a quit that is merely posted. mayEnd runs once per
// such question, on the message thread, before any window answers, and decides without quitting
// (true: the session may end; false: it stays, as when the program asks first or is busy);
// every window gives that answer. onEnd runs when the session ends, at once, on the message
// thread, and ends the program (it need not return). Without them the question and the end are
// requests like the others. Here a session's end arrives as SIGTERM: nothing more to watch.
// Call once, on the message thread, after watchTerminationRequests.
void watchSessionEnd (std::function<bool()> mayEnd, std::function<void()> onEnd);

// On Windows the system's request to end the program (taskkill, the Task Manager's End task)
// reaches a shown window as a close message, as the window's own close button does (through
// the system menu's Close, which Alt+F4 and the taskbar use too). On a window named by
// watchWindowCloses (once it has its native handle, after watchTerminationRequests) the two are
// told apart: a close message that did not come that way is noted as a termination request, and
// systemCloseInProgress is true while the window handles it, so that the window leaves it to the
// program's quit. Message thread only; elsewhere every close is the user's.
void watchWindowCloses (void* nativeWindowHandle);
bool systemCloseInProgress();
} // namespace vexmora::platform
