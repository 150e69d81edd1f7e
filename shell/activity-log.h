#pragma once

#include "records/activity-entry.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <deque>
#include <vector>
#include <functional>
#include <memory>

namespace vexmora::shell
{
// The program's running account of this run: one in-memory text that every workflow appends to
// from any thread. Entries carry their own line breaks; nothing is added to them. The log keeps
// the marked paths and names of each entry, so that the sanitizer replaces them as fields.
class ActivityLog
{
public:
    static constexpr int limitChars = 120000;
    static constexpr int keptChars = 60000;

    // One appended entry with the time it was made, for the runtime log file.
    struct Entry
    {
        juce::Time when;
        juce::String text;
    };

    // Appends the entry as it stands, then applies the cap. The time is when the entry happened
    // (now, unless it was noted earlier on another thread).
    void append (const records::ActivityEntry& entry, juce::Time when = juce::Time::getCurrentTime());
    // A plain text: nothing in it is marked.
    void append (const juce::String& entry, juce::Time when = juce::Time::getCurrentTime());

    // Replaces the whole text (the discovery report does), then applies the cap.
    void replace (const juce::String& text);

    // A copy taken under the lock; sanitise and show the copy after the lock is left.
    juce::String copy() const;
    // The same with its marked parts, for the sanitizer.
    records::ActivityEntry copyEntry() const;

    int length() const;

    // What was appended since the last call, oldest first (at most limitChars characters, the
    // newest kept), taken under the same lock, so a writer of the runtime log file adds nothing
    // to the appenders.
    std::vector<Entry> takeUnwritten();

private:
    void applyCap(); // under the lock
    mutable juce::CriticalSection lock;
    records::ActivityEntry log;
    std::deque<Entry> unwritten;
    int unwrittenChars = 0;
};

// Above limit characters (code points) only the last kept are kept. When that cut falls inside a
// line, the partial line is dropped too: a line that starts in the middle of a path or of a
// "Session: " entry would otherwise get past the privacy sanitizer.
juce::String capActivityText (const juce::String& text, int limit = ActivityLog::limitChars,
                              int kept = ActivityLog::keptChars);

// The same cut on an entry: the parts keep their marks, and a field cut in two stays marked.
records::ActivityEntry capActivityEntry (records::ActivityEntry entry, int limit = ActivityLog::limitChars, int kept = ActivityLog::keptChars);

// Coalesces publishing of the diagnostics: from any thread, the message thread included, one call
// is posted, however many requests arrive before it runs, so a burst of entries costs one
// publish (sanitising the whole log) rather than one each.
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
} // namespace vexmora::shell
