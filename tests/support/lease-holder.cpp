/*
 * Starts the device with a claim and a sleep after the caller's own arguments, then polls what it
 * prints until a lease reply says it was accepted, leaving the device running afterwards.
 */
#include "support/lease-holder.h"

namespace vexmora::test
{
namespace
{
// Whether the device printed a lease reply that accepted it.
bool printedAcceptance (const juce::String& output)
{
    // JSON that does not parse gives a void var, whose "accepted" reads as false, so a
    // half-printed line is not taken for an acceptance.
    for (const auto& line : juce::StringArray::fromLines (output))
        if (line.startsWith ("lease: ") && static_cast<bool> (juce::JSON::parse (line.fromFirstOccurrenceOf ("lease: ", false, false))["accepted"]))
            return true;
    return false;
}
} // namespace

::testing::AssertionResult LeaseHolder::hold (juce::StringArray deviceArguments)
{
    deviceArguments.addArray ({ "claim", "sleep", "600" });
    if (! device.start (deviceArguments))
        return ::testing::AssertionFailure() << "the lease holder did not start: " << deviceArguments.joinIntoString (" ");
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) generousWaitMs;
    while (! printedAcceptance (device.output()))
    {
        // A device that has ended can print no acceptance, so the wait stops at once.
        if (! device.isRunning() || juce::Time::getMillisecondCounter() > end)
            return ::testing::AssertionFailure() << "the lease holder's claim was not accepted\n"
                                                 << device.output();
        juce::Thread::sleep (20);
    }
    return ::testing::AssertionSuccess();
}
} // namespace vexmora::test
