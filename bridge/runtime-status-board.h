#pragma once

#include "records/bridge-records.h"
#include "records/integration-codes.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace vexmora::bridge
{
// The connection to the Live device as every reply reports it.
enum class ConnectionState : std::uint8_t
{
    starting = 0,
    ready = 1,
    degraded = 2,
    disconnected = 3,
    shuttingDown = 4,
    stopped = 5,
};

// The state of one product (2 has no meaning and reads "unknown").
enum class ModuleState : std::uint8_t
{
    unavailable = 0,
    starting = 1,
    ready = 3,
    degraded = 4,
    failed = 5,
    hidden = 6,
};

// "unavailable", "starting", "ready", "degraded", "failed", "hidden"; anything else "unknown".
juce::String moduleStateName (ModuleState state);
// "starting", "ready", "degraded", "disconnected", "shuttingDown", "stopped"; else "unknown".
juce::String connectionStateName (ConnectionState state);

constexpr const char* runtimeIdentity = "vexmora.runtime";
constexpr const char* launcherIdentity = "vexmora.m4l.launcher";
constexpr const char* unstartedLifecycleId = "runtime-unstarted";

// The runtime status that every reply reports: the board (lifecycle id, revision, connection,
// the two products, the lease) under its own mutex, and beside it the EDIT flags and the update
// notice, which do not count as changes of the board.
//
// Threads: every member may be called from any thread. The mutex is held only while the board
// is copied or updated; nothing else runs under it.
class RuntimeStatusBoard
{
public:
    // One product as the board reports it.
    struct Module
    {
        records::ProductKind product = records::ProductKind::align;
        std::string name;
        ModuleState state = ModuleState::unavailable;
        records::IntegrationCompatibility compatibility = records::IntegrationCompatibility::compatible;
        std::string integrationId;
        std::string integrationVersion;
        std::string defaultIntegrationId;
        records::IntegrationState integrationState = records::IntegrationState::none;
        std::string problem;

        bool operator== (const Module& other) const;
        bool operator!= (const Module& other) const { return ! operator== (other); }

        static Module alignDefaults();
        static Module editDefaults();
    };

    // The device lease as the board reports it.
    struct Lease
    {
        bool devicePresent = false;
        std::string ownerLifecycleId;
        std::string runtimeLifecycleId;
        juce::int64 generation = 0;

        bool operator== (const Lease& other) const;
        bool operator!= (const Lease& other) const { return ! operator== (other); }
    };

    // The whole board, as snapshot copies it.
    struct Status
    {
        std::string lifecycleId;
        std::uint64_t revision = 0;
        ConnectionState connection = ConnectionState::starting;
        Module align = Module::alignDefaults();
        Module edit = Module::editDefaults();
        Lease lease;
    };

    RuntimeStatusBoard();

    RuntimeStatusBoard (const RuntimeStatusBoard&) = delete;
    RuntimeStatusBoard& operator= (const RuntimeStatusBoard&) = delete;

    // Replaces the board by a fresh one for this lifecycle id. Starting at another revision
    // than 0 lets a test reach the revision's ceiling.
    void resetRuntimeStatus (const juce::String& lifecycleId, std::uint64_t firstRevision = 0);

    // A copy of the board taken under the mutex.
    Status snapshot() const;

    // Writes the runtime fields of a reply from a copy of the board, the EDIT flags and the
    // update notice.
    void fillRuntimeFields (records::CommandResponse& reply) const;

    // Each setter raises the revision only when it changes something on the board.
    void setConnectionState (ConnectionState state);
    void setAlignIntegrationStatus (const juce::String& integrationId, const juce::String& version,
                                    records::IntegrationState state,
                                    records::IntegrationCompatibility compatibility,
                                    const juce::String& message);
    void setEditIntegrationStatus (const juce::String& integrationId, const juce::String& version,
                                   records::IntegrationState state,
                                   records::IntegrationCompatibility compatibility,
                                   const juce::String& message);
    void setModuleDetail (records::ProductKind product, const juce::String& defaultIntegrationId);
    void setLeaseStatus (const juce::String& owner, bool devicePresent, juce::int64 generation);

    // Beside the board: neither touches the revision.
    void setEditFlags (bool active, bool connected, bool missing);
    void setUpdateVersion (const juce::String& text);

private:
    void setIntegrationStatus (records::ProductKind product, const juce::String& integrationId, const juce::String& version,
                               records::IntegrationState state,
                               records::IntegrationCompatibility compatibility,
                               const juce::String& message);
    Module& moduleLocked (records::ProductKind product);
    // Stores a changed module record and raises the revision; the caller holds the mutex.
    void storeModuleLocked (records::ProductKind product, const Module& record);
    void bumpRevisionLocked();

    mutable std::mutex statusMutex;
    Status runtimeStatus;

    std::atomic<bool> editSessionActive { false };
    std::atomic<bool> editBridgeConnected { false };
    std::atomic<bool> editBridgeMissing { false };

    mutable juce::CriticalSection updateLock;
    juce::String updateText;
};
} // namespace vexmora::bridge
