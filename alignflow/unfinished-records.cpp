// The unfinished ALIGN records: listing, describing, and the user's way out of them (Clear in
// the "Clear unfinished changes?" dialog), which moves each record aside and deletes nothing.

#include "alignflow/unfinished-records.h"

#include "alignflow/activity-lines.h"
#include "platform/thread-check.h"
#include "records/device-numbers.h"
#include "storage/group-record.h"
#include "storage/recovery-record.h"

#include <algorithm>
#include <cmath>

namespace vexmora::alignflow
{
namespace
{
const char* groupFileName = "group.json";
const char* recordFileName = "recovery.json";
const juce::String dash (juce::CharPointer_UTF8 (" \xe2\x80\x94 "));

// An entry for the file, or none when the file is absent or finished.
bool readRecoveryEntry (const juce::File& file, int dubNumber, AlignRecoveryEntry& entry)
{
    storage::RecoveryRecord record;
    juce::String error;
    const auto read = storage::readRecoveryRecord (file, record, error);
    // An absent file returns before entry is touched, but a finished one returns false after entry
    // has been reset. Callers may use entry only when the result is true.
    if (read == storage::RecordRead::absent)
        return false;
    entry = {};
    entry.file = file;
    entry.dubNumber = dubNumber;
    if (read == storage::RecordRead::invalid)
    {
        // Kept in the list with just its file and Dub number. recordState stays at its default,
        // uncertain, so isPending is false for it.
        entry.unreadable = true;
        return true;
    }
    if (! storage::isUnfinishedRecoveryState (record.state))
        return false;
    entry.recordState = record.state;
    entry.operationId = record.operationId;
    entry.trackIndex = record.trackIndex;
    // A record without a clip name of its own falls back to the name in its snapshot.
    entry.clipName = record.clipName.isNotEmpty() ? record.clipName : record.clipSnapshot.name;
    entry.startBeats = record.startBeats;
    return true;
}

bool readGroupEntry (const juce::File& file, AlignRecoveryEntry& entry)
{
    storage::GroupRecord group;
    juce::String error;
    const auto read = storage::readGroupRecord (file, group, error);
    // A closed group is dropped only when it was read as valid. An invalid file is listed, because
    // nothing in it can prove that the group has finished.
    if (read == storage::RecordRead::absent || (read == storage::RecordRead::valid && ! group.isOpen()))
        return false;
    entry = {};
    entry.file = file;
    entry.group = true;
    entry.unreadable = read == storage::RecordRead::invalid;
    // For an unreadable record these hold whatever the reader left in group, so unreadable has to
    // be tested before they are used.
    entry.groupState = group.state;
    entry.operationId = group.operationId;
    entry.kind = group.kind;
    entry.members = group.members;
    return true;
}

// The Dub folders of a session folder ("dub-2" ... "dub-99"), by number.
std::vector<std::pair<int, juce::File>> dubFolders (const juce::File& sessionFolder)
{
    std::vector<std::pair<int, juce::File>> folders;
    for (const auto& sub : sessionFolder.findChildFiles (juce::File::findDirectories, false, "dub-*"))
    {
        const auto digits = sub.getFileName().fromFirstOccurrenceOf ("dub-", false, false);
        const int n = digits.getIntValue();
        // Comparing with the number printed back accepts one spelling per Dub: "dub-2" passes,
        // while "dub-02" and "dub-2a" don't. "dub-1" is refused because the record of Dub 1 lies
        // in the session folder itself.
        if (digits.containsOnly ("0123456789") && n >= 2 && n <= 99 && digits == juce::String (n))
            folders.emplace_back (n, sub);
    }
    // Sorted by number, since by name "dub-10" would come before "dub-2".
    std::sort (folders.begin(), folders.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });
    return folders;
}
} // namespace

