/*
 * Writes the plain-text log of one discovery pass and words the advice that goes with it.
 * Construction lays down the counts, an entry per record and the closing factory section; later
 * calls append to the same string, so the log reads in the order they are made. The calls that
 * report a failure also return a problem for the user, which keeps the log text and the advice for
 * one outcome side by side. No call checks what came before it: the caller picks those that fit
 * the outcome.
 */
#include "discoveryflow/scan-report.h"

#include "discoveryflow/record-helpers.h"
#include "discovery/plugin-safety.h"

#include <algorithm>

namespace vexmora::discoveryflow
{
namespace
{
using namespace vexmora::discovery;
using namespace vexmora::discoveryflow;

juce::String crlf (const juce::String& text)
{
    return text + "\r\n";
}
} // namespace

ScanReport::ScanReport (const std::optional<juce::String>& inventory, const std::vector<DiscoveryRecord>& records, bool usedCache,
                        std::uint64_t generation)
{
    // Without an inventory the report opens directly with the observation count.
    if (inventory)
        report << *inventory << "\r\n";
    report << crlf ("Explicit integration observations: " + juce::String ((int) records.size()));
    report << crlf ("ARA-capable observations: "
                    + juce::String ((int) std::count_if (records.begin(), records.end(), [] (const DiscoveryRecord& r) { return r.araCapable; })));
    report << crlf ("Discovery: " + juce::String (usedCache ? "versioned cache hit" : "bounded scan") + "  generation "
                    + juce::String ((juce::int64) generation));
    for (const auto& r : records)
    {
        // Both prefixes are six characters wide, so the names line up whether or not a record is
        // ARA-capable.
        juce::String line = r.araCapable ? "[ARA] " : "      ";
        line << (r.displayName.isNotEmpty() ? r.displayName : juce::String ("Unknown candidate"));
        if (r.manufacturer.isNotEmpty())
            line << "  (" << r.manufacturer << ")";
        line << "  state=" << records::integrationStateName (r.state) << "  id=" << idOf (r);
        // A reason appears only for a skipped record; the path then follows on a line of its own,
        // indented below the entry.
        if (r.skipReason != SkipReason::none)
            line << "  skipped=" << skipReasonName (r.skipReason);
        report << crlf (line) << crlf ("       " + r.path);
    }
    report << "\r\n--- ARA factory ---\r\nDeferred until a complete Guide and Dub session requires the selected integration.\n";
}

void ScanReport::sessionPreserved()
{
    // The break goes in front because the text so far may end without one, as it does after
    // trying.
    report << "\nA scan found a different qualified default, but the active ALIGN session was preserved.";
}

ScanReport::AlignProblem ScanReport::selectionRejected (const juce::String& error)
{
    report << "\nThe selected integration was rejected by the ALIGN adapter: " << error;
    // The adapter's error serves unchanged as the advice, and no plug-in is named.
    return { "The selected ALIGN integration is not ready", error, {} };
}

void ScanReport::trying (const DiscoveryRecord& active)
{
    report << crlf ("Trying: " + active.displayName) << crlf ("Identity: " + idOf (active) + "  version=" + versionTextOf (active))
           << "Factory/document/instance: deferred until Guide + Dub.";
}

void ScanReport::fallbackDefault (const juce::String& id)
{
    report << "\r\nSaved ALIGN default was unavailable; using the qualified fallback " << id << " for new sessions.";
}

void ScanReport::fallbackNotStored (const juce::String& error)
{
    report << "\r\nCould not persist the fallback default: " << error;
}

// Turns the state into log text and a matching problem. The version is used only for
// unsupportedVersion and the failure text only for detectedUnqualified; in other states both
// arguments are ignored.
ScanReport::AlignProblem ScanReport::noActiveIntegration (records::IntegrationState state, const juce::String& version, const juce::String& failure)
{
    ScanReport::AlignProblem problem;
    // The sentences name the controls the Plug-Ins page has.
    switch (state)
    {
        case records::IntegrationState::unsupportedVersion:
            report << "A VocAlign installation was detected, but version " << version << " is not qualified for this build.\n"
                   << "Use a recorded qualified version or see the Plug-Ins page for recovery details.";
            problem = { "VocAlign version is not supported",
                        "This VocAlign version has not been tested with Vexmora. Install a qualified version, then press Search for Plug-Ins.", "VocAlign" };
            break;
        case records::IntegrationState::loadFailed:
            report << "The selected VocAlign candidate could not be loaded.\n"
                   << "Press Search for Plug-Ins after checking the installation.";
            problem = { "VocAlign could not be loaded",
                        "VocAlign was found but could not be started. Check the installation, then press Search for Plug-Ins.", "VocAlign" };
            break;
        case records::IntegrationState::detectedUnqualified:
            report << "An ARA candidate was detected but is not in the explicit V05 catalog.\n"
                   << failure;
            // The plug-in name stays empty here: what was detected is some ARA candidate outside
            // the catalog, not necessarily VocAlign.
            problem = { "The detected ARA integration is not qualified", "Install a qualified VocAlign edition, then press Search for Plug-Ins.", {} };
            break;
        case records::IntegrationState::none:
        case records::IntegrationState::notDetected:
        case records::IntegrationState::supported:
        case records::IntegrationState::experimental:
        case records::IntegrationState::ready:
        // Even supported and ready end here: when no integration is active, they are reported to
        // the user as not found.
        default:
            report << "No qualified VocAlign (ARA) VST3 was found.\n"
                   << "Install VocAlign under the standard VST3 location or use Change location on the Plug-Ins page.";
            problem = { "VocAlign was not found", "Vexmora needs a qualified VocAlign VST3. Install it, then press Search for Plug-Ins.", "VocAlign" };
            break;
    }
    // Added after the switch, so it closes the report whichever case ran.
    report << "\r\nUnrelated VST3 bundles are not scanned because arbitrary plugin loading is unsafe.";
    return problem;
}
} // namespace vexmora::discoveryflow
