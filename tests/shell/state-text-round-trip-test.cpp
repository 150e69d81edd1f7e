// Names a user may give tracks, clips, folders and Sets, with characters from several Unicode
// planes, written and read back through every record and state file the program keeps and
// through a device command and its reply: what comes back is the same text, byte for byte.
#include "core/json-text.h"
#include "core/plain-text.h"
#include "discovery/ara-editor-search.h"
#include "discovery/discovery-cache.h"
#include "discovery/integration-discovery.h"
#include "records/bridge-json.h"
#include "storage/dub-track-memory.h"
#include "storage/group-record.h"
#include "storage/recovery-record.h"
#include "support/local-http-server.h"
#include "support/message-loop.h"
#include "support/test-support.h"
#include "updates/update-checker.h"

#include <gtest/gtest.h>

#include <functional>

using vexmora::test::TempFolder;

namespace
{
using vexmora::core::text::utf8;

// Each name is spelled as UTF-8 byte escapes, so the encoding in which the source is saved cannot
// change it. A hex escape takes in every hex digit that follows, so a letter from a to f or a
// digit right after one needs the literal split there. The accents in the third name are separate
// characters after their letters, so a step that normalised text to composed form would change the
// bytes and fail the test. No name holds a slash, which would split the paths built from it.
const char* const names[] = {
    "Guide \xf0\x9f\x8e\xa4 take \xf0\x9f\x90\xb9",                           // emoji (two escaped pairs each)
    "\xf0\xa0\x80\x8b\xf0\xa9\xb8\xbd \xe4\xb8\xad\xe6\x96\x87",              // CJK extension B and the BMP
    "Cafe\xcc\x81 n\xcc\x83o",                                                // combining marks
    "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xd8\xb9\xd8\xb1\xd8\xa8\xd9\x8a",      // right-to-left text
    "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x8e\xa4 \"q\" \\ \xf0\x9d\x84\x9e", // joined emoji, quote, backslash, U+1D11E
};

// A name as part of a file's name: Windows refuses quotes, backslashes and the like in one (the
// program's own folders never take a user's name), so there they become underscores.
juce::String fileNamePart (const juce::String& name)
{
#if defined(_WIN32)
    juce::String part;
    // The loop goes by whole code points, not bytes, so an emoji is kept in one piece and only the
    // listed ASCII characters change. The quoted q and the backslash in the last name become _q_ _
    // here.
    for (auto c : name)
        part << (juce::String ("<>:\"/\\|?*").containsChar (c) ? juce::String ("_") : juce::String::charToString (c));
    return part;
#else
    return name;
#endif
}

// One store: writes the name (in names and paths) in its own file under the folder and reads
// it back the way the program does; the texts read, each of which must equal what was written.
struct Store
{
    const char* what;
    // The first text returned is held to a stricter check than the others: it must be the name
    // itself, or a path in which the name is a complete folder. An empty array fails the test, so
    // a store can return one when nothing usable came back.
    std::function<juce::StringArray (const juce::File& folder, const juce::String& name)> writeAndRead;
};

// Only the path varies; the other values are fixed, and no file is opened to obtain them, so the
// audio files named in a record need not exist.
vexmora::storage::FileSignature signatureOf (const juce::String& path) { return { path, 1000, 1700000000000, 48000.0, 24, 2, 480000, {} }; }

// The name goes in both as plain text and as part of several paths, and the record file itself
// lies in a folder with that name. Nothing here creates that folder, so the write has to succeed
// without it.
juce::StringArray throughRecoveryRecord (const juce::File& folder, const juce::String& name)
{
    const auto dubFolder = folder.getChildFile (fileNamePart (name));
    vexmora::storage::RecoveryRecord record;
    record.sessionId = name;
    record.lifecycleId = "life-1";
    record.operationId = "op-1";
    record.state = vexmora::storage::RecoveryState::committed;
    record.preparedPath = dubFolder.getChildFile ("prepared-dub.wav").getFullPathName();
    record.activePath = dubFolder.getChildFile ("aligned-" + fileNamePart (name) + ".wav").getFullPathName();
    record.guidePath = dubFolder.getChildFile ("guide.wav").getFullPathName();
    record.trackName = name;
    record.trackIndex = 1;
    record.startBeats = 4.0;
    record.lengthBeats = 8.0;
    record.clipSnapshot.name = name;
    record.clipSnapshot.filePath = dubFolder.getChildFile (fileNamePart (name) + ".wav").getFullPathName();
    // Each signature repeats the path of the file it describes, which takes the name through the
    // nested objects of the record as well; active.path is the one read back for this.
    record.prepared = signatureOf (record.preparedPath);
    record.active = signatureOf (record.activePath);
    record.source = signatureOf (record.clipSnapshot.filePath);

    juce::String error;
    const auto file = dubFolder.getChildFile ("recovery.json");
    EXPECT_TRUE (vexmora::storage::writeRecoveryRecord (file, record, error)) << error;
    // Reading into a fresh record ensures that the texts returned come from the file and not from
    // the values set above.
    vexmora::storage::RecoveryRecord read;
    EXPECT_EQ (vexmora::storage::readRecoveryRecord (file, read, error), vexmora::storage::RecordRead::valid) << error;
    return { read.sessionId, read.trackName, read.clipSnapshot.name, read.activePath, read.clipSnapshot.filePath, read.active.path };
}

juce::StringArray throughGroupRecord (const juce::File& folder, const juce::String& name)
{
    vexmora::storage::GroupRecord group;
    group.sessionId = name;
    group.lifecycleId = "life-1";
    group.operationId = "op-1";
    group.kind = "commit";
    group.state = vexmora::storage::GroupState::complete;
    group.members = { 1, 2 };
    juce::String error;
    const auto file = folder.getChildFile (fileNamePart (name)).getChildFile ("group.json");
    EXPECT_TRUE (vexmora::storage::writeGroupRecord (file, group, error)) << error;
    vexmora::storage::GroupRecord read;
    EXPECT_EQ (vexmora::storage::readGroupRecord (file, read, error), vexmora::storage::RecordRead::valid) << error;
    return { read.sessionId };
}

juce::StringArray throughDubTracks (const juce::File& folder, const juce::String& name)
{
    const auto file = folder.getChildFile ("dub-tracks.json");
    const auto setPath = folder.getChildFile (fileNamePart (name)).getChildFile (fileNamePart (name) + ".als").getFullPathName();
    // The name is part of the Set's path, the second argument of the lookup and one of the
    // remembered tracks. A change to it on the way could therefore show as a failed lookup as well
    // as a wrong text.
    EXPECT_TRUE (vexmora::storage::DubTrackMemory (file).remember (setPath, name, { name, "Dub 2" }));
    auto dubs = vexmora::storage::DubTrackMemory (file).dubsFor (setPath, name); // a new memory reads the file
    // With the fixed second track removed, only the name should remain. If it was not remembered,
    // the array is empty and the test fails on that.
    dubs.removeString ("Dub 2");
    return dubs;
}

juce::StringArray throughAraEditors (const juce::File& folder, const juce::String& name)
{
    // Two editors as the search leaves them; removing one makes the search write the file itself.
    const auto bundle = folder.getChildFile (fileNamePart (name)).getChildFile (fileNamePart (name) + ".vst3").getFullPathName();
    // The raw object is handed to a juce::var at once, which owns it by reference count, so
    // nothing here deletes it. Both editors share the name, vendor and path and differ in the id
    // and the class built from it.
    auto editor = [&] (const juce::String& id) {
        auto* o = new juce::DynamicObject();
        o->setProperty ("id", id);
        o->setProperty ("name", name);
        o->setProperty ("vendor", name);
        o->setProperty ("version", "1.0");
        o->setProperty ("path", bundle);
        o->setProperty ("araClass", "com.example." + id);
        o->setProperty ("manual", true);
        return juce::var (o);
    };
    auto* root = new juce::DynamicObject();
    root->setProperty ("version", 1);
    root->setProperty ("editors", juce::Array<juce::var> { editor ("kept"), editor ("removed") });
    EXPECT_TRUE (vexmora::core::json::writeStateFile (folder.getChildFile (vexmora::discovery::plugins::AraEditorSearch::fileName), juce::var (root)));
    {
        // This first search lives only in its own block, so it is gone before the second one below
        // reads the file that the removal left.
        vexmora::discovery::plugins::AraEditorSearch search;
        search.setStateDirectory (folder);
        EXPECT_TRUE (search.removeManualEditor ("removed"));
    }
    vexmora::discovery::plugins::AraEditorSearch search;
    search.setStateDirectory (folder);
    const auto editors = search.editors();
    // The size is checked before element 0 is used. A count other than one means that the removal
    // did not last or that the kept editor was lost.
    if (editors.size() != 1)
    {
        ADD_FAILURE() << "editors read back: " << editors.size();
        return {};
    }
    return { editors[0].name, editors[0].vendor, editors[0].path };
}

juce::StringArray throughDiscoveryCache (const juce::File& folder, const juce::String& name)
{
    using namespace vexmora::discovery;
    DiscoveryCacheEntry e;
    auto& r = e.record;
    r.integrationId = "integration.synchroarts.vocalign-7.vst3";
    r.product = vexmora::records::ProductKind::align;
    r.displayName = "VocAlign"; // the catalog's names; what the user names is the folder
    r.manufacturer = "Synchro Arts";
    r.path = folder.getChildFile (fileNamePart (name)).getChildFile ("VocAlign.vst3").getFullPathName();
    r.source = vexmora::records::IntegrationSource::automatic;
    r.description.pluginFormatName = "VST3";
    r.description.version = "7.0.4";
    r.description.uniqueId = 12345;
    r.qualifiedVersion = "7.0.4";
    r.identityToken = "123";
    r.state = vexmora::records::IntegrationState::supported;
    r.compatibility = vexmora::records::IntegrationCompatibility::compatible;
    // The failure text takes the raw name, while the path holds it as a folder, so both forms pass
    // through the cache.
    r.failure = name;
    r.araCapable = true;
    r.launchVisible = true;
    r.loadValidationPermitted = true;
    e.metadata = { true, 0, 1700000000000LL, 42 };

    const auto file = folder.getChildFile (cacheFormat::fileName);
    // The platform and architecture read back are not compared; the fixed pair given to saveCache
    // is the same on whichever system the test runs.
    juce::String error, platform, architecture;
    EXPECT_TRUE (saveCache (file, { e }, "windows", "x86_64", &error)) << error;
    std::vector<DiscoveryCacheEntry> read;
    EXPECT_TRUE (readCache (file, read, platform, architecture, {}, &error)) << error;
    if (read.size() != 1)
        return {};
    return { read[0].record.path, read[0].record.failure };
}

juce::StringArray throughIntegrationSettings (const juce::File& folder, const juce::String& name)
{
    // A location as this program writes it (UTF-8 as it is) and as a JSON writer escapes it.
    using namespace vexmora::discovery;
    const auto location = folder.getChildFile (fileNamePart (name)).getChildFile ("VocAlign6Pro.vst3").getFullPathName();
    juce::StringArray read;
    // Both spellings bring their own quotation marks, so they are put into the JSON below without
    // any. Each pass overwrites the settings file and reads it with a new discovery object.
    for (const auto& written : { juce::String (jsonQuote (location)), vexmora::core::json::quote (location) })
    {
        vexmora::test::writeText (folder.getChildFile (IntegrationDiscovery::settingsFileName),
                                  "{\"schemaVersion\":4,\"alignDefault\":\"\",\"editDefault\":\"\",\"editQualificationSelection\":\"\","
                                  "\"standardCustom\":\"\",\"proCustom\":"
                                      + written + ",\"vocalign7Custom\":\"\",\"melodyneCustom\":\"\","
                                                  "\"repitchCustom\":\"\",\"spectralayersCustom\":\"\",\"voviousCustom\":\"\",\"voiceassistCustom\":\"\"}");
        IntegrationDiscovery::Options options;
        options.stateFolder = folder;
        IntegrationDiscovery discovery (options);
        EXPECT_TRUE (discovery.loadSettings());
        // Taking off the temporary folder leaves a path that still begins with a separator,
        // followed by the name's folder and VocAlign6Pro.vst3, which is the form the check on the
        // first text needs. A location that was not loaded gives an empty text, which fails.
        read.add (discovery.customLocation ("integration.synchroarts.vocalign-pro.vst3").replace (folder.getFullPathName(), {}));
    }
    return read;
}

juce::StringArray throughUpdateState (const juce::File& folder, const juce::String& name)
{
    // The accepted manifest is kept in update-check.json and read back by the next checker.
    const auto manifest = folder.getChildFile ("manifest.json");
    // The summary is inserted by replacing the exact version text, so manifestText has to keep
    // that spelling; otherwise nothing is inserted and the name never reaches the checker.
    vexmora::test::writeText (manifest, vexmora::test::manifestText ("1.0.2").replace ("\"version\":\"1.0.2\",",
                                                                                       "\"version\":\"1.0.2\",\"summary\":" + vexmora::core::json::quote (name) + ",", false));
    const auto stateFile = folder.getChildFile ("update-check.json");
    const auto url = juce::URL (manifest).toString (false);
    {
        vexmora::updates::UpdateChecker checker (stateFile, url, "1.0.1");
        checker.start();
        checker.checkNow();
        // The wait tells only that the check has ended, not how. The state is therefore compared
        // next: 1.0.2 in the manifest against the running 1.0.1 must count as an update.
        EXPECT_TRUE (vexmora::test::pumpUntil ([&] { return ! checker.snapshot().checking; }));
        EXPECT_EQ (checker.snapshot().state, vexmora::updates::UpdateChecker::State::updateAvailable);
    }
    // No check is asked for this time and the message loop is not pumped before the summary is
    // read, so the text has to come from the state file.
    vexmora::updates::UpdateChecker again (stateFile, url, "1.0.1");
    again.start();
    return { again.snapshot().summary };
}

// The test runs each entry with each name, 7 stores by 5 names or 35 round trips. A new store
// needs a function that keeps the rule for the first text, and a line here.
const Store stores[] = {
    { "recovery record", throughRecoveryRecord },
    { "group record", throughGroupRecord },
    { "dub-tracks.json", throughDubTracks },
    { "ara-editors.json", throughAraEditors },
    { "discovery cache", throughDiscoveryCache },
    { "integration settings", throughIntegrationSettings },
    { "update state", throughUpdateState },
};
} // namespace

