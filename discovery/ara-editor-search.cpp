/*
 * Walks the plug-in folders for .vst3 bundles, works out which of them offer an ARA class, and
 * keeps editors and alignment tools in two lists mirrored to JSON files. A search first turns a
 * leftover marker into a crash entry, then gathers candidates, answers those with a matching
 * fingerprint from saved results, probes the rest and merges what it found. The jobs of one search
 * share a SearchRun, in which each candidate has its own slot. Methods ending in Locked expect the
 * caller to hold the lock, while the probing steps take it briefly themselves and so must be
 * entered without it.
 */
#include "discovery/ara-editor-search.h"

#include "core/json-file.h"
#include "core/json-text.h"
#include "core/parallel-work.h"
#include "core/plain-text.h"
#include "discovery/integration-discovery.h"
#include "discovery/plugin-safety.h"

#include <algorithm>
#include <set>
#include <thread>

namespace vexmora::discovery::plugins
{
namespace
{

// Upper-case letters must become lower case before the filter, which would drop them otherwise.
// "My Tool-2" gives "mytool2", so spacing and punctuation make no difference to an id.
juce::String keyOf (const juce::String& text)
{
    return text.toLowerCase().retainCharacters ("abcdefghijklmnopqrstuvwxyz0123456789");
}

juce::var recordToVar (const AraEditorSearch::Editor& r)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("id", r.id);
    o->setProperty ("name", r.name);
    o->setProperty ("vendor", r.vendor);
    o->setProperty ("version", r.version);
    o->setProperty ("path", r.path);
    o->setProperty ("araClass", r.araClass);
    o->setProperty ("manual", r.manual);
    return juce::var (o);
}

// Refuses a record without an id, a path or an ARA class. A missing name, vendor or version is
// accepted and stays an empty string.
std::optional<AraEditorSearch::Editor> readEditorRecord (const juce::var& v)
{
    if (v.getDynamicObject() == nullptr)
        return std::nullopt;
    AraEditorSearch::Editor r;
    r.id = v.getProperty ("id", {}).toString();
    r.name = v.getProperty ("name", {}).toString();
    r.vendor = v.getProperty ("vendor", {}).toString();
    r.version = v.getProperty ("version", {}).toString();
    r.path = v.getProperty ("path", {}).toString();
    r.araClass = v.getProperty ("araClass", {}).toString();
    // Only a real JSON boolean counts: the text "true" or the number 1 reads as not manual, and
    // the next finished search then drops the record unless it finds the plug-in again.
    const auto manual = v.getProperty ("manual", {});
    r.manual = manual.isBool() && (bool) manual;
    if (r.id.isEmpty() || r.path.isEmpty() || r.araClass.isEmpty())
        return std::nullopt;
    return r;
}

// Each call lists one folder and recurses with depth - 1. With a depth of 3, bundles directly in
// the folder and in sub-folders up to three levels down are found.
void collectVst3Bundles (const juce::File& folder, int depth, juce::Array<juce::File>& list, std::set<juce::String>& seen)
{
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
    {
        const auto file = entry.getFile();
        // The extension is tested before the directory check, so a bundle that is a folder is
        // listed and not descended into, and a .vst3 that is a plain file is listed as well.
        if (file.getFileExtension().equalsIgnoreCase (".vst3"))
        {
            // The set keeps a bundle from being listed twice when the folders given overlap.
            if (seen.insert (file.getFullPathName()).second)
                list.add (file);
        }
        else if (entry.isDirectory() && depth > 0)
            collectVst3Bundles (file, depth - 1, list, seen);
    }
}

// The text with every line break as CR LF, in one pass.
juce::String withCrLf (const juce::String& text)
{
    juce::MemoryOutputStream out;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        // After the advance, p points at the next character, or at the terminating null on the
        // last one, so looking ahead stays inside the text. "a\r\nb\nc" becomes "a\r\nb\r\nc": the
        // first pair is not doubled and the lone line feed gains its carriage return.
        const auto c = p.getAndAdvance();
        if (c == '\r' && *p == '\n')
            continue; // the line feed that follows writes the pair
        if (c == '\n')
            out << "\r\n";
        else
            out.appendUTF8Char (c);
    }
    return out.toUTF8();
}

