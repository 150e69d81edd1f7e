#include "bridge/live-bridge-server.h"

namespace vexmora::bridge
{
LiveBridgeServer::LiveBridgeServer() = default;

LiveBridgeServer::~LiveBridgeServer() { stop(); }

void LiveBridgeServer::setTransportOptions (const Transport::Options& options)
{
    link.setOptions (options);
    pipeline.setExecutor (options.executor);
    pipeline.setSessionEditWaitMs (options.sessionEditWaitMs);
}

bool LiveBridgeServer::start()
{
    if (link.isListening())
        return true;

    link.stopWorkers();
    pipeline.open();
    const auto lifecycleId = "helper-" + juce::Uuid().toString().toLowerCase();
    pipeline.setHelperLifecycleId (lifecycleId);
    board.resetRuntimeStatus (lifecycleId);
    startError.clear();
    const auto started = link.startWorkers();
    if (started)
        return true;
    startError = started.refusal().sentence();
    // Nothing listens, so nothing may be answered or reported as ready either.
    pipeline.close();
    board.setConnectionState (ConnectionState::disconnected);
    return false;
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
} // namespace vexmora::bridge
