#include "bridge/live-bridge-server.h"

#include <limits>

using vexmora::discovery::IntegrationCompatibility;
using vexmora::discovery::IntegrationState;

//==================================================================================================
bool LiveBridgeServer::ModuleRecord::operator== (const ModuleRecord& other) const
{
    return product == other.product && name == other.name && state == other.state && compatibility == other.compatibility
           && integrationId == other.integrationId && integrationVersion == other.integrationVersion
           && defaultIntegrationId == other.defaultIntegrationId && integrationState == other.integrationState
           && problem == other.problem;
}

LiveBridgeServer::ModuleRecord LiveBridgeServer::ModuleRecord::alignDefaults()
{
    ModuleRecord record;
    record.product = 0;
    record.name = "ALIGN";
    record.state = moduleStarting;
    record.defaultIntegrationId = "integration.synchroarts.vocalign-pro.vst3";
    return record;
}

LiveBridgeServer::ModuleRecord LiveBridgeServer::ModuleRecord::editDefaults()
{
    ModuleRecord record;
    record.product = 1;
    record.name = "EDIT";
    record.state = moduleUnavailable;
    record.problem = "No qualified EDIT integration is available.";
    return record;
}

bool LiveBridgeServer::LeaseStatus::operator== (const LeaseStatus& other) const
{
    return devicePresent == other.devicePresent && ownerLifecycleId == other.ownerLifecycleId
           && runtimeLifecycleId == other.runtimeLifecycleId && generation == other.generation;
}

//==================================================================================================
LiveBridgeServer::LiveBridgeServer()
{
    resetRuntimeStatus (unstartedLifecycleId);
}

LiveBridgeServer::~LiveBridgeServer() = default;

void LiveBridgeServer::resetRuntimeStatus (const juce::String& lifecycleId)
{
    runtimeStatus = RuntimeStatus();
    runtimeStatus.lifecycleId = lifecycleId.toStdString();
}

LiveBridgeServer::RuntimeStatus LiveBridgeServer::getRuntimeSnapshot() const
{
    std::lock_guard<std::mutex> lock (statusMutex);
    return runtimeStatus;
}

void LiveBridgeServer::fillRuntimeFields (bridge::CommandResponse& reply) const
{
    const auto board = getRuntimeSnapshot();

    reply.runtimeId = runtimeIdentity;
    reply.runtimeLifecycleId = juce::String::fromUTF8 (board.lifecycleId.c_str());
    reply.launcherId = launcherIdentity;
    reply.runtimeProtocolVersion = 1;
    reply.runtimeCompatibilityVersion = 1;
    // The revision saturates at all bits set; the reply field is signed.
    reply.runtimeRevision = static_cast<juce::int64> (
        std::min<std::uint64_t> (board.revision, static_cast<std::uint64_t> (std::numeric_limits<juce::int64>::max())));
    reply.runtimeConnection = connectionStateName (board.connection);
    reply.alignModuleState = moduleStateName (board.align.state);
    reply.editModuleState = moduleStateName (board.edit.state);
    reply.recordModuleState = "hidden";

    reply.editSessionActive = editSessionActive.load();
    reply.editBridgeConnected = editBridgeConnected.load();
    reply.editBridgeMissing = editBridgeMissing.load();

    const juce::ScopedLock lock (updateLock);
    reply.hasUpdateAvailable = true;
    reply.updateAvailable = updateText;
}

void LiveBridgeServer::bumpRevisionLocked()
{
    if (runtimeStatus.revision != std::numeric_limits<std::uint64_t>::max())
        ++runtimeStatus.revision;
}

void LiveBridgeServer::setConnectionState (int code)
{
    const auto stored = static_cast<std::uint8_t> (code);
    std::lock_guard<std::mutex> lock (statusMutex);
    if (runtimeStatus.connection != stored)
    {
        runtimeStatus.connection = stored;
        bumpRevisionLocked();
    }
}

void LiveBridgeServer::storeModuleLocked (bool edit, const ModuleRecord& record)
{
    auto& target = edit ? runtimeStatus.edit : runtimeStatus.align;
    if (target != record)
    {
        target = record;
        bumpRevisionLocked();
    }
}

