// The readers of the program's own state files, each over a file at its size cap (or the text
// it takes whole: a device command, the activity log), filled with the shape that costs it most:
// many small entries. Each read runs in a process of its own (this program again), so its time
// and its peak resident memory (above that of a child that reads nothing) are its own. Where a
// file grows with use, the read is also timed at a quarter and a half of the cap: a time per
// entry that stays flat is linear. A read that does not end within the limit is stopped and
// printed as such. Prints figures; asserts nothing.
//
//   vexmora_bench_state-files [--limit SECONDS per read, default 120] [--only SECTION]
//   sections: dub-tracks ara discovery records small logs command

#include "alignflow/capture-timing.h"
#include "alignflow/replacement-checks.h"
#include "bridge/live-bridge-server.h"
#include "discovery/ara-editor-search.h"
#include "discovery/discovery-cache.h"
#include "discovery/integration-discovery.h"
#include "discovery/integration-settings.h"
#include "discovery/plugin-quarantine.h"
#include "editflow/edit-recovery.h"
#include "editflow/warped-edit-preparation.h"
#include "platform/child-process.h"
#include "process-memory.h"
#include "records/bridge-json.h"
#include "shell/activity-log.h"
#include "shell/diagnostics-logs.h"
#include "storage/dub-track-memory.h"
#include "storage/group-record.h"
#include "storage/recovery-record.h"
#include "updates/update-checker.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>

namespace
{
using namespace vexmora;

// Takes the bytes as UTF-8 in one go. The result of the load is not checked, so a file that cannot
// be read comes back as an empty string and it is the parser that then refuses it.
juce::String loadText (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getSize());
}