// True when both paths are the same apart from case, or when either lies inside the other. An
// excluded binary deep inside a bundle therefore rules out the bundle, and an excluded folder
// rules out what it holds.
bool pathRelated (const juce::String& candidate, const juce::String& excluded)
{
    const auto a = juce::File (candidate), b = juce::File (excluded);
    return a.getFullPathName().equalsIgnoreCase (b.getFullPathName()) || a.isAChildOf (b) || b.isAChildOf (a);
}
} // namespace

// Neither path nor version is part of the id, so two copies of one plug-in in different folders
// share it, and an updated plug-in keeps it.
juce::String araEditorId (const juce::String& vendor, const juce::String& name)
{
    return "ara." + keyOf (vendor) + "." + keyOf (name);
}

bool isAlignmentTool (const juce::String& name, const juce::String& araClass)
{
    for (auto text : { name, araClass })
    {
        // Removing spaces, hyphens and underscores lets split spellings match: "SYNC-VX 2" becomes
        // "syncvx2", which contains the first word tested.
        text = text.toLowerCase().removeCharacters (" -_");
        if (text.contains ("syncvx") || text.contains ("vocalign") || text.contains ("revoice"))
            return true;
    }
    return false;
}

AraEditorSearch::Editor makeEditorRecord (const ModuleIdentity& identity, const juce::File& bundle, bool manual)
{
    AraEditorSearch::Editor r;
    r.name = identity.name.isNotEmpty() ? identity.name : bundle.getFileNameWithoutExtension();
    r.vendor = identity.vendor;
    r.version = identity.version;
    r.araClass = identity.araClass;
    r.path = bundle.getFullPathName();
    r.manual = manual;
    // The id is built last because it needs the final name, which may be the bundle's file name
    // when the module reports none.
    r.id = araEditorId (r.vendor, r.name);
    return r;
}

// A search that changed nothing writes nothing: each replacement waits for the disk.
static bool replaceUnlessSame (const juce::File& file, const juce::String& text)
{
    // The size is compared first, so the file is read only when its length already matches the new
    // text.
    if (file.existsAsFile() && file.getSize() == (juce::int64) text.getNumBytesAsUTF8() && file.loadFileAsString() == text)
        return true;
    return core::json::replaceFileAtomically (file, text);
}

// Bundles already in the list are entered into the set first, so one list can be passed through
// several folders without gaining duplicates.
void findVst3Bundles (const juce::File& folder, int depth, juce::Array<juce::File>& list)
{
    std::set<juce::String> seen;
    for (const auto& f : list)
        seen.insert (f.getFullPathName());
    collectVst3Bundles (folder, depth, list, seen);
}

// The folder is replaced and its contents loaded under one lock, so a reader on another thread
// sees either the old lists or the new ones, never a mixture.
void AraEditorSearch::setStateDirectory (const juce::File& folder, core::json::StateFileLog log)
{
    std::lock_guard<std::mutex> guard (lock);
    stateFolder = folder;
    loadLocked (log);
}

void AraEditorSearch::setProbeProgram (const juce::File& program)
{
    std::lock_guard<std::mutex> guard (lock);
    probeProgramOverride = program;
}

void AraEditorSearch::setProbeTimeLimit (ProbeTimeLimit limit)
{
    std::lock_guard<std::mutex> guard (lock);
    probeLimit = std::move (limit);
}

// Takes the lock itself, as probeProgramInUse does. The mutex is not recursive, so calling either
// with the lock held would deadlock or worse.
int AraEditorSearch::probeLimitFor (const juce::String& modulePath) const
{
    std::lock_guard<std::mutex> guard (lock);
    return probeLimit.limitFor (modulePath);
}

juce::File AraEditorSearch::probeProgramInUse() const
{
    std::lock_guard<std::mutex> guard (lock);
    return probeProgramOverride != juce::File() ? probeProgramOverride : probeProgramFile();
}

