#include "storage/dub-track-memory.h"
#include "platform/regular-file.h"

#include "core/json-file.h"
#include "core/json-text.h"
#include "storage/storage-layout.h"
#include "platform/durable-file.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace vexmora::storage
{
namespace
{
// Removes what taking the entry with the smallest stamp (the first of equals) until the limit
// holds would remove, in one pass: the surplus entries that come first by stamp, then by place.
// The others keep their order. A file of many thousand entries costs one sort, not a scan per
// entry removed.
template <typename Entry>
void trimToLimit (std::vector<Entry>& entries, size_t limit)
{
    if (entries.size() <= limit)
        return;
    const auto surplus = entries.size() - limit;
    std::vector<size_t> order (entries.size());
    std::iota (order.begin(), order.end(), size_t (0));
    std::nth_element (order.begin(), order.begin() + (std::ptrdiff_t) (surplus - 1), order.end(), [&] (size_t a, size_t b) { return entries[a].used != entries[b].used ? entries[a].used < entries[b].used : a < b; });
    std::vector<bool> dropped (entries.size(), false);
    for (size_t k = 0; k < surplus; ++k)
        dropped[order[k]] = true;
    size_t kept = 0;
    for (size_t i = 0; i < entries.size(); ++i)
    {
        if (dropped[i])
            continue;
        if (kept != i)
            entries[kept] = std::move (entries[i]);
        ++kept;
    }
    entries.resize (kept);
}

// Stamps from the file are held well below the 64-bit limit, so the next stamp (one more than
// the largest) can never overflow, whatever a damaged file holds.
constexpr juce::int64 largestStamp = 9000000000000000000;

juce::int64 readStamp (const juce::var& v)
{
    // Stamps are whole numbers; anything else reads as 0 rather than an undefined conversion.
    if (v.isInt() || v.isInt64())
        return juce::jlimit (-largestStamp, largestStamp, (juce::int64) v);
    if (v.isDouble())
    {
        const double d = (double) v;
        if (std::isfinite (d) && d >= -9.0e18 && d <= 9.0e18)
            return (juce::int64) d;
    }
    return 0;
}
} // namespace

DubTrackMemory::DubTrackMemory (juce::File f, core::json::StateFileLog logTo) : file (std::move (f)), log (std::move (logTo)) {}

std::vector<DubTrackMemory::SetEntry>& DubTrackMemory::listFor (const juce::String& setPath)
{
    if (setPath.isEmpty())
        return unsavedSets;
    load();
    return savedSets;
}

void DubTrackMemory::load()
{
    if (loaded)
        return;
    loaded = true;
    savedSets.clear();
    // A full memory (200 Sets of 32 Guides) stays well below this size; stamps may use the
    // whole int64 range.
    const auto read = core::json::readJsonFile (file, 16 * 1024 * 1024);
    if (read.outcome == core::json::JsonFile::Outcome::missing)
        return;
    auto root = read.value;
    auto sets = root["sets"];
    if (! root.isObject() || readStamp (root["version"]) != 1 || ! sets.isArray())
    {
        fileUnreadable = true;
        core::json::logSetAside (log, file, read.problem.isNotEmpty() ? read.problem : "is not a version 1 list of Dub tracks",
                                 "no Dub tracks are remembered from it and it is kept aside");
        return;
    }

    for (const auto& s : *sets.getArray())
    {
        SetEntry set { s["path"].toString(), {}, readStamp (s["used"]) };
        auto guides = s["guides"];
        if (set.path.isEmpty() || ! guides.isArray())
            continue;
        for (const auto& g : *guides.getArray())
        {
            GuideEntry guide { g["track"].toString(), {}, readStamp (g["used"]) };
            if (auto* dubs = g["dubs"].getArray())
                for (const auto& d : *dubs)
                    if (d.isString() && d.toString().isNotEmpty())
                        guide.dubs.add (d.toString());
            if (guide.track.isNotEmpty() && ! guide.dubs.isEmpty())
                set.guides.push_back (std::move (guide));
        }
        if (! set.guides.empty())
        {
            trimToLimit (set.guides, maxGuidesPerSet);
            savedSets.push_back (std::move (set));
        }
    }
    // A file written past the limits (by hand, or by a build without them) is held to them at
    // once, so no later call pays for its size.
    trimToLimit (savedSets, maxSets);
}

juce::StringArray DubTrackMemory::dubsFor (const juce::String& setPath, const juce::String& guideTrack)
{
    const juce::ScopedLock sl (lock);
    for (const auto& set : listFor (setPath))
    {
        if (set.path != setPath)
            continue;
        for (const auto& guide : set.guides)
            if (guide.track.equalsIgnoreCase (guideTrack))
                return guide.dubs;
        return {};
    }
    return {};
}

bool DubTrackMemory::remember (const juce::String& setPath, const juce::String& guideTrack, const juce::StringArray& dubTracks)
{
    if (guideTrack.isEmpty() || dubTracks.isEmpty())
        return true;

    const juce::ScopedLock sl (lock);
    auto& sets = listFor (setPath);

    juce::int64 stamp = useCounter;
    for (const auto& set : sets)
        stamp = std::max (stamp, set.used);
    useCounter = ++stamp;

    auto set = std::find_if (sets.begin(), sets.end(), [&] (const SetEntry& s) { return s.path == setPath; });
    if (set == sets.end())
    {
        sets.push_back ({ setPath, {}, 0 });
        set = sets.end() - 1;
    }
    set->used = stamp;

    auto guide = std::find_if (set->guides.begin(), set->guides.end(),
                               [&] (const GuideEntry& g) { return g.track.equalsIgnoreCase (guideTrack); });
    if (guide != set->guides.end())
        *guide = { guideTrack, dubTracks, stamp };
    else
        set->guides.push_back ({ guideTrack, dubTracks, stamp });

    trimToLimit (set->guides, maxGuidesPerSet);
    trimToLimit (sets, maxSets);

    return setPath.isEmpty() ? true : save();
}

void DubTrackMemory::setAsideUnreadableFile()
{
    // A file this version cannot read (damaged, or written by a newer version) is kept beside
    // the new one instead of being overwritten.
    if (! fileUnreadable || ! file.existsAsFile())
        return;
    auto aside = claimFirstFreeFile (file.getParentDirectory(), file.getFileNameWithoutExtension() + "-unreadable-" + storageTimeStamp(),
                                     file.getFileExtension());
    if (aside != juce::File() && vexmora::platform::renameFile (file, aside))
        fileUnreadable = false;
}

bool DubTrackMemory::save()
{
    juce::Array<juce::var> sets;
    for (const auto& set : savedSets)
    {
        juce::Array<juce::var> guides;
        for (const auto& guide : set.guides)
        {
            auto* g = new juce::DynamicObject();
            g->setProperty ("track", guide.track);
            juce::Array<juce::var> dubs;
            for (const auto& d : guide.dubs)
                dubs.add (d);
            g->setProperty ("dubs", dubs);
            g->setProperty ("used", guide.used);
            guides.add (juce::var (g));
        }
        auto* s = new juce::DynamicObject();
        s->setProperty ("path", set.path);
        s->setProperty ("used", set.used);
        s->setProperty ("guides", guides);
        sets.add (juce::var (s));
    }
    // Owned by the var from creation, so every early return below frees it.
    juce::var root (new juce::DynamicObject());
    root.getDynamicObject()->setProperty ("version", 1);
    root.getDynamicObject()->setProperty ("sets", sets);

    if (vexmora::platform::createFolder (file.getParentDirectory()) != vexmora::platform::FileFailure::none)
        return false;
    setAsideUnreadableFile();
    if (fileUnreadable)
        return false; // never overwrite what could not be set aside
    return core::json::writeStateFile (file, root);
}
} // namespace vexmora::storage
