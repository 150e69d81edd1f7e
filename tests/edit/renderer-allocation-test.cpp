// Counts every heap allocation made on one watched thread (operator new, and malloc where no
// sanitizer owns it) while the renderer plays a simulated minute of Live.

#include "edit-test-support.h"

#include "edit/edit-realtime-renderer.h"

#include <cstdlib>
#include <new>
#include <pthread.h>

namespace
{
std::atomic<pthread_t> watchedThread {};
std::atomic<bool> watching { false };
std::atomic<long> allocationsOnWatchedThread { 0 };

inline void noteAllocation() noexcept
{
    if (watching.load (std::memory_order_relaxed) && pthread_equal (pthread_self(), watchedThread.load()))
        allocationsOnWatchedThread.fetch_add (1, std::memory_order_relaxed);
}
} // namespace

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#if ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__) && defined(__GLIBC__)
// JUCE's heap blocks call malloc directly: count those too (where the C library lets malloc be
// replaced; elsewhere operator new alone is counted).
extern "C" void* __libc_malloc (std::size_t);
extern "C" void* __libc_calloc (std::size_t, std::size_t);
extern "C" void* __libc_realloc (void*, std::size_t);
extern "C" void* malloc (std::size_t size)
{
    noteAllocation();
    return __libc_malloc (size);
}
extern "C" void* calloc (std::size_t count, std::size_t size)
{
    noteAllocation();
    return __libc_calloc (count, size);
}
extern "C" void* realloc (void* p, std::size_t size)
{
    noteAllocation();
    return __libc_realloc (p, size);
}
#define VEXMORA_COUNTS_MALLOC 1
inline void* rawAllocate (std::size_t size)
{
    return __libc_malloc (size);
}
#else
inline void* rawAllocate (std::size_t size)
{
    return std::malloc (size);
}
#endif

void* operator new (std::size_t size)
{
    noteAllocation();
    if (auto* p = rawAllocate (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void* operator new[] (std::size_t size) { return operator new (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return rawAllocate (size == 0 ? 1 : size);
}
void* operator new[] (std::size_t size, const std::nothrow_t& tag) noexcept { return operator new (size, tag); }
#if ! defined(__SANITIZE_THREAD__)
// Under ThreadSanitizer the runtime's own operator delete frees what std::malloc gave: keeping it
// lets the sanitizer see which module a delete comes from (the plug-in modules are not
// instrumented and are ignored by name).
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
#endif

namespace vexmora
{
namespace
{
using namespace edit::edit_region;
using test::waitUntil;

TEST (EditRealtimeRenderer, AMinuteOfPlayingSeekingLoopingAndStoppingAllocatesNothingOnTheRendererThread)
{
    edit::EditSharedRegion region;
    ASSERT_TRUE (region.map (test::uniqueStem()));
    region.resetHeader (9);

    // The clip and its gain, as the session's callback plays them.
    juce::AudioBuffer<float> clip (2, 48000 * 10);
    for (int i = 0; i < clip.getNumSamples(); ++i)
        clip.setSample (0, i, std::sin ((float) i * 0.01f)), clip.setSample (1, i, std::cos ((float) i * 0.01f));
    std::atomic<float> gain { 0.5f };
    std::atomic<long> blocks { 0 };

    edit::EditRealtimeRenderer renderer (region, 9);
    renderer.setChannels (2);
    renderer.setRenderCallback ([&] (float* const* out, int channels, std::int64_t position, int frames, double) {
        for (int k = 0; k < channels; ++k)
            for (int i = 0; i < frames; ++i)
            {
                const auto x = position + i;
                out[k][i] = x < clip.getNumSamples() ? clip.getSample (k, (int) x) * gain.load() : 0.0f;
            }
        ++blocks;
        return true;
    });

    test::BridgeWriter live { region.view() };
    live.write();
    renderer.start();
    // Counting starts once the thread has started and made its first passes.
    ASSERT_TRUE (waitUntil ([&] { return renderer.heartbeat() > 2; }));
    watchedThread = (pthread_t) renderer.threadId();
    watching = true;
    const auto beatsAtStart = renderer.heartbeat();

    const std::int64_t minute = 48000 * 60;
    const std::int64_t step = 4800; // 100 ms of Live per step
    std::int64_t played = 0;
    while (played < minute)
    {
        live.playhead += step;
        played += step;
        ++live.heartbeat;
        const auto second = played / 48000;
        if (played % (48000 * 10) == 0) // a seek every 10 s
        {
            live.playhead = live.anchor = (second * 7919) % 400000;
            ++live.generation;
        }
        live.playing = second % 15 != 14;       // a stopped second now and then
        live.state = second % 20 == 19 ? 1 : 3; // and a Bridge that leaves its running state
        if (second % 25 == 24)
            gain = 0.25f;
        live.write();
        renderer.setEngaged (second % 2 == 0);
        renderer.setHostState (second % 2 == 0 ? 5 : 4);
        const auto beats = renderer.heartbeat();
        if (live.playing && live.state == 3)
            ASSERT_TRUE (waitUntil ([&] {
                return load<std::int64_t> (region.view(), renderedUntilSample) >= live.playhead + 1024;
            }));
        else
            ASSERT_TRUE (waitUntil ([&] { return renderer.heartbeat() > beats + 1; }));
    }
    watching = false;
    renderer.stop();

    EXPECT_GT (renderer.heartbeat() - beatsAtStart, 100u);
    EXPECT_GT (blocks.load(), minute / 512 / 2);
    EXPECT_EQ (allocationsOnWatchedThread.load(), 0);
}

// The counting itself works: an allocation on the watched thread is seen.
TEST (EditRealtimeRenderer, AllocationHookSeesAnAllocationOnTheWatchedThread)
{
    watchedThread = pthread_self();
    allocationsOnWatchedThread = 0;
    watching = true;
    auto* value = new int (3);
    long expected = 1;
#if VEXMORA_COUNTS_MALLOC
    std::free (std::malloc (16));
    ++expected;
#endif
    watching = false;
    delete value;
    EXPECT_EQ (allocationsOnWatchedThread.load(), expected);
    allocationsOnWatchedThread = 0;
}
} // namespace
} // namespace vexmora