// Records only the path; callers that know the reason set it in crashReasons afterwards. A path
// already listed keeps its place in the order, so crashing again does not make it newer.
void AraEditorSearch::addCrashedLocked (const juce::String& path)
{
    if (! crashedLookup.insert (path).second)
        return;
    crashedPaths.add (path);
    // One path is added per call, so removing one restores the bound: the 1025th path pushes out
    // the first. The list entry must go last because both look-ups before it still read the path
    // from index 0.
    if (crashedPaths.size() > maxCrashedPaths)
    {
        crashedLookup.erase (crashedPaths[0]);
        crashReasons.erase (crashedPaths[0]);
        crashedPaths.remove (0);
    }
}

void AraEditorSearch::loadLocked (const core::json::StateFileLog& log)
{
    // Everything is emptied first, so after a change of folder, or with a file that cannot be
    // read, nothing from the earlier folder remains.
    editorList.clear();
    alignmentList.clear();
    crashedPaths.clear();
    crashedLookup.clear();
    crashReasons.clear();
    results.clear();
    const auto file = stateFolder.getChildFile (fileName);
    if (stateFolder != juce::File())
    {
        const auto read = core::json::readJsonFile (file, (size_t) maxModuleInfoBytes);
        const auto& parsed = read.value;
        // A missing file is normal on a first start and is not logged. A file that exists but does
        // not yield a JSON object is.
        if (read.outcome != core::json::JsonFile::Outcome::missing && parsed.getDynamicObject() == nullptr)
            core::json::logSetAside (log, file, read.problem.isNotEmpty() ? read.problem : "is not a JSON object",
                                     "the found editors start empty until the next search");
        if (parsed.getDynamicObject() != nullptr)
        {
            std::set<juce::String> toolIds;
            auto addTool = [&] (const AraEditorSearch::Editor& r) {
                if ((int) alignmentList.size() < maxListedEditors && toolIds.insert (r.id).second)
                    alignmentList.push_back (r);
            };
            if (const auto* items = parsed.getProperty ("editors", {}).getArray())
                for (const auto& item : *items)
                    if (auto r = readEditorRecord (item))
                    {
                        // Saved editors are classified again, so a record stored under "editors"
                        // that isAlignmentTool now recognises moves to the alignment list on
                        // loading.
                        if (isAlignmentTool (r->name, r->araClass))
                        {
                            // Unlike those of "alignment", these were listed as editors: each is kept.
                            if ((int) alignmentList.size() < maxListedEditors)
                            {
                                toolIds.insert (r->id);
                                alignmentList.push_back (*r);
                            }
                        }
                        else if ((int) editorList.size() < maxListedEditors)
                            editorList.push_back (*r);
                    }
            if (const auto* items = parsed.getProperty ("alignment", {}).getArray())
                for (const auto& item : *items)
                    if (auto r = readEditorRecord (item))
                        addTool (*r);
            // The most recent crashes are the last ones written: past the bound, the oldest go.
            if (const auto* items = parsed.getProperty ("crashed", {}).getArray())
                for (const auto& item : *items)
                    addCrashedLocked (item.toString());
            // The reasons must be read after "crashed", because a reason is accepted only for a
            // path already in crashedLookup. A path without a usable reason is later treated as
            // crashed.
            if (const auto* items = parsed.getProperty ("skipped", {}).getArray())
                for (const auto& item : *items)
                    if (const auto reason = discovery::parseSkipReason (item.getProperty ("reason", {}).toString()))
                        if (const auto path = item.getProperty ("path", {}).toString(); crashedLookup.count (path) != 0)
                            crashReasons[path] = *reason;
        }
    }

    const auto resultsFile = stateFolder.getChildFile (resultsFileName);
    if (stateFolder == juce::File())
        return;
    const auto read = core::json::readJsonFile (resultsFile, (size_t) (16 * maxModuleInfoBytes));
    const auto& parsed = read.value;
    if (read.outcome != core::json::JsonFile::Outcome::missing && parsed.getDynamicObject() == nullptr)
        core::json::logSetAside (log, resultsFile, read.problem.isNotEmpty() ? read.problem : "is not a JSON object",
                                 "the next editor search checks every plug-in again");
    if (const auto* items = parsed.getProperty ("results", {}).getArray())
    {
        for (const auto& item : *items)
        {
            const auto path = item.getProperty ("path", {}).toString();
            const auto reason = discovery::parseSkipReason (item.getProperty ("reason", {}).toString());
            const auto fingerprint = item.getProperty ("fingerprint", {}).toString();
            // An empty text passes containsOnly, so it is tested separately. One unusable entry is
            // passed over without losing the others; its bundle is simply probed again.
            if (path.isEmpty() || ! reason || ! fingerprint.containsOnly ("0123456789") || fingerprint.isEmpty())
                continue;
            ProbeResult r;
            r.fingerprint = fingerprint.getLargeIntValue();
            r.reason = *reason;
            // A result without an identity is still kept. It records that the bundle yielded none,
            // which spares it another probe while it is unchanged.
            const auto identity = item.getProperty ("identity", {});
            if (identity.getDynamicObject() != nullptr)
                r.identity = identityFromJson (identity);
            results[path] = r;
        }
    }
}

