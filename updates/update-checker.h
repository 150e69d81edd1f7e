#pragma once

#include "updates/update-manifest.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <mutex>

namespace vexmora::updates
{
// The daily update check: fetches the manifest on a thread of its own, keeps the last accepted
// manifest and the check times in a state file, and tells its listener. It never downloads or
// installs anything.
//
// Threads: construction, start, checkNow, snapshot, the timer, the result takeover and both
// callbacks are on the message thread. The worker reads only the address and the options, and
// touches the fetch in flight and the result handover under `lock`. The HTTP request itself runs
// on a thread of its own that owns it: the worker waits for it no longer than the read limit or
// a stop request. The destructor (message thread) cancels the request, waits for the worker and
// then at most 4 s for the request, so it is never held by an HTTP stack that does not let go of
// a cancelled request (Wine's WinINet keeps a blocked read or a missing answer after its handle is
// closed): such a request ends later on its own thread. A check started (checkNow, the timer)
// just after a result was taken waits up to 1 s for the worker's end, which has nothing left to do.
class UpdateChecker : private juce::Thread,
                      private juce::Timer,
                      private juce::AsyncUpdater
{
public:
    struct Options
    {
        int connectTimeoutMs = 8000;
        int readLimitMs = 15000;
        int maxRedirects = 3;
        std::function<juce::int64()> now = [] { return juce::Time::currentTimeMillis(); };
    };

    // Where the last check left things; the Updates page's states have the same numbers.
    enum class State
    {
        notChecked = 0,
        upToDate = 1,
        updateAvailable = 2,
        checkFailed = 3
    };

    struct Snapshot
    {
        State state = State::notChecked;
        bool checking = false;
        juce::String version, released, summary, notesUrl, downloadUrl, minimumOs, minimumLive, packageFile;
        juce::int64 packageBytes = 0;
        juce::String sha256;
        juce::Time lastChecked;
    };

    UpdateChecker (const juce::File& stateFile, const juce::String& manifestUrl, const juce::String& currentVersion);
    UpdateChecker (const juce::File& stateFile, const juce::String& manifestUrl, const juce::String& currentVersion, Options options);
    ~UpdateChecker() override;

    std::function<void (const juce::String&)> onLog;
    std::function<void()> onStateChanged;

    void start();
    void checkNow();
    Snapshot snapshot() const;

    // When the next check is due, in ms from the last (re)arming of the timer; 0 when not armed.
    int nextCheckDelayMs() const { return getTimerInterval(); }
    // 24 hours after the last attempt, never sooner than a minute nor later than a day.
    static int firstCheckDelayMs (juce::int64 lastAttempt, juce::int64 now);

    // The fetch alone (worker thread; the tests call it directly): the manifest text, or false
    // with the error text.
    bool fetchManifest (juce::String& text, juce::String& error);

private:
    void run() override;
    void timerCallback() override;
    void handleAsyncUpdate() override;

    void startCheck();
    void loadState();
    void saveState() const;
    void notify();

    const juce::File stateFile;
    const juce::String manifestUrl;
    const juce::String currentVersion;
    const Options options;

    juce::String storedManifest;
    juce::int64 lastAttempt = 0, lastSuccess = 0;
    bool lastAttemptFailed = false;
    bool checking = false;

    std::mutex lock;
    bool resultOk = false;
    juce::String resultText, resultError;
    struct Request;
    std::shared_ptr<Request> request;
};
} // namespace vexmora::updates
