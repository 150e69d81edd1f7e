#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

// The program's running account of this run: one in-memory text that every workflow appends to
// from any thread. Entries carry their own line breaks; nothing is added to them.
class ActivityLog
{
public:
    static constexpr int limitChars = 120000;
    static constexpr int keptChars = 60000;

    // Appends the entry as it stands, then applies the cap.
    void append (const juce::String& entry);

    // Replaces the whole text (the discovery report does), then applies the cap.
    void replace (const juce::String& text);

    // A copy taken under the lock; sanitise and show the copy after the lock is left.
    juce::String copy() const;

    int length() const;

    // What was appended since the last call (at most the last limitChars characters), taken
    // under the same lock, so a writer of the runtime log file adds nothing to the appenders.
    juce::String takeUnwritten();

private:
    mutable juce::CriticalSection lock;
    juce::String text;
    int chars = 0;
    juce::String unwritten;
    int unwrittenChars = 0;
};

// Above limit characters (code points) only the last kept are kept. When that cut falls inside a
// line, the partial line is dropped too: a line that starts in the middle of a path or of a
// "Session: " entry would otherwise get past the privacy sanitizer.
juce::String capActivityText (const juce::String& text, int limit = ActivityLog::limitChars,
                              int kept = ActivityLog::keptChars);

// Coalesces publishing of the diagnostics: on the message thread the publish runs at once; from
// any other thread one call is posted, however many requests arrive before it runs.
class DiagnosticsPublisher
{
public:
    using PostFunction = std::function<void (std::function<void()>)>;

    // publish runs on the message thread. The alive token is copied into every posted call, which
    // returns at once when it reads false; shuttingDown (may be empty) suppresses the publish.
    // post defaults to juce::MessageManager::callAsync.
    DiagnosticsPublisher (std::function<void()> publish, std::shared_ptr<std::atomic<bool>> aliveToken,
                          std::function<bool()> shuttingDown = {}, PostFunction post = {});

    // A call posted before the publisher goes away does nothing when it runs later.
    ~DiagnosticsPublisher();

    void publishSoon();

    bool isPending() const { return pending.load(); }

private:
    std::function<void()> publish;
    std::shared_ptr<std::atomic<bool>> aliveToken;
    std::function<bool()> shuttingDown;
    PostFunction post;
    std::atomic<bool> pending { false };
    std::shared_ptr<std::atomic<bool>> living = std::make_shared<std::atomic<bool>> (true);
};
