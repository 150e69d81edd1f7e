/*
 * Checks two parts of the shell: the activity log's text handling, and the publisher that folds
 * many update requests into few publishes. The log cases fill an ActivityLog and compare its text,
 * its length and the entries it hands out as not yet written. The publisher cases mostly go
 * through PublishRig, which replaces posting to the message loop with a queue, so a case decides
 * when a posted call runs and can look at the state before and after. The last publisher case uses
 * the real message loop instead.
 */
#include "shell/activity-log.h"
#include "support/message-loop.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <thread>
#include <vector>

namespace
{
// Decodes the bytes as UTF-8 first, so times counts whole pieces of text: "\xc3\xa9" taken 60000
// times is 60000 characters, though 120000 bytes.
juce::String repeated (const char* utf8, int times)
{
    return juce::String::repeatedString (juce::String (juce::CharPointer_UTF8 (utf8)), times);
}

// Past 120000 characters the log keeps the last 60000, then drops everything up to the first line
// end unless the cut fell exactly at a line start. The expected texts below follow from these two
// steps.
TEST (ActivityLog, CapAtTheLimitCountsCharactersNotBytes)
{
    struct CapCase
    {
        const char* name;
        juce::String head, tail;
        juce::String expected;
    };
    // Heads are made of two-byte characters, so a byte count would cut every case.
    const auto lines = repeated ("lin \xc3\xbc\n", 10000);                // 60000 characters
    // The first line is 20 characters with its line end, and 20 + 59980 = 60000. When the cut
    // falls right before it, that line counts as partial, since the character before the cut is no
    // line end, and the 59980 x remain.
    const auto partial = "Session: Qz partial\n" + repeated ("x", 59980); // 60000 characters
    const CapCase cases[] = {
        { "exactly 120000 stays whole", repeated ("\xc3\xa9", 60000), lines, repeated ("\xc3\xa9", 60000) + lines },
        { "120001 cut at a line start keeps the last 60000", repeated ("\xc3\xa9", 60000) + "\n", lines, lines },
        { "120001 cut inside a line drops the partial line", repeated ("\xc3\xa9", 60001), partial, repeated ("x", 59980) },
        { "a cut without any line end keeps nothing", repeated ("\xc3\xa9", 60001), repeated ("y", 60000), {} },
    };
    // Each case gets a log of its own, and the text arrives in two appends, so the cap has to hold
    // for the sum and not for a single entry.
    for (const auto& c : cases)
    {
        vexmora::shell::ActivityLog log;
        log.append (c.head);
        log.append (c.tail);
        EXPECT_EQ (log.copy(), c.expected) << c.name;
        EXPECT_EQ (log.length(), c.expected.length()) << c.name;
    }
}

// The log puts no separator between entries: a caller that wants a new line begins its text with
// one, as the second append does and the third does not.
TEST (ActivityLog, EntriesAreAppendedAsTheyStand)
{
    vexmora::shell::ActivityLog log;
    log.append ("Live bridge listening on 127.0.0.1:47150");
    log.append ("\n[EXPORT] failed");
    log.append (" and continued");
    EXPECT_EQ (log.copy(), "Live bridge listening on 127.0.0.1:47150\n[EXPORT] failed and continued");

    // The last 60000 characters are all z, so the line end after the heading is already cut off
    // and there is no line start left to keep from.
    log.replace ("Discovery report\n" + repeated ("z", 130000));
    EXPECT_EQ (log.copy(), juce::String()); // one long line past the cap: the partial line goes
}

TEST (ActivityLog, ConcurrentAppendsLoseNothing)
{
    vexmora::shell::ActivityLog log;
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back ([&log] {
            for (int i = 0; i < 2000; ++i)
                log.append ("\nentry");
        });
    for (auto& w : writers)
        w.join();
    // Each entry is six characters with its line feed, 48000 in all. That stays below the cap, so
    // a smaller length means a lost append and not a trimmed one.
    EXPECT_EQ (log.length(), 4 * 2000 * 6);
    EXPECT_EQ (log.copy().length(), log.length());
}

// Posts go into a queue that the test, on the message thread, runs by hand.
struct PublishRig
{
    std::deque<std::function<void()>> posted;
    // Guards posted, because publishSoon may run the post function on a worker thread.
    std::mutex postedLock;
    int publishes = 0;
    bool shuttingDown = false;
    // Runs inside a publish when set, so a case can make new requests at that moment.
    std::function<void()> duringPublish;
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    // Its callbacks hold this, so a rig must stay where it was built. It is declared last because
    // it copies alive while being built, and because the queue and lock its callbacks use must
    // outlive it.
    vexmora::shell::DiagnosticsPublisher publisher {
        [this] {
            ++publishes;
            if (duringPublish)
                duringPublish();
        },
        alive, [this] { return shuttingDown; },
        [this] (std::function<void()> call) {
            std::lock_guard<std::mutex> guard (postedLock);
            posted.push_back (std::move (call));
        }
    };