// The reads, each given the file or folder it works on; true when the reader took what it read.
const std::map<std::string, std::function<bool (const juce::File&)>>& steps()
{
    // Built on the first call and kept for the life of the process. The keys are the words
    // measure() passes after --step, so a key renamed here must be renamed in the print() calls
    // too, or the row ends as FAILED.
    static const std::map<std::string, std::function<bool (const juce::File&)>> all {
        { "idle", [] (const juce::File&) { return true; } },
        { "dub-tracks", [] (const juce::File& f) { return storage::DubTrackMemory (f).remember ("/Sets/new.als", "Guide", { "Dub" }); } },
        { "dub-tracks-full", [] (const juce::File& f) {
             // One memory object serves the 20 calls, so the time holds whatever the first call
             // must load plus 20 updates, each for a Set path that is not in the file.
             storage::DubTrackMemory memory (f);
             bool ok = true;
             // The call stands left of && so that it runs even after an earlier one gave false.
             // The other way round, the first refusal would skip the rest and the time would cover
             // fewer than 20 calls.
             for (int i = 0; i < 20; ++i)
                 ok = memory.remember ("/Sets/more-" + juce::String (i) + ".als", "Guide", { "Dub" }) && ok;
             return ok;
         } },
        { "ara", [] (const juce::File& state) {
             // The target is the state folder, not a file. The step gives true whatever the search
             // finds, so its rows cannot show "(refused)"; the same holds for the quarantine and
             // discovery-pass steps.
             discovery::plugins::AraEditorSearch search;
             search.setStateDirectory (state);
             search.search ({}, {}, {});
             return true;
         } },
        { "quarantine", [] (const juce::File& f) {
             discovery::PluginQuarantine quarantine;
             quarantine.setFile (f);
             quarantine.add ("/p/new", 2, discovery::SkipReason::crashed);
             return true;
         } },
        { "discovery-pass", [] (const juce::File& state) {
             // The one plug-in folder is the empty "no-plugins" inside the state folder, which
             // Bench::discovery() makes beforehand. That keeps the scan itself near nothing, so
             // the state files make up the cost.
             discovery::IntegrationDiscovery::Options options;
             options.stateFolder = state;
             options.vst3Folders.add (state.getChildFile ("no-plugins"));
             discovery::IntegrationDiscovery service (options);
             service.run (false);
             return true;
         } },
        { "discovery-cache", [] (const juce::File& f) {
             std::vector<discovery::DiscoveryCacheEntry> entries;
             juce::String platform, architecture;
             return discovery::readCache (f, entries, platform, architecture);
         } },
        { "recovery", [] (const juce::File& f) {
             // Anything but a valid record counts as refused. The time is then that of a refusal,
             // which may come early, so the "(refused)" mark matters when reading the figure.
             storage::RecoveryRecord r;
             juce::String e;
             return storage::readRecoveryRecord (f, r, e) == storage::RecordRead::valid;
         } },
        { "group", [] (const juce::File& f) {
             storage::GroupRecord g;
             juce::String e;
             return storage::readGroupRecord (f, g, e) == storage::RecordRead::valid;
         } },
        { "capture-timing", [] (const juce::File& root) { return alignflow::loadCaptureTiming (root).fromFile; } },
        { "update-check", [] (const juce::File& f) {
             // Read when the checker starts, on the message thread.
             juce::ScopedJuceInitialiser_GUI juce;
             // Declared after the initialiser, so it is destroyed first, while JUCE's message
             // manager still exists. The initialiser is made inside the step, so its own start and
             // end are part of the seconds.
             updates::UpdateChecker checker (f, "file:///nowhere/manifest.json", "1.0.0");
             checker.start();
             return true;
         } },
        { "warped-lock", [] (const juce::File& folder) {
             // The callback does nothing: the step needs the restore, not its messages.
             editflow::WarpedPreparationLockFile lock (folder, [] (const juce::String&) {});
             editflow::WarpedEditPreparation tracker;
             editflow::WarpedPreparationLock fields;
             lock.restore (tracker, fields, true);
             return true;
         } },
        { "activity-log", [] (const juce::File&) {
             // The entry is 80 characters with its line break, so 20,000 of them make 1,600,000
             // characters. A log of 120,000 is full after 1,500, and the other 18,500 appends run
             // against a full log.
             shell::ActivityLog log;
             const juce::String entry = "\nImported Dub -> /Users/me/Music/Vexmora/sessions/s/dub.wav  (48000 Hz / 24-bit)";
             for (int i = 0; i < 20000; ++i)
                 log.append (entry);
             // Checked after the last append: true when the log has kept to its limit.
             return log.length() <= shell::ActivityLog::limitChars;
         } },
        { "runtime-log", [] (const juce::File& root) {
             // The same line without the leading break, 79 characters. The log under the root has
             // been filled by Bench::logs() to just below its cut.
             const juce::String entry = "Imported Dub -> /Users/me/Music/Vexmora/sessions/s/dub.wav  (48000 Hz / 24-bit)";
             for (int i = 0; i < 2000; ++i)
                 shell::appendDiagnosticsLogEntry (root, shell::DiagnosticsLog::runtime, entry, juce::Time::getCurrentTime());
             return true;
         } },
        { "command", [] (const juce::File& f) {
             // Loading and decoding the text are inside the timed part, for this step and for the
             // pipeline step, so the two rows can be compared.
             return records::parseCommandRequest (loadText (f)).ok();
         } },
        { "pipeline", [] (const juce::File& f) {
             // The server is made within the step, so its construction and destruction are
             // counted. Success is found by the exact text with one space after the colon: a
             // change in how replies are spaced would show here as "(refused)".
             vexmora::bridge::LiveBridgeServer server;
             return server.handleMessage (loadText (f)).reply.contains ("\"ok\": true");
         } },
    };
    return all;
}

// In the child: runs one step, prints its seconds, its success and the process's peak KiB.
int runStep (const std::string& name, const juce::File& target)
{
    // The lookup comes before the clock starts, so building the map of steps is not timed. An
    // unknown name gives exit code 2, which measure() takes as not run.
    const auto found = steps().find (name);
    if (found == steps().end())
        return 2;
    const auto started = std::chrono::steady_clock::now();
    const bool ok = found->second (target);
    // The step's objects are destroyed before its function returns, so their clean-up is in the
    // seconds. The peak is read after that, which loses nothing, since it is a high-water mark.
    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    // Three fields in the order measure() reads them back: seconds, success as 1 or 0, peak KiB. A
    // step must print nothing to standard output itself, or the parse would start on the wrong
    // words.
    std::printf ("%.6f %d %ld\n", seconds, ok ? 1 : 0, peakResidentKiB());
    // Zero even when the reader refused: the exit code says that the step ran, the second field
    // says whether it was accepted.
    return 0;
}

// Set by main() before the first section and then left alone. It is used by the parent alone; a
// child is not told its limit.
int limitSeconds = 120;

// What one child gave back. The other fields mean something only when ran is true; the defaults
// are those of a child that reported nothing.
struct Run
{
    bool ran = false, ok = false, stopped = false;
    double seconds = 0.0;
    long peakKiB = 0;
};

