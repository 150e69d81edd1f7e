// The stand-in plug-in modules through the real VST3 path, and the in-process fake backend.

#include "ara/ara-test-host.h"
#include "standins/ara-document/ara-fake-backend.h"
#include "platform/ara/ara-vst3.h"
#include "support/test-support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace
{
using namespace vexmora::test::ara;

// At this rate the 24000-frame clips last 0.5 seconds, which is the duration the host-written
// session data also states.
constexpr double rate = 48000.0;
constexpr int clipLength = 24000;
// The two delays differ so that a mix-up between the Dubs shows. 1234 frames is about 25.7 ms and
// 777 about 16.2 ms, and a render shifted by the wrong one fails at the first sample that differs.
constexpr int knownDelay = 1234;
constexpr int secondDelay = 777;
constexpr int controlIdCaptureGuide = 1001;

// Holds everything one plug-in needs for a test: a backend, the descriptions found, the factory,
// the host callbacks, the document and the instances. Members are filled in by the tests step by
// step, so any of them may still be empty when the destructor runs.
struct Loaded
{
    // A stand-in bundle through the VST3 path.
    explicit Loaded (const juce::String& bundleName) : owned (createVst3Backend()), backend (owned.get())
    {
        // A bundle that yields nothing leaves types empty. The constructor reports no error, so
        // callers look at types or description() before they go on.
        backend->findDescriptions (standinBundle (bundleName).getFullPathName(), types);
    }

    // Borrows the backend and leaves owned null, so the caller's backend has to outlive this
    // object. The fake backend's tests declare the fake first for that reason.
    Loaded (Backend& b, const juce::String& fileOrIdentifier) : backend (&b)
    {
        backend->findDescriptions (fileOrIdentifier, types);
    }

    // Ends things in the order of dependence: instances that may be bound to the document, then
    // the document controller, then the factory that made it. The host member is still alive here
    // because members are destroyed after this body, so callbacks made during the teardown still
    // have their target.
    ~Loaded()
    {
        for (auto& instance : instances)
            instance.reset();
        // The controller is ended through its own call and not by delete. A test that ends the
        // document early sets the pointer to null so that this does not happen twice.
        if (document != nullptr)
            document->destroyDocumentController();
        factory.reset();
    }

    // The pointer belongs to types and is valid as long as this object keeps that array.
    const juce::PluginDescription* description() const { return types.isEmpty() ? nullptr : types.getFirst(); }

    // The factory is looked up by class name, which can differ from the name of the audio class
    // found by the scan. This copies the first description and swaps in the ARA class name. It
    // dereferences description(), so types must not be empty.
    juce::PluginDescription araDescription (const juce::String& className) const
    {
        auto copy = *description();
        copy.name = className;
        copy.hasARAExtension = true;
        return copy;
    }

    // Needs a found description. The error text is dropped, and callers recognise a failure by the
    // null pointer.
    std::unique_ptr<juce::AudioPluginInstance> createInstance()
    {
        juce::String error;
        return backend->createInstance (*description(), rate, 512, error);
    }

    // Declared before backend because the bundle constructor initialises backend from owned.get(),
    // and members are initialised in declaration order. It is also destroyed last, after
    // everything made through it.
    std::unique_ptr<Backend> owned;
    Backend* backend = nullptr;
    juce::OwnedArray<juce::PluginDescription> types;
    SharedFactory factory;
    TestHost host;
    DocumentController* document = nullptr;
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
};

// Writes one noise signal and two delayed copies of it as WAV files. Both Dubs come from the same
// Guide, so a lag found for either can be compared with a known number.
struct Fixture
{
    Fixture()
    {
        guide = noise (clipLength, 7);
        dub = delayed (guide, knownDelay);
        dub2 = delayed (guide, secondDelay);
        writeWav (folder / "guide.wav", guide, rate);
        writeWav (folder / "dub.wav", dub, rate);
        writeWav (folder / "dub2.wav", dub2, rate);
    }
    // Declared first, so the folder exists before the constructor body writes into it.
    UniqueFolder folder;
    Channels guide, dub, dub2;
};

//---------------------------------------------------------------------------------------------
struct IdentityCase
{
    const char* bundle;
    const char* name;
    const char* vendor;
    const char* version;
    // The name under which the factory class is requested. It is separate from the name the
    // factory reports about itself, and the first row of the table has three different names for
    // audio class, factory class and plug-in.
    const char* araClass;
    const char* araPlugInName;
    // Compared both with the factory's own version and with the factory class entry in
    // moduleinfo.json. It can differ from the audio class version, as 6.1.32 and 2.0.0 do in the
    // first row.
    const char* araVersion;
    // Whether the factory is expected to list content types it can analyse. The check negates it,
    // because an empty list means no analysis.
    bool analyses;
};

TEST (StandinModules, PresentTheirIdentitiesAndAraMainFactoryClass)
{
    const IdentityCase cases[] = {
        { "VocAlign6Pro", "VocAlign 6 Pro VST", "Synchro Arts", "6.1.32", "VocAlign 6 Pro VSTAra", "VocALignPro", "2.0.0", false },
        { "VocAlign", "VocAlign", "Synchro Arts", "7.0.11", "VocAlign", "VocAlign", "7.0.4", false },
        { "StandinAraEditor", "Stand-in ARA Editor", "Vexmora Stand-ins", "1.0.0", "Stand-in ARA Editor",
          "Stand-in ARA Editor", "1.0.0", true },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.bundle);
        Loaded loaded (c.bundle);
        ASSERT_EQ (loaded.types.size(), 1);
        EXPECT_EQ (loaded.description()->name, c.name);
        EXPECT_EQ (loaded.description()->manufacturerName, c.vendor);
        EXPECT_EQ (loaded.description()->version, c.version);

        // The factory is held by the local result and not stored in loaded, so it is released at
        // the end of the loop pass without a document having been made.
        auto result = loaded.backend->createFactory (loaded.araDescription (c.araClass));
        ASSERT_NE (result.factory, nullptr) << result.error;
        const auto info = result.factory->info();
        EXPECT_EQ (info.plugInName, c.araPlugInName);
        EXPECT_EQ (info.manufacturerName, c.vendor);
        EXPECT_EQ (info.version, c.araVersion);
        EXPECT_FALSE (info.documentArchiveId.empty());
        EXPECT_EQ (info.analyzeableContentTypes.empty(), ! c.analyses);

        // The bundle's moduleinfo.json says the same as the module.
        const auto moduleInfo = juce::JSON::parse (standinBundle (c.bundle).getChildFile ("Contents/Resources/moduleinfo.json"));
        EXPECT_EQ (moduleInfo["Factory Info"]["Vendor"].toString(), c.vendor);
        juce::StringArray classes;
        if (auto* list = moduleInfo["Classes"].getArray())
            for (auto& item : *list)
                classes.add (item["Category"].toString() + ": " + item["Name"].toString() + " " + item["Version"].toString());
        EXPECT_EQ (classes.joinIntoString ("; "), juce::String ("Audio Module Class: ") + c.name + " " + c.version
                                                      + "; ARA Main Factory Class: " + c.araClass + " " + c.araVersion);

        // Appends "Ara" to a valid class name to show that the lookup needs the exact name and
        // does not settle for a prefix. The error has to quote the requested name.
        auto missing = loaded.backend->createFactory (loaded.araDescription (juce::String (c.araClass) + "Ara"));
        EXPECT_EQ (missing.factory, nullptr);
        EXPECT_TRUE (missing.error.contains (juce::String (c.araClass) + "Ara")) << missing.error;
    }
}

