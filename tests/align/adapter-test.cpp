// The engine's states and refusals over an in-process fake plug-in.

#include "align/align-test-support.h"
#include "standins/ara-document/ara-fake-backend.h"
#include "storage/wav-writer.h"

#include <gtest/gtest.h>

namespace vexmora::test::align
{
namespace
{
using vexmora::records::IntegrationCompatibility;
using vexmora::records::IntegrationState;

// The set-up that most adapter tests start from: a temporary folder with two plug-in files and
// four clips, and an adapter that owns a fake back end. The constructor opens no session. A test
// first selects an integration with record(), then calls prepare(), since a prepare without a
// selection is refused.
struct FakeEngine
{
    explicit FakeEngine (int editorWidth = 0, int editorHeight = 0)
    {
        // Both files have to exist, because a missing code file is refused before a factory is
        // asked for. The fake is told of the first only, so OtherPlugin.vst3 passes as a file but
        // yields no factory.
        writeText (folder / "FakeAraPlugin.vst3", "module");
        writeText (folder / "OtherPlugin.vst3", "module");
        ara::FakePluginOptions options;
        options.fileOrIdentifier = (folder / "FakeAraPlugin.vst3").getFullPathName();
        options.editorWidth = editorWidth;
        options.editorHeight = editorHeight;
        auto owned = std::make_unique<ara::FakeBackend> (options);
        // The raw pointer is taken before the move, which leaves owned empty. The adapter then
        // owns the back end, so backend may be used only while the adapter lives.
        backend = owned.get();
        adapter = std::make_unique<VocAlignAdapter> (std::move (owned));
        // Each clip is 4800 samples at 48000 Hz, or 0.1 s, in two channels. clip-0 serves as the
        // Guide and clip-1 to clip-3 as Dubs 1 to 3, so a clip's number is also its Dub's number.
        for (int n = 0; n < 4; ++n)
            writeWav (folder / ("clip-" + juce::String (n) + ".wav"), noise (4800, n + 1, 2), 48000.0, 24);
    }

    // As it stands the record passes selectIntegration, so a test that expects a refusal can
    // change just the field it is about. The default id is the one that takes session data and
    // renders paced.
    discovery::DiscoveryRecord record (const char* id = vocAlign7IntegrationId, const juce::String& file = "FakeAraPlugin.vst3")
    {
        discovery::DiscoveryRecord r;
        r.description.name = "Fake ARA Plug-in";
        r.description.fileOrIdentifier = (folder / file).getFullPathName();
        r.araCapable = true;
        r.integrationId = id;
        r.state = IntegrationState::supported;
        r.compatibility = IntegrationCompatibility::compatible;
        r.qualifiedVersion = "7.0.11";
        return r;
    }

    // extraDubs counts the Dubs beyond the first, so 2 makes a session of three: clip-1, then
    // clip-2 and clip-3. Two is the most the fixture has clips for.
    bool prepare (int extraDubs, double rate, juce::String& error)
    {
        juce::Array<juce::File> extras;
        for (int n = 0; n < extraDubs; ++n)
            extras.add (folder / ("clip-" + juce::String (2 + n) + ".wav"));
        return adapter->prepareSession (folder / "clip-0.wav", folder / "clip-1.wav", extras, rate, error);
    }