    size_t postedCount()
    {
        std::lock_guard<std::mutex> guard (postedLock);
        return posted.size();
    }

    // Runs calls until the queue is empty, including those posted by a call that is running. The
    // lock is released before each call: a publish may start a worker that posts and wait for it,
    // which would hang if the lock were still held here.
    void runPosted()
    {
        for (;;)
        {
            std::function<void()> call;
            {
                std::lock_guard<std::mutex> guard (postedLock);
                if (posted.empty())
                    return;
                call = std::move (posted.front());
                posted.pop_front();
            }
            call();
        }
    }

    // Joins the worker before returning, so the count of posted calls is final when the caller
    // looks at it.
    void burstFromWorker (int count)
    {
        std::thread worker ([this, count] {
            for (int i = 0; i < count; ++i)
                publisher.publishSoon();
        });
        worker.join();
    }
};

TEST (DiagnosticsPublisher, BurstFromWorkerPublishesOnce)
{
    PublishRig rig;
    rig.burstFromWorker (500);
    EXPECT_EQ (rig.postedCount(), 1u);
    EXPECT_EQ (rig.publishes, 0);
    rig.runPosted();
    EXPECT_EQ (rig.publishes, 1);
    EXPECT_FALSE (rig.publisher.isPending());

    // The first publish must have cleared the pending flag, or this second burst would post
    // nothing and the count would stay at 1.
    rig.burstFromWorker (3);
    rig.runPosted();
    EXPECT_EQ (rig.publishes, 2);
}

// A request made while a publish runs may concern something that publish has already passed over,
// so it must not be folded into it. The pending flag therefore has to be clear before the publish
// callback starts; runPosted then finds the second call in the same loop.
TEST (DiagnosticsPublisher, AppendDuringPublishPostsAnother)
{
    PublishRig rig;
    rig.duringPublish = [&rig] {
        rig.duringPublish = nullptr;
        rig.burstFromWorker (1);
    };
    rig.burstFromWorker (1);
    rig.runPosted();
    EXPECT_EQ (rig.publishes, 2);
}

// A burst on the message thread itself (a flood of device commands) is one publish too, run
// after the burst, not one publish per entry.
TEST (DiagnosticsPublisher, MessageThreadBurstPublishesOnceAfterIt)
{
    PublishRig rig;
    ASSERT_TRUE (juce::MessageManager::existsAndIsCurrentThread());
    for (int i = 0; i < 1000; ++i)
        rig.publisher.publishSoon();
    EXPECT_EQ (rig.publishes, 0);
    EXPECT_EQ (rig.postedCount(), 1u);
    rig.runPosted();
    EXPECT_EQ (rig.publishes, 1);
}

TEST (DiagnosticsPublisher, GoneOrShuttingDownOwnerIsNotPublished)
{
    PublishRig gone;
    gone.burstFromWorker (1);
    gone.alive->store (false);
    gone.runPosted();
    gone.burstFromWorker (5);
    EXPECT_EQ (gone.publishes, 0);
    EXPECT_EQ (gone.postedCount(), 0u); // the flag stays set: nothing more is posted
    EXPECT_TRUE (gone.publisher.isPending());

    // Unlike a gone owner, one that is shutting down still gets its pending flag cleared; just the
    // publish is left out.
    PublishRig closing;
    closing.shuttingDown = true;
    closing.burstFromWorker (1);
    closing.runPosted();
    EXPECT_EQ (closing.publishes, 0);
    EXPECT_FALSE (closing.publisher.isPending());
}

TEST (DiagnosticsPublisher, CallPostedBeforeThePublisherWentDoesNothing)
{
    // The owner's token still reads true (an owner that drops its token without clearing it):
    // the publisher's own end must keep the posted call away from it and its publish.
    std::deque<std::function<void()>> posted;
    int publishes = 0;
    // The shutdown query may be null. The token is passed as a temporary, so the case has no way
    // to clear it later.
    auto publisher = std::make_unique<vexmora::shell::DiagnosticsPublisher> (
        [&publishes] { ++publishes; }, std::make_shared<std::atomic<bool>> (true), nullptr,
        [&posted] (std::function<void()> call) { posted.push_back (std::move (call)); });
    std::thread worker ([&publisher] { publisher->publishSoon(); });
    worker.join();
    ASSERT_EQ (posted.size(), 1u);
    publisher.reset();
    posted.front()();
    EXPECT_EQ (publishes, 0);
}

// Leaves out the shutdown query and the post function, so the defaults are used. The worker is
// joined before this thread pumps messages, so all 100 requests fall together while the first post
// is still waiting, which makes exactly one publish certain.
TEST (DiagnosticsPublisher, DefaultPostReachesTheMessageLoop)
{
    int publishes = 0;
    vexmora::shell::DiagnosticsPublisher publisher ([&publishes] { ++publishes; }, std::make_shared<std::atomic<bool>> (true));
    std::thread worker ([&publisher] {
        for (int i = 0; i < 100; ++i)
            publisher.publishSoon();
    });
    worker.join();
    EXPECT_TRUE (vexmora::test::pumpUntil ([&publisher] { return ! publisher.isPending(); }));
    EXPECT_EQ (publishes, 1);
}
} // namespace

