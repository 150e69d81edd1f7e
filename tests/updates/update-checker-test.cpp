#include "updates/update-checker.h"

#include "support/local-http-server.h"
#include "support/message-loop.h"
#include "support/test-support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>

using namespace vexmora::updates;
using vexmora::test::LocalHttpServer;
using vexmora::test::manifestText;
using vexmora::test::pumpUntil;
using vexmora::test::TempFolder;

namespace
{
// Limits that a busy machine (or Wine, whose connections are slow to set up) stays well within;
// a test of the read limit sets its own.
UpdateChecker::Options fastOptions()
{
    UpdateChecker::Options o;
    o.connectTimeoutMs = 2000;
    o.readLimitMs = 30000;
    return o;
}

struct FetchResult
{
    bool ok = false;
    juce::String text, error;
};

FetchResult fetch (const juce::String& url, UpdateChecker::Options options = fastOptions())
{
    TempFolder temp;
    UpdateChecker checker (temp / "update-check.json", url, "1.0.1", options);
    FetchResult r;
    r.ok = checker.fetchManifest (r.text, r.error);
    return r;
}
} // namespace

TEST (UpdateChecker, FetchFromALocalServer)
{
    const auto good = manifestText ("1.0.2");
    LocalHttpServer server ([&] (const juce::String& path, juce::StreamingSocket& client, const std::atomic<bool>& stopping) {
        if (path == "/good")
            LocalHttpServer::answer (client, 200, good);
        else if (path == "/hop")
            LocalHttpServer::answer (client, 302, {}, "Location: /good\r\n");
        else if (path == "/to-http")
            LocalHttpServer::answer (client, 302, {}, "Location: http://updates.example/updates/manifest.json\r\n");
        else if (path == "/to-userinfo")
            LocalHttpServer::answer (client, 302, {}, "Location: http://127.0.0.1:1@updates.example/m.json\r\n");
        else if (path == "/loop")
            LocalHttpServer::answer (client, 302, {}, "Location: /loop\r\n");
        else if (path == "/exact")
            LocalHttpServer::answer (client, 200, juce::String::repeatedString ("x", 65536));
        else if (path == "/oversized")
            LocalHttpServer::answer (client, 200, juce::String::repeatedString ("x", 65537));
        else if (path == "/slow")
        {
            // Headers at once, then a byte now and then: only the overall limit ends it.
            LocalHttpServer::send (client, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n{");
            for (int i = 0; i < 200 && ! stopping; ++i)
            {
                juce::Thread::sleep (50);
                LocalHttpServer::send (client, " ");
            }
        }
        else
            LocalHttpServer::answer (client, 404, "no");
    });

    auto r = fetch (server.url ("/good"));
    EXPECT_TRUE (r.ok) << r.error;
    EXPECT_EQ (r.text, good);

    r = fetch (server.url ("/hop"));
    EXPECT_TRUE (r.ok) << r.error;
    EXPECT_EQ (r.text, good);

    r = fetch (server.url ("/exact"));
    EXPECT_TRUE (r.ok) << r.error;
    EXPECT_EQ (r.text.length(), 65536);

    const std::vector<std::pair<const char*, const char*>> failures {
        { "/to-http", "redirected to an address that is not https" },
        { "/to-userinfo", "redirected to an address that is not https" },
        { "/loop", "too many redirects" },
        { "/oversized", "answer larger than 65536 bytes" },
        { "/missing", "server answered 404" },
    };
    for (const auto& [path, error] : failures)
    {
        r = fetch (server.url (path));
        EXPECT_FALSE (r.ok) << path;
        EXPECT_EQ (r.error, error) << path;
    }

    auto limited = fastOptions();
    limited.readLimitMs = 1500;
    const auto started = juce::Time::getMillisecondCounter();
    r = fetch (server.url ("/slow"), limited);
    EXPECT_FALSE (r.ok);
    EXPECT_EQ (r.error, "took longer than 1.5 s");
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 8000u) << "the stalled read was not cut at the limit";
}

TEST (UpdateChecker, NoConnectionAndTestFiles)
{
    // A port that was just free: nothing listens there.
    int port;
    {
        juce::StreamingSocket probe;
        ASSERT_TRUE (probe.createListener (0, "127.0.0.1"));
        port = probe.getBoundPort();
    }
    auto r = fetch ("http://127.0.0.1:" + juce::String (port) + "/m.json");
    EXPECT_FALSE (r.ok);
    EXPECT_EQ (r.error, "no connection");

    r = fetch ("http://updates.example/m.json");
    EXPECT_FALSE (r.ok);
    EXPECT_EQ (r.error, "address is not https");

    TempFolder temp;
    vexmora::test::writeText (temp / "m.json", manifestText ("1.0.3"));
    r = fetch (juce::URL (temp / "m.json").toString (false));
    EXPECT_TRUE (r.ok) << r.error;
    EXPECT_EQ (r.text, manifestText ("1.0.3"));
    vexmora::test::writeText (temp / "big.json", juce::String::repeatedString (" ", 65537));
    r = fetch (juce::URL (temp / "big.json").toString (false));
    EXPECT_EQ (r.error, "test file missing or too large");
}

TEST (UpdateChecker, ChecksLogsStoresAndKeepsAnOfferAfterAFailure)
{
    std::atomic<int> mode { 0 }; // 0 offers 1.0.2, 1 the wrong product, 2 up to date
    LocalHttpServer server ([&] (const juce::String&, juce::StreamingSocket& client, const std::atomic<bool>&) {
        const int m = mode.load();
        LocalHttpServer::answer (client, 200, m == 0 ? manifestText ("1.0.2") : m == 1 ? manifestText ("1.0.5", "Other")
                                                                                       : manifestText ("1.0.1"));
    });

    TempFolder temp;
    const auto stateFile = (temp / "settings").getChildFile ("update-check.json");
    juce::StringArray log;
    int notified = 0;
    UpdateChecker checker (stateFile, server.url ("/m.json"), "1.0.1", fastOptions());
    checker.onLog = [&] (const juce::String& line) { log.add (line); };
    checker.onStateChanged = [&] { ++notified; };
    checker.start();
    EXPECT_EQ (checker.snapshot().state, vexmora::updates::UpdateChecker::State::notChecked);
    EXPECT_EQ (checker.nextCheckDelayMs(), 60000);

    auto runCheck = [&] {
        checker.checkNow();
        checker.checkNow(); // a second press while one runs starts nothing
        EXPECT_TRUE (checker.snapshot().checking);
        return pumpUntil ([&] { return ! checker.snapshot().checking; });
    };

    const int requestsBefore = server.requests();
    ASSERT_TRUE (runCheck());
    EXPECT_EQ (server.requests() - requestsBefore, 1);
    auto s = checker.snapshot();
    EXPECT_EQ (s.state, vexmora::updates::UpdateChecker::State::updateAvailable);
    EXPECT_EQ (s.version, "1.0.2");
    EXPECT_EQ (s.minimumOs, "Windows 10");
    EXPECT_EQ (log.joinIntoString ("|"), "Update check: 1.0.2 is available.");
    EXPECT_EQ (checker.nextCheckDelayMs(), 86400000);

    mode = 1;
    ASSERT_TRUE (runCheck());
    s = checker.snapshot();
    EXPECT_EQ (s.state, vexmora::updates::UpdateChecker::State::updateAvailable) << "an offer found earlier stays after a failed check";
    EXPECT_EQ (log[1], "Update check could not complete: manifest not accepted: wrong product.");

    // The state file keeps the accepted manifest only, in JUCE's multi-line layout with CR LF.
    const auto saved = stateFile.loadFileAsString();
    EXPECT_TRUE (saved.contains ("\r\n"));
    const auto parsed = juce::JSON::parse (saved);
    EXPECT_TRUE ((bool) parsed["lastAttemptFailed"]);
    EXPECT_EQ (parsed["manifest"].toString(), manifestText ("1.0.2"));
    EXPECT_GT ((juce::int64) parsed["lastSuccess"], 0);
    EXPECT_FALSE (stateFile.getSiblingFile ("update-check.json.tmp").exists());
    EXPECT_EQ (parsed.getDynamicObject()->getProperties().getName (0).toString(), "lastAttempt");

    mode = 2;
    ASSERT_TRUE (runCheck());
    EXPECT_EQ (checker.snapshot().state, vexmora::updates::UpdateChecker::State::upToDate);
    EXPECT_EQ (log[2], "Update check: up to date.");
    EXPECT_GE (notified, 7);

    // A new checker reads the state back.
    UpdateChecker again (stateFile, server.url ("/m.json"), "1.0.1", fastOptions());
    again.start();
    EXPECT_EQ (again.snapshot().state, vexmora::updates::UpdateChecker::State::upToDate);
    EXPECT_GT (again.snapshot().lastChecked.toMilliseconds(), 0);
}

TEST (UpdateChecker, StateFileTimesAndBadFiles)
{
    constexpr juce::int64 hour = 3600000, now = 1800000000000;
    EXPECT_EQ (UpdateChecker::firstCheckDelayMs (0, now), 60000);
    EXPECT_EQ (UpdateChecker::firstCheckDelayMs (now - hour, now), 23 * hour);
    EXPECT_EQ (UpdateChecker::firstCheckDelayMs (now - 24 * hour + 1000, now), 60000);
    EXPECT_EQ (UpdateChecker::firstCheckDelayMs (now, now), 86400000);

    TempFolder temp;
    const auto stateFile = temp / "update-check.json";
    auto options = fastOptions();
    options.now = [] { return now; };

    // A last attempt in the future is cut to the present: the next check is a day away.
    vexmora::test::writeText (stateFile, R"({"lastAttempt": 1900000000000, "lastSuccess": 1900000000000, "lastAttemptFailed": false, "manifest": ""})");
    {
        UpdateChecker checker (stateFile, "http://127.0.0.1:1/m.json", "1.0.1", options);
        checker.start();
        EXPECT_EQ (checker.nextCheckDelayMs(), 86400000);
        EXPECT_EQ (checker.snapshot().lastChecked.toMilliseconds(), now);
    }
    // Times before 1970 or beyond the int64 range count as never: a check is due at once, and
    // no overflow comes of adding a day to them.
    for (const char* time : { "-9223372036854775808", "-1e300", "1e300", "-5", "\"soon\"" })
    {
        SCOPED_TRACE (time);
        vexmora::test::writeText (stateFile, juce::String (R"({"lastAttempt": )") + time + R"(, "lastSuccess": )" + time
                                                 + R"(, "lastAttemptFailed": false, "manifest": ""})");
        UpdateChecker checker (stateFile, "http://127.0.0.1:1/m.json", "1.0.1", options);
        checker.start();
        EXPECT_EQ (checker.nextCheckDelayMs(), 60000);
        EXPECT_EQ (checker.snapshot().state, vexmora::updates::UpdateChecker::State::notChecked);
    }
    for (const juce::String& bad : { juce::String ("[1, 2]"), juce::String ("{"), juce::String::repeatedString (" ", 262145) + "{}" })
    {
        vexmora::test::writeText (stateFile, bad);
        UpdateChecker checker (stateFile, "http://127.0.0.1:1/m.json", "1.0.1", options);
        checker.start();
        EXPECT_EQ (checker.snapshot().state, vexmora::updates::UpdateChecker::State::notChecked);
        EXPECT_EQ (checker.nextCheckDelayMs(), 60000);
    }
}

TEST (UpdateChecker, DestroyedWhileAFetchIsStalled)
{
    // The server takes the request and never answers: the destructor cancels the fetch and
    // waits for the worker, which must not touch a deleted stream.
    LocalHttpServer server ([&] (const juce::String&, juce::StreamingSocket&, const std::atomic<bool>& stopping) {
        while (! stopping)
            juce::Thread::sleep (10);
    });
    TempFolder temp;
    auto options = fastOptions();
    options.connectTimeoutMs = 20000;
    options.readLimitMs = 20000;
    const auto started = juce::Time::getMillisecondCounter();
    {
        UpdateChecker checker (temp / "update-check.json", server.url ("/m.json"), "1.0.1", options);
        checker.start();
        checker.checkNow();
        ASSERT_TRUE (pumpUntil ([&] { return server.requests() == 1; }));
    }
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 10000u);
    EXPECT_FALSE ((temp / "update-check.json").exists()) << "a result after the stop request is dropped";
}

