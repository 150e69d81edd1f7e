#include "discovery/plugin-quarantine.h"
#include "support/test-support.h"

#include <gtest/gtest.h>

namespace
{
using vexmora::discovery::PluginQuarantine;
using vexmora::discovery::SkipReason;

// A quarantine file longer than the bound (not one we wrote) keeps its most recent locations,
// each once, with the fingerprint of its last line; the next change writes no more than the bound.
TEST (PluginQuarantine, AFileBeyondTheBoundKeepsItsMostRecentLocationsOnce)
{
    vexmora::test::TempFolder temp;
    const auto file = temp / "plugin-quarantine.txt";
    const int lines = (int) PluginQuarantine::maxEntries + 10;
    juce::String text;
    for (int i = 0; i < lines; ++i)
        text << "crashed\t" << i << "\t/p/" << i << "\r\n";
    text << "timedOut\t99\t/p/20\r\n"; // written again: it now counts among the most recent
    vexmora::test::writeText (file, text);

    PluginQuarantine quarantine;
    quarantine.setFile (file);
    const struct
    {
        int location;
        std::int64_t fingerprint;
        std::optional<SkipReason> reason;
    } cases[] = {
        { 0, 0, std::nullopt }, // among the oldest, dropped
        { 9, 9, std::nullopt },
        { 10, 10, SkipReason::crashed }, // the oldest kept
        { 20, 20, std::nullopt },        // its earlier line no longer counts
        { 20, 99, SkipReason::timedOut },
        { lines - 1, lines - 1, SkipReason::crashed },
    };
    for (const auto& c : cases)
        EXPECT_EQ (quarantine.find ("/p/" + juce::String (c.location), c.fingerprint), c.reason) << c.location << " " << c.fingerprint;

    quarantine.add ("/p/new", 7, SkipReason::crashed);
    juce::StringArray saved;
    saved.addLines (file.loadFileAsString());
    saved.removeEmptyStrings();
    ASSERT_EQ (saved.size(), (int) PluginQuarantine::maxEntries);
    EXPECT_EQ (saved[0], "crashed\t11\t/p/11");
    EXPECT_EQ (saved[saved.size() - 2], "timedOut\t99\t/p/20");
    EXPECT_EQ (saved[saved.size() - 1], "crashed\t7\t/p/new");
}
} // namespace