//---------------------------------------------------------------------------------------------
// Capture through the editor's controls as automation finds them: select a region in the editor
// view, press the lane's Capture button, then step the lane's role selector (newer layout).
// rolePresses bounds the right-arrow steps; with 0 the selector must already show the role.
void captureLane (Backend& backend, juce::AudioPluginInstance& instance, PlugInExtension& extension,
                  std::vector<PlaybackRegionRef> regions, std::vector<RegionSequenceRef> sequences, int lane,
                  int rolePresses = 3)
{
    // The assertions in this helper return from the helper alone, so a caller carries on after a
    // failure and its later checks run on a lane that was not captured.
    auto* automation = backend.editorAutomation (instance);
    ASSERT_NE (automation, nullptr);
    std::vector<AutomationControl> captures, selectors;
    for (auto& control : automation->controls())
    {
        if (control.kind == "button" && control.name == "Capture")
            captures.push_back (control);
        if (control.kind == "comboBox")
            selectors.push_back (control);
    }
    // Lanes are told apart by height: after sorting by y, index 0 is the upper lane for the Guide
    // and index 1 the lower one for the Dubs. The order in which the backend lists the controls
    // does not matter here.
    auto byTop = [] (auto& a, auto& b) { return a.y < b.y; };
    std::sort (captures.begin(), captures.end(), byTop);
    std::sort (selectors.begin(), selectors.end(), byTop);
    ASSERT_EQ (captures.size(), 2u);

    ViewSelection selection;
    selection.playbackRegions = regions;
    selection.regionSequences = sequences;
    ASSERT_NE (extension.editorView(), nullptr);
    // The selection has to arrive before the button is pressed, because the press carries nothing
    // but a control id and the regions to capture are named nowhere else.
    extension.editorView()->notifySelection (selection);
    ASSERT_TRUE (automation->press (captures[(std::size_t) lane].id));

    // An editor without role selectors is finished after the press. The lane itself decides the
    // role there.
    if (selectors.empty())
        return;
    ASSERT_EQ (selectors.size(), 2u);
    const std::string target = lane == 0 ? "Guide (Guide)" : "Dub track (Guide)";
    // Reads the controls again on every pass, since the list taken before the press holds old
    // values. The role is checked before each step, so a selector that already shows it is left
    // alone. With the default of 3 there are at most three steps, followed by the check below.
    for (int press = 0; press < rolePresses; ++press)
    {
        for (auto& control : automation->controls())
            if (control.id == selectors[(std::size_t) lane].id && control.value == target)
                return;
        automation->stepRight (selectors[(std::size_t) lane].id);
    }
    // Reached when the loop ran out of steps without a match, or at once when rolePresses is 0. It
    // looks at the value after the last step and reports the role actually shown.
    for (auto& control : automation->controls())
    {
        if (control.id == selectors[(std::size_t) lane].id)
        {
            EXPECT_EQ (control.value, target);
        }
    }
}

// Builds the full set-up of one Guide and two Dubs with two bound instances. A constructor cannot
// use the ASSERT macros because they return a value-less result, so each failed step returns early
// and leaves ready false. Tests check ready before they use anything else.
struct AlignedSession
{
    AlignedSession (const char* bundleName, Fixture& fixture) : loaded (bundleName)
    {
        auto araClass = juce::String (bundleName) == "VocAlign" ? "VocAlign" : "VocAlign 6 Pro VSTAra";
        auto result = loaded.backend->createFactory (loaded.araDescription (araClass));
        loaded.factory = result.factory;
        if (loaded.factory == nullptr)
            return;
        archiveId = loaded.factory->info().documentArchiveId;
        loaded.document = loaded.factory->createDocumentController (loaded.host.controllers(), { "Vexmora" });
        // The order of the files fixes the indexes used throughout: 0 is the Guide, 1 the first
        // Dub, 2 the second. All three start at 0.0 seconds, so render positions equal clip
        // positions.
        if (loaded.document == nullptr
            || ! buildModel (*loaded.document, loaded.host,
                             { fixture.folder / "guide.wav", fixture.folder / "dub.wav", fixture.folder / "dub2.wav" },
                             { 0.0, 0.0, 0.0 }, model))
            return;
        // The editor instance plays the Dub and shows everything; the Dub 2 instance plays Dub 2.
        for (int i = 0; i < 2; ++i)
        {
            loaded.instances.push_back (loaded.createInstance());
            if (loaded.instances.back() == nullptr)
                return;
        }
        // The first instance gets all roles because it serves as editor and also plays the first
        // Dub. The second one is given the playback role alone, so it has no editor view of its
        // own.
        auto bound = loaded.backend->bind (*loaded.instances[0], *loaded.document, roles::all, roles::all);
        extension = bound.extension;
        auto dub2Bound = loaded.backend->bind (*loaded.instances[1], *loaded.document, roles::all, roles::playbackRenderer);
        if (extension == nullptr || extension->playbackRenderer() == nullptr || extension->editorRenderer() == nullptr
            || dub2Bound.extension == nullptr || dub2Bound.extension->playbackRenderer() == nullptr)
            return;
        // Each playback renderer gets a single Dub region, so a render of an instance yields that
        // Dub and nothing mixed in. The editor renderer receives the three regions including the
        // Guide.
        extension->playbackRenderer()->addPlaybackRegion (model.regions[1]);
        for (auto region : model.regions)
            extension->editorRenderer()->addPlaybackRegion (region);
        dub2Bound.extension->playbackRenderer()->addPlaybackRegion (model.regions[2]);
        ready = true;
    }

    // This body runs before the loaded member is destroyed, so the model objects are removed while
    // their controller still exists. The null check covers tests that have ended the document
    // themselves.
    ~AlignedSession()
    {
        if (loaded.document != nullptr)
            destroyModel (*loaded.document, model);
    }

    // Front and back are the first and second Dub's instances because the constructor creates
    // exactly two. Both accessors need a session whose ready flag is true.
    juce::AudioPluginInstance& instance() { return *loaded.instances.front(); }
    juce::AudioPluginInstance& dub2Instance() { return *loaded.instances.back(); }

    // Captures the Guide first, then both Dubs in one selection on the lower lane. The renders are
    // expected to shift after both captures have been made.
    void captureGuideAndDubs()
    {
        captureLane (*loaded.backend, instance(), *extension, { model.regions[0] }, { model.sequences[0] }, 0);
        captureLane (*loaded.backend, instance(), *extension, { model.regions[1], model.regions[2] },
                     { model.sequences[1], model.sequences[2] }, 1);
    }

    Loaded loaded;
    TestModel model;
    PlugInExtension* extension = nullptr;
    std::string archiveId;
    bool ready = false;
};

// Expects output[t] to equal dub[t + lag], and silence once the clip has run out. With a lag of
// 1234, sample 0 is dub[1234], sample 22765 is dub[23999] and samples from 22766 on are zero. Both
// output channels are compared with the Dub's channel 0, bit for bit, so an interpolating shift
// would fail.
void expectAligned (const Channels& output, const Channels& dub, int lag)
{
    ASSERT_EQ (output.size(), 2u);
    for (auto& channel : output)
    {
        ASSERT_EQ (channel.size(), dub[0].size());
        for (std::size_t t = 0; t < channel.size(); ++t)
        {
            // Signed 64-bit arithmetic keeps a negative lag from wrapping round. A source position
            // before the clip counts as silence just as one after it does.
            const auto source = (std::int64_t) t + lag;
            const float expected = source >= 0 && source < (std::int64_t) dub[0].size() ? dub[0][(std::size_t) source] : 0.0f;
            ASSERT_EQ (channel[t], expected) << "sample " << t;
        }
    }
}