// Taking the unwritten entries also empties that list, so a second take gets nothing. The list has
// a bound of its own, checked at the end.
TEST (ActivityLog, UnwrittenEntriesAreHandedOutOnceAndBounded)
{
    vexmora::shell::ActivityLog log;
    const juce::Time early (1700000000000), later (1700000005000);
    log.append ("\nfirst", early);
    log.append ("\nsecond", later);
    const auto taken = log.takeUnwritten();
    ASSERT_EQ (taken.size(), 2u);
    EXPECT_EQ (taken[0].text, juce::String ("\nfirst"));
    EXPECT_EQ (taken[0].when, early); // each entry keeps the time it was made
    EXPECT_EQ (taken[1].text, juce::String ("\nsecond"));
    EXPECT_EQ (taken[1].when, later);
    EXPECT_TRUE (log.takeUnwritten().empty());

    log.replace ("report"); // a replaced text is not an entry of the run
    EXPECT_TRUE (log.takeUnwritten().empty());

    // This entry alone fills the limit, so with the six characters of the older one the list is
    // over it. The older entry is dropped whole, and the newer one is kept uncut.
    const auto big = juce::String::repeatedString ("x", vexmora::shell::ActivityLog::limitChars);
    log.append ("\nolder");
    log.append (big);
    const auto bounded = log.takeUnwritten();
    ASSERT_EQ (bounded.size(), 1u);
    EXPECT_EQ (bounded[0].text, big);
}
