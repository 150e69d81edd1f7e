#pragma once

// Windows only: the system header for tests that call Windows themselves, without the macros
// that clash with the standard library's names.
#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif
