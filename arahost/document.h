#pragma once

// One ARA document as a host holds it: the document controller with its five host controllers,
// the edit guard that pairs beginEditing and endEditing, and the model objects (audio sources,
// musical contexts, region sequences, audio modifications, playback regions) that destroy
// themselves.
//
// Lifetimes, as the interface wants them: the host controllers outlive the document controller
// that calls them; an object is created after the objects it depends on and ends before them.
// A model object that is still alive when an object it depends on ends is ended first, and
// whatever is alive when the document ends is ended before the document controller goes (each
// in reverse order of creation), so no destroy call ever names an object that is gone.
//
// Threads: the document's thread (the message thread) makes every call here; the plug-in calls
// the host controllers from its own threads (host-controllers.h).

#include "arahost/host-controllers.h"
#include "platform/ara/ara-backend.h"

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace vexmora::arahost
{
class ModelObject;

class Document
{
public:
    // What differs between the documents of the engines.
    struct Setup
    {
        std::shared_ptr<HostChecks> checks; // null: the document keeps checks of its own
        ReaderOpener openReader;            // opens a source's file for each reader the plug-in asks for
        MusicalGrid grid = MusicalGrid::oneBar (120.0, 4, 4);
        PlaybackController::Receiver transport; // empty: the editor's transport requests are ignored
    };

    // Null when the plug-in creates no document controller.
    static std::unique_ptr<Document> create (const platform::ara::SharedFactory& factory, Setup setup);
    ~Document();
    Document (const Document&) = delete;
    Document& operator= (const Document&) = delete;

    platform::ara::DocumentController& controller() const { return *documentController; }
    AudioAccessController& audioAccess() { return audioAccessController; }
    ArchivingController& archiving() { return archivingController; }
    ModelUpdateController& modelUpdates() { return modelUpdateController; }
    bool isEditing() const { return editDepth > 0; }

private:
    Document (const platform::ara::SharedFactory& factory, Setup setup);
    friend class EditGuard;
    friend class ModelObject;

    std::shared_ptr<HostChecks> hostChecks;
    AudioAccessController audioAccessController;
    ArchivingController archivingController;
    ContentAccessController contentAccessController;
    ModelUpdateController modelUpdateController;
    PlaybackController playbackController;
    platform::ara::SharedFactory documentFactory; // released before the controllers, after the document controller
    platform::ara::DocumentController* documentController = nullptr;
    int editDepth = 0;
    std::vector<ModelObject*> live; // in order of creation
};

// Opens the document's editing for the outermost guard only and ends it when that guard ends:
// nested changes share one edit cycle and no path can leave editing open.
class EditGuard
{
public:
    explicit EditGuard (Document& document);
    ~EditGuard();
    EditGuard (const EditGuard&) = delete;
    EditGuard& operator= (const EditGuard&) = delete;

private:
    Document& document;
};

// A plug-in model object of the document; it exists from a successful create until it ends.
// Ending destroys what depends on it first, then itself, inside an edit.
class ModelObject
{
public:
    ModelObject (const ModelObject&) = delete;
    ModelObject& operator= (const ModelObject&) = delete;
    bool exists() const { return document != nullptr; }
    void end();

protected:
    ModelObject() = default;
    virtual ~ModelObject();
    // After a successful create: the object now lives in the document and depends on the parents.
    void attach (Document& document, std::initializer_list<ModelObject*> parents);
    // Before the edit that destroys the object (a region leaves its renderers here).
    virtual void leave() {}
    virtual void destroyIn (platform::ara::DocumentController& controller) = 0;

    Document* document = nullptr;

private:
    std::vector<ModelObject*> parents, dependants;
};

class AudioSource final : public ModelObject
{
public:
    AudioSource (Document& document, platform::ara::AudioSourceHostRef hostRef, const platform::ara::AudioSourceProperties& properties);
    ~AudioSource() override { end(); }
    platform::ara::AudioSourceRef ref() const { return exists() ? araRef : platform::ara::AudioSourceRef {}; }
    void enableSamplesAccess (bool enable);
    void update (const platform::ara::AudioSourceProperties& properties);

private:
    void destroyIn (platform::ara::DocumentController& c) override { c.destroyAudioSource (araRef); }
    platform::ara::AudioSourceRef araRef {};
};

class MusicalContext final : public ModelObject
{
public:
    MusicalContext (Document& document, const platform::ara::MusicalContextProperties& properties);
    ~MusicalContext() override { end(); }
    platform::ara::MusicalContextRef ref() const { return exists() ? araRef : platform::ara::MusicalContextRef {}; }
    // Tells the plug-in that the content changed (in an edit of its own unless one is open).
    void contentChanged (std::uint32_t flags);

private:
    void destroyIn (platform::ara::DocumentController& c) override { c.destroyMusicalContext (araRef); }
    platform::ara::MusicalContextRef araRef {};
};

// Lives in a musical context (the properties' context is the given one).
class RegionSequence final : public ModelObject
{
public:
    RegionSequence (Document& document, MusicalContext& context, platform::ara::RegionSequenceProperties properties);
    ~RegionSequence() override { end(); }
    platform::ara::RegionSequenceRef ref() const { return exists() ? araRef : platform::ara::RegionSequenceRef {}; }
    platform::ara::MusicalContextRef context() const { return exists() ? contextRef : platform::ara::MusicalContextRef {}; }

private:
    void destroyIn (platform::ara::DocumentController& c) override { c.destroyRegionSequence (araRef); }
    platform::ara::RegionSequenceRef araRef {};
    platform::ara::MusicalContextRef contextRef {};
};

class AudioModification final : public ModelObject
{
public:
    AudioModification (Document& document, AudioSource& source, const platform::ara::AudioModificationProperties& properties);
    ~AudioModification() override { end(); }
    platform::ara::AudioModificationRef ref() const { return exists() ? araRef : platform::ara::AudioModificationRef {}; }

private:
    void destroyIn (platform::ara::DocumentController& c) override { c.destroyAudioModification (araRef); }
    platform::ara::AudioModificationRef araRef {};
};

// A modification's region on a sequence (the properties' sequence and context are the given
// sequence's). The renderers it is added to lose it before it is destroyed; they must outlive it.
class PlaybackRegion final : public ModelObject
{
public:
    PlaybackRegion (Document& document, AudioModification& modification, RegionSequence& sequence,
                    platform::ara::PlaybackRegionProperties properties);
    ~PlaybackRegion() override { end(); }
    platform::ara::PlaybackRegionRef ref() const { return exists() ? araRef : platform::ara::PlaybackRegionRef {}; }
    void addTo (platform::ara::PlaybackRenderer& renderer);
    void addTo (platform::ara::EditorRenderer& renderer);

private:
    void leave() override;
    void destroyIn (platform::ara::DocumentController& c) override { c.destroyPlaybackRegion (araRef); }
    platform::ara::PlaybackRegionRef araRef {};
    std::vector<platform::ara::PlaybackRenderer*> playbackRenderers;
    std::vector<platform::ara::EditorRenderer*> editorRenderers;
};
} // namespace vexmora::arahost
