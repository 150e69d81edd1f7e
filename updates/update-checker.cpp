#include "updates/update-checker.h"

#include "core/json-file.h"
#include "core/json-text.h"
#include "core/plain-text.h"
#include "platform/thread-check.h"

#include <condition_variable>
#include <thread>

namespace vexmora::updates
{
namespace
{
constexpr juce::int64 dayMs = 86400000;
constexpr size_t maxStateFileBytes = 262144;
constexpr int readChunkBytes = 4096;

juce::String secondsText (int ms)
{
    return ms % 1000 == 0 ? juce::String (ms / 1000) : juce::String (ms / 1000.0, 1);
}

bool isRedirect (int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Every hop is https; only a local test address may hop within the local machine.
bool hopAllowed (bool fromLocalTestAddress, const juce::String& target)
{
    return isHttpsUrl (target) || (fromLocalTestAddress && isLocalHttpUrl (target));
}

// A Location header may name a path on the same server.
juce::String resolveLocation (const juce::String& current, const juce::String& location)
{
    if (! location.startsWith ("/") || location.startsWith ("//"))
        return location;
    const auto scheme = current.upToFirstOccurrenceOf ("://", true, false);
    const auto rest = current.fromFirstOccurrenceOf ("://", false, false);
    const int end = rest.indexOfAnyOf ("/?#");
    return scheme + (end < 0 ? rest : rest.substring (0, end)) + location;
}

// A stored time: whole milliseconds since 1970, cut to the present. Anything else (before 1970,
// beyond the int64 range, not a number) counts as never, so no sum with it can overflow.
juce::int64 readStoredTime (const juce::var& value, juce::int64 now)
{
    double ms = 0.0;
    if (value.isInt() || value.isInt64())
        ms = (double) (juce::int64) value;
    else if (value.isDouble())
        ms = (double) value;
    if (! (ms >= 0.0 && ms < 9.0e18))
        return 0;
    return juce::jmin ((juce::int64) ms, now);
}
} // namespace

// One GET with its redirects, on a thread of its own that holds the only other reference: whoever
// waited for it may leave, and the request ends later on its own.
struct UpdateChecker::Request
{
    Request (const juce::String& address, Options o)
        : url (address), options (std::move (o)), localHops (isLocalHttpUrl (address))
    {
    }

    // Any thread: makes a blocked connect or read return where the HTTP stack allows it, and
    // every later step give up.
    void cancel()
    {
        std::lock_guard<std::mutex> guard (lock);
        cancelled = true;
        if (stream != nullptr)
            stream->cancel();
        ended.notify_all();
    }

    // Any thread: false when the request still runs after the time.
    bool waitUntilFinished (int ms)
    {
        std::unique_lock<std::mutex> guard (lock);
        return ended.wait_for (guard, std::chrono::milliseconds (ms), [&] { return finished; });
    }

    // The request's own thread.
    void run()
    {
        juce::MemoryOutputStream body;
        juce::String failure;
        const bool ok = fetch (body, failure);
        std::lock_guard<std::mutex> guard (lock);
        stream.reset();
        finished = true;
        succeeded = ok;
        error = failure;
        if (ok)
            text = body.toUTF8();
        ended.notify_all();
    }

    const juce::String url;
    const Options options;
    const bool localHops;

    std::mutex lock;
    std::condition_variable ended;
    std::unique_ptr<juce::WebInputStream> stream;
    bool cancelled = false, finished = false, succeeded = false;
    juce::String text, error;

private:
    bool isCancelled()
    {
        std::lock_guard<std::mutex> guard (lock);
        return cancelled;
    }