// Starts this same executable with --step, the step's name and the target path, then turns its
// exit and its one line of output into a Run. main() knows a child by exactly these three
// arguments, so both ends must change together.
Run measure (const std::string& step, const juce::File& target)
{
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    platform::ChildRunOptions options;
    options.timeLimitMs = limitSeconds * 1000;
    const auto child = platform::runChildProcess ({ self, "--step", juce::String (step), target.getFullPathName() }, options);
    Run run;
    // A child past the limit is kept apart from one that failed, since print() words the two
    // differently.
    run.stopped = child.outcome == platform::ChildOutcome::timedOut;
    run.ran = child.outcome == platform::ChildOutcome::exited && child.exitCode == 0;
    int ok = 0;
    // If the child printed nothing, as when it was stopped midway, the extraction fails and the
    // values stay zero. Success goes through an int because it is printed as one.
    std::istringstream (child.output) >> run.seconds >> ok >> run.peakKiB;
    run.ok = ok != 0;
    return run;
}

// Measures one step and prints its row. The bytes and entries are the caller's description of the
// input; the child knows nothing of them.
void print (const std::string& what, std::size_t bytes, std::size_t entries, const std::string& step, const juce::File& target)
{
    // Measured once, at the first row, and taken off the peak of every later one. With an idle
    // child at 10,240 KiB, a peak of 30,720 KiB prints as +20.0 MiB.
    static const long idle = measure ("idle", {}).peakKiB;
    const auto run = measure (step, target);
    if (run.stopped || ! run.ran)
    {
        // The pointer from c_str() belongs to a temporary string that lives until the whole printf
        // statement ends, so it may be used here but not stored.
        std::printf ("  %-44s %9.2f MiB %8zu entries  %s\n", what.c_str(), (double) bytes / 1048576.0, entries,
                     run.stopped ? ("STOPPED after " + std::to_string (limitSeconds) + " s").c_str() : "FAILED");
        return;
    }
    // The time per entry is the whole step spread over the entries: 0.5 s over 20,000 gives 25 us.
    // A caller with no useful count passes 0 and gets 0.00 instead of a division by zero.
    std::printf ("  %-44s %9.2f MiB %8zu entries %9.3f s %8.2f us/entry  peak +%7.1f MiB%s\n", what.c_str(), (double) bytes / 1048576.0,
                 entries, run.seconds, entries > 0 ? run.seconds * 1e6 / (double) entries : 0.0, (double) (run.peakKiB - idle) / 1024.0,
                 run.ok ? "" : "  (refused)");
}

// Replaces the whole file, making its folder if needed. Binary mode keeps the bytes as given, so
// the size printed from the text is the size on disk.
bool writeText (const juce::File& file, const std::string& text)
{
    file.getParentDirectory().createDirectory();
    std::ofstream out (file.getFullPathName().toStdString(), std::ios::binary | std::ios::trunc);
    out.write (text.data(), (std::streamsize) text.size());
    return (bool) out;
}

// Entries made by one function, joined by the separator, until the text (the closing text
// included) would pass the cap or most entries are made; how many.
std::size_t fill (std::string& text, std::size_t cap, const std::string& tail, const std::function<std::string (std::size_t)>& entry,
                  std::size_t most = SIZE_MAX, const std::string& separator = ",")
{
    // With 10 bytes already in the text, the tail "]}", a cap of 16 and entries "0": the first
    // makes 13 bytes with the tail, ",0" makes 15, the next would make 17 and stops the loop. The
    // result is 2 entries and 15 bytes.
    std::size_t n = 0;
    for (; n < most; ++n)
    {
        // The separator goes in front of each entry but the first, so none is left hanging before
        // the tail and a JSON array stays well formed.
        const auto next = (n > 0 ? separator : std::string()) + entry (n);
        if (text.size() + next.size() + tail.size() > cap)
            break;
        text += next;
    }
    // Added even when no entry fitted, so the text is closed in every case. Callers must give a
    // real cap or a real most: with both at SIZE_MAX nothing would end the loop.
    text += tail;
    return n;
}

constexpr std::size_t MiB = 1024 * 1024;

// Fractions of a cap at which a growing file is read.
const double fractions[] = { 0.25, 0.5, 1.0 };

