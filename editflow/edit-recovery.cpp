/*
 * Reads the EDIT recovery files of one folder into entries that say which clip each one holds,
 * moves those files when they must make way, and words them for the activity log. Both readers
 * turn a file into an entry, and the collector lists the entries that still matter. Releasing
 * moves what the collector lists, then lists again to confirm the folder is clear. Setting aside
 * comes before a new change's record is written, as that record takes the current file's place.
 * Doubt about a file's content leaves its entry without a range, which holds every clip.
 */
#include "editflow/edit-recovery.h"
#include "platform/regular-file.h"
#include "records/device-numbers.h"

#include "storage/recovery-record.h"

#include <cmath>

namespace vexmora::editflow
{
namespace
{
// In beats. Edges closer than this count as touching, so rounding in a stored position does not
// make neighbouring clips overlap.
constexpr double tolerance = 0.001;

// Rules for two ranges on one track: the entry's (s, l) against the clip's (b, c).
bool rangesMeet (double s, double l, double b, double c)
{
    // An entry without a length is a point that meets the clip containing it. With a clip at 4 of
    // length 4, a point at 4 meets it and a point at 8 does not, since 8 is not below 7.999.
    if (l <= 0.0)
        return s >= b - tolerance && s < std::max (c, 0.0) + b - tolerance;
    if (c <= 0.0)
        return b >= s - tolerance && b < s + l - tolerance;
    // Ranges that only adjoin do not meet: an entry from 0 to 4 leaves a clip starting at 4 free,
    // because 4 is not below 3.999.
    return b < s + l - tolerance && s < c + b - tolerance;
}

// The range is tested on the double, before the cast, so a huge number in the file cannot overflow
// the int. On failure out keeps its old value.
bool isWholeNumberIn (const juce::var& v, int low, int high, int& out)
{
    double d = 0.0;
    if (! storage::readIntegralJsonNumber (v, d) || d < low || d > high)
        return false;
    out = (int) d;
    return true;
}

// The type is checked first because juce::var would also convert a bool or a string to a number.
bool finiteNumber (const juce::var& v, double& out)
{
    if (! (v.isInt() || v.isInt64() || v.isDouble()))
        return false;
    out = (double) v;
    return std::isfinite (out);
}
} // namespace

// Errs towards holding: an entry without a range, or a clip whose track or position is not known,
// answers true.
bool EditRecoveryEntry::blocksClip (int a, double b, double c) const
{
    if (! hasRange || a < 0 || ! std::isfinite (b) || ! std::isfinite (c))
        return true;
    if (a != trackIndex)
        return false;
    return rangesMeet (startBeats, lengthBeats, b, c);
}

EditRecoveryEntry::State editEntryStateOf (storage::RecoveryState recordState)
{
    using State = EditRecoveryEntry::State;
    switch (recordState)
    {
        case storage::RecoveryState::pendingCommit: return State::pendingCommit;
        case storage::RecoveryState::pendingRevert: return State::pendingRevert;
        case storage::RecoveryState::uncertain: return State::uncertain;
        case storage::RecoveryState::prepared:
        case storage::RecoveryState::committed:
        case storage::RecoveryState::reverted:
        case storage::RecoveryState::recovered: break;
    }
    // Settled states end up here, so a current record in one of them neither gets listed nor is
    // set aside.
    return State::finished;
}

bool isUnfinishedEditState (EditRecoveryEntry::State state)
{
    using State = EditRecoveryEntry::State;
    return state == State::unreadable || state == State::uncertain || state == State::pendingCommit || state == State::pendingRevert;
}

EditRecoveryEntry readEditRecoveryEntry (const juce::File& file)
{
    EditRecoveryEntry entry;
    entry.file = file.getFullPathName();
    storage::RecoveryRecord record;
    juce::String error;
    // An unreadable record returns with hasRange still false, so it holds every clip rather than
    // none.
    if (storage::readRecoveryRecord (file, record, error) != storage::RecordRead::valid)
    {
        entry.state = EditRecoveryEntry::State::unreadable;
        return entry;
    }
    entry.state = editEntryStateOf (record.state);
    entry.preparedPath = record.preparedPath;
    entry.pendingPath = record.pendingPath;
    entry.operationId = record.operationId;
    entry.clipName = record.clipName;
    entry.timeSigNumerator = record.timeSigNumerator;
    entry.timeSigDenominator = record.timeSigDenominator;
    entry.trackIndex = record.trackIndex;
    entry.startBeats = record.startBeats;
    entry.lengthBeats = record.lengthBeats;
    // A record needs a positive length to have a range; one with length 0 holds every clip. The
    // lock reader is less strict about this.
    entry.hasRange = record.trackIndex >= 0 && std::isfinite (record.startBeats) && record.startBeats >= 0.0
                     && std::isfinite (record.lengthBeats) && record.lengthBeats > 0.0;
    return entry;
}

// The lock's existence is what counts: damaged or missing content still yields a warped entry,
// just without a range.
EditRecoveryEntry readWarpedPreparationLock (const juce::File& file)
{
    EditRecoveryEntry entry;
    entry.kind = EditRecoveryEntry::Kind::warpedLock;
    entry.file = file.getFullPathName();
    entry.state = EditRecoveryEntry::State::warped;
    bool empty = false;
    const auto json = storage::readJsonObjectFile (file, empty);
    if (! json.isObject())
        return entry;
    storage::readStringProperty (json, "originalSourcePath", entry.preparedPath);
    storage::readStringProperty (json, "clipName", entry.clipName);
    // Taken as a pair or not at all; otherwise both stay 0 and the description falls back to a
    // plain beat count.
    int num = 0, den = 0;
    if (isWholeNumberIn (json["timeSigNumerator"], 1, 64, num) && isWholeNumberIn (json["timeSigDenominator"], 1, 64, den))
        entry.timeSigNumerator = num, entry.timeSigDenominator = den;
    int track = 0;
    double start = 0.0;
    if (isWholeNumberIn (json["trackIndex"], 0, std::numeric_limits<int>::max(), track) && finiteNumber (json["startBeats"], start)
        && start >= 0.0 && json["hasStart"].isBool() && (bool) json["hasStart"])
    {
        entry.hasRange = true;
        entry.trackIndex = track;
        entry.startBeats = start;
        double length = 0.0;
        // A missing length stays 0, which makes the lock a point: at beat 16 it still holds a clip
        // running from 12 to 20 on its track.
        if (finiteNumber (json["lengthBeats"], length) && length > 0.0)
            entry.lengthBeats = length;
    }
    return entry;
}

std::vector<EditRecoveryEntry> collectEditRecoveryEntries (const juce::File& editFolder)
{
    std::vector<EditRecoveryEntry> entries;
    if (! editFolder.isDirectory())
        return entries;
    const auto current = editFolder.getChildFile (editRecoveryFileName);
    if (current.existsAsFile())
        if (auto entry = readEditRecoveryEntry (current); isUnfinishedEditState (entry.state))
            entries.push_back (std::move (entry));
    auto held = editFolder.findChildFiles (juce::File::findFiles, false, "edit-recovery-held-*.json");
    // Directory order is not guaranteed; the stamp in the name makes name order roughly the order
    // of time.
    std::sort (held.begin(), held.end(), [] (const juce::File& a, const juce::File& b) { return a.getFileName() < b.getFileName(); });
    // Held files are listed whatever their state, unlike the current record, so a release clears
    // them all out.
    for (const auto& f : held)
        entries.push_back (readEditRecoveryEntry (f));
    const auto lock = editFolder.getChildFile (warpedLockFileName);
    if (lock.existsAsFile())
        entries.push_back (readWarpedPreparationLock (lock));
    return entries;
}

// Nothing is reserved: the name is free at the moment of the check, and the caller must create it.
juce::File firstFreeStampedFile (const juce::File& folder, const juce::String& prefix, juce::Time when, const juce::String& suffix)
{
    const auto stamp = when.formatted ("%Y%m%d-%H%M%S");
    auto file = folder.getChildFile (prefix + stamp + suffix);
    for (int n = 2; file.exists(); ++n)
        file = folder.getChildFile (prefix + stamp + "_" + juce::String (n) + suffix);
    return file;
}

// True means the current file may now be overwritten: it is absent, settled, about the same clip,
// or moved away.
bool setAsideEditRecoveryRecord (const juce::File& editFolder, int trackIndex, double startBeats, double lengthBeats,
                                 juce::String& error)
{
    const auto current = editFolder.getChildFile (editRecoveryFileName);
    if (! current.existsAsFile())
        return true;
    const auto entry = readEditRecoveryEntry (current);
    if (! isUnfinishedEditState (entry.state))
        return true;
    // Only a record provably of the same clip may be overwritten: an incomplete identity on
    // either side could be another clip, whose hold would be lost.
    const bool newIdentityComplete = trackIndex >= 0 && std::isfinite (startBeats) && std::isfinite (lengthBeats);
    if (entry.hasRange && newIdentityComplete && trackIndex == entry.trackIndex
        && rangesMeet (entry.startBeats, entry.lengthBeats, startBeats, lengthBeats))
        return true;
    const auto target = firstFreeStampedFile (editFolder, "edit-recovery-held-", juce::Time::getCurrentTime(), ".json");
    // Success also requires the source to be gone, since a record left here would be overwritten
    // by the caller's next write.
    if (! current.moveFileTo (target) || current.exists())
    {
        error = "EDIT could not set aside the unverified record for another clip.";
        return false;
    }
    return true;
}

bool releaseEditRecords (const juce::File& editFolder, juce::Time now, juce::File& outFolder, juce::String& error)
{
    outFolder = juce::File();
    const auto entries = collectEditRecoveryEntries (editFolder);
    if (entries.empty())
        return true;
    const auto discarded = editFolder.getChildFile ("discarded");
    const auto destination = firstFreeStampedFile (discarded, {}, now, {});
    if (vexmora::platform::createFolder (destination) != vexmora::platform::FileFailure::none)
    {
        error = "EDIT could not create the folder for released records.";
        return false;
    }
    // Set before the moves, so a release that fails halfway still tells the caller where the moved
    // records are.
    outFolder = destination;
    bool complete = true;
    // One failed move does not stop the others. Names cannot collide, as the folder is new and the
    // sources all come from one folder.
    for (const auto& entry : entries)
    {
        const juce::File source (entry.file);
        if (! source.moveFileTo (destination.getChildFile (source.getFileName())) || source.exists())
            complete = false;
    }
    // Listing again catches a record that appeared while the others were being moved.
    if (complete && collectEditRecoveryEntries (editFolder).empty())
        return true;
    error = "Some EDIT records could not be moved; nothing was deleted.";
    return false;
}

records::ActivityEntry describeEditRecoveryEntryForLog (const EditRecoveryEntry& e)
{
    using State = EditRecoveryEntry::State;
    juce::String kind;
    if (e.kind == EditRecoveryEntry::Kind::warpedLock)
        kind = "Consolidate didn't finish";
    else if (e.state == State::unreadable)
        kind = "Record couldn't be read";
    else if (e.state == State::pendingRevert)
        kind = "Revert didn't finish";
    else if (e.state == State::pendingCommit)
        kind = "Commit didn't finish";
    // The operation id is the device's request id, which names the command it came with.
    else
        kind = e.operationId.startsWith ("editRevert") ? "Revert didn't finish" : "Commit didn't finish";

    records::ActivityEntry text;
    if (! e.hasRange)
        return text << kind << juce::String (juce::CharPointer_UTF8 (" \xe2\x80\x94 clip unknown, so no clip can be changed until this is cleared"));

    // The cast comes before the addition, so the largest track index cannot overflow when shown
    // counting from 1.
    text << kind << juce::String (juce::CharPointer_UTF8 (" \xe2\x80\x94 track ")) << (juce::int64) e.trackIndex + 1;
    if (e.clipName.isNotEmpty())
        text << ", " << records::ActivityEntry::clipName (e.clipName);
    const int n = e.timeSigNumerator, d = e.timeSigDenominator;
    // A position no Set has (a damaged record) is left out rather than shown as a wrapped count.
    if (! records::isDeviceNumberWithin (e.startBeats, 0.0, records::DeviceNumberLimits::maxBeats))
        return text;
    if (n >= 1 && d >= 1)
    {
        // Positions are in quarter notes. In 6/8 a beat is 0.5 and a bar 3, so 7.5 is two full
        // bars plus three beats, shown as 3.4.
        const double beat = 4.0 / d, barLength = n * beat;
        const auto bar = (juce::int64) std::floor (e.startBeats / barLength + 1e-9);
        // The 1e-9 can lift a start just below a bar line into the next bar, leaving a negative
        // remainder. In 4/4, 3.999999997 gives bar index 1 and beat -1, which the limit turns into
        // 0, shown as 2.1.
        const auto beatInBar = juce::jlimit<juce::int64> (0, n - 1, (juce::int64) std::floor ((e.startBeats - (double) bar * barLength) / beat + 1e-9));
        text << ", at bar " << juce::String (bar + 1) << "." << juce::String (beatInBar + 1);
    }
    else
    {
        text << ", at beat " << juce::String ((juce::int64) std::floor (e.startBeats) + 1);
    }
    return text;
}

juce::String describeEditRecoveryEntry (const EditRecoveryEntry& e)
{
    return describeEditRecoveryEntryForLog (e).text();
}

records::ActivityEntry editHoldEntry (const EditRecoveryEntry& entry)
{
    records::ActivityEntry line;
    line << "\nEDIT hold: " << describeEditRecoveryEntryForLog (entry);
    if (entry.file.isNotEmpty())
        line << ". Record " << records::ActivityEntry::path (entry.file);
    if (entry.preparedPath.isNotEmpty())
        line << ", prepared original " << records::ActivityEntry::path (entry.preparedPath);
    if (entry.pendingPath.isNotEmpty())
        line << ", replacement " << records::ActivityEntry::path (entry.pendingPath);
    line << ". Other clips can still be edited. Check this clip in Live, then use Troubleshooting > Clear unfinished changes. Audio files are kept.";
    return line;
}
} // namespace vexmora::editflow