    bool fetch (juce::MemoryOutputStream& body, juce::String& failure)
    {
        juce::String address = url;
        for (int hop = 0;; ++hop)
        {
            juce::WebInputStream* current = nullptr;
            {
                std::lock_guard<std::mutex> guard (lock);
                if (cancelled)
                    return false;
                stream = std::make_unique<juce::WebInputStream> (juce::URL (address), false);
                stream->withExtraHeaders ("Accept: application/json\r\nCache-Control: no-cache")
                    .withConnectionTimeout (options.connectTimeoutMs)
                    .withNumRedirectsToFollow (0);
                current = stream.get();
            }
            // Through libcurl a stream whose connection or TLS handshake failed still "connects",
            // with no status.
            if (! current->connect (nullptr) || current->getStatusCode() == 0)
            {
                failure = "no connection";
                return false;
            }
            const int status = current->getStatusCode();
            if (isRedirect (status))
            {
                const auto target = resolveLocation (address, core::text::trimmed (current->getResponseHeaders()["Location"]));
                if (hop >= options.maxRedirects)
                    failure = "too many redirects";
                else if (! hopAllowed (localHops, target))
                    failure = "redirected to an address that is not https";
                if (failure.isNotEmpty())
                    return false;
                address = target;
                continue;
            }
            if (status != 200)
            {
                failure = "server answered " + juce::String (status);
                return false;
            }

            char buffer[readChunkBytes];
            while (! current->isExhausted() && ! isCancelled())
            {
                const int count = current->read (buffer, readChunkBytes);
                if (count < 0 || current->isError())
                {
                    failure = "connection lost";
                    return false;
                }
                if (count == 0)
                {
                    if (! current->isExhausted())
                        juce::Thread::sleep (20);
                    continue;
                }
                body.write (buffer, (size_t) count);
                if (body.getDataSize() > maxManifestBytes)
                {
                    failure = "answer larger than " + juce::String ((int) maxManifestBytes) + " bytes";
                    return false;
                }
            }
            return ! isCancelled();
        }
    }
};

UpdateChecker::UpdateChecker (const juce::File& file, const juce::String& url, const juce::String& version)
    : UpdateChecker (file, url, version, Options())
{
}

UpdateChecker::UpdateChecker (const juce::File& file, const juce::String& url, const juce::String& version, Options o)
    : juce::Thread ("Vexmora update check"), stateFile (file), manifestUrl (url), currentVersion (version), options (std::move (o))
{
}

UpdateChecker::~UpdateChecker()
{
    stopTimer();
    cancelPendingUpdate();
    signalThreadShouldExit();
    std::shared_ptr<Request> last;
    {
        std::lock_guard<std::mutex> guard (lock);
        last = request;
        if (last != nullptr)
            last->cancel();
    }
    // The worker waits for nothing but the request's end or its cancel, so this wait is short.
    waitForThreadToExit (-1);
    // A cancelled request that the HTTP stack lets go of ends at once; one it holds is left to
    // end on its own thread.
    if (last != nullptr)
        last->waitUntilFinished (4000);
}

int UpdateChecker::firstCheckDelayMs (juce::int64 lastAttemptMs, juce::int64 now)
{
    return (int) juce::jlimit<juce::int64> (60000, dayMs, lastAttemptMs + dayMs - now);
}

void UpdateChecker::start()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    loadState();
    startTimer (firstCheckDelayMs (lastAttempt, options.now()));
    notify();
}

void UpdateChecker::checkNow()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    startCheck();
}

void UpdateChecker::timerCallback()
{
    startCheck();
}

void UpdateChecker::startCheck()
{
    if (checking)
        return;
    // Not checking, yet the worker may still be ending after handing over its result (a slow
    // thread end under Wine): a check asked for in that moment waits a little for that end
    // instead of being dropped. Bounded, as this is the message thread.
    if (! waitForThreadToExit (1000))
        return;
    checking = true;
    lastAttempt = options.now();
    startTimer ((int) dayMs);
    startThread (juce::Thread::Priority::background);
    notify();
}

void UpdateChecker::notify()
{
    if (onStateChanged)
        onStateChanged();
}

void UpdateChecker::run()
{
    juce::String text, error;
    bool ok = fetchManifest (text, error);
    if (ok)
    {
        const auto manifest = parseUpdateManifest (text, updatePlatformKey());
        if (! manifest.valid)
        {
            ok = false;
            error = "manifest not accepted: " + manifest.reason;
        }
    }
    {
        std::lock_guard<std::mutex> guard (lock);
        resultOk = ok;
        resultText = ok ? text : juce::String();
        resultError = error;
    }
    if (! threadShouldExit())
        triggerAsyncUpdate();
}

