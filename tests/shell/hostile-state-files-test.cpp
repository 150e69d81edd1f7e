// Damaged state files in a test HOME: nested a hundred thousand levels deep, or a FIFO in the
// file's place (the quarantine list is plain text, read as such). Every reader refuses them with its defaults (and a log line where it keeps a
// log): no stack overflow, no wait for a writer that never comes.
#include "alignflow/capture-timing.h"
#include "alignflow/replacement-checks.h"
#include "core/json-file.h"
#include "discovery/ara-editor-search.h"
#include "discovery/discovery-cache.h"
#include "discovery/integration-discovery.h"
#include "discovery/module-identity.h"
#include "discovery/plugin-quarantine.h"
#include "editflow/warped-edit-preparation.h"
#include "storage/dub-track-memory.h"
#include "storage/group-record.h"
#include "storage/recovery-record.h"
#include "storage/storage-inventory.h"
#include "platform/loopback-socket.h"
#include "support/program-instance.h"
#include "support/test-support.h"
#include "updates/update-checker.h"

#include <gtest/gtest.h>

#include <functional>
#if ! defined(_WIN32)
#include <sys/stat.h>
#endif

using vexmora::test::ScopedHome;

namespace
{
// Drives state file readers from two tables, whose rows say where a file lives under a test HOME
// and how its reader is exercised. A test makes a HOME, damages the file at the row's place, and
// only then builds the reader, since a reader may open its file as early as its constructor. The
// first table serves both the reader by reader test and the one that starts the whole program on a
// HOME with every row damaged. The second table hands each reader a log callback and holds it to
// exactly one sentence about the file.
enum class Damage
{
    nestedArrays,  // 100,000 "["
    nestedObjects, // 50,000 {"a": (within every reader's size cap)
    fifo
};

// A value other than the two nested ones reads as "FIFO", so a new kind of damage needs its own
// branch here or its failures carry the wrong label.
const char* nameOf (Damage d) { return d == Damage::nestedArrays ? "nested arrays" : d == Damage::nestedObjects ? "nested objects"
                                                                                                                : "FIFO"; }

// The ASSERT macros need a function that returns void, and on failure they leave only this
// function: the calling test records the failure and goes on.
void damage (const juce::File& file, Damage d)
{
    // Rows such as sessions/s1 lie several folders deep, and several rows share a folder.
    // createDirectory makes the whole chain and also succeeds when it is already there.
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    if (d == Damage::fifo)
    {
        ASSERT_TRUE (vexmora::test::makeFifo (file));
        // Nothing may be written after this: a write would either wait for someone to read the
        // FIFO or put a regular file in its place.
        return;
    }
    // The arrays take 100,000 bytes and the objects 50,000 times 5, which is 250,000. No bracket
    // is ever closed, and a limit of 64 levels is passed within the first 65 or 325 bytes.
    vexmora::test::writeText (file, d == Damage::nestedArrays ? juce::String::repeatedString ("[", 100000)
                                                              : juce::String::repeatedString ("{\"a\":", 50000));
}

// One reader of one state file: where its file lives, and a check that the reader refused it.
struct Reader
{
    // A label for failure traces only; the path comes from place, so this need not be a file name
    // ("edit warped lock" is not).
    const char* file;
    // A function and not a stored path, because each run has a HOME of its own.
    std::function<juce::File (const ScopedHome&)> place;
    // Called once the file is damaged. The kind of damage is passed because the update check words
    // its log line by it; the other rows leave the parameter unnamed.
    std::function<void (const ScopedHome&, Damage)> refuses;
};

// Session records, Dub tracks, capture timing and the edit lock go under the music folder; the
// caches, lists and settings go under the application data folder. The started program has to look
// in the same places, or its expected log lines would not come.
juce::File storageRoot (const ScopedHome& home) { return home.musicFolder().getChildFile ("Vexmora"); }
juce::File settings (const ScopedHome& home) { return home.appDataFolder().getChildFile ("Vexmora"); }

// A row added here is picked up by two tests: the first calls both place and refuses, the one that
// starts the program calls place alone.
const Reader readers[] = {
    { "update-check.json", [] (const ScopedHome& h) { return settings (h).getChildFile ("update-check.json"); },
      [] (const ScopedHome& h, Damage d) {
          juce::StringArray log;
          // The address is this machine's own loopback, so the test does not depend on an outside
          // server.
          vexmora::updates::UpdateChecker checker (settings (h).getChildFile ("update-check.json"), "http://127.0.0.1:1/m.json", "1.0.1");
          // Set before start(), so that the sentence about the ignored file is caught.
          checker.onLog = [&] (const juce::String& line) { log.add (line); };
          checker.start();
          EXPECT_EQ (checker.snapshot().state, vexmora::updates::UpdateChecker::State::notChecked);
          // With nothing taken from the file the next check is 60,000 ms away, which is one
          // minute.
          EXPECT_EQ (checker.nextCheckDelayMs(), 60000);
          // Joining all lines and comparing the whole text also fails on a second, unexpected
          // line, not just on a wrong one.
          EXPECT_EQ (log.joinIntoString ("|"), "Update check: update-check.json "
                                                   + juce::String (d == Damage::fifo ? "is not a regular file" : "is nested deeper than 64 levels")
                                                   + ", so it was ignored.");
      } },
    { "capture-timing.json", [] (const ScopedHome& h) { return storageRoot (h).getChildFile ("capture-timing.json"); },
      [] (const ScopedHome& h, Damage) {
          const auto timing = vexmora::alignflow::loadCaptureTiming (storageRoot (h));
          // The flag tells defaults apart from a file that happens to hold the same numbers.
          EXPECT_FALSE (timing.fromFile);
          // Compared with a default-constructed object, so the test follows the default if its
          // value is changed.
          EXPECT_EQ (timing.editorPaintMs, vexmora::alignflow::CaptureTiming().editorPaintMs);
      } },
    { "dub-tracks.json", [] (const ScopedHome& h) { return storageRoot (h).getChildFile ("dub-tracks.json"); },
      [] (const ScopedHome& h, Damage) { EXPECT_TRUE (vexmora::storage::DubTrackMemory (storageRoot (h).getChildFile ("dub-tracks.json")).dubsFor ("/Set.als", "Guide").isEmpty()); } },
    { "recovery.json", [] (const ScopedHome& h) { return storageRoot (h).getChildFile ("sessions/s1/recovery.json"); },
      [] (const ScopedHome& h, Damage) {
          vexmora::storage::RecoveryRecord record;
          juce::String error;
          // The result has to be invalid and not merely some failure, for all three kinds of
          // damage, and the sentence below is the same for each.
          EXPECT_EQ (vexmora::storage::readRecoveryRecord (storageRoot (h).getChildFile ("sessions/s1/recovery.json"), record, error), vexmora::storage::RecordRead::invalid);
          EXPECT_EQ (error, "The recovery record is not valid JSON.");
          // A record that cannot be read still asks for attention: damage must not pass for having
          // nothing to recover.
          EXPECT_TRUE (vexmora::storage::recoveryNeedsAttention (storageRoot (h).getChildFile ("sessions/s1/recovery.json")));
      } },
    { "group.json", [] (const ScopedHome& h) { return storageRoot (h).getChildFile ("sessions/s1/group.json"); },
      [] (const ScopedHome& h, Damage) {
          vexmora::storage::GroupRecord record;
          juce::String error;
          EXPECT_EQ (vexmora::storage::readGroupRecord (storageRoot (h).getChildFile ("sessions/s1/group.json"), record, error), vexmora::storage::RecordRead::invalid);
          EXPECT_EQ (error, "The group record is not valid JSON.");
      } },
    { "edit warped lock", [] (const ScopedHome& h) { return vexmora::editflow::WarpedPreparationLockFile (storageRoot (h).getChildFile ("edit"), {}).file(); },
      [] (const ScopedHome& h, Damage) {
          juce::StringArray activity;
          // The callback collects the activity text. The row's place function builds the same
          // object with an empty callback, just to ask it for the file's path, so the lock's file
          // name is not repeated here.
          vexmora::editflow::WarpedPreparationLockFile store (storageRoot (h).getChildFile ("edit"), [&] (const juce::String& line) { activity.add (line); });
          vexmora::editflow::WarpedEditPreparation tracker;
          vexmora::editflow::WarpedPreparationLock fields;
          store.restore (tracker, fields, true);
          // The lock errs on the side of blocking: text that cannot be parsed leaves the tracker
          // uncertain, as if a preparation might still be pending.
          EXPECT_TRUE (tracker.isUncertain());
          // The expected text starts with a line break because the activity line itself carries
          // one.
          EXPECT_EQ (activity.joinIntoString (""), "\nEDIT: warped preparation lock is invalid; recovery is blocked. The warped preparation lock could not be parsed.");
      } },
    { "ara-editors.json", [] (const ScopedHome& h) { return settings (h).getChildFile (vexmora::discovery::plugins::AraEditorSearch::fileName); },
      [] (const ScopedHome& h, Damage) {
          vexmora::discovery::plugins::AraEditorSearch search;
          search.setStateDirectory (settings (h));
          EXPECT_TRUE (search.editors().empty());
          EXPECT_TRUE (search.skippedPlugins().empty());
      } },
    { "ara-probe-results.json", [] (const ScopedHome& h) { return settings (h).getChildFile (vexmora::discovery::plugins::AraEditorSearch::resultsFileName); },
      [] (const ScopedHome& h, Damage) {
          vexmora::discovery::plugins::AraEditorSearch search;
          search.setStateDirectory (settings (h));
          EXPECT_TRUE (search.editors().empty());
      } },
    { "discovery-cache.json", [] (const ScopedHome& h) { return settings (h).getChildFile (vexmora::discovery::cacheFormat::fileName); },
      [] (const ScopedHome& h, Damage) {
          std::vector<vexmora::discovery::DiscoveryCacheEntry> entries;
          juce::String platform, architecture, reason;
          EXPECT_FALSE (vexmora::discovery::readCache (settings (h).getChildFile (vexmora::discovery::cacheFormat::fileName), entries,
                                                       platform, architecture, {}, &reason));
          // Refusing is not enough: no half-read entries may be left in the caller's list either.
          EXPECT_TRUE (entries.empty());
      } },
    { "integration-settings.json",
      [] (const ScopedHome& h) { return settings (h).getChildFile (vexmora::discovery::IntegrationDiscovery::settingsFileName); },
      [] (const ScopedHome& h, Damage) {
          vexmora::discovery::IntegrationDiscovery::Options options;
          options.stateFolder = settings (h);
          vexmora::discovery::IntegrationDiscovery discovery (options);
          EXPECT_FALSE (discovery.loadSettings());
          EXPECT_TRUE (discovery.defaultIntegration (vexmora::records::ProductKind::align).isEmpty());
      } },
    { "plugin-quarantine.txt", [] (const ScopedHome& h) { return settings (h).getChildFile ("plugin-quarantine.txt"); },
      [] (const ScopedHome& h, Damage) {
          vexmora::discovery::PluginQuarantine quarantine;
          quarantine.setFile (settings (h).getChildFile ("plugin-quarantine.txt"));
          // For the nested arrays the file is one line of 100,000 "[" characters. Looking up a
          // single "[" checks that this text did not turn into an entry for it.
          EXPECT_FALSE (quarantine.find ("[", 0).has_value());
      } },
    { "a plug-in's moduleinfo.json", [] (const ScopedHome& h) { return h.home().getChildFile (".vst3/X.vst3/Contents/Resources/moduleinfo.json"); },
      [] (const ScopedHome& h, Damage) { EXPECT_FALSE (vexmora::discovery::plugins::readModuleInfoJson (h.home().getChildFile (".vst3/X.vst3")).has_value()); } },
};
} // namespace

