#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <map>

namespace vexmora::shell
{
// Keeps a flood of like lines (a peer sending garbage, a burst of pings) from filling the
// activity log and its file: of the lines of one kind, at most burstLines go through in each
// window; the rest are counted, and when the window ends one line says how many were left out.
// Lines of one kind are those equal once their digits are ignored ("UDP packet had no JSON
// (12 bytes)." and "(7 bytes)." are alike). Each line keeps the time it happened.
//
// Threads: message thread only (it owns a timer).
class RepeatedLineGate : private juce::Timer
{
public:
    using Sink = std::function<void (const juce::String& line, juce::Time when)>;

    struct Options
    {
        int burstLines = 5;
        int windowMs = 10000;
    };

    explicit RepeatedLineGate (Sink sinkToUse) : RepeatedLineGate (std::move (sinkToUse), Options { 5, 10000 }) {}
    RepeatedLineGate (Sink sink, Options options);
    ~RepeatedLineGate() override;

    // Passes the line on, or counts it.
    void note (const juce::String& line, juce::Time when);

    // Reports every window that has ended by now (the timer calls this; tests may too).
    void flush (juce::Time now);
    // Reports every window, ended or not (at shutdown, so no count is lost).
    void flushAll();

    static juce::String kindOf (const juce::String& line);

private:
    struct Window
    {
        juce::Time started;
        juce::Time lastLeftOut;
        juce::String example;
        int passed = 0;
        juce::int64 leftOut = 0;
    };

    void timerCallback() override;
    void report (Window& window);

    Sink sink;
    Options options;
    std::map<juce::String, Window> windows;
};
} // namespace vexmora::shell