    TempFolder folder;
    ara::FakeBackend* backend = nullptr;
    std::unique_ptr<VocAlignAdapter> adapter;
};

// One row of the selection test: the fields laid over a good record, and whether the adapter
// should take the result.
struct Selection
{
    const char* name;
    bool araCapable;
    const char* id;
    IntegrationState state;
    IntegrationCompatibility compatibility;
    const char* version;
    bool accepted;
    friend void PrintTo (const Selection& s, std::ostream* out) { *out << s.name; }
};

class SelectingAnIntegration : public testing::TestWithParam<Selection>
{};

TEST_P (SelectingAnIntegration, TakesOnlyAQualifiedVocAlign)
{
    FakeEngine e;
    const auto p = GetParam();
    auto r = e.record (p.id);
    r.araCapable = p.araCapable;
    r.state = p.state;
    r.compatibility = p.compatibility;
    r.qualifiedVersion = p.version;
    juce::String error;
    EXPECT_EQ (p.accepted, e.adapter->selectIntegration (r, error));
    EXPECT_EQ (p.accepted ? juce::String() : juce::String ("Only an installed VocAlign integration can be selected."), error);
    EXPECT_EQ (p.accepted, e.adapter->hasIntegration());
}

// SupportedDegraded, NotAra and NoVersion each differ from the first row in a single field, so
// each shows that this field alone is enough for a refusal. OtherProduct has a foreign id with the
// states in order. The three accepted rows cover three different integration ids.
INSTANTIATE_TEST_SUITE_P (
    Records, SelectingAnIntegration,
    testing::Values (Selection { "SupportedCompatible", true, vocAlign7IntegrationId, IntegrationState::supported, IntegrationCompatibility::compatible, "7.0.11", true },
                     Selection { "ReadyCompatibleOlder", true, vocAlignStandardIntegrationId, IntegrationState::ready, IntegrationCompatibility::compatible, "6.1", true },
                     Selection { "UnsupportedVersionRejected", true, vocAlignProIntegrationId, IntegrationState::unsupportedVersion, IntegrationCompatibility::rejected, "5.0", true },
                     Selection { "SupportedDegraded", true, vocAlign7IntegrationId, IntegrationState::supported, IntegrationCompatibility::degraded, "7.0.11", false },
                     Selection { "NotAra", false, vocAlign7IntegrationId, IntegrationState::supported, IntegrationCompatibility::compatible, "7.0.11", false },
                     Selection { "NoVersion", true, vocAlign7IntegrationId, IntegrationState::supported, IntegrationCompatibility::compatible, "", false },
                     Selection { "OtherProduct", true, "integration.other.vst3", IntegrationState::supported, IntegrationCompatibility::compatible, "1.0", false }),
    [] (const testing::TestParamInfo<Selection>& testCase) { return std::string (testCase.param.name); });

TEST (VocAlignAdapter, BuildsReusesAndTearsDownASessionLeavingNoObjectAlive)
{
    FakeEngine e;
    juce::String error;
    ASSERT_TRUE (e.adapter->selectIntegration (e.record(), error));
    const auto selected = e.adapter->lastMessage();
    EXPECT_TRUE (e.adapter->selectIntegration (e.record(), error)); // the same again changes nothing
    EXPECT_EQ (selected, e.adapter->lastMessage());

    ASSERT_TRUE (e.prepare (1, 48000.0, error)) << error;
    EXPECT_EQ (juce::String ("ready for 2 Dubs"), e.adapter->describeReadiness());
    EXPECT_EQ (2, e.adapter->dubCount());
    EXPECT_EQ (24, e.adapter->sourceBitDepth());
    auto* instance = e.adapter->pluginInstance();

    // The rate may differ by a fraction of a hertz: 48000.4 against 48000 still fits, while 44100
    // does not. The second argument counts extra Dubs as prepare does, so 1 matches the open
    // session of two Dubs and 2 does not.
    EXPECT_TRUE (e.adapter->canReuseSession (48000.4, 1));
    EXPECT_FALSE (e.adapter->canReuseSession (44100.0, 1));
    EXPECT_FALSE (e.adapter->canReuseSession (48000.0, 2));
    ASSERT_TRUE (e.prepare (1, 48000.4, error)) << error;
    EXPECT_EQ (instance, e.adapter->pluginInstance()); // reused, not rebuilt
    // Two Dubs show two live instances here, where the one-Dub session of a later test shows one.
    // A rebuild that left the old session behind would raise the count.
    EXPECT_EQ (2, e.backend->liveInstances());

    // Another plug-in file is refused while the session is open.
    EXPECT_FALSE (e.adapter->selectIntegration (e.record (vocAlign7IntegrationId, "OtherPlugin.vst3"), error));
    EXPECT_EQ (juce::String ("Integration change rejected while the current ALIGN session is active."), error);

    // Releasing the sources drops the Dubs but keeps the ARA document and the plug-in instance, so
    // the prepare that follows finds the same instance again.
    e.adapter->releaseSources();
    EXPECT_FALSE (e.adapter->isSessionReady());
    EXPECT_TRUE (e.adapter->hasAraDocument());
    EXPECT_EQ (0, e.adapter->dubCount());
    ASSERT_TRUE (e.prepare (1, 48000.0, error)) << error;
    EXPECT_EQ (instance, e.adapter->pluginInstance());

    // resetSession goes further than releaseSources and takes down the instances and the document
    // too.
    e.adapter->resetSession();
    EXPECT_EQ (0, e.backend->liveInstances());
    EXPECT_EQ (0, e.backend->liveDocuments());
    EXPECT_EQ (juce::String ("no plug-in instance"), e.adapter->describeReadiness());
    e.adapter->shutdown();
    EXPECT_FALSE (e.adapter->hasIntegration());
}

// Every prepare here is refused before a plug-in instance is made, which the count at the end
// confirms. Where two reasons hold at once, the message shows which check comes first.
TEST (VocAlignAdapter, RefusesMoreDubsOfAnotherIntegrationAndMissingFiles)
{
    FakeEngine e;
    juce::String error;
    EXPECT_FALSE (e.prepare (0, 48000.0, error));
    EXPECT_EQ (juce::String ("No qualified ALIGN integration is selected."), error);
    // Two reasons hold here, no integration and a second Dub. The one reported is the number of
    // Dubs, so that check runs before the one for a missing selection.
    EXPECT_FALSE (e.prepare (1, 48000.0, error));
    EXPECT_EQ (juce::String ("Only VocAlign 6 and 7 align more than one Dub at a time."), error);
    ASSERT_TRUE (e.adapter->selectIntegration (e.record(), error));
    // The first Dub is Dub 1 and the extras are counted on from 2, so none.wav, the second extra,
    // is named as Dub 3. clip-2.wav exists and passes.
    EXPECT_FALSE (e.adapter->prepareSession (e.folder / "clip-0.wav", e.folder / "clip-1.wav", { e.folder / "clip-2.wav", e.folder / "none.wav" },
                                             48000.0, error));
    EXPECT_EQ (juce::String ("The audio file for Dub 3 is not ready."), error);
    EXPECT_FALSE (e.prepare (0, 0.0, error));
    EXPECT_EQ (juce::String ("A valid Live sample rate is required before loading ALIGN."), error);
    EXPECT_EQ (0, e.backend->liveInstances());
}

// A reused session whose clips do not load while the plug-in's editor is still made: the
// instance the editor belongs to stays until the editor's owner has deleted it, and only then is
// a fresh session built.
TEST (VocAlignAdapter, AFailedReuseKeepsTheInstanceWhoseEditorIsStillMade)
{
    FakeEngine e (400, 300);
    juce::String error;
    ASSERT_TRUE (e.adapter->selectIntegration (e.record(), error));
    ASSERT_TRUE (e.prepare (0, 48000.0, error)) << error;
    auto* instance = e.adapter->pluginInstance();
    // The test owns the editor, as a window would, and has to delete it before the instance it
    // belongs to.
    std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);

