#pragma once

#include "bridge/command-handler.h"
#include "bridge/request-pipeline.h"
#include "bridge/runtime-status-board.h"
#include "bridge/session-store.h"
#include "bridge/transport.h"
#include "records/bridge-records.h"
#include "records/integration-codes.h"

#include <juce_core/juce_core.h>

namespace vexmora::bridge
{
// The program's end of the Live device link. It owns four parts and starts and stops them
// together: the runtime status board that every reply reports, the stored ALIGN session with
// its pending edit, the request pipeline that answers each command (asking the program through
// one bridge::CommandHandler), and the TCP/UDP transport. The members below are one-line
// forwards to those parts; statusBoard() and the others give the parts themselves.
//
// Threads: start and stop from one thread that is not a bridge worker (the message thread in
// the program; stop waits for the workers); setHandler and the setup setters before start;
// completePreparation on the message thread only; everything else on any thread (see each part).
class LiveBridgeServer
{
public:
    using ConnectionState = bridge::ConnectionState;
    using ModuleState = bridge::ModuleState;
    using Executor = bridge::Executor;
    using PreparationTicket = bridge::PreparationTicket;

    static constexpr const char* runtimeIdentity = bridge::runtimeIdentity;
    static constexpr const char* launcherIdentity = bridge::launcherIdentity;
    static constexpr const char* unstartedLifecycleId = bridge::unstartedLifecycleId;

    LiveBridgeServer();
    // Stops first, so no worker outlives the parts it uses.
    ~LiveBridgeServer();

    LiveBridgeServer (const LiveBridgeServer&) = delete;
    LiveBridgeServer& operator= (const LiveBridgeServer&) = delete;

    bridge::RuntimeStatusBoard& statusBoard() { return board; }
    bridge::SessionStore& sessionStore() { return store; }
    bridge::RequestPipeline& requestPipeline() { return pipeline; }
    bridge::Transport& transport() { return link; }

    //==============================================================================================
    // Lifecycle

    // Binds both ports and starts both workers with a new helper lifecycle id and a fresh board;
    // true, also when it already listens. False when a port cannot be bound: nothing listens,
    // every command would be refused, startFailure() says which port and why (the caller
    // reports it: nothing is posted to the handler), and the board says disconnected.
    bool start();
    juce::String startFailure() const { return startError; }
    // The last start failed because another program holds the command port.
    bool startFoundPortTaken() const { return startError.isNotEmpty() && link.startFoundPortTaken(); }
    // Refuses every command from now on, wakes a waiting session edit and every hop
    // that watches servingFlag, ends and joins both workers. Never call it from a worker.
    void stop();

    // True while the server serves commands; falls when it stops. A handler's hop to the message
    // thread watches it (core::runWorkerHop), so stop never waits out a job's limit.
    std::shared_ptr<std::atomic<bool>> servingFlag() const { return pipeline.servingFlag(); }

    bool isListening() const { return link.isListening(); }
    bool isShuttingDown() const { return pipeline.isShuttingDown(); }
    int boundTcpPort() const { return link.boundTcpPort(); }
    int boundUdpPort() const { return link.boundUdpPort(); }
    juce::String getHelperLifecycleId() const { return pipeline.getHelperLifecycleId(); }

    //==============================================================================================
    // Setup, before start

    // The program's side of the bridge, kept alive until stop.
    void setHandler (bridge::CommandHandler& handler) { pipeline.setHandler (handler); }
    void setTransportOptions (const Transport::Options& options);
    // The trace of result commands (normally in the diagnostics folder); unset = no trace file.
    void setTraceFile (const juce::File& file) { pipeline.setTraceFile (file); }
    void setHelperVersion (const juce::String& version) { pipeline.setHelperVersion (version); }

    //==============================================================================================
    // Request pipeline

    RequestPipeline::Answer handleMessage (const juce::String& text) { return pipeline.handleMessage (text); }
    bool completePreparation (PreparationTicket ticket, const juce::String& requestId, const juce::String& cmd,
                              const juce::String& sessionId, const vexmora::records::LiveSession& prepared, bool ok,
                              const juce::String& message)
    {
        return pipeline.completePreparation (ticket, requestId, cmd, sessionId, prepared, ok, message);
    }
    bool isPreparationAwaited (PreparationTicket ticket) const { return pipeline.isPreparationAwaited (ticket); }
    void notifyError (const juce::String& text) { pipeline.notifyError (text); }
    void appendNativeTrace (const juce::String& line) { pipeline.appendNativeTrace (line); }

    //==============================================================================================
    // Transport

    void sendToDevice (const juce::String& json) { link.sendToDevice (json); }

    //==============================================================================================
    // Stored ALIGN session

    vexmora::records::LiveSession getSession() const { return store.get(); }
    void resetSession() { store.reset(); }

    //==============================================================================================
    // Runtime status board

    RuntimeStatusBoard::Status getRuntimeSnapshot() const { return board.snapshot(); }
    void fillRuntimeFields (records::CommandResponse& reply) const { board.fillRuntimeFields (reply); }
    void setConnectionState (ConnectionState state) { board.setConnectionState (state); }
    void setAlignIntegrationStatus (const juce::String& integrationId, const juce::String& version,
                                    records::IntegrationState state,
                                    records::IntegrationCompatibility compatibility, const juce::String& message)
    {
        board.setAlignIntegrationStatus (integrationId, version, state, compatibility, message);
    }
    void setEditIntegrationStatus (const juce::String& integrationId, const juce::String& version,
                                   records::IntegrationState state,
                                   records::IntegrationCompatibility compatibility, const juce::String& message)
    {
        board.setEditIntegrationStatus (integrationId, version, state, compatibility, message);
    }
    void setModuleDetail (records::ProductKind product, const juce::String& defaultIntegrationId)
    {
        board.setModuleDetail (product, defaultIntegrationId);
    }
    void setLeaseStatus (const juce::String& owner, bool devicePresent, juce::int64 generation)
    {
        board.setLeaseStatus (owner, devicePresent, generation);
    }
    void setEditFlags (bool active, bool connected, bool missing) { board.setEditFlags (active, connected, missing); }
    void setUpdateVersion (const juce::String& text) { board.setUpdateVersion (text); }

private:
    juce::String startError;
    // In this order: the pipeline uses the board and the store, the transport the pipeline.
    bridge::RuntimeStatusBoard board;
    bridge::SessionStore store;
    bridge::RequestPipeline pipeline { board, store };
    bridge::Transport link { pipeline };
};
} // namespace vexmora::bridge
