// The README's walkthroughs, played as written by scripts/walkthroughs against the programs of
// this build, on ports and a lock of their own, so they run beside a real Vexmora and other tests.

#include "support/program-instance.h"
#include "support/test-support.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace
{
class Walkthroughs : public ::testing::TestWithParam<const char*>
{
};

TEST_P (Walkthroughs, HoldAsTheReadmeSays)
{
    vexmora::test::ScopedHome home; // the script makes its own; nothing may reach the real one
    const int ports = vexmora::test::findFreePortBase();
    ASSERT_NE (ports, 0);
    const auto transcript = home.home().getChildFile ("transcript.txt");
    const juce::String part (GetParam());
    // Device runs follow each other at a reader's pace, which a busy machine can stretch past the
    // lease's 3 s grace; the grace is not what these walkthroughs check.
    const auto command = "VEXMORA_TEST_LEASE_GRACE_MS=10000 VEXMORA_PORT_BASE=" + juce::String (ports) + " VEXMORA_INSTANCE=walkthroughs-" + part + "-"
                         + juce::String (::getpid()) + " bash "
                         + juce::File (VEXMORA_SOURCE_DIR).getChildFile ("scripts/walkthroughs").getFullPathName().quoted()
                         + " --part " + part + " " + vexmora::test::buildFolder().getFullPathName().quoted() + " >"
                         + transcript.getFullPathName().quoted() + " 2>&1";
    const int status = std::system (command.toRawUTF8());
    const auto text = transcript.loadFileAsString();
    EXPECT_EQ (status, 0) << text;
    EXPECT_TRUE (text.contains ("every check held")) << text;
    EXPECT_FALSE (text.contains ("FAIL")) << text;
}

INSTANTIATE_TEST_SUITE_P (Readme, Walkthroughs, ::testing::Values ("walkthroughs", "claims"),
                          [] (const ::testing::TestParamInfo<const char*>& testCase) { return std::string (testCase.param); });
} // namespace
