/*
 * Checks a small store that remembers, for each Set path and Guide track, the list of Dub names
 * last given for it, and keeps this in a JSON file. Each remember updates the entry in memory and
 * then saves, so the tests usually look an entry up in the same object and again through a second
 * object opened on the same file. Entries carry a rising "used" stamp, and when a Set or the whole
 * file holds too many, the smallest stamp goes first. Other tests write the file by hand to reach
 * states that remember alone would not produce, such as equal stamps, oversized lists and damaged
 * text.
 */
#include "storage/dub-track-memory.h"
#include "record-test-support.h"
#include "support/test-support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <utility>
#include <vector>

using vexmora::test::TempFolder;
using vexmora::test::writeText;

TEST (DubTrackMemory, RemembersPerSetAndGuideTrackAndPersists)
{
    TempFolder temp;
    auto file = temp / "dub-tracks.json";
    {
        vexmora::storage::DubTrackMemory memory (file);
        EXPECT_TRUE (memory.remember ("/sets/Song.als", "Lead Vox", { "Dub 1", "Dub 2" }));
        EXPECT_TRUE (memory.remember ("/sets/Song.als", "LEAD VOX", { "Dub 3" })); // replaces, new spelling
        // An empty Guide name, and an empty Dub list on the next line, are accepted with true but
        // store nothing: neither shows up in the saved text below.
        EXPECT_TRUE (memory.remember ("/sets/Song.als", "", { "x" }));
        EXPECT_TRUE (memory.remember ("/sets/Song.als", "Other", {}));
        EXPECT_EQ (memory.dubsFor ("/sets/Song.als", "lead vox"), juce::StringArray ({ "Dub 3" }));
        // Guide names match in any letter case, but Set paths must match exactly.
        EXPECT_TRUE (memory.dubsFor ("/SETS/song.als", "Lead Vox").isEmpty());
    }
    // The layout is compared as a whole, down to the closing line break. The first remember got
    // stamp 1 and its replacement stamp 2, which the Set shares, so the two calls that stored
    // nothing did not use up a stamp.
    EXPECT_EQ (file.loadFileAsString(),
               juce::String ("{\"version\": 1, \"sets\": [{\"path\": \"/sets/Song.als\", \"used\": 2, \"guides\": "
                             "[{\"track\": \"LEAD VOX\", \"dubs\": [\"Dub 3\"], \"used\": 2}]}]}\r\n"));

    vexmora::storage::DubTrackMemory reloaded (file);
    EXPECT_EQ (reloaded.dubsFor ("/sets/Song.als", "Lead Vox"), juce::StringArray ({ "Dub 3" }));
}

TEST (DubTrackMemory, UnsavedSetsStayInMemory)
{
    TempFolder temp;
    auto file = temp / "dub-tracks.json";
    vexmora::storage::DubTrackMemory memory (file);
    // An empty path stands for a Set that was never saved. It has no lasting name to file the
    // entry under, so remember succeeds without writing anything.
    EXPECT_TRUE (memory.remember ("", "Guide", { "A" }));
    EXPECT_EQ (memory.dubsFor ("", "guide"), juce::StringArray ({ "A" }));
    EXPECT_FALSE (file.exists());
}

