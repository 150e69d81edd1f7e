#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace vexmora::shell
{
// Asks whether Live runs on a thread of its own. A walk of the system's process list can take
// seconds (under Wine, on a busy machine), and the message thread must keep answering the
// system's requests meanwhile, a close request above all. One check at a time: a request while
// one is under way is answered by it. Each check's answer reaches the message thread.
//
// Threads: request, stop and the destructor on the message thread; the check on the worker.
class LiveProcessCheck
{
public:
    // On the worker; what it uses must outlive a check that stop left to end on its own.
    using Check = std::function<bool()>;
    using Answer = std::function<void (bool running)>; // on the message thread
    // How long stop waits for a check under way before leaving it to end on its own.
    static constexpr int stopWaitMs = 2000;

    LiveProcessCheck (Check check, Answer answer);
    ~LiveProcessCheck();

    // Starts a check unless one is under way; false when stopped.
    bool request();
    // No answer comes after it returns. A check under way is waited for at most stopWaitMs.
    void stop();
    // A check asked for or under way (any thread).
    bool isChecking() const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared;
    std::thread worker;

    LiveProcessCheck (const LiveProcessCheck&) = delete;
    LiveProcessCheck& operator= (const LiveProcessCheck&) = delete;
};
} // namespace vexmora::shell
