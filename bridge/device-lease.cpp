/*
 * Lets one device at a time hold the program through claims and heartbeats sent over loopback UDP.
 * A thread receives packets, handlePacket checks them, acceptOwner applies the ownership rule, and
 * the reply leaves through the same socket. A timer on the message thread turns silence into stage
 * changes: first a reconnect grace, then expiry. Other code asks validate whether a device may
 * act, and that can revive a lease in its grace. The owner, stage and heartbeat times are shared
 * between these paths under `lock`, while callbacks and log writes happen after it is released.
 * start and stop belong to the message thread.
 */
#include "bridge/device-lease.h"

#include "bridge/bridge-packets.h"
#include "platform/thread-check.h"
#include "platform/loopback-socket.h"
#include "records/bridge-json.h"

#include <chrono>

namespace vexmora::bridge
{
namespace
{
// A packet must carry both of these ids exactly, and each reply repeats them.
const juce::String runtimeIdText ("vexmora.runtime");
const juce::String launcherIdText ("vexmora.m4l.launcher");
using Stage = DeviceLease::Stage;

const juce::String cannotReachText ("ALIGN can't reach the Vexmora device in Live. Wait a moment, then try again. If this stays, add the device again.");
constexpr int maxLeasePacketBytes = 8192;

// The number the log lines print for a stage.
juce::String stageNumber (Stage stage) { return juce::String (static_cast<int> (stage)); }

juce::int64 steadyNanoseconds()
{
    // The steady clock keeps lease ages independent of changes to the system time.
    return std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now().time_since_epoch()).count();
}
} // namespace

DeviceLease::DeviceLease() : DeviceLease (Options {}) {}

// The alive flag begins false, so a re-arm does nothing until start has installed a fresh flag.
DeviceLease::DeviceLease (Options opts)
    : core::JoinableThread ("ALIGN device lease"),
      options (std::move (opts)),
      replyPort (options.defaultReplyPort),
      aliveFlag (std::make_shared<std::atomic<bool>> (false))
{
}

DeviceLease::~DeviceLease()
{
    // stop joins the thread while the members it uses still exist. It returns early when the lease
    // is not running, so the timer is stopped separately as well.
    stop();
    stopTimer();
}

// The callback runs on whichever thread caused the change: the lease thread for packets, the
// message thread for the timer, or the caller of validate.
void DeviceLease::setOnStatusChanged (std::function<void()> callback)
{
    const juce::ScopedLock sl (lock);
    onStatusChanged = std::move (callback);
}

void DeviceLease::setOnError (std::function<void (const juce::String&)> callback)
{
    const juce::ScopedLock sl (lock);
    onError = std::move (callback);
}

void DeviceLease::setLogFile (const juce::File& file) { leaseLog.setFile (file); }

juce::int64 DeviceLease::now() const { return options.clock ? options.clock() : steadyNanoseconds(); }

double DeviceLease::secondsSince (juce::int64 thenNs, juce::int64 nowNs) const
{
    return static_cast<double> (nowNs - thenNs) / 1.0e9;
}

juce::String DeviceLease::shortOwner (const juce::String& ownerText)
{
    if (ownerText.isEmpty())
        return "<none>";
    // Keeps the end of a long id: 20 characters are logged as the last 14.
    return ownerText.length() > 14 ? ownerText.substring (ownerText.length() - 14) : ownerText;
}

juce::String DeviceLease::getLeaseLifecycleId() const
{
    // The id is made anew by each start that binds its port, and replies carry it, so a device can
    // tell one run of the lease from the next.
    const juce::ScopedLock sl (lock);
    return leaseLifecycleId;
}

void DeviceLease::log (const juce::String& line) { leaseLog.append (line); }

