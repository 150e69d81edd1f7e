/*
 * Carries lease changes over to the message thread. The lease's callback posts applyLeaseUpdate,
 * which hands one snapshot to the bridge, then the listeners, then the expiry check. The post
 * carries no values, so two quick changes may both report the newest lease.
 */
#include "workflow/device-connection.h"

#include "platform/thread-check.h"

#include <juce_events/juce_events.h>

namespace vexmora::workflow
{
DeviceConnection::DeviceConnection (bridge::DeviceLease& leaseToUse, bridge::LiveBridgeServer& bridgeToUse, WorkflowHost& hostToUse)
    : lease (leaseToUse), bridge (bridgeToUse), host (hostToUse)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    lease.setOnStatusChanged ([this, mine = alive, hosts = host.aliveFlag()] {
        // The flags are captured as shared pointers because the posted call can outlive both
        // objects; mine must be tested before host is touched.
        juce::MessageManager::callAsync ([this, mine, hosts] {
            if (mine->load() && (hosts == nullptr || hosts->load()) && ! host.isShuttingDown())
                applyLeaseUpdate();
        });
    });
}

DeviceConnection::~DeviceConnection()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    alive->store (false);
    lease.setOnStatusChanged ({});
}

void DeviceConnection::addListener (Listener& listener)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    listeners.addIfNotAlreadyThere (&listener);
}

void DeviceConnection::removeListener (Listener& listener)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    listeners.removeFirstMatchingValue (&listener);
}

void DeviceConnection::applyLeaseUpdate()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    const auto snapshot = lease.snapshot();
    // Stays true after the owner has gone; nothing here resets it.
    if (snapshot.owner.isNotEmpty())
        ownerSeen = true;
    // An owner name alone is not presence: an expired lease that still names one is published as
    // absent.
    const bool present = snapshot.owner.isNotEmpty()
                         && (snapshot.stage == bridge::DeviceLease::Stage::lossDetection || snapshot.stage == bridge::DeviceLease::Stage::reconnectGrace);
    bridge.setLeaseStatus (snapshot.owner, present, snapshot.generation);

    for (auto* listener : listeners)
        listener->deviceLeaseChanged (snapshot);

    if (snapshot.stage == bridge::DeviceLease::Stage::expired)
        host.quitIfLiveGone();
}
} // namespace vexmora::workflow
