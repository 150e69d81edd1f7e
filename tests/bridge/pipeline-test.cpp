/*
 * Sends JSON requests through the bridge server's whole path and checks the reply, what its
 * handler is told and what is stored. A request is answered on the calling thread, while log
 * lines, pings and session edits for the handler go through a queue that the test empties itself.
 * Clip edits take both sides: the worker blocks in handleMessage until completePreparation, a
 * time-out or stop releases it. Handlers may be replaced or destroyed around a stop, and tests pin
 * down who then receives the queued calls.
 */
#include "bridge/device-lease.h"
#include "bridge/live-bridge-server.h"
#include "bridge-test-support.h"
#include "support/test-support.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <mutex>
#include <thread>

using bridgetest::cannotReach;
using bridgetest::QueuedExecutor;
using bridgetest::TestHandler;

namespace
{
// The reply to an edit that no one completed in time. It is shared by the test without a handler
// and the test with a late completion.
const juce::String unconfirmed ("ALIGN could not confirm the prepared audio. Set the clip again, then retry.");

// Has the three fields that the clip checks ask for: a name, a file path and the Arrangement flag.
// The refusal tests leave one of them out.
const juce::String goodClip ("{\"name\":\"Vox\",\"filePath\":\"/audio/vox.wav\",\"isArrangement\":true}");

// The server is declared last and so destroyed first, while the handler and the queue it refers to
// still exist. The destructor stops it before that.
struct PipelineFixture : ::testing::Test
{
    explicit PipelineFixture (bool withHandler = true)
    {
        // Thirty seconds is far more than an edit needs here, so a slow machine doesn't turn a
        // normal test into a time-out. Tests about waiting set their own value.
        setSessionEditWait (30000);
        server.setTraceFile (temp / "native-trace.log");
        if (withHandler)
            server.setHandler (main);
    }

    ~PipelineFixture() override { server.stop(); }

    // Free ports, short transport waits, posts into the queue; only while the server is stopped.
    void setSessionEditWait (int milliseconds)
    {
        // The options are built from scratch on each call and replace the former ones whole, so a
        // changed wait keeps the free port and the queue.
        vexmora::bridge::Transport::Options options;
        options.commandPort = 0;
        options.waitMs = 20;
        options.executor = posted.executor();
        options.sessionEditWaitMs = milliseconds;
        server.setTransportOptions (options);
    }

    // Reads the server's current lifecycle id at the moment of the call, so the request matches
    // the run it is built for. Tests spoil one field by replacing exact pieces of this text, so a
    // change of its spacing or key order can leave such a replacement without effect. The extra
    // text must begin with a comma.
    juce::String request (const juce::String& cmd, const juce::String& extra = {}, const juce::String& lifecycle = "device-A") const
    {
        return "{\"v\":1,\"id\":\"r1\",\"cmd\":\"" + cmd + "\",\"runtimeId\":\"vexmora.runtime\",\"launcherId\":\"vexmora.m4l.launcher\","
                                                           "\"runtimeLifecycleId\":\""
               + server.getRuntimeSnapshot().lifecycleId + "\",\"lifecycleId\":\"" + lifecycle + "\"" + extra + "}";
    }

