#pragma once

#include "core/bounded-log-file.h"
#include "platform/loopback-socket.h"
#include "records/bridge-records.h"
#include "bridge/command-handler.h"
#include "core/joinable-thread.h"
#include "records/integration-codes.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <cstdint>
#include <mutex>
#include <string>

// The program's end of the Live device link: the stored ALIGN session and the runtime status
// board that every reply reports.
class LiveBridgeServer
{
public:
    //==============================================================================================
    // Runtime status board

    // Connection states.
    static constexpr std::uint8_t connectionStarting = 0;
    static constexpr std::uint8_t connectionReady = 1;
    static constexpr std::uint8_t connectionDegraded = 2;
    static constexpr std::uint8_t connectionDisconnected = 3;
    static constexpr std::uint8_t connectionShuttingDown = 4;
    static constexpr std::uint8_t connectionStopped = 5;

    // Module states (2 has no meaning and reads "unknown").
    static constexpr std::uint8_t moduleUnavailable = 0;
    static constexpr std::uint8_t moduleStarting = 1;
    static constexpr std::uint8_t moduleReady = 3;
    static constexpr std::uint8_t moduleDegraded = 4;
    static constexpr std::uint8_t moduleFailed = 5;
    static constexpr std::uint8_t moduleHidden = 6;

    struct ModuleRecord
    {
        std::uint8_t product = 0; // 0 ALIGN, 1 EDIT
        std::string name;
        std::uint8_t state = moduleUnavailable;
        vexmora::discovery::IntegrationCompatibility compatibility = vexmora::discovery::IntegrationCompatibility::compatible;
        std::string integrationId;
        std::string integrationVersion;
        std::string defaultIntegrationId;
        vexmora::discovery::IntegrationState integrationState = vexmora::discovery::IntegrationState::none;
        std::string problem;

        bool operator== (const ModuleRecord& other) const;
        bool operator!= (const ModuleRecord& other) const { return ! operator== (other); }

        static ModuleRecord alignDefaults();
        static ModuleRecord editDefaults();
    };

    struct LeaseStatus
    {
        bool devicePresent = false;
        std::string ownerLifecycleId;
        std::string runtimeLifecycleId;
        juce::int64 generation = 0;

        bool operator== (const LeaseStatus& other) const;
        bool operator!= (const LeaseStatus& other) const { return ! operator== (other); }
    };

    struct RuntimeStatus
    {
        std::string lifecycleId;
        std::uint64_t revision = 0;
        std::uint8_t connection = connectionStarting;
        ModuleRecord align = ModuleRecord::alignDefaults();
        ModuleRecord edit = ModuleRecord::editDefaults();
        LeaseStatus lease;
    };

    static constexpr const char* runtimeIdentity = "vexmora.runtime";
    static constexpr const char* launcherIdentity = "vexmora.m4l.launcher";
    static constexpr const char* unstartedLifecycleId = "runtime-unstarted";

    LiveBridgeServer();
    ~LiveBridgeServer();

    LiveBridgeServer (const LiveBridgeServer&) = delete;
    LiveBridgeServer& operator= (const LiveBridgeServer&) = delete;

    // A copy of the board taken under statusMutex.
    RuntimeStatus getRuntimeSnapshot() const;

    // Writes the runtime fields of a reply from a copy of the board, the EDIT flags and the
    // update notice.
    void fillRuntimeFields (bridge::CommandResponse& reply) const;

    // The setters may be called from any thread; each raises the revision only on a change.
    void setConnectionState (int code);
    void setAlignIntegrationStatus (const juce::String& integrationId, const juce::String& version,
                                    vexmora::discovery::IntegrationState state,
                                    vexmora::discovery::IntegrationCompatibility compatibility,
                                    const juce::String& message);
    void setEditIntegrationStatus (const juce::String& integrationId, const juce::String& version,
                                   vexmora::discovery::IntegrationState state,
                                   vexmora::discovery::IntegrationCompatibility compatibility,
                                   const juce::String& message);
    void setModuleDetail (bool edit, const juce::String& defaultIntegrationId);
    void setLeaseStatus (const juce::String& owner, bool devicePresent, juce::int64 generation);

