// What the device sends over loopback; the first byte says how it came, the rest is what came.
//   0: a TCP connection's bytes, the command being the text before the first line feed
//   1: a UDP datagram, plain JSON or OSC-wrapped
//   2: datagrams to the device lease, each as a 2-byte length and its bytes, 0.5 s apart
// Commands go through the whole request pipeline, without a program behind it (the pipeline
// then answers alone).

#include "fuzz-target.h"
#include "bridge/bridge-packets.h"
#include "bridge/device-lease.h"
#include "bridge/request-pipeline.h"
#include "bridge/runtime-status-board.h"
#include "bridge/session-store.h"
#include "core/plain-text.h"
#include "records/bridge-json.h"

#include <cstdlib>

namespace
{
void leaseDatagrams (const char* bytes, std::size_t length)
{
    // The lease is made and ended on the message thread: the fuzzer's thread is made it.
    static auto* messages = juce::MessageManager::getInstance();
    (void) messages;
    juce::int64 nowNs = 0;
    vexmora::bridge::DeviceLease::Options options;
    options.listenPort = 0;
    options.clock = [&nowNs] { return nowNs; };
    options.executor = [] (std::function<void()>) {}; // no message thread: the grace timer stays unarmed
    vexmora::bridge::DeviceLease lease (options);
    for (std::size_t at = 0; at + 2 <= length;)
    {
        const auto declared = static_cast<std::size_t> ((std::uint8_t) bytes[at] | ((std::uint8_t) bytes[at + 1] << 8));
        const auto datagram = std::min<std::size_t> (declared, length - at - 2);
        const auto reply = lease.handlePacket (bytes + at + 2, (int) datagram);
        if (reply.send && ! vexmora::records::parseJsonBounded (reply.json).isObject())
            std::abort();
        lease.snapshot();
        at += 2 + datagram;
        nowNs += 500'000'000;
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const auto* bytes = reinterpret_cast<const char*> (data + 1);
    const auto length = size - 1;
    if (data[0] % 3 == 2)
    {
        leaseDatagrams (bytes, length);
        return 0;
    }

    juce::String command;
    if (data[0] % 3 == 0)
    {
        const auto* lineFeed = static_cast<const char*> (std::memchr (bytes, '\n', length));
        command = vexmora::core::text::trimmed (vexmora::bridge::decodeUtf8Lossy (bytes, lineFeed != nullptr ? (size_t) (lineFeed - bytes) : length));
    }
    else
    {
        if (length > vexmora::bridge::maxDatagramBytes)
            return 0;
        command = vexmora::bridge::extractJsonFromPacket (bytes, (int) length);
    }
    if (command.isEmpty())
        return 0;

    // A fresh pipeline for each input, so that a finding replays from its input alone.
    vexmora::bridge::RuntimeStatusBoard board;
    vexmora::bridge::SessionStore store;
    vexmora::bridge::RequestPipeline pipeline (board, store);
    pipeline.open();

    const auto handled = pipeline.handleMessage (command);
    // Every command gets one reply, a JSON object on one line.
    if (handled.reply.isEmpty() || handled.reply.containsChar ('\n')
        || ! vexmora::records::parseJsonBounded (handled.reply).isObject())
        std::abort();
    vexmora::bridge::buildReplyDatagram (handled.reply);
    return 0;
}
