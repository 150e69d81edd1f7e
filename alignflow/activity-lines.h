#pragma once

#include "records/activity-entry.h"
#include "records/bridge-records.h"
#include "storage/audio-file-info.h"

#include <juce_core/juce_core.h>

// The ALIGN workflow's activity log entries that name the user's Set, clips and files, made in one
// place so that the entry written and the entry the sanitizer is tested with are the same.
// Plain functions of their arguments: any thread.

namespace vexmora::alignflow
{
// "\n\n--- Live bridge ---\nSession: <Set>", then "\nGuide: " and "\nDub: " with the clip
// description (describeClip) for each role the session holds.
records::ActivityEntry sessionChangeEntry (const vexmora::records::LiveSession& session);

// "\nConverting Guide from 44100 Hz to Live 48000 Hz"
records::ActivityEntry sampleRateConversionEntry (const juce::String& label, double fileRate, double liveRate);

// "\nImported Guide -> <working copy>  (48000 Hz / 24-bit / 2 ch)"
records::ActivityEntry importedEntry (const juce::String& label, const juce::File& workingCopy, const storage::AudioFileInfo& info);

// The paths marked and joined by ", "; whenEmpty as text when there are none.
records::ActivityEntry pathListEntry (const juce::StringArray& paths, const juce::String& whenEmpty);
} // namespace vexmora::alignflow
