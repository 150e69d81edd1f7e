/*
 * Keeps one status record behind a mutex and copies it into command replies. Setters build a new
 * value, compare it with the stored one and, only on a difference, store it and raise the
 * revision, so between two resets an unchanged revision below its ceiling means an unchanged
 * record. Readers take a whole copy through snapshot and format it after the mutex is released.
 * The methods ending in Locked expect the caller to hold statusMutex, which is not recursive, so
 * they must not lock it again. The EDIT flags and the update text travel outside that record.
 */
#include "bridge/runtime-status-board.h"

#include <limits>

namespace vexmora::bridge
{
using records::IntegrationCompatibility;
using records::IntegrationState;
using records::ProductKind;
} // namespace vexmora::bridge

namespace vexmora::bridge
{
// Decides whether storeModuleLocked stores a record, so every field has to take part: a change in
// a field left out here would be neither stored nor counted in the revision.
bool RuntimeStatusBoard::Module::operator== (const Module& other) const
{
    return product == other.product && name == other.name && state == other.state && compatibility == other.compatibility
           && integrationId == other.integrationId && integrationVersion == other.integrationVersion
           && defaultIntegrationId == other.defaultIntegrationId && integrationState == other.integrationState
           && problem == other.problem;
}

RuntimeStatusBoard::Module RuntimeStatusBoard::Module::alignDefaults()
{
    Module record;
    record.product = ProductKind::align;
    record.name = "ALIGN";
    // Stays until setIntegrationStatus derives another state from the integration codes; the
    // problem text is empty meanwhile.
    record.state = ModuleState::starting;
    record.defaultIntegrationId = "integration.synchroarts.vocalign-pro.vst3";
    return record;
}

RuntimeStatusBoard::Module RuntimeStatusBoard::Module::editDefaults()
{
    Module record;
    record.product = ProductKind::edit;
    record.name = "EDIT";
    record.state = ModuleState::unavailable;
    // Same text as the fallback in setIntegrationStatus, so reporting EDIT on a fresh board with
    // state none, compatible, and empty id, version and message finds an equal record and leaves
    // the revision alone.
    record.problem = "No qualified EDIT integration is available.";
    return record;
}

// The generation is compared too, so a new generation for the same owner and device counts as a
// change of the lease.
bool RuntimeStatusBoard::Lease::operator== (const Lease& other) const
{
    return devicePresent == other.devicePresent && ownerLifecycleId == other.ownerLifecycleId
           && runtimeLifecycleId == other.runtimeLifecycleId && generation == other.generation;
}

//==================================================================================================
RuntimeStatusBoard::RuntimeStatusBoard()
{
    // Gives the board a lifecycle id and revision 0 before any caller resets it with an id of its
    // own.
    resetRuntimeStatus (unstartedLifecycleId);
}

void RuntimeStatusBoard::resetRuntimeStatus (const juce::String& lifecycleId, std::uint64_t firstRevision)
{
    std::lock_guard<std::mutex> lock (statusMutex);
    // A fresh Status also brings back the module defaults, the starting connection and an empty
    // lease. The revision restarts with it, so two revisions can be compared only when no reset
    // lies between them. The EDIT flags and the update text are kept.
    runtimeStatus = Status();
    runtimeStatus.lifecycleId = lifecycleId.toStdString();
    runtimeStatus.revision = firstRevision;
}

RuntimeStatusBoard::Status RuntimeStatusBoard::snapshot() const
{
    std::lock_guard<std::mutex> lock (statusMutex);
    return runtimeStatus;
}

void RuntimeStatusBoard::fillRuntimeFields (records::CommandResponse& reply) const
{
    // One copy feeds all the board fields, so the states in the reply belong to the revision sent
    // with them. The mutex is free again before updateLock is taken below, so the two locks are
    // not held together here.
    const auto board = snapshot();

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
    // Fixed value: the board holds records for ALIGN and EDIT only.
    reply.recordModuleState = moduleStateName (ModuleState::hidden);

    reply.editSessionActive = editSessionActive.load();
    reply.editBridgeConnected = editBridgeConnected.load();
    reply.editBridgeMissing = editBridgeMissing.load();

    const juce::ScopedLock lock (updateLock);
    reply.hasUpdateAvailable = true;
    reply.updateAvailable = updateText;
}

void RuntimeStatusBoard::bumpRevisionLocked()
{
    // Stops at the ceiling because wrapping to 0 would make a newer board look older. From then on
    // changes are still stored, but the number no longer shows them.
    if (runtimeStatus.revision != std::numeric_limits<std::uint64_t>::max())
        ++runtimeStatus.revision;
}

void RuntimeStatusBoard::setConnectionState (ConnectionState state)
{
    std::lock_guard<std::mutex> lock (statusMutex);
    if (runtimeStatus.connection != state)
    {
        runtimeStatus.connection = state;
        bumpRevisionLocked();
    }
}

RuntimeStatusBoard::Module& RuntimeStatusBoard::moduleLocked (ProductKind product)
{
    // Any product other than edit selects the ALIGN record. The reference points into
    // runtimeStatus, so it may be used only while the mutex is held.
    return product == ProductKind::edit ? runtimeStatus.edit : runtimeStatus.align;
}

void RuntimeStatusBoard::storeModuleLocked (ProductKind product, const Module& record)
{
    auto& target = moduleLocked (product);
    if (target != record)
    {
        target = record;
        bumpRevisionLocked();
    }
}

void RuntimeStatusBoard::setIntegrationStatus (ProductKind product, const juce::String& integrationId, const juce::String& version,
                                               IntegrationState state, IntegrationCompatibility compatibility,
                                               const juce::String& message)
{
    const juce::String productName = product == ProductKind::edit ? "EDIT" : "ALIGN";

    std::lock_guard<std::mutex> lock (statusMutex);
    // A copy, although moduleLocked returns a reference: editing in place would make
    // storeModuleLocked compare the record with itself and miss the change. The copy also carries
    // over the name and defaultIntegrationId, which this method does not set.
    auto record = moduleLocked (product);
    record.integrationId = integrationId.toStdString();
    record.integrationVersion = version.toStdString();
    record.integrationState = state;
    record.compatibility = compatibility;
    // An earlier failure text must not survive into ready or degraded; for those two states the
    // message argument is ignored.
    record.problem.clear();

    switch (state)
    {
        case IntegrationState::supported:
        case IntegrationState::ready:
            // For example, supported with compatible gives ready, while supported with any other
            // compatibility gives degraded.
            record.state = compatibility == IntegrationCompatibility::compatible ? ModuleState::ready : ModuleState::degraded;
            break;
        case IntegrationState::none:
        case IntegrationState::notDetected:
            record.state = ModuleState::unavailable;
            record.problem = (message.isNotEmpty() ? message : "No qualified " + productName + " integration is available.").toStdString();
            break;
        case IntegrationState::detectedUnqualified:
        case IntegrationState::experimental:
        case IntegrationState::unsupportedVersion:
        case IntegrationState::loadFailed:
        default: // every other code, known or not, counts as failed
            record.state = ModuleState::failed;
            record.problem = (message.isNotEmpty() ? message : "The selected " + productName + " integration is not ready.").toStdString();
            break;
    }

    storeModuleLocked (product, record);
}

void RuntimeStatusBoard::setAlignIntegrationStatus (const juce::String& integrationId, const juce::String& version,
                                                    IntegrationState state, IntegrationCompatibility compatibility,
                                                    const juce::String& message)
{
    setIntegrationStatus (ProductKind::align, integrationId, version, state, compatibility, message);
}

void RuntimeStatusBoard::setEditIntegrationStatus (const juce::String& integrationId, const juce::String& version,
                                                   IntegrationState state, IntegrationCompatibility compatibility,
                                                   const juce::String& message)
{
    setIntegrationStatus (ProductKind::edit, integrationId, version, state, compatibility, message);
}

void RuntimeStatusBoard::setModuleDetail (ProductKind product, const juce::String& defaultIntegrationId)
{
    std::lock_guard<std::mutex> lock (statusMutex);
    auto record = moduleLocked (product);
    // The id set here outlives later integration reports, since those start from a copy of the
    // stored record.
    record.defaultIntegrationId = defaultIntegrationId.toStdString();
    storeModuleLocked (product, record);
}

void RuntimeStatusBoard::setLeaseStatus (const juce::String& owner, bool devicePresent, juce::int64 generation)
{
    // The lifecycle id is read first and the mutex taken again to store: a reset in between
    // leaves the old id in the lease until its next change.
    std::string lifecycleId;
    {
        std::lock_guard<std::mutex> lock (statusMutex);
        lifecycleId = runtimeStatus.lifecycleId;
    }

    Lease lease;
    lease.devicePresent = devicePresent;
    // Without a device the owner is dropped, so two calls in one lifecycle with the same
    // generation but different owners build equal leases, and the second does not raise the
    // revision.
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

void RuntimeStatusBoard::setEditFlags (bool active, bool connected, bool missing)
{
    // connected wins over missing, and an inactive session clears both: (true, false, true) stores
    // true, false, true, while (false, true, true) stores false three times.
    editSessionActive.store (active);
    editBridgeConnected.store (active && connected);
    editBridgeMissing.store (active && ! connected && missing);
}

void RuntimeStatusBoard::setUpdateVersion (const juce::String& text)
{
    const juce::ScopedLock lock (updateLock);
    updateText = text;
}

//==================================================================================================
juce::String moduleStateName (ModuleState state)
{
    // There is no default case, so compilers that check enum switches can point out a state added
    // without a name.
    switch (state)
    {
        case ModuleState::unavailable: return "unavailable";
        case ModuleState::starting: return "starting";
        case ModuleState::ready: return "ready";
        case ModuleState::degraded: return "degraded";
        case ModuleState::failed: return "failed";
        case ModuleState::hidden: return "hidden";
    }
    return "unknown";
}

juce::String connectionStateName (ConnectionState state)
{
    switch (state)
    {
        case ConnectionState::starting: return "starting";
        case ConnectionState::ready: return "ready";
        case ConnectionState::degraded: return "degraded";
        case ConnectionState::disconnected: return "disconnected";
        case ConnectionState::shuttingDown: return "shuttingDown";
        case ConnectionState::stopped: return "stopped";
    }
    return "unknown";
}
} // namespace vexmora::bridge