TEST (StandinAlignment, RendersTheDubUnchangedUntilCapturedThenShiftedByItsLag)
{
    for (auto* bundle : { "VocAlign6Pro", "VocAlign" })
    {
        SCOPED_TRACE (bundle);
        Fixture fixture;
        {
            // The session has a scope of its own so that instances, model and document are gone
            // before the module's live objects are counted. The fixture's files stay in place
            // until after that.
            AlignedSession session (bundle, fixture);
            ASSERT_TRUE (session.ready);
            // Rendering before the capture shows that the shift seen later comes from the capture
            // and not from the way the regions were placed.
            expectAligned (render (session.instance(), 0, clipLength, rate), fixture.dub, 0);
            expectAligned (render (session.dub2Instance(), 0, clipLength, rate), fixture.dub2, 0);

            session.captureGuideAndDubs();
            expectAligned (render (session.instance(), 0, clipLength, rate), fixture.dub, knownDelay);
            expectAligned (render (session.dub2Instance(), 0, clipLength, rate), fixture.dub2, secondDelay);
        }
        EXPECT_EQ (liveObjects (standinBundle (bundle)), 0);
    }
}

TEST (StandinAlignment, SessionDataRoundTripsThroughTheArchive)
{
    for (auto* bundle : { "VocAlign6Pro", "VocAlign" })
    {
        SCOPED_TRACE (bundle);
        Fixture fixture;
        std::vector<std::uint8_t> stored;
        {
            // This session ends before the next one is made, so the alignment found after the
            // restore can come from the stored bytes alone.
            AlignedSession session (bundle, fixture);
            ASSERT_TRUE (session.ready);
            session.captureGuideAndDubs();
            ASSERT_TRUE (storeArchive (*session.loaded.document, session.archiveId, stored));
            ASSERT_FALSE (stored.empty());
        }
        if (juce::String (bundle) == "VocAlign")
        {
            // The length 4 is given explicitly because the fourth byte is a zero, at which a
            // string made from the bare literal would stop.
            EXPECT_EQ (std::string (stored.begin(), stored.begin() + 4), std::string ("VA7\0", 4));
        }

        AlignedSession restored (bundle, fixture);
        ASSERT_TRUE (restored.ready);
        // A foreign archive id and malformed bytes must both be refused. The render after them
        // proves that neither attempt left a partial alignment behind.
        EXPECT_FALSE (restoreArchive (*restored.loaded.document, "another.archive.id", stored));
        EXPECT_FALSE (restoreArchive (*restored.loaded.document, restored.archiveId, { 'x', 0, 1 }));
        expectAligned (render (restored.instance(), 0, clipLength, rate), fixture.dub, 0);

        ASSERT_TRUE (restoreArchive (*restored.loaded.document, restored.archiveId, stored));
        expectAligned (render (restored.instance(), 0, clipLength, rate), fixture.dub, knownDelay);
        expectAligned (render (restored.dub2Instance(), 0, clipLength, rate), fixture.dub2, secondDelay);
    }
}

// Several Dubs render at once, one thread per Dub, each through its own instance of the module.
TEST (StandinAlignment, DubsRenderTogetherOnThreadsOfTheirOwn)
{
    Fixture fixture;
    {
        AlignedSession session ("VocAlign", fixture);
        ASSERT_TRUE (session.ready);
        session.captureGuideAndDubs();
        Channels dubOutput, dub2Output;
        {
            // Both renders are set up on the test's thread, and the threads do nothing but run
            // them. The scope ends them after the joins and before the session is torn down.
            OfflineRender dubRender (session.instance(), rate, 4096), dub2Render (session.dub2Instance(), rate, 4096);
            // Each thread writes its own output, and the outputs are compared after both joins, so
            // no lock is needed around them.
            std::thread dubThread ([&] { dubOutput = dubRender.run (0, clipLength); });
            std::thread dub2Thread ([&] { dub2Output = dub2Render.run (0, clipLength); });
            dubThread.join();
            dub2Thread.join();
        }
        expectAligned (dubOutput, fixture.dub, knownDelay);
        expectAligned (dub2Output, fixture.dub2, secondDelay);
    }
    EXPECT_EQ (liveObjects (standinBundle ("VocAlign")), 0);
}

// A later Dub captured on the Dub lane of the newer layout joins the Dub track: its selector
// already shows the Dub role, since no right-arrow step from "No assignment" reaches it for Dub 2.
TEST (StandinAlignment, ALaterDubCapturedOnTheDubLaneKeepsTheDubRole)
{
    Fixture fixture;
    {
        AlignedSession session ("VocAlign", fixture);
        ASSERT_TRUE (session.ready);
        auto& m = session.model;
        auto& backend = *session.loaded.backend;
        captureLane (backend, session.instance(), *session.extension, { m.regions[0] }, { m.sequences[0] }, 0);
        captureLane (backend, session.instance(), *session.extension, { m.regions[1] }, { m.sequences[1] }, 1);
        // Passing 0 skips the stepping loop in captureLane and goes straight to its final
        // comparison. The renders below then show that the second Dub was aligned and that the
        // first kept its alignment.
        captureLane (backend, session.instance(), *session.extension, { m.regions[2] }, { m.sequences[2] }, 1, 0);
        expectAligned (render (session.instance(), 0, clipLength, rate), fixture.dub, knownDelay);
        expectAligned (render (session.dub2Instance(), 0, clipLength, rate), fixture.dub2, secondDelay);
    }
    EXPECT_EQ (liveObjects (standinBundle ("VocAlign")), 0);
}

// Compresses text to a zlib stream, the format that inflated reads. The terminating zero is not
// included in the byte count, which matters because assignedTracks rejects a text that ends in
// one.
juce::MemoryBlock zlibText (const juce::String& text)
{
    juce::MemoryOutputStream out;
    {
        // The compressor writes its last bytes when it is destroyed. Without this inner scope the
        // block would be taken before the stream is complete.
        juce::GZIPCompressorOutputStream zip (out, 9);
        zip.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
    }
    return out.getMemoryBlock();
}

juce::MemoryBlock inflated (const std::uint8_t* data, std::size_t size)
{
    // The false means the bytes are read in place and not copied, so data has to stay valid for
    // the whole call.
    juce::MemoryInputStream in (data, size, false);
    // The first false leaves ownership of the input stream with this function. It is a local, so
    // the decompressor must not delete it.
    juce::GZIPDecompressorInputStream unzip (&in, false, juce::GZIPDecompressorInputStream::zlibFormat);
    juce::MemoryBlock result;
    unzip.readIntoMemoryBlock (result);
    return result;
}

// Writes the lowest byte first: 300 in a size of 8 becomes 2C 01 followed by six zero bytes. The
// size may be at most 8, since a shift by 64 bits or more is undefined.
void appendLittleEndian (std::vector<std::uint8_t>& bytes, std::uint64_t value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes.push_back ((std::uint8_t) (value >> (8 * i)));
}