    // The open session still suits the rate and the number of Dubs, so the next prepare tries to
    // reuse it and fails only when it loads the Guide.
    writeText (e.folder / "clip-0.wav", "not audio");
    EXPECT_FALSE (e.prepare (0, 48000.0, error));
    EXPECT_TRUE (error.startsWith ("Reusing the open VocAlign session failed (")) << error;
    // Only the addresses are compared, as instance may no longer be valid at this point. FAIL
    // returns from the test, so the lines below can rely on the instance.
    if (instance != e.adapter->pluginInstance())
    {
        (void) editor.release(); // its processor is gone: deleting it now would crash
        FAIL() << "the instance was destroyed while its editor was still made";
    }
    EXPECT_EQ (editor.get(), instance->getActiveEditor());
    EXPECT_EQ (1, e.backend->liveInstances());

    editor.reset(); // as the window deletes it
    writeWav (e.folder / "clip-0.wav", noise (4800, 1, 2), 48000.0, 24);
    EXPECT_TRUE (e.prepare (0, 48000.0, error)) << error;
    writeText (e.folder / "clip-0.wav", "not audio");
    EXPECT_FALSE (e.prepare (0, 48000.0, error)); // without an editor: a fresh session, which fails too
    // Without the prefix about reusing the session, the error comes from the fresh attempt.
    EXPECT_EQ (juce::String ("Could not load guide and dub audio files."), error);
    e.adapter->resetSession();
    EXPECT_EQ (0, e.backend->liveInstances());
}

// A factory can outlive a failed prepare. The test leaves one made from FakeAraPlugin.vst3,
// selects another file, and expects the next prepare to ask for a factory of that file rather than
// go on with the one at hand.
TEST (VocAlignAdapter, AFactoryOfAnotherPluginFileIsNeverReused)
{
    FakeEngine e;
    juce::String error;
    ASSERT_TRUE (e.adapter->selectIntegration (e.record(), error));
    ara::plugin::FailureSwitches noDocument;
    noDocument.noDocumentController = true;
    e.backend->setSwitches (noDocument);
    EXPECT_FALSE (e.prepare (0, 48000.0, error));
    EXPECT_EQ (juce::String ("Plugin did not create an ARA document controller."), error);
    ASSERT_TRUE (e.adapter->pluginHost().hasFactory()); // the factory stays, no document, no instance

    ASSERT_TRUE (e.adapter->selectIntegration (e.record (vocAlign7IntegrationId, "OtherPlugin.vst3"), error)) << error;
    // The switches are cleared so that nothing but the other file can make the next prepare fail.
    // Had the old factory been used, a document would now be created.
    e.backend->setSwitches ({});
    EXPECT_FALSE (e.prepare (0, 48000.0, error));
    EXPECT_TRUE (error.startsWith ("The selected integration could not create an ARA factory.\n")) << error;
    EXPECT_EQ (0, e.backend->liveDocuments());
}

// A group may name a Dub only once. If one is named twice, the whole group is refused: every
// request gets a failed result, even one for a Dub that was named once.
TEST (VocAlignAdapter, RendersOfTheSameDubTogetherAreRefused)
{
    FakeEngine e;
    juce::String error;
    ASSERT_TRUE (e.adapter->selectIntegration (e.record (vocAlignProIntegrationId), error));
    ASSERT_TRUE (e.prepare (2, 48000.0, error)) << error;
    const auto out = [&] (const char* name) { return e.folder / name; };
    // The second group asks for 0 and 1 and is refused as well, so 0 counts as the first Dub here.
    // In the third only Dub 3 is doubled, yet the request for Dub 2 fails with it.
    for (auto requests : { std::vector<AlignmentEngineAdapter::DubRenderRequest> { { 1, out ("a.wav") }, { 1, out ("b.wav") } },
                           std::vector<AlignmentEngineAdapter::DubRenderRequest> { { 0, out ("a.wav") }, { 1, out ("b.wav") } },
                           std::vector<AlignmentEngineAdapter::DubRenderRequest> { { 2, out ("a.wav") }, { 3, out ("b.wav") }, { 3, out ("c.wav") } } })
    {
        const auto results = e.adapter->renderDubsTogether (requests, 24);
        ASSERT_EQ (requests.size(), results.size());
        for (auto& result : results)
        {
            EXPECT_FALSE (result.ok);
            EXPECT_TRUE (result.message.contains ("was asked for twice")) << result.message;
        }
        EXPECT_FALSE (out ("a.wav").exists());
    }
    // A caller must therefore look at the size of the results before reading them: a group of one
    // gives back none, rather than one failure.
    EXPECT_TRUE (e.adapter->renderDubsTogether ({ { 1, out ("one.wav") } }, 24).empty()); // one request is not "together"

    const auto results = e.adapter->renderDubsTogether ({ { 1, out ("1.wav") }, { 3, out ("3.wav") } }, 24);
    ASSERT_EQ (2u, results.size());
    EXPECT_TRUE (results[0].ok && results[1].ok) << results[0].message << results[1].message;
    // -120 dB is a largest difference of 0.000001, well above the step of a 24-bit file at about
    // 0.00000012. differenceDb gives 0 for unequal lengths or channel counts, so the check covers
    // those too.
    EXPECT_LT (differenceDb (readWav (e.folder / "clip-3.wav"), readWav (out ("3.wav"))), -120.0); // the fake renders as it is
}

// After the stopped render the same session renders the same Dub to the same path with the default
// limits, which shows that stopping leaves the session fit for use.
TEST (VocAlignAdapter, ARenderOverItsTimeLimitIsStoppedAndReportedWithoutAFile)
{
    FakeEngine e;
    juce::String error;
    ASSERT_TRUE (e.adapter->selectIntegration (e.record(), error)); // the newer plug-in renders paced
    // A Dub long enough that its paced render cannot end before the wait for it begins.
    writeWav (e.folder / "clip-1.wav", noise (480000, 2, 2), 48000.0, 24);
    // The long clip is written before this call, since the session loads its audio here. 480000
    // samples at 48000 Hz are 10 s.
    ASSERT_TRUE (e.prepare (0, 48000.0, error)) << error;
    e.adapter->pluginHost().setLimits ({ 0, 0.0 });
    const auto output = e.folder / "late.wav";
    EXPECT_FALSE (e.adapter->renderDub (1, output, 24, error));
    EXPECT_EQ (juce::String ("The render did not finish within 0 s and was stopped."), error);
    EXPECT_FALSE (output.exists());

    e.adapter->pluginHost().setLimits ({});
    EXPECT_TRUE (e.adapter->renderDub (1, output, 24, error)) << error;
    EXPECT_TRUE (e.adapter->lastMessage().contains ("\nARA audio reads:\n")) << e.adapter->lastMessage();
}

// An aligned render appears whole under its name or not at all: on a full disk no part of it
// is left for a Commit to hand to Live, and the failure says why and what to do.
TEST (VocAlignAdapter, AnAlignedRenderOnAFullDiskLeavesNoFileAndSaysWhy)
{
    VEXMORA_REQUIRE_FILE_SIZE_LIMIT();
    FakeEngine e;
    juce::String error;
    ASSERT_TRUE (e.adapter->selectIntegration (e.record(), error)) << error;
    ASSERT_TRUE (e.prepare (0, 48000.0, error)) << error;
    const auto folder = e.folder / "Set/Samples/Imported";
    ASSERT_TRUE (folder.createDirectory());
    const auto output = folder.getChildFile ("aligned-1.wav");
    {
        // At 24 bits the clip needs 4800 x 2 x 3 = 28800 bytes of samples, far over the 8192
        // allowed, so the write fails partway. The inner block ends the limit before the folder is
        // looked at and the second render is made.
        test::FileSizeLimit limit (8 * 1024);
        ASSERT_TRUE (limit.isActive());
        EXPECT_FALSE (e.adapter->renderDub (1, output, 24, error));
    }
    EXPECT_EQ (error, "Could not write rendered WAV. The disk is full. Free some disk space, then press Commit again.");
    // Listed twice, first without and then with hidden entries, so that a hidden working file is
    // caught as well as a visible one.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles), 0);
    EXPECT_EQ (folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*").size(), 0);

    EXPECT_TRUE (e.adapter->renderDub (1, output, 24, error)) << error;
    EXPECT_EQ (folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*").size(), 1);
}

TEST (VocAlignAdapter, RegionsSitAtTheirStartsAndCaptureLanesSelectTheirDubs)
{
    FakeEngine e;
    juce::String error;
    ASSERT_TRUE (e.adapter->selectIntegration (e.record(), error));
    // The starts are set before prepare builds the regions. The Guide's 1.5 is kept, but the Dub's
    // -2.0 comes out as 0.0, so a start before zero is held at zero.
    e.adapter->setRegionStarts (1.5, -2.0);
    ASSERT_TRUE (e.prepare (2, 48000.0, error)) << error;
    const auto regions = e.adapter->araSession().describeRegions();
    // The Guide's region comes first and the three Dubs follow in order, so the index of a region
    // equals its Dub's number.
    ASSERT_EQ (4u, regions.size());
    EXPECT_EQ (juce::String ("guide-mod"), regions[0].modificationId);
    EXPECT_EQ (1.5, regions[0].start);
    EXPECT_EQ (0.0, regions[1].start);
    EXPECT_EQ (juce::String ("dub-mod-3"), regions[3].modificationId);
    EXPECT_EQ (juce::String ("Dub 3"), regions[3].name);
    EXPECT_DOUBLE_EQ (0.1, regions[3].duration);

    EXPECT_EQ (juce::String ("selected Dub 3; no Capture parameter"), e.adapter->selectCaptureLane (CaptureLane::dub, 3));
    EXPECT_EQ (juce::String ("There is no Dub 5 in this session.; no Capture parameter"), e.adapter->selectCaptureLane (CaptureLane::dub, 5));
    EXPECT_TRUE (e.adapter->selectGuideAndDubs());
    EXPECT_EQ (juce::String ("Selected Guide and 3 Dubs for VocAlign."), e.adapter->lastMessage());
    // The adapter is shut down so that the other integration starts from nothing. With that id the
    // same call for Dub 3 selects all three Dubs instead of one.
    e.adapter->shutdown();
    ASSERT_TRUE (e.adapter->selectIntegration (e.record (vocAlignProIntegrationId), error));
    ASSERT_TRUE (e.prepare (2, 48000.0, error)) << error;
    EXPECT_EQ (juce::String ("selected 3 Dubs; no Capture parameter"), e.adapter->selectCaptureLane (CaptureLane::dub, 3));
}

// The integration is checked first, then the session. With the older plug-in and no session both
// would refuse, and the report names the plug-in.
TEST (VocAlignAdapter, SessionDataIsOnlyForTheNewerPlugInAndNeedsASession)
{
    FakeEngine e;
    juce::String error, report;
    ASSERT_TRUE (e.adapter->selectIntegration (e.record (vocAlignProIntegrationId), error));
    EXPECT_FALSE (e.adapter->applySessionData (report));
    EXPECT_EQ (juce::String ("not VocAlign 7"), report);
    e.adapter->shutdown();
    ASSERT_TRUE (e.adapter->selectIntegration (e.record(), error));
    EXPECT_FALSE (e.adapter->applySessionData (report));
    EXPECT_EQ (juce::String ("no Guide and Dub in the session"), report);
    // The fake keeps what it is given verbatim, so the written data reads back as written.
    ASSERT_TRUE (e.prepare (1, 48000.0, error)) << error;
    EXPECT_TRUE (e.adapter->applySessionData (report)) << report;
    EXPECT_EQ (juce::String ("VocAlign holds the Guide and 2 Dub(s)"), report);
}
} // namespace
} // namespace vexmora::test::align

namespace vexmora::test::align
{
namespace
{
struct ClassName
{
    const char* pluginName;
    const char* araClass; // the class the module offers
    bool found;
    const char* status; // the host's status afterwards (start)
    friend void PrintTo (const ClassName& c, std::ostream* out) { *out << c.pluginName << " / " << c.araClass; }
};

class FactoryClassNames : public testing::TestWithParam<ClassName>
{};

// The host tries the description's name as it is, then the name with Ara added, then the name cut
// after Vst with Ara added. For "VocAlign Vst 3" the last of these is "VocAlign VstAra".
TEST_P (FactoryClassNames, AreTheNameThenNameAraThenTheNameUpToVstAndAra)
{
    const auto p = GetParam();
    TempFolder folder;
    writeText (folder / "Module.so", "module");
    ara::FakePluginOptions options;
    options.fileOrIdentifier = (folder / "Module.so").getFullPathName();
    options.araClassName = p.araClass;
    ara::FakeBackend backend (options);
    ARAHost host (backend);
    juce::PluginDescription description;
    description.fileOrIdentifier = options.fileOrIdentifier;
    description.name = p.pluginName;
    EXPECT_EQ (p.found, host.createFactory (description));
    EXPECT_TRUE (host.statusMessage().startsWith (p.status)) << host.statusMessage();
}

// A refusal names the last candidate tried. "VocAlign 7" has no Vst to cut at, so its list ends
// with "VocAlign 7Ara", while "VocAlign Vst 3" ends with "VocAlign VstAra".
INSTANTIATE_TEST_SUITE_P (
    Candidates, FactoryClassNames,
    testing::Values (ClassName { "VocAlign 7", "VocAlign 7", true, "ARA factory created.\nPlugin: Fake ARA Plug-in" },
                     ClassName { "VocAlign 7", "VocAlign 7Ara", true, "ARA factory created." },
                     ClassName { "VocAlign 7", "Other", false, "The plug-in module has no ARA main factory class named \"VocAlign 7Ara\"." },
                     ClassName { "VocAlign Vst 3", "VocAlign VstAra", true, "ARA factory created." },
                     ClassName { "VocAlign Vst 3", "Other", false, "The plug-in module has no ARA main factory class named \"VocAlign VstAra\"." }));

TEST (ARAHost, AMissingCodeFileIsReportedBeforeAnyFactoryIsAskedFor)
{
    ara::FakeBackend backend;
    ARAHost host (backend);
    juce::PluginDescription description;
    description.fileOrIdentifier = "/nowhere/VocAlign.vst3";
    description.name = "Fake ARA Plug-in";
    EXPECT_FALSE (host.createFactory (description));
    EXPECT_EQ (juce::String ("The plug-in's code file could not be found, so ALIGN could not open it."), host.statusMessage());
}
} // namespace
} // namespace vexmora::test::align

namespace vexmora::test::align
{
namespace
{
// What the render held whole before it was written: the Dub's floats (the fake renders the Dub
// as it is), with channel 0 copied into any channel at or below 0.1% of its peak, written at
// once. The file's bytes and the last sample above -100 dB of any channel.
std::pair<juce::MemoryBlock, std::int64_t> wholeBufferRender (const Channels& dub, int bits, const juce::File& file)
{
    // The first channel sets the length for all, so dub needs at least one channel and none
    // shorter than the first.
    juce::AudioBuffer<float> whole ((int) dub.size(), (int) dub.front().size());
    for (int c = 0; c < whole.getNumChannels(); ++c)
        whole.copyFrom (c, 0, dub[(size_t) c].data(), whole.getNumSamples());
    // Channel 0 alone is the measure. With a peak of 0.8, another channel is replaced when its own
    // peak is 0.0008 or less. If channel 0 itself peaks at 0.0001 or below, nothing is copied, so
    // a silent channel 0 never overwrites another.
    const auto peak = whole.getMagnitude (0, 0, whole.getNumSamples());
    for (int c = 1; c < whole.getNumChannels(); ++c)
        if (peak > 0.0001f && whole.getMagnitude (c, 0, whole.getNumSamples()) <= peak * 0.001f)
            whole.copyFrom (c, 0, whole, 0, 0, whole.getNumSamples());
    // Stays -1 when no sample is above the threshold. The search runs after the copy, so a
    // replaced channel counts with channel 0's samples.
    std::int64_t last = -1;
    for (int c = 0; c < whole.getNumChannels(); ++c)
        for (int i = 0; i < whole.getNumSamples(); ++i)
            if (std::abs (whole.getSample (c, i)) > 0.00001f)
                last = std::max (last, (std::int64_t) i);
    juce::MemoryBlock bytes;
    EXPECT_TRUE (storage::writeWavFile (file, whole, 48000.0, bits));
    EXPECT_TRUE (file.loadFileAsData (bytes));
    return { bytes, last };
}

// Files in a folder, hidden working files included.
int filesIn (const juce::File& folder)
{
    return folder.findChildFiles (juce::File::findFiles, false, "*").size();
}

// Rendered block by block into the file, each Dub comes out byte for byte as the whole-buffer
// render wrote it, the silent-channel copy and the last audible sample included.
TEST (VocAlignAdapter, AGroupRenderWritesTheSameBytesAsAWholeBufferRender)
{
    const int length = 10000; // two whole blocks and a part
    // The left is cut at 7000 while the right runs on to the end, so a search through the left
    // alone would report a last audible sample below 7000.
    auto stereo = noise (length, 5, 2);
    for (int i = 7000; i < length; ++i)
        stereo[0][(size_t) i] = 0.0f; // the right channel is heard longer
    auto leftOnly = noise (length, 6, 2);
    std::fill (leftOnly[1].begin(), leftOnly[1].end(), 0.0f);
    for (int i = 9000; i < length; ++i)
        leftOnly[0][(size_t) i] = 0.0f;
    auto faintRight = noise (length, 7, 2);
    for (auto& sample : faintRight[1])
        sample *= 0.0005f; // under 0.1% of the left: replaced by the left
    const Channels dubs[] { stereo, leftOnly, faintRight };

    for (int bits : { 16, 24, 32 })
    {
        SCOPED_TRACE (bits);
        FakeEngine e;
        // The expected bytes are built from the floats in memory, so the clips must give the
        // render those same floats. They are written at the default 32 bits, not the fixture's 24,
        // and before prepare reads them.
        for (int n = 1; n <= 3; ++n)
            writeWav (e.folder / ("clip-" + juce::String (n) + ".wav"), dubs[n - 1], 48000.0);
        juce::String error;
        ASSERT_TRUE (e.adapter->selectIntegration (e.record (vocAlignProIntegrationId), error)) << error;
        ASSERT_TRUE (e.prepare (2, 48000.0, error)) << error;
        std::vector<AlignmentEngineAdapter::DubRenderRequest> requests;
        for (int n = 1; n <= 3; ++n)
            requests.push_back ({ n, e.folder / ("out-" + juce::String (n) + ".wav") });
        const auto results = e.adapter->renderDubsTogether (requests, bits);
        ASSERT_EQ (results.size(), 3u);
        for (int n = 1; n <= 3; ++n)
        {
            SCOPED_TRACE (n);
            const auto& result = results[(size_t) n - 1];
            ASSERT_TRUE (result.ok) << result.message;
            const auto [expected, last] = wholeBufferRender (dubs[n - 1], bits, e.folder / ("whole-" + juce::String (n) + ".wav"));
            juce::MemoryBlock written;
            ASSERT_TRUE (requests[(size_t) n - 1].output.loadFileAsData (written));
            EXPECT_TRUE (written == expected);
            // The label before the number and the semicolon after it keep a part of a longer
            // number from matching: 999 is not found in 9999.
            EXPECT_TRUE (result.message.contains ("; last audible sample: " + juce::String (last) + ";")) << result.message;
        }
    }
}

// A disk that fills during a group render stops that Dub at the block that failed and leaves
// none of it; the Dub whose file fits is rendered whole.
TEST (VocAlignAdapter, AWriteThatFailsMidRenderLeavesNoFileAndTheOtherDubsGoOn)
{
    VEXMORA_REQUIRE_FILE_SIZE_LIMIT();
    FakeEngine e;
    writeWav (e.folder / "clip-1.wav", noise (48000, 8, 2), 48000.0, 24); // 288 kB as written
    juce::String error;
    ASSERT_TRUE (e.adapter->selectIntegration (e.record (vocAlignProIntegrationId), error)) << error;
    ASSERT_TRUE (e.prepare (2, 48000.0, error)) << error;
    const auto folder = e.folder / "Set/Samples/Imported";
    ASSERT_TRUE (folder.createDirectory());
    std::vector<AlignmentEngineAdapter::DubRenderResult> results;
    {
        // 65536 bytes hold about 10900 frames of 24-bit stereo at 6 bytes each. Dub 1 has 48000
        // frames and runs out; Dub 3 has 4800, or 28800 bytes, and fits.
        test::FileSizeLimit limit (64 * 1024); // past the first blocks of Dub 1, above all of Dub 3
        ASSERT_TRUE (limit.isActive());
        results = e.adapter->renderDubsTogether ({ { 1, folder.getChildFile ("aligned-1.wav") }, { 3, folder.getChildFile ("aligned-3.wav") } }, 24);
    }
    ASSERT_EQ (results.size(), 2u);
    EXPECT_FALSE (results[0].ok);
    EXPECT_EQ (results[0].message, "Could not write rendered WAV. The disk is full. Free some disk space, then press Commit again.");
    EXPECT_TRUE (results[1].ok) << results[1].message;
    EXPECT_LT (differenceDb (readWav (e.folder / "clip-3.wav"), readWav (folder.getChildFile ("aligned-3.wav"))), -120.0);
    // The one file is aligned-3.wav. Hidden files are counted, so a working file left by Dub 1
    // would make it two.
    EXPECT_EQ (filesIn (folder), 1);
}

// A group render over its time limit stops every Dub within a block; none leaves a file, not
// even a working one.
TEST (VocAlignAdapter, AGroupRenderOverItsTimeLimitStopsEveryDubWithoutAFile)
{
    FakeEngine e;
    juce::String error;
    ASSERT_TRUE (e.adapter->selectIntegration (e.record(), error)) << error; // paced: cannot end before the wait
    for (int n = 1; n <= 2; ++n)
        writeWav (e.folder / ("clip-" + juce::String (n) + ".wav"), noise (480000, n, 2), 48000.0, 24);
    ASSERT_TRUE (e.prepare (1, 48000.0, error)) << error;
    const auto folder = e.folder / "out";
    ASSERT_TRUE (folder.createDirectory());
    e.adapter->pluginHost().setLimits ({ 0, 0.0 });
    const auto results = e.adapter->renderDubsTogether ({ { 1, folder.getChildFile ("1.wav") }, { 2, folder.getChildFile ("2.wav") } }, 24);
    ASSERT_EQ (results.size(), 2u);
    // Each Dub reports the stop in its own result, so a caller learns of it whichever one it
    // reads.
    for (auto& result : results)
    {
        EXPECT_FALSE (result.ok);
        EXPECT_EQ (result.message, "The render did not finish within 0 s and was stopped.");
    }
    EXPECT_EQ (filesIn (folder), 0);
}
} // namespace
} // namespace vexmora::test::align
