#pragma once

#include <atomic>
#include <cstdint>

namespace vexmora::workflow
{
// Whether an ALIGN change in Live ended without proof in this run, so that ALIGN changes nothing
// in Live until the user has checked the Dubs. One owner: no caller writes it; each transition is
// named for what happened, and only a verified finish or the user's Clear ends it (a restart
// starts without it). Unfinished records on disk count besides it (AlignWorkflow asks both).
// Threads: any thread; the state is atomic.
class AlignUncertainty
{
public:
    //-- It rises ---------------------------------------------------------------------------------
    // The commit job was still running when its waiter gave up: it may have written by then.
    void commitOutlastedItsWait() { rise(); }
    // Live's result could not be proven: its verification or the watchdog ran out of time, the
    // bridge refused it, or it named another Dub of the group.
    void resultUnproven() { rise(); }
    // A group's records could neither be written nor put back as they were.
    void groupRecordsNotRestored() { rise(); }
    // The device went away while Live owed ALIGN's result (or with ALIGN's records unfinished).
    void deviceLeftWithChangeUnfinished() { rise(); }

    //-- It ends ----------------------------------------------------------------------------------
    // Live's result was verified: the last change is proven.
    void verifiedFinish() { fall(); }
    // The user cleared the unfinished changes and nothing unfinished is left.
    void clearedByUser() { fall(); }

    bool isLatched() const { return latched.load(); }
    // Counts the changes, for a reader that keeps an answer which depends on it.
    std::uint64_t changes() const { return changeCount.load(); }

private:
    void rise()
    {
        if (! latched.exchange (true))
            ++changeCount;
    }
    void fall()
    {
        if (latched.exchange (false))
            ++changeCount;
    }

    std::atomic<bool> latched { false };
    std::atomic<std::uint64_t> changeCount { 0 };
};
} // namespace vexmora::workflow