// Session data as a host writes it for the newer alignment plug-in: the Guide track, one Dub
// track per Dub naming the Guide track, alignments, presets and link state, then the region map.
std::vector<std::uint8_t> hostSessionData (const std::vector<std::string>& modificationIds, double duration)
{
    const juce::String declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n";
    // Six decimals, so 24000 frames at 48000 come out as 0.500000. The same text is used for
    // region lengths and for the marker ends, which keeps them equal.
    const auto seconds = juce::String (duration, 6);
    const juce::String guideTrack = "6F1C2A00-0000-4000-8000-000000000001", guideRegion = "0a0000000000400080000000000000a1";
    juce::String tracks, alignments, regionMap;
    // The first id becomes the Guide and the rest become Dubs, so the caller's order decides the
    // roles.
    for (std::size_t i = 0; i < modificationIds.size(); ++i)
    {
        const auto n = juce::String ((int) i);
        const bool guide = i == 0;
        // The index is appended as the last digit of a fixed-width guid. That works for indexes 0
        // to 9; an eleventh id would make the guids one character too long. The Guide has
        // constants of its own because every Dub refers back to them.
        const auto trackGuid = guide ? guideTrack : "6F1C2A00-0000-4000-8000-00000000001" + n;
        const auto regionGuid = guide ? guideRegion : "0a00000000004000800000000000001" + n;
        const auto processGuid = "6F1C2A00-0000-4000-8000-00000000002" + n;
        const juce::String id (modificationIds[i]), name (guide ? "Guide" : "Dub " + n);
        // A Dub differs from the Guide in four ways: its region names the Guide region and a
        // process, it has process settings, and its role entry names the Guide track. The ids are
        // inserted without XML escaping, so they must not contain quotes, ampersands or angle
        // brackets.
        tracks << "<track guid=\"" << trackGuid << "\" name=\"" << name << "\" orderIndex=\"" << n
               << "\" roleAssignmentIsImmutable=\"0\" isCapturing=\"0\" isProcessing=\"0\" groupIndex=\"0\" autoTrackNumber=\""
               << juce::String ((int) i + 1) << "\"" << (guide ? " autoGuideNumber=\"1\"" : "") << "><regions><region guid=\""
               << regionGuid << "\" audioModificationId=\"" << id << "\" name=\"" << name << "\" start=\"0.000000\" duration=\""
               << seconds << "\" offset=\"0.0\" renderState=\"Original\" hasTrackRegion=\"1\""
               << (guide ? juce::String() : " alignedGuideRegionIds=\"" + guideRegion + "\" processGuid=\"" + processGuid + "\"")
               << "/></regions>"
               << (guide ? juce::String() : "<processSettings><timing matchTiming=\"1\" maxDifferenceMs=\"0.0\"/><pitch matchPitch=\"0\"/>"
                                            "<other formantShift=\"0\"/></processSettings>")
               << "<RoleAssignmentValue role=\"" << (guide ? "Guide" : "Dub") << "\""
               << (guide ? juce::String() : " guideTrackGuid=\"" + guideTrack + "\"")
               << " __propertyName__=\"roleAssignment\"/></track>";
        // Ties the Dub's process and region guids from the track above to the Guide region. Both
        // marker pairs run from 0 to the full duration, so the whole clip is aligned.
        if (! guide)
            alignments << "<alignment guid=\"0b00000000004000800000000000001" << n << "\" processGuid=\"" << processGuid
                       << "\" dubRegionGuid=\"" << regionGuid << "\" dubMarkerStart=\"0.0\" dubMarkerEnd=\"" << seconds
                       << "\"><guideMarker guideRegionGuid=\"" << guideRegion << "\" guideMarkerStart=\"0.0\" guideMarkerEnd=\""
                       << seconds << "\"/></alignment>";
        // The map has a line for the Guide as well as for the Dubs. It uses the same region guids
        // as the tracks, so the two parts agree on which modification a region belongs to.
        regionMap << "    <region guid=\"" << regionGuid << "\" audioModificationId=\"" << id << "\"/>\r\n";
    }
    // The next track number is one above those handed out: three ids use autoTrackNumber 1 to 3
    // and give 4 here.
    const auto part1 = zlibText (declaration + "<session formatVersion=\"1\" name=\"\" bypass=\"0\" isARA=\"1\" isAudioSuite=\"0\" "
                                               "nextTrackNumber=\""
                                 + juce::String ((int) modificationIds.size() + 1) + "\" nextGuideNumber=\"2\">"
                                                                                     "<tracks>"
                                 + tracks + "</tracks><alignments>" + alignments + "</alignments><presets/>"
                                                                                   "<synchroLink serverIsActive=\"0\" connectedClientCount=\"0\"/></session>\r\n");
    const auto part2 = zlibText (declaration + "<regionIdMap>\r\n  <regions>\r\n" + regionMap + "  </regions>\r\n</regionIdMap>\r\n");

    // Layout: a four-byte tag, the value 1 in four bytes, then each part as an eight-byte length
    // followed by its compressed bytes. The first part's length is therefore at offset 8 and its
    // data at offset 16, which is where assignedTracks looks.
    std::vector<std::uint8_t> blob { 'V', 'A', '7', 0 };
    appendLittleEndian (blob, 1, 4);
    for (auto* part : { &part1, &part2 })
    {
        appendLittleEndian (blob, part->getSize(), 8);
        auto* data = static_cast<const std::uint8_t*> (part->getData());
        blob.insert (blob.end(), data, data + part->getSize());
    }
    return blob;
}

// What a host reads back from stored session data: the Guide track's modification id, then the
// modification ids of the Dub tracks that name the Guide track, in track order.
std::vector<std::string> assignedTracks (const std::vector<std::uint8_t>& blob)
{
    // The 16 bytes cover the tag, the four-byte value and the first length. Failures are returned
    // as a text in the list, so the comparison in the test prints the reason instead of a bare
    // mismatch.
    if (blob.size() < 16 || std::memcmp (blob.data(), "VA7\0", 4) != 0)
        return { "not session data" };
    std::uint64_t length = 0;
    for (int i = 0; i < 8; ++i)
        length |= (std::uint64_t) blob[(std::size_t) (8 + i)] << (8 * i);
    // The subtraction cannot wrap because sizes below 16 have been turned away above. Comparing
    // this way round also avoids adding to a length that may be huge.
    if (length == 0 || length > blob.size() - 16)
        return { "bad part length" };
    // Reads the first part and leaves the region map after it alone, since the roles are held in
    // the session part.
    const auto text = inflated (blob.data() + 16, (std::size_t) length);
    if (text.getSize() == 0 || static_cast<const char*> (text.getData())[text.getSize() - 1] == 0)
        return { "part 1 empty or terminated" };
    const auto xml = juce::parseXML (text.toString());
    auto* tracks = xml != nullptr ? xml->getChildByName ("tracks") : nullptr;
    if (tracks == nullptr)
        return { "no tracks" };

    // Takes the modification id of the track's first region. A track without regions yields an
    // empty string, which still takes its place in the result.
    auto modificationOf = [] (juce::XmlElement& track) {
        auto* regions = track.getChildByName ("regions");
        auto* first = regions != nullptr ? regions->getFirstChildElement() : nullptr;
        return first != nullptr ? first->getStringAttribute ("audioModificationId").toStdString() : std::string();
    };
    auto roleOf = [] (juce::XmlElement& track, const char* attribute) {
        auto* role = track.getChildByName ("RoleAssignmentValue");
        return role != nullptr ? role->getStringAttribute (attribute) : juce::String();
    };
    juce::String guideGuid;
    // Starts with one empty entry for the Guide, so data without any assigned role gives a list
    // holding one empty string and not an empty list.
    std::vector<std::string> result { "" };
    // A first pass finds the Guide's guid before any Dub is compared with it, so a Dub listed
    // ahead of the Guide is still matched. If several tracks had the Guide role, the last would
    // count.
    for (auto* track : tracks->getChildIterator())
        if (roleOf (*track, "role") == "Guide")
        {
            guideGuid = track->getStringAttribute ("guid");
            result[0] = modificationOf (*track);
        }
    // The check for a non-empty guid matters: without a Guide, a Dub that names no Guide track
    // would otherwise match on two empty strings.
    for (auto* track : tracks->getChildIterator())
        if (roleOf (*track, "role") == "Dub" && guideGuid.isNotEmpty() && roleOf (*track, "guideTrackGuid") == guideGuid)
            result.push_back (modificationOf (*track));
    return result;
}

