#include "bridge/live-bridge-server.h"
#include "bridge-test-support.h"
#include "support/test-support.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <mutex>
#include <thread>

using bridgetest::QueuedExecutor;

namespace
{
const juce::String cannotReach ("ALIGN can't reach the Vexmora device in Live. Wait a moment, then try again. If this stays, add the device again.");
const juce::String unconfirmed ("ALIGN could not confirm the prepared audio. Set the clip again, then retry.");

const juce::String goodClip ("{\"name\":\"Vox\",\"filePath\":\"/audio/vox.wav\",\"isArrangement\":true}");

// Records what the pipeline hands to the main window's side.
struct FakeMainWindow
{
    struct SessionCall
    {
        bridge::CommandRequest request;
        bridge::LiveSession candidate;
        LiveBridgeServer::PreparationTicket ticket;
    };

    std::mutex mutex;
    std::vector<SessionCall> sessionCalls;
    std::vector<juce::String> errors, logs, rejects, handled;
    int pings = 0;

    void install (LiveBridgeServer& server)
    {
        server.setOnSession ([this] (const bridge::CommandRequest& r, const bridge::LiveSession& s, LiveBridgeServer::PreparationTicket t)
        {
            const std::lock_guard<std::mutex> g (mutex);
            sessionCalls.push_back ({ r, s, t });
        });
        server.setOnError ([this] (const juce::String& text) { const std::lock_guard<std::mutex> g (mutex); errors.push_back (text); });
        server.setOnLog ([this] (const juce::String& text) { const std::lock_guard<std::mutex> g (mutex); logs.push_back (text); });
        server.setOnPing ([this] { const std::lock_guard<std::mutex> g (mutex); ++pings; });
        server.setOnReject ([this] (const bridge::CommandRequest& r, const juce::String& reason)
        {
            const std::lock_guard<std::mutex> g (mutex);
            rejects.push_back (r.cmd + ": " + reason);
        });
    }

    size_t sessionCallCount()
    {
        const std::lock_guard<std::mutex> g (mutex);
        return sessionCalls.size();
    }

    SessionCall sessionCall (size_t index)
    {
        const std::lock_guard<std::mutex> g (mutex);
        return sessionCalls.at (index);
    }

    bool logged (const juce::String& fragment)
    {
        const std::lock_guard<std::mutex> g (mutex);
        for (const auto& line : logs)
            if (line.contains (fragment))
                return true;
        return false;
    }
};

struct PipelineFixture : ::testing::Test
{
    PipelineFixture()
    {
        LiveBridgeServer::TransportOptions options;
        options.commandPort = 0;
        options.waitMs = 20;
        options.executor = posted.executor();
        server.setTransportOptions (options);
        server.setTraceFile (temp / "native-trace.log");
        main.install (server);
    }

    ~PipelineFixture() override { server.stop(); }

    juce::String request (const juce::String& cmd, const juce::String& extra = {}, const juce::String& lifecycle = "device-A") const
    {
        return "{\"v\":1,\"id\":\"r1\",\"cmd\":\"" + cmd + "\",\"runtimeId\":\"vexmora.runtime\",\"launcherId\":\"vexmora.m4l.launcher\","
               "\"runtimeLifecycleId\":\"" + server.getRuntimeSnapshot().lifecycleId + "\",\"lifecycleId\":\"" + lifecycle + "\"" + extra + "}";
    }

    juce::var call (const juce::String& text)
    {
        const auto handled = server.handleMessage (text);
        const auto reply = juce::JSON::parse (handled.reply);
        EXPECT_TRUE (reply.isObject()) << handled.reply;
        posted.runAll();
        return reply;
    }

