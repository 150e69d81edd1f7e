#pragma once

#include "discovery/module-identity.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>

// The desktop side of the probe protocol: runs the probe program on one bundle in a child
// process and reads the identity from the last marked line of its standard output.
//
// Threads: a run blocks for up to the time limit, so in the desktop program it runs on the scan
// thread or a search pool thread, never on the message thread; runs on several threads at once
// are independent.
// The probe program file is behind a lock: any thread may read or set it.
namespace vexmora::discovery::plugins
{
inline constexpr const char* probeMarker = "VEXMORA-PROBE ";
inline constexpr int probeTimeLimitMs = 10000;

// How long a probe child may take before it counts as hanging: one limit for every module, or
// the one forModule gives a module when it is set (tests give a module built to hang a short
// limit and the others a generous one, so that a busy machine's late answers stay answers).
// forModule is called on the probing threads.
struct ProbeTimeLimit
{
    int milliseconds = probeTimeLimitMs;
    std::function<int (const juce::String& modulePath)> forModule;

    int limitFor (const juce::String& modulePath) const { return forModule ? forModule (modulePath) : milliseconds; }
};

// The probe program's exit codes, shared by both ends of the protocol.
enum class ProbeExitCode : int
{
    identity = 0,   // the marked identity line was printed
    noIdentity = 2, // the module could not be loaded or had no factory; nothing printed
    usage = 64      // no argument; a usage line went to standard error
};

enum class ProbeOutcome
{
    identity,         // exit code 0 and a marked JSON object
    noIdentity,       // exit code 2: the module could not be loaded or had no factory
    crashed,          // ended by a signal, another exit code, or 0 without a readable marker
    timedOut,         // still running at the limit; killed
    probeUnavailable, // the probe program itself could not be started: not the plug-in's fault
    cancelled         // the caller stopped it (shutdown): says nothing about the plug-in
};

// The result of one run: a plain value.
struct ProbeRun
{
    ProbeOutcome outcome = ProbeOutcome::probeUnavailable;
    std::optional<ModuleIdentity> identity;
    juce::String detail;     // what happened, for the log
    bool askedTwice = false; // the first child ended without an answer; detail tells both ends

    // The plug-in took the probe down or held it: remember the path and skip it next time.
    bool blamesModule() const { return outcome == ProbeOutcome::crashed || outcome == ProbeOutcome::timedOut; }
};

// Runs probeProgram with the one argument modulePath and applies the protocol's exit-code rules;
// a child that crashed is run once more (askedTwice). A set cancel flag kills the child at once.
ProbeRun runProbe (const juce::File& probeProgram, const juce::String& modulePath, int timeLimitMs = probeTimeLimitMs,
                   const std::atomic<bool>* cancel = nullptr);

// runProbe with probeProgramFile(); crashed is set only when the module is to blame, never
// when the probe program is missing or cannot be started.
std::optional<ModuleIdentity> runProbeProcess (const juce::String& modulePath, bool& crashed);

// The identity on the last line that starts with the marker; absent when there is none or its
// JSON is not an object.
std::optional<ModuleIdentity> parseProbeOutput (const std::string& output);

// The process-wide probe program file: empty until set, set once at start-up.
juce::File probeProgramFile();
void setProbeProgramFile (const juce::File& file);

// "Vexmora Plug-in Probe" here, "Vexmora Plug-in Probe.exe" in the Windows build.
juce::String probeProgramFileName (ModulePlatform platform);
// The probe program beside the running executable.
juce::File defaultProbeProgramFile();
} // namespace vexmora::discovery::plugins
