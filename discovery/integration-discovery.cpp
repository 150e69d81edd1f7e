/*
 * Searches the plug-in folders and the user's own locations for the catalog's integrations,
 * qualifies what it finds and keeps the records and choices that follow. run() turns catalog rows
 * into candidate locations, then either reuses the cache or settles them one by one through
 * journal, quarantine, a probe in a child process, loading and identification. applyResult()
 * publishes the outcome, and the accessors copy it out. passLock admits one pass or location
 * change at a time, while lock guards just the published state, so readers wait briefly. The crash
 * list names a module while it is handled, so that the next pass can tell which one ended the
 * program.
 */
#include "discovery/integration-discovery.h"

#include "core/plain-text.h"
#include "platform/plugin-files.h"
#include "platform/user-folders.h"

#include "core/json-text.h"

#include <algorithm>

namespace vexmora::discovery
{
namespace
{
using Lock = std::lock_guard<std::mutex>;

constexpr const char* quarantineFileName = "plugin-quarantine.txt";

// This sentence is stored in the cache as the failure, and skipReasonOfFailure compares it whole.
// With a changed wording, entries written earlier would no longer be recognised by that
// comparison.
const char* const interruptedText = "The previous discovery was interrupted while inspecting this candidate. Press Search for Plug-Ins to retry.";

juce::String fullPath (const juce::File& f)
{
    return f.getFullPathName();
}

// Two spellings of one path that differ in case count as the same file, as they do on Windows.
// Candidate collection uses this to drop duplicates.
bool sameFileIgnoringCase (const juce::File& a, const juce::File& b)
{
    return fullPath (a).equalsIgnoreCase (fullPath (b));
}

bool isSupportedOrReady (records::IntegrationState s)
{
    return s == records::IntegrationState::supported || s == records::IntegrationState::ready;
}

// Fills a record from the catalog row alone, before the module is looked at. State and
// compatibility keep their defaults until the caller marks them. snapshot() passes an empty
// location for its placeholders, which leaves both paths empty.
DiscoveryRecord makeCandidateRecord (const CatalogEntry& row, const juce::File& location, records::IntegrationSource source)
{
    DiscoveryRecord r;
    r.integrationId = std::string (row.id);
    r.product = row.product;
    r.displayName = toJuceString (row.displayName);
    r.manufacturer = toJuceString (row.manufacturer);
    r.launchVisible = row.launchVisible;
    r.loadValidationPermitted = row.loadValidationPermitted;
    r.path = location == juce::File() ? juce::String() : fullPath (location);
    r.source = source;
    r.description.name = r.displayName;
    r.description.manufacturerName = r.manufacturer;
    r.description.pluginFormatName = toJuceString (row.format);
    // The description names the code file, while r.path stays the location itself. Cache lookups
    // compare r.path, so the two must not be exchanged.
    r.description.fileOrIdentifier = location == juce::File() ? juce::String() : fullPath (plugins::resolveVst3CodeFile (location));
    r.description.hasARAExtension = false;
    return r;
}

// The names come from what the plug-in reports, the id, product and launch flags from the catalog
// row, and the state from the qualification. The fingerprint is passed in, so the records of one
// inspection share one value.
DiscoveryRecord makeObservedRecord (const juce::PluginDescription& description, const CatalogEntry& row,
                                    const QualificationResult& result, records::IntegrationSource source, const juce::File& location,
                                    std::int64_t fingerprint)
{
    DiscoveryRecord r;
    r.description = description;
    r.displayName = description.name;
    r.manufacturer = description.manufacturerName;
    r.path = fullPath (location);
    r.araCapable = result.araCapable;
    r.integrationId = std::string (row.id);
    r.product = row.product;
    r.state = result.state;
    r.compatibility = result.compatibility;
    r.failure = result.failure;
    r.qualifiedVersion = result.qualifiedVersion;
    r.source = source;
    r.identityToken = identityTokenOf (description);
    r.locationFingerprint = fingerprint;
    r.launchVisible = row.launchVisible;
    r.loadValidationPermitted = row.loadValidationPermitted;
    return r;
}

void markFailed (DiscoveryRecord& r, records::IntegrationState state, const juce::String& failure)
{
    r.state = state;
    // notDetected means that nothing was examined, so compatibility stays unknown; any other state
    // given here counts as a rejection.
    r.compatibility = state == records::IntegrationState::notDetected ? records::IntegrationCompatibility::unknown : records::IntegrationCompatibility::rejected;
    r.failure = failure;
}

// A check that never ended says nothing about the plug-in: its compatibility stays unknown.
void markInterrupted (DiscoveryRecord& r, const juce::String& failure)
{
    markFailed (r, records::IntegrationState::loadFailed, failure);
    r.compatibility = records::IntegrationCompatibility::unknown;
}

// Builds the text whose fingerprint stands for a location's content. For a single file it is the
// path with name, size and modification time. For a bundle it is the Info.plist text, or the path
// when that cannot be read, followed by one such line for each module file taken. A replaced
// module therefore changes the fingerprint even when the plist stays the same.
juce::String bundleMetadataText (const juce::File& location)
{
    auto fileLine = [] (const juce::File& f) {
        return "executable:" + f.getFileName() + ":" + juce::String (f.getSize()) + ":"
               + juce::String (f.getLastModificationTime().toMilliseconds());
    };
    if (! location.isDirectory())
        return fullPath (location) + "\n" + fileLine (location);

    const auto plist = location.getChildFile ("Contents/Info.plist");
    // A bundle is anyone's folder: its Info.plist counts only as a regular file of sane size.
    juce::String text;
    if (platform::readRegularTextFile (plist, 1 << 20, text) != platform::FileReadOutcome::read)
        text = fullPath (location);
    auto files = location.getChildFile ("Contents").getChildFile (toJuceString (vst3BundleArchitectureFolder())).findChildFiles (juce::File::findFiles, false);
    // The order in which a folder lists its files is not fixed. Without a sort by path bytes, an
    // unchanged bundle could give a different fingerprint on the next start and make the cache
    // useless.
    std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b) { return std::strcmp (fullPath (a).toRawUTF8(), fullPath (b).toRawUTF8()) < 0; });
    // The limit of sixteen files bounds the work on a large folder.
    for (int i = 0; i < files.size() && i < 16; ++i)
        text << "\n"
             << fileLine (files.getReference (i));
    return text;
}

