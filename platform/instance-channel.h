#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

// How a later start of the program reaches the instance that already runs. The single-instance
// lock ends the later start before it makes a window; this hands its command line to the running
// instance first, so that it can show itself. On Windows the later start also gives the running
// one the right to take the foreground: Windows lets only the process the user just started
// bring a window to the front.
namespace vexmora::platform
{
// The running instance's side: while it exists, a later start under the same instance name
// reaches onLaterStart with that start's command line. Made, used and destroyed on the message
// thread; onLaterStart runs there too.
class InstanceChannel
{
public:
    InstanceChannel (const juce::String& instanceName, std::function<void (const juce::String& commandLine)> onLaterStart);
    ~InstanceChannel();
    InstanceChannel (const InstanceChannel&) = delete;
    InstanceChannel& operator= (const InstanceChannel&) = delete;

    // False when the system would not give the channel (the program then runs without it).
    bool isOpen() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};

// The later start's side: hands the command line to the running instance of that name and waits
// at most limitMs for it to take it. True when it was taken. Any thread.
bool tellRunningInstance (const juce::String& instanceName, const juce::String& commandLine, int limitMs);

// The longest command line the channel carries; a longer one is cut to it.
constexpr int instanceChannelMaxCharacters = 8192;
} // namespace vexmora::platform
