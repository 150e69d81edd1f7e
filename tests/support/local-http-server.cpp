/*
 * Serves one connection after another on a single background thread. The constructor binds a port
 * and starts the thread; run reads a request up to its blank line and hands its path to the
 * handler, which can write through answer or send. The destructor closes the listener, which run
 * sees as a null connection. Handlers run on the server's thread, so data they share with the test
 * needs its own synchronisation.
 */
#include "support/local-http-server.h"

#include <gtest/gtest.h>

#include <csignal>

namespace vexmora::test
{
LocalHttpServer::LocalHttpServer (Handler h) : juce::Thread ("test http server"), handler (std::move (h))
{
#if ! defined(_WIN32) // Windows has no SIGPIPE: a write to a closed socket only fails
    // A client that gives up (an oversized or stalled answer) closes while the handler writes.
    std::signal (SIGPIPE, SIG_IGN);
#endif
    // The port is bound before the thread starts, so url can name it as soon as the constructor
    // returns.
    EXPECT_TRUE (listener.createListener (0, "127.0.0.1"));
    startThread();
}

LocalHttpServer::~LocalHttpServer()
{
    // Set before the wait below, so a stalling handler can see it and return.
    stopping = true;
    signalThreadShouldExit();
    listener.close();
    stopThread (5000);
}

juce::String LocalHttpServer::url (const juce::String& path) const
{
    return "http://127.0.0.1:" + juce::String (listener.getBoundPort()) + path;
}

void LocalHttpServer::send (juce::StreamingSocket& client, const juce::String& text)
{
    // A socket write may take only part of the bytes.
    const char* data = text.toRawUTF8();
    for (int left = (int) text.getNumBytesAsUTF8(); left > 0;)
    {
        const int written = client.write (data, left);
        if (written <= 0)
            return;
        data += written;
        left -= written;
    }
}

void LocalHttpServer::answer (juce::StreamingSocket& client, int status, const juce::String& body, const juce::String& extraHeaders)
{
    // The length counts UTF-8 bytes, not characters: "é" counts as 2. Extra headers must each end
    // in CRLF, as the blank line follows them directly.
    send (client, "HTTP/1.1 " + juce::String (status) + " X\r\nContent-Type: application/json\r\nContent-Length: "
                      + juce::String ((int) body.getNumBytesAsUTF8()) + "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body);
}

void LocalHttpServer::run()
{
    while (! threadShouldExit())
    {
        std::unique_ptr<juce::StreamingSocket> client (listener.waitForNextConnection());
        if (client == nullptr)
            return;
        juce::String request;
        char c;
        while (! request.endsWith ("\r\n\r\n") && client->waitUntilReady (true, 2000) == 1 && client->read (&c, 1, false) == 1)
            request += c;
        // Counted before the handler runs, so a client that has its answer finds the request
        // counted.
        ++requestCount;
        // "GET /a HTTP/1.1" gives the path "/a".
        handler (request.fromFirstOccurrenceOf (" ", false, false).upToFirstOccurrenceOf (" ", false, false), *client, stopping);
        // Closing with unread bytes would reset the connection and lose the answer's tail.
        while (client->waitUntilReady (true, 0) == 1 && client->read (&c, 1, false) == 1)
            request += c;
    }
}

juce::String manifestText (const juce::String& version, const juce::String& product)
{
    return R"({"schema":1,"product":")" + product + R"(","latest":{"version":")" + version
           + R"(","downloadUrl":"https://updates.example/get","components":{"runtime":")" + version + R"(","device":")" + version
           + R"(","editBridge":")" + version + R"(","deviceProtocol":1,"compatibility":1,"editBridgeProtocol":1},)"
           + R"("packages":{"windows":{"file":"V.msi","bytes":10,"sha256":")" + juce::String::repeatedString ("a", 64)
           + R"(","minimumOs":"Windows 10","minimumLive":"Live 11"}}}})";
}
} // namespace vexmora::test