// The cache keeps no skip reason of its own: it is the failure sentence.
SkipReason skipReasonOfFailure (const juce::String& failure)
{
    if (failure == interruptedText)
        return SkipReason::interrupted;
    // A prefix is compared, not the whole text, because inspect() may append details to the
    // reason, such as the architectures in brackets. The bounds follow the values of SkipReason
    // from crashed = 1 to interrupted = 5, so a new reason needs a higher upper bound.
    for (int v = 1; v <= 5; ++v)
        if (failure.startsWith (skipReasonText ((SkipReason) v)))
            return (SkipReason) v;
    return SkipReason::none;
}

std::vector<const CatalogEntry*> canonicalWindowsRows()
{
    return canonicalCatalogRows (CatalogPlatform::windows);
}

juce::File resolvedStateFolder (const juce::File& chosen)
{
    return chosen != juce::File() ? chosen : vexmora::platform::userApplicationDataFolder().getChildFile ("Vexmora");
}

// Why a default may not be set now, or empty when it may: the rules of the product's default.
juce::String defaultRefusal (records::ProductKind product, const CatalogEntry* row, DiscoveryStatus status,
                             const std::vector<DiscoveryRecord>& records)
{
    // The checks run from the fixed to the changeable: first the row and its product, then a
    // finished search, then what the search found. A null row, meaning an unknown id, is refused
    // by the first check, so callers may pass a lookup result directly.
    const bool forEdit = product == records::ProductKind::edit;
    if (row == nullptr || row->product != product)
        return "That integration is not a valid default for this product.";
    if (status != DiscoveryStatus::complete)
        return forEdit ? "Wait for plugin discovery to finish before choosing an EDIT default."
                       : "Wait for plugin discovery to finish before choosing an ALIGN default.";
    // One suitable record for the id is enough, wherever it was found. A supported or ready one
    // serves both products. ALIGN also takes an ARA-capable plug-in of an unsupported version,
    // while the same state is refused for EDIT.
    const bool available = std::any_of (records.begin(), records.end(), [&] (const DiscoveryRecord& r) {
        return r.integrationId == row->id
               && (isSupportedOrReady (r.state) || (! forEdit && r.araCapable && r.state == records::IntegrationState::unsupportedVersion));
    });
    if (! available)
        return forEdit ? "Only a qualified, ready EDIT integration can be a default."
                       : "Choose an installed VocAlign integration; untested versions remain marked as untested.";
    return {};
}
} // namespace

// What the child process said about one module. With skip at none and cancelled false the module
// may be loaded; identity can still be absent then. probeLocation wraps this in an optional, whose
// empty state means that there was no verdict at all.
struct IntegrationDiscovery::ProbeVerdict
{
    SkipReason skip = SkipReason::none;
    bool cancelled = false;
    std::optional<plugins::ModuleIdentity> identity;
};

// What one inspection yields. The added records are published and may be several, since a module
// can hold several plug-ins. The single cacheRecord is what cache and journal keep for the
// candidate, so entries and candidates stay one to one, as reuseCache expects.
struct IntegrationDiscovery::Inspection
{
    std::vector<DiscoveryRecord> added;
    DiscoveryRecord cacheRecord;
    bool cancelled = false;
};

juce::Array<juce::File> standardVst3Folders()
{
    return platform::standardVst3Folders();
}

FileMetadata readFileMetadata (const juce::File& location)
{
    FileMetadata m;
    m.exists = location.exists();
    if (! m.exists)
        return m;
    // The size of a bundle folder is put at 0; changes to the modules inside it show through the
    // fingerprint instead.
    m.size = location.isDirectory() ? 0 : location.getSize();
    m.modifiedMillis = location.getLastModificationTime().toMilliseconds();
    m.fingerprint = fingerprint63 (bundleMetadataText (location));
    return boundedFileMetadata (m);
}

// Members are initialised in the order of their declaration, so stateFolderPath must stay declared
// ahead of cacheFilePath and settings, which are built from it. An empty folder list means the
// standard VST3 folders. No search starts here; that takes a call of run().
IntegrationDiscovery::IntegrationDiscovery (Options options)
    : stateFolderPath (resolvedStateFolder (options.stateFolder)),
      cacheFilePath (stateFolderPath.getChildFile (cacheFormat::fileName)),
      log (options.log),
      settings (stateFolderPath, options.log),
      vst3Folders (options.vst3Folders.isEmpty() ? standardVst3Folders() : options.vst3Folders),
      probeProgram (options.probeProgram),
      probeTimeLimit (std::move (options.probeTimeLimit)),
      moduleBackend (std::move (options.backend))
{
    quarantine.setFile (stateFolderPath.getChildFile (quarantineFileName));
}

IntegrationDiscovery::~IntegrationDiscovery() = default;

// The backend is created at the first use unless the options brought one. This lock covers the
// creation alone. The loading calls are serialised by moduleLoadLock, which the callers take
// first; taking the two in the opposite order elsewhere could deadlock.
platform::ara::Backend& IntegrationDiscovery::backend()
{
    std::lock_guard<std::mutex> guard (backendLock);
    if (moduleBackend == nullptr)
        moduleBackend = platform::ara::createVst3Backend();
    return *moduleBackend;
}

