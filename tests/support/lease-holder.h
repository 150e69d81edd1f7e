#pragma once

#include "support/child-program.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

namespace vexmora::test
{
// The stand-in device holding the device lease for a whole scenario, as Live's device does: it
// claims, renews until stopped, and the scenario goes on only once the program has answered its
// claim (a claim left unanswered would leave it never renewing). One thread at a time.
class LeaseHolder
{
public:
    // Starts the device with its options (its path first) and waits until the program accepted its
    // claim; otherwise a failure with what the device printed.
    ::testing::AssertionResult hold (juce::StringArray deviceArguments);
    void stop() { device.kill(); }
    juce::String output() const { return device.output(); }

private:
    ChildProgram device;
};
} // namespace vexmora::test
