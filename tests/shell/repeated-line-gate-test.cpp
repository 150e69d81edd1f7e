#include "shell/repeated-line-gate.h"

#include <gtest/gtest.h>

namespace
{
struct Collected
{
    juce::StringArray lines;
    juce::Array<juce::int64> times;
    vexmora::shell::RepeatedLineGate::Sink sink()
    {
        return [this] (const juce::String& line, juce::Time when) {
            lines.add (line);
            times.add (when.toMilliseconds());
        };
    }
};

juce::Time at (juce::int64 ms) { return juce::Time (1700000000000 + ms); }
} // namespace

TEST (RepeatedLineGate, AFloodOfLikeLinesBecomesABurstAndOneCountedLine)
{
    Collected out;
    vexmora::shell::RepeatedLineGate gate (out.sink(), { 3, 1000 });
    for (int i = 0; i < 500; ++i)
        gate.note ("UDP packet had no JSON (" + juce::String (i) + " bytes).", at (i));
    gate.note ("Refused a request: Invalid JSON.", at (600)); // another kind has its own burst
    EXPECT_EQ (out.lines.size(), 4);
    EXPECT_EQ (out.lines[0], juce::String ("UDP packet had no JSON (0 bytes)."));
    EXPECT_EQ (out.times[2], at (2).toMilliseconds()); // each line keeps the time it happened

    // The window ends: one line counts what was left out, stamped with the last of them.
    gate.flush (at (1000));
    ASSERT_EQ (out.lines.size(), 5);
    EXPECT_EQ (out.lines[4], juce::String ("497 more lines like \"UDP packet had no JSON (499 bytes).\" within 1.0 s were counted, not logged."));
    EXPECT_EQ (out.times[4], at (499).toMilliseconds());

    // A new window lets a burst through again.
    gate.note ("UDP packet had no JSON (7 bytes).", at (1500));
    EXPECT_EQ (out.lines.size(), 6);
}

TEST (RepeatedLineGate, FlushAllReportsUnfinishedWindowsAndDistinctKindsStayBounded)
{
    Collected out;
    vexmora::shell::RepeatedLineGate gate (out.sink(), { 1, 60000 });
    gate.note ("ping from Live", at (0));
    gate.note ("ping from Live", at (1));
    // Many distinct kinds within one window share a window once there are too many.
    for (int i = 0; i < 1000; ++i)
        gate.note ("Refused " + juce::String::charToString ((juce::juce_wchar) ('a' + i % 26)) + juce::String::charToString ((juce::juce_wchar) ('a' + i / 26)), at (2));
    EXPECT_EQ (out.lines.size(), 65);
    gate.flushAll();
    EXPECT_TRUE (out.lines.contains ("1 more line like \"ping from Live\" within 60.0 s was counted, not logged.")) << out.lines.joinIntoString ("\n");
    EXPECT_TRUE (out.lines.joinIntoString ("\n").contains ("936 more lines like")); // the shared window: 1000 - 63 kinds - 1 let through
    const auto before = out.lines.size();
    gate.flushAll();
    EXPECT_EQ (out.lines.size(), before);
}