TEST (DubTrackMemory, LimitsDropTheLeastRecentlyRemembered)
{
    TempFolder temp;
    vexmora::storage::DubTrackMemory memory (temp / "dub-tracks.json");
    // One Guide more than the limit of 32: G0 to G32 are added, and G32 pushes out G0.
    for (int g = 0; g < vexmora::storage::DubTrackMemory::maxGuidesPerSet + 1; ++g)
        memory.remember ("/a.als", "G" + juce::String (g), { "D" });
    EXPECT_TRUE (memory.dubsFor ("/a.als", "G0").isEmpty());
    EXPECT_FALSE (memory.dubsFor ("/a.als", "G1").isEmpty());

    memory.remember ("/a.als", "G1", { "again" }); // G1 is now the most recent
    // G33 needs a place again. G1 was just renewed, so G2 is now the oldest and goes.
    memory.remember ("/a.als", "G33", { "D" });
    EXPECT_FALSE (memory.dubsFor ("/a.als", "G1").isEmpty());
    EXPECT_TRUE (memory.dubsFor ("/a.als", "G2").isEmpty());

    // Together with /a.als these 200 Sets make 201, so one Set has to go with all its Guides.
    for (int s = 0; s < vexmora::storage::DubTrackMemory::maxSets; ++s)
        memory.remember ("/set-" + juce::String (s) + ".als", "G", { "D" });
    EXPECT_TRUE (memory.dubsFor ("/a.als", "G1").isEmpty()); // the 201st Set dropped the oldest
    EXPECT_FALSE (memory.dubsFor ("/set-0.als", "G").isEmpty());
}