//---------------------------------------------------------------------------------------------
bool DeviceLease::start()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (running.load())
        return true;

    // Binding happens here rather than on the thread, so a failed bind is known before start
    // returns.
    auto socket = std::make_unique<vexmora::platform::loopback::UdpSocket>();
    juce::String error;
    if (! socket->bind (options.listenPort, error))
    {
        std::function<void (const juce::String&)> callback;
        {
            const juce::ScopedLock sl (lock);
            callback = onError;
            startPortTaken = vexmora::platform::loopback::isAddressInUseError (error);
            startError = "ALIGN device lease could not bind 127.0.0.1:" + juce::String (options.listenPort)
                         + (vexmora::platform::loopback::isAddressInUseError (error) ? juce::String (": the port is in use by another program.")
                                                                                     : ": " + error + ".");
        }
        log ("listen failed on port " + juce::String (options.listenPort) + ": " + error);
        // Called with the lock released, so a slow callback does not hold up other users of the
        // lease state.
        if (callback)
            callback (startFailure());
        return false;
    }
    // Must be set before armTimer below, which does nothing while the lease is not running.
    running = true;

    {
        startError.clear();
        const juce::ScopedLock sl (lock);
        owner.clear();
        stage = Stage::waitingForClaim;
        present = false;
        heartbeatSeen = false;
        lastHeartbeatNs = 0;
        // Zero means that no grace period is being timed.
        graceStartedNs = 0;
        generation = 0;
        replyPort = options.defaultReplyPort;
        leaseLifecycleId = "lease-" + juce::Uuid().toString();
        leaseStartedAtMs = juce::Time::currentTimeMillis();
        // Gives the first armTimer its interval; armTimer uses this value once and resets it to 0.
        nextIntervalSeconds = options.graceSeconds;
        // A fresh flag per start: a re-arm posted before an earlier stop stays harmless.
        aliveFlag = std::make_shared<std::atomic<bool>> (true);
    }

    // The port is read before the socket is moved away. Both members are filled before the thread
    // starts, because work takes boundSocket as its first step.
    boundPortNumber = socket->boundPort();
    boundSocket = std::move (socket);
    armTimer();
    if (! startThread())
    {
        // No thread would answer a claim: the start fails rather than say the lease is held.
        stopTimer();
        running = false;
        std::function<void (const juce::String&)> callback;
        {
            const juce::ScopedLock sl (lock);
            callback = onError;
            startError = "ALIGN device lease could not start its thread.";
        }
        boundSocket.reset();
        log ("could not start the thread that answers claims");
        if (callback)
            callback (startFailure());
        return false;
    }
    return true;
}

juce::String DeviceLease::startFailure() const
{
    const juce::ScopedLock sl (lock);
    return startError;
}

bool DeviceLease::startFoundPortTaken() const
{
    const juce::ScopedLock sl (lock);
    return startPortTaken && startError.isNotEmpty();
}

void DeviceLease::stop()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // The exchange lets one call do the shutdown; a repeated stop returns here and sends no second
    // release.
    if (! running.exchange (false))
        return;

    std::shared_ptr<std::atomic<bool>> flag;
    {
        const juce::ScopedLock sl (lock);
        flag = aliveFlag;
    }
    // Cleared first, so a re-arm already posted to the message thread cannot start the timer again
    // after it is stopped below.
    flag->store (false);
    stopTimer();
    signalThreadShouldExit();
    // The thread also waits on this handle, so it leaves its wait at once instead of sitting out
    // waitMs.
    stopping.wake();
    join();
    // Cleared only after the join: earlier, the thread could miss the signal, and left set it
    // would keep waking the thread of the next start.
    stopping.clear();

    // Sent once the thread that answers heartbeats has ended: a renewal answered after the
    // release would tell the device it still holds a lease nobody keeps.
    juce::String finalOwner;
    int finalPort = 0;
    {
        const juce::ScopedLock sl (lock);
        finalOwner = owner;
        finalPort = replyPort;
    }
    // With no owner there is nobody to tell. The port is the one the owner last gave in an
    // accepted packet, or the default.
    if (finalOwner.isNotEmpty())
    {
        const auto json = buildReply (false, false, true, finalOwner, "Vexmora runtime stopped normally.");
        const auto datagram = buildOscMessage ("/align-lease-response", json);
        // A new socket is needed because work owned the bound one and released it when it ended.
        vexmora::platform::loopback::UdpSocket socket;
        juce::String error;
        if (! socket.sendTo (finalPort, datagram.data(), datagram.size(), error))
            log ("released reply to port " + juce::String (finalPort) + " failed: " + error);
    }
}

