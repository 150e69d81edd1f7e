/*
 * Hosts one ARA document and keeps its model objects in an order the plug-in can accept. Creation
 * runs inside an EditGuard, and a successful object is attached to the document's live list and to
 * the objects it depends on. Ending an object ends its dependants first, then takes it off
 * renderers, destroys it and unlinks it. The Document's destructor ends whatever is still live
 * before it destroys the controller, so an object may outlive its document but must not be used
 * through it afterwards.
 */
#include "arahost/document.h"

#include "platform/thread-check.h"

#include <algorithm>

namespace vexmora::arahost
{
Document::Document (const platform::ara::SharedFactory& factory, Setup setup)
    : hostChecks (setup.checks != nullptr ? std::move (setup.checks) : std::make_shared<HostChecks>()),
      audioAccessController (hostChecks, std::move (setup.openReader), std::this_thread::get_id()),
      contentAccessController (setup.grid),
      playbackController (std::move (setup.transport)),
      documentFactory (factory)
{
}

std::unique_ptr<Document> Document::create (const platform::ara::SharedFactory& factory, Setup setup)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (factory == nullptr)
        return nullptr;
    std::unique_ptr<Document> document (new Document (factory, std::move (setup)));
    auto& d = *document;
    // The plug-in is given the addresses of members of d, so the Document must already stand at
    // its final place on the heap. If no controller comes back, the destructor finds nothing live
    // and just releases the factory.
    d.documentController = factory->createDocumentController ({ &d.audioAccessController, &d.archivingController,
                                                                &d.contentAccessController, &d.modelUpdateController,
                                                                &d.playbackController },
                                                              { "Vexmora" });
    if (d.documentController == nullptr)
        return nullptr;
    return document;
}

Document::~Document()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // end takes the object, and any dependants, out of live, so the loop finishes. It doesn't
    // delete them: their own destructors call end later and find document null.
    while (! live.empty())
        live.back()->end();
    // The controller goes before documentFactory is released, because it runs on code the factory
    // keeps loaded.
    if (documentController != nullptr)
        documentController->destroyDocumentController();
    documentController = nullptr;
    documentFactory.reset();
}

//---------------------------------------------------------------------------------------------
EditGuard::EditGuard (Document& d) : document (d)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // Guards nest: only the step from 0 to 1 opens an edit and only the return to 0 closes it. A
    // caller can hold one guard around several creations to make them a single edit.
    if (document.editDepth++ == 0)
        document.controller().beginEditing();
}

EditGuard::~EditGuard()
{
    if (--document.editDepth == 0)
        document.controller().endEditing();
}

//---------------------------------------------------------------------------------------------
ModelObject::~ModelObject()
{
    // Every concrete object ends itself in its own destructor, while its destroy call exists.
    jassert (document == nullptr);
}

// Links are stored both ways: dependants lets a parent end its children first, and parents lets a
// child remove itself from those lists. Parents must exist at this point.
void ModelObject::attach (Document& d, std::initializer_list<ModelObject*> dependsOn)
{
    document = &d;
    for (auto* parent : dependsOn)
    {
        jassert (parent->exists());
        parents.push_back (parent);
        parent->dependants.push_back (this);
    }
    d.live.push_back (this);
}

void ModelObject::end()
{
    // Makes a second call harmless, as when the Document has ended the object before its owner
    // destroys it.
    if (document == nullptr)
        return;
    VEXMORA_ASSERT_MESSAGE_THREAD();
    auto& d = *document;
    // Each dependant erases itself from this list as it ends, which is what stops the loop. Ending
    // an AudioSource ends its AudioModification, which has ended its PlaybackRegion before that.
    while (! dependants.empty())
        dependants.back()->end();
    // Must come before destroyIn, while the reference is still valid for the renderers.
    leave();
    {
        EditGuard edit (d);
        destroyIn (d.controller());
    }
    for (auto* parent : parents)
        parent->dependants.erase (std::remove (parent->dependants.begin(), parent->dependants.end(), this),
                                  parent->dependants.end());
    parents.clear();
    d.live.erase (std::remove (d.live.begin(), d.live.end(), this), d.live.end());
    document = nullptr;
}

