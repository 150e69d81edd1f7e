#pragma once

#include "bridge/bridge-records.h"
#include "discovery/integration-codes.h"

#include <juce_core/juce_core.h>

#include <atomic>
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
};

// "unavailable", "starting", "ready", "degraded", "failed", "hidden"; anything else "unknown".
juce::String moduleStateName (int state);
// "starting", "ready", "degraded", "disconnected", "shuttingDown", "stopped"; else "unknown".
juce::String connectionStateName (int state);