TEST (StateFileText, NamesFromEveryPlaneComeBackByteForByte)
{
    for (const auto& store : stores)
    {
        for (const auto* bytes : names)
        {
            SCOPED_TRACE (juce::String (store.what) + ": " + bytes);
            // A new folder for each round trip keeps files with fixed names, such as
            // dub-tracks.json, from carrying one name's data into the next.
            TempFolder folder;
            const auto name = utf8 (bytes);
            const auto read = store.writeAndRead (folder.path(), name);
            // Without this an empty result would pass the loop below unchecked, and read[0] would
            // have nothing to compare.
            ASSERT_FALSE (read.isEmpty());
            // A text holds the name; a path, the name as a file name's part.
            const auto part = fileNamePart (name).toStdString();
            for (const auto& text : read)
                EXPECT_TRUE (text.toStdString().find (bytes) != std::string::npos || text.toStdString().find (part) != std::string::npos) << text;
            const std::string separator (1, (char) juce::File::getSeparatorChar());
            // The search above accepts the name anywhere in a text, so extra characters around it
            // would go unnoticed. Here the first text must equal the name, or hold it between two
            // separators as a whole folder.
            EXPECT_TRUE (read[0].toStdString() == bytes || read[0].toStdString().find (separator + part + separator) != std::string::npos)
                << read[0];
        }
    }
}