TEST (DubTrackMemory, LimitsDropTheFirstOfTheOldestWhateverTheFileHolds)
{
    using Entry = std::pair<juce::String, juce::String>; // Set path, Guide track
    struct Case
    {
        const char* label;
        // One entry per Set, where the position in the vector gives the number in the path.
        std::vector<juce::int64> setStamps; // "/set-<i>.als", each with Guide "G" of the same stamp
        // With the Guide "G" that each Set already has, /set-0.als then holds extraGuides + 1
        // Guides.
        int extraGuides;                    // "G<k>" added to "/set-0.als", each stamped 5
        Entry remembered;
        // Entries that must have been dropped, and entries that must still hold their original Dub
        // "D".
        std::vector<Entry> gone, kept;
    };
    // Fills the store to its Set limit with one common stamp and then overrides single positions,
    // so the next new Set must push one out.
    auto stamps = [] (std::initializer_list<std::pair<int, juce::int64>> special, juce::int64 others) {
        std::vector<juce::int64> result (vexmora::storage::DubTrackMemory::maxSets, others);
        for (auto [index, stamp] : special)
            result[(size_t) index] = stamp;
        return result;
    };
    std::vector<juce::int64> counting (vexmora::storage::DubTrackMemory::maxSets);
    for (size_t i = 0; i < counting.size(); ++i)
        counting[i] = (juce::int64) i;
    // Stamps run 1, 2, 3 and so on from the second Set, while the first holds the largest 64-bit
    // value. The next stamp cannot simply be one higher, since that would overflow. The new Set
    // must still be kept, and /set-1.als with stamp 1 must be the one to go.
    counting[0] = std::numeric_limits<juce::int64>::max();

    // Among equal stamps the earliest in the file goes. In the second case sets 7 and 9 both hold
    // 3 among 9s, so 7 is dropped and 9 stays. In the third, G and G0 to G30 make 32 Guides, all
    // stamped 5, so adding New drops G, the first of them.
    const Case cases[] = {
        { "201 Sets of equal stamps", stamps ({}, 5), 0, { "/new.als", "G" }, { { "/set-0.als", "G" } }, { { "/set-1.als", "G" }, { "/set-199.als", "G" } } },
        { "the oldest Sets are not the first", stamps ({ { 7, 3 }, { 9, 3 } }, 9), 0, { "/new.als", "G" }, { { "/set-7.als", "G" } }, { { "/set-0.als", "G" }, { "/set-9.als", "G" } } },
        { "33 Guides of equal stamps", { 5 }, vexmora::storage::DubTrackMemory::maxGuidesPerSet - 1, { "/set-0.als", "New" }, { { "/set-0.als", "G" } }, { { "/set-0.als", "G0" }, { "/set-0.als", "G30" } } },
        { "a stamp at the 64-bit limit", counting, 0, { "/new.als", "G" }, { { "/set-1.als", "G" } }, { { "/set-0.als", "G" }, { "/set-2.als", "G" } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        TempFolder temp;
        const auto file = temp / "dub-tracks.json";
        // The file is built as text because remember would give each entry a stamp of its own, and
        // these cases need chosen and equal ones.
        juce::String text = "{\"version\": 1, \"sets\": [";
        for (size_t i = 0; i < c.setStamps.size(); ++i)
        {
            const juce::String stamp (c.setStamps[i]);
            text << (i > 0 ? ", " : "") << "{\"path\": \"/set-" << (int) i << ".als\", \"used\": " << stamp
                 << ", \"guides\": [{\"track\": \"G\", \"dubs\": [\"D\"], \"used\": " << stamp << "}";
            for (int k = 0; i == 0 && k < c.extraGuides; ++k)
                text << ", {\"track\": \"G" << k << "\", \"dubs\": [\"D\"], \"used\": 5}";
            text << "]}";
        }
        writeText (file, text + "]}");

        vexmora::storage::DubTrackMemory memory (file);
        // This one call brings the store over its limit, so exactly one older entry should
        // disappear.
        ASSERT_TRUE (memory.remember (c.remembered.first, c.remembered.second, { "New Dub" }));
        EXPECT_EQ (memory.dubsFor (c.remembered.first, c.remembered.second), juce::StringArray ({ "New Dub" }));
        for (const auto& [set, guide] : c.gone)
            EXPECT_TRUE (memory.dubsFor (set, guide).isEmpty()) << set << " " << guide;
        for (const auto& [set, guide] : c.kept)
            EXPECT_EQ (memory.dubsFor (set, guide), juce::StringArray ({ "D" })) << set << " " << guide;

        vexmora::storage::DubTrackMemory reloaded (file); // the file holds the same entries
        EXPECT_EQ (reloaded.dubsFor (c.remembered.first, c.remembered.second), juce::StringArray ({ "New Dub" }));
        for (const auto& [set, guide] : c.gone)
            EXPECT_TRUE (reloaded.dubsFor (set, guide).isEmpty()) << set << " " << guide;
    }
}

// A file past the limits (written by hand or by an older build) is held to them as it is read:
// what one removal at a time would leave, the smallest stamps first and the first of equals first,
// the rest in the file's order. A lookup then finds only what is kept, and the next save writes no more.
TEST (DubTrackMemory, AFileBeyondTheLimitsIsTrimmedAsItIsRead)
{
    TempFolder temp;
    const auto file = temp / "dub-tracks.json";
    // 203 Sets stamped 10, but /set-5 at 1 and /set-100, /set-120, /set-150 at 2: three go. /set-0
    // holds 35 Guides stamped 20, but G7 at 4 and G3, G30 at 6, and G9 at 6 too: three go.
    const int sets = vexmora::storage::DubTrackMemory::maxSets + 3, guides = vexmora::storage::DubTrackMemory::maxGuidesPerSet + 3;
    // Sets are numbered from 0 to 202, and the low stamps are placed away from the front, so
    // trimming by position instead of by stamp would be noticed.
    auto setStamp = [] (int s) { return s == 5 ? 1 : (s == 100 || s == 120 || s == 150 ? 2 : 10); };
    auto guideStamp = [] (int g) { return g == 7 ? 4 : (g == 3 || g == 9 || g == 30 ? 6 : 20); };
    juce::String text = "{\"version\": 1, \"sets\": [";
    for (int s = 0; s < sets; ++s)
    {
        text << (s > 0 ? ", " : "") << "{\"path\": \"/set-" << s << ".als\", \"used\": " << setStamp (s) << ", \"guides\": [";
        // Only /set-0.als gets the 35 Guides, the others just G0, so the Guide limit and the Set
        // limit are tested apart.
        for (int g = 0; g < (s == 0 ? guides : 1); ++g)
            text << (g > 0 ? ", " : "") << "{\"track\": \"G" << g << "\", \"dubs\": [\"D\"], \"used\": " << guideStamp (g) << "}";
        text << "]}";
    }
    writeText (file, text + "]}");

    vexmora::storage::DubTrackMemory memory (file);
    // Stamp 1 goes first, then the first two of the three Sets stamped 2. That makes 200, so
    // /set-150.als stays although its stamp is as low.
    for (int s : { 5, 100, 120 })
        EXPECT_TRUE (memory.dubsFor ("/set-" + juce::String (s) + ".als", "G0").isEmpty()) << s;
    for (int s : { 0, 1, 150, 202 })
        EXPECT_EQ (memory.dubsFor ("/set-" + juce::String (s) + ".als", "G0"), juce::StringArray ({ "D" })) << s;
    // G7 has the lowest stamp, then G3 and G9 are the first of the three at 6. With 32 left, G30
    // stays.
    for (int g : { 7, 3, 9 })
        EXPECT_TRUE (memory.dubsFor ("/set-0.als", "G" + juce::String (g)).isEmpty()) << g;
    for (int g : { 0, 30, 34 })
        EXPECT_EQ (memory.dubsFor ("/set-0.als", "G" + juce::String (g)), juce::StringArray ({ "D" })) << g;

    // Remembering a new Set drops one more (/set-150, the oldest left); the file holds the limit.
    ASSERT_TRUE (memory.remember ("/new.als", "G", { "New" }));
    EXPECT_TRUE (memory.dubsFor ("/set-150.als", "G0").isEmpty());
    const auto saved = juce::JSON::parse (file.loadFileAsString());
    ASSERT_NE (saved["sets"].getArray(), nullptr);
    ASSERT_EQ (saved["sets"].getArray()->size(), vexmora::storage::DubTrackMemory::maxSets);
    EXPECT_EQ (saved["sets"][0]["path"].toString(), "/set-0.als");
    EXPECT_EQ (saved["sets"][0]["guides"].getArray()->size(), vexmora::storage::DubTrackMemory::maxGuidesPerSet);
    EXPECT_EQ (saved["sets"][0]["guides"][3]["track"].toString(), "G4"); // G0..G2, then G4: order kept
    // The new Set is added at the end, at index 199, and the older ones keep their places.
    EXPECT_EQ (saved["sets"][vexmora::storage::DubTrackMemory::maxSets - 1]["path"].toString(), "/new.als");
}

TEST (DubTrackMemory, LoadSkipsInvalidEntries)
{
    TempFolder temp;
    auto file = temp / "dub-tracks.json";
    // Empty names and numbers among the Dubs are left out one by one, and a Guide left without
    // names counts as not remembered. The entries with an empty path or with text for Guides must
    // not spoil the loading of their neighbours.
    writeText (file, R"({"version": 1, "sets": [
        {"path": "/a.als", "used": 5, "guides": [{"track": "G", "dubs": ["", 3, "D1", "D1"], "used": 5},
                                                  {"track": "Empty", "dubs": ["", 7], "used": 1}]},
        {"path": "/b.als", "used": 1, "guides": [{"track": "G", "dubs": [""]}]},
        {"path": "", "guides": [{"track": "G", "dubs": ["X"]}]},
        {"path": "/c.als", "guides": "nope"}]})");
    vexmora::storage::DubTrackMemory memory (file);
    // Repeated names are kept as they are; only unusable ones are removed.
    EXPECT_EQ (memory.dubsFor ("/a.als", "G"), juce::StringArray ({ "D1", "D1" }));
    EXPECT_TRUE (memory.dubsFor ("/a.als", "Empty").isEmpty());
    EXPECT_TRUE (memory.dubsFor ("/b.als", "G").isEmpty());
}

