#pragma once

#include "storage/audio-file-info.h"

#include <map>
#include <mutex>

namespace vexmora::test
{
// Counts, while it lives, each file readAudioFileInfo is asked for, on any thread. One at a
// time: the observer it sets is the process's only one.
class AudioInfoReads
{
public:
    AudioInfoReads()
    {
        const std::scoped_lock lock (mutex());
        counts().clear();
        vexmora::storage::observeAudioFileInfoReads (&note);
    }
    ~AudioInfoReads() { vexmora::storage::observeAudioFileInfoReads (nullptr); }
    AudioInfoReads (const AudioInfoReads&) = delete;
    AudioInfoReads& operator= (const AudioInfoReads&) = delete;

    int of (const juce::File& file) const
    {
        const std::scoped_lock lock (mutex());
        const auto found = counts().find (file.getFullPathName());
        return found == counts().end() ? 0 : found->second;
    }

    // Every file read, for a failure's message.
    juce::String list() const
    {
        const std::scoped_lock lock (mutex());
        juce::StringArray lines;
        for (const auto& [path, count] : counts())
            lines.add (juce::String (count) + " " + path);
        return lines.joinIntoString ("\n");
    }

private:
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::map<juce::String, int>& counts()
    {
        static std::map<juce::String, int> c;
        return c;
    }
    static void note (const juce::File& file)
    {
        const std::scoped_lock lock (mutex());
        ++counts()[file.getFullPathName()];
    }
};
} // namespace vexmora::test
