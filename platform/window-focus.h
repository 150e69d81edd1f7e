#pragma once

// Bringing the program's windows to the front against the system's foreground rules.
namespace vexmora::platform
{
// The first of the program's top-level windows that is showing comes to the front, restored
// when minimised. Message thread only.
void bringOwnWindowToFront();

// bringOwnWindowToFront on the message thread once the current turn of its loop is done, so a
// window shown in the same turn exists by then. Any thread.
void takeApplicationFocusDeferred();

// The window of the native handle to the front; a null handle is bringOwnWindowToFront. Here
// only the program's own windows can be raised. Message thread only.
void bringWindowToFront (void* nativeWindowHandle);
} // namespace vexmora::platform
