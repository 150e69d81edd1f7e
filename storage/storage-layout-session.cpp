/*
 * Answers StorageLayout's questions for a whole session record instead of a bare id: the paths
 * start from the session's id and key through sessionFolder, and file names are appended to that.
 * Building a path does not create anything; pruneAbandonedSessions and writeSessionFormat are the
 * calls that change the disk. sessionFormatText builds the JSON apart from the write, so its text
 * depends on nothing but its arguments.
 */
#include "storage/storage-layout.h"

#include "records/bridge-records.h"
#include "storage/audio-file-info.h"
#include "storage/session-files.h"
#include "core/json-text.h"

#include <cmath>

namespace vexmora::storage
{
juce::File StorageLayout::sessionFolder (const vexmora::records::LiveSession& session, const juce::String& key) const
{
    return sessionFolder (session.sessionId, key);
}

SessionFiles StorageLayout::sessionFiles (const vexmora::records::LiveSession& session, const juce::String& key) const
{
    return SessionFiles (sessionFolder (session, key), key, session.dubCount());
}

juce::File StorageLayout::sessionGuideFile (const vexmora::records::LiveSession& session, const juce::String& key) const
{
    return sessionFolder (session, key).getChildFile ("guide.wav");
}

// This is the working copy of Dub 1; the name has to match the one in SessionFiles::dubIn, or the
// two would point at different files.
juce::File StorageLayout::sessionDubFile (const vexmora::records::LiveSession& session, const juce::String& key) const
{
    return sessionFolder (session, key).getChildFile ("dub.wav");
}

juce::File StorageLayout::sessionRecoveryFile (const vexmora::records::LiveSession& session, const juce::String& key) const
{
    return sessionFolder (session, key).getChildFile ("recovery.json");
}

juce::File StorageLayout::sessionDubFolder (const vexmora::records::LiveSession& session, const juce::String& key, int dubNumber) const
{
    return dubFolderIn (sessionFolder (session, key), dubNumber);
}

juce::File StorageLayout::sessionPreparedDubFile (const vexmora::records::LiveSession& session, const juce::String& key,
                                                  const juce::String& extension) const
{
    return sessionFolder (session, key).getChildFile (preparedDubFileName (extension));
}

void StorageLayout::pruneAbandonedSessions (const vexmora::records::LiveSession& session, const juce::String& key) const
{
    pruneAbandonedSessions (session.sessionId, key);
}

juce::String StorageLayout::sessionFormatText (const AudioFileInfo& guide, const AudioFileInfo& dub, double liveSampleRate,
                                               int liveBitDepth)
{
    // The returned juce::var shares ownership of the new object, which is reference counted, so
    // nothing is deleted by hand.
    auto formatOf = [] (const AudioFileInfo& info) {
        auto* o = new juce::DynamicObject();
        o->setProperty ("sampleRate", juce::roundToInt (info.sampleRate));
        o->setProperty ("bitDepth", info.bitDepth);
        o->setProperty ("channels", info.channels);
        return juce::var (o);
    };

    auto* root = new juce::DynamicObject();
    const int guideRate = juce::roundToInt (guide.sampleRate);
    // A shared value is written only when Guide and Dub agree on it and it is above 0. A Guide of
    // 48000 Hz and 24 bits with a Dub of 44100 Hz and 24 bits gives bitDepth 24 and no shared
    // sampleRate; two rates of 0 do not count as agreement.
    if (sameSampleRate (guide.sampleRate, dub.sampleRate) && guideRate > 0)
        root->setProperty ("sampleRate", guideRate);
    if (guide.bitDepth == dub.bitDepth && guide.bitDepth > 0)
        root->setProperty ("bitDepth", guide.bitDepth);
    // The upper bound keeps the rounded rate within int; infinity passes the first test and is
    // stopped by the second.
    if (liveSampleRate > 0 && std::isfinite (liveSampleRate) && liveSampleRate < 1.0e9)
        root->setProperty ("liveSampleRate", juce::roundToInt (liveSampleRate));
    if (liveBitDepth > 0)
        root->setProperty ("liveBitDepth", liveBitDepth);
    // Both objects are written even when their values are 0, unlike the optional members above.
    root->setProperty ("guide", formatOf (guide));
    root->setProperty ("dub", formatOf (dub));
    return core::json::toOneLine (juce::var (root));
}

bool StorageLayout::writeSessionFormat (const vexmora::records::LiveSession& session, const juce::String& key, const AudioFileInfo& guide,
                                        const AudioFileInfo& dub, double liveSampleRate, int liveBitDepth) const
{
    auto file = sessionFolder (session, key).getChildFile ("format.json");
    return core::json::replaceFileAtomically (file, sessionFormatText (guide, dub, liveSampleRate, liveBitDepth));
}
} // namespace vexmora::storage
