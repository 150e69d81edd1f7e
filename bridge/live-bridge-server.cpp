#include "bridge/live-bridge-server.h"

LiveBridgeServer::LiveBridgeServer() = default;

LiveBridgeServer::~LiveBridgeServer() { stop(); }

void LiveBridgeServer::setTransportOptions (const TransportOptions& options)
{
    link.setOptions (options);
    pipeline.setExecutor (options.executor);
    pipeline.setSessionEditWaitMs (options.sessionEditWaitMs);
}

bool LiveBridgeServer::start()
{
    if (link.isListening())
        return true;

    // Workers left from an earlier start that never bound may still be running: end them
    // before anything is replaced.
    link.stopWorkers();
    pipeline.open();
    const auto lifecycleId = "helper-" + juce::Uuid().toString().toLowerCase();
    pipeline.setHelperLifecycleId (lifecycleId);
    board.resetRuntimeStatus (lifecycleId);
    link.startWorkers();
    return true;
}

void LiveBridgeServer::stop()
{
    // A second stop (shutdown, then the destructor) leaves the board as the first one left it.
    if (pipeline.isShuttingDown() && ! link.hasWorkers())
        return;

    pipeline.close();
    board.setConnectionState (ConnectionState::shuttingDown);
    link.stopWorkers();
    board.setConnectionState (ConnectionState::stopped);
}