// The host hands the newer plug-in its roles as session data, and reads them back the same way.
TEST (StandinAlignment, TakesHostWrittenSessionDataAndStoresItBackInTheSameShape)
{
    Fixture fixture;
    {
        AlignedSession session ("VocAlign", fixture);
        ASSERT_TRUE (session.ready);
        auto& document = *session.loaded.document;
        std::vector<std::uint8_t> stored;
        ASSERT_TRUE (storeArchive (document, session.archiveId, stored));
        // Before any assignment the stored data must be readable yet hold no roles, so the ids
        // found later come from the restore.
        EXPECT_EQ (assignedTracks (stored), std::vector<std::string> { "" });

        // One list serves as input and as expected result, because hostSessionData makes the first
        // id the Guide and assignedTracks returns the Guide first and the Dubs in track order.
        const std::vector<std::string> ids { "mod-0", "mod-1", "mod-2" };
        ASSERT_TRUE (restoreArchive (document, session.archiveId, hostSessionData (ids, clipLength / rate)));
        expectAligned (render (session.instance(), 0, clipLength, rate), fixture.dub, knownDelay);
        expectAligned (render (session.dub2Instance(), 0, clipLength, rate), fixture.dub2, secondDelay);

        ASSERT_TRUE (storeArchive (document, session.archiveId, stored));
        EXPECT_EQ (assignedTracks (stored), ids);
        // The editor's role selectors show what the session data assigned.
        std::vector<std::string> roles;
        // Here the selectors are taken in the order the backend lists them, without a sort by
        // height, so the comparison below also depends on the upper lane being listed first.
        for (auto& control : session.loaded.backend->editorAutomation (session.instance())->controls())
            if (control.kind == "comboBox")
                roles.push_back (control.value);
        EXPECT_EQ (roles, (std::vector<std::string> { "Guide (Guide)", "Dub track (Guide)" }));
    }
    EXPECT_EQ (liveObjects (standinBundle ("VocAlign")), 0);
}