bool UpdateChecker::fetchManifest (juce::String& text, juce::String& error)
{
    if (manifestUrl.startsWith ("file:"))
    {
        if (platform::readRegularTextFile (juce::URL (manifestUrl).getLocalFile(), (size_t) maxManifestBytes, text)
            != platform::FileReadOutcome::read)
        {
            error = "test file missing or too large";
            return false;
        }
        return true;
    }
    if (! hopAllowed (isLocalHttpUrl (manifestUrl), manifestUrl))
    {
        error = "address is not https";
        return false;
    }

    // The request may outlive this checker: it holds copies only.
    auto job = std::make_shared<Request> (manifestUrl, options);
    {
        std::lock_guard<std::mutex> guard (lock);
        if (threadShouldExit())
        {
            error = "cancelled";
            return false;
        }
        request = job;
    }
    std::thread ([job] { job->run(); }).detach();

    // The read limit counts from the first connect; a stop request (the destructor) cancels the
    // request and so wakes this wait.
    bool finished = false, cancelled = false, succeeded = false;
    {
        std::unique_lock<std::mutex> guard (job->lock);
        job->ended.wait_for (guard, std::chrono::milliseconds (options.readLimitMs), [&] { return job->finished || job->cancelled; });
        finished = job->finished;
        cancelled = job->cancelled;
        succeeded = job->succeeded;
        if (finished)
        {
            text = job->text;
            error = job->error;
        }
    }
    // Kept (until the next fetch) so that the destructor can give it a moment to end.
    job->cancel();

    if (cancelled || threadShouldExit())
        error = "cancelled";
    else if (! finished)
        error = "took longer than " + secondsText (options.readLimitMs) + " s";
    else if (! succeeded && error.isEmpty())
        error = "cancelled";
    if (cancelled || threadShouldExit() || ! finished || ! succeeded)
    {
        text = {};
        return false;
    }
    return true;
}

void UpdateChecker::handleAsyncUpdate()
{
    bool ok;
    juce::String text, error;
    {
        std::lock_guard<std::mutex> guard (lock);
        ok = resultOk;
        text = std::move (resultText);
        error = std::move (resultError);
        resultOk = false;
        resultText = {};
        resultError = {};
    }
    checking = false;
    lastAttemptFailed = ! ok;
    if (ok)
    {
        storedManifest = text;
        lastSuccess = options.now();
    }
    saveState();

    if (onLog)
    {
        const auto now = snapshot();
        if (! ok)
            onLog ("Update check could not complete: " + error + ".");
        else if (now.state == State::updateAvailable)
            onLog ("Update check: " + now.version + " is available.");
        else
            onLog ("Update check: up to date.");
    }
    notify();
}

UpdateChecker::Snapshot UpdateChecker::snapshot() const
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    Snapshot s;
    s.checking = checking;
    if (lastSuccess > 0)
        s.lastChecked = juce::Time (lastSuccess);
    const auto manifest = parseUpdateManifest (storedManifest, updatePlatformKey());
    if (manifest.isNewerThan (currentVersion))
    {
        s.state = State::updateAvailable;
        s.version = manifest.version;
        s.released = manifest.released;
        s.summary = manifest.summary;
        s.notesUrl = manifest.notesUrl;
        s.downloadUrl = manifest.downloadUrl;
        s.minimumOs = manifest.minimumOs;
        s.minimumLive = manifest.minimumLive;
        s.packageFile = manifest.packageFile;
        s.packageBytes = manifest.packageBytes;
        s.sha256 = manifest.sha256;
    }
    else
    {
        s.state = lastAttemptFailed ? State::checkFailed : (lastSuccess > 0 ? State::upToDate : State::notChecked);
    }
    return s;
}

void UpdateChecker::loadState()
{
    const auto file = core::json::readJsonFile (stateFile, maxStateFileBytes);
    if (file.outcome == core::json::JsonFile::Outcome::missing)
        return;
    const auto& parsed = file.value;
    if (parsed.getDynamicObject() == nullptr)
    {
        // The checker starts afresh; the next check writes a good file.
        if (onLog)
            onLog ("Update check: " + stateFile.getFileName() + " "
                   + (file.problem.isNotEmpty() ? file.problem : juce::String ("is not a JSON object"))
                   + ", so it was ignored.");
        return;
    }
    const auto now = options.now();
    lastAttempt = readStoredTime (parsed["lastAttempt"], now);
    lastSuccess = readStoredTime (parsed["lastSuccess"], now);
    lastAttemptFailed = (bool) parsed["lastAttemptFailed"];
    storedManifest = parsed["manifest"].isString() ? parsed["manifest"].toString() : juce::String();
}

void UpdateChecker::saveState() const
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("lastAttempt", lastAttempt);
    object->setProperty ("lastSuccess", lastSuccess);
    object->setProperty ("lastAttemptFailed", lastAttemptFailed);
    object->setProperty ("manifest", storedManifest);
    const auto text = juce::JSON::toString (juce::var (object), false, 15);

    stateFile.getParentDirectory().createDirectory();
    const auto temporary = stateFile.getSiblingFile (stateFile.getFileName() + ".tmp");
    if (temporary.replaceWithText (text, false, false, "\r\n"))
        temporary.moveFileTo (stateFile);
}
} // namespace vexmora::updates