// The device writes such names as escaped surrogate pairs; the reply echoes the session it set.
TEST (StateFileText, ADeviceCommandsNamesAreEchoedInTheSessionReply)
{
    for (const auto* bytes : names)
    {
        SCOPED_TRACE (bytes);
        const auto name = utf8 (bytes);
        // The quoting turns a character beyond the BMP into two escapes, U+1D11E into D834 and
        // DD1E, which the parser has to join again. The track gets a suffix so that a mix-up of
        // the clip's name and its track would show.
        const auto line = "{\"v\":1,\"id\":\"r1\",\"cmd\":\"setDub\",\"sessionId\":" + vexmora::core::json::quote (name)
                          + ",\"clip\":{\"name\":" + vexmora::core::json::quote (name) + ",\"track\":" + vexmora::core::json::quote (name + " track") + ",\"filePath\":\"/audio/dub.wav\"}}";

        const auto read = vexmora::records::parseCommandRequest (line);
        // The value is used only after this has passed, since a refused command has none to give.
        ASSERT_TRUE (read.ok()) << read.refusal().sentence();
        const auto& request = read.value();
        EXPECT_EQ (request.clip.name.toStdString(), std::string (bytes));

        vexmora::records::LiveSession session;
        session.sessionId = name;
        EXPECT_EQ (session.applyCommand (request), vexmora::records::SessionEditResult::applied);
        vexmora::records::CommandResponse reply;
        reply.cmd = request.cmd;
        reply.ok = true;
        reply.session = session;
        // The reply is parsed and its decoded texts are compared, so it does not matter whether
        // the writer escapes a character or leaves it as UTF-8. The clip sent by the command is
        // expected under dub in the session.
        const auto echoed = vexmora::core::json::parseBounded (vexmora::records::commandResponseToJson (reply), 1 << 20);
        EXPECT_EQ (echoed["session"]["sessionId"].toString().toStdString(), std::string (bytes));
        EXPECT_EQ (echoed["session"]["dub"]["name"].toString().toStdString(), std::string (bytes));
        EXPECT_EQ (echoed["session"]["dub"]["track"].toString().toStdString(), std::string (bytes) + " track");
    }
}
