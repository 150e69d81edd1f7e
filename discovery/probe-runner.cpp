/*
 * Starts the probe program as a child process for one module path and turns the way the child
 * ended, plus what it printed, into a ProbeRun. runProbe calls runProbeOnce, which maps outcome
 * and exit code and gives the output to parseProbeOutput only for exit code 0; a crashed first run
 * leads to a second. The program's path is the only state shared between calls: it sits behind a
 * mutex and has to be set before runProbeProcess, which reads it from there.
 */
#include "discovery/probe-runner.h"

#include "core/plain-text.h"
#include "platform/child-process.h"

#include <cstring>
#include <mutex>

namespace vexmora::discovery::plugins
{
namespace
{
std::mutex probeProgramLock;
// Hands out a reference to the shared value, so a caller must hold probeProgramLock for as long as
// it uses that reference.
juce::File& probeProgramValue()
{
    static juce::File value;
    return value;
}

juce::String describeExit (const platform::ChildRunResult& run)
{
    switch (run.outcome)
    {
        case platform::ChildOutcome::exited: return "exit code " + juce::String (run.exitCode);
        case platform::ChildOutcome::signalled: return "ended by signal " + juce::String (run.signal);
        case platform::ChildOutcome::timedOut: return "killed at the time limit";
        case platform::ChildOutcome::failedToStart: return run.error;
        case platform::ChildOutcome::cancelled: return "stopped: Vexmora is closing";
    }
    return {};
}
} // namespace

std::optional<ModuleIdentity> parseProbeOutput (const std::string& output)
{
    // Searched as bytes: a module may print anything, only the chosen line is decoded.
    const auto markerLength = std::strlen (probeMarker);
    std::optional<std::string> lastLine;
    size_t start = 0;
    // The bound is <= because compare accepts a position equal to the size but throws beyond it.
    // With "hi\nVEXMORA-PROBE {}\n" (20 bytes) the lines start at 0, 3 and 20: the second matches
    // the 14-byte marker and leaves "{}", the empty third matches nothing, and start becomes 21,
    // which ends the loop.
    while (start <= output.size())
    {
        auto end = output.find ('\n', start);
        if (end == std::string::npos)
            end = output.size();
        if (output.compare (start, markerLength, probeMarker) == 0 && end - start >= markerLength)
            lastLine = output.substr (start + markerLength, end - start - markerLength);
        start = end + 1;
    }

    // Invalid UTF-8 on the chosen line means no identity; an earlier marked line is not tried in
    // its place.
    if (! lastLine || ! juce::CharPointer_UTF8::isValidString (lastLine->data(), (int) lastLine->size()))
        return std::nullopt;

    const auto json = core::text::trimmed (juce::String::fromUTF8 (lastLine->data(), (int) lastLine->size()));
    const auto parsed = parseBoundedJson (json);
    if (parsed.getDynamicObject() == nullptr) // arrays count as objects to the framework
        return std::nullopt;
    return identityFromJson (parsed);
}

namespace
{
ProbeRun runProbeOnce (const juce::File& probeProgram, const juce::String& modulePath, int timeLimitMs,
                       const std::atomic<bool>* cancel)
{
    ProbeRun result;
    platform::ChildRunOptions options;
    options.timeLimitMs = timeLimitMs;
    options.cancel = cancel;
    options.namesStarter = true; // a probe never outlives the process that asked for it
    const auto run = platform::runChildProcess ({ probeProgram.getFullPathName(), modulePath }, options);
    // Set before the switch so that each early return below already carries its explanation.
    result.detail = describeExit (run);

    switch (run.outcome)
    {
        case platform::ChildOutcome::failedToStart:
            result.outcome = ProbeOutcome::probeUnavailable;
            return result;
        case platform::ChildOutcome::cancelled:
            result.outcome = ProbeOutcome::cancelled;
            return result;
        case platform::ChildOutcome::timedOut:
            result.outcome = ProbeOutcome::timedOut;
            return result;
        case platform::ChildOutcome::signalled:
            result.outcome = ProbeOutcome::crashed;
            return result;
        case platform::ChildOutcome::exited:
            break;
    }

    if (run.exitCode == static_cast<int> (ProbeExitCode::noIdentity))
    {
        result.outcome = ProbeOutcome::noIdentity;
        return result;
    }
    if (run.exitCode == static_cast<int> (ProbeExitCode::identity))
    {
        result.identity = parseProbeOutput (run.output);
        if (result.identity)
        {
            result.outcome = ProbeOutcome::identity;
            return result;
        }
        // Replaces the plain "exit code 0", which would read like a success in the log.
        result.detail = "exit code 0 without a readable identity line";
    }
    // Reached by exit code 0 without an identity and by any code other than 0 and 2, so the usage
    // code 64 also counts as a crash.
    result.outcome = ProbeOutcome::crashed;
    return result;
}
} // namespace

ProbeRun runProbe (const juce::File& probeProgram, const juce::String& modulePath, int timeLimitMs,
                   const std::atomic<bool>* cancel)
{
    // A child that ends without an answer may never have reached the module: the system can end a
    // new process before its first line runs (a DLL that fails to initialise, Wine's loader). The
    // module is blamed only when a second child ends so too; a hang is not waited out twice.
    auto run = runProbeOnce (probeProgram, modulePath, timeLimitMs, cancel);
    if (run.outcome != ProbeOutcome::crashed)
        return run;
    auto again = runProbeOnce (probeProgram, modulePath, timeLimitMs, cancel);
    // The second run's outcome stands, even when it is a success; only the text keeps both ends,
    // for example "exit code 3, then ended by signal 11".
    again.detail = run.detail + ", then " + again.detail;
    again.askedTwice = true;
    return again;
}

std::optional<ModuleIdentity> runProbeProcess (const juce::String& modulePath, bool& crashed)
{
    // probeProgramFile returns a copy and releases its lock before the child starts, so a slow
    // probe does not block other threads that want the path.
    const auto run = runProbe (probeProgramFile(), modulePath);
    // True for a timeout as well as a crash, since blamesModule covers both.
    crashed = run.blamesModule();
    return run.identity;
}

juce::File probeProgramFile()
{
    std::lock_guard<std::mutex> lock (probeProgramLock);
    return probeProgramValue();
}

void setProbeProgramFile (const juce::File& file)
{
    std::lock_guard<std::mutex> lock (probeProgramLock);
    probeProgramValue() = file;
}

juce::String probeProgramFileName (ModulePlatform platform)
{
    return platform == ModulePlatform::windowsX64 ? "Vexmora Plug-in Probe.exe" : "Vexmora Plug-in Probe";
}

juce::File defaultProbeProgramFile()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile)
        .getSiblingFile (probeProgramFileName (thisModulePlatform()));
}
} // namespace vexmora::discovery::plugins