// Twelve rows times three kinds of damage make 36 runs where the system has FIFOs, 24 where it has
// none. A reader that waits on a FIFO shows up as a test that does not end.
TEST (HostileStateFiles, DeeplyNestedOrFifoFilesAreRefusedWithTheirDefaults)
{
    for (const auto& reader : readers)
    {
        for (const auto d : { Damage::nestedArrays, Damage::nestedObjects, Damage::fifo })
        {
            SCOPED_TRACE (juce::String (reader.file) + ", " + nameOf (d));
            if (d == Damage::fifo && ! vexmora::test::systemHasFifos())
                continue;
            // Made anew inside the inner loop, so one file is damaged at a time and nothing a
            // reader wrote in one run reaches the next.
            ScopedHome home;
            const auto file = reader.place (home);
            damage (file, d);
            reader.refuses (home, d);
            // The reader neither removed nor replaced what it could not read.
#if defined(_WIN32)
            EXPECT_EQ (file.getSize(), d == Damage::nestedArrays ? 100000 : 250000);
#else
            // The word struct is needed, since stat is also the name of a function.
            struct stat info
            {};
            // lstat looks at the entry itself without opening it or following a link, so it cannot
            // wait on the FIFO. It fails if the reader removed the file.
            ASSERT_EQ (::lstat (file.getFullPathName().toRawUTF8(), &info), 0);
            // Checked both ways: a FIFO must still be one, and a nested file must not have become
            // one.
            EXPECT_EQ (S_ISFIFO (info.st_mode), d == Damage::fifo);
#endif
        }
    }
}

