#pragma once

#include "ui/models/view-models.h"

#include <juce_core/juce_core.h>

// Small text helpers of the pages that need no component. Pure functions: any thread may
// call them.
namespace vexmora::ui
{
// When a check happened, as it follows "Checked ": "today at 09:05" or "on 3 Mar at 09:05".
// Both times are milliseconds since 1970 and are read in the local time zone.
juce::String formatCheckedTime (juce::int64 time, juce::int64 now);

// The Updates page's status line; empty when the page should hide it.
juce::String updateStatusLine (const UpdateStatusModel& model, juce::int64 now);

// The update banner's title and message (state "update available").
juce::String updateBannerTitle (const UpdateStatusModel& model);
juce::String updateBannerMessage (const UpdateStatusModel& model);

// A clip length as minutes, seconds and tenths ("1:05.3"); "--:--" when there is none.
juce::String formatClipLength (double seconds);

// The text of a clip row that holds a clip.
juce::String clipRowDisplayText (const juce::String& name, const juce::String& detail, const juce::String& statusText);

bool isBetaVersion (const juce::String& version);

// The sidebar's "Version 1.0.1" line, with " · Beta" for a beta build.
juce::String versionLabelText (const juce::String& version);
} // namespace vexmora::ui
