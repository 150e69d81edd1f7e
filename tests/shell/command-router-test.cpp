#include "alignflow/alignflow-test-support.h"
#include "shell/command-router.h"

using namespace alignflow_test;

namespace
{
// The window's side of the router: what it was asked to show, record and log.
struct FakeWindow : vexmora::shell::CommandRouter::Window
{
    void showRuntimeActivity (const juce::String& page) override { shown.add (page); }
    void recordDeviceReportedError (const juce::String& product, const juce::String& message) override
    {
        reports.add (product + ": " + message);
    }
    void pingArrived() override { ++pings; }
    void transportFailed (const juce::String& text) override { failures.add (text); }
    void bridgeLogAt (const juce::String& text, juce::Time) override { logs.add (text); }

    juce::StringArray shown, reports, failures, logs;
    int pings = 0;
};

// The ALIGN workflow's fixture with the router in front of the bridge in place of the
// ALIGN-only handler, as the window installs it.
struct CommandRouting : WorkflowFixture
{
    CommandRouting()
    {
        commandRouter.setEdit (&edit, [this] (const juce::String& id) { return id == editResultOwner; });
        bridge.setHandler (commandRouter);
    }
    ~CommandRouting() override { bridge.setHandler (*router); }

    FakeWindow window;
    vexmora::shell::CommandRouter commandRouter { workflow, nullptr, window, host, state };
    juce::String editResultOwner;
};
} // namespace

// Each command reaches the part it belongs to, with the reply that part made.
TEST_F (CommandRouting, EachCommandReachesItsOwner)
{
    const struct
    {
        const char* cmd;
        juce::String members, state;
        bool ok;
    } cases[] = {
        { "showActivity", ",\"product\":\"updates\"", "shown", true },
        { "reportStatus", ",\"product\":\"edit\",\"failure\":\"boom\"", "recorded", true },
        { "editEditors", "", "edit-handled", true },
        { "dubOptions", ",\"projectPath\":\"/sets/a.als\",\"clip\":{\"track\":\"Lead\"}", "options", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.cmd);
        const auto reply = send (c.cmd, c.members);
        EXPECT_EQ ((bool) reply["ok"], c.ok);
        EXPECT_EQ (reply["state"].toString(), c.state);
    }
    EXPECT_EQ (window.shown, juce::StringArray ("updates"));
    EXPECT_EQ (window.reports, juce::StringArray ("edit: boom"));
}

// Once the program shuts down or quits every command is refused, the window's and EDIT's too; a
// result of a replacement Live may have made says that nobody looked at it.
TEST_F (CommandRouting, ShuttingDownOrQuittingRefusesEveryCommand)
{
    const juce::String shutting ("ALIGN is shutting down. No Live change was made.");
    const juce::String notVerified ("ALIGN is shutting down. Live may have changed; it was not verified. Your audio was kept.");
    const juce::String result (",\"operationId\":\"x\",\"resultProvided\":true,\"operationOk\":true");
    state.liveReplacement.begin ("device-A", vexmora::workflow::LiveReplacement::Product::align);
    const struct
    {
        const char* name;
        std::function<void (bool)> set;
    } causes[] = {
        { "shutting down", [this] (bool on) { host.shuttingDown = on; } },
        { "quitting", [this] (bool on) { if (on) state.liveReplacement.markQuitRequested(); } }, // never cleared: last
    };
    const struct
    {
        const char* cmd;
        juce::String members, error;
    } commands[] = {
        { "showActivity", ",\"product\":\"align\"", shutting },
        { "reportStatus", ",\"product\":\"align\",\"failure\":\"boom\"", shutting },
        { "editEditors", "", shutting },
        { "dubOptions", "", shutting },
        { "commitResult", result, notVerified },
        { "revertResult", result, notVerified },
    };
    for (const auto& cause : causes)
    {
        cause.set (true);
        for (const auto& c : commands)
        {
            SCOPED_TRACE (juce::String (cause.name) + " " + c.cmd);
            const auto reply = send (c.cmd, c.members);
            EXPECT_FALSE ((bool) reply["ok"]);
            EXPECT_EQ (reply["error"].toString(), c.error);
        }
        cause.set (false);
    }
    EXPECT_TRUE (window.shown.isEmpty());
    EXPECT_TRUE (window.reports.isEmpty());
}

TEST_F (CommandRouting, EditCommandsWithoutTheEditWorkflowAreRefused)
{
    commandRouter.setEdit (nullptr, {});
    const auto reply = send ("editEditors");
    EXPECT_FALSE ((bool) reply["ok"]);
    EXPECT_EQ (reply["error"].toString(), "EDIT is not available in this Vexmora build yet. No Live clip was changed.");
}

// A result is accepted from the device EDIT handed its replacement to, else only as ALIGN's
// replacement allows.
TEST_F (CommandRouting, ResultLeaseAsksEditFirst)
{
    juce::String message;
    EXPECT_FALSE (commandRouter.validateResultLease ("device-E", message));
    editResultOwner = "device-E";
    EXPECT_TRUE (commandRouter.validateResultLease ("device-E", message));
    EXPECT_FALSE (commandRouter.validateResultLease ("device-A", message));
    EXPECT_TRUE (commandRouter.validateLease ("device-A", message)) << "without a lease every device owns the program";
}

// The connection's news goes to the window, on the message thread.
TEST_F (CommandRouting, ConnectionNewsGoesToTheWindow)
{
    commandRouter.pingArrived();
    commandRouter.transportFailed ("socket closed");
    commandRouter.bridgeLog ("refused: wrong runtime");
    EXPECT_EQ (window.pings, 1);
    EXPECT_EQ (window.failures, juce::StringArray ("socket closed"));
    EXPECT_EQ (window.logs, juce::StringArray ("refused: wrong runtime"));
}
