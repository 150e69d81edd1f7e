/*
 * Holds the loopback helpers that work through arithmetic or through the socket classes, plus the
 * ownership rules of TcpConnection. A connection owns its handle alone: moving hands it over and
 * leaves -1 behind, so only one object closes it.
 */
#include "platform/loopback-socket.h"

namespace vexmora::platform::loopback
{
int millisecondsUntil (juce::uint32 deadline, juce::uint32 now)
{
    // The unsigned difference wraps and the signed cast tells future from past: deadline 5 at now
    // 4294967290 gives 11. This holds only while the two lie less than about 24.8 days apart.
    const auto left = static_cast<juce::int32> (deadline - now);
    return left > 0 ? left : 0;
}

juce::String datagramProblem (int port, size_t size)
{
    if (port <= 0 || port > 65535)
        return "port " + juce::String (port) + " is out of range";
    if (size > 65507)
        return juce::String (static_cast<juce::int64> (size)) + " bytes do not fit one datagram";
    return {};
}

int findFreePortRun (int count, int from, int to)
{
    auto& random = juce::Random::getSystemRandom();
    for (int attempt = 0; attempt < 200 && to - from > count; ++attempt)
    {
        // With the default range and a count of 3, the highest base is 31996, so the run ends at
        // 31998, inside the range.
        const int base = from + random.nextInt (to - from - count);
        bool free = true;
        for (int port = base; port < base + count && free; ++port)
        {
            TcpListener tcp;
            UdpSocket udp;
            juce::String error;
            free = tcp.listen (port, error) && udp.bind (port, error);
        }
        if (free)
            return base;
    }
    return 0;
}
//---------------------------------------------------------------------------------------------
TcpConnection::~TcpConnection() { close(); }

TcpConnection::TcpConnection (TcpConnection&& other) noexcept : handle (other.handle) { other.handle = -1; }

TcpConnection& TcpConnection::operator= (TcpConnection&& other) noexcept
{
    if (this != &other)
    {
        close();
        handle = other.handle;
        other.handle = -1;
    }
    return *this;
}
} // namespace vexmora::platform::loopback