//---------------------------------------------------------------------------------------------
AudioSource::AudioSource (Document& d, platform::ara::AudioSourceHostRef hostRef, const platform::ara::AudioSourceProperties& properties)
{
    {
        EditGuard edit (d);
        araRef = d.controller().createAudioSource (hostRef, properties);
    }
    // If the plug-in returned no object, nothing is attached, so there is nothing to destroy
    // later. The other constructors follow the same rule.
    if (! platform::ara::isNull (araRef))
        attach (d, {});
}

void AudioSource::enableSamplesAccess (bool enable)
{
    // Made without an EditGuard, so switching access opens no edit of its own.
    if (exists())
        document->controller().enableAudioSourceSamplesAccess (araRef, enable);
}

void AudioSource::update (const platform::ara::AudioSourceProperties& properties)
{
    if (! exists())
        return;
    EditGuard edit (*document);
    document->controller().updateAudioSourceProperties (araRef, properties);
}

MusicalContext::MusicalContext (Document& d, const platform::ara::MusicalContextProperties& properties)
{
    {
        EditGuard edit (d);
        araRef = d.controller().createMusicalContext ({}, properties);
    }
    if (! platform::ara::isNull (araRef))
        attach (d, {});
}

void MusicalContext::contentChanged (std::uint32_t flags)
{
    if (! exists())
        return;
    EditGuard edit (*document);
    // A null range tells the plug-in that the change may affect the whole context, not one stretch
    // of time.
    document->controller().updateMusicalContextContent (araRef, nullptr, flags);
}

RegionSequence::RegionSequence (Document& d, MusicalContext& context, platform::ara::RegionSequenceProperties properties)
{
    if (! context.exists())
        return;
    contextRef = context.ref();
    // Replaces any context the caller put in the properties. The stored contextRef is what
    // PlaybackRegion later reads, so a region and its sequence name the same context.
    properties.musicalContext = contextRef;
    {
        EditGuard edit (d);
        araRef = d.controller().createRegionSequence ({}, properties);
    }
    if (! platform::ara::isNull (araRef))
        attach (d, { &context });
}

AudioModification::AudioModification (Document& d, AudioSource& source, const platform::ara::AudioModificationProperties& properties)
{
    if (! source.exists())
        return;
    {
        EditGuard edit (d);
        araRef = d.controller().createAudioModification (source.ref(), {}, properties);
    }
    if (! platform::ara::isNull (araRef))
        attach (d, { &source });
}

PlaybackRegion::PlaybackRegion (Document& d, AudioModification& modification, RegionSequence& sequence,
                                platform::ara::PlaybackRegionProperties properties)
{
    if (! modification.exists() || ! sequence.exists())
        return;
    properties.regionSequence = sequence.ref();
    properties.musicalContext = sequence.context();
    {
        EditGuard edit (d);
        araRef = d.controller().createPlaybackRegion (modification.ref(), {}, properties);
    }
    // With two parents, the region ends as soon as either its modification or its sequence does.
    if (! platform::ara::isNull (araRef))
        attach (d, { &modification, &sequence });
}

void PlaybackRegion::addTo (platform::ara::PlaybackRenderer& renderer)
{
    if (! exists())
        return;
    renderer.addPlaybackRegion (araRef);
    // The pointer is kept without ownership, so the renderer has to stay alive until the region
    // has ended.
    playbackRenderers.push_back (&renderer);
}

void PlaybackRegion::addTo (platform::ara::EditorRenderer& renderer)
{
    if (! exists())
        return;
    renderer.addPlaybackRegion (araRef);
    editorRenderers.push_back (&renderer);
}

// Off every renderer first: a renderer must not hold a region that is gone.
void PlaybackRegion::leave()
{
    for (auto* renderer : playbackRenderers)
        renderer->removePlaybackRegion (araRef);
    for (auto* renderer : editorRenderers)
        renderer->removePlaybackRegion (araRef);
    playbackRenderers.clear();
    editorRenderers.clear();
}
} // namespace vexmora::arahost
