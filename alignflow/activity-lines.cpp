/*
 * Builds activity log entries piece by piece as ActivityEntry values. Set names and paths go in
 * through setName and path, so they stay distinguishable from the fixed wording; joining them into
 * a plain string first would lose that.
 */
#include "alignflow/activity-lines.h"

#include "alignflow/session-helpers.h"

#include <cmath>

namespace vexmora::alignflow
{
namespace
{
// Rounded to a whole number so that the log shows no decimals: 44099.6 becomes "44100".
juce::String wholeHertzText (double rate)
{
    return juce::String ((juce::int64) std::llrint (rate));
}
} // namespace

// A role the session does not hold gets no line, so an entry may consist of the Set's name alone.
records::ActivityEntry sessionChangeEntry (const vexmora::records::LiveSession& session)
{
    records::ActivityEntry entry;
    entry << "\n\n--- Live bridge ---\nSession: " << records::ActivityEntry::setName (session.sessionId);
    if (session.hasGuide)
        entry << "\nGuide: " << describeClip (session.guide);
    if (session.hasDub)
        entry << "\nDub: " << describeClip (session.dub);
    return entry;
}

records::ActivityEntry sampleRateConversionEntry (const juce::String& label, double fileRate, double liveRate)
{
    return records::ActivityEntry() << "\nConverting " << label << " from " << wholeHertzText (fileRate) << " Hz to Live "
                                    << wholeHertzText (liveRate) << " Hz";
}

records::ActivityEntry importedEntry (const juce::String& label, const juce::File& workingCopy, const storage::AudioFileInfo& info)
{
    return records::ActivityEntry() << "\nImported " << label << " -> " << records::ActivityEntry::path (workingCopy) << "  ("
                                    << wholeHertzText (info.sampleRate) << " Hz / " << info.bitDepth << "-bit / " << info.channels << " ch)";
}

records::ActivityEntry pathListEntry (const juce::StringArray& paths, const juce::String& whenEmpty)
{
    if (paths.isEmpty())
        return records::ActivityEntry() << whenEmpty;
    records::ActivityEntry list;
    // The separator goes before each path except the first, so a single path stands alone and none
    // trails a comma.
    for (int i = 0; i < paths.size(); ++i)
        list << (i > 0 ? ", " : "") << records::ActivityEntry::path (paths[i]);
    return list;
}
} // namespace vexmora::alignflow
