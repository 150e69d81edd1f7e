#include "alignflow/activity-lines.h"

#include "alignflow/session-helpers.h"

#include <cmath>

namespace
{
juce::String wholeHertzText (double rate)
{
    return juce::String ((juce::int64) std::llrint (rate));
}
} // namespace

ActivityEntry sessionChangeEntry (const vexmora::records::LiveSession& session)
{
    ActivityEntry entry;
    entry << "\n\n--- Live bridge ---\nSession: " << ActivityEntry::setName (session.sessionId);
    if (session.hasGuide)
        entry << "\nGuide: " << describeClip (session.guide);
    if (session.hasDub)
        entry << "\nDub: " << describeClip (session.dub);
    return entry;
}

ActivityEntry sampleRateConversionEntry (const juce::String& label, double fileRate, double liveRate)
{
    return ActivityEntry() << "\nConverting " << label << " from " << wholeHertzText (fileRate) << " Hz to Live "
                           << wholeHertzText (liveRate) << " Hz";
}

ActivityEntry importedEntry (const juce::String& label, const juce::File& workingCopy, const AudioFileInfo& info)
{
    return ActivityEntry() << "\nImported " << label << " -> " << ActivityEntry::path (workingCopy) << "  ("
                           << wholeHertzText (info.sampleRate) << " Hz / " << info.bitDepth << "-bit / " << info.channels << " ch)";
}

ActivityEntry pathListEntry (const juce::StringArray& paths, const juce::String& whenEmpty)
{
    if (paths.isEmpty())
        return ActivityEntry() << whenEmpty;
    ActivityEntry list;
    for (int i = 0; i < paths.size(); ++i)
        list << (i > 0 ? ", " : "") << ActivityEntry::path (paths[i]);
    return list;
}