// The flag is read between candidates and is also handed to the running probe, so a stop need not
// wait for the end of the pass. It stays set until clearStop(): a later run that cannot use its
// cache would end as cancelled.
void IntegrationDiscovery::requestStop()
{
    stopFlag = true;
}

void IntegrationDiscovery::clearStop()
{
    stopFlag = false;
}

bool IntegrationDiscovery::stopRequested() const
{
    // A JUCE thread that was asked to exit counts as a stop as well. On a thread that JUCE did not
    // start, the flag alone decides.
    return stopFlag.load() || juce::Thread::currentThreadShouldExit();
}

//==============================================================================================
// Accessors

std::vector<DiscoveryRecord> IntegrationDiscovery::records() const
{
    // The copy is made under the lock, so it is the complete list of one publication. It does not
    // follow later passes.
    Lock guard (lock);
    return currentRecords;
}

// The number rises when a pass starts, not when its records are ready. A changed value therefore
// says nothing about new results; status() does.
std::uint64_t IntegrationDiscovery::generation() const
{
    Lock guard (lock);
    return passCount;
}

DiscoveryStatus IntegrationDiscovery::status() const
{
    Lock guard (lock);
    return currentStatus;
}

bool IntegrationDiscovery::usedCache() const
{
    Lock guard (lock);
    return cacheWasUsed;
}

juce::String IntegrationDiscovery::interruptedLocation() const
{
    Lock guard (lock);
    return interrupted;
}

// Reads both under one lock. Separate calls of status() and records() could fall on either side of
// a publication and pair "complete" with the records of another pass.
DiscoveryStatus IntegrationDiscovery::statusAndRecords (std::vector<DiscoveryRecord>& copy) const
{
    Lock guard (lock);
    copy = currentRecords;
    return currentStatus;
}

// Gives every canonical Windows row at least one record, in table order: the ones found for it, or
// a notDetected placeholder. Plug-ins outside the catalog carry an empty id, match no row and so
// do not appear here; records() has them.
std::vector<DiscoveryRecord> IntegrationDiscovery::snapshot() const
{
    const auto customLocations = settings.customLocations();
    const auto recordsNow = records();
    std::vector<DiscoveryRecord> result;
    for (const auto* row : canonicalWindowsRows())
    {
        bool any = false;
        for (const auto& r : recordsNow)
        {
            if (r.integrationId == row->id)
            {
                result.push_back (r);
                any = true;
            }
        }
        if (any)
            continue;
        const auto custom = customLocations.find (std::string (row->id));
        const bool hasCustom = custom != customLocations.end();
        auto placeholder = makeCandidateRecord (*row, {}, hasCustom ? records::IntegrationSource::custom : records::IntegrationSource::automatic);
        markFailed (placeholder, records::IntegrationState::notDetected, "No qualified installation was found in the bounded locations.");
        // The placeholder keeps the path the user chose, although nothing was found there.
        if (hasCustom)
            placeholder.path = custom->second;
        result.push_back (placeholder);
    }
    return result;
}

//==============================================================================================
// Candidates and the crash list

std::vector<IntegrationDiscovery::Candidate> IntegrationDiscovery::collectCandidateLocations (const std::map<std::string, juce::String>& custom,
                                                                                              const juce::Array<juce::File>& folders)
{
    // Lists the places to look at without checking that they exist; settleCandidate finds that
    // out. A row with two bundle paths and two folders gives four candidates.
    std::vector<Candidate> result;
    auto add = [&result] (const CatalogEntry& row, const juce::File& location, records::IntegrationSource source) {
        if (location == juce::File())
            return;
        // The same integration, source and path is listed once, for example when a folder occurs
        // twice in the list. reuseCache depends on this when it compares the number of entries.
        for (const auto& c : result)
            if (c.entry->id == row.id && c.source == source && sameFileIgnoringCase (c.location, location))
                return;
        result.push_back ({ &row, location, source });
    };

    for (const auto& row : integrationCatalog())
    {
        if (row.platform != CatalogPlatform::windows)
            continue;
        const auto it = custom.find (std::string (row.id));
        // A custom location replaces the automatic search for its row: the standard folders are
        // not tried for it, even when the custom file is gone.
        if (it != custom.end())
        {
            add (row, juce::File (it->second), records::IntegrationSource::custom);
            continue;
        }
        for (const auto& folder : folders)
            for (const auto bundle : row.bundlePaths)
                if (! bundle.empty())
                    add (row, folder.getChildFile (toJuceString (bundle)), records::IntegrationSource::automatic);
    }
    return result;
}

// Replaces the whole file, so it names just the module being handled now. Callers hold passLock,
// directly or through run(), which keeps a second module of this service from overwriting the
// entry.
void IntegrationDiscovery::replaceCrashList (const juce::String& path) const
{
    stateFolderPath.createDirectory();
    core::json::replaceFileAtomically (stateFolderPath.getChildFile (crashListFileName), path + "\r\n");
}

void IntegrationDiscovery::removeFromCrashList (const juce::String& path) const
{
    const auto file = stateFolderPath.getChildFile (crashListFileName);
    juce::String text;
    platform::readRegularTextFile (file, maxCrashListBytes, text);
    juce::StringArray all, lines;
    all.addLines (text);
    // One pass: removing each line in place would move the rest of the list for every one.
    for (const auto& line : all)
        if (line.isNotEmpty() && line != path)
            lines.add (line);
    // An empty list is removed as a file, so after normal handling nothing is left for the next
    // pass to read as an interruption.
    if (lines.isEmpty())
        file.deleteFile();
    else
        core::json::replaceFileAtomically (file, lines.joinIntoString ("\r\n") + "\r\n");
}

