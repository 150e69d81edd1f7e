#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace vexmora::bridge
{
// The stages of the device lease, with the numbers its log lines print.
enum class LeaseStage : std::uint8_t
{
    waitingForClaim = 0, // started, no claim accepted yet
    lossDetection = 1,   // an owner is heard from; watching for silence
    reconnectGrace = 2,  // the owner has been silent; it may still come back
    expired = 3,         // no owner; the timer waits for the next accepted packet
};

// "waiting-for-claim", "loss-detection", "reconnect-grace", "expired"; anything else "unknown".
inline juce::String leaseStageText (LeaseStage stage)
{
    switch (stage)
    {
        case LeaseStage::waitingForClaim: return "waiting-for-claim";
        case LeaseStage::lossDetection: return "loss-detection";
        case LeaseStage::reconnectGrace: return "reconnect-grace";
        case LeaseStage::expired: return "expired";
    }
    return "unknown";
}
} // namespace vexmora::bridge
