#pragma once

#include "bridge/device-lease.h"
#include "bridge/live-bridge-server.h"
#include "workflow/workflow-host.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>

namespace vexmora::workflow
{
// The Live device's connection as the device lease tells it: each change of the lease reaches
// the message thread once, is published on the bridge's status board, goes to every listener
// (ALIGN, EDIT) in the order they were added, and, once the lease has expired, asks the host
// whether the program quits on its own. One object receives the lease's news, so no workflow
// does a program-wide job on the others' behalf.
//
// Threads: the constructor, the destructor, addListener, removeListener and applyLeaseUpdate run
// on the message thread; the lease's callback (installed by the constructor) runs on the lease
// thread and only posts. hasSeenLeaseOwner: any thread.
class DeviceConnection
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        // Message thread: the lease as it is now (the bridge already shows it).
        virtual void deviceLeaseChanged (const bridge::DeviceLease::Snapshot& lease) = 0;
    };

    // Borrowed; the lease is stopped before it goes. The host's quit check runs after the
    // listeners, and nothing posted runs once the host is shutting down or this object is gone.
    DeviceConnection (bridge::DeviceLease& lease, bridge::LiveBridgeServer& bridge, WorkflowHost& host);
    ~DeviceConnection();

    void addListener (Listener& listener);
    void removeListener (Listener& listener);

    // What the lease says now, told to the bridge, the listeners and the quit check.
    void applyLeaseUpdate();

    // A device has owned the program in this run (so its going away may end the program).
    bool hasSeenLeaseOwner() const { return ownerSeen.load(); }

private:
    bridge::DeviceLease& lease;
    bridge::LiveBridgeServer& bridge;
    WorkflowHost& host;
    juce::Array<Listener*> listeners;
    std::atomic<bool> ownerSeen { false };
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);

    JUCE_DECLARE_NON_COPYABLE (DeviceConnection)
};
} // namespace vexmora::workflow