// The fractions in use are exact in binary, so the cut to a whole number loses nothing: 0.25 gives
// "25% of the cap".
std::string ofTheCap (const std::string& what, double fraction)
{
    return what + ", " + std::to_string ((int) (fraction * 100)) + "% of the cap";
}

// The densest array there is: two bytes an entry with its comma, so a 1 MiB file holds over
// 500,000 values. The index is ignored.
std::string zeros (std::size_t) { return "0"; }
// Gives {"k0":0}, {"k1":0} and so on, so no two entries share a member name.
std::string namedOwn (std::size_t k) { return R"({"k)" + std::to_string (k) + R"(":0})"; }
// Three bytes an entry with the comma, some 349,000 in 1 MiB. Fewer than zeros() gives, but each
// one is an object to the parser.
std::string emptyObjects (std::size_t) { return "{}"; }

// The sections, run in the parent. Each makes its input files in a folder of its own below the
// common one and hands them to print(), so any section can run without the others.
struct Bench
{
    juce::File folder;
    juce::String only;

    // With no --only, all sections run; a name that matches none runs nothing.
    bool wanted (const char* name) const { return only.isEmpty() || only == name; }

    // Deletes what is there before making the folder, so a section starts with no file left from
    // before.
    juce::File fresh (const juce::String& name) const
    {
        auto f = folder.getChildFile (name);
        f.deleteRecursively();
        f.createDirectory();
        return f;
    }