TEST (DubTrackMemory, UnreadableOrNewerFileIsSetAsideNotOverwritten)
{
    // In turn a newer version, JSON that breaks off, bytes that are not UTF-8, and lists nested
    // very deep.
    const char* unreadable[] = { R"({"version": 2, "sets": []})", "{\"version\": 1, \"sets\": [", "\xff\xfe garbage",
                                 R"([[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]])" };
    for (auto text : unreadable)
    {
        TempFolder temp;
        auto file = temp / "dub-tracks.json";
        ASSERT_TRUE (file.replaceWithData (text, std::strlen (text)));
        vexmora::storage::DubTrackMemory memory (file);
        EXPECT_TRUE (memory.remember ("/a.als", "G", { "D" })) << text;
        EXPECT_TRUE (memory.dubsFor ("/a.als", "G") == juce::StringArray ({ "D" }));

        auto aside = temp.path().findChildFiles (juce::File::findFiles, false, "dub-tracks-unreadable-*.json");
        // The old content must survive under another name, exactly once and byte for byte, while
        // the usual name now holds a fresh version 1 file.
        ASSERT_EQ (aside.size(), 1) << text;
        juce::MemoryBlock kept;
        ASSERT_TRUE (aside[0].loadFileAsData (kept));
        EXPECT_EQ (kept, juce::MemoryBlock (text, std::strlen (text)));
        EXPECT_TRUE (file.loadFileAsString().startsWith ("{\"version\": 1"));
    }
}

