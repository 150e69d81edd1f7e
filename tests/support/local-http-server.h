#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>

namespace vexmora::test
{
// A one-request-at-a-time HTTP server on 127.0.0.1 at a port of the system's choosing. The
// handler writes the whole answer to the socket, so a test can stall or dribble it; it should
// return once `stopping` is set.
class LocalHttpServer : private juce::Thread
{
public:
    using Handler = std::function<void (const juce::String& path, juce::StreamingSocket& client, const std::atomic<bool>& stopping)>;

    explicit LocalHttpServer (Handler handler);
    ~LocalHttpServer() override;

    juce::String url (const juce::String& path) const;
    int requests() const { return requestCount.load(); }

    static void send (juce::StreamingSocket& client, const juce::String& text);
    static void answer (juce::StreamingSocket& client, int status, const juce::String& body, const juce::String& extraHeaders = {});

private:
    void run() override;

    Handler handler;
    juce::StreamingSocket listener;
    std::atomic<bool> stopping { false };
    std::atomic<int> requestCount { 0 };
};
// An update manifest that passes every rule, offering the version for the named product.
juce::String manifestText (const juce::String& version, const juce::String& product = "Vexmora");
} // namespace vexmora::test