// The first line is the culprit; an empty answer means that no module was being handled when the
// program last ended.
juce::String IntegrationDiscovery::readInterruptedLocation() const
{
    juce::String text;
    platform::readRegularTextFile (stateFolderPath.getChildFile (crashListFileName), maxCrashListBytes, text);
    juce::StringArray lines;
    lines.addLines (text);
    return lines.isEmpty() ? juce::String() : core::text::trimmed (lines[0]);
}

//==============================================================================================
// The pass

namespace
{
// This candidate's entry in a cache or a journal; null when there is none, or when the entry's
// path differs from the candidate's in case only (the candidate is then looked at afresh).
const DiscoveryCacheEntry* findCacheEntry (const std::vector<DiscoveryCacheEntry>& entries, const IntegrationDiscovery::Candidate& c)
{
    // The lookup works because the stored record keeps the candidate's own id, source and path,
    // even when the module turned out to hold something else. The source is compared too, so
    // changing a location from automatic to custom looks at it afresh.
    for (const auto& e : entries)
        if (e.record.integrationId == c.entry->id && e.record.source == c.source
            && juce::File (e.record.path).getFullPathName().equalsIgnoreCase (fullPath (c.location)))
            return e.record.path == fullPath (c.location) ? &e : nullptr;
    return nullptr;
}

// A cache or journal file written on this platform and architecture. One that is there but
// cannot be used is named in log, with what is done instead.
bool readCacheEntries (const juce::File& file, std::vector<DiscoveryCacheEntry>& entries, const core::json::StateFileLog& log,
                       const juce::String& whatWasDone)
{
    juce::String platform, architecture;
    // The description names the module as a fresh scan reports it, so the format loads it
    // again: the bundle folder on Linux, the code file inside it on Windows.
    const CodeFileResolver describedFile = [] (const juce::String& location) {
        // juce::File expects an absolute path, so other text from the file is passed back
        // unchanged.
        if (! juce::File::isAbsolutePath (location))
            return location;
        const auto described = plugins::vst3DescriptionFile (juce::File (location));
        return described == juce::File (location) ? location : fullPath (described);
    };
    juce::String reason;
    if (! readCache (file, entries, platform, architecture, describedFile, &reason))
    {
        // A file that is not there is normal, for instance at the first start, and is not logged.
        // The link test catches a symbolic link whose target is missing, for which exists() is
        // false.
        if (file.exists() || file.isSymbolicLink())
            core::json::logSetAside (log, file, "cannot be used (" + reason + ")", whatWasDone);
        return false;
    }
    // A readable file from another platform or architecture is refused without a log line. The
    // entries may be filled all the same, so a caller must not use them after false.
    return platform == toJuceString (cacheFormat::platform) && architecture == toJuceString (cacheFormat::architecture);
}

void saveCacheEntries (const juce::File& file, const std::vector<DiscoveryCacheEntry>& entries)
{
    saveCache (file, entries, toJuceString (cacheFormat::platform), toJuceString (cacheFormat::architecture));
}

// A pass's records, each integration at one path and version once.
class PassRecords
{
public:
    void add (const DiscoveryRecord& r)
    {
        // The line feeds keep the three parts apart, so the end of one cannot be read as the start
        // of the next. The first record with a key stays and later ones are dropped.
        auto key = r.integrationId + "\n" + r.path.toStdString() + "\n" + r.description.version.toStdString();
        if (std::find (keys.begin(), keys.end(), key) != keys.end())
            return;
        keys.push_back (std::move (key));
        records.push_back (r);
    }

    std::vector<DiscoveryRecord> take() { return std::move (records); }

private:
    std::vector<DiscoveryRecord> records;
    std::vector<std::string> keys;
};
} // namespace

// One complete pass. Without force, an intact cache ends it at once; otherwise the candidates are
// settled in order, and the cache is written when all of them are done. With force, the cache, the
// journal and the quarantine are passed over and a former culprit is loaded again.
void IntegrationDiscovery::run (bool force)
{
    // Held until the pass ends, so a second run() or a setCustomLocation() waits. Within it, lock
    // is taken for short moments only, and readers are not held up by slow modules.
    std::lock_guard<std::mutex> onePass (passLock);
    settings.loadSettings();
    {
        Lock guard (lock);
        // The records of the previous pass stay readable while this one works; applyResult
        // replaces them at the end.
        ++passCount;
        cacheWasUsed = false;
        currentStatus = DiscoveryStatus::started;
    }
    const auto customCopy = settings.customLocations();
    stateFolderPath.createDirectory();
    const auto candidates = collectCandidateLocations (customCopy, vst3Folders);
    // Must come before the first probe or load, because both overwrite the crash list that is read
    // here.
    const auto interruptedPath = interruptedLocationAmong (candidates, force);
    if (! force && interruptedPath.isEmpty() && reuseCache (candidates))
        return;

    // After an interrupted pass, what it finished before the culprit is taken from its journal.
    const auto journalFile = stateFolderPath.getChildFile (journalFileName);
    std::vector<DiscoveryCacheEntry> journal;
    // The journal counts only after an interruption. One left by a cancelled pass is ignored, and
    // a refused file may have filled the list, which is why it is cleared in each of these cases.
    if (force || interruptedPath.isEmpty()
        || ! readCacheEntries (journalFile, journal, log, "the interrupted search checks every location again"))
        journal.clear();
    {
        Lock guard (lock);
        currentStatus = DiscoveryStatus::inspecting;
    }

    PassRecords records;
    std::vector<DiscoveryCacheEntry> entries;
    // Cancelling publishes an empty list and writes no cache, so the cache file of the last
    // completed pass remains.
    auto cancel = [this] { applyResult ({}, false, DiscoveryStatus::cancelled, {}); };
    for (const auto& c : candidates)
    {
        if (stopRequested())
            return cancel();
        const auto metadata = readFileMetadata (c.location);
        std::vector<DiscoveryRecord> found;
        auto cacheRecord = settleCandidate (c, metadata, interruptedPath, journal, force, found);
        // No record means that the stop arrived while the probe was running. The candidate must
        // not be stored, as nothing is known about it.
        if (! cacheRecord)
            return cancel();
        for (const auto& r : found)
            records.add (r);
        cacheRecord->fromCache = false;
        // The metadata was read before the inspection. Should the file change meanwhile, the
        // stored values no longer fit and the next start looks at it again.
        entries.push_back ({ *cacheRecord, metadata });
        // Saved after every candidate: a pass that Vexmora does not survive resumes from here.
        saveCacheEntries (journalFile, entries);
    }
    if (stopRequested())
        return cancel();

    // Cache first, journal afterwards: in the reverse order, an end between the two steps would
    // leave this pass's entries in neither file.
    saveCacheEntries (cacheFilePath, entries);
    journalFile.deleteFile();
    // The culprit of an interrupted pass is quarantined and recorded now: the crash list has
    // done its work, and keeping it would defeat the cache at every start until a Rescan.
    if (force || interruptedPath.isNotEmpty())
        stateFolderPath.getChildFile (crashListFileName).deleteFile();
    applyResult (records.take(), false, DiscoveryStatus::complete, interruptedPath);
}

