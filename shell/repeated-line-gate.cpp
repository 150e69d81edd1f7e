/*
 * Sorts log lines into kinds and keeps one time window per kind in a map. note closes ended
 * windows first, then passes the line to the sink or counts it. A timer, started by the first line
 * left out, closes windows when no further line arrives, and it stops once the map is empty.
 */
#include "shell/repeated-line-gate.h"

#include "platform/thread-check.h"

namespace vexmora::shell
{
RepeatedLineGate::RepeatedLineGate (Sink s, Options o) : sink (std::move (s)), options (o) {}

RepeatedLineGate::~RepeatedLineGate() { stopTimer(); }

// Each run of digits becomes one '#', whatever its length: "port 80, 1.5 s" gives "port #, #.# s".
juce::String RepeatedLineGate::kindOf (const juce::String& line)
{
    juce::String kind;
    bool inDigits = false;
    for (auto p = line.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        const bool digit = c >= '0' && c <= '9';
        if (! digit)
            kind += c;
        else if (! inDigits)
            kind += '#';
        inDigits = digit;
    }
    return kind;
}

void RepeatedLineGate::note (const juce::String& line, juce::Time when)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    flush (when);
    auto kind = kindOf (line);
    // Distinct kinds share one window past this many, so the map stays small in any flood.
    constexpr size_t maxKinds = 64;
    // Kinds already in the map keep their own window; with 64 present, a new kind goes to the
    // shared one, so the map holds at most 65 entries.
    if (windows.size() >= maxKinds && windows.find (kind) == windows.end())
        kind = "(other kinds)";
    auto& window = windows[kind];
    // Both counts are zero just for an entry made by the lookup above, so the window starts at its
    // first line.
    if (window.passed == 0 && window.leftOut == 0)
        window.started = when;
    if (window.passed < options.burstLines)
    {
        ++window.passed;
        sink (line, when);
        return;
    }
    ++window.leftOut;
    window.lastLeftOut = when;
    window.example = line;
    // With a 10000 ms window the timer ticks every 2500 ms, so a report may come about that much
    // after the window's end.
    if (! isTimerRunning())
        startTimer (juce::jmax (50, options.windowMs / 4));
}

void RepeatedLineGate::flush (juce::Time now)
{
    for (auto it = windows.begin(); it != windows.end();)
    {
        if ((now - it->second.started).inMilliseconds() >= options.windowMs)
        {
            report (it->second);
            it = windows.erase (it);
        }
        else
        {
            ++it;
        }
    }
    if (windows.empty())
        stopTimer();
}

void RepeatedLineGate::flushAll()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    for (auto& entry : windows)
        report (entry.second);
    windows.clear();
    stopTimer();
}

// Says nothing for a window that left no line out. The example is the latest line left out, and
// the report carries that line's time, not the time of reporting.
void RepeatedLineGate::report (Window& window)
{
    if (window.leftOut == 0)
        return;
    sink (juce::String (window.leftOut) + (window.leftOut == 1 ? " more line" : " more lines") + " like \"" + window.example
              + "\" within " + juce::String (options.windowMs / 1000.0, 1) + (window.leftOut == 1 ? " s was" : " s were")
              + " counted, not logged.",
          window.lastLeftOut);
}

void RepeatedLineGate::timerCallback()
{
    flush (juce::Time::getCurrentTime());
}
} // namespace vexmora::shell