    // Beside the board: neither touches the revision.
    void setEditFlags (bool active, bool connected, bool missing);
    void setUpdateVersion (const juce::String& text);

    //==============================================================================================
    // Stored ALIGN session

    // A copy of the stored session, taken under sessionLock.
    bridge::LiveSession getSession() const;

    // Drops the Guide and every Dub; the session id and the audio format stay.
    void resetSession();

    //==============================================================================================
    // Transport (live-bridge-transport.cpp): TCP and UDP on 127.0.0.1, replies and pushes.

    // Runs a function later on the message thread.
    using Executor = std::function<void (std::function<void()>)>;

    // Everything that tests (and the stand-in device) need to move off the fixed ports and limits.
    struct TransportOptions
    {
        int commandPort = 47150;          // TCP and UDP; 0 binds free ports
        int devicePort = 47151;           // replies without a usable replyPort, and every push
        int waitMs = 250;                 // longest single wait; bounds how long stop takes
        int connectionDeadlineMs = 10000; // a TCP peer must deliver its line (and take the reply) within this
        size_t maxLineBytes = 1024 * 1024; // the command reader refuses longer texts anyway
        int sessionEditWaitMs = 30000;    // how long a session edit waits for the main window
        Executor executor;                // empty: juce::MessageManager::callAsync
    };

    // Before start.
    void setTransportOptions (const TransportOptions& options);
    // The trace of result commands (normally in the diagnostics folder); unset = no trace file.
    void setTraceFile (const juce::File& file);
    // The application's version text for replies.
    void setHelperVersion (const juce::String& version);

    // Starts both workers; returns true. Nothing happens while the server listens.
    bool start();
    // Ends and joins both workers; wakes a waiting session edit. Never call it from a worker.
    void stop();
    // Sends a push to the device (UDP, device port) from a socket of its own. Any thread.
    void sendToDevice (const juce::String& json);

    bool isListening() const { return listening.load(); }
    bool isShuttingDown() const { return shuttingDown.load(); }
    // Ports actually bound (0 until the worker has bound, or when binding failed).
    int boundTcpPort() const { return tcpPortBound.load(); }
    int boundUdpPort() const { return udpPortBound.load(); }
    juce::String getHelperLifecycleId() const;

    // Appends one line to the trace file.
    void appendNativeTrace (const juce::String& line);

    //==============================================================================================
    // Request pipeline (live-bridge-pipeline.cpp)

    struct HandledMessage
    {
        juce::String reply;  // one JSON line without its line break
        int replyPort = 0;   // the request's "replyPort" (0 when absent or unreadable)
    };

    // Names one session edit. The main window hands it back with its verdict, so that a late
    // answer to an edit that already timed out can never be taken for a retry that reuses the
    // same request id.
    using PreparationTicket = bridge::PreparationTicket;

    using SessionCallback = std::function<void (const bridge::CommandRequest&, const bridge::LiveSession&, PreparationTicket)>;
    using TextCallback = std::function<void (const juce::String&)>;
    using PingCallback = std::function<void()>;
    using Precheck = std::function<bool (const bridge::CommandRequest&, juce::String& message)>;
    using ActionHandler = std::function<bridge::CommandResponse (const bridge::CommandRequest&, const bridge::LiveSession&)>;
    using LeaseValidator = std::function<bool (const juce::String& lifecycleId, juce::String& message)>;
    using RejectCallback = std::function<void (const bridge::CommandRequest&, const juce::String& reason)>;

    // The program's side of the bridge: installed once before start, kept until stop.
    void setHandler (bridge::CommandHandler& handler);

    // Installed once before start; they take no lock.
    void setOnSession (SessionCallback callback);
    void setOnError (TextCallback callback);      // transport and bind failures only
    void setOnPing (PingCallback callback);
    void setPrecheck (Precheck callback);
    void setActionHandler (ActionHandler callback);
    void setLeaseValidator (LeaseValidator callback);
    void setResultLeaseValidator (LeaseValidator callback);
    void setOnReject (RejectCallback callback);
    void setOnLog (TextCallback callback);        // refused requests, dropped packets: the activity log

    HandledMessage handleMessage (const juce::String& text);