juce::String IntegrationDiscovery::interruptedLocationAmong (const std::vector<Candidate>& candidates, bool force)
{
    const auto interruptedPath = readInterruptedLocation();
    if (interruptedPath.isEmpty())
        return {};
    // Compared with exact case against this pass's candidates. The culprit may have left the list
    // through a changed custom location, and keeping its name would bar the cache at each start.
    if (std::none_of (candidates.begin(), candidates.end(), [&] (const Candidate& c) { return fullPath (c.location) == interruptedPath; }))
    {
        // A culprit that is no longer a candidate is forgotten.
        stateFolderPath.getChildFile (crashListFileName).deleteFile();
        return {};
    }
    // A forced pass loads the culprit again: it keeps no interrupted location.
    return force ? juce::String() : interruptedPath;
}

bool IntegrationDiscovery::reuseCache (const std::vector<Candidate>& candidates)
{
    std::vector<DiscoveryCacheEntry> cached;
    // The cache is used whole or not at all. Equal counts together with an entry for each
    // candidate mean that both lists cover the same places; a changed custom location breaks one
    // or the other.
    if (! readCacheEntries (cacheFilePath, cached, log, "every plug-in location is checked again") || cached.size() != candidates.size())
        return false;
    for (const auto& c : candidates)
    {
        const auto* e = findCacheEntry (cached, c);
        // Missing locations are compared too, so a plug-in installed since the last pass makes the
        // cache unusable, as does a changed or removed one.
        if (e == nullptr || e->metadata != readFileMetadata (c.location))
            return false;
    }
    std::vector<DiscoveryRecord> reused;
    for (auto& e : cached)
    {
        // The cache also holds an entry for each place where nothing was found, to keep the counts
        // equal. These are not published; snapshot() supplies placeholders instead.
        if (e.record.state == records::IntegrationState::none || e.record.state == records::IntegrationState::notDetected)
            continue;
        e.record.fromCache = true;
        e.record.skipReason = skipReasonOfFailure (e.record.failure);
        reused.push_back (e.record);
    }
    applyResult (std::move (reused), true, DiscoveryStatus::complete, {});
    return true;
}

// Settles one candidate by the first case that applies: nothing there, culprit of the interrupted
// pass, done in the journal, or a full inspection. The returned record goes to journal and cache,
// while found receives what is published; a missing bundle is thus stored but not published. An
// empty return means cancelled.
std::optional<DiscoveryRecord> IntegrationDiscovery::settleCandidate (const Candidate& c, const FileMetadata& metadata,
                                                                      const juce::String& interruptedPath,
                                                                      const std::vector<DiscoveryCacheEntry>& journal, bool force,
                                                                      std::vector<DiscoveryRecord>& found)
{
    auto candidateRecord = makeCandidateRecord (*c.entry, c.location, c.source);
    const auto path = fullPath (c.location);
    if (! metadata.exists)
    {
        markFailed (candidateRecord, records::IntegrationState::notDetected, "No matching plugin bundle was found at this location.");
        return candidateRecord;
    }
    // Tested before the journal and the inspection, because loading the culprit again could end
    // the program again. The quarantine entry carries the fingerprint, and inspect() later asks
    // with the current one.
    if (path == interruptedPath)
    {
        markInterrupted (candidateRecord, interruptedText);
        candidateRecord.skipReason = SkipReason::interrupted;
        candidateRecord.locationFingerprint = metadata.fingerprint;
        quarantine.add (path, metadata.fingerprint, SkipReason::interrupted);
        found.push_back (candidateRecord);
        return candidateRecord;
    }
    // The journal's result holds only while the location's metadata is the same as when it was
    // written. The skip reason is rebuilt from the failure text, as for the cache.
    if (const auto* done = findCacheEntry (journal, c); done != nullptr && done->metadata == metadata)
    {
        auto record = done->record;
        record.skipReason = skipReasonOfFailure (record.failure);
        if (record.state != records::IntegrationState::none && record.state != records::IntegrationState::notDetected)
            found.push_back (record);
        return record;
    }
    auto inspection = inspect (c, candidateRecord, force);
    if (inspection.cancelled)
        return std::nullopt;
    found.insert (found.end(), inspection.added.begin(), inspection.added.end());
    return inspection.cacheRecord;
}

