#pragma once

// The one seam between the program and the operating-system services that JUCE does not offer
// in the form the program needs. One header per concern, each implemented for this system in a
// file of its own ("linux-" + the concern), so that a Windows file can sit beside it; rules that
// do not depend on the system (names, paths, Library.cfg) are shared files. Each header says
// which thread may call what.
#include "platform/child-process.h"
#include "platform/durable-file.h"
#include "platform/live-preferences.h"
#include "platform/live-process.h"
#include "platform/loopback-socket.h"
#include "platform/path-rules.h"
#include "platform/pro-audio-scope.h"
#include "platform/process-control.h"
#include "platform/system-theme.h"
#include "platform/termination-signals.h"
#include "platform/thread-check.h"
#include "platform/window-focus.h"