// The program itself, started on a HOME whose every state file and Live's Library.cfg are
// damaged: it starts, answers a ping, says which file it ignored, and quits when asked.
TEST (HostileStateFiles, TheProgramStartsAnswersAndQuitsOnDamagedFiles)
{
    // Declared first, so it is torn down last, after everything below that works in it.
    ScopedHome home;
    vexmora::test::TempFolder scratch;
    // All rows are damaged in the same HOME before the program starts, because it reads state
    // files while starting.
    for (const auto& reader : readers)
        damage (reader.place (home), Damage::nestedArrays);
    // The newest Library.cfg, the one the window reads as it starts, is a FIFO; an older one nests.
    const auto olderCfg = home.appDataFolder().getChildFile ("Ableton/Live 11.3/Preferences/Library.cfg");
    // Each repetition opens two elements, so the text nests more than 200,000 deep and closes none
    // of them.
    vexmora::test::writeText (olderCfg, "<Ableton>" + juce::String::repeatedString ("<UserLibrary><A>", 100000));
    // Writing the file stamped it with the current time. Moving it back to a fixed past moment
    // makes the 12.1 file the newer one.
    vexmora::test::setModificationTimeMs (olderCfg, 1700000000000);
    // Where no FIFO can be made, 250,000 bytes of text that is not XML take its place.
    damage (home.appDataFolder().getChildFile ("Ableton/Live 12.1/Preferences/Library.cfg"),
            vexmora::test::systemHasFifos() ? Damage::fifo : Damage::nestedObjects);

    juce::String why;
    const auto started = vexmora::test::startListening (scratch.path(), why);
    ASSERT_TRUE (started != nullptr) << why;
    auto& program = *started;
    const int portBase = program.portBase();

    namespace loopback = vexmora::platform::loopback;
    loopback::TcpConnection client;
    juce::String error;
    // The line break ends the request, and the id is there to be recognised in the reply.
    const std::string ping = "{\"v\":1,\"id\":\"after-damage\",\"cmd\":\"ping\"}\n";
    ASSERT_TRUE (client.connect (portBase, 10000, error)) << error;
    ASSERT_TRUE (client.writeAll (ping.data(), ping.size(), 10000));
    std::string reply;
    char buffer[4096];
    // A reply may arrive in pieces, so reading goes on until a line break is in. For example, a
    // first piece ending in "after-" and a second starting with "damage" take two turns.
    while (reply.find ('\n') == std::string::npos && client.waitReadable (10000) == loopback::WaitResult::ready)
    {
        const int count = client.read (buffer, sizeof (buffer));
        // Zero or a negative count ends the loop before the cast below, which would turn -1 into
        // an enormous length.
        if (count <= 0)
            break;
        reply.append (buffer, (size_t) count);
    }
    // The reply has a space after the colon and the request has none, so a bare echo of the
    // request would not match.
    EXPECT_NE (reply.find ("\"id\": \"after-damage\""), std::string::npos) << reply;

    // The expected reason depends on which check comes first. The files hold 100,000 bytes:
    // integration-settings.json is refused for exceeding 65,536 bytes before its depth matters,
    // while this one is refused for its depth.
    EXPECT_TRUE (program.waitForLog ("Update check: update-check.json is nested deeper than 64 levels, so it was ignored.")) << program.log();
    // The program's own readers name theirs too, in its log.
    for (const auto* line : { "Plug-ins: integration-settings.json is larger than 65536 bytes, so no plug-in defaults or locations are taken from it",
                              "Plug-ins: ara-editors.json is nested deeper than 64 levels, so the found editors start empty",
                              "Plug-ins: ara-probe-results.json is nested deeper than 64 levels, so the next editor search checks every plug-in again.",
                              "Plug-ins: discovery-cache.json cannot be used (no cache file of a readable size), so every plug-in location is checked again." })
        EXPECT_TRUE (program.waitForLog (line)) << line << "\n"
                                                << program.log();
    program.terminate();
    // Ending in time is not enough: the exit code must be 0, so a crash on the way out fails the
    // test.
    EXPECT_EQ (program.waitForExit (vexmora::test::generousWaitMs), 0);
}