// The editors' Capture controls sit where the Capture automation measures them: the older
// layout by its button column, the newer by two "Capture" buttons and two role selectors.
TEST (StandinAlignment, EditorControlsSitWhereCaptureAutomationLooksForThem)
{
    for (auto* bundle : { "VocAlign6Pro", "VocAlign" })
    {
        SCOPED_TRACE (bundle);
        Loaded loaded (bundle);
        ASSERT_NE (loaded.description(), nullptr);
        loaded.instances.push_back (loaded.createInstance());
        auto* automation = loaded.backend->editorAutomation (*loaded.instances.back());
        ASSERT_NE (automation, nullptr);
        // No editor has been created yet, and the controls can be listed already but must be
        // reported as hidden.
        for (auto& c : automation->controls())
            EXPECT_FALSE (c.visible) << c.name;

        // Automation starts from the editor the host shows: its processor is the instance whose
        // controls are listed, and they are shown while that editor exists.
        std::unique_ptr<juce::AudioProcessorEditor> editor (loaded.instances.back()->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (editor->getAudioProcessor(), loaded.instances.back().get());
        const int W = automation->editorWidth(), H = automation->editorHeight();
        const auto controls = automation->controls();
        for (auto& c : controls)
            EXPECT_TRUE (c.visible && c.enabled) << c.name;
        auto inside = [W, H] (const AutomationControl& c) { return c.x >= 0 && c.y >= 0 && c.x + c.width <= W && c.y + c.height <= H; };
        auto byTop = [] (auto& a, auto& b) { return a.y < b.y; };

        if (juce::String (bundle) == "VocAlign6Pro")
        {
            // Picks the button column by shape and place alone, without names. In an editor 1000
            // wide a button qualifies if its left edge is at 100 or less, it is 30 to 250 wide,
            // and its width is 2.5 to 8 times its height.
            std::vector<AutomationControl> column;
            for (auto& c : controls)
            {
                const double aspect = (double) c.width / c.height, share = (double) c.width / W;
                if (c.kind == "button" && aspect >= 2.5 && aspect <= 8.0 && share >= 0.03 && share <= 0.25
                    && c.x <= W / 10 && inside (c))
                    column.push_back (c);
            }
            ASSERT_EQ (column.size(), 3u);
            std::sort (column.begin(), column.end(), byTop);
            // The left edges may differ by at most a fiftieth of the editor's width, which is 20
            // in an editor 1000 wide.
            for (auto& c : column)
                EXPECT_LE (std::abs (c.x - column[0].x), W / 50);
            EXPECT_LE (column[0].y + column[0].height, column[1].y);
            // The distance from the first to the second button must be more than twice that from
            // the second to the third. This uneven spacing tells the top button apart from the
            // lower pair.
            EXPECT_GT (column[1].y - column[0].y, 2 * (column[2].y - column[1].y));
            // The bottom button, not the middle one, has the id that follows the top button's:
            // 1001 at the top means 1002 at the bottom.
            EXPECT_EQ (column[2].id, column[0].id + 1);
            EXPECT_EQ (column[0].id, controlIdCaptureGuide);
            // The checks after this apply to the layout with named buttons and role selectors.
            continue;
        }

        std::vector<AutomationControl> captures, selectors;
        for (auto& c : controls)
        {
            if (c.kind == "button" && c.name == "Capture")
                captures.push_back (c);
            // Role selectors must lie wholly within the left third of the editor. A combo box
            // further right is not counted, so the size check below fails if a selector moves
            // there.
            if (c.kind == "comboBox" && c.x >= 0 && c.x + c.width <= W / 3 && c.y >= 0 && c.y + c.height <= H)
                selectors.push_back (c);
        }
        ASSERT_EQ (captures.size(), 2u);
        ASSERT_EQ (selectors.size(), 2u);
        std::sort (captures.begin(), captures.end(), byTop);
        std::sort (selectors.begin(), selectors.end(), byTop);
        for (auto& c : captures)
        {
            EXPECT_TRUE (inside (c));
            EXPECT_GE (c.width, W / 25);
            EXPECT_LE (c.width, W / 3);
            EXPECT_GE (c.height, 8);
            EXPECT_LE (c.height, H / 8);
            EXPECT_LE (c.x, W / 3);
        }
        EXPECT_LT (captures[0].y + captures[0].height, captures[1].y);
        EXPECT_GE (captures[1].y - captures[0].y, H / 10);
        // A selector may not start above its own lane's button. After the sort by height, this
        // keeps selector 0 with button 0 and selector 1 with button 1.
        EXPECT_GE (selectors[0].y, captures[0].y);
        EXPECT_GE (selectors[1].y, captures[1].y);
        EXPECT_EQ (selectors[0].value, "No assignment");
    }
}

//---------------------------------------------------------------------------------------------
TEST (StandinEditor, AnalysesItsSourceAndRendersTheEditedRegionAtThePlayHead)
{
    Fixture fixture;
    const double regionStart = 0.25; // seconds in playback time
    // 0.25 seconds at 48000 is 12000 frames, the position in playback time at which the region's
    // first sample is due.
    const auto startSamples = (std::int64_t) (regionStart * rate);
    {
        Loaded loaded ("StandinAraEditor");
        auto result = loaded.backend->createFactory (loaded.araDescription ("Stand-in ARA Editor"));
        ASSERT_NE (result.factory, nullptr) << result.error;
        loaded.factory = result.factory;
        loaded.document = loaded.factory->createDocumentController (loaded.host.controllers(), { "Vexmora" });
        ASSERT_NE (loaded.document, nullptr);
        TestModel model;
        ASSERT_TRUE (buildModel (*loaded.document, loaded.host, { fixture.folder / "guide.wav" }, { regionStart }, model));
        loaded.instances.push_back (loaded.createInstance());
        auto& instance = *loaded.instances.back();
        auto bound = loaded.backend->bind (instance, *loaded.document, roles::all, roles::all);
        ASSERT_NE (bound.extension, nullptr);
        ASSERT_NE (bound.extension->editorView(), nullptr);
        bound.extension->playbackRenderer()->addPlaybackRegion (model.regions[0]);

        const auto types = loaded.factory->info().analyzeableContentTypes;
        ASSERT_FALSE (types.empty());
        loaded.document->requestAudioSourceContentAnalysis (model.sources[0], types);
        bool everIncomplete = false;
        int polls = 0;
        // The analysis advances through notifyModelUpdates, so the test drives it by polling. The
        // limit of 20 keeps an analysis that does not finish from hanging the test, and the check
        // after the loop then fails. everIncomplete shows that the request really started work.
        while (loaded.document->isAudioSourceContentAnalysisIncomplete (model.sources[0], types[0]) && polls < 20)
        {
            everIncomplete = true;
            loaded.document->notifyModelUpdates();
            ++polls;
        }
        EXPECT_TRUE (everIncomplete);
        EXPECT_FALSE (loaded.document->isAudioSourceContentAnalysisIncomplete (model.sources[0], types[0]));
        ASSERT_GE (loaded.host.progress.size(), 2u);
        EXPECT_EQ (loaded.host.progress.front().first, AnalysisProgressState::started);
        EXPECT_EQ (loaded.host.progress.back().first, AnalysisProgressState::completed);
        // The progress values must rise strictly, so a repeated value fails as well as a falling
        // one.
        for (std::size_t i = 1; i < loaded.host.progress.size(); ++i)
            EXPECT_GT (loaded.host.progress[i].second, loaded.host.progress[i - 1].second);

        // The editor's gain, set as the editor's slider sets it: 0.25 of a 0..2 range.
        juce::AudioProcessorParameter* gain = nullptr;
        for (auto* parameter : instance.getParameters())
            if (parameter->getName (64) == "Gain")
                gain = parameter;
        ASSERT_NE (gain, nullptr);
        // Parameter values are normalised to 0..1, so 0.125 of a range of 2 sets a gain of 0.25,
        // the factor used in the expected samples.
        gain->setValue (0.125f);

        // Starts 6000 frames before the region, so one render covers the silence and the entry.
        // Output sample 0 has index 6000 - 12000 = -6000 and is silent, sample 6000 is the Guide's
        // first, and the last, 23999, is the Guide's 17999.
        const std::int64_t renderStart = 6000;
        const auto output = render (instance, renderStart, clipLength, rate);
        ASSERT_EQ (output.size(), 2u);
        for (auto& channel : output)
            for (std::size_t t = 0; t < channel.size(); ++t)
            {
                const auto index = renderStart + (std::int64_t) t - startSamples;
                const float expected = index >= 0 && index < clipLength ? fixture.guide[0][(std::size_t) index] * 0.25f : 0.0f;
                ASSERT_EQ (channel[t], expected) << "sample " << t;
            }

        // The editor's transport buttons ask the host's playback controller.
        auto* automation = loaded.backend->editorAutomation (instance);
        ASSERT_NE (automation, nullptr);
        // Presses every button without regard to its name. The counts below then require exactly
        // one play and one stop request in total.
        for (auto& control : automation->controls())
        {
            if (control.kind == "button")
            {
                EXPECT_TRUE (automation->press (control.id)) << control.name;
            }
        }
        EXPECT_EQ (loaded.host.playRequests.load(), 1);
        EXPECT_EQ (loaded.host.stopRequests.load(), 1);

        // The model has to go while the controller exists. The loaded object ends the controller
        // when this scope closes.
        destroyModel (*loaded.document, model);
    }
    EXPECT_EQ (liveObjects (standinBundle ("StandinAraEditor")), 0);
}

// A description may name the bundle folder (as a record rebuilt from the discovery cache does)
// or the module file inside it (as a scan on Windows does): an instance comes from either.
TEST (StandinModules, AnInstanceComesFromADescriptionNamingTheBundleOrItsModuleFile)
{
    Loaded loaded ("VocAlign");
    ASSERT_NE (loaded.description(), nullptr);
    const auto bundle = standinBundle ("VocAlign");
    std::vector<juce::File> names { bundle };
#if JUCE_WINDOWS
    // There a description may name the module file inside the bundle (a fresh scan's form); the
    // Linux format loads a bundle by its folder only, as every description there names it.
    names.push_back (resolveModuleFile (bundle.getFullPathName()));
#endif
    for (const auto& named : names)
    {
        SCOPED_TRACE (named.getFullPathName().toStdString());
        // Changes nothing but the path in a copy of the scanned description, so a failure can be
        // put down to the form of the path.
        auto description = *loaded.description();
        description.fileOrIdentifier = named.getFullPathName();
        juce::String error;
        EXPECT_NE (loaded.backend->createInstance (description, rate, 512, error), nullptr) << error;
    }
}

TEST (StandinModules, AnInstanceWhoseDocumentEndedRendersSilence)
{
    Fixture fixture;
    {
        AlignedSession session ("VocAlign6Pro", fixture);
        ASSERT_TRUE (session.ready);
        // Removes the model and then ends the document while both instances are still alive and
        // bound, which is the reverse of the usual teardown.
        destroyModel (*session.loaded.document, session.model);
        session.loaded.document->destroyDocumentController();
        // Null tells the destructors of AlignedSession and Loaded that model and document are
        // already gone. Without it both would use the ended controller.
        session.loaded.document = nullptr;
        for (auto& channel : render (session.instance(), 0, 2048, rate))
            for (auto sample : channel)
                ASSERT_EQ (sample, 0.0f);
    }
    EXPECT_EQ (liveObjects (standinBundle ("VocAlign6Pro")), 0);
}

TEST (StandinModules, RefuseBindingToADocumentOfAnotherModuleOrWithUnknownRoles)
{
    Loaded owner ("VocAlign6Pro");
    owner.factory = owner.backend->createFactory (owner.araDescription ("VocAlign 6 Pro VSTAra")).factory;
    ASSERT_NE (owner.factory, nullptr);
    owner.document = owner.factory->createDocumentController (owner.host.controllers(), { "Vexmora" });
    ASSERT_NE (owner.document, nullptr);

    Loaded other ("VocAlign");
    other.instances.push_back (other.createInstance());
    ASSERT_NE (other.instances.back(), nullptr);
    // Both sides are valid taken alone. The instance comes from one module and the document from
    // another, and that combination must be refused.
    EXPECT_EQ (other.backend->bind (*other.instances.back(), *owner.document, roles::all, roles::all).failure,
               BindFailure::refused);

    owner.instances.push_back (owner.createInstance());
    auto& instance = *owner.instances.back();
    // The third argument lists the roles the host knows and the fourth the roles it assigns. Here
    // more are assigned than known, which must be refused.
    EXPECT_EQ (owner.backend->bind (instance, *owner.document, roles::playbackRenderer, roles::all).failure,
               BindFailure::refused);
    // The same instance binds successfully after the refusal above, so a refused attempt must not
    // use the instance up. The roles that were not assigned then give null pointers.
    auto bound = owner.backend->bind (instance, *owner.document, roles::all, roles::editorView);
    ASSERT_EQ (bound.failure, BindFailure::none);
    EXPECT_EQ (bound.extension->playbackRenderer(), nullptr);
    EXPECT_EQ (bound.extension->editorRenderer(), nullptr);
    EXPECT_NE (bound.extension->editorView(), nullptr);
    // An instance can be bound once. A second attempt is refused even though its roles and
    // document are valid.
    EXPECT_EQ (owner.backend->bind (instance, *owner.document, roles::all, roles::all).failure, BindFailure::refused);
}

//---------------------------------------------------------------------------------------------
enum class Stage
{
    // Stands for a run in which no step failed. The other values follow the order in which
    // runSession takes its steps.
    none,
    factory,
    document,
    editorInstance,
    dubInstance, // the second live instance of the module
    bind,
    playbackRenderer,
    editorView,
    analysis,
    archive,
};

// Runs the steps an engine takes, in order, and reports the first that failed.
Stage runSession (Loaded&& loaded, const char* araClass, const Fixture& fixture)
{
    if (loaded.description() == nullptr)
        return Stage::factory;
    auto result = loaded.backend->createFactory (loaded.araDescription (araClass));
    // A missing factory has to come with an error text. If the text is empty this reports none, so
    // a test that expects the factory stage fails and the silent failure is noticed.
    if (result.factory == nullptr)
        return result.error.isEmpty() ? Stage::none : Stage::factory;
    loaded.factory = result.factory;

    loaded.document = loaded.factory->createDocumentController (loaded.host.controllers(), { "Vexmora" });
    if (loaded.document == nullptr)
        return Stage::document;
    TestModel model;
    buildModel (*loaded.document, loaded.host, { fixture.folder / "guide.wav", fixture.folder / "dub.wav" }, { 0.0, 0.0 }, model);
    // Destroys the model on each of the returns below. It is a local, so it runs before the
    // caller's temporary Loaded ends the document controller.
    struct ModelGuard
    {
        ~ModelGuard() { destroyModel (document, model); }
        DocumentController& document;
        TestModel& model;
    } guard { *loaded.document, model };

    loaded.instances.push_back (loaded.createInstance());
    if (loaded.instances.back() == nullptr)
        return Stage::editorInstance;
    // The second instance is made before anything is bound, so a switch that fails instance 2 is
    // reported as its own stage and not as a bind failure.
    loaded.instances.push_back (loaded.createInstance());
    if (loaded.instances.back() == nullptr)
        return Stage::dubInstance;

    auto bound = loaded.backend->bind (*loaded.instances.front(), *loaded.document, roles::all, roles::all);
    if (bound.failure != BindFailure::none)
        return Stage::bind;
    // A single missing role is reported by its own stage, which is why the renderer and the view
    // are checked one after the other and not together.
    if (bound.extension->playbackRenderer() == nullptr)
        return Stage::playbackRenderer;
    if (bound.extension->editorView() == nullptr)
        return Stage::editorView;

    const auto types = loaded.factory->info().analyzeableContentTypes;
    // A plug-in that offers no content types skips this step, so the analysis stage can be reached
    // only by one that lists at least one.
    if (! types.empty())
    {
        loaded.document->requestAudioSourceContentAnalysis (model.sources[0], types);
        // Polls a fixed 20 times, whether or not the analysis finishes sooner. One that does not
        // complete is then reported instead of blocking the run.
        for (int poll = 0; poll < 20; ++poll)
            loaded.document->notifyModelUpdates();
        if (loaded.document->isAudioSourceContentAnalysisIncomplete (model.sources[0], types[0]))
            return Stage::analysis;
    }

    std::vector<std::uint8_t> stored;
    const auto archiveId = loaded.factory->info().documentArchiveId;
    // Restores the bytes just stored into the same document. A refusal in either direction counts
    // as the archive stage.
    if (! storeArchive (*loaded.document, archiveId, stored) || ! restoreArchive (*loaded.document, archiveId, stored))
        return Stage::archive;
    return Stage::none;
}

struct SwitchCase
{
    const char* switches;
    const char* bundle;
    const char* araClass;
    Stage failsAt;
};

TEST (StandinFailureSwitches, EachFailsItsStepAndLeavesNoObjectAlive)
{
    const SwitchCase cases[] = {
        { "", "VocAlign6Pro", "VocAlign 6 Pro VSTAra", Stage::none },
        { "", "VocAlign", "VocAlign", Stage::none },
        { "", "StandinAraEditor", "Stand-in ARA Editor", Stage::none },
        { "noFactory", "VocAlign", "VocAlign", Stage::factory },
        { "noDocumentController", "VocAlign6Pro", "VocAlign 6 Pro VSTAra", Stage::document },
        { "failInstance=2", "VocAlign", "VocAlign", Stage::dubInstance },
        { "refuseBind", "VocAlign6Pro", "VocAlign 6 Pro VSTAra", Stage::bind },
        { "noPlaybackRenderer", "StandinAraEditor", "Stand-in ARA Editor", Stage::playbackRenderer },
        { "noEditorView", "VocAlign", "VocAlign", Stage::editorView },
        { "analysisNeverCompletes", "StandinAraEditor", "Stand-in ARA Editor", Stage::analysis },
        { "refuseArchive", "VocAlign", "VocAlign", Stage::archive },
    };
    Fixture fixture;
    for (auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.bundle) + " with \"" + c.switches + "\"");
        {
            // The switches stay set for the whole run, including the destruction of the temporary
            // Loaded at the end of the next statement. They are lifted before the live objects are
            // counted.
            ScopedFailures failures (c.switches);
            EXPECT_EQ (runSession (Loaded (c.bundle), c.araClass, fixture), c.failsAt);
        }
        EXPECT_EQ (liveObjects (standinBundle (c.bundle)), 0);
    }
}