//---------------------------------------------------------------------------------------------
void DeviceLease::work()
{
    // Taken from start, which bound it; released when the thread ends.
    const auto owned = std::move (boundSocket);
    auto& socket = *owned;

    std::vector<char> buffer (maxLeasePacketBytes);
    // The order matters: readable[0] below stands for the lease socket, and the second handle
    // serves only to wake the wait.
    const std::vector<int> handles { socket.rawHandle(), stopping.rawHandle() };
    std::vector<char> readable;
    while (! threadShouldExit())
    {
        const auto wait = vexmora::platform::loopback::waitAnyReadable (handles, readable, options.waitMs);
        if (wait == vexmora::platform::loopback::WaitResult::error)
        {
            // Claims go unanswered from here on: the log says why.
            log ("stopped answering: waiting on port " + juce::String (boundPortNumber.load()) + " failed");
            break;
        }
        // The timeout is tested first, so the result list is not indexed when nothing was
        // reported.
        if (wait == vexmora::platform::loopback::WaitResult::timeout || readable[0] == 0)
            continue; // woken by stop: the loop's test ends it

        const int size = socket.receive (buffer.data(), buffer.size());
        if (size < 0)
        {
            log ("stopped answering: reading from port " + juce::String (boundPortNumber.load()) + " failed");
            break;
        }
        if (size == 0)
            continue;

        const auto reply = handlePacket (buffer.data(), size);
        if (reply.send)
        {
            // Sent through the listening socket, so the device sees the reply come from the port
            // it addressed.
            const auto datagram = buildOscMessage ("/align-lease-response", reply.json);
            juce::String sendError;
            if (! socket.sendTo (reply.port, datagram.data(), datagram.size(), sendError))
                log ("reply to port " + juce::String (reply.port) + " failed: " + sendError);
        }
    }
}

// Runs on the lease thread. Unreadable packets and unknown types return without asking for a
// reply. A wrong protocol or identity is answered with a rejection before acceptOwner is reached,
// so such a packet cannot change the lease.
DeviceLease::PacketReply DeviceLease::handlePacket (const char* data, int size)
{
    PacketReply reply;
    const auto parsed = records::parseJsonBounded (extractJsonFromPacket (data, size));
    if (parsed.getDynamicObject() == nullptr || parsed.isArray())
        return reply;

    const auto type = parsed["type"].toString();
    const auto packetOwner = parsed["owner"].toString();
    const auto runtimeId = parsed["runtimeId"].toString();
    const auto launcherId = parsed["launcherId"].toString();

    juce::int64 port = 0;
    const bool portRead = readWholeNumber (parsed["replyPort"], port);
    // A missing port reads as 0 and so falls back to the default, as do 80, 70000 and unreadable
    // text.
    reply.port = (portRead && port >= 1024 && port <= 65535) ? static_cast<int> (port) : options.defaultReplyPort;

    // Compared as unsigned, so negative versions are refused too; so is a version that is not a
    // whole number at all.
    juce::int64 protocol = 0;
    // A packet without a protocol field reads as version 0 and passes. This test comes before the
    // type test, so a wrong version is answered whatever the type is.
    if (! readWholeNumber (parsed["protocol"], protocol) || static_cast<juce::uint64> (protocol) > 1)
    {
        reply.send = true;
        reply.json = buildReply (false, true, false, packetOwner, "Unsupported ALIGN lease protocol version.");
        return reply;
    }

    if (type != "claim" && type != "heartbeat")
        return reply;

    if (runtimeId != runtimeIdText || launcherId != launcherIdText)
    {
        reply.send = true;
        reply.json = buildReply (false, true, false, packetOwner, "Unsupported Vexmora runtime identity. Install the current Vexmora.amxd.");
        log ("packet " + type + " owner=" + shortOwner (packetOwner) + " rejected: runtime identity");
        return reply;
    }

    const auto rule = acceptOwner (packetOwner, type == "claim");
    log ("packet " + type + " owner=" + shortOwner (packetOwner) + (rule.accepted ? " accepted" : " rejected")
         + (rule.message.isNotEmpty() ? ": " + rule.message : juce::String()));

    reply.send = true;
    reply.json = buildReply (rule.accepted, ! rule.accepted, false, packetOwner, rule.message);

    if (rule.accepted)
    {
        {
            const juce::ScopedLock sl (lock);
            // Tested again because acceptOwner has released the lock, and the timer may have
            // cleared the owner since. The port stored here is where stop sends the release.
            if (owner == packetOwner)
                replyPort = reply.port;
        }
        // This is the lease thread, but the timer belongs to the message thread, so the re-arm is
        // handed over.
        requestGraceTimerArm();
        // Ordinary renewals change neither owner nor stage and stay silent; otherwise each
        // heartbeat would trigger the callback.
        if (rule.ownerChanged || rule.stageChanged)
            notifyStatusChanged();
    }
    return reply;
}