// Returns false when no state folder is set, when the folder cannot be created or when the file
// cannot be replaced.
bool AraEditorSearch::saveLocked() const
{
    if (stateFolder == juce::File() || ! stateFolder.createDirectory())
        return false;
    juce::Array<juce::var> editorsVar, alignmentVar, crashedVar, skippedVar;
    for (const auto& r : editorList)
        editorsVar.add (recordToVar (r));
    for (const auto& r : alignmentList)
        alignmentVar.add (recordToVar (r));
    // Each crashed path is written twice: as plain text under "crashed", which loading uses for
    // membership and order, and with its reason under "skipped". Other skip reasons, such as a
    // wrong architecture, are not written here but in the results file.
    for (const auto& p : crashedPaths)
    {
        crashedVar.add (p);
        const auto it = crashReasons.find (p);
        auto* o = new juce::DynamicObject();
        o->setProperty ("path", p);
        o->setProperty ("reason", discovery::skipReasonName (it == crashReasons.end() ? SkipReason::crashed : it->second));
        skippedVar.add (juce::var (o));
    }
    auto* root = new juce::DynamicObject();
    root->setProperty ("version", 1);
    root->setProperty ("editors", editorsVar);
    root->setProperty ("crashed", crashedVar);
    root->setProperty ("alignment", alignmentVar);
    root->setProperty ("skipped", skippedVar);
    const auto text = withCrLf (juce::JSON::toString (juce::var (root), false, 15));
    return replaceUnlessSame (stateFolder.getChildFile (fileName), text);
}

void AraEditorSearch::saveResultsLocked() const
{
    if (stateFolder == juce::File() || ! stateFolder.createDirectory())
        return;
    juce::Array<juce::var> items;
    // The map iterates in path order, so equal results produce equal text and replaceUnlessSame
    // can leave the file alone.
    for (const auto& [path, r] : results)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("path", path);
        o->setProperty ("fingerprint", juce::String (r.fingerprint));
        o->setProperty ("reason", discovery::skipReasonName (r.reason));
        // The identity goes through its JSON text and back into a var, so it is stored as a nested
        // object, the form loadLocked looks for.
        if (r.identity)
            o->setProperty ("identity", parseBoundedJson (identityToJson (*r.identity)));
        items.add (juce::var (o));
    }
    auto* root = new juce::DynamicObject();
    root->setProperty ("version", 1);
    root->setProperty ("results", items);
    replaceUnlessSame (stateFolder.getChildFile (resultsFileName), juce::JSON::toString (juce::var (root), true));
}