    vexmora::test::TempFolder temp;
    QueuedExecutor posted;
    LiveBridgeServer server;
    FakeMainWindow main;
};

//--------------------------------------------------------------------------------------------------
TEST_F (PipelineFixture, RefusesInTheirOrderWithTheirSentences)
{
    struct Case
    {
        const char* name;
        juce::String text;
        std::function<void (LiveBridgeServer&)> setup;
        juce::String error;
        juce::String state;
        bool logged;
    };

    const auto refuseLease = [] (juce::String message)
    {
        return [message] (LiveBridgeServer& s) { s.setLeaseValidator ([message] (const juce::String&, juce::String& m) { m = message; return false; }); };
    };
    const auto busy = [] (LiveBridgeServer& s) { s.setPrecheck ([] (const bridge::CommandRequest&, juce::String&) { return false; }); };

    const Case cases[] = {
        { "not JSON", "hello", {}, "Invalid JSON.", "", true },
        { "not an object", "[1,2]", {}, "Expected JSON object.", "", true },
        { "protocol", "{\"v\":2,\"cmd\":\"ping\"}", {}, "Unsupported protocol version.", "", true },
        { "identity before lifecycle", request ("align").replace ("vexmora.m4l.launcher", "other").replace ("\"runtimeLifecycleId\":\"", "\"x\":\""),
          {}, "Unsupported runtime identity. Install the current Vexmora.amxd and runtime.", "", false },
        { "empty lifecycle", request ("align").replace ("\"runtimeLifecycleId\":\"", "\"x\":\""), {},
          "Runtime lifecycle changed. Resynchronize Vexmora before retrying.", "", false },
        { "stale lifecycle", request ("align").replace ("\"runtimeLifecycleId\":\"", "\"runtimeLifecycleId\":\"old"), {},
          "Runtime lifecycle changed. Resynchronize Vexmora before retrying.", "", false },
        { "lifecycle before lease", request ("align").replace ("\"runtimeLifecycleId\":\"", "\"runtimeLifecycleId\":\"old"),
          refuseLease ({}), "Runtime lifecycle changed. Resynchronize Vexmora before retrying.", "", false },
        { "lease refuses ping", request ("ping"), refuseLease ({}), cannotReach, "lease-error", false },
        { "lease refuses an EDIT command", request ("editSelectClip"), refuseLease ({}),
          "EDIT can't reach the Vexmora device in Live. Wait a moment, then try again. If this stays, add the device again.", "lease-error", false },
        { "lease sentence passed on", request ("align"), refuseLease ("Another Vexmora device in Live is connected. Remove it, then add this one again."),
          "Another Vexmora device in Live is connected. Remove it, then add this one again.", "lease-error", false },
        { "align without session", request ("align"), {}, "sessionId is required.", "", false },
        { "commit for an unknown session", request ("commit", ",\"sessionId\":\"s9\""), {}, "Set Guide and Dub again after reloading the device.", "", true },
        { "unknown command", request ("hello"), {}, "Unknown command: hello", "", false },
        { "status command without handler", request ("showActivity"), {}, "Action handler not configured.", "", false },
        { "set without session", request ("setGuide", ",\"clip\":" + goodClip), {}, "sessionId is required.", "", true },
        { "clip outside the Arrangement", request ("setDub", ",\"sessionId\":\"s1\",\"clip\":{\"name\":\"V\",\"filePath\":\"/a.wav\"}"), {},
          "Arrangement View only. Select an Arrangement audio clip.", "", true },
        { "clip without name", request ("setDub", ",\"sessionId\":\"s1\",\"clip\":{}"), {}, "clip.name is required.", "", true },
        { "first failing Dub decides",
          request ("addDubs", ",\"sessionId\":\"s1\",\"clips\":[" + goodClip + ",{\"name\":\"B\",\"isArrangement\":true},{\"filePath\":\"/c.wav\"}]"), {},
          "clip.filePath is required. Use an audio clip that exists on disk.", "", true },
        { "no Dubs ticked", request ("addDubs", ",\"sessionId\":\"s1\",\"clip\":" + goodClip), {}, "Tick at least one clip, then add the Dubs.", "", true },
        { "precheck refuses", request ("setGuide", ",\"sessionId\":\"s1\",\"clip\":" + goodClip), busy,
          "ALIGN is busy. Wait for the current operation to finish.", "", true },
        { "clear of another session", request ("clearGuide", ",\"sessionId\":\"s1\""), {},
          "This ALIGN session is no longer current. Refresh it before clearing a clip.", "", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        server.setLeaseValidator ({});
        server.setPrecheck ({});
        if (c.setup)
            c.setup (server);
        main.logs.clear();

        const auto reply = call (c.text);
        EXPECT_FALSE (static_cast<bool> (reply["ok"]));
        EXPECT_EQ (reply["error"].toString(), c.error);
        EXPECT_EQ (reply["state"].toString(), c.state);
        EXPECT_EQ (reply["runtimeConnection"].toString(), "starting");
        EXPECT_EQ (main.logged (c.error), c.logged);
    }

    // Refusals are request matters, never a lost connection.
    EXPECT_TRUE (main.errors.empty());
    EXPECT_EQ (main.sessionCallCount(), 0u);
}

TEST_F (PipelineFixture, ShuttingDownIsAnsweredBeforeTheLeaseIsAsked)
{
    int validatorCalls = 0;
    server.setLeaseValidator ([&validatorCalls] (const juce::String&, juce::String&)
    {
        ++validatorCalls;
        return false;
    });
    server.stop();

    const struct
    {
        juce::String cmd;
        juce::String error;
    } cases[] = {
        { "ping", "ALIGN is shutting down." },
        { "getSession", "ALIGN is shutting down." },
        { "editSelectClip", "EDIT is shutting down." },
        { "editCommitResult", "EDIT is shutting down." },
    };
    for (const auto& c : cases)
    {
        const auto reply = call (request (c.cmd));
        EXPECT_FALSE (static_cast<bool> (reply["ok"])) << c.cmd;
        EXPECT_EQ (reply["error"].toString(), c.error) << c.cmd;
        EXPECT_EQ (reply["state"].toString(), "") << c.cmd;
    }
    EXPECT_EQ (validatorCalls, 0);
    EXPECT_EQ (main.pings, 0);
}

TEST_F (PipelineFixture, PingIsAnsweredAndRecorded)
{
    ASSERT_TRUE (server.start());
    // A ping passes the lifecycle check even when its runtime lifecycle id is stale.
    const auto reply = call (request ("ping").replace ("\"runtimeLifecycleId\":\"", "\"runtimeLifecycleId\":\"stale"));
    EXPECT_TRUE (static_cast<bool> (reply["ok"]));
    EXPECT_EQ (reply["id"].toString(), "r1");
    EXPECT_EQ (reply["runtimeConnection"].toString(), "ready");
    EXPECT_EQ (reply["helperLifecycleId"].toString(), server.getHelperLifecycleId());
    EXPECT_TRUE (server.getHelperLifecycleId().startsWith ("helper-"));
    EXPECT_EQ (server.getHelperLifecycleId().length(), 7 + 32);
    EXPECT_EQ (main.pings, 1);
}

TEST_F (PipelineFixture, HandlersGetTheRightSessionAndTheirRepliesAreCompleted)
{
    std::vector<std::pair<juce::String, juce::String>> seen;
    server.setActionHandler ([&] (const bridge::CommandRequest& r, const bridge::LiveSession& s)
    {
        seen.emplace_back (r.cmd, s.sessionId);
        bridge::CommandResponse answer;
        answer.ok = true;
        answer.id = r.id;
        answer.cmd = r.cmd;
        answer.state = "handled";
        return answer;
    });

    const struct
    {
        juce::String cmd;
        juce::String extra;
        juce::String sessionSeen;
    } cases[] = {
        { "commitResult", ",\"sessionId\":\"s9\"", "s9" },
        { "showActivity", "", "" },
        { "editEditors", "", "" },
    };
    for (const auto& c : cases)
    {
        const auto reply = call (request (c.cmd, c.extra));
        EXPECT_TRUE (static_cast<bool> (reply["ok"])) << c.cmd;
        EXPECT_EQ (reply["state"].toString(), "handled") << c.cmd;
        EXPECT_EQ (reply["lifecycleId"].toString(), "device-A") << c.cmd;
        EXPECT_EQ (reply["runtimeId"].toString(), "vexmora.runtime") << c.cmd;
    }
    ASSERT_EQ (seen.size(), 3u);
    for (size_t i = 0; i < seen.size(); ++i)
    {
        EXPECT_EQ (seen[i].first, cases[i].cmd);
        EXPECT_EQ (seen[i].second, cases[i].sessionSeen);
    }
}

TEST_F (PipelineFixture, RefusedResultCommandsReachOnRejectOnlyForTheReplacementOwner)
{
    server.setResultLeaseValidator ([] (const juce::String& lifecycleId, juce::String& message)
    {
        if (lifecycleId == "owner")
            return true;
        message = "This Live device did not start the pending replacement. Files were kept.";
        return false;
    });

    const struct
    {
        const char* name;
        juce::String text;
        juce::String error;
        juce::String rejected; // empty: onReject must not run
    } cases[] = {
        { "owner, unreadable", "{\"v\":2,\"cmd\":\"commitResult\",\"lifecycleId\":\"owner\",\"operationId\":\"op1\"}",
          "Unsupported protocol version.", "commitResult: Unsupported protocol version." },
        { "stranger, unreadable", "{\"v\":2,\"cmd\":\"commitResult\",\"lifecycleId\":\"stranger\"}", "Unsupported protocol version.", "" },
        { "owner, stale lifecycle", request ("revertResult", {}, "owner").replace ("\"runtimeLifecycleId\":\"", "\"runtimeLifecycleId\":\"old"),
          "Runtime lifecycle changed. Resynchronize Vexmora before retrying.", "revertResult: Runtime lifecycle changed. Resynchronize Vexmora before retrying." },
        { "stranger, stale lifecycle", request ("revertResult", {}, "stranger").replace ("\"runtimeLifecycleId\":\"", "\"runtimeLifecycleId\":\"old"),
          "Runtime lifecycle changed. Resynchronize Vexmora before retrying.", "" },
        { "stranger refused by the owner check", request ("editCommitResult", {}, "stranger"),
          "This Live device did not start the pending replacement. Files were kept.", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        main.rejects.clear();
        const auto reply = call (c.text);
        EXPECT_EQ (reply["error"].toString(), c.error);
        if (c.rejected.isEmpty())
            EXPECT_TRUE (main.rejects.empty());
        else
        {
            ASSERT_EQ (main.rejects.size(), 1u);
            EXPECT_EQ (main.rejects[0], c.rejected);
        }
    }

    const auto trace = (temp / "native-trace.log").loadFileAsString();
    EXPECT_TRUE (trace.contains (" reject commitResult op=op1 reason=Unsupported protocol version.\r\n")) << trace;
    EXPECT_TRUE (trace.contains (" recv revertResult id=r1 op= lifecycle=old")) << trace;
    EXPECT_FALSE (trace.contains ("stranger"));
    EXPECT_TRUE (main.logged ("does not own the replacement"));
}

//--------------------------------------------------------------------------------------------------
// Session edits: the worker waits on its own thread while the test plays the message thread.
struct SessionEditFixture : PipelineFixture
{
    std::future<juce::var> sendAsync (const juce::String& text)
    {
        return std::async (std::launch::async, [this, text] { return juce::JSON::parse (server.handleMessage (text).reply); });
    }

    // Runs posted calls until the fake main window has seen `count` session edits.
    void pumpUntilSessionCalls (size_t count)
    {
        ASSERT_TRUE (bridgetest::eventually ([&]
        {
            posted.runAll();
            return main.sessionCallCount() >= count;
        }));
    }

    void complete (const FakeMainWindow::SessionCall& call, bool ok, const juce::String& message, bridge::LiveSession prepared)
    {
        server.completePreparation (call.ticket, call.request.id, call.request.cmd, call.request.sessionId, prepared, ok, message);
    }

    juce::String setGuide (const juce::String& id = "r1") const
    {
        return request ("setGuide", ",\"sessionId\":\"s1\",\"clip\":" + goodClip).replace ("\"id\":\"r1\"", "\"id\":\"" + id + "\"");
    }
};

TEST_F (SessionEditFixture, CompletionDecidesTheReplyAndTheStoredSession)
{
    ASSERT_TRUE (server.start());

    const struct
    {
        const char* name;
        bool verdict;
        juce::String message;
        bool preparedHasGuide;
        bool storedHasGuide;
        juce::String state;
    } cases[] = {
        { "prepared", true, "", true, true, "ready" },
        { "failed, nothing usable prepared", false, "The Guide could not be read.", false, false, "error" },
        { "failed, but the candidate is usable", false, "Only the Guide was kept.", true, true, "error" },
    };

    size_t calls = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        server.resetSession();
        auto reply = sendAsync (setGuide());
        pumpUntilSessionCalls (++calls);
        const auto call = main.sessionCall (calls - 1);
        EXPECT_EQ (call.candidate.sessionId, "s1");
        EXPECT_TRUE (call.candidate.hasGuide);
        // The stored session changes only with the completion.
        EXPECT_FALSE (server.getSession().hasGuide);

        auto prepared = call.candidate;
        prepared.hasGuide = c.preparedHasGuide;
        complete (call, c.verdict, c.message, prepared);

        const auto answer = reply.get();
        EXPECT_EQ (static_cast<bool> (answer["ok"]), c.verdict);
        EXPECT_EQ (answer["state"].toString(), c.state);
        EXPECT_EQ (answer["error"].toString(), c.message);
        EXPECT_EQ (answer["sessionId"].toString(), "s1");
        EXPECT_EQ (server.getSession().hasGuide, c.storedHasGuide);
        EXPECT_EQ (server.getSession().sessionId, "s1");
    }
}

TEST_F (SessionEditFixture, SecondEditIsBusyWhileOneWaits)
{
    ASSERT_TRUE (server.start());
    auto first = sendAsync (setGuide ("r1"));
    pumpUntilSessionCalls (1);

    const auto busy = call (setGuide ("r2"));
    EXPECT_EQ (busy["error"].toString(), "ALIGN is busy preparing the selected clip. Wait, then try again.");
    EXPECT_TRUE (main.logged ("ALIGN is busy preparing"));

    const auto call1 = main.sessionCall (0);
    complete (call1, true, {}, call1.candidate);
    EXPECT_TRUE (static_cast<bool> (first.get()["ok"]));
}

TEST_F (SessionEditFixture, TimedOutEditIgnoresItsLateCompletionEvenForARetryWithTheSameId)
{
    auto options = LiveBridgeServer::TransportOptions();
    options.commandPort = 0;
    options.executor = posted.executor();
    options.waitMs = 20;
    options.sessionEditWaitMs = 100;
    server.setTransportOptions (options);
    ASSERT_TRUE (server.start());

    auto first = sendAsync (setGuide ("same-id"));
    pumpUntilSessionCalls (1);
    const auto late = main.sessionCall (0);
    const auto timedOut = first.get();
    EXPECT_FALSE (static_cast<bool> (timedOut["ok"]));
    EXPECT_EQ (timedOut["state"].toString(), "error");
    EXPECT_EQ (timedOut["error"].toString(), unconfirmed);
    posted.runAll();
    EXPECT_TRUE (main.logged (unconfirmed));

    // The late answer arrives after the time-out: ignored, the stored session is unchanged.
    complete (late, true, {}, late.candidate);
    EXPECT_FALSE (server.getSession().hasGuide);

    // The device retries with the same request id; the first edit's answer must not be adopted.
    // (Options change only while the workers are stopped.)
    server.stop();
    options.sessionEditWaitMs = 60000;
    server.setTransportOptions (options);
    ASSERT_TRUE (server.start());
    auto retry = sendAsync (setGuide ("same-id"));
    pumpUntilSessionCalls (2);
    complete (late, false, "stale answer", bridge::LiveSession());
    EXPECT_FALSE (server.getSession().hasGuide);
    EXPECT_EQ (retry.wait_for (std::chrono::milliseconds (0)), std::future_status::timeout);

    const auto current = main.sessionCall (1);
    EXPECT_NE (current.ticket.sequence, late.ticket.sequence);
    complete (current, true, {}, current.candidate);
    const auto answer = retry.get();
    EXPECT_TRUE (static_cast<bool> (answer["ok"]));
    EXPECT_EQ (answer["state"].toString(), "ready");
    EXPECT_TRUE (server.getSession().hasGuide);
}

TEST_F (SessionEditFixture, StopWakesTheWaitingWorker)
{
    auto options = LiveBridgeServer::TransportOptions();
    options.commandPort = 0;
    options.executor = posted.executor();
    options.waitMs = 20;
    options.sessionEditWaitMs = 10 * 60 * 1000; // only stop can end this wait in time
    server.setTransportOptions (options);
    ASSERT_TRUE (server.start());

    auto waiting = sendAsync (setGuide());
    pumpUntilSessionCalls (1);
    server.stop();
    const auto answer = waiting.get();
    EXPECT_FALSE (static_cast<bool> (answer["ok"]));
    EXPECT_EQ (answer["error"].toString(), "ALIGN is shutting down.");
    EXPECT_EQ (server.getRuntimeSnapshot().connection, LiveBridgeServer::connectionStopped);

    // After stop nothing waits at all: the refusal is immediate.
    const auto after = call (setGuide ("r2"));
    EXPECT_EQ (after["error"].toString(), "ALIGN is shutting down.");
    EXPECT_EQ (main.sessionCallCount(), 1u);
}
} // namespace
