#pragma once

// The message-thread check lives in the lowest layer, so that the platform functions that
// must run on the message thread can check it too; every layer above includes it from here or
// from there alike.
#include "platform/thread-check.h"