//---------------------------------------------------------------------------------------------
TEST (FakeBackend, FailsEachSwitchedStepAndLeavesNoObjectAlive)
{
    // The switches are filled by position, so these rows depend on the field order of
    // FailureSwitches. The third field is the number of the instance that fails, with 0 for none:
    // the fourth row lets factory, document and first instance succeed and fails the second.
    const std::pair<vexmora::platform::ara::plugin::FailureSwitches, Stage> cases[] = {
        { {}, Stage::none },
        { { true }, Stage::factory },
        { { false, true }, Stage::document },
        { { false, false, 2 }, Stage::dubInstance },
        { { false, false, 0, true }, Stage::bind },
        { { false, false, 0, false, true }, Stage::playbackRenderer },
        { { false, false, 0, false, false, true }, Stage::editorView },
        { { false, false, 0, false, false, false, true }, Stage::analysis },
        { { false, false, 0, false, false, false, false, true }, Stage::archive },
    };
    Fixture fixture;
    FakePluginOptions options;
    // Without a content type runSession would skip the analysis, and the row for that stage would
    // report none.
    options.factoryInfo.analyzeableContentTypes = { ContentType::notes };
    for (auto& [switches, stage] : cases)
    {
        // Shows the stage as its number in the enumeration: dubInstance, for example, appears as
        // 4.
        SCOPED_TRACE ((int) stage);
        FakeBackend fake (options);
        fake.setSwitches (switches);
        // The temporary Loaded borrows the fake and is destroyed at the end of this statement, so
        // the two counts below see the state after the teardown.
        EXPECT_EQ (runSession (Loaded (fake, options.fileOrIdentifier), options.araClassName.c_str(), fixture), stage);
        EXPECT_EQ (fake.liveInstances(), 0);
        EXPECT_EQ (fake.liveDocuments(), 0);
    }
}

