/*
 * Checks the text a user can hand over for support: the status block built from runtime state, the
 * rule that turns lease ownership and stage into "claimed", and the report copied from the
 * activity log. The first two run over tables of cases. The last appends raw log lines, copies
 * them through a fake clipboard and compares the copy, the returned text and the separately
 * sanitised log.
 */
#include "core/version.h"
#include "shell/activity-log.h"
#include "shell/diagnostics-sanitizer.h"
#include "shell/diagnostics-summary.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
TEST (DiagnosticsSummary, RuntimeStatusBlock)
{
    struct BlockCase
    {
        std::string lifecycle;
        std::uint64_t revision;
        bool claimed;
        const char* expected; // after the "Platform <version>" line
    };
    // The largest 64-bit revision must print as an unsigned decimal; passed through a signed type
    // it would come out as -1.
    const BlockCase cases[] = {
        { "runtime-unstarted", 0, false, "\nProtocol 1\nRuntime lifecycle runtime-unstarted\nState revision 0\nDevice waiting" },
        { "helper-7f3a", 42, true, "\nProtocol 1\nRuntime lifecycle helper-7f3a\nState revision 42\nDevice claimed" },
        { "h", std::numeric_limits<std::uint64_t>::max(), true,
          "\nProtocol 1\nRuntime lifecycle h\nState revision 18446744073709551615\nDevice claimed" },
    };
    for (const auto& c : cases)
    {
        vexmora::shell::RuntimeStatusLines status;
        status.lifecycleId = c.lifecycle;
        status.revision = c.revision;
        status.deviceClaimed = c.claimed;
        // The version is read at run time, so a new version leaves the table valid. All that
        // follows must match exactly, with no newline after the device line.
        EXPECT_EQ (vexmora::shell::runtimeStatusBlock (status), "Platform " + juce::String (vexmora::core::versionText()) + c.expected) << c.lifecycle;
    }
}

TEST (DiagnosticsSummary, DeviceIsClaimedOnlyWithAnOwnerInALiveStage)
{
    using vexmora::bridge::LeaseStage;
    struct LeaseCase
    {
        bool owner;
        LeaseStage stage;
        bool claimed;
    };
    // Lease stage and ownership both count: lossDetection is claimed with an owner and unclaimed
    // without one.
    const LeaseCase cases[] = {
        { false, LeaseStage::lossDetection, false },
        { true, LeaseStage::waitingForClaim, false },
        { true, LeaseStage::lossDetection, true },
        { true, LeaseStage::reconnectGrace, true },
        { true, LeaseStage::expired, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (vexmora::shell::leaseIsClaimed (c.owner, c.stage), c.claimed) << c.owner << " stage " << static_cast<int> (c.stage);
}

struct FakeClipboard : vexmora::shell::ClipboardSink
{
    juce::StringArray copies;
    void copyText (const juce::String& text) override { copies.add (text); }
};

TEST (DiagnosticsSummary, SupportReportIsTheSanitisedLogAndNothingElse)
{
    vexmora::shell::ActivityLog log;
    log.append ("Live bridge listening on 127.0.0.1:47150");
    log.append ("\n\n--- Live bridge ---\nSession: Qz Night Mix");
    log.append ("\nGuide: Lead on \"Vox\" @ 1.00 beats, 2.00 beats long [lead.wav]");
    log.append ("\nCould not find Dub file: /home/qzuser/Takes/dub.wav");

    FakeClipboard clipboard;
    const auto report = vexmora::shell::copySupportReport (log, clipboard);
    ASSERT_EQ (clipboard.copies.size(), 1);
    EXPECT_EQ (clipboard.copies[0], report);
    // The log's own square brackets stay around the audio placeholder, hence the double pair. The
    // loopback address and beat positions pass through unchanged.
    EXPECT_EQ (report, "Live bridge listening on 127.0.0.1:47150\n\n--- Live bridge ---\nSession: [SET_1]"
                       "\nGuide: [CLIP_1] on \"[TRACK_1]\" @ 1.00 beats, 2.00 beats long [[AUDIO_1]]"
                       "\nCould not find Dub file: [PATH_1]");
    // The report, the window and the technical details show the same text for the same log.
    EXPECT_EQ (vexmora::shell::sanitizedActivityLog (log), report);

    vexmora::shell::ActivityLog empty;
    EXPECT_EQ (vexmora::shell::copySupportReport (empty, clipboard), juce::String());
    EXPECT_EQ (clipboard.copies[1], juce::String());
}
} // namespace
