#pragma once

#include "core/json-file.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace vexmora::storage
{
// Remembered Dub track names per Live Set and Guide track ("dub-tracks.json"). Sets without a
// path (unsaved Live Sets) are remembered in memory only. Any thread: every public call holds
// the memory's own lock for its whole body (lookups come from bridge workers, remembering from
// the message thread).
class DubTrackMemory
{
public:
    static constexpr int maxGuidesPerSet = 32;
    static constexpr int maxSets = 200;

    // A file that cannot be read is named in log, on the thread of the first call that needs it.
    explicit DubTrackMemory (juce::File file, core::json::StateFileLog log = {});

    juce::StringArray dubsFor (const juce::String& setPath, const juce::String& guideTrack);
    bool remember (const juce::String& setPath, const juce::String& guideTrack, const juce::StringArray& dubTracks);

private:
    struct GuideEntry
    {
        juce::String track;
        juce::StringArray dubs;
        juce::int64 used = 0;
    };
    struct SetEntry
    {
        juce::String path;
        std::vector<GuideEntry> guides;
        juce::int64 used = 0;
    };

    void load();
    bool save();
    void setAsideUnreadableFile();
    std::vector<SetEntry>& listFor (const juce::String& setPath);

    juce::File file;
    core::json::StateFileLog log;
    juce::CriticalSection lock;
    bool loaded = false;
    bool fileUnreadable = false;
    std::vector<SetEntry> savedSets, unsavedSets;
    juce::int64 useCounter = 0;
};
} // namespace vexmora::storage