std::vector<AlignRecoveryEntry> collectAlignRecoveryEntries (const juce::File& sessionsFolder, const juce::File& editFolder)
{
    std::vector<AlignRecoveryEntry> entries;
    if (! sessionsFolder.isDirectory())
        return entries;
    auto folders = sessionsFolder.findChildFiles (juce::File::findDirectories, false, "*");
    // The order in which a folder search finds its results is not fixed, so sorting keeps the list
    // the same from one call to the next.
    folders.sort();
    for (const auto& folder : folders)
    {
        if (folder == editFolder)
            continue;
        // One entry serves all the reads of this folder. Each reader resets it before filling it,
        // so no field of the Dub 1 record leaks into the group or a later Dub.
        AlignRecoveryEntry entry;
        if (readRecoveryEntry (folder.getChildFile (recordFileName), 1, entry))
            entries.push_back (entry);
        if (readGroupEntry (folder.getChildFile (groupFileName), entry))
            entries.push_back (entry);
        for (const auto& [n, sub] : dubFolders (folder))
            if (readRecoveryEntry (sub.getChildFile (recordFileName), n, entry))
                entries.push_back (entry);
    }
    return entries;
}

juce::String describeAlignRecoveryEntry (const AlignRecoveryEntry& entry)
{
    if (entry.group)
    {
        // The members of an unreadable group can't be relied on, so the session folder's name
        // identifies it instead.
        if (entry.unreadable)
            return "ALIGN group record couldn't be read" + dash + entry.file.getParentDirectory().getFileName()
                   + ", so ALIGN can't change these Dubs until this is cleared";
        juce::StringArray dubs;
        for (const int n : entry.members)
            dubs.add (juce::String (n));
        // Any kind other than "revert" is worded as a Commit.
        const juce::String operation = entry.kind == "revert" ? "Revert" : "Commit";
        return "ALIGN group " + operation + (entry.groupState == storage::GroupState::uncertain ? " couldn't be verified" : " didn't finish") + dash + "Dubs "
               + dubs.joinIntoString (", ");
    }
    const auto dub = "Dub " + juce::String (entry.dubNumber);
    if (entry.unreadable)
        return "ALIGN record couldn't be read" + dash + dub + ", clip unknown, so ALIGN can't change it until this is cleared";
    // The last branch covers every state that is not one of the two pending ones.
    const juce::String what = entry.recordState == storage::RecoveryState::pendingRevert   ? "ALIGN Revert didn't finish"
                              : entry.recordState == storage::RecoveryState::pendingCommit ? "ALIGN Commit didn't finish"
                                                                                           : "ALIGN change couldn't be verified";
    auto text = what + dash + dub;
    // Track numbers are stored from 0 and shown from 1; the default -1 means unknown and is left
    // out.
    if (entry.trackIndex >= 0)
        text << ", track " << (juce::int64) entry.trackIndex + 1;
    if (entry.clipName.isNotEmpty())
        text << ", " << entry.clipName;
    // A position no Set has (a damaged record) is left out rather than shown as a wrapped count.
    if (records::isDeviceNumberWithin (entry.startBeats, 0.0, records::DeviceNumberLimits::maxBeats))
        text << ", at beat " << (juce::int64) std::floor (entry.startBeats) + 1;
    return text;
}

int countAlignRecoveryClips (const std::vector<AlignRecoveryEntry>& entries)
{
    int clips = 0;
    for (const auto& e : entries)
    {
        if (! e.group)
        {
            ++clips;
            continue;
        }
        // The group's own folder and its Dub folders: a listed Dub already counts the clip.
        const auto folder = e.file.getParentDirectory();
        // Dub 1's record lies beside group.json and the other Dubs' records one folder deeper,
        // hence the two comparisons. An open group with a listed "dub-2" adds 0, so the pair
        // counts as one clip; a group with no listed Dub adds 1.
        const bool memberListed = std::any_of (entries.begin(), entries.end(), [&] (const AlignRecoveryEntry& other) {
            return ! other.group && (other.file.getParentDirectory() == folder || other.file.getParentDirectory().getParentDirectory() == folder);
        });
        clips += memberListed ? 0 : 1;
    }
    return clips;
}

juce::File claimClearedRecordName (const AlignRecoveryEntry& entry, juce::Time when)
{
    // The new name differs from the two fixed names that collectAlignRecoveryEntries opens, so a
    // record moved there is no longer listed. The stamp is followed by a search for a free name,
    // which keeps two records cleared at the same moment apart.
    return storage::claimFirstFreeFile (entry.file.getParentDirectory(), (entry.group ? "group-cleared-" : "recovery-cleared-") + storage::storageTimeStamp (when),
                                        ".json");
}
} // namespace vexmora::alignflow