// Lets a child process load the module first, so that a crash there does not end this program. An
// empty result means that no child could be used; the callers then go on to load the module
// themselves.
std::optional<IntegrationDiscovery::ProbeVerdict> IntegrationDiscovery::probeLocation (const juce::File& location)
{
    const auto program = probeProgram != juce::File() ? probeProgram : plugins::probeProgramFile();
    if (! program.existsAsFile())
        return std::nullopt;

    // Written before the child starts: a Vexmora killed meanwhile finds the culprit next time.
    replaceCrashList (fullPath (location));
    ++probes;
    const auto run = plugins::runProbe (program, fullPath (location), probeTimeLimit.limitFor (fullPath (location)), &stopFlag);
    // The child has ended and this process is still running, so the entry goes whatever the
    // outcome was. A crash of the child is reported through the verdict instead.
    removeFromCrashList (fullPath (location));

    if (run.outcome == plugins::ProbeOutcome::probeUnavailable)
        return std::nullopt; // not the plug-in's fault: it bans nothing
    ProbeVerdict verdict;
    // Callers test cancelled before skip: a probe that was stopped says nothing about the module.
    verdict.cancelled = run.outcome == plugins::ProbeOutcome::cancelled;
    verdict.skip = skipReasonOf (run);
    verdict.identity = run.identity;
    // The record keeps only the reason; how the child ended is what tells a crash from a child
    // the system could not run.
    if (log && run.blamesModule())
        log ("checking " + fullPath (location) + " in a separate process failed (" + run.detail + "). " + skipReasonText (verdict.skip));
    else if (log && run.askedTwice)
        log ("checking " + fullPath (location) + " in a separate process ended without an answer once (" + run.detail + ").");
    return verdict;
}

void IntegrationDiscovery::loadDescriptions (const juce::String& path, juce::OwnedArray<juce::PluginDescription>& descriptions)
{
    // Written before the load and removed after it. If the module takes the program down in
    // between, the removal is never reached and the path waits for the next pass.
    replaceCrashList (path);
    {
        // Loading in this process is serialised across whoever takes the same lock. The crash list
        // is written outside it to keep the locked part short in file work.
        std::lock_guard<std::mutex> loading (moduleLoadLock());
        ++loads;
        backend().findDescriptions (path, descriptions);
    }
    removeFromCrashList (path);
}

bool IntegrationDiscovery::validateGuarded (const juce::String& path, const juce::PluginDescription& description,
                                            const CatalogEntry& row, juce::String& error)
{
    // Checking the factory runs the module's code once more, so it is bracketed by the crash list
    // like the first load. The result is held in a variable so that the entry is also removed when
    // validation fails.
    replaceCrashList (path);
    bool valid;
    {
        std::lock_guard<std::mutex> loading (moduleLoadLock());
        ++loads;
        valid = validateAraFactory (backend(), description, row, error);
    }
    removeFromCrashList (path);
    return valid;
}

// Goes from cheap to costly: the quarantine, the architectures in the bundle, the child process,
// and only then loading here. Each early step can settle the candidate as skipped, so a module
// known to crash does not reach the load in a normal pass.
IntegrationDiscovery::Inspection IntegrationDiscovery::inspect (const Candidate& c, const DiscoveryRecord& candidateRecord,
                                                                bool force)
{
    Inspection result;
    const auto path = fullPath (c.location);
    const auto fingerprint = readFileMetadata (c.location).fingerprint;

    // Ends the inspection with one record that is both published and cached. The reason text must
    // stand at the front of the failure, because skipReasonOfFailure recognises it by its
    // beginning. An interrupted check keeps the compatibility unknown; the other reasons reject.
    auto skipped = [&] (SkipReason reason, const juce::String& detail = {}) {
        auto r = candidateRecord;
        if (reason == SkipReason::interrupted)
            markInterrupted (r, skipReasonText (reason) + detail);
        else
            markFailed (r, records::IntegrationState::loadFailed, skipReasonText (reason) + detail);
        r.skipReason = reason;
        r.locationFingerprint = fingerprint;
        result.added.push_back (r);
        result.cacheRecord = r;
        return result;
    };

    if (! force)
        if (const auto reason = quarantine.find (path, fingerprint))
            return skipped (*reason);

    // A bundle without a module for this build is settled here, without starting a child process.
    // The architectures it does hold are appended for the reader.
    if (const auto foreign = foreignArchitecturesOf (c.location); ! foreign.isEmpty())
        return skipped (SkipReason::wrongArchitecture, " (" + foreign.joinIntoString (", ") + ")");

    const auto verdict = probeLocation (c.location);
    if (verdict && verdict->cancelled)
    {
        result.cancelled = true;
        return result;
    }
    if (verdict && verdict->skip != SkipReason::none)
    {
        // Only a crash or a timeout is remembered in the quarantine. A module without a factory
        // did no harm to the child and is simply reported again.
        if (verdict->skip == SkipReason::crashed || verdict->skip == SkipReason::timedOut)
            quarantine.add (path, fingerprint, verdict->skip);
        return skipped (verdict->skip);
    }
    // A good answer lifts an earlier ban. A forced pass gets here with a quarantined module
    // because it does not ask the quarantine first.
    if (verdict)
        quarantine.remove (path);
    // Points into verdict, which must therefore live until the loop below is done. Null when the
    // child gave no identity.
    const plugins::ModuleIdentity* facts = verdict && verdict->identity ? &*verdict->identity : nullptr;

    juce::OwnedArray<juce::PluginDescription> descriptions;
    loadDescriptions (path, descriptions);

    std::optional<DiscoveryRecord> best;
    for (const auto* description : descriptions)
    {
        if (description == nullptr || description->name.isEmpty())
            continue;
        const auto qualification = identifyCandidate (*description, c.location, facts);
        // The module holds a catalog integration other than the one sought. It is published under
        // its own id as unqualified, but it does not become the candidate's result.
        if (qualification.entry != nullptr && qualification.entry->id != c.entry->id)
        {
            auto other = makeObservedRecord (*description, *qualification.entry, qualification, c.source, c.location, fingerprint);
            markFailed (other, records::IntegrationState::detectedUnqualified, "The selected path does not contain the expected integration.");
            result.added.push_back (other);
        }
        else if (qualification.entry != nullptr)
        {
            auto observed = makeObservedRecord (*description, *c.entry, qualification, c.source, c.location, fingerprint);
            // Only an exact, supported version goes on to the factory check, and only where the
            // row permits it. The outcome sets both ARA flags, so the record and its description
            // agree whatever the scan reported.
            if (observed.state == records::IntegrationState::supported && c.entry->loadValidationPermitted)
            {
                juce::String error;
                if (validateGuarded (path, *description, *c.entry, error))
                    observed.araCapable = observed.description.hasARAExtension = true;
                else
                {
                    markFailed (observed, records::IntegrationState::loadFailed,
                                "The exact product/version was found, but its expected ARA factory could not be validated. " + error);
                    observed.araCapable = observed.description.hasARAExtension = false;
                }
            }
            // The first observation is kept until a supported one replaces it. For
            // unsupportedVersion, supported, unsupportedVersion the second wins. A failed factory
            // check has already changed the state, so it cannot displace a better result.
            if (! best || observed.state == records::IntegrationState::supported)
                best = observed;
        }
        else if (description->hasARAExtension)
        {
            // An ARA plug-in without a catalog row is published with an empty id and the path the
            // description gives. Plug-ins that are neither in the catalog nor ARA-capable leave no
            // record.
            auto outside = candidateRecord;
            outside.integrationId.clear();
            outside.displayName = description->name;
            outside.manufacturer = description->manufacturerName;
            outside.description = *description;
            outside.path = description->fileOrIdentifier;
            outside.araCapable = true;
            markFailed (outside, records::IntegrationState::detectedUnqualified, qualification.failure);
            outside.identityToken = identityTokenOf (*description);
            outside.locationFingerprint = fingerprint;
            result.added.push_back (outside);
        }
    }

    if (best)
    {
        result.added.push_back (*best);
        result.cacheRecord = *best;
        return result;
    }
    // Reached when nothing matched the expected integration, even if other plug-ins were added
    // above. The text tells an unreadable module from one with a different identity, and the cache
    // needs this record to keep its entry for the candidate.
    auto failed = candidateRecord;
    markFailed (failed, records::IntegrationState::loadFailed,
                descriptions.isEmpty() ? "The candidate was found but did not expose a readable VST3 description."
                                       : "The candidate identity did not match an explicit V05 integration.");
    failed.locationFingerprint = fingerprint;
    result.added.push_back (failed);
    result.cacheRecord = failed;
    return result;
}