// Decides who holds the lease. Claims and heartbeats follow the same rule, so a heartbeat can also
// take a lease that has no owner; isClaim only affects the message. A refusal leaves the lease
// state as it was.
DeviceLease::RuleResult DeviceLease::acceptOwner (const juce::String& requested, bool isClaim)
{
    RuleResult result;
    if (requested.isEmpty())
    {
        result.message = "ALIGN device lease request did not include an owner.";
        return result;
    }

    const juce::ScopedLock sl (lock);
    const auto nowNs = now();
    const bool sameOwner = owner.isNotEmpty() && owner == requested;
    const double age = heartbeatSeen ? secondsSince (lastHeartbeatNs, nowNs) : 0.0;

    bool takeover = false;
    if (owner.isNotEmpty() && ! sameOwner)
    {
        // Another device may take over once one grace period has passed without a heartbeat, even
        // though the former owner is still recorded. With a grace of 10 s, an age of 9.9 s refuses
        // the newcomer and 10 s lets it in.
        if (heartbeatSeen && age >= options.graceSeconds)
            takeover = true;
        else
        {
            result.message = anotherDeviceSentence;
            return result;
        }
    }

    result.accepted = true;
    if (owner != requested)
    {
        owner = requested;
        // Counts changes of owner since start; renewals and expiry leave it alone.
        ++generation;
        result.ownerChanged = true;
        result.message = takeover ? "ALIGN device lease taken over after the former lease lapsed." : "ALIGN device lease accepted.";
    }

    // Compared before the stage is overwritten on the next line, or the change would go unseen.
    result.stageChanged = stage != Stage::lossDetection;
    stage = Stage::lossDetection;
    present = true;
    heartbeatSeen = true;
    lastHeartbeatNs = nowNs;
    graceStartedNs = 0;

    // An owner that repeats its claim is accepted with an empty message; only a heartbeat is
    // reported as renewed.
    if (! isClaim && result.message.isEmpty())
        result.message = "ALIGN device lease renewed.";
    return result;
}

juce::String DeviceLease::buildReply (bool accepted, bool rejected, bool released, const juce::String& replyOwner,
                                      const juce::String& message) const
{
    auto* object = new juce::DynamicObject();
    // The var takes a counted reference to the object and frees it with the last reference, so
    // nothing is deleted by hand.
    juce::var reply (object);
    object->setProperty ("type", "lease");
    object->setProperty ("accepted", accepted);
    object->setProperty ("rejected", rejected);
    object->setProperty ("released", released);
    object->setProperty ("owner", replyOwner);
    object->setProperty ("message", message);
    object->setProperty ("runtimeId", runtimeIdText);
    object->setProperty ("launcherId", launcherIdText);
    {
        const juce::ScopedLock sl (lock);
        // The "owner" field above names the device being answered, while this one names the
        // current holder. The two differ when a device is refused because another holds the lease.
        object->setProperty ("authoritativeOwner", owner);
        object->setProperty ("stage", stageText (stage));
        // Fractions are cut off: a grace of 2.5 s is announced as 2.
        object->setProperty ("graceSeconds", static_cast<int> (options.graceSeconds));
        object->setProperty ("leaseLifecycleId", leaseLifecycleId);
        object->setProperty ("leaseStartedAtMs", leaseStartedAtMs);
    }
    return juce::JSON::toString (reply, false);
}