// Tries the cheapest source first and returns at the first one that settles the matter. The
// crashed and reason arguments are written only on some paths, so callers must give them starting
// values.
std::optional<ModuleIdentity> AraEditorSearch::probeCandidate (const juce::File& bundle, bool* crashed, SkipReason* reason)
{
    if (auto info = readModuleInfoJson (bundle))
        return info;

    if (const auto foreign = discovery::foreignArchitecturesOf (bundle); ! foreign.isEmpty())
    {
        if (reason != nullptr)
            *reason = SkipReason::wrongArchitecture;
        return std::nullopt;
    }

    // No lock is held from here through the child's run, so the lists stay readable while a probe
    // takes up to its time limit.
    const auto program = probeProgramInUse();
    if (program.existsAsFile())
    {
        ++probes;
        const auto run = runProbe (program, bundle.getFullPathName(), probeLimitFor (bundle.getFullPathName()), &stopFlag);
        if (run.outcome != ProbeOutcome::probeUnavailable)
        {
            // Crashed and reason come from the same run, and a stop request can also end that run.
            // Callers must check stopFlag before they believe either.
            if (crashed != nullptr)
                *crashed = run.blamesModule();
            if (reason != nullptr)
                *reason = discovery::skipReasonOf (run);
            return run.identity;
        }
        // The probe program could not start: that bans nothing; the guarded load below decides.
    }

    juce::File marker;
    {
        std::lock_guard<std::mutex> guard (lock);
        marker = stateFolder.getChildFile (markerFileName);
    }
    if (stateFolder != juce::File())
    {
        marker.getParentDirectory().createDirectory();
        // The marker has to be on disk before the module loads. If the load takes the process
        // down, the file remains and the next search reads the culprit's path from it.
        core::json::replaceFileAtomically (marker, bundle.getFullPathName());
    }
    std::optional<ModuleIdentity> identity;
    {
        // The module load lock is shared beyond this class, so this load does not overlap another
        // holder's. It is a different mutex from the one guarding the lists.
        std::lock_guard<std::mutex> loading (discovery::moduleLoadLock());
        ++loads;
        identity = probeModuleInProcess (bundle);
    }
    // Reaching this line means the process survived the load, so the marker goes whether or not an
    // identity was found.
    if (stateFolder != juce::File())
        marker.deleteFile();
    if (! identity && reason != nullptr)
        *reason = SkipReason::noFactory;
    return identity;
}

// One search's candidates and what became of each; every probe job fills its own slots.
struct AraEditorSearch::SearchRun
{
    // The vectors take their sizes from toProbe, which works because toProbe is declared, and so
    // initialised, before them. They never grow afterwards, so parallel jobs can write to
    // different slots without a lock.
    SearchRun (juce::Array<juce::File> candidates, const Progress& p)
        : toProbe (std::move (candidates)), found ((size_t) toProbe.size()), reasons ((size_t) toProbe.size(), SkipReason::none),
          fingerprints ((size_t) toProbe.size(), 0), progress (p)
    {
    }

    int size() const { return toProbe.size(); }

    void oneDone()
    {
        // The count is atomic but the callback runs outside any lock. With parallel probes it may
        // be called from several threads at once, and a higher number may arrive before a lower
        // one.
        const int now = ++done;
        if (progress)
            progress (now, size());
    }

    const juce::Array<juce::File> toProbe;
    std::vector<std::optional<ModuleIdentity>> found;
    std::vector<SkipReason> reasons;
    std::vector<std::int64_t> fingerprints;
    std::atomic<int> done { 0 };
    std::atomic<int> reused { 0 };
    // Held by reference, so the callback must outlive the run; it is the argument of search, which
    // does.
    const Progress& progress;
};

AraEditorSearch::Outcome AraEditorSearch::search (const juce::Array<juce::File>& roots, const juce::StringArray& excluded,
                                                  const Progress& progress)
{
    Outcome outcome;
    // Both counters run for the life of the object, so this search's share is the difference: 7
    // before and 12 after means 5 probe programs started.
    const int loadsBefore = loads.load(), probesBefore = probes.load();
    const auto crashed = crashedAfterInterruptedSearch();
    SearchRun run (candidatesToProbe (roots, excluded, crashed, outcome), progress);
    outcome.probed = run.size();
    if (progress)
        progress (0, run.size());

    // The argument is evaluated first, so saved results have filled their slots before any probe
    // starts, and only the remaining indices are probed.
    probeUnsettled (run, settleFromSavedResults (run));
    outcome.reused = run.reused.load();
    outcome.probeChildren = probes.load() - probesBefore;
    outcome.inProcessLoads = loads.load() - loadsBefore;
    // A stopped search leaves the editor lists as they were, since its slots are incomplete.
    // Results already saved by probeInRun stay, so the next search can reuse them.
    if (stopFlag.load())
    {
        outcome.stopped = true;
        return outcome;
    }
    keepFoundEditors (run, outcome);
    return outcome;
}