void IntegrationDiscovery::applyResult (std::vector<DiscoveryRecord> newRecords, bool cached, DiscoveryStatus newStatus,
                                        const juce::String& interruptedPath)
{
    {
        Lock guard (lock);
        // Copied rather than moved, because the default's rules below still read newRecords. The
        // four fields change under one lock, so no reader sees a mixture of two passes.
        currentRecords = newRecords;
        cacheWasUsed = cached;
        currentStatus = newStatus;
        interrupted = interruptedPath;
    }

    // A stored EDIT selection that is no qualification candidate moves into the default only
    // when the default's own rules accept it, now that there are records to check.
    const auto selection = settings.editQualificationSelection();
    // Runs after the lock is released, so saving settings does not hold up readers. A cancelled
    // pass leaves the selection alone, since its empty list would refuse any default.
    if (newStatus == DiscoveryStatus::complete && selection.isNotEmpty())
    {
        const auto* row = findWindowsCatalogEntry (selection);
        if (row != nullptr && ! row->experimental)
        {
            // The default is saved only after the rules gave no refusal. When they refuse, or when
            // saving fails, the selection is dropped.
            if (defaultRefusal (records::ProductKind::edit, row, newStatus, newRecords).isNotEmpty()
                || ! settings.setDefault (records::ProductKind::edit, selection))
                settings.dropEditQualificationSelection();
        }
    }
}

//==============================================================================================
// Choices