// A save that cannot make its folder reports false and keeps the entry in memory; the sanitizer
// pass checks that nothing it built is leaked on that path.
TEST (DubTrackMemory, ASaveThatCannotMakeItsFolderFailsAndKeepsTheEntry)
{
    TempFolder temp;
    writeText (temp / "blocker", "a file where the folder should be");
    vexmora::storage::DubTrackMemory memory ((temp / "blocker").getChildFile ("dub-tracks.json"));
    EXPECT_FALSE (memory.remember ("/a.als", "G", { "D1", "D2" }));
    EXPECT_EQ (memory.dubsFor ("/a.als", "g"), juce::StringArray ({ "D1", "D2" }));
    // A second failed save must still replace the entry in memory, so lookups give the latest
    // names and not the last ones that reached the disk.
    EXPECT_FALSE (memory.remember ("/a.als", "G", { "D3" }));
    EXPECT_EQ (memory.dubsFor ("/a.als", "G"), juce::StringArray ({ "D3" }));
}

// Random and mutated files: loading never crashes (the sanitizer build runs this too), and a
// remember afterwards always succeeds and is what the file then holds, whatever was there.
TEST (DubTrackMemoryFuzz, AnyFileLoadsAndIsReplacedSoundly)
{
    TempFolder temp;
    const auto file = temp / "dub-tracks.json";
    const juce::String seed = R"({"version": 1, "sets": [{"path": "/a.als", "used": 3, "guides": [{"track": "G", "dubs": ["D1", "D2"], "used": 3}, )"
                              R"({"track": "H", "dubs": ["E"], "used": 2}]}, {"path": "/b.als", "used": 1, "guides": [{"track": "G", "dubs": ["F"], "used": 1}]}]})";
    // Counts inputs, not saves: the 25th, 50th and so on go through the whole round trip.
    int remembered = 0;
    auto check = [&] (const juce::String& what) {
        {
            // The inner block ends this object before the file is opened again, so the second one
            // can only know what was saved.
            vexmora::storage::DubTrackMemory memory (file);
            const auto before = memory.dubsFor ("/a.als", "G");
            for (const auto& name : before)
                ASSERT_TRUE (name.isNotEmpty()) << what;
            // Most inputs are only loaded; every 25th is also replaced, to keep the disk work small.
            if (++remembered % 25 != 0)
                return;
            ASSERT_TRUE (memory.remember ("/a.als", "g", { "New" })) << what;
            ASSERT_EQ (memory.dubsFor ("/a.als", "G"), juce::StringArray ({ "New" })) << what;
        }
        vexmora::storage::DubTrackMemory reloaded (file);
        ASSERT_EQ (reloaded.dubsFor ("/a.als", "G"), juce::StringArray ({ "New" })) << what;
        // Each unreadable input that is replaced leaves a set-aside copy, which would pile up over
        // the run.
        for (const auto& aside : temp.path().findChildFiles (juce::File::findFiles, false, "dub-tracks-unreadable-*"))
            aside.deleteFile();
    };
    vexmora::test::records::feedReader (file, seed, 613, check);
}
