#pragma once

// The termination requests not yet taken, counted alike for every way the system asks.
namespace vexmora::platform
{
// Notes one request. Lock-free: a signal handler may call it.
void countTerminationRequest() noexcept;
} // namespace vexmora::platform
