#include "platform/instance-channel.h"
#include "support/message-loop.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <thread>

namespace platform = vexmora::platform;

namespace
{
juce::String uniqueName (const char* what)
{
    return "vexmora-test-" + juce::String (what) + "-" + juce::String (juce::Random::getSystemRandom().nextInt64());
}

// A later start's side runs in another process; here, on another thread, as it never runs on the
// running instance's message thread.
bool tellFromAnotherThread (const juce::String& name, const juce::String& commandLine)
{
    std::atomic<bool> told { false }, done { false };
    std::thread teller ([&] {
        told = platform::tellRunningInstance (name, commandLine, vexmora::test::generousWaitMs);
        done = true;
    });
    // The running side answers on this (the message) thread, so it runs the loop until the teller
    // has its answer: a thread that waits here instead takes no message, and the teller's wait
    // would run out however long it is.
    vexmora::test::pumpUntil ([&] { return done.load(); });
    teller.join();
    return told;
}
} // namespace

// A later start reaches the running instance of its own name only, with its command line (cut
// to the channel's length), on the message thread; with no instance of that name running it is
// told that nobody took it.
TEST (InstanceChannel, ALaterStartReachesTheRunningInstanceOfItsName)
{
    const auto name = uniqueName ("running");
    juce::StringArray heard;
    std::atomic<bool> onMessageThread { true };
    platform::InstanceChannel channel (name, [&] (const juce::String& commandLine) {
        onMessageThread = onMessageThread && juce::MessageManager::getInstance()->isThisTheMessageThread();
        heard.add (commandLine);
    });
    ASSERT_TRUE (channel.isOpen());

    const auto longLine = juce::String::repeatedString ("x", platform::instanceChannelMaxCharacters + 100);
    const struct
    {
        juce::String commandLine, expected;
    } cases[] = {
        { "--started-by-user", "--started-by-user" },
        { "", "" },
        { juce::String::fromUTF8 ("--started-by-user \"C:\\\\M\xc3\xbcsik\\\\Set.als\""), juce::String::fromUTF8 ("--started-by-user \"C:\\\\M\xc3\xbcsik\\\\Set.als\"") },
        { longLine, longLine.substring (0, platform::instanceChannelMaxCharacters) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.commandLine.substring (0, 40).toStdString());
        heard.clear();
        EXPECT_TRUE (tellFromAnotherThread (name, c.commandLine));
        ASSERT_TRUE (vexmora::test::pumpUntil ([&] { return heard.size() == 1; }, 5000));
        EXPECT_EQ (heard[0], c.expected);
    }
    EXPECT_TRUE (onMessageThread);

    heard.clear();
    EXPECT_FALSE (tellFromAnotherThread (uniqueName ("not-running"), "--started-by-user"));
    vexmora::test::drainMessages();
    EXPECT_TRUE (heard.isEmpty()) << "a start under another name reached this one";
}

// A later start that comes while the running instance's message thread is held by a long job
// (past the 5 s after which Windows calls a thread hung) is taken once the job ends, not lost.
TEST (InstanceChannel, ALaterStartWhileTheRunningInstanceIsBusyIsTakenWhenItIsFree)
{
    const auto name = uniqueName ("busy");
    juce::StringArray heard;
    platform::InstanceChannel channel (name, [&] (const juce::String& commandLine) { heard.add (commandLine); });
    ASSERT_TRUE (channel.isOpen());

    std::atomic<bool> told { false }, done { false };
    std::thread teller ([&] {
        std::this_thread::sleep_for (std::chrono::seconds (6));
        told = platform::tellRunningInstance (name, "--started-by-user", vexmora::test::generousWaitMs);
        done = true;
    });
    std::this_thread::sleep_for (std::chrono::seconds (7)); // the job on the message thread
    vexmora::test::pumpUntil ([&] { return done.load(); });
    teller.join();
    EXPECT_TRUE (told);
    ASSERT_TRUE (vexmora::test::pumpUntil ([&] { return heard.size() == 1; }));
    EXPECT_EQ (heard[0], "--started-by-user");
}

// Once the running instance has gone (it ended between the lock and the message), nobody takes a
// later start and nothing of the old channel hears it.
TEST (InstanceChannel, AClosedChannelTakesNothing)
{
    const auto name = uniqueName ("closing");
    int heard = 0;
    {
        platform::InstanceChannel channel (name, [&] (const juce::String&) { ++heard; });
        ASSERT_TRUE (channel.isOpen());
    }
    EXPECT_FALSE (tellFromAnotherThread (name, "--started-by-user"));
    vexmora::test::drainMessages();
    EXPECT_EQ (heard, 0);
}