std::set<juce::String> AraEditorSearch::crashedAfterInterruptedSearch()
{
    // A marker left behind names the plug-in an earlier search did not survive.
    std::lock_guard<std::mutex> guard (lock);
    const auto marker = stateFolder.getChildFile (markerFileName);
    juce::String markerText;
    // The read is bounded to 65536 and must succeed before anything is recorded. A marker with
    // only white space blames no plug-in but is still deleted.
    if (stateFolder != juce::File() && platform::readRegularTextFile (marker, 65536, markerText) == platform::FileReadOutcome::read)
    {
        const auto culprit = core::text::trimmed (markerText);
        if (culprit.isNotEmpty())
        {
            addCrashedLocked (culprit);
            crashReasons[culprit] = SkipReason::interrupted;
        }
        marker.deleteFile();
        saveLocked();
    }
    // Returned as a copy, so the candidates can be checked against it without holding the lock.
    return crashedLookup;
}

juce::Array<juce::File> AraEditorSearch::candidatesToProbe (const juce::Array<juce::File>& roots, const juce::StringArray& excluded,
                                                            const std::set<juce::String>& crashed, Outcome& outcome)
{
    juce::Array<juce::File> candidates;
    for (const auto& root : roots)
        if (root.isDirectory())
            findVst3Bundles (root, 3, candidates);
    // Folder listings come in no promised order. Sorting fixes it, which also decides which of two
    // bundles with the same id keepFoundEditors keeps: the one whose path sorts first.
    std::sort (candidates.begin(), candidates.end(), [] (const juce::File& a, const juce::File& b) { return a.getFullPathName().compareIgnoreCase (b.getFullPathName()) < 0; });

    juce::Array<juce::File> toProbe;
    for (const auto& c : candidates)
    {
        const auto path = c.getFullPathName();
        // Bundles ruled out here or by the name test below do not appear among the skipped ones in
        // the outcome.
        if (std::any_of (excluded.begin(), excluded.end(), [&] (const juce::String& e) { return e.isNotEmpty() && pathRelated (path, e); }))
            continue;
        if (c.getFileName().startsWithIgnoreCase ("Vexmora"))
            continue;
        // This comes before any fingerprint is compared, so a crashed path stays skipped even if
        // the bundle there has changed since.
        if (crashed.count (path) != 0)
        {
            outcome.skippedCrashed.add (path);
            std::lock_guard<std::mutex> guard (lock);
            const auto it = crashReasons.find (path);
            outcome.skipped.push_back ({ path, it == crashReasons.end() ? SkipReason::crashed : it->second });
            continue;
        }
        toProbe.add (c);
    }
    return toProbe;
}

std::vector<int> AraEditorSearch::settleFromSavedResults (SearchRun& run)
{
    // Bundles whose fingerprint still matches a saved result are settled here, on this thread:
    // a start that changed nothing reads metadata only and starts no thread.
    std::vector<int> unsettled;
    for (int i = 0; i < run.size() && ! stopFlag.load(); ++i)
    {
        const auto slot = (size_t) i;
        const auto path = run.toProbe[i].getFullPathName();
        // The fingerprint is taken before the probe and stored with its result. If the bundle is
        // replaced while being probed, the stored value no longer matches and the next search
        // probes it again.
        run.fingerprints[slot] = discovery::readFileMetadata (run.toProbe[i]).fingerprint;
        {
            std::lock_guard<std::mutex> guard (lock);
            const auto it = results.find (path);
            // A bundle without a saved result and one that has changed are treated alike: both go
            // to the probes.
            if (it == results.end() || it->second.fingerprint != run.fingerprints[slot])
            {
                unsettled.push_back (i);
                continue;
            }
            run.found[slot] = it->second.identity;
            run.reasons[slot] = it->second.reason;
        }
        ++run.reused;
        run.oneDone();
    }
    return unsettled;
}