    void dubTracks()
    {
        std::printf ("dub-tracks.json (16 MiB): one remember() on the file as it stands\n");
        // The stride scatters the "used" numbers, so the order in the file is not the order of
        // use: entry 126 has 997794, entry 127 wraps round to 5710. As 1000003 is prime, no two
        // repeat below that many entries.
        auto sets = [] (std::size_t n) {
            return R"({"path":"/Sets/set-)" + std::to_string (n) + R"(.als","used":)" + std::to_string ((n * 7919) % 1000003)
                   + R"(,"guides":[{"track":"Guide","dubs":["Dub"],"used":)" + std::to_string (n) + "}]}";
        };
        const auto file = fresh ("dub-tracks").getChildFile ("dub-tracks.json");
        // Fixed counts, each double the last, with no cap on the bytes. A linear read doubles its
        // seconds from row to row.
        for (const std::size_t count : { std::size_t { 10000 }, std::size_t { 20000 }, std::size_t { 40000 } })
        {
            std::string text = R"({"version":1,"sets":[)";
            const auto n = fill (text, SIZE_MAX, "]}\r\n", sets, count);
            writeText (file, text);
            print (std::to_string (n) + " Sets", text.size(), n, "dub-tracks", file);
        }
        for (const auto f : fractions)
        {
            std::string text = R"({"version":1,"sets":[)";
            const auto n = fill (text, (std::size_t) (16.0 * f * MiB), "]}\r\n", sets);
            // The text is written again before each row, so a child starts from what was made here
            // and not from what an earlier remember() left.
            writeText (file, text);
            print (ofTheCap ("Sets", f), text.size(), n, "dub-tracks", file);
        }
        // Every member named differently: each new name goes to JUCE's one pool of names.
        for (const auto f : fractions)
        {
            std::string text = R"({"version":1,"sets":[)";
            const auto n = fill (text, (std::size_t) (16.0 * f * MiB), "]}\r\n", namedOwn);
            writeText (file, text);
            print (ofTheCap ("unique member names", f), text.size(), n, "dub-tracks", file);
        }
        // The memory full (200 Sets of 32 Guides of 8 Dubs): what each remember() costs from then on.
        std::string full = R"({"version":1,"sets":[)";
        // Use numbers run on without a gap or repeat: Guide g of Set n has n * 32 + g, from 0 to
        // 6399, and a Set carries the number of its last Guide, n * 32 + 31.
        const auto count = fill (
            full, SIZE_MAX, "]}\r\n", [] (std::size_t n) {
                std::string guides;
                for (std::size_t g = 0; g < 32; ++g)
                    guides += (g > 0 ? "," : "") + std::string (R"({"track":"Guide )") + std::to_string (g)
                              + R"(","dubs":["Dub 1","Dub 2","Dub 3","Dub 4","Dub 5","Dub 6","Dub 7","Dub 8"],"used":)" + std::to_string (n * 32 + g) + "}";
                return R"({"path":"/Sets/set-)" + std::to_string (n) + R"(.als","used":)" + std::to_string (n * 32 + 31) + R"(,"guides":[)" + guides + "]}";
            },
            200);
        writeText (file, full);
        // The entries are the 6,400 Guides in the file, not the calls. For the cost of one
        // remember(), divide the seconds by 20.
        print ("20 remember() into a full memory", full.size(), count * 32, "dub-tracks-full", file);
    }

    void araEditors()
    {
        std::printf ("ara-editors.json (1 MiB): loaded, then a search over no folders (which saves it)\n");
        // The rows below pass this folder as the target, since the search is given a state folder
        // and finds its files in it by name.
        const auto state = fresh ("ara");
        const auto file = state.getChildFile (discovery::plugins::AraEditorSearch::fileName);
        for (const auto f : fractions)
        {
            std::string text = R"({"version":1,"editors":[],"crashed":[)";
            // The tail closes the crashed list and adds an empty alignment list, so the text has
            // the same members as the one in the next loop and only the filled list differs.
            const auto n = fill (text, (std::size_t) ((double) MiB * f), R"(],"alignment":[]})",
                                 [] (std::size_t k) { return "\"/p/" + std::to_string (k) + "\""; });
            writeText (file, text);
            print (ofTheCap ("crashed paths", f), text.size(), n, "ara", state);
        }
        for (const auto f : fractions)
        {
            std::string text = R"({"version":1,"editors":[],"crashed":[],"alignment":[)";
            const auto n = fill (text, (std::size_t) ((double) MiB * f), "]}", [] (std::size_t k) {
                return R"({"id":"ara.v.)" + std::to_string (k) + R"(","name":"VocAlign )" + std::to_string (k) + R"(","path":"/p/)"
                       + std::to_string (k) + R"(","araClass":"A"})";
            });
            writeText (file, text);
            print (ofTheCap ("alignment tools", f), text.size(), n, "ara", state);
        }
        // Without this the search would load the full alignment list as well, and its time and
        // memory would be mixed into the probe results rows.
        file.deleteFile();
        std::printf ("ara-probe-results.json (16 MiB): loaded, then a search over no folders\n");
        const auto results = state.getChildFile (discovery::plugins::AraEditorSearch::resultsFileName);
        for (const auto f : fractions)
        {
            std::string text = R"({"version":1,"results":[)";
            const auto n = fill (text, (std::size_t) (16.0 * (double) MiB * f), "]}", [] (std::size_t k) {
                return R"({"path":"/p/)" + std::to_string (k) + R"(","fingerprint":"1","reason":"crashed"})";
            });
            writeText (results, text);
            print (ofTheCap ("probe results", f), text.size(), n, "ara", state);
        }
    }

    // Shares its name with the namespace. The discovery:: prefixes inside still work, because a
    // name before :: is looked up among namespaces and types, not functions.
    void discovery()
    {
        std::printf ("plugin-quarantine.txt (1 MiB): loaded, then one location added (which saves it)\n");
        const auto file = fresh ("quarantine").getChildFile ("plugin-quarantine.txt");
        for (const auto f : fractions)
        {
            std::string text;
            // One location a line: reason, a number and the path, split by tabs. SIZE_MAX is
            // spelled out only to reach the separator argument after it.
            const auto n = fill (
                text, (std::size_t) ((double) MiB * f), "\r\n",
                [] (std::size_t k) { return "crashed\t1\t/p/" + std::to_string (k); }, SIZE_MAX, "\r\n");
            writeText (file, text);
            print (ofTheCap ("quarantined locations", f), text.size(), n, "quarantine", file);
        }

        std::printf ("RecentlyCrashedPluginsList (1 MiB), discovery-cache.json and integration-settings.json (64 KiB):\n"
                     "a discovery pass over an empty folder\n");
        const auto state = fresh ("discovery");
        // The folder the discovery-pass step scans.
        state.getChildFile ("no-plugins").createDirectory();
        std::string lines;
        const auto n = fill (
            lines, MiB, "\r\n", [] (std::size_t k) { return "/p/" + std::to_string (k); }, SIZE_MAX, "\r\n");
        writeText (state.getChildFile (discovery::IntegrationDiscovery::crashListFileName), lines);
        std::string cache = R"({"schemaVersion":5,"catalogVersion":12,"platform":"windows","architecture":"x86_64","entries":[)";
        fill (cache, 65536, "]}", emptyObjects);
        const auto cacheFile = state.getChildFile (discovery::cacheFormat::fileName);
        writeText (cacheFile, cache);
        // Two strings of 2,000 characters come first, then zeros fill the rest of the 65,536
        // bytes.
        std::string settings = R"({"schemaVersion":4,"alignDefault":")" + std::string (2000, 'a') + R"(","editDefault":")"
                               + std::string (2000, 'e') + R"(","proCustom":"","standardCustom":"","melodyneCustom":"","voviousCustom":"","pad":[)";
        fill (settings, 65536, "]}", zeros);
        writeText (state.getChildFile (discovery::IntegrationSettings::fileName), settings);
        // The bytes are those of the three files together, but the entries are the crash list's
        // lines alone, so the time per entry also carries the two JSON files.
        print ("crash list, cache, settings at their caps", lines.size() + cache.size() + settings.size(), n, "discovery-pass", state);
        writeText (cacheFile, cache); // the pass replaced it
        print ("discovery-cache.json alone", cache.size(), 0, "discovery-cache", cacheFile);
    }

    void records()
    {
        std::printf ("recovery.json, group.json and edit-recovery.json (1 MiB; one reader): a record padded to the cap\n");
        const auto recordsFolder = fresh ("records");
        storage::RecoveryRecord record;
        record.sessionId = "s";
        record.lifecycleId = "l";
        record.operationId = "op";
        record.preparedPath = "/a/prepared.wav";
        record.activePath = "/a/active.wav";
        record.trackIndex = 1;
        record.lengthBeats = 4.0;
        // The three signatures are alike, each filled in whole, so that the record is complete
        // when it is written.
        for (auto* signature : { &record.prepared, &record.active, &record.source })
            *signature = { "/a/audio.wav", 1000, 1700000000000, 48000.0, 24, 2, 100, {} };
        juce::String error;
        const auto file = recordsFolder.getChildFile ("recovery.json");
        storage::writeRecoveryRecord (file, record, error);
        // The record comes from the real writer and is then reopened as text, so it keeps the form
        // the reader expects. Trailing white space must go first, or the next line would drop a
        // line break and leave the brace.
        auto text = loadText (file).trimEnd().toStdString();
        text.pop_back(); // the closing brace
        // Continues the object where its closing brace was: {..., "pad": [0,0,...]}. The tail
        // given to fill() closes both the array and the record.
        text += R"(, "pad": [)";
        const auto n = fill (text, MiB, "]}", zeros);
        writeText (file, text);
        print ("recovery record with a padding array", text.size(), n, "recovery", file);
        std::string group = R"({"version":1,"sessionId":"s","lifecycleId":"l","operationId":"op","kind":"commit","state":"pending",)"
                            R"("members":[1,2],"pad":[)";
        const auto m = fill (group, MiB, "]}", emptyObjects);
        const auto groupFile = recordsFolder.getChildFile ("group.json");
        writeText (groupFile, group);
        print ("group record with a padding array", group.size(), m, "group", groupFile);
    }

    // The three files share one folder. The capture-timing and warped-lock steps are given that
    // folder and find their file by name; the update check is given its file.
    void smallFiles()
    {
        std::printf ("capture-timing.json (64 KiB), update-check.json (256 KiB), warped-prep-uncertain.lock (1 MiB)\n");
        const auto root = fresh ("small");
        std::string timing = R"({"editorPaintMs":100,"pad":[)";
        const auto n = fill (timing, 65536, "]}", zeros);
        writeText (root.getChildFile ("capture-timing.json"), timing);
        print ("capture-timing.json", timing.size(), n, "capture-timing", root);

        std::string check = R"({"lastAttempt":0,"pad":[)";
        const auto c = fill (check, 262144, "]}", emptyObjects);
        const auto checkFile = root.getChildFile ("update-check.json");
        writeText (checkFile, check);
        print ("update-check.json", check.size(), c, "update-check", checkFile);

        std::string lock = R"({"version":1,"pad":[)";
        const auto l = fill (lock, MiB, "]}", emptyObjects);
        writeText (root.getChildFile (editflow::warpedLockFileName), lock);
        print ("warped-prep-uncertain.lock", lock.size(), l, "warped-lock", root);
    }

    void logs()
    {
        std::printf ("the activity log (120,000 characters) and vexmora.log (1 MiB): appends past the cap\n");
        // No file is involved, hence an empty target and 0 bytes; the step makes its own text.
        print ("activity log: 20,000 entries of 80 characters", 0, 20000, "activity-log", {});
        // Started just below the size at which it is cut: the appends cross the cut.
        const auto root = fresh ("logs");
        const auto log = shell::diagnosticsLogFile (root, shell::DiagnosticsLog::runtime);
        std::string text;
        // Stops 4,096 bytes short of the cut, room for about 51 lines of 80 bytes. The step's
        // 2,000 entries hold 158,000 characters, so the cut is reached early in the run and most
        // appends come after it.
        fill (
            text, (std::size_t) shell::diagnosticsLogLimits (shell::DiagnosticsLog::runtime).cutAboveBytes - 4096, "\n",
            [] (std::size_t) { return std::string (79, 'x'); }, SIZE_MAX, "\n");
        writeText (log, text);
        print ("vexmora.log: 2,000 entries, each one written", text.size(), 2000, "runtime-log", root);
    }

    void command()
    {
        std::printf ("a device command (1 MiB): parsed into its request\n");
        // Ends inside the open clips array. Each text below starts from a copy of it, and the tail
        // closes the array and the request.
        const std::string head = R"({"v":1,"id":"c","cmd":"addDubs","runtimeId":"vexmora.runtime","launcherId":"vexmora.m4l.launcher",)"
                                 R"("runtimeLifecycleId":"r","sessionId":"s","clips":[)";
        const auto file = fresh ("command").getChildFile ("command.json");
        for (const auto f : fractions)
        {
            std::string text = head;
            const auto n = fill (text, (std::size_t) ((double) MiB * f), "]}", zeros);
            writeText (file, text);
            print (ofTheCap ("clip entries", f), text.size(), n, "command", file);
            // An exact comparison is sound here, as 1.0 comes straight from the table. The file is
            // the one just parsed, so the difference between the two rows is what the pipeline
            // adds.
            if (f == 1.0)
                print ("the same through the request pipeline", text.size(), n, "pipeline", file);
        }
        {
            std::string text = head;
            const auto n = fill (text, MiB, "]}", namedOwn);
            writeText (file, text);
            print ("clip entries, unique member names", text.size(), n, "command", file);
        }
        // One clip, so the entries counted are its peaks. The tail has to close four levels: the
        // peaks, the clip, the clips array and the request.
        std::string text = head + R"({"name":"Dub","waveformPeaks":[)";
        const auto n = fill (text, MiB, "]}]}", zeros);
        writeText (file, text);
        print ("waveform peaks of one clip", text.size(), n, "command", file);
    }
};
} // namespace

