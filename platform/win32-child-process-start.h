#pragma once

// Windows only: when a child start that failed is tried again. Kept apart from the runner so that
// the rule can be tried with a start function of the test's own.
namespace vexmora::platform::win32
{
// Under Wine, CreateProcessW has been seen to fail once with ERROR_INTERNAL_ERROR (1359) and to
// start the same child when asked again: that one error gets one more attempt after pause();
// any other failure is final at once. start() makes one attempt and returns 0 on success, else
// its error code; the code of the last attempt is returned. Any thread.
constexpr unsigned long transientStartError = 1359; // ERROR_INTERNAL_ERROR

template <typename Start, typename Pause>
unsigned long startRetryingTransientError (Start&& start, Pause&& pause)
{
    const unsigned long error = start();
    if (error != transientStartError)
        return error;
    pause();
    return start();
}
} // namespace vexmora::platform::win32