//---------------------------------------------------------------------------------------------
void DeviceLease::armTimer()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (! running.load())
        return;

    double interval = options.graceSeconds;
    {
        const juce::ScopedLock sl (lock);
        const auto nowNs = now();
        // An interval set in advance wins and is used up. Otherwise the wait is what remains of
        // the current period: with a grace of 10 s and a heartbeat 4 s ago, the timer runs for 6
        // s. The lower limit keeps an overdue period from giving a zero or negative wait.
        if (nextIntervalSeconds > 0.0)
        {
            interval = nextIntervalSeconds;
            nextIntervalSeconds = 0.0;
        }
        else if (stage == Stage::lossDetection && heartbeatSeen)
            interval = juce::jmax (0.001, options.graceSeconds - secondsSince (lastHeartbeatNs, nowNs));
        else if (stage == Stage::reconnectGrace && graceStartedNs != 0)
            interval = juce::jmax (0.001, options.graceSeconds - secondsSince (graceStartedNs, nowNs));
    }
    // Starting a running timer restarts its countdown, so each accepted packet pushes the deadline
    // back.
    startTimer (juce::jmax (1, juce::roundToInt (interval * 1000.0)));
}

void DeviceLease::requestGraceTimerArm()
{
    std::shared_ptr<std::atomic<bool>> flag;
    {
        const juce::ScopedLock sl (lock);
        flag = aliveFlag;
    }
    auto arm = [this, flag] {
        // The flag is tested first because the lambda shares its ownership: after a stop it reads
        // false and `this` is not touched, even if the lease has been destroyed.
        if (flag->load() && running.load())
            armTimer();
    };
    if (options.executor)
        options.executor (std::move (arm));
    else
        juce::MessageManager::callAsync (std::move (arm));
}

void DeviceLease::notifyStatusChanged()
{
    std::function<void()> callback;
    {
        const juce::ScopedLock sl (lock);
        // Copied under the lock and called outside it, so the callback can be replaced meanwhile
        // and may take its time.
        callback = onStatusChanged;
    }
    if (callback)
        callback();
}

void DeviceLease::timerCallback()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (! running.load())
        return;

    bool changed = false;
    bool stopNow = false;
    juce::String logLine;
    {
        const juce::ScopedLock sl (lock);
        const auto nowNs = now();
        switch (stage)
        {
            // Nobody has claimed yet. With a grace of 10 s, an unclaimed lease enters the
            // reconnect grace at 10 s and expires at 20 s.
            case Stage::waitingForClaim:
                stage = Stage::reconnectGrace;
                present = false;
                graceStartedNs = nowNs;
                nextIntervalSeconds = options.graceSeconds;
                changed = true;
                break;

            case Stage::lossDetection:
                // A heartbeat may have arrived after the timer was armed; then only the rest of
                // its period is waited out.
                if (heartbeatSeen && secondsSince (lastHeartbeatNs, nowNs) < options.graceSeconds)
                    nextIntervalSeconds = juce::jmax (0.001, options.graceSeconds - secondsSince (lastHeartbeatNs, nowNs));
                else
                {
                    stage = Stage::reconnectGrace;
                    present = false;
                    graceStartedNs = nowNs;
                    nextIntervalSeconds = options.graceSeconds;
                    changed = true;
                }
                break;

            // The owner keeps its name during this stage, so its next heartbeat or its next
            // request through validate restores the lease.
            case Stage::reconnectGrace:
                if (graceStartedNs != 0 && secondsSince (graceStartedNs, nowNs) < options.graceSeconds)
                    nextIntervalSeconds = juce::jmax (0.001, options.graceSeconds - secondsSince (graceStartedNs, nowNs));
                else
                {
                    // Expiry forgets the owner, so the next device can claim at once. The socket
                    // thread keeps running, and an accepted claim arms the timer again.
                    owner.clear();
                    stage = Stage::expired;
                    present = false;
                    heartbeatSeen = false;
                    graceStartedNs = 0;
                    lastHeartbeatNs = 0;
                    changed = true;
                    stopNow = true;
                }
                break;

            case Stage::expired:
            default:
                stopNow = true;
                break;
        }
        // The line is composed under the lock, where stage and owner still match, and written
        // after it is released.
        if (changed)
            logLine = "timer: stage=" + stageNumber (stage) + " owner=" + shortOwner (owner);
    }

    // The timer is settled before the callback runs, so a callback that calls stop is not followed
    // by a new arm.
    if (stopNow)
        stopTimer();
    else
        armTimer();

    if (changed)
    {
        log (logLine);
        notifyStatusChanged();
    }
}