int main (int argc, char** argv)
{
    // Must come before all else: a child that went on would run the whole bench again and start
    // children of its own. An empty path stands for no file, as the idle and activity-log steps
    // have it.
    if (argc == 4 && std::strcmp (argv[1], "--step") == 0)
        return runStep (argv[2], argv[3][0] == 0 ? juce::File() : juce::File (argv[3]));

    Bench bench;
    // Options come in pairs. An option without a value at the end is ignored, as is a pair with an
    // unknown name.
    for (int i = 1; i + 1 < argc; i += 2)
    {
        // Text that is not a number reads as 0 and is raised to 1, so there is a limit of at least
        // one second.
        if (std::strcmp (argv[i], "--limit") == 0)
            limitSeconds = std::max (1, std::atoi (argv[i + 1]));
        else if (std::strcmp (argv[i], "--only") == 0)
            bench.only = argv[i + 1];
    }
    // The process number in the name keeps two benches running at the same time out of each
    // other's files.
    bench.folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vexmora-bench-state-" + juce::String (::getpid()));
    bench.folder.createDirectory();
    std::printf ("Own state files at their size caps (each read in a process of its own; limit %d s)\n", limitSeconds);
    if (bench.wanted ("dub-tracks"))
        bench.dubTracks();
    if (bench.wanted ("ara"))
        bench.araEditors();
    if (bench.wanted ("discovery"))
        bench.discovery();
    if (bench.wanted ("records"))
        bench.records();
    if (bench.wanted ("small"))
        bench.smallFiles();
    if (bench.wanted ("logs"))
        bench.logs();
    if (bench.wanted ("command"))
        bench.command();
    // Removes the inputs along with whatever the steps saved beside them.
    bench.folder.deleteRecursively();
    return 0;
}