bool IntegrationDiscovery::setCustomLocation (const juce::String& integrationId, const juce::File& location, juce::String& error)
{
    error.clear();
    // Waits for a running pass, because both write the crash list and the quarantine, and a pass
    // works with the settings it read at its start.
    std::lock_guard<std::mutex> onePass (passLock);
    const auto* row = findWindowsCatalogEntry (integrationId);
    settings.loadSettings();
    if (row == nullptr || ! row->launchVisible)
    {
        error = "This integration is not an explicit V05 location target.";
        return false;
    }
    const auto displayName = toJuceString (row->displayName);
    if (! location.exists() || ! location.getFileExtension().equalsIgnoreCase (".vst3"))
    {
        error = "Choose the exact VST3 plug-in for " + displayName + ".";
        return false;
    }
    const auto path = fullPath (location);
    // The limit applies to UTF-8 bytes, not characters: an accented letter such as é takes two. It
    // is checked before the module is run, so a path that cannot be stored costs no probe.
    if (path.getNumBytesAsUTF8() > IntegrationSettings::textLimit)
    {
        error = "That plugin location is too long to store safely.";
        return false;
    }

    // The module is checked without the service's lock: readers on the message thread go on.
    const auto fingerprint = readFileMetadata (location).fingerprint;
    if (const auto foreign = foreignArchitecturesOf (location); ! foreign.isEmpty())
    {
        error = skipReasonText (SkipReason::wrongArchitecture);
        return false;
    }
    // The quarantine is not asked here, so choosing a banned module by hand probes it anew. A
    // crash or timeout is still entered there, and the location is then refused.
    const auto verdict = probeLocation (location);
    if (verdict && (verdict->cancelled || verdict->skip != SkipReason::none))
    {
        if (verdict->skip == SkipReason::crashed || verdict->skip == SkipReason::timedOut)
            quarantine.add (path, fingerprint, verdict->skip);
        error = verdict->cancelled ? juce::String ("Vexmora is closing; the location was not changed.") : skipReasonText (verdict->skip);
        return false;
    }
    const plugins::ModuleIdentity* facts = verdict && verdict->identity ? &*verdict->identity : nullptr;

    juce::OwnedArray<juce::PluginDescription> descriptions;
    loadDescriptions (path, descriptions);

    bool differentSeen = false, unqualifiedSeen = false, validationFailed = false;
    // The first description that is the wanted integration, supported and validated where
    // required, decides; the rest are not looked at. The flags collect why the others failed, for
    // the message at the end.
    for (const auto* description : descriptions)
    {
        const auto q = identifyCandidate (*description, location, facts);
        if (q.entry != nullptr && q.entry->id != row->id)
        {
            differentSeen = true;
            continue;
        }
        if (q.entry == nullptr)
            continue;
        if (q.state == records::IntegrationState::unsupportedVersion)
            unqualifiedSeen = true;
        if (! isSupportedOrReady (q.state))
            continue;
        if (row->loadValidationPermitted)
        {
            juce::String validationError;
            if (! validateGuarded (path, *description, *row, validationError))
            {
                validationFailed = true;
                error = "The exact product/version was found, but its expected ARA factory could not be validated. " + validationError;
                continue;
            }
        }
        // Stored only after all checks. The published records do not change here; the next pass
        // picks the location up, and the changed source makes the cache miss.
        if (! settings.setCustomLocation (integrationId, path))
        {
            error = "The exact plugin was validated, but its custom location could not be saved.";
            return false;
        }
        // An earlier description in the same module may have left a validation message, which must
        // not accompany success.
        error.clear();
        return true;
    }

    // The order sets which reason is reported: an unqualified version first, then a different
    // integration. If neither was seen and validation failed, error already holds that message and
    // is kept.
    if (unqualifiedSeen)
        error = "This installed version has not been qualified for Vexmora.";
    else if (differentSeen)
        error = "The selected bundle is a different integration. Choose the exact " + displayName + " bundle.";
    else if (! validationFailed)
        error = "The selected bundle did not expose the expected " + toJuceString (row->manufacturer) + " identity.";
    return false;
}

bool IntegrationDiscovery::useAutomaticLocation (const juce::String& integrationId, juce::String& error)
{
    error.clear();
    if (findWindowsCatalogEntry (integrationId) == nullptr)
    {
        error = "This integration is not an explicit V05 location target.";
        return false;
    }
    // Takes no passLock: a running pass keeps the copy of the custom locations it made at its
    // start, so the change counts from the next one.
    if (settings.removeCustomLocation (integrationId))
        return true;
    error = "Automatic location could not be saved."; // the removal stays in memory
    return false;
}

bool IntegrationDiscovery::setDefault (records::ProductKind product, const juce::String& integrationId, juce::String& error)
{
    std::vector<DiscoveryRecord> recordsNow;
    // Status and records are taken together, then judged and saved without the service's lock. The
    // rules are the same ones applyResult uses for a stored selection.
    const auto statusNow = statusAndRecords (recordsNow);
    error = defaultRefusal (product, findWindowsCatalogEntry (integrationId), statusNow, recordsNow);
    if (error.isNotEmpty())
        return false;
    if (settings.setDefault (product, integrationId))
        return true;
    error = "The default could not be saved."; // the change stays in memory
    return false;
}

bool IntegrationDiscovery::setEditQualificationSelection (const juce::String& integrationId, juce::String& error)
{
    error.clear();
    // Clearing is allowed at any time, also while a search runs, since it needs no records.
    if (integrationId.isEmpty())
    {
        if (settings.setEditQualificationSelection ({}))
            return true;
        error = "The EDIT qualification selection could not be cleared.";
        return false;
    }
    const auto* row = findWindowsCatalogEntry (integrationId);
    if (row == nullptr || row->product != records::ProductKind::edit)
    {
        error = "That integration is not an explicit EDIT qualification candidate.";
        return false;
    }
    std::vector<DiscoveryRecord> recordsNow;
    if (statusAndRecords (recordsNow) != DiscoveryStatus::complete)
    {
        error = "Wait for plugin discovery to finish before choosing an EDIT editor.";
        return false;
    }
    // Accepts a plug-in that was found but is not qualified, or that failed to load. A supported
    // one is refused here, as it can be made the default through setDefault(). A record without a
    // path offers nothing to open.
    const bool available = std::any_of (recordsNow.begin(), recordsNow.end(), [&] (const DiscoveryRecord& r) {
        return r.integrationId == row->id && r.path.isNotEmpty()
               && (r.state == records::IntegrationState::detectedUnqualified || r.state == records::IntegrationState::experimental
                   || r.state == records::IntegrationState::loadFailed);
    });
    if (! available)
    {
        error = "That EDIT qualification candidate is no longer available.";
        return false;
    }
    if (settings.setEditQualificationSelection (integrationId))
        return true;
    error = "The EDIT qualification selection could not be saved.";
    return false;
}

bool IntegrationDiscovery::setEditDefaultToFoundEditor (const juce::String& editorId, juce::String& error)
{
    error.clear();
    // Editors outside the catalog have no row to check, since the catalog's ids begin with
    // "integration.". The prefix is the sole test here; neither the status nor the records are
    // consulted.
    if (! editorId.startsWith ("ara."))
    {
        error = "That editor is not a valid default for EDIT.";
        return false;
    }
    if (settings.setDefault (records::ProductKind::edit, editorId))
        return true;
    error = "The default could not be saved.";
    return false;
}

// Passes the value on without the checks of setDefault(), so it also works before a search has
// finished.
bool IntegrationDiscovery::restoreDefault (records::ProductKind product, const juce::String& integrationId)
{
    return settings.restoreDefault (product, integrationId);
}
} // namespace vexmora::discovery