//---------------------------------------------------------------------------------------------
bool DeviceLease::validate (const juce::String& lifecycleId, juce::String& error)
{
    if (lifecycleId.isEmpty())
    {
        log ("validate refused: request names no owner");
        error = cannotReachText;
        return false;
    }

    bool revived = false;
    juce::String refusalLog;
    {
        const juce::ScopedLock sl (lock);
        const auto nowNs = now();
        // A request from the recorded owner counts as a heartbeat, but only in the reconnect
        // grace. During loss detection, requests do not extend the lease.
        if (owner.isNotEmpty() && owner == lifecycleId && stage == Stage::reconnectGrace)
        {
            stage = Stage::lossDetection;
            present = true;
            heartbeatSeen = true;
            lastHeartbeatNs = nowNs;
            graceStartedNs = 0;
            revived = true;
        }

        const double age = heartbeatSeen ? secondsSince (lastHeartbeatNs, nowNs) : 0.0;
        // The age is tested as well as the stage, because the timer may run late and leave a
        // lapsed lease in loss detection.
        if (owner.isNotEmpty() && stage == Stage::lossDetection && present && heartbeatSeen && age < options.graceSeconds)
        {
            if (owner != lifecycleId)
            {
                // A live lease held by another device gets its own message and no log line.
                // Nothing was revived on this path, since that needs a matching owner.
                error = anotherDeviceSentence;
                return false;
            }
        }
        else
        {
            // Built under the lock so that the logged values belong to the same moment as the
            // decision.
            refusalLog = "validate refused: owner=" + shortOwner (owner) + " requested=" + shortOwner (lifecycleId)
                         + " stage=" + stageNumber (stage) + " present=" + (present ? "1" : "0")
                         + " heartbeat=" + (heartbeatSeen ? "1" : "0") + " age=" + juce::String (age, 1);
        }
    }

    if (refusalLog.isNotEmpty())
    {
        log (refusalLog);
        error = cannotReachText;
        return false;
    }

    if (revived)
    {
        log ("validate revived the owner's lease from its request");
        // The timer was still counting towards expiry; this makes it count from the new heartbeat.
        requestGraceTimerArm();
        notifyStatusChanged();
    }
    return true;
}

DeviceLease::Snapshot DeviceLease::snapshot() const
{
    const juce::ScopedLock sl (lock);
    Snapshot snap;
    snap.owner = owner;
    snap.stage = stage;
    snap.present = present;
    // A value of -1 means no heartbeat is on record, as before the first claim or after expiry;
    // real ages are never below 0.
    snap.ageSeconds = heartbeatSeen ? juce::jmax (0.0, secondsSince (lastHeartbeatNs, now())) : -1.0;
    snap.generation = generation;
    return snap;
}
} // namespace vexmora::bridge