void LiveBridgeServer::setIntegrationStatus (bool edit, const juce::String& integrationId, const juce::String& version,
                                             IntegrationState state, IntegrationCompatibility compatibility,
                                             const juce::String& message)
{
    const juce::String product = edit ? "EDIT" : "ALIGN";

    std::lock_guard<std::mutex> lock (statusMutex);
    auto record = edit ? runtimeStatus.edit : runtimeStatus.align;
    record.integrationId = integrationId.toStdString();
    record.integrationVersion = version.toStdString();
    record.integrationState = state;
    record.compatibility = compatibility;
    record.problem.clear();

    switch (state)
    {
        case IntegrationState::supported:
        case IntegrationState::ready:
            record.state = compatibility == IntegrationCompatibility::compatible ? moduleReady : moduleDegraded;
            break;
        case IntegrationState::none:
        case IntegrationState::notDetected:
            record.state = moduleUnavailable;
            record.problem = (message.isNotEmpty() ? message : "No qualified " + product + " integration is available.").toStdString();
            break;
        default: // every other code, known or not, counts as failed
            record.state = moduleFailed;
            record.problem = (message.isNotEmpty() ? message : "The selected " + product + " integration is not ready.").toStdString();
            break;
    }

    storeModuleLocked (edit, record);
}

void LiveBridgeServer::setAlignIntegrationStatus (const juce::String& integrationId, const juce::String& version,
                                                  IntegrationState state, IntegrationCompatibility compatibility,
                                                  const juce::String& message)
{
    setIntegrationStatus (false, integrationId, version, state, compatibility, message);
}

void LiveBridgeServer::setEditIntegrationStatus (const juce::String& integrationId, const juce::String& version,
                                                 IntegrationState state, IntegrationCompatibility compatibility,
                                                 const juce::String& message)
{
    setIntegrationStatus (true, integrationId, version, state, compatibility, message);
}

void LiveBridgeServer::setModuleDetail (bool edit, const juce::String& defaultIntegrationId)
{
    std::lock_guard<std::mutex> lock (statusMutex);
    auto record = edit ? runtimeStatus.edit : runtimeStatus.align;
    record.defaultIntegrationId = defaultIntegrationId.toStdString();
    storeModuleLocked (edit, record);
}

void LiveBridgeServer::setLeaseStatus (const juce::String& owner, bool devicePresent, juce::int64 generation)
{
    std::string lifecycleId;
    {
        std::lock_guard<std::mutex> lock (statusMutex);
        lifecycleId = runtimeStatus.lifecycleId;
    }

    LeaseStatus lease;
    lease.devicePresent = devicePresent;
    lease.ownerLifecycleId = devicePresent ? owner.toStdString() : std::string();
    lease.runtimeLifecycleId = lifecycleId;
    lease.generation = generation;

    std::lock_guard<std::mutex> lock (statusMutex);
    if (runtimeStatus.lease != lease)
    {
        runtimeStatus.lease = lease;
        bumpRevisionLocked();
    }
}

void LiveBridgeServer::setEditFlags (bool active, bool connected, bool missing)
{
    editSessionActive.store (active);
    editBridgeConnected.store (active && connected);
    editBridgeMissing.store (active && ! connected && missing);
}

void LiveBridgeServer::setUpdateVersion (const juce::String& text)
{
    const juce::ScopedLock lock (updateLock);
    updateText = text;
}

//==================================================================================================
bridge::LiveSession LiveBridgeServer::getSession() const
{
    const juce::ScopedLock lock (sessionLock);
    return session;
}

void LiveBridgeServer::resetSession()
{
    const juce::ScopedLock lock (sessionLock);
    session.hasGuide = false;
    session.hasDub = false;
    session.guide = bridge::LiveClip();
    session.dub = bridge::LiveClip();
    // Extra Dubs go with the first Dub; kept, they would return on the next "addDubs".
    session.extraDubs.clear();
}

//==================================================================================================
juce::String moduleStateName (int state)
{
    switch (state)
    {
        case LiveBridgeServer::moduleUnavailable: return "unavailable";
        case LiveBridgeServer::moduleStarting:    return "starting";
        case LiveBridgeServer::moduleReady:       return "ready";
        case LiveBridgeServer::moduleDegraded:    return "degraded";
        case LiveBridgeServer::moduleFailed:      return "failed";
        case LiveBridgeServer::moduleHidden:      return "hidden";
        default:                                  return "unknown";
    }
}

juce::String connectionStateName (int state)
{
    switch (state)
    {
        case LiveBridgeServer::connectionStarting:     return "starting";
        case LiveBridgeServer::connectionReady:        return "ready";
        case LiveBridgeServer::connectionDegraded:     return "degraded";
        case LiveBridgeServer::connectionDisconnected: return "disconnected";
        case LiveBridgeServer::connectionShuttingDown: return "shuttingDown";
        case LiveBridgeServer::connectionStopped:      return "stopped";
        default:                                       return "unknown";
    }
}
