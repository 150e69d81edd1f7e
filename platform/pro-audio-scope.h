#pragma once

#include <cstdint>

namespace vexmora::platform
{
// The "Pro Audio" scheduling class for the calling thread while the scope lives: best effort,
// never fatal. It belongs to the thread that created it and must end on that thread.
class ProAudioScope
{
public:
    ProAudioScope();
    ~ProAudioScope();
    ProAudioScope (const ProAudioScope&) = delete;
    ProAudioScope& operator= (const ProAudioScope&) = delete;

    bool entered() const { return wasEntered; }

private:
    bool wasEntered = false;
    // What leaving needs, as the system's implementation keeps it (here the previous policy and
    // priority; the scheduler's handle on Windows).
    std::intptr_t saved[2] = {};
};
} // namespace vexmora::platform
