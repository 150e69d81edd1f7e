/*
 * Keeps the list of quarantined modules in memory and mirrors it to a tab-separated text file.
 * setFile replaces the list with what the file holds; add and remove change the list and write the
 * whole file again. The public methods take the lock and the two Locked helpers rely on it being
 * held. Entries run from oldest to newest, which is what trimming depends on.
 */
#include "discovery/plugin-quarantine.h"

#include "core/json-text.h"
#include "discovery/plugin-safety.h"
#include "platform/bounded-file-read.h"

#include <map>

namespace vexmora::discovery
{
void PluginQuarantine::setFile (const juce::File& newFile)
{
    std::lock_guard<std::mutex> guard (lock);
    file = newFile;
    loadLocked();
}

// Must not lock by itself, since the mutex is not recursive. The old list goes first, so a file
// that cannot be read leaves an empty list, not the previous file's entries.
void PluginQuarantine::loadLocked()
{
    entries.clear();
    juce::String text;
    if (platform::readRegularTextFile (file, 1024 * 1024, text) != platform::FileReadOutcome::read)
        return;
    juce::StringArray lines;
    lines.addLines (text);
    // A location written twice counts once, at its last line, as add() leaves it; past the bound
    // the oldest lines go. The list is read in one pass whatever the file holds.
    std::map<juce::String, std::size_t> lastLine;
    std::vector<Entry> read;
    for (const auto& line : lines)
    {
        juce::StringArray fields;
        fields.addTokens (line, "\t", {});
        // A path that contains a tab splits into more fields, so its line is passed over here.
        if (fields.size() != 3)
            continue;
        const auto reason = parseSkipReason (fields[0]);
        if (! reason || fields[2].isEmpty() || ! fields[1].containsOnly ("0123456789"))
            continue;
        lastLine[fields[2]] = read.size();
        read.push_back ({ fields[2], fields[1].getLargeIntValue(), *reason });
    }
    // For lines A, B, A the map holds A at 2 and B at 1, so index 0 is dropped and the list
    // becomes B, A.
    for (std::size_t i = 0; i < read.size(); ++i)
        if (lastLine[read[i].path] == i)
            entries.push_back (std::move (read[i]));
    if (entries.size() > maxEntries)
        entries.erase (entries.begin(), entries.end() - (std::ptrdiff_t) maxEntries);
}

void PluginQuarantine::saveLocked() const
{
    // Without a file the quarantine still works, but in memory only.
    if (file == juce::File())
        return;
    // Built in a stream: appending to one String copies it whole each time.
    juce::MemoryOutputStream text;
    for (const auto& e : entries)
        text << skipReasonName (e.reason) << "\t" << juce::String (e.fingerprint) << "\t" << e.path << "\r\n";
    if (entries.empty())
        file.deleteFile();
    else
    {
        file.getParentDirectory().createDirectory();
        core::json::replaceFileAtomically (file, text.toUTF8());
    }
}

std::optional<SkipReason> PluginQuarantine::find (const juce::String& path, std::int64_t fingerprint) const
{
    std::lock_guard<std::mutex> guard (lock);
    for (const auto& e : entries)
        if (e.path == path && e.fingerprint == fingerprint)
            return e.reason;
    return std::nullopt;
}

void PluginQuarantine::add (const juce::String& path, std::int64_t fingerprint, SkipReason reason)
{
    std::lock_guard<std::mutex> guard (lock);
    // Removing the old entry first keeps one entry per path and moves a repeated offender to the
    // newest end.
    entries.erase (std::remove_if (entries.begin(), entries.end(), [&] (const Entry& e) { return e.path == path; }), entries.end());
    entries.push_back ({ path, fingerprint, reason });
    if (entries.size() > maxEntries)
        entries.erase (entries.begin());
    saveLocked();
}

void PluginQuarantine::remove (const juce::String& path)
{
    std::lock_guard<std::mutex> guard (lock);
    const auto before = entries.size();
    entries.erase (std::remove_if (entries.begin(), entries.end(), [&] (const Entry& e) { return e.path == path; }), entries.end());
    // An unknown path changes nothing, so the file is not rewritten.
    if (entries.size() != before)
        saveLocked();
}
} // namespace vexmora::discovery