// A proxy named in http_proxy carries the check: the address is asked of the proxy, and its own
// host, a port where nothing listens, is never reached. On Windows JUCE keeps one WinINet session a
// process, opened at its first fetch, and Wine's WinINet reads http_proxy (with no proxy in the
// Internet settings) only then: this test makes the first fetch of its process, as ctest runs it.
TEST (UpdateChecker, GoesThroughTheProxyTheEnvironmentNames)
{
    const auto manifest = manifestText ("1.0.2");
    juce::StringArray asked;
    std::mutex askedLock;
    LocalHttpServer proxy ([&] (const juce::String& path, juce::StreamingSocket& client, const std::atomic<bool>&) {
        {
            std::lock_guard<std::mutex> guard (askedLock);
            asked.add (path);
        }
        LocalHttpServer::answer (client, 200, manifest);
    });
    int closedPort = 0;
    {
        juce::StreamingSocket unused;
        ASSERT_TRUE (unused.createListener (0, "127.0.0.1"));
        closedPort = unused.getBoundPort();
    }
    const auto address = "http://localhost:" + juce::String (closedPort) + "/updates/manifest.json";
    vexmora::test::setEnvironment ("no_proxy", nullptr);
    vexmora::test::setEnvironment ("http_proxy", proxy.url ({}).toRawUTF8());
    const auto r = fetch (address);
    vexmora::test::setEnvironment ("http_proxy", nullptr);

    EXPECT_TRUE (r.ok) << r.error;
    EXPECT_EQ (r.text, manifest);
    std::lock_guard<std::mutex> guard (askedLock);
    EXPECT_EQ (asked, juce::StringArray (address)) << "the proxy was not asked for the address";
}
