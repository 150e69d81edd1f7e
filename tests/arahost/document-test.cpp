// The document as the host holds it: editing opened only by the outermost guard, model objects
// destroyed dependants first, each inside an edit and off its renderers, whatever the host ends
// first. Over the in-process fake plug-in, with every call the host makes written down.

#include "arahost/document.h"
#include "standins/ara-document/ara-fake-backend.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vexmora::test::arahost
{
namespace
{
using namespace vexmora::arahost;
using Log = std::vector<std::string>;

// Passes every call on to the fake's document and writes down the ones that shape the model;
// a destroy made outside an edit is written with " outside an edit".
class RecordingDocument final : public platform::ara::DocumentController
{
    // Writes the entry first and then runs the call, so the log keeps the order in which the host
    // made its calls. The return type is deduced, which lets the five create methods share this
    // one helper although each returns a different kind of reference.
    template <typename Call>
    auto logged (const char* what, Call&& call)
    {
        log.push_back (what);
        return call();
    }

public:
    RecordingDocument (platform::ara::DocumentController& wrapped, Log& calls) : inner (wrapped), log (calls) {}

    void beginEditing() override
    {
        // The entry and the flag are both set before the call goes on, so the flag tells what the
        // host has asked for, whatever the wrapped document does with it.
        log.push_back ("begin");
        editing = true;
        inner.beginEditing();
    }
    void endEditing() override
    {
        log.push_back ("end");
        editing = false;
        inner.endEditing();
    }
    void notifyModelUpdates() override { inner.notifyModelUpdates(); }
    bool storeObjectsToArchive (platform::ara::ArchiveWriterHostRef a) override { return inner.storeObjectsToArchive (a); }
    bool restoreObjectsFromArchive (platform::ara::ArchiveReaderHostRef a) override { return inner.restoreObjectsFromArchive (a); }
    void updateDocumentProperties (const platform::ara::DocumentProperties& p) override { inner.updateDocumentProperties (p); }
    platform::ara::MusicalContextRef createMusicalContext (platform::ara::MusicalContextHostRef h, const platform::ara::MusicalContextProperties& p) override
    {
        return logged ("create context", [&] { return inner.createMusicalContext (h, p); });
    }
    void updateMusicalContextProperties (platform::ara::MusicalContextRef c, const platform::ara::MusicalContextProperties& p) override { inner.updateMusicalContextProperties (c, p); }
    void updateMusicalContextContent (platform::ara::MusicalContextRef c, const platform::ara::ContentTimeRange* r, std::uint32_t f) override
    {
        // The entry's own text carries the edit state, so a test that compares the log with a
        // plain "context content" also proves the update came inside an edit.
        log.push_back (editing ? "context content" : "context content outside an edit");
        inner.updateMusicalContextContent (c, r, f);
    }
    void destroyMusicalContext (platform::ara::MusicalContextRef c) override
    {
        destroyed ("context");
        inner.destroyMusicalContext (c);
    }
    platform::ara::RegionSequenceRef createRegionSequence (platform::ara::RegionSequenceHostRef h, const platform::ara::RegionSequenceProperties& p) override
    {
        return logged ("create sequence", [&] { return inner.createRegionSequence (h, p); });
    }
    void updateRegionSequenceProperties (platform::ara::RegionSequenceRef s, const platform::ara::RegionSequenceProperties& p) override { inner.updateRegionSequenceProperties (s, p); }
    void destroyRegionSequence (platform::ara::RegionSequenceRef s) override
    {
        destroyed ("sequence");
        inner.destroyRegionSequence (s);
    }
    platform::ara::AudioSourceRef createAudioSource (platform::ara::AudioSourceHostRef h, const platform::ara::AudioSourceProperties& p) override
    {
        return logged ("create source", [&] { return inner.createAudioSource (h, p); });
    }
    void updateAudioSourceProperties (platform::ara::AudioSourceRef s, const platform::ara::AudioSourceProperties& p) override { inner.updateAudioSourceProperties (s, p); }
    void enableAudioSourceSamplesAccess (platform::ara::AudioSourceRef s, bool e) override { inner.enableAudioSourceSamplesAccess (s, e); }
    void destroyAudioSource (platform::ara::AudioSourceRef s) override
    {
        destroyed ("source");
        inner.destroyAudioSource (s);
    }
    platform::ara::AudioModificationRef createAudioModification (platform::ara::AudioSourceRef s, platform::ara::AudioModificationHostRef h,
                                                                 const platform::ara::AudioModificationProperties& p) override
    {
        return logged ("create modification", [&] { return inner.createAudioModification (s, h, p); });
    }
    void updateAudioModificationProperties (platform::ara::AudioModificationRef m, const platform::ara::AudioModificationProperties& p) override { inner.updateAudioModificationProperties (m, p); }
    void destroyAudioModification (platform::ara::AudioModificationRef m) override
    {
        destroyed ("modification");
        inner.destroyAudioModification (m);
    }
    platform::ara::PlaybackRegionRef createPlaybackRegion (platform::ara::AudioModificationRef m, platform::ara::PlaybackRegionHostRef h,
                                                           const platform::ara::PlaybackRegionProperties& p) override
    {
        return logged ("create region", [&] { return inner.createPlaybackRegion (m, h, p); });
    }
    void updatePlaybackRegionProperties (platform::ara::PlaybackRegionRef r, const platform::ara::PlaybackRegionProperties& p) override { inner.updatePlaybackRegionProperties (r, p); }
    void destroyPlaybackRegion (platform::ara::PlaybackRegionRef r) override
    {
        destroyed ("region");
        inner.destroyPlaybackRegion (r);
    }
    bool isAudioSourceContentAnalysisIncomplete (platform::ara::AudioSourceRef s, platform::ara::ContentType t) override { return inner.isAudioSourceContentAnalysisIncomplete (s, t); }
    void requestAudioSourceContentAnalysis (platform::ara::AudioSourceRef s, const std::vector<platform::ara::ContentType>& t) override { inner.requestAudioSourceContentAnalysis (s, t); }
    void destroyDocumentController() override
    {
        // The wording is the reverse of the model objects' destroys: here it is being inside an
        // edit that gets the longer text, since the controller must go only after editing has
        // ended.
        log.push_back (editing ? "destroy document inside an edit" : "destroy document");
        inner.destroyDocumentController();
        // The factory below makes this object with new and hands out a bare pointer, so this call
        // is the one that ends its life. The entry and the wrapped document's own end must come
        // before it, and no member may be touched after it.
        delete this;
    }

private:
    // Inside an edit a region gives "destroy region", otherwise "destroy region outside an edit".
    // The tests compare whole entries, so the longer text fails the comparison without a check of
    // its own.
    void destroyed (const std::string& what) { log.push_back ("destroy " + what + (editing ? "" : " outside an edit")); }
    // Held by reference and never deleted from here; it is given up through
    // destroyDocumentController().
    platform::ara::DocumentController& inner;
    // The log belongs to the fixture and has to outlive this object, which still writes to it
    // while the document is being destroyed.
    Log& log;
    // A flag and not a depth: a nested beginEditing() that reached the plug-in would not be
    // hidden, it would show as a second "begin" in the log.
    bool editing = false;
};

// Stands between Document::create and the fake's factory, so that the document the host gets is a
// recording one. Nothing else about the factory changes: info() is passed straight through.
class RecordingFactory final : public platform::ara::Factory
{
public:
    RecordingFactory (platform::ara::SharedFactory wrapped, Log& calls) : inner (std::move (wrapped)), log (calls) {}
    ~RecordingFactory() = default;
    platform::ara::FactoryInfo info() const override { return inner->info(); }
    platform::ara::DocumentController* createDocumentController (const platform::ara::HostControllers& controllers,
                                                                 const platform::ara::DocumentProperties& properties) override
    {
        auto* document = inner->createDocumentController (controllers, properties);
        // A null from the wrapped factory stays null, so the host sees the failure just as the
        // plug-in gave it. Wrapping it would bind a reference to nothing.
        return document != nullptr ? new RecordingDocument (*document, log) : nullptr;
    }

private:
    platform::ara::SharedFactory inner;
    Log& log;
};

// Writes down that a region was added or removed but not which one, which is enough because the
// tests put a single region on a single renderer. It passes nothing on to the fake.
class RecordingRenderer final : public platform::ara::PlaybackRenderer
{
public:
    explicit RecordingRenderer (Log& calls) : log (calls) {}
    void addPlaybackRegion (platform::ara::PlaybackRegionRef) override { log.push_back ("add to renderer"); }
    void removePlaybackRegion (platform::ara::PlaybackRegionRef) override { log.push_back ("remove from renderer"); }

private:
    Log& log;
};

// A document over the fake plug-in, with its log. The order of the members matters: they are
// destroyed from the last to the first, so the document goes while the factory, the backend and
// the log it still writes to are alive.
struct FakeDocument
{
    FakeDocument()
    {
        juce::PluginDescription description;
        description.fileOrIdentifier = "/fake/FakeAraPlugin.vst3";
        description.name = "Fake ARA Plug-in";
        // The fake's factory is wrapped before the document is made, so the log covers the
        // document from its first call.
        factory = std::make_shared<RecordingFactory> (backend.createFactory (description).factory, log);
        // The result may be null, which is why the tests assert on it before they use it.
        document = Document::create (factory, {});
    }
    Log log;
    platform::ara::FakeBackend backend;
    platform::ara::SharedFactory factory;
    std::unique_ptr<Document> document;
};

// One clip: source, context, sequence, modification and region, on a renderer.
struct Clip
{
    explicit Clip (Document& d)
    {
        // One edit spans all five creations; the guards the objects open themselves nest in it.
        // The objects are made in the order they need each other: the sequence takes the context,
        // the modification takes the source, and the region takes both the modification and the
        // sequence.
        EditGuard edit (d);
        source.emplace (d, platform::ara::toRef<platform::ara::AudioSourceHostRef> (&audio), platform::ara::AudioSourceProperties { "clip", "clip", 48000, 48000.0, 1, false });
        context.emplace (d, platform::ara::MusicalContextProperties { "context", 0 });
        sequence.emplace (d, *context, platform::ara::RegionSequenceProperties { "sequence", 0, {} });
        modification.emplace (d, *source, platform::ara::AudioModificationProperties { "", "modification" });
        platform::ara::PlaybackRegionProperties p;
        // Both durations are one second, so the region plays its material unstretched.
        p.durationInModificationTime = p.durationInPlaybackTime = 1.0;
        region.emplace (d, *modification, *sequence, p);
    }
    // The source is given this object's address as its host reference, so it is declared before
    // the source and destroyed after it.
    SourceAudio audio;
    // Optionals let the constructor build the objects under its guard, and let a test destroy any
    // one of them at a moment it picks with reset(). Left alone they go in reverse order, the
    // region first and the source last.
    std::optional<AudioSource> source;
    std::optional<MusicalContext> context;
    std::optional<RegionSequence> sequence;
    std::optional<AudioModification> modification;
    std::optional<PlaybackRegion> region;
};

// Index of the first matching entry, or the size of the log when there is none. In { "remove from
// renderer", "destroy region" } the two give 0 and 1. A missing removal gives the size, which is
// below no index, so the "less than" check further down fails for it too.
std::ptrdiff_t at (const Log& log, const std::string& entry)
{
    return std::find (log.begin(), log.end(), entry) - log.begin();
}

// Follows the edit depth through three nested guards, then through the guards that a model object
// opens itself, and last through a fresh edit after the first has closed.
TEST (EditGuard, OnlyTheOutermostGuardBeginsAndEndsEditing)
{
    FakeDocument f;
    ASSERT_NE (nullptr, f.document);
    {
        EditGuard outer (*f.document);
        {
            EditGuard inner (*f.document);
            EditGuard innermost (*f.document);
            EXPECT_TRUE (f.document->isEditing());
        }
        // Two of the three guards have closed by now. The single "begin" with no "end" after it
        // shows that neither of them reached the plug-in.
        EXPECT_EQ (Log { "begin" }, f.log);
        MusicalContext context (*f.document, { "context", 0 }); // its own guards nest too
        context.contentChanged (platform::ara::contentUpdate::everythingButTiming);
        // Ended by hand while the outer guard is open. The destructor runs later in the same
        // block, and the log below holds just one "destroy context", so ending twice must do no
        // harm.
        context.end();
    }
    EXPECT_EQ ((Log { "begin", "create context", "context content", "destroy context", "end" }), f.log);
    EXPECT_FALSE (f.document->isEditing());
    {
        // The depth has to be back at zero for this guard to count as outermost again. Had it
        // stuck above zero, the two counts below would stay at 1.
        EditGuard again (*f.document);
    }
    EXPECT_EQ (2, std::count (f.log.begin(), f.log.end(), "begin"));
    EXPECT_EQ (2, std::count (f.log.begin(), f.log.end(), "end"));
}

// Whichever object the host ends first (or none before the document), everything that depends
// on it goes first, each destroy inside an edit, the region off its renderer before it is
// destroyed, the document controller last.
TEST (ModelObjects, EndDependantsFirstInsideEditsWhateverTheHostEndsFirst)
{
    const struct
    {
        const char* endedFirst;
        // Each list follows from who depends on whom. Ending the source takes the region and the
        // modification with it, but the sequence and the context stay until the context is ended.
        // Ending the context takes the region and the sequence, and leaves the modification for
        // the source's turn.
        Log ends; // the destroys, in order
    } rows[] = {
        { "region", { "destroy region", "destroy modification", "destroy sequence", "destroy context", "destroy source" } },
        { "source", { "destroy region", "destroy modification", "destroy source", "destroy sequence", "destroy context" } },
        { "context", { "destroy region", "destroy sequence", "destroy context", "destroy modification", "destroy source" } },
        { "document", { "destroy region", "destroy modification", "destroy sequence", "destroy context", "destroy source" } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.endedFirst);
        FakeDocument f;
        ASSERT_NE (nullptr, f.document);
        {
            // The clip lives in this inner block, so the document is reset while the clip's
            // objects are still there, and they are destroyed only afterwards.
            Clip clip (*f.document);
            ASSERT_TRUE (clip.region->exists());
            RecordingRenderer renderer (f.log);
            clip.region->addTo (renderer);
            // Drops the creations and the "add to renderer", so that what follows holds only the
            // ending. The recording document keeps its edit flag elsewhere, so clearing the log
            // does not disturb it.
            f.log.clear();

            const std::string first = row.endedFirst;
            if (first == "region")
            {
                // The dependants are destroyed by hand from the region inwards, so each reset has
                // just its own object left to end.
                clip.region.reset();
                clip.modification.reset();
                clip.sequence.reset();
                clip.context.reset();
                clip.source.reset();
            }
            else if (first == "source")
                clip.source->end();
            else if (first == "context")
                clip.context->end();
            // Ends what the first step left over. In the "source" row the second call on the
            // source adds nothing, and the context then takes the sequence with it. In the
            // "document" row this is skipped, so that the document meets all five objects alive.
            if (first != "document")
            {
                if (clip.source.has_value())
                    clip.source->end();
                if (clip.context.has_value())
                    clip.context->end();
            }
            // In the "document" row this alone must end all five objects, in the listed order. In
            // the other rows they are gone already and only the controller is left.
            f.document.reset();
            // The "region" row has emptied its optionals, so there is nothing to look into. In the
            // other rows the objects still stand and must report that they no longer exist.
            if (first != "region")
            {
                EXPECT_FALSE (clip.region->exists());
                EXPECT_FALSE (clip.modification->exists());
                EXPECT_EQ (platform::ara::PlaybackRegionRef {}, clip.region->ref());
            }
        } // the objects that outlive their document do nothing when they end

        Log ends;
        // rfind with position 0 matches only at the start of an entry, so this is a prefix test.
        // The whole entry is copied, including any "outside an edit", which would then differ from
        // the expected list.
        for (const auto& entry : f.log)
            if (entry.rfind ("destroy", 0) == 0)
                ends.push_back (entry);
        Log expected = row.ends;
        expected.push_back ("destroy document");
        EXPECT_EQ (expected, ends);
        EXPECT_LT (at (f.log, "remove from renderer"), at (f.log, "destroy region"));
        // Exactly one removal: neither the document's end nor the later destructors may take the
        // region off a second time.
        EXPECT_EQ (1, std::count (f.log.begin(), f.log.end(), "remove from renderer"));
        EXPECT_EQ (0, f.backend.liveDocuments());
    }
}

// Tries each kind of dependant on something already ended: a sequence on a context, a modification
// on a source, and a region on both a modification and a sequence that are gone.
TEST (ModelObjects, ADependantOfAnObjectThatDoesNotExistIsNeverCreated)
{
    FakeDocument f;
    ASSERT_NE (nullptr, f.document);
    MusicalContext context (*f.document, { "context", 0 });
    RegionSequence sequence (*f.document, context, { "sequence", 0, {} });
    // Takes the first sequence with it, so the region made further down has neither of the two
    // objects it needs.
    context.end();
    // The first sequence was really created and logged. Without this the count of "create
    // sequence" below would be 1 and not 0.
    f.log.clear();
    RegionSequence late (*f.document, context, { "late", 0, {} });
    AudioSource source (*f.document, {}, { "clip", "clip", 10, 48000.0, 1, false });
    source.end();
    AudioModification modification (*f.document, source, { "", "modification" });
    PlaybackRegion region (*f.document, modification, sequence, {});
    EXPECT_FALSE (late.exists());
    EXPECT_FALSE (modification.exists());
    EXPECT_FALSE (region.exists());
    // exists() is only the host's own view. The counts show that the plug-in was not asked either.
    EXPECT_EQ (0, std::count (f.log.begin(), f.log.end(), "create sequence"));
    EXPECT_EQ (0, std::count (f.log.begin(), f.log.end(), "create modification"));
    EXPECT_EQ (0, std::count (f.log.begin(), f.log.end(), "create region"));
}

TEST (Document, IsNotMadeWhenThePlugInCreatesNoDocumentController)
{
    FakeDocument f;
    // Set after the fixture has made its own document, so only the next create is refused. The
    // lambda is called on the spot, to change one switch and leave the others at their defaults.
    f.backend.setSwitches ([] { platform::ara::plugin::FailureSwitches s; s.noDocumentController = true; return s; }());
    EXPECT_EQ (nullptr, Document::create (f.factory, {}));
    // A missing factory ends the same way as one that refuses: no document and no crash.
    EXPECT_EQ (nullptr, Document::create (nullptr, {}));
}
} // namespace
} // namespace vexmora::test::arahost