TEST (FakeBackend, RendersEachRegionAsItIsTimesTheGainAndKeepsArchiveBytes)
{
    Fixture fixture;
    FakePluginOptions options;
    FakeBackend fake (options);
    fake.setGain (0.5f);
    Loaded loaded (fake, options.fileOrIdentifier);
    ASSERT_NE (loaded.description(), nullptr);
    auto result = fake.createFactory (loaded.araDescription (options.araClassName));
    ASSERT_NE (result.factory, nullptr) << result.error;
    loaded.factory = result.factory;
    loaded.document = loaded.factory->createDocumentController (loaded.host.controllers(), { "Vexmora" });
    ASSERT_NE (loaded.document, nullptr);
    TestModel model;
    ASSERT_TRUE (buildModel (*loaded.document, loaded.host, { fixture.folder / "guide.wav", fixture.folder / "dub.wav" },
                             { 0.0, 0.1 }, model));
    loaded.instances.push_back (loaded.createInstance());
    auto bound = fake.bind (*loaded.instances.back(), *loaded.document, roles::all, roles::playbackRenderer);
    ASSERT_NE (bound.extension, nullptr);
    EXPECT_EQ (bound.extension->editorView(), nullptr); // not an assigned role
    // Adds the Dub's region and not the Guide's, so the Guide must not be heard in the output.
    bound.extension->playbackRenderer()->addPlaybackRegion (model.regions[1]);

    const auto output = render (*loaded.instances.back(), 0, clipLength, rate);
    // The Dub starts at 0.1 seconds, which is frame 4800. Output sample 4800 is the Dub's first at
    // half gain. The last output sample reaches index 19199, so the expected value needs no check
    // against the end of the clip.
    const auto dubStart = (std::int64_t) (0.1 * rate);
    for (auto& channel : output)
        for (std::size_t t = 0; t < channel.size(); ++t)
        {
            const auto index = (std::int64_t) t - dubStart;
            ASSERT_EQ (channel[t], index >= 0 ? fixture.dub[0][(std::size_t) index] * 0.5f : 0.0f) << "sample " << t;
        }

    // These bytes carry the tag but no valid session after it. The fake is expected to return them
    // unchanged, without parsing them.
    const std::vector<std::uint8_t> blob { 'V', 'A', '7', 0, 1, 2, 3 };
    const auto archiveId = loaded.factory->info().documentArchiveId;
    ASSERT_TRUE (restoreArchive (*loaded.document, archiveId, blob));
    std::vector<std::uint8_t> stored;
    ASSERT_TRUE (storeArchive (*loaded.document, archiveId, stored));
    EXPECT_EQ (stored, blob);

    // A host that destroys a source before its region leaves the instance playing silence.
    loaded.document->beginEditing();
    // The source goes while its region is still assigned to the instance's renderer, which must
    // then play silence and not read from the removed source.
    loaded.document->destroyAudioSource (model.sources[1]);
    loaded.document->endEditing();
    for (auto& channel : render (*loaded.instances.back(), 0, clipLength, rate))
        for (auto sample : channel)
            ASSERT_EQ (sample, 0.0f);
    // Drops the entries that went with the source, so destroyModel does not destroy them a second
    // time. The Guide's entries stay at index 0.
    model.regions.erase (model.regions.begin() + 1);
    model.modifications.erase (model.modifications.begin() + 1);
    model.sources.erase (model.sources.begin() + 1);
    destroyModel (*loaded.document, model);
}
} // namespace

namespace
{
TEST (FakeBackend, ASourceClaimingMoreAudioThanCanBeHeldIsNeverRead)
{
    Fixture fixture;
    FakePluginOptions options;
    FakeBackend fake (options);
    Loaded loaded (fake, options.fileOrIdentifier);
    loaded.factory = fake.createFactory (loaded.araDescription (options.araClassName)).factory;
    ASSERT_NE (loaded.factory, nullptr);
    loaded.document = loaded.factory->createDocumentController (loaded.host.controllers(), { "Vexmora" });
    ASSERT_NE (loaded.document, nullptr);
    auto* file = loaded.host.openSource (fixture.folder / "guide.wav");
    ASSERT_NE (file, nullptr);

    auto& document = *loaded.document;
    document.beginEditing();
    // Claims 2^40 frames in two channels, about 8 TiB as 32-bit floats, while the file behind it
    // holds 24000. The cast comes before the shift because shifting a plain int by 40 is
    // undefined.
    const auto source = document.createAudioSource (toRef<AudioSourceHostRef> (file),
                                                    { "huge", "huge", std::int64_t (1) << 40, rate, 2, false });
    const auto modification = document.createAudioModification (source, {}, { {}, "huge-mod" });
    PlaybackRegionProperties properties;
    // Both durations are set to one second, longer than the 4096 frames rendered below, so the
    // silence is not owed to a region that is too short.
    properties.durationInModificationTime = properties.durationInPlaybackTime = 1.0;
    const auto region = document.createPlaybackRegion (modification, {}, properties);
    document.endEditing();
    // Access is granted as for an ordinary source, so the refusal to read has to come from the
    // claimed size.
    document.enableAudioSourceSamplesAccess (source, true);

    loaded.instances.push_back (loaded.createInstance());
    auto bound = fake.bind (*loaded.instances.back(), document, roles::all, roles::all);
    ASSERT_NE (bound.extension, nullptr);
    bound.extension->playbackRenderer()->addPlaybackRegion (region);
    for (auto& channel : render (*loaded.instances.back(), 0, 4096, rate))
        for (auto sample : channel)
            ASSERT_EQ (sample, 0.0f);
    // Confirms that no reader is left open on the host side after the render, in addition to the
    // silent output.
    EXPECT_EQ (loaded.host.openReaders(), 0);

    document.beginEditing();
    document.destroyAudioSource (source); // takes its modification and region with it
    document.endEditing();
}
} // namespace
