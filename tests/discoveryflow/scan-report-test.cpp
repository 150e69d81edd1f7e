/*
 * Checks the text that ScanReport puts together for the log. The constructor writes the summary of
 * the pass and an entry for each record, and the later calls append to it, so the order of calls
 * is the order of the text. Where ALIGN ends up without an integration, the call also returns a
 * problem and an advice for the user. The wording and the line endings are compared exactly.
 */
#include "discoveryflow/scan-report.h"

#include <gtest/gtest.h>

namespace
{
using namespace vexmora::discovery;

// One supported ARA plug-in and one that crashed while it was inspected, so a report shows both
// kinds of entry.
std::vector<DiscoveryRecord> observed()
{
    DiscoveryRecord record;
    record.integrationId = "integration.synchroarts.vocalign-7.vst3";
    record.displayName = "VocAlign";
    record.manufacturer = "Synchro Arts";
    record.araCapable = true;
    record.state = vexmora::records::IntegrationState::supported;
    record.path = "/vst3/VocAlign.vst3";
    record.qualifiedVersion = "7.0.11";
    // Gets no name, manufacturer or ARA flag, so its entry reads "Unknown candidate", without the
    // "[ARA]" mark or a maker in brackets.
    DiscoveryRecord crashed;
    crashed.integrationId = "integration.vovious.vovious.vst3";
    crashed.state = vexmora::records::IntegrationState::loadFailed;
    crashed.skipReason = SkipReason::crashed;
    crashed.path = "/vst3/Vovious.vst3";
    return { record, crashed };
}

TEST (ScanReport, ListsWhatThePassObservedThenWhatAlignUses)
{
    // The arguments show up in the first lines: two records give 2 observations, of which 1 is
    // ARA-capable, and true with 3 gives "versioned cache hit" and "generation 3".
    vexmora::discoveryflow::ScanReport report (juce::String ("Storage: /s"), observed(), true, 3);
    report.trying (observed()[0]);
    report.fallbackDefault ("integration.synchroarts.vocalign-7.vst3");
    report.fallbackNotStored ("The default could not be saved.");
    // The whole text is compared, so the mix of "\r\n" and single "\n" line ends counts too. The
    // two fallback lines begin with their line break, because the line before them ends without
    // one.
    EXPECT_EQ (report.text(),
               "Storage: /s\r\n"
               "Explicit integration observations: 2\r\n"
               "ARA-capable observations: 1\r\n"
               "Discovery: versioned cache hit  generation 3\r\n"
               "[ARA] VocAlign  (Synchro Arts)  state=supported  id=integration.synchroarts.vocalign-7.vst3\r\n"
               "       /vst3/VocAlign.vst3\r\n"
               "      Unknown candidate  state=loadFailed  id=integration.vovious.vovious.vst3  skipped=crashed\r\n"
               "       /vst3/Vovious.vst3\r\n"
               "\r\n--- ARA factory ---\r\n"
               "Deferred until a complete Guide and Dub session requires the selected integration.\n"
               "Trying: VocAlign\r\n"
               "Identity: integration.synchroarts.vocalign-7.vst3  version=7.0.11\r\n"
               "Factory/document/instance: deferred until Guide + Dub."
               "\r\nSaved ALIGN default was unavailable; using the qualified fallback integration.synchroarts.vocalign-7.vst3 for new sessions."
               "\r\nCould not persist the fallback default: The default could not be saved.");

    // Without a storage text the report begins directly with the number of observations, and false
    // gives "bounded scan" in place of the cache hit.
    vexmora::discoveryflow::ScanReport bare (std::nullopt, {}, false, 1);
    EXPECT_TRUE (bare.text().startsWith ("Explicit integration observations: 0\r\n"));
    EXPECT_TRUE (bare.text().contains ("Discovery: bounded scan  generation 1\r\n"));
}

TEST (ScanReport, WithoutAnActiveAlignIntegrationItNamesTheProblemByState)
{
    struct Case
    {
        vexmora::records::IntegrationState state;
        const char* line;
        const char* problem;
    };
    // The version and the detail passed below are the same for each row, but the expected lines
    // show "6.1" only for an unsupported version and "why" only for an unqualified candidate.
    const Case cases[] = {
        { vexmora::records::IntegrationState::unsupportedVersion, "A VocAlign installation was detected, but version 6.1 is not qualified for this build.\n",
          "VocAlign version is not supported" },
        { vexmora::records::IntegrationState::loadFailed, "The selected VocAlign candidate could not be loaded.\n", "VocAlign could not be loaded" },
        { vexmora::records::IntegrationState::detectedUnqualified, "An ARA candidate was detected but is not in the explicit V05 catalog.\nwhy",
          "The detected ARA integration is not qualified" },
        { vexmora::records::IntegrationState::notDetected, "No qualified VocAlign (ARA) VST3 was found.\n", "VocAlign was not found" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (vexmora::records::integrationStateName (c.state));
        vexmora::discoveryflow::ScanReport report (std::nullopt, {}, false, 1);
        // The text so far is kept so that its length can be cut off afterwards, which leaves just
        // what noActiveIntegration() added.
        const auto before = report.text();
        const auto problem = report.noActiveIntegration (c.state, "6.1", "why");
        EXPECT_EQ (problem.problem, c.problem);
        EXPECT_TRUE (problem.advice.endsWith ("Search for Plug-Ins.")) << problem.advice;
        const auto added = report.text().substring (before.length());
        EXPECT_TRUE (added.startsWith (c.line)) << added;
        // The closing remark about unrelated bundles follows whatever the state is.
        EXPECT_TRUE (added.endsWith ("\r\nUnrelated VST3 bundles are not scanned because arbitrary plugin loading is unsafe.")) << added;
    }

    vexmora::discoveryflow::ScanReport report (std::nullopt, {}, false, 1);
    // The adapter's reason is used twice: unchanged as the advice for the user, and at the end of
    // the line added to the report.
    const auto rejected = report.selectionRejected ("no factory");
    EXPECT_EQ (rejected.problem, "The selected ALIGN integration is not ready");
    EXPECT_EQ (rejected.advice, "no factory");
    EXPECT_TRUE (report.text().endsWith ("\nThe selected integration was rejected by the ALIGN adapter: no factory"));
}
} // namespace