void AraEditorSearch::probeUnsettled (SearchRun& run, const std::vector<int>& unsettled)
{
    const int toRun = (int) unsettled.size();
    // Probes run in parallel only when they happen in child processes. Otherwise each module loads
    // into this process, one after another on this thread, and the marker names the one being
    // loaded.
    if (probeProgramInUse().existsAsFile() && toRun > 0)
    {
        // Up to six probes at once, this thread one of them. Not juce::ThreadPool: its end gives
        // each idle worker half a second and then kills it by force, which a loaded machine
        // turned into a crash; these workers are joined.
        core::runInParallel (unsettled.size(), 6, [&] (size_t k) { probeInRun (run, unsettled[k]); });
    }
    else
    {
        for (int k = 0; k < toRun && ! stopFlag.load(); ++k)
            probeInRun (run, unsettled[(size_t) k]);
    }
}

void AraEditorSearch::probeInRun (SearchRun& run, int i)
{
    if (stopFlag.load())
        return;
    const auto slot = (size_t) i;
    const auto bundle = run.toProbe[i];
    bool crashed = false;
    SkipReason reason = SkipReason::none;
    auto identity = probeCandidate (bundle, &crashed, &reason);
    // The flag is tested again because a stop may have killed the child. Storing that outcome
    // could put a healthy plug-in on the crashed list.
    if (stopFlag.load())
        return; // a stopped probe says nothing about the plug-in
    run.found[slot] = identity;
    run.reasons[slot] = reason;
    {
        // Saved at once: a search that Vexmora does not survive keeps what it learned.
        const auto path = bundle.getFullPathName();
        std::lock_guard<std::mutex> guard (lock);
        results[path] = { run.fingerprints[slot], reason, identity };
        // Only a crash or a timeout bans the path. Other reasons stay in the probe results, so a
        // changed fingerprint gives those bundles a new chance.
        if (reason == SkipReason::crashed || reason == SkipReason::timedOut)
        {
            addCrashedLocked (path);
            crashReasons[path] = reason;
            saveLocked();
        }
        saveResultsLocked();
    }
    run.oneDone();
}

void AraEditorSearch::keepFoundEditors (const SearchRun& run, Outcome& outcome)
{
    std::vector<AraEditorSearch::Editor> newEditors, newTools;
    std::set<juce::String> newEditorIds, newToolIds;
    for (int i = 0; i < run.size(); ++i)
    {
        const auto path = run.toProbe[i].getFullPathName();
        const auto reason = run.reasons[(size_t) i];
        // Plug-ins that crashed in this search are added to the skipped ones here, next to those
        // candidatesToProbe entered for earlier crashes.
        if (reason == SkipReason::crashed || reason == SkipReason::timedOut)
            outcome.newlyCrashed.add (path);
        if (reason != SkipReason::none)
            outcome.skipped.push_back ({ path, reason });
        const auto& identity = run.found[(size_t) i];
        // A plug-in that was read but has no ARA class is neither listed nor reported as skipped.
        if (! identity || identity->araClass.isEmpty())
            continue;
        auto record = makeEditorRecord (*identity, run.toProbe[i], false);
        const bool tool = isAlignmentTool (record.name, record.araClass);
        // The tool and editor ids are kept in separate sets, and the first bundle with an id wins
        // within its own set.
        if ((tool ? newToolIds : newEditorIds).insert (record.id).second)
            (tool ? newTools : newEditors).push_back (record);
    }

    // Built before the lock is taken. Excluded and previously crashed bundles are not in it
    // either, so their saved results are erased along with those of deleted ones.
    std::set<juce::String> probedPaths;
    for (const auto& f : run.toProbe)
        probedPaths.insert (f.getFullPathName());
    std::lock_guard<std::mutex> guard (lock);
    // Results of bundles that are gone are not kept.
    for (auto it = results.begin(); it != results.end();)
        it = probedPaths.count (it->first) != 0 ? std::next (it) : results.erase (it);
    saveResultsLocked();
    std::vector<AraEditorSearch::Editor> merged;
    std::set<juce::String> mergedIds;
    // Manual editors go in first and win over a found one with the same id. With A added by hand
    // and A and B found, the list becomes the manual A, then B.
    for (const auto& r : editorList)
        if (r.manual)
        {
            merged.push_back (r);
            mergedIds.insert (r.id);
        }
    for (const auto& r : newEditors)
        if (mergedIds.insert (r.id).second)
            merged.push_back (r);
    editorList = std::move (merged);
    // Alignment tools have no manual entries to preserve, so the new list replaces the old one
    // whole.
    alignmentList = std::move (newTools);
    // Counts the distinct editors found before merging, including any that a manual entry
    // displaced; in the example above it is 2. Alignment tools are not counted.
    outcome.found = (int) newEditors.size();
    lastSkipped = outcome.skipped;
    if (! saveLocked())
        outcome.error = "The list of ARA editors could not be saved.";
}