    // Handles the request on the test's own thread and empties the queue only afterwards. An edit
    // that needs the handler would therefore block here until its time-out, since nobody could
    // deliver it; such requests go through sendAsync.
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
    TestHandler main;
    vexmora::bridge::LiveBridgeServer server;
};

//--------------------------------------------------------------------------------------------------
TEST_F (PipelineFixture, RefusesInTheirOrderWithTheirSentences)
{
    // The rows that break two rules at once fix the order of the checks: a wrong launcher without
    // a lifecycle id gets the identity sentence, and a stale lifecycle with a refused lease gets
    // the lifecycle sentence.
    struct Case
    {
        const char* name;
        juce::String text;
        std::function<void (TestHandler&)> setup;
        juce::String error;
        juce::String state;
        // Checked in both directions: a refusal that should stay out of the log fails the test if
        // it appears there.
        bool logged;
    };

    // Returns a setup step that installs a refusing lease check. The message is copied into both
    // lambdas because they run after this call has returned. With an empty message the server
    // picks its own sentence, which differs between ALIGN and EDIT commands; a given one is passed
    // on unchanged.
    const auto refuseLease = [] (juce::String message) {
        return [message] (TestHandler& h) { h.lease = [message] (const juce::String&, juce::String& m) { m = message; return false; }; };
    };
    // Refuses without writing a reason, so the busy sentence in the reply is the server's own
    // default.
    const auto busy = [] (TestHandler& h) { h.admit = [] (const vexmora::records::CommandRequest&, juce::String&) { return false; }; };

    // The row with too many clips lists 64 zeros and one more, 65 entries in all. None is a clip,
    // yet the reply is about the number, so the count is checked before the entries. With several
    // bad Dubs the first decides: the second entry lacks its path and the third its name, and the
    // path is reported.
    const Case cases[] = {
        { "not JSON", "hello", {}, "Invalid JSON.", "", true },
        { "not an object", "[1,2]", {}, "Expected JSON object.", "", true },
        { "protocol", "{\"v\":2,\"cmd\":\"ping\"}", {}, "Unsupported protocol version.", "", true },
        { "identity before lifecycle", request ("align").replace ("vexmora.m4l.launcher", "other").replace ("\"runtimeLifecycleId\":\"", "\"x\":\""), {}, "Unsupported runtime identity. Install the current Vexmora.amxd and runtime.", "", false },
        { "empty lifecycle", request ("align").replace ("\"runtimeLifecycleId\":\"", "\"x\":\""), {}, "Runtime lifecycle changed. Resynchronize Vexmora before retrying.", "", false },
        { "stale lifecycle", request ("align").replace ("\"runtimeLifecycleId\":\"", "\"runtimeLifecycleId\":\"old"), {}, "Runtime lifecycle changed. Resynchronize Vexmora before retrying.", "", false },
        { "lifecycle before lease", request ("align").replace ("\"runtimeLifecycleId\":\"", "\"runtimeLifecycleId\":\"old"),
          refuseLease ({}), "Runtime lifecycle changed. Resynchronize Vexmora before retrying.", "", false },
        { "lease refuses ping", request ("ping"), refuseLease ({}), cannotReach, "lease-error", false },
        { "lease refuses an EDIT command", request ("editSelectClip"), refuseLease ({}),
          "EDIT can't reach the Vexmora device in Live. Wait a moment, then try again. If this stays, add the device again.", "lease-error", false },
        { "lease sentence passed on", request ("align"), refuseLease ("Another Vexmora device in Live is connected. Remove it, then add this one again."),
          "Another Vexmora device in Live is connected. Remove it, then add this one again.", "lease-error", false },
        // Another device's lease: the same sentence for an EDIT command as for ALIGN's.
        { "another device's lease, EDIT", request ("editSelectClip"), refuseLease (vexmora::bridge::DeviceLease::anotherDeviceSentence),
          "Another Vexmora device in Live is connected. Remove it, then try again in a few seconds.", "lease-error", false },
        { "align without session", request ("align"), {}, "sessionId is required.", "", false },
        { "commit for an unknown session", request ("commit", ",\"sessionId\":\"s9\""), {}, "Set Guide and Dub again after reloading the device.", "", true },
        { "unknown command", request ("hello"), {}, "Unknown command: hello", "", false },
        { "set without session", request ("setGuide", ",\"clip\":" + goodClip), {}, "sessionId is required.", "", true },
        { "clip outside the Arrangement", request ("setDub", ",\"sessionId\":\"s1\",\"clip\":{\"name\":\"V\",\"filePath\":\"/a.wav\"}"), {}, "Arrangement View only. Select an Arrangement audio clip.", "", true },
        { "clip without name", request ("setDub", ",\"sessionId\":\"s1\",\"clip\":{}"), {}, "clip.name is required.", "", true },
        { "first failing Dub decides",
          request ("addDubs", ",\"sessionId\":\"s1\",\"clips\":[" + goodClip + ",{\"name\":\"B\",\"isArrangement\":true},{\"filePath\":\"/c.wav\"}]"),
          {},
          "clip.filePath is required. Use an audio clip that exists on disk.",
          "",
          true },
        { "no Dubs ticked", request ("addDubs", ",\"sessionId\":\"s1\",\"clip\":" + goodClip), {}, "Tick at least one clip, then add the Dubs.", "", true },
        { "more clips than a command lists",
          request ("addDubs", ",\"sessionId\":\"s1\",\"clips\":[" + juce::String::repeatedString ("0,", 64) + "0]"),
          {},
          "Tick at most 64 clips, then try again.",
          "",
          true },
        { "precheck refuses", request ("setGuide", ",\"sessionId\":\"s1\",\"clip\":" + goodClip), busy,
          "ALIGN is busy. Wait for the current operation to finish.", "", true },
        { "clear of another session", request ("clearGuide", ",\"sessionId\":\"s1\""), {}, "This ALIGN session is no longer current. Refresh it before clearing a clip.", "", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Setups change the shared handler, so both hooks are emptied before each row. Otherwise
        // one refused lease would decide the rows after it.
        main.lease = {};
        main.admit = {};
        if (c.setup)
            c.setup (main);
        main.clearRecords();

        const auto reply = call (c.text);
        EXPECT_FALSE (static_cast<bool> (reply["ok"]));
        EXPECT_EQ (reply["error"].toString(), c.error);
        EXPECT_EQ (reply["state"].toString(), c.state);
        // The server is not started in this test, so its replies say "starting". Requests are
        // checked the same way all the same.
        EXPECT_EQ (reply["runtimeConnection"].toString(), "starting");
        EXPECT_EQ (main.logged (c.error), c.logged);
    }

    // Refusals are request matters, never a lost connection.
    EXPECT_TRUE (main.errorTexts().isEmpty());
    // No refused request may have reached the handler as a session edit, since that would begin
    // preparing a clip.
    EXPECT_EQ (main.sessionCallCount(), 0u);
}

// During shutdown the lease may already be gone, and asking it would produce a misleading lease
// error. The counter shows that the question is not put at all, and the empty state that no lease
// error is reported.
TEST_F (PipelineFixture, ShuttingDownIsAnsweredBeforeTheLeaseIsAsked)
{
    int validatorCalls = 0;
    main.lease = [&validatorCalls] (const juce::String&, juce::String&) {
        ++validatorCalls;
        return false;
    };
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
    // The command's name alone decides which product name the sentence carries, so EDIT commands
    // are answered as EDIT even here.
    for (const auto& c : cases)
    {
        const auto reply = call (request (c.cmd));
        EXPECT_FALSE (static_cast<bool> (reply["ok"])) << c.cmd;
        EXPECT_EQ (reply["error"].toString(), c.error) << c.cmd;
        EXPECT_EQ (reply["state"].toString(), "") << c.cmd;
    }
    EXPECT_EQ (validatorCalls, 0);
    EXPECT_EQ (main.pingCount(), 0);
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
    // The prefix "helper-" takes 7 characters and the unique part 32, which makes 39.
    EXPECT_EQ (server.getHelperLifecycleId().length(), 7 + 32);
    EXPECT_EQ (main.pingCount(), 1);
}

// A burst of refusals and pings costs the message thread one call each, however many arrive:
// each log line keeps the time it happened, lines past the bound are counted, and none of it
// is a lost connection.
TEST_F (PipelineFixture, BurstsReachTheMessageThreadGatheredAndAreNeverALostConnection)
{
    ASSERT_TRUE (server.start());
    const auto before = juce::Time::currentTimeMillis();
    // Fifty lines more than the queue of log lines holds. The refused setGuide further down adds
    // one, which is where the 51 dropped lines come from.
    const auto lines = (int) vexmora::bridge::RequestPipeline::maxPendingLogLines + 50;
    for (int i = 0; i < lines; ++i)
        server.handleMessage ("{not json " + juce::String (i));
    for (int i = 0; i < 300; ++i)
        server.handleMessage (request ("ping"));
    server.handleMessage (request ("setGuide", ",\"sessionId\":\"s1\"")); // refused: no clip name
    // The queue holds deliveries, not events. A flood of requests therefore can't fill the message
    // thread with one call for each of them.
    EXPECT_EQ (posted.pending(), 2u);                                     // one delivery of log lines, one of pings
    const auto queued = juce::Time::currentTimeMillis();
    // Puts a gap between refusal and delivery, so that a time taken at delivery would lie after
    // queued and fail the check below.
    juce::Thread::sleep (50);

    posted.runAll();
    ASSERT_FALSE (main.logTimeStamps().isEmpty());
    EXPECT_GE (main.logTimeStamps().getFirst(), before);
    EXPECT_LE (main.logTimeStamps().getFirst(), queued); // stamped when refused, not when delivered
    // The 300 pings waited as one delivery and count as one: the handler needs to know that the
    // device is alive, not how often it said so.
    EXPECT_EQ (main.pingCount(), 1);
    EXPECT_TRUE (main.logged ("Refused a request: Invalid JSON."));
    EXPECT_TRUE (main.logged ("51 more bridge log lines came faster than they could be written and were dropped."));
    EXPECT_FALSE (main.logged ("clip.name is required.")); // past the bound: counted, not kept
    EXPECT_TRUE (main.errorTexts().isEmpty());

    // The next burst is gathered anew.
    server.handleMessage (request ("setGuide", ",\"sessionId\":\"s1\""));
    server.handleMessage (request ("ping"));
    // Again one delivery of each kind. Had the first delivery not reopened the gathering, nothing
    // would be posted here and later lines would be lost.
    EXPECT_EQ (posted.pending(), 2u);
    posted.runAll();
    EXPECT_TRUE (main.logged ("clip.name is required."));
    EXPECT_EQ (main.pingCount(), 2);
    EXPECT_TRUE (main.errorTexts().isEmpty());
}

// Without a handler the bridge answers alone: every lease accepted, session edits admitted,
// actions refused, nothing posted and no refused result handed on.
struct NoHandlerFixture : PipelineFixture
{
    NoHandlerFixture() : PipelineFixture (false) {}
};

TEST_F (NoHandlerFixture, AnswersAloneAndPostsNothing)
{
    // Nobody will complete the edit below, so it runs into the full wait. Fifty milliseconds keep
    // that short.
    setSessionEditWait (50);
    ASSERT_TRUE (server.start());

    // Unlike call, this doesn't run the queue, so the check of pending at the end covers all
    // requests of the test.
    const auto answer = [this] (const juce::String& text) { return juce::JSON::parse (server.handleMessage (text).reply); };

    const auto action = answer (request ("showActivity", {}, "anyone"));
    EXPECT_FALSE (static_cast<bool> (action["ok"]));
    EXPECT_EQ (action["error"].toString(), "Action handler not configured.");

    const auto ping = answer (request ("ping", {}, "anyone"));
    EXPECT_TRUE (static_cast<bool> (ping["ok"]));
    EXPECT_EQ (ping["runtimeConnection"].toString(), "ready");

    // Admitted and begun, but nobody prepares it.
    const auto edit = answer (request ("setGuide", ",\"sessionId\":\"s1\",\"clip\":" + goodClip));
    // With no handler to object, the edit is let in, then ends as unconfirmed after the wait. The
    // stored session keeps its state from before.
    EXPECT_EQ (edit["error"].toString(), unconfirmed);
    EXPECT_FALSE (server.getSession().hasGuide);

    // A refused result command is traced as received, but no reject line follows, because there is
    // no handler to pass the refusal to.
    const auto stale = answer (request ("commitResult", ",\"operationId\":\"op7\"").replace ("\"runtimeLifecycleId\":\"", "\"runtimeLifecycleId\":\"old"));
    EXPECT_EQ (stale["error"].toString(), "Runtime lifecycle changed. Resynchronize Vexmora before retrying.");
    answer ("hello");

    EXPECT_EQ (posted.pending(), 0u);
    const auto trace = (temp / "native-trace.log").loadFileAsString();
    EXPECT_TRUE (trace.contains (" recv commitResult id=r1 op=op7")) << trace;
    EXPECT_FALSE (trace.contains ("reject")) << trace;
}

// A call still queued when the bridge stops is dropped: the handler may go once stop returns.
TEST_F (PipelineFixture, CallsPostedBeforeStopNeverReachTheHandler)
{
    ASSERT_TRUE (server.start());
    server.handleMessage ("hello");
    server.handleMessage (request ("ping"));
    ASSERT_EQ (posted.pending(), 2u);
    server.stop();
    // Both queued calls still run and are counted, but they find the bridge stopped and do
    // nothing. Stop therefore doesn't have to empty a queue it doesn't own.
    EXPECT_EQ (posted.runAll(), 2);
    EXPECT_FALSE (main.logged ("Refused a request"));
    EXPECT_EQ (main.pingCount(), 0);

    // The same with a handler that is destroyed before the queue runs.
    auto shortLived = std::make_unique<TestHandler>();
    server.setHandler (*shortLived);
    ASSERT_TRUE (server.start());
    server.handleMessage (request ("ping"));
    ASSERT_EQ (posted.pending(), 1u);
    server.stop();
    // Destroyed while a call for it is still queued. That call may not touch the handler, or it
    // would use freed memory.
    shortLived.reset();
    EXPECT_EQ (posted.runAll(), 1);

    // Calls posted after a new start are delivered.
    server.setHandler (main);
    ASSERT_TRUE (server.start());
    call (request ("ping"));
    EXPECT_EQ (main.pingCount(), 1);
}

// A handler replaced while the bridge runs may be destroyed before the queue runs: what was
// posted for it goes to the handler in place when it runs.
TEST_F (PipelineFixture, CallsPostedForAReplacedHandlerReachTheOneInPlace)
{
    auto replaced = std::make_unique<TestHandler>();
    server.setHandler (*replaced);
    ASSERT_TRUE (server.start());
    server.handleMessage ("hello");
    server.handleMessage (request ("ping"));
    ASSERT_EQ (posted.pending(), 2u);
    // The queued calls must look up the handler when they run. Had they kept a reference from when
    // they were posted, it would dangle after the reset on the next line.
    server.setHandler (main);
    replaced.reset();
    EXPECT_EQ (posted.runAll(), 2);
    EXPECT_TRUE (main.logged ("Refused a request: Invalid JSON."));
    EXPECT_EQ (main.pingCount(), 1);
}

TEST_F (PipelineFixture, HandlersGetTheRightSessionAndTheirRepliesAreCompleted)
{
    std::vector<std::pair<juce::String, juce::String>> seen;
    // Records the command and the session the handler was given. Its answer deliberately leaves
    // out the runtime and lifecycle ids, so finding them in the reply shows that the server filled
    // them in after the handler returned.
    main.action = [&] (const vexmora::records::CommandRequest& r, const vexmora::records::LiveSession& s, vexmora::records::CommandResponse started) {
        seen.emplace_back (r.cmd, s.sessionId);
        // The reply comes started; a handler may still build its own from scratch.
        EXPECT_EQ (started.id, r.id);
        EXPECT_EQ (started.runtimeId, "vexmora.runtime");
        EXPECT_FALSE (started.ok);
        vexmora::records::CommandResponse answer;
        answer.ok = true;
        answer.id = r.id;
        answer.cmd = r.cmd;
        answer.state = "handled";
        return answer;
    };

    // A result command gets a session with the id it names, though this server has stored none
    // under s9. The two commands that name no session get an empty id.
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

// A refused result may still matter to whoever started the replacement, so the handler hears of
// it, but only if the sender owns that replacement. Strangers get their error reply and cause no
// onReject call.
TEST_F (PipelineFixture, RefusedResultCommandsReachOnRejectOnlyForTheReplacementOwner)
{
    main.resultLease = [] (const juce::String& lifecycleId, juce::String& message) {
        if (lifecycleId == "owner")
            return true;
        message = "This Live device did not start the pending replacement. Files were kept.";
        return false;
    };

    // Ownership is asked even for a request of an unsupported version, which is why the first row
    // still reaches the handler. Telling the stale rows apart takes the device's own lifecycle id,
    // since the spoiled one is the runtime's.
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
        main.clearRecords();
        const auto reply = call (c.text);
        EXPECT_EQ (reply["error"].toString(), c.error);
        const auto rejects = main.rejectTexts();
        if (c.rejected.isEmpty())
            EXPECT_TRUE (rejects.isEmpty());
        else
        {
            ASSERT_EQ (rejects.size(), 1);
            EXPECT_EQ (rejects[0], c.rejected);
        }
    }

    const auto trace = (temp / "native-trace.log").loadFileAsString();
    EXPECT_TRUE (trace.contains (" reject commitResult op=op1 reason=Unsupported protocol version.\r\n")) << trace;
    EXPECT_TRUE (trace.contains (" recv revertResult id=r1 op= lifecycle=old")) << trace;
    // The trace records operations and the runtime's lifecycle id. The id of a device that owns
    // nothing must not appear in it.
    EXPECT_FALSE (trace.contains ("stranger"));
    EXPECT_TRUE (main.logged ("does not own the replacement"));
}

//--------------------------------------------------------------------------------------------------
// Session edits: the worker waits on its own thread while the test plays the message thread.
struct SessionEditFixture : PipelineFixture
{
    // The future from std::async waits for its thread when it is destroyed. A test that fails
    // early therefore stays in that destructor until the edit times out, before the fixture can
    // stop the server. The text is copied, since the caller's string may be gone by then.
    std::future<juce::var> sendAsync (const juce::String& text)
    {
        return std::async (std::launch::async, [this, text] { return juce::JSON::parse (server.handleMessage (text).reply); });
    }

    // Runs posted calls until the fake main window has seen `count` session edits.
    void pumpUntilSessionCalls (size_t count)
    {
        ASSERT_TRUE (bridgetest::eventually ([&] {
            posted.runAll();
            return main.sessionCallCount() >= count;
        }));
    }

    // The ticket names the edit that is being completed. The prepared session is a copy, so a test
    // can change it before handing it over.
    void complete (const TestHandler::SessionCall& call, bool ok, const juce::String& message, vexmora::records::LiveSession prepared)
    {
        server.completePreparation (call.ticket, call.request.id, call.request.cmd, call.request.sessionId, prepared, ok, message);
    }

    // The id is replaced in the finished text, so this relies on request writing "r1" in exactly
    // this form.
    juce::String setGuide (const juce::String& id = "r1") const
    {
        return request ("setGuide", ",\"sessionId\":\"s1\",\"clip\":" + goodClip).replace ("\"id\":\"r1\"", "\"id\":\"" + id + "\"");
    }
};

TEST_F (SessionEditFixture, CompletionDecidesTheReplyAndTheStoredSession)
{
    ASSERT_TRUE (server.start());

    // The verdict and the prepared session are judged separately. In the last row preparation
    // fails, so the device gets an error, yet the usable candidate is stored; in the second row
    // nothing usable came back and the session stays without a Guide.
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
        // Takes away the Guide stored by the row before, or the check that nothing is stored
        // before completion would fail.
        server.resetSession();
        auto reply = sendAsync (setGuide());
        // The handler keeps its calls across the rows, so the number awaited grows by one each
        // time and the latest call has the index calls - 1.
        pumpUntilSessionCalls (++calls);
        const auto call = main.sessionCall (calls - 1);
        EXPECT_EQ (call.candidate.sessionId, "s1");
        EXPECT_TRUE (call.candidate.hasGuide);
        // The stored session changes only with the completion.
        EXPECT_FALSE (server.getSession().hasGuide);

        auto prepared = call.candidate;
        prepared.hasGuide = c.preparedHasGuide;
        complete (call, c.verdict, c.message, prepared);

        // Waits for the worker to finish. The stored session is read only after that, so it can't
        // be caught before the completion has been taken in.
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

    // Sent with call on the test's thread, which works only because the refusal is immediate. If
    // the second edit waited its turn, nobody would be left to complete the first.
    const auto busy = call (setGuide ("r2"));
    EXPECT_EQ (busy["error"].toString(), "ALIGN is busy preparing the selected clip. Wait, then try again.");
    EXPECT_TRUE (main.logged ("ALIGN is busy preparing"));

    const auto call1 = main.sessionCall (0);
    // The first edit was not disturbed by the refused one and still finishes normally.
    complete (call1, true, {}, call1.candidate);
    EXPECT_TRUE (static_cast<bool> (first.get()["ok"]));
}

TEST_F (SessionEditFixture, TimedOutEditIgnoresItsLateCompletionEvenForARetryWithTheSameId)
{
    // Short, because the first edit is meant to time out while its call is already in the
    // handler's hands.
    setSessionEditWait (100);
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
    // Long enough that the retry is still waiting when the late answer arrives, even on a slow
    // machine.
    setSessionEditWait (60000);
    ASSERT_TRUE (server.start());
    auto retry = sendAsync (setGuide ("same-id"));
    pumpUntilSessionCalls (2);
    // Same request id, command and session as the waiting retry, but the ticket of the first edit.
    // Only the ticket can tell them apart. The verdict is a failure, so adopting it would end the
    // retry at once and show in the next checks.
    complete (late, false, "stale answer", vexmora::records::LiveSession());
    EXPECT_FALSE (server.getSession().hasGuide);
    // Asks without waiting: a time-out means that the worker has not answered yet, so the stale
    // completion did not release it.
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
    setSessionEditWait (10 * 60 * 1000); // only stop can end this wait in time
    ASSERT_TRUE (server.start());

    auto waiting = sendAsync (setGuide());
    pumpUntilSessionCalls (1);
    // Called while the worker is blocked inside handleMessage. If stop did not wake it, this test
    // would hang for up to ten minutes instead of failing quickly.
    server.stop();
    const auto answer = waiting.get();
    EXPECT_FALSE (static_cast<bool> (answer["ok"]));
    EXPECT_EQ (answer["error"].toString(), "ALIGN is shutting down.");
    EXPECT_EQ (server.getRuntimeSnapshot().connection, vexmora::bridge::ConnectionState::stopped);

    // After stop nothing waits at all: the refusal is immediate.
    const auto after = call (setGuide ("r2"));
    EXPECT_EQ (after["error"].toString(), "ALIGN is shutting down.");
    // Still the one call from before the stop: the refused edit was not passed to the handler.
    EXPECT_EQ (main.sessionCallCount(), 1u);
}
} // namespace
