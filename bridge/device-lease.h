#pragma once

#include "bridge/lease-stage.h"
#include "core/bounded-log-file.h"
#include "core/joinable-thread.h"

#include "platform/loopback-socket.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

namespace vexmora::bridge
{
// Decides which device instance in Live owns the program: instances claim it and keep the claim
// alive with heartbeats over UDP; the bridge asks validate() before it runs a command.
//
// Threads: start, stop, the stage timer (and so the destructor) run on the message thread; the
// lease thread handles packets; validate runs on the bridge's workers; snapshot, the setters and
// the getters on any thread. Everything the three share is guarded by one lock, never held while
// a callback runs or a reply is sent. The callbacks run on the thread that made the change.
class DeviceLease : public core::JoinableThread, public juce::Timer
{
public:
    using Stage = bridge::LeaseStage;

    // Steady clock in nanoseconds.
    using Clock = std::function<juce::int64()>;
    // Runs a function later on the message thread.
    using Executor = std::function<void (std::function<void()>)>;

    static constexpr double defaultGraceSeconds = 3.0;
    // The one refusal, in the lease reply and in a command's reply, of a device while another
    // device's lease is current, whichever product it was added for. Once that device has gone
    // silent a few seconds (its grace), this one takes the lease over.
    static constexpr const char* anotherDeviceSentence = "Another Vexmora device in Live is connected. Remove it, then try again in a few seconds.";

    struct Options
    {
        int listenPort = 47153;       // 0 binds a free port (tests)
        int defaultReplyPort = 47154; // replies when the packet names no usable port
        int waitMs = 250;             // longest wait for a datagram (stop wakes the thread at once)
        Clock clock;                  // empty: the steady clock
        Executor executor;            // empty: juce::MessageManager::callAsync
        // How long an owner may be silent before its reconnect grace, and how long that grace
        // lasts; also the wait for a first claim. Tests that are not about it give more.
        double graceSeconds = defaultGraceSeconds;
    };

    struct Snapshot
    {
        juce::String owner;
        Stage stage = Stage::waitingForClaim;
        bool present = false;
        double ageSeconds = -1.0;
        juce::int64 generation = 0;
    };

    // What handling one datagram produced: a reply to send (or none) on the port.
    struct PacketReply
    {
        bool send = false;
        int port = 0;
        juce::String json;
    };

    DeviceLease();
    explicit DeviceLease (Options options);
    ~DeviceLease() override;

    void setOnStatusChanged (std::function<void()> callback);
    void setOnError (std::function<void (const juce::String&)> callback);

    // Where the lease log goes (normally the diagnostics folder); unset = no log file.
    void setLogFile (const juce::File& file);

    // Binds the lease port, then starts the thread: false (and nothing started) when the port
    // cannot be bound, with startFailure() saying which port and why; onError is called as well.
    bool start();
    juce::String startFailure() const;
    // The last start failed because another program holds the lease port.
    bool startFoundPortTaken() const;
    void stop();

    bool validate (const juce::String& lifecycleId, juce::String& error);
    Snapshot snapshot() const;

    bool isRunning() const { return running.load(); }
    // The UDP port once bound (0 before, or when binding failed).
    int boundPort() const { return boundPortNumber.load(); }
    juce::String getLeaseLifecycleId() const;

    // One datagram as received; the reply is returned, not sent (the thread sends it).
    PacketReply handlePacket (const char* data, int size);

    // The stage timer; public so that tests with an injected clock can drive the stages.
    void timerCallback() override;

    static juce::String stageText (Stage stage) { return bridge::leaseStageText (stage); }
    static juce::String shortOwner (const juce::String& owner);

private:
    struct RuleResult
    {
        bool accepted = false;
        juce::String message;
        bool ownerChanged = false;
        bool stageChanged = false;
    };

    void work() override;
    RuleResult acceptOwner (const juce::String& requested, bool isClaim);
    juce::String buildReply (bool accepted, bool rejected, bool released, const juce::String& owner, const juce::String& message) const;
    void armTimer();
    void requestGraceTimerArm();
    void notifyStatusChanged();
    void log (const juce::String& line);
    juce::int64 now() const;
    double secondsSince (juce::int64 thenNs, juce::int64 nowNs) const;

    const Options options;

    mutable juce::CriticalSection lock;
    juce::String owner;
    Stage stage = Stage::waitingForClaim;
    bool present = false;
    bool heartbeatSeen = false;
    juce::int64 lastHeartbeatNs = 0;
    juce::int64 graceStartedNs = 0;
    juce::int64 generation = 0;
    int replyPort = 47154;
    juce::String leaseLifecycleId;
    juce::int64 leaseStartedAtMs = 0;
    std::function<void()> onStatusChanged;
    std::function<void (const juce::String&)> onError;
    double nextIntervalSeconds = 0.0;

    std::atomic<bool> running { false };
    std::shared_ptr<std::atomic<bool>> aliveFlag;
    std::atomic<int> boundPortNumber { 0 };
    // Bound by start, used by the thread from then on.
    std::unique_ptr<vexmora::platform::loopback::UdpSocket> boundSocket;
    vexmora::platform::loopback::Wakeup stopping; // ends the thread's wait when stop asks
    juce::String startError;
    bool startPortTaken = false;

    core::BoundedLogFile leaseLog { true };

    JUCE_DECLARE_NON_COPYABLE (DeviceLease)
};
} // namespace vexmora::bridge