bool AraEditorSearch::addManually (const juce::File& bundle, juce::String& error, AraEditorSearch::Editor* added)
{
    error.clear();
    if (! bundle.exists() || ! bundle.getFileExtension().equalsIgnoreCase (".vst3"))
    {
        error = "Choose a .vst3 plug-in.";
        return false;
    }
    // Called before the lock is taken, since probeCandidate locks for itself. The crashed list is
    // not consulted, so a plug-in that searches skip can still be tried by hand, and the result is
    // not saved for later searches.
    const auto identity = probeCandidate (bundle);
    if (! identity)
    {
        error = "This plug-in could not be read.";
        return false;
    }
    if (identity->araClass.isEmpty())
    {
        error = "This plug-in isn't an editor EDIT can open.";
        return false;
    }
    auto record = makeEditorRecord (*identity, bundle, true);
    if (isAlignmentTool (record.name, record.araClass))
    {
        error = record.name + " lines up timing; it isn't an editor, so EDIT can't open it.";
        return false;
    }
    std::lock_guard<std::mutex> guard (lock);
    // An entry with the same id is replaced whether it was found or added by hand, so the id stays
    // unique and the record now survives later searches as manual.
    editorList.erase (std::remove_if (editorList.begin(), editorList.end(), [&] (const AraEditorSearch::Editor& r) { return r.id == record.id; }),
                      editorList.end());
    editorList.push_back (record);
    if (added != nullptr)
        *added = record;
    if (! saveLocked())
    {
        error = "The list of ARA editors could not be saved.";
        return false;
    }
    return true;
}

// Returns a copy made under the lock, so the caller can go through it while a search replaces the
// list.
std::vector<AraEditorSearch::Editor> AraEditorSearch::editors() const
{
    std::lock_guard<std::mutex> guard (lock);
    return editorList;
}

std::vector<AraEditorSearch::Editor> AraEditorSearch::alignmentTools() const
{
    std::lock_guard<std::mutex> guard (lock);
    return alignmentList;
}

// Set only when a search runs to its end; after a stopped search this still gives the answer of
// the one before.
std::vector<AraEditorSearch::Skipped> AraEditorSearch::skippedPlugins() const
{
    std::lock_guard<std::mutex> guard (lock);
    return lastSkipped;
}

std::optional<AraEditorSearch::Editor> AraEditorSearch::findEditor (const juce::String& id) const
{
    std::lock_guard<std::mutex> guard (lock);
    for (const auto& r : editorList)
        if (r.id == id)
            return r;
    return std::nullopt;
}

// Editors found by a search are not removed, even with a matching id. False means either that no
// manual editor had the id or that the shortened list could not be saved.
bool AraEditorSearch::removeManualEditor (const juce::String& id)
{
    std::lock_guard<std::mutex> guard (lock);
    const auto before = editorList.size();
    editorList.erase (std::remove_if (editorList.begin(), editorList.end(), [&] (const AraEditorSearch::Editor& r) { return r.manual && r.id == id; }),
                      editorList.end());
    return editorList.size() != before && saveLocked();
}
} // namespace vexmora::discovery::plugins
