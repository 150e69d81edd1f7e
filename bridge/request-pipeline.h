#pragma once

#include "bridge/command-handler.h"
#include "bridge/runtime-status-board.h"
#include "bridge/session-store.h"
#include "core/bounded-log-file.h"
#include "core/refusal.h"
#include "records/bridge-records.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace vexmora::bridge
{
// Runs a function later on the message thread.
using Executor = std::function<void (std::function<void()>)>;

// Turns one command text into one reply: parses it, checks the sender (runtime identity,
// runtime lifecycle, device lease), answers "ping" and "getSession" itself, runs the session
// edits together with the program, and hands every other command to the program's handler.
// It also owns the trace of result commands and the posting of the handler's message-thread
// calls. Without a handler it answers alone: session edits are admitted, every lease is
// accepted, actions are refused with "Action handler not configured." and nothing is posted.
//
// Threads: handleMessage runs on the transport workers (both at once) or any other thread;
// completePreparation only on the message thread; setHandler and the setters before the bridge
// starts; open and close from the thread that starts and stops the bridge; the rest on any thread.
class RequestPipeline
{
public:
    // What the pipeline hands back to a transport worker.
    struct Answer
    {
        juce::String reply; // one JSON line without its line break
        int replyPort = 0;  // the request's "replyPort" (0 when absent or unreadable)
        // Set for a reply that hands Live a change ("applying"): the transport calls it when the
        // reply certainly did not reach the device, so the program ends the change as never begun.
        std::function<void()> notDelivered;
    };

    RequestPipeline (RuntimeStatusBoard& board, SessionStore& store);

    RequestPipeline (const RequestPipeline&) = delete;
    RequestPipeline& operator= (const RequestPipeline&) = delete;

    // The program's side: installed before start, kept alive until stop.
    void setHandler (CommandHandler& handler);
    // Where the handler's message-thread calls go; empty: juce::MessageManager::callAsync.
    void setExecutor (Executor executor);
    // How long a session edit waits for the program's answer.
    void setSessionEditWaitMs (int milliseconds);
    // The trace of result commands; unset = no trace file.
    void setTraceFile (const juce::File& file);
    // The application's version text for replies.
    void setHelperVersion (const juce::String& version);

    void setHelperLifecycleId (const juce::String& id);
    juce::String getHelperLifecycleId() const;

    Answer handleMessage (const juce::String& text);

    // The program's answer to a session edit; never blocks. False when nobody waits for it any
    // more (its time ran out): the device was told it failed.
    bool completePreparation (PreparationTicket ticket, const juce::String& requestId, const juce::String& cmd,
                              const juce::String& sessionId, const records::LiveSession& prepared, bool ok, const juce::String& message);
    bool isPreparationAwaited (PreparationTicket ticket) const { return store.isAwaited (ticket); }

    // Post the matching handler call to the message thread; nothing while shutting down. Log
    // lines and pings are gathered: at most one call of each is waiting at any time, however
    // many arrive (log lines beyond maxPendingLogLines are counted, not kept), so a flood of
    // commands cannot flood the message thread.
    static constexpr size_t maxPendingLogLines = 200;
    void notifyError (const juce::String& text);
    void notifyLog (const juce::String& text);
    void notifyPing();
    void notifySession (const records::CommandRequest& request, const records::LiveSession& candidate, PreparationTicket ticket);

    // Appends one line to the trace file.
    void appendNativeTrace (const juce::String& line);

    // Open: commands are served. Close (shutdown): every command is refused, a waiting session
    // edit wakes, nothing more is posted, and calls already posted but not yet run are dropped.
    void open();
    void close();
    bool isShuttingDown() const { return shuttingDown.load(); }
    // True while open; cleared by close. Waits that a command makes on the program watch it.
    std::shared_ptr<std::atomic<bool>> servingFlag() const;

private:
    records::CommandResponse dispatch (const records::CommandRequest& request);
    records::CommandResponse handOver (const records::CommandRequest& request, const records::LiveSession& session, records::CommandResponse reply);
    records::CommandResponse handleSessionEdit (const records::CommandRequest& request, records::CommandResponse reply);
    records::CommandResponse startReply (const records::CommandRequest& request) const;
    // A request from another runtime, or from before this one's lifecycle (ping aside).
    std::optional<core::Refusal> identityRefusal (const records::CommandRequest& request) const;
    bool leaseAccepts (const records::CommandRequest& request, juce::String& message);
    void rejectResult (const records::CommandRequest& request, const juce::String& reason, bool traced);
    void post (std::function<void (CommandHandler&)> call);
    static juce::String applicationVersionText();

    RuntimeStatusBoard& board;
    SessionStore& store;
    std::atomic<CommandHandler*> handler { nullptr };
    Executor executor;
    int sessionEditWaitMs = 30000;
    std::atomic<bool> shuttingDown { false };

    // Shared with every posted call: cleared by close, so a call that runs after stop does nothing
    // even when its handler has gone. A fresh one for every open.
    mutable std::mutex deliveryMutex;
    std::shared_ptr<std::atomic<bool>> delivering = std::make_shared<std::atomic<bool>> (true);

    struct PendingLogLine
    {
        juce::String text;
        juce::Time when;
    };
    void deliverLogLines (CommandHandler& target);
    std::mutex logMutex;
    std::vector<PendingLogLine> pendingLogLines;
    juce::int64 droppedLogLines = 0;
    bool logDeliveryPosted = false;
    std::atomic<bool> pingPosted { false };

    mutable juce::CriticalSection helperLock;
    juce::String helperLifecycleId;
    juce::String helperVersion { applicationVersionText() };
    core::BoundedLogFile traceLog { false };
};
} // namespace vexmora::bridge