    // The main window's answer to a session edit (message thread; never blocks).
    void completePreparation (PreparationTicket ticket, const juce::String& requestId, const juce::String& cmd,
                              const juce::String& sessionId, const bridge::LiveSession& prepared, bool ok,
                              const juce::String& message);

    // Post the matching callback to the message thread (nothing while shutting down).
    void notifyError (const juce::String& text);
    void notifyLog (const juce::String& text);
    void notifyPing();
    void notifySession (const bridge::CommandRequest& request, const bridge::LiveSession& candidate, PreparationTicket ticket);

protected:
    // Replaces the board by a fresh one; the caller holds statusMutex (or is the constructor).
    void resetRuntimeStatus (const juce::String& lifecycleId);

    mutable std::mutex statusMutex;
    RuntimeStatus runtimeStatus;

    std::atomic<bool> editSessionActive { false };
    std::atomic<bool> editBridgeConnected { false };
    std::atomic<bool> editBridgeMissing { false };

    mutable juce::CriticalSection updateLock;
    juce::String updateText;

    mutable juce::CriticalSection sessionLock;
    bridge::LiveSession session;

private:
    void setIntegrationStatus (bool edit, const juce::String& integrationId, const juce::String& version,
                               vexmora::discovery::IntegrationState state,
                               vexmora::discovery::IntegrationCompatibility compatibility,
                               const juce::String& message);
    // Stores a changed module record and raises the revision; the caller holds statusMutex.
    void storeModuleLocked (bool edit, const ModuleRecord& record);
    void bumpRevisionLocked();

    //==============================================================================================
    // Transport and pipeline state
    class TcpWorker;
    class UdpWorker;
    friend class TcpWorker;
    friend class UdpWorker;

    struct PendingPreparation
    {
        bool active = false;
        bool completed = false;
        juce::uint64 sequence = 0;
        juce::String requestId;
        juce::String command;
        juce::String sessionId;
        bridge::LiveSession resultSession;
        bool resultOk = false;
        juce::String resultMessage;
    };

    bridge::CommandResponse dispatch (const bridge::CommandRequest& request);
    bridge::CommandResponse handOver (const bridge::CommandRequest& request, const bridge::LiveSession& session,
                                      bridge::CommandResponse reply);
    bridge::CommandResponse handleSessionEdit (const bridge::CommandRequest& request, bridge::CommandResponse reply);
    bridge::CommandResponse startReply (const bridge::CommandRequest& request) const;
    void rejectResult (const bridge::CommandRequest& request, const juce::String& reason, bool traced);
    void post (std::function<void()> call);
    void stopWorkers();
    void serveUdpDatagram (vexmora::platform::loopback::UdpSocket& socket, const char* data, int size, int senderPort);
    juce::String currentHelperLifecycleId() const;
    static juce::String applicationVersionText();

    TransportOptions transportOptions;
    std::atomic<bool> listening { false };
    std::atomic<bool> shuttingDown { false };
    std::atomic<int> tcpPortBound { 0 };
    std::atomic<int> udpPortBound { 0 };
    mutable juce::CriticalSection helperLock;
    juce::String helperLifecycleId;
    juce::String helperVersion { applicationVersionText() };
    juce::WaitableEvent preparationEvent { false };
    PendingPreparation pending;           // under sessionLock
    juce::uint64 preparationCounter = 0;  // under sessionLock
    BoundedLogFile traceLog { false };

    SessionCallback onSession;
    TextCallback onError;
    PingCallback onPing;
    Precheck precheck;
    ActionHandler actionHandler;
    LeaseValidator leaseValidator;
    LeaseValidator resultLeaseValidator;
    RejectCallback onReject;
    TextCallback onLog;

    std::unique_ptr<JoinableThread> tcpWorker;
    std::unique_ptr<JoinableThread> udpWorker;

    // Declared last, so destroyed first: the workers are joined while every member they use is
    // still alive.
    struct StopOnDestruction
    {
        LiveBridgeServer& server;
        ~StopOnDestruction();
    } stopOnDestruction { *this };
};

// "unavailable", "starting", "ready", "degraded", "failed", "hidden"; anything else "unknown".
juce::String moduleStateName (int state);
// "starting", "ready", "degraded", "disconnected", "shuttingDown", "stopped"; else "unknown".
juce::String connectionStateName (int state);
