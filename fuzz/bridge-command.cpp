// A device command as the loopback transport receives it, through the whole request pipeline
// (without a program behind it, as the pipeline answers alone): the first byte says how it
// came, the rest is what came.
//   0: a TCP connection's bytes, the command being the text before the first line feed
//   1: a UDP datagram, plain JSON or OSC-wrapped

#include "bridge/bridge-packets.h"
#include "bridge/request-pipeline.h"
#include "bridge/runtime-status-board.h"
#include "bridge/session-store.h"
#include "records/bridge-json.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const auto* bytes = reinterpret_cast<const char*> (data + 1);
    const auto length = size - 1;

    juce::String command;
    if (data[0] % 2 == 0)
    {
        const auto* lineFeed = static_cast<const char*> (std::memchr (bytes, '\n', length));
        command = decodeUtf8Lossy (bytes, lineFeed != nullptr ? (size_t) (lineFeed - bytes) : length).trim();
    }
    else
    {
        if (length > maxDatagramBytes)
            return 0;
        command = extractJsonFromPacket (bytes, (int) length);
    }
    if (command.isEmpty())
        return 0;

    // A fresh pipeline for each input, so that a finding replays from its input alone.
    bridge::RuntimeStatusBoard board;
    bridge::SessionStore store;
    bridge::RequestPipeline pipeline (board, store);
    pipeline.open();

    const auto handled = pipeline.handleMessage (command);
    // Every command gets one reply, a JSON object on one line.
    if (handled.reply.isEmpty() || handled.reply.containsChar ('\n')
        || ! bridge::parseJsonBounded (handled.reply).isObject())
        std::abort();
    buildReplyDatagram (handled.reply);
    return 0;
}
