// Live's device loaded again while an ALIGN Commit waits for Live: device A asked Live to
// replace the Dub, device B takes the lease, and A's late report arrives. A verified report
// leaves nothing uncertain; any other end keeps ALIGN uncertain, because the replacement's
// device went while Live owed its result.

#include "real-program-support.h"

#include "support/child-program.h"

using namespace alignflow_test;

namespace
{
struct TakeoverCase
{
    const char* name;
    const char* misbehave;   // Live's part for A's Commit, reported once B holds the lease
    bool verified;           // A's report verifies
    const char* resultError; // the report's error when it does not
};

const TakeoverCase takeoverCases[] = {
    { "LateReportVerified", "report-late", true, "" },
    { "LateReportUnchanged", "refuse-late", false,
      "Live was left unchanged because the Dub replacement could not be verified. Restart Vexmora before trying again." },
};

void PrintTo (const TakeoverCase& c, std::ostream* out) { *out << c.name; }

struct AlignTakeover : ::testing::TestWithParam<TakeoverCase>, AlignDeviceRuns
{};

TEST_P (AlignTakeover, OnlyAVerifiedReportLeavesAlignFreeForTheNewDevice)
{
    const auto& c = GetParam();
    writeSet (1);
    generousLeaseGrace = false;
    ASSERT_TRUE (startProgram ({}, "device-A"));

    // A's report waits for B's takeover however long a busy machine takes to start B.
    const auto takenOver = scratch.path().getChildFile ("taken-over");
    auto args = deviceArgs (portBase, "device-A", 120000);
    args.addArray ({ "--late-until", takenOver.getFullPathName(), "ping", "set", setFile().getFullPathName() });
    args.addArray (selectAndAlign (1));
    args.addArray ({ "misbehave", c.misbehave, "commit-captured" });
    vexmora::test::ChildProgram deviceA;
    ASSERT_TRUE (deviceA.start (args));
    // "applying": Live has been asked and the report is on its way.
    ASSERT_TRUE (waitUntil ([&] { return storageRoot().getChildFile ("sessions/s1-device-A/recovery.json").loadFileAsString().contains ("pendingCommit"); },
                            vexmora::test::generousWaitMs))
        << logText();
    const auto tookOver = takeLeaseOver ("device-B");
    takenOver.create(); // A's report goes now, also when the takeover failed
    ASSERT_TRUE (tookOver);

    const auto output = deviceA.outputAtEnd();
    juce::var result;
    for (const auto& line : juce::StringArray::fromLines (output))
        if (line.startsWith ("tcp: ") && line.contains ("\"commitResult\""))
            result = juce::JSON::parse (line.fromFirstOccurrenceOf ("tcp: ", false, false));
    ASSERT_TRUE (result.isObject()) << output;
    EXPECT_EQ ((bool) result["ok"], c.verified) << output << logText();
    EXPECT_EQ (result[c.verified ? "message" : "error"].toString(), c.verified ? juce::String ("Committed and verified in Live.") : juce::String (c.resultError));

    // B, the device Live now has, sets its clips and aligns.
    const auto replies = run (selectAndAlign (1));
    const auto align = last (replies, "align");
    EXPECT_EQ ((bool) align["ok"], c.verified) << lastOutput << logText();
    EXPECT_EQ (align["error"].toString(),
               c.verified ? juce::String() : juce::String ("ALIGN recovery is uncertain. Check the Dubs in Live, then use Troubleshooting > Clear unfinished changes."))
        << lastOutput;

    program->terminate();
    EXPECT_EQ (program->waitForExit (vexmora::test::generousWaitMs), 0) << logText();
}

INSTANTIATE_TEST_SUITE_P (Reports, AlignTakeover, ::testing::ValuesIn (takeoverCases),
                          [] (const ::testing::TestParamInfo<TakeoverCase>& testCase) { return std::string (testCase.param.name); });
} // namespace