namespace
{
// Unlike Damage, this set also covers damage that has nothing to do with depth: wrong encoding,
// the wrong kind of entry, and no content at all.
enum class Harm
{
    nested,    // 100,000 "["
    notUtf8,   // bytes that are no UTF-8 text
    directory, // a folder in the file's place
    fifo,      // a FIFO in the file's place
    empty      // 0 bytes
};

const char* nameOf (Harm h)
{
    switch (h)
    {
        case Harm::nested: return "nested";
        case Harm::notUtf8: return "not UTF-8";
        case Harm::directory: return "directory";
        case Harm::fifo: return "FIFO";
        case Harm::empty: return "empty";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new one is not handled.
    return "";
}

void harm (const juce::File& file, Harm h)
{
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    switch (h)
    {
        case Harm::nested: vexmora::test::writeText (file, juce::String::repeatedString ("[", 100000)); break;
        case Harm::notUtf8:
        {
            // The JSON around the value is well formed, so only the encoding is wrong: C3 must be
            // followed by a byte from 80 to BF, not 28, and FF does not occur in UTF-8.
            const char bytes[] = "{\"a\": \"\xc3\x28\xff\"}";
            // Written as raw bytes, not through a juce::String, so they reach the disk unchanged.
            // The array is 13 bytes long with its terminator, and 12 are written.
            ASSERT_TRUE (file.replaceWithData (bytes, sizeof (bytes) - 1));
            break;
        }
        case Harm::directory: ASSERT_TRUE (file.createDirectory()); break;
        case Harm::fifo: ASSERT_TRUE (vexmora::test::makeFifo (file)); break;
        case Harm::empty: ASSERT_TRUE (file.create().wasOk()); break;
    }
}

// One state file whose reader keeps no sentence of its own about it: where it lives, how the
// program reads it (the lines it logs), and what the line says was done.
struct LoggingReader
{
    // Here it must be the real file name, because the logged line has to start with it.
    const char* file;
    std::function<juce::File (const ScopedHome&)> place;
    // Does whatever makes the program read the file and passes the log on; it may check the
    // resulting state as well.
    std::function<void (const ScopedHome&, const vexmora::core::json::StateFileLog&)> read;
    // Matched word for word between ", so " and the final full stop, so a reworded log line needs
    // the same change here.
    const char* whatWasDone;
};

// Only names the folder and does not create it. The journal row is the one that puts something in
// it.
juce::File emptyVst3 (const ScopedHome& h) { return h.home().getChildFile ("no-vst3"); }

vexmora::discovery::IntegrationDiscovery::Options discoveryOptions (const ScopedHome& h, const vexmora::core::json::StateFileLog& log)
{
    vexmora::discovery::IntegrationDiscovery::Options options;
    options.stateFolder = settings (h);
    // Replaces the list of folders to search, so the outcome does not hang on the plug-ins
    // installed on the machine running the test.
    options.vst3Folders = { emptyVst3 (h) };
    options.log = log;
    return options;
}

// A location of the catalog that a killed pass was checking: the journal is read for it.
juce::File interruptedBundle (const ScopedHome& h) { return emptyVst3 (h).getChildFile ("VocAlign6Pro.vst3"); }

const LoggingReader loggingReaders[] = {
    { "integration-settings.json", [] (const ScopedHome& h) { return settings (h).getChildFile ("integration-settings.json"); },
      [] (const ScopedHome& h, const auto& log) {
          vexmora::discovery::IntegrationDiscovery discovery (discoveryOptions (h, log));
          EXPECT_FALSE (discovery.loadSettings());
          EXPECT_TRUE (discovery.defaultIntegration (vexmora::records::ProductKind::align).isEmpty());
      },
      "no plug-in defaults or locations are taken from it and the next choice replaces it" },
    { "discovery-cache.json", [] (const ScopedHome& h) { return settings (h).getChildFile ("discovery-cache.json"); },
      [] (const ScopedHome& h, const auto& log) {
          vexmora::discovery::IntegrationDiscovery discovery (discoveryOptions (h, log));
          discovery.run (false);
          // A search that had accepted the damaged cache would report true here.
          EXPECT_FALSE (discovery.usedCache());
      },
      "every plug-in location is checked again" },
    { "discovery-pass-journal.json", [] (const ScopedHome& h) { return settings (h).getChildFile ("discovery-pass-journal.json"); },
      [] (const ScopedHome& h, const auto& log) {
          // The bundle and the list that names it must both be there before run(), or the journal
          // would not be consulted and no line would be logged.
          ASSERT_TRUE (interruptedBundle (h).createDirectory());
          vexmora::test::writeText (settings (h).getChildFile ("RecentlyCrashedPluginsList"), interruptedBundle (h).getFullPathName() + "\r\n");
          vexmora::discovery::IntegrationDiscovery discovery (discoveryOptions (h, log));
          discovery.run (false);
          // The location comes from the list, so it is still known when the journal cannot be
          // read.
          EXPECT_EQ (discovery.interruptedLocation(), interruptedBundle (h).getFullPathName());
      },
      "the interrupted search checks every location again" },
    { "ara-editors.json", [] (const ScopedHome& h) { return settings (h).getChildFile ("ara-editors.json"); },
      [] (const ScopedHome& h, const auto& log) {
          vexmora::discovery::plugins::AraEditorSearch search;
          search.setStateDirectory (settings (h), log);
          EXPECT_TRUE (search.editors().empty());
      },
      "the found editors start empty until the next search" },
    { "ara-probe-results.json", [] (const ScopedHome& h) { return settings (h).getChildFile ("ara-probe-results.json"); },
      [] (const ScopedHome& h, const auto& log) {
          vexmora::discovery::plugins::AraEditorSearch search;
          // Nothing else is called on the search, so the one expected line has to come from
          // setStateDirectory itself.
          search.setStateDirectory (settings (h), log);
      },
      "the next editor search checks every plug-in again" },
    { "dub-tracks.json", [] (const ScopedHome& h) { return storageRoot (h).getChildFile ("dub-tracks.json"); },
      [] (const ScopedHome& h, const auto& log) {
          vexmora::storage::DubTrackMemory memory (storageRoot (h).getChildFile ("dub-tracks.json"), log);
          EXPECT_TRUE (memory.dubsFor ("/Set.als", "Guide").isEmpty());
          EXPECT_TRUE (memory.dubsFor ("/Other.als", "Guide").isEmpty()); // read once, named once
      },
      "no Dub tracks are remembered from it and it is kept aside" },
    { "capture-timing.json", [] (const ScopedHome& h) { return storageRoot (h).getChildFile ("capture-timing.json"); },
      [] (const ScopedHome& h, const auto& log) { EXPECT_FALSE (vexmora::alignflow::loadCaptureTiming (storageRoot (h), log).fromFile); },
      "the Capture keeps its usual delays" },
};
} // namespace

// Each damaged state file is named in one line that says what is wrong with it and what was
// done instead; none is dropped in silence.
TEST (HostileStateFiles, EachDamagedStateFileIsNamedInOneLine)
{
    // Seven rows times five kinds of harm, each in its own HOME.
    for (const auto& reader : loggingReaders)
    {
        for (const auto h : { Harm::nested, Harm::notUtf8, Harm::directory, Harm::fifo, Harm::empty })
        {
            SCOPED_TRACE (juce::String (reader.file) + ", " + nameOf (h));
            if (h == Harm::fifo && ! vexmora::test::systemHasFifos())
                continue;
            ScopedHome home;
            harm (reader.place (home), h);
            juce::StringArray lines;
            reader.read (home, [&] (const juce::String& line) { lines.add (line); });
            // Fails on silence as well as on a repeated line, and stops here so that lines[0]
            // below exists.
            ASSERT_EQ (lines.size(), 1) << lines.joinIntoString ("|");
            const auto& line = lines[0];
            // The space after the name makes sure the whole file name was written, not a longer
            // one that begins the same way.
            EXPECT_TRUE (line.startsWith (juce::String (reader.file) + " ")) << line;
            // For discovery-cache.json the line must end in ", so every plug-in location is
            // checked again."
            EXPECT_TRUE (line.endsWith (juce::String (", so ") + reader.whatWasDone + ".")) << line;
            // Only these two have their reason pinned down. For nested, badly encoded and empty
            // files the wording between the name and ", so " is left to the reader.
            if (h == Harm::directory || h == Harm::fifo)
            {
                EXPECT_TRUE (line.contains ("not a regular file")) << line;
            }
        }
    }
}
