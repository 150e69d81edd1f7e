#include "alignflow/clip-audio-import.h"
#include "alignflow/session-helpers.h"

#include "support/audio-file-fixtures.h"
#include "support/test-support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

// The import and placement alone, on sessions built by hand: the bridge refuses these numbers
// before a session change reaches the import, so only here can the placement's own guard be seen.

namespace
{
vexmora::records::LiveClip paddedClip (const juce::String& name, double window, double lead, double source)
{
    vexmora::records::LiveClip clip;
    clip.name = name;
    clip.lengthBeats = 4.0;
    clip.arrangementPadded = true;
    clip.padWindowSamples = window;
    clip.padLeadSamples = lead;
    clip.padSourceSamples = source;
    return clip;
}
} // namespace

// The device says the audio already shares the window: whatever numbers it sends, the placement
// keeps only whole sample counts a working file can hold, and is placed only with a window and
// the Dub's own audio in it (the Commit cuts each render back with these numbers).
TEST (ClipAudioImportAlone, ThePlacementTakesOnlyUsablePaddingFromTheDevice)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct
    {
        const char* name;
        double window, lead, source;
        bool placed;
        juce::int64 windowSamples, leadSamples, sourceSamples;
    } cases[] = {
        { "usable", 96000.0, 4800.0, 48000.0, true, 96000, 4800, 48000 },
        { "fractions round to the nearest", 96000.4, 4799.6, 48000.5, true, 96000, 4800, 48000 },
        { "no lead", 96000.0, 0.0, 48000.0, true, 96000, 0, 48000 },
        { "window not a number", nan, 4800.0, 48000.0, false, 0, 4800, 48000 },
        { "infinite window", inf, 4800.0, 48000.0, false, 0, 4800, 48000 },
        { "negative window", -96000.0, 4800.0, 48000.0, false, 0, 4800, 48000 },
        { "window past a working file", 3.0e9, 4800.0, 48000.0, false, 0, 4800, 48000 },
        { "lead not a number", 96000.0, nan, 48000.0, true, 96000, 0, 48000 },
        { "negative lead", 96000.0, -1.0, 48000.0, true, 96000, 0, 48000 },
        { "source infinite", 96000.0, 4800.0, inf, false, 96000, 4800, 0 },
        { "no source", 96000.0, 4800.0, 0.0, false, 96000, 4800, 0 },
    };
    vexmora::test::TempFolder temp;
    const vexmora::storage::StorageLayout storage (temp.path());
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::StringArray activity;
        vexmora::alignflow::ClipAudioImport import (storage, {}, [&] (const vexmora::records::ActivityEntry& entry) { activity.add (entry.text()); }, {});
        vexmora::records::LiveSession session;
        session.sessionId = "s1";
        session.hasGuide = session.hasDub = true;
        session.guide = paddedClip ("Guide", c.window, 0.0, c.source);
        session.dub = paddedClip ("Dub", c.window, c.lead, c.source);

        juce::String error;
        ASSERT_TRUE (import.padGuideAndDubOntoSharedWindow (session, vexmora::alignflow::sessionFiles (storage, session), error)) << error;
        const auto& p = import.sharedWindowPlacement();
        EXPECT_EQ (p.placed, c.placed);
        EXPECT_EQ (p.windowSamples, c.windowSamples);
        EXPECT_EQ (p.dubLeadSamples, c.leadSamples);
        EXPECT_EQ (p.dubSourceSamples, c.sourceSamples);
        EXPECT_EQ (p.dubSpanSamples, 0); // not stretched
        EXPECT_EQ (activity, juce::StringArray ({ "\nGuide/Dub audio already shares the Arrangement window." }));
    }
}

// An import whose answer has been given stops: its copy is not tried again, and its source is not
// opened once more only to describe it in the import log (a huge one took as long as the copy).
TEST (ClipAudioImportAlone, ACopyNobodyWaitsForIsNotReadAgain)
{
    vexmora::test::TempFolder temp;
    const vexmora::storage::StorageLayout storage (temp.path());
    const auto source = temp.path().getChildFile ("clips/g.wav");
    source.getParentDirectory().createDirectory();
    juce::AudioBuffer<float> audio (1, 48000);
    for (int i = 0; i < audio.getNumSamples(); ++i)
        audio.setSample (0, i, 0.25f * std::sin ((float) i * 0.05f));
    juce::WavAudioFormat wav;
    ASSERT_TRUE (vexmora::test::writeAudioFile (wav, source, audio, 48000.0, 16));

    juce::StringArray importLog;
    vexmora::alignflow::ClipAudioImport import (storage, {}, {}, [&] (const juce::String& line) { importLog.add (line); });
    vexmora::records::LiveSession session;
    session.sessionId = "s1";
    session.sampleRate = 48000.0;
    session.hasGuide = true;
    session.guide.name = "Guide";
    session.guide.filePath = source.getFullPathName();
    session.guide.lengthBeats = 4.0;
    juce::String error;
    EXPECT_FALSE (import.ensureAlignWorkingAudio (session, vexmora::alignflow::sessionFiles (storage, session), error, [] { return false; }));
    EXPECT_FALSE (vexmora::alignflow::sessionFiles (storage, session).guide().exists());
    EXPECT_EQ (importLog.size(), 2) << importLog.joinIntoString ("\n"); // what stopped, then the failure
    EXPECT_TRUE (importLog[0].startsWith ("stopped Guide: the copy was stopped: nobody waits for it")) << importLog[0];
    for (const auto& line : importLog)
        EXPECT_FALSE (line.contains ("| reader ")) << line;
}
