/*
 * Hosts one ARA editor plug-in and runs one clip through it at a time. Loading finds the plug-in's
 * ARA factory and makes an instance; opening a session replaces that instance, builds the document
 * model around the clip, binds the two and prepares playback. Rendering, the stopped-transport
 * refresh and the editor window then all work on that instance, which learns the position from the
 * play head. Transport changes come from the editor, the strip and Live, and are reconciled
 * through atomic flags. Closing takes everything down in dependency order, and the status text
 * describes the latest outcome.
 */
#include "edit/edit-ara-host-impl.h"
#include "platform/regular-file.h"
#include "platform/thread-check.h"

#include "platform/window-system-errors.h"
#include "storage/audio-file-open.h"
#include "storage/wav-writer.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace vexmora::edit
{
namespace
{
// The session's clip and each reader the editor opens on it: JUCE's basic formats through the
// one checked open.
std::unique_ptr<juce::AudioFormatReader> openClipReader (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    return storage::openAudioReader (formats, file);
}

// Prints a rate without trailing zeros: 44100 becomes "44100.000000" and then "44100", while
// 22050.5 keeps its fraction. The loop stops once the point is gone, so zeros of the whole number
// are never cut.
juce::String shortRate (double rate)
{
    auto text = juce::String (rate, 6);
    while (text.containsChar ('.') && (text.endsWithChar ('0') || text.endsWithChar ('.')))
        text = text.dropLastCharacters (1);
    return text;
}
} // namespace

EditAraHost::EditAraHost (std::unique_ptr<platform::ara::Backend> backend) : impl (std::make_unique<Impl>())
{
    impl->backend = std::move (backend);
}

EditAraHost::~EditAraHost()
{
    // closeSession may move the instance into retiredInstance, so that one is released after it,
    // and the factory last.
    closeSession();
    impl->retiredInstance.reset();
    impl->factory.reset();
}

bool EditAraHost::Impl::scanBundle()
{
    // Clearing deletes the earlier descriptions, so pointers into the array do not survive a
    // rescan.
    descriptions.clear();
    backend->findDescriptions (bundle.getFullPathName(), descriptions);
    return ! descriptions.isEmpty();
}

// Needs a successful scanBundle first, since it uses the first description. The play head refers
// to the music member and the instance gets a plain pointer to the play head, so the play head
// must outlive the instance's use of it.
bool EditAraHost::Impl::createInstance (juce::String& error)
{
    instance = backend->createInstance (*descriptions[0], sampleRate, blockSize, error);
    if (instance == nullptr)
        return false;
    playHead = std::make_unique<edit_ara::HostPlayHead> (sampleRate, music);
    instance->setPlayHead (playHead.get());
    return true;
}

bool EditAraHost::loadPlugin (const juce::File& bundle, double sampleRate, const juce::String& pluginName)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    auto& h = *impl;
    // The old session goes first, even when the new bundle then turns out to be missing.
    closeSession();
    h.status = "Loading plug-in...";
    if (! bundle.exists())
        return h.fail ("Plug-in bundle not found: " + bundle.getFullPathName());
    h.bundle = bundle;
    if (! h.scanBundle())
        return h.fail ("No VST3 description in " + bundle.getFileName()
                       + ". The plug-in may be broken or not loadable by this host.");

    // Names under which the ARA factory may be found, in the order they are tried. The caller's
    // name leads, and empty or repeated names are dropped.
    juce::StringArray candidates;
    auto add = [&] (const juce::String& candidate) {
        if (candidate.isNotEmpty() && ! candidates.contains (candidate))
            candidates.add (candidate);
    };
    add (pluginName);
    for (auto* description : h.descriptions)
    {
        add (description->name);
        add (description->name + "Ara");
        // Cuts the name just after " VST" before adding the suffix: "Foo VST3 Mono" gives "Foo
        // VSTAra". A name without " VST" yields the same text as the line above and is dropped as
        // a duplicate.
        const auto vst = description->name.indexOfIgnoreCase (" VST");
        add ((vst >= 0 ? description->name.substring (0, vst + 4) : description->name) + "Ara");
    }

    juce::String remembered;
    h.factory.reset();
    for (auto& candidate : candidates)
    {
        // Works on a copy, so the tried name never reaches the description that createInstance
        // uses later.
        auto description = *h.descriptions[0];
        description.name = candidate;
        description.hasARAExtension = true;
        const auto codeFile = platform::ara::resolveModuleFile (description.fileOrIdentifier);
        if (! codeFile.existsAsFile())
        {
            // Every candidate shares the first description's file, so trying further names could
            // not help.
            remembered = "the plug-in's code file could not be found";
            break;
        }
        // The library is opened once and reused for the following candidates; it is reopened only
        // when the path differs or no handle is held.
        if (h.libraryPath != codeFile.getFullPathName() || h.library.getNativeHandle() == nullptr)
        {
            h.library.close();
            h.library.open (codeFile.getFullPathName());
            h.libraryPath = codeFile.getFullPathName();
        }
        auto result = h.backend->createFactory (description);
        if (result.factory != nullptr)
        {
            h.factory = result.factory;
            break;
        }
        // Only the last non-empty error is kept for the failure text.
        if (result.error.isNotEmpty())
            remembered = result.error;
    }
    if (h.factory == nullptr)
        return h.fail ("No ARA factory for " + bundle.getFileName() + (remembered.isNotEmpty() ? ": " + remembered : juce::String()));

    // Must be set before createInstance, which passes it to the plug-in and the play head.
    h.sampleRate = sampleRate;
    juce::String error;
    if (! h.createInstance (error))
    {
        // Without an instance the factory is dropped too, so a failed load leaves neither behind.
        h.factory.reset();
        return h.fail ("Could not instantiate: " + error);
    }
    const auto info = h.factory->info();
    h.name = juce::String (info.plugInName);
    h.status = "Loaded " + h.name + " (" + juce::String (info.version) + ").";
    return true;
}

// Applies an editor request to the host's own state; a and b are seconds, except for enableCycle,
// where a is a switch. Start and stop change nothing here and are only passed on by
// handleEditorTransportRequest. The requested flags make updateTransportMirror keep the editor's
// values while Live is stopped.
void EditAraHost::Impl::handleEditorRequest (TransportRequest request, double a, double b)
{
    // Recorded before the play head check, so the loop choice is kept even without a play head.
    if (request == TransportRequest::enableCycle)
    {
        loopOn = a >= 0.5;
        loopChangedByUser = true;
    }
    if (playHead == nullptr || ! (sampleRate > 0.0))
        return;
    auto& p = *playHead;
    bool changed = false;
    if (request == TransportRequest::setPosition)
    {
        // Seconds become samples at the session rate: 1.5 s at 48000 Hz is 72000.
        const auto at = (std::int64_t) std::llround (sampleRate * a);
        changed = p.position.exchange (at) != at;
        p.positionRequested = true;
    }
    else if (request == TransportRequest::setCycleRange)
    {
        const auto start = (std::int64_t) std::llround (sampleRate * a);
        const auto end = (std::int64_t) std::llround (sampleRate * (a + b));
        changed = p.loopStart.exchange (start) != start;
        // The exchange stands on the left of the or, so the new end is stored even when the start
        // has already changed.
        changed = (p.loopEnd.exchange (end) != end) || changed;
        p.cycleRequested = true;
    }
    else if (request == TransportRequest::enableCycle)
    {
        changed = p.looping.exchange (a >= 0.5) != (a >= 0.5);
        p.loopRequested = true;
    }
    if (changed)
        p.transportChanged = true;
}

// Needs an existing context. The values are remembered as last announced, and
// updateTransportMirror compares against them to decide whether to announce again.
void EditAraHost::Impl::announceMusicalContext()
{
    const auto tempo = music.tempo.load() > 0.0 ? music.tempo.load() : 120.0;
    const auto numerator = music.numerator.load() > 0 ? music.numerator.load() : 4;
    const auto denominator = music.denominator.load() > 0 ? music.denominator.load() : 4;
    contextTempo = tempo;
    contextNumerator = numerator;
    contextDenominator = denominator;
    context->contentChanged (platform::ara::contentUpdate::everythingButTiming);
}

bool EditAraHost::openSession (const ClipPlacement& placement)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    auto& h = *impl;
    // These checks come before closeSession, so a missing plug-in or clip file leaves an open
    // session as it was.
    if (h.instance == nullptr || h.factory == nullptr)
        return h.fail ("Load a plug-in before opening a session.");
    if (! placement.file.existsAsFile())
        return h.fail ("Prepared source not found: " + placement.file.getFullPathName());

    // This also releases the instance, which is why a new one is made below: each session gets a
    // fresh instance and play head. After any later failure loadPlugin must run again, because the
    // instance is gone.
    closeSession();
    // Takes down whatever has been built so far and then sets the text, so each failure below ends
    // with no session.
    auto failClosing = [this, &h] (const juce::String& text) {
        closeSession();
        return h.fail (text);
    };

    if (h.bundle == juce::File() || h.factory == nullptr)
        return failClosing ("No plug-in available to reopen a session with.");
    if (! h.scanBundle())
        return failClosing ("Could not re-scan the plug-in to reopen a session.");
    juce::String error;
    if (! h.createInstance (error))
        return failClosing ("Could not re-instantiate the plug-in: " + error);

    // Only positive values replace the mirror. An unknown tempo or meter keeps the last one known,
    // and the grid below is built from the result.
    if (placement.tempo > 0.0)
        h.music.tempo = placement.tempo;
    if (placement.timeSigNumerator > 0)
        h.music.numerator = placement.timeSigNumerator;
    if (placement.timeSigDenominator > 0)
        h.music.denominator = placement.timeSigDenominator;

    arahost::Document::Setup setup;
    setup.openReader = openClipReader;
    setup.grid = arahost::MusicalGrid::oneBar (h.music.tempo.load(), h.music.numerator.load(), h.music.denominator.load());
    // The plug-in may call this from a thread of its own as long as the document lives.
    setup.transport = [this] (TransportRequest request, double a, double b) { handleEditorTransportRequest (request, a, b); };
    h.document = arahost::Document::create (h.factory, std::move (setup));
    if (h.document == nullptr)
        return failClosing ("Plug-in did not create an ARA document controller.");

    // The model refers to this object, so closeSession releases it only after the document.
    h.sourceAudio = std::make_unique<arahost::SourceAudio>();
    h.sourceAudio->file = placement.file;
    h.sourceAudio->reader = openClipReader (placement.file);
    auto* reader = h.sourceAudio->reader.get();
    if (reader == nullptr)
        return failClosing ("Could not read " + placement.file.getFileName()
                            + " (supported: WAV, AIFF, CAF, FLAC, and other formats CoreAudio can read).");
    // A difference of up to half a hertz passes; 44100 against 48000 does not. A placement without
    // a rate skips the check.
    if (placement.sampleRate > 0.0 && std::abs (placement.sampleRate - reader->sampleRate) > 0.5)
        return failClosing ("Prepared source is " + shortRate (reader->sampleRate) + " Hz but the session is "
                            + shortRate (placement.sampleRate) + " Hz.");
    if (reader->numChannels > 2)
        return failClosing ("Prepared source has " + juce::String (reader->numChannels)
                            + " channels; EDIT supports mono and stereo only.");

    const auto fileRate = reader->sampleRate;
    const auto fileLength = (std::int64_t) reader->lengthInSamples;
    const auto duration = fileRate > 0.0 ? (double) fileLength / fileRate : 0.0;
    auto& d = *h.document;
    {
        // Length, rate and channel count come from the opened file, not from the placement.
        arahost::EditGuard edit (d);
        h.source.emplace (d, h.sourceAudio->hostRef(),
                          platform::ara::AudioSourceProperties { placement.file.getFileNameWithoutExtension().toStdString(), "edit-audio-source",
                                                                 fileLength, fileRate, (std::int32_t) reader->numChannels, false });
        // Done inside the same edit, once the source exists; the rest of the model follows in a
        // second edit.
        h.source->enableSamplesAccess (true);
    }
    {
        arahost::EditGuard edit (d);
        h.context.emplace (d, platform::ara::MusicalContextProperties { "Vexmora", 0 });
        h.sequence.emplace (d, *h.context, platform::ara::RegionSequenceProperties { "EDIT", 0, {} });
        h.modification.emplace (d, *h.source, platform::ara::AudioModificationProperties { "", "edit-modification" });
        // The region spans the whole file, and clipLength plays no part here. Only its place in
        // the project comes from the placement: a clipStart of 96000 at 48000 Hz puts it at 2
        // seconds.
        platform::ara::PlaybackRegionProperties regionProperties;
        regionProperties.startInModificationTime = 0.0;
        regionProperties.durationInModificationTime = duration;
        regionProperties.startInPlaybackTime = fileRate > 0.0 ? (double) placement.clipStart / fileRate : 0.0;
        regionProperties.durationInPlaybackTime = duration;
        regionProperties.name = "EDIT clip";
        h.region.emplace (d, *h.modification, *h.sequence, regionProperties);
    }

    // The model is complete before binding, and binding comes before prepareToPlay, so the plug-in
    // is prepared already knowing its ARA roles.
    const auto bound = h.backend->bind (*h.instance, d.controller(), platform::ara::roles::all, platform::ara::roles::all);
    if (bound.failure == platform::ara::BindFailure::notVst3Instance)
        return failClosing ("Plug-in is not a VST3 instance.");
    if (bound.failure == platform::ara::BindFailure::noEntryPoint)
        return failClosing ("Plug-in does not expose ARA IPlugInEntryPoint2.");
    if (bound.extension == nullptr)
        return failClosing ("Plug-in did not bind to the ARA document.");
    // A plain pointer, not owned here; closeSession clears it before the document and the instance
    // go.
    h.extension = bound.extension;
    if (h.extension->playbackRenderer() == nullptr)
        return failClosing ("Plug-in provided no playback renderer.");
    // The playback renderer is required, whereas the editor renderer is optional and gets the
    // region only when the plug-in has one.
    h.region->addTo (*h.extension->playbackRenderer());
    if (auto* editorRenderer = h.extension->editorRenderer())
        h.region->addTo (*editorRenderer);

    h.announceMusicalContext();

    // An editor without audio outputs can neither play nor render the clip.
    if (h.instance->getTotalNumOutputChannels() <= 0 && h.instance->getBusCount (false) == 0)
        return failClosing ("The editor has no audio outputs; EDIT cannot play or render its clip.");
    // Asks for the clip's channel layout on the first bus of each direction and leaves other buses
    // alone. The buffers below are sized from the channel counts the instance ends up with, not
    // from this request.
    auto layout = h.instance->getBusesLayout();
    const auto set = reader->numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    if (! layout.inputBuses.isEmpty())
        layout.inputBuses.getReference (0) = set;
    if (! layout.outputBuses.isEmpty())
        layout.outputBuses.getReference (0) = set;
    h.instance->setBusesLayout (layout);
    h.instance->setRateAndBufferSizeDetails (h.sampleRate, Impl::blockSize);
    h.instance->prepareToPlay (h.sampleRate, Impl::blockSize);
    // Tested again because the layout change may have altered the outputs.
    if (h.instance->getTotalNumOutputChannels() <= 0)
        return failClosing ("The editor has no audio outputs; EDIT cannot play or render its clip.");

    h.info = { placement.file, placement.clipStart, placement.clipLength, fileRate, (int) reader->numChannels,
               placement.tempo, placement.timeSigNumerator, placement.timeSigDenominator };

    // scratchA serves renderPlaybackBlock and scratchB refreshStoppedTransport. Sizing them here,
    // with the MIDI buffer, means blocks of up to 512 samples need no allocation later.
    const auto channels = juce::jmax (2, h.instance->getTotalNumOutputChannels(), h.instance->getTotalNumInputChannels());
    if (h.scratchA.getNumChannels() != channels || h.scratchA.getNumSamples() != Impl::blockSize)
        h.scratchA.setSize (channels, Impl::blockSize);
    if (h.scratchB.getNumChannels() != channels || h.scratchB.getNumSamples() != Impl::blockSize)
        h.scratchB.setSize (channels, Impl::blockSize);
    h.midi.ensureSize (256);

    juce::Logger::writeToLog ("EDIT ARA: buses in=" + juce::String (h.instance->getTotalNumInputChannels())
                              + " out=" + juce::String (h.instance->getTotalNumOutputChannels())
                              + " latency=" + juce::String (h.instance->getLatencySamples())
                              + " editorRenderer=" + (h.extension->editorRenderer() != nullptr ? "1" : "0")
                              + " playbackRenderer=1");

    // A plug-in that lists no analysable content is not asked for any analysis.
    const auto analysable = h.factory->info().analyzeableContentTypes;
    if (! analysable.empty())
        d.controller().requestAudioSourceContentAnalysis (h.source->ref(), analysable);
    // Comes before the final status, because without an editor view this call writes its own
    // failure text, which the next line replaces.
    notifyEditorViewSelection();

    h.status = "ARA session open: " + h.name + "  |  clip " + juce::String (fileLength) + " samples @ "
               + shortRate (fileRate) + " Hz" + "  |  project start " + juce::String (placement.clipStart);
    return true;
}

// Polls the plug-in until no listed content type is incomplete, blocking the message thread
// meanwhile. With no types listed it counts as complete at the first poll. A timeout of 0 fails
// without polling.
bool EditAraHost::waitForAnalysis (int timeoutMs)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    auto& h = *impl;
    if (h.document == nullptr || ! h.source.has_value() || ! h.source->exists())
        return false;
    auto& document = h.document->controller();
    const auto types = h.factory->info().analyzeableContentTypes;
    auto complete = [&] {
        for (auto type : types)
            if (document.isAudioSourceContentAnalysisIncomplete (h.source->ref(), type))
                return false;
        return true;
    };
    const auto start = juce::Time::getMillisecondCounter();
    int polls = 0;
    bool everIncomplete = false;
    // Unsigned subtraction keeps the elapsed time right when the millisecond counter wraps.
    while (juce::Time::getMillisecondCounter() - start < (juce::uint32) timeoutMs)
    {
        // Asked both before and after the update call, since the analysis may finish in between.
        // Only the first answer feeds the everIncomplete remark in the status text.
        const bool first = complete();
        everIncomplete = everIncomplete || ! first;
        document.notifyModelUpdates();
        const bool second = complete();
        ++polls;
        if (first || second)
        {
            // Fifteen further rounds, about 300 ms, let late notifications reach the counters
            // before they are reported. The time in the status text includes them.
            for (int i = 0; i < 15; ++i)
            {
                document.notifyModelUpdates();
                juce::Thread::sleep (20);
            }
            auto& m = h.document->modelUpdates();
            h.status = "Analysis complete for " + h.name + " after " + juce::String (juce::Time::getMillisecondCounter() - start)
                       + " ms, " + juce::String (polls) + " poll(s); analysis was ever reported incomplete: "
                       + (everIncomplete ? "yes" : "NO") + "; model updates: analysisStarted="
                       + juce::String (m.analysisStarted.load()) + " analysisCompleted=" + juce::String (m.analysisCompleted.load())
                       + " sourceContentChanged=" + juce::String (m.sourceContentChanged.load())
                       + " modificationChanged=" + juce::String (m.modificationChanged.load());
            return true;
        }
        juce::Thread::sleep (20);
    }
    return h.fail ("Analysis did not complete within " + juce::String (timeoutMs) + " ms.");
}

// Selects the region together with its sequence. The sequence is created before the region and
// released after it, so it can be used whenever hasRegion is true.
bool EditAraHost::Impl::tellEditorViewSelection()
{
    if (extension == nullptr || extension->editorView() == nullptr || ! hasRegion())
        return false;
    platform::ara::ViewSelection selection;
    selection.playbackRegions = { region->ref() };
    selection.regionSequences = { sequence->ref() };
    extension->editorView()->notifySelection (selection);
    return true;
}

bool EditAraHost::notifyEditorViewSelection()
{
    // Without a view this returns false and replaces the status text.
    return impl->tellEditorViewSelection() || impl->fail ("No editor view to notify.");
}

// Renders one block at a project position into the caller's channels, by way of scratchA. When it
// returns false the caller's buffers are untouched. It takes no lock itself: a caller sharing the
// instance with another thread must hold one, as renderOffline does with blockLock.
bool EditAraHost::renderPlaybackBlock (float* const* channels, int numChannels, std::int64_t position, int numSamples)
{
    auto& h = *impl;
    if (h.instance == nullptr || h.playHead == nullptr || ! h.hasRegion() || numSamples <= 0)
        return false;
    const auto outputs = h.instance->getTotalNumOutputChannels();
    if (outputs <= 0)
        return false; // nothing to copy from: the caller's block stays silent
    const auto channelsNeeded = juce::jmax (1, outputs, h.instance->getTotalNumInputChannels());
    // Grows the buffer for blocks beyond 512 samples or for more channels, and otherwise reuses
    // it.
    if (h.scratchA.getNumChannels() < channelsNeeded || h.scratchA.getNumSamples() < juce::jmax (numSamples, Impl::blockSize))
        h.scratchA.setSize (channelsNeeded, juce::jmax (numSamples, Impl::blockSize), false, true, true);

    auto& p = *h.playHead;
    // The position goes in before the flag that makes the play head report playing, so the plug-in
    // sees both during processBlock.
    p.position = position;
    p.rendering = true;
    p.renderPlaying = true;
    // Refers to scratchA's memory without copying it. The input is silent, because the audio comes
    // from the plug-in's own reading of the region.
    juce::AudioBuffer<float> block (h.scratchA.getArrayOfWritePointers(), channelsNeeded, numSamples);
    block.clear();
    h.midi.clear();
    h.instance->processBlock (block, h.midi);
    p.rendering = false;
    // Channels the plug-in lacks repeat its last one: a mono plug-in fills both sides of a stereo
    // block.
    for (int i = 0; i < numChannels; ++i)
        juce::FloatVectorOperations::copy (channels[i], block.getReadPointer (juce::jmin (i, outputs - 1)), numSamples);
    return true;
}

bool EditAraHost::renderOffline (const juce::File& output, int defaultBits, platform::RealtimeMutex* blockLock)
{
    auto& h = *impl;
    if (h.instance == nullptr || ! h.hasRegion() || h.sourceAudio == nullptr || h.sourceAudio->reader == nullptr)
        return h.fail ("No session to render.");
    auto& reader = *h.sourceAudio->reader;
    // A clip length below 1 means the whole file.
    const auto length = h.info.clipLength >= 1 ? h.info.clipLength : (std::int64_t) reader.lengthInSamples;
    const auto start = h.info.clipStart;
    const auto channels = juce::jmax (1, (int) reader.numChannels);
    const auto rate = reader.sampleRate;
    // Sources under 32 bits are written at the default depth, so a 16-bit clip with a default of
    // 24 gives a 24-bit file; 32-bit sources stay at 32.
    const auto bits = (int) reader.bitsPerSample < 32 ? defaultBits : 32;
    if (length < 1 || ! (rate > 0.0) || length > std::numeric_limits<int>::max())
        return h.fail ("Session has no renderable material.");
    if (channels > 2)
        return h.fail ("Session has " + juce::String (channels) + " channels; EDIT can render mono and stereo only.");

    // Each block goes to the file as it is rendered: however long the clip, the render holds one
    // block. Written under a working name, synced and only then named: a kill, a full disk or a
    // failed block never leaves part of an edited render where Live could be pointed at it.
    vexmora::platform::createFolder (output.getParentDirectory());
    // An earlier render under this name is removed at once, so it is gone even if this render
    // fails.
    output.deleteFile();
    storage::ResultFile result (output);
    storage::WavOutput wav;
    switch (wav.open (result.working(), rate, channels, bits))
    {
        case storage::WavOpen::cannotOpenFile:
            return h.fail (storage::withWriteFailureAdvice ("Could not create " + output.getFullPathName(), wav.failure(), "commit again"));
        case storage::WavOpen::noWriter: return h.fail ("Could not create a WAV writer.");
        case storage::WavOpen::ok: break;
    }

    // Each block leaves renderPlaying on so that playback looks continuous between blocks; every
    // way out after the loop starts has to switch it off.
    const auto endRender = [&h] {
        if (h.playHead != nullptr)
            h.playHead->renderPlaying = false;
    };
    juce::AudioBuffer<float> block (channels, Impl::blockSize);
    bool written = true;
    for (std::int64_t done = 0; done < length && written;)
    {
        // The last block is shorter when the length is not a multiple of 512: 1200 samples go out
        // as 512, 512 and 176.
        const auto frames = (int) juce::jmin<std::int64_t> (length - done, Impl::blockSize);
        bool rendered = false;
        {
            // The lock is held for one block and released before the file write, so whoever shares
            // it never waits for the disk. A null blockLock renders unlocked.
            std::unique_lock<platform::RealtimeMutex> lock;
            if (blockLock != nullptr)
                lock = std::unique_lock<platform::RealtimeMutex> (*blockLock);
            rendered = renderPlaybackBlock (block.getArrayOfWritePointers(), channels, start + done, frames);
        }
        if (! rendered)
        {
            endRender();
            return h.fail ("Offline render failed mid-way.");
        }
        written = wav.write (block, 0, frames);
        done += frames;
    }
    endRender();

    auto cause = platform::FileFailure::none;
    // finish runs in every case, so the file is closed even after a failed write, while commit
    // runs only when finish and all writes succeeded. The writer's own failure takes precedence
    // over the commit's in the message.
    if (! wav.finish() || ! written || ! result.commit (&cause))
        return h.fail (storage::withWriteFailureAdvice ("Render write failed.", wav.failure() != platform::FileFailure::none ? wav.failure() : cause,
                                                        "commit again"));
    h.status = "Rendered " + output.getFileName();
    return true;
}

// Can be called with nothing open. The factory, bundle and name stay, but the instance goes, so
// openSession needs another loadPlugin after a call from outside.
void EditAraHost::closeSession()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    auto& h = *impl;
    // The window goes first because its editor belongs to the instance. No callback announces this
    // closing.
    h.destroyWindow (false);
    h.livePlaying = false;
    // Playback resources are released while the model and the document still exist.
    if (h.instance != nullptr)
        h.instance->releaseResources();
    // Each model object ends in an edit of its own, the region off its renderers first.
    h.region.reset();
    h.modification.reset();
    h.sequence.reset();
    h.context.reset();
    h.source.reset();
    // Cleared before the document, so nothing here can reach a plug-in extension whose session is
    // ending.
    h.extension = nullptr;
    h.document.reset();
    // No real tempo or meter matches these values, so the next comparison cannot take an old
    // announcement for a current one.
    h.contextTempo = -1.0;
    h.contextNumerator = h.contextDenominator = -1;
    if (h.instance != nullptr && h.instanceHadView)
    {
        // JUCE's VST3 run loop is shared by all instances and editor views and dies with the
        // last of them, but a view's fd callback already picked for the event loop's current
        // round still runs after the view is gone. Keeping one instance alive keeps the run
        // loop alive across a session with its editor replaced from a message callback.
        h.instance->setPlayHead (nullptr);
        h.retiredInstance = std::move (h.instance);
    }
    h.instance.reset();
    h.instanceHadView = false;
    // Only after the instance, which held a plain pointer to it.
    h.playHead.reset();
    h.sourceAudio.reset();
    h.info = {};
}

void EditAraHost::unloadPlugin()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    auto& h = *impl;
    closeSession();
    // The factory goes while the plug-in's code library is still open.
    h.factory.reset();
    h.library.close();
    h.libraryPath = {};
    h.bundle = juce::File();
    h.name = {};
    h.status = "Plug-in unloaded.";
}

// Runs on whichever thread the plug-in calls from. The host's own state is updated first, so the
// callback already finds the requested position or loop in place.
void EditAraHost::handleEditorTransportRequest (TransportRequest request, double a, double b)
{
    impl->handleEditorRequest (request, a, b);
    // Fixed while a session is open (setTransportCallback): read as it is, without a copy.
    if (impl->transportCallback)
        impl->transportCallback (request, a, b);
}

bool EditAraHost::setTransportCallback (std::function<void (TransportRequest, double, double)> callback)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // The plug-in may be calling it right now on a thread of its own.
    if (impl->document != nullptr)
        return false;
    impl->transportCallback = std::move (callback);
    return true;
}

// Refused with false while a document exists, like the full callback, and the old one then stays.
// It serves the strip's loop button.
bool EditAraHost::setShortTransportCallback (std::function<void (TransportRequest, double)> callback)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (impl->document != nullptr)
        return false;
    impl->shortTransportCallback = std::move (callback);
    return true;
}

void EditAraHost::pumpModelUpdates()
{
    // Gives the plug-in its chance to deliver pending model notifications; without a document it
    // does nothing.
    if (impl->document != nullptr)
        impl->document->controller().notifyModelUpdates();
}

void EditAraHost::setFollowLiveTransport (bool follow)
{
    // The flag lives in the play head, which openSession replaces, so it starts off again in each
    // session and has to be set after opening.
    if (impl->playHead != nullptr)
        impl->playHead->followLive = follow;
}

// Takes over Live's transport. While Live plays, its values win. While it is stopped, a position,
// cycle range or loop switch requested from the editor or strip stays until playback starts. For
// example, if the editor moves to sample 96000 while stopped, a mirrored 0 is ignored until then.
void EditAraHost::updateTransportMirror (std::int64_t playhead, bool playing, bool looping, std::int64_t loopStart,
                                         std::int64_t loopEnd, double tempo, int numerator, int denominator)
{
    auto& h = *impl;
    h.livePlaying = playing;
    if (playing || ! h.loopChangedByUser.load())
        h.loopOn = looping;
    if (playing)
        h.loopChangedByUser = false;
    // Values of zero or less mean unknown and leave the last known ones in place.
    if (tempo > 0.0)
        h.music.tempo = tempo;
    if (numerator > 0)
        h.music.numerator = numerator;
    if (denominator > 0)
        h.music.denominator = denominator;

    if (h.document != nullptr && h.context.has_value() && h.context->exists())
    {
        const auto t = h.music.tempo.load() > 0.0 ? h.music.tempo.load() : 120.0;
        const auto n = h.music.numerator.load() > 0 ? h.music.numerator.load() : 4;
        const auto d = h.music.denominator.load() > 0 ? h.music.denominator.load() : 4;
        // A tempo change of up to 0.01 BPM is not announced. The comparison is with the last
        // announced value, so small drifts add up until they cross the limit.
        if (std::abs (t - h.contextTempo) > 0.01 || n != h.contextNumerator || d != h.contextDenominator)
            h.announceMusicalContext();
    }

    if (h.playHead == nullptr)
        return;
    auto& p = *h.playHead;
    // Compared before the new value is stored further down; afterwards the difference could no
    // longer be seen.
    bool changed = p.livePlaying.load() != playing;
    if (playing || ! p.positionRequested.load())
    {
        changed = changed || p.position.load() != playhead;
        p.position = playhead;
    }
    p.livePlaying = playing;
    if (playing || ! p.loopRequested.load())
    {
        changed = changed || p.looping.load() != looping;
        p.looping = looping;
    }
    if (playing || ! p.cycleRequested.load())
    {
        changed = changed || p.loopStart.load() != loopStart || p.loopEnd.load() != loopEnd;
        p.loopStart = loopStart;
        p.loopEnd = loopEnd;
        // Playback settles all three requests, so the mirror follows Live again after the next
        // stop.
        if (playing)
            p.positionRequested = p.cycleRequested = p.loopRequested = false;
    }
    // Consumed by refreshStoppedTransport, which shows the plug-in the new state.
    if (changed)
        p.transportChanged = true;
}

// Runs one silent block so that a plug-in at rest notices a moved position or loop; the output is
// thrown away. Returns true only when a block was processed.
bool EditAraHost::refreshStoppedTransport()
{
    auto& h = *impl;
    // Reading and clearing are one atomic step, so a change arriving during the block sets the
    // flag again for the next call.
    if (h.instance == nullptr || h.playHead == nullptr || ! h.playHead->transportChanged.exchange (false))
        return false;
    const auto channels = juce::jmax (1, h.instance->getTotalNumOutputChannels(), h.instance->getTotalNumInputChannels());
    if (h.scratchB.getNumChannels() < channels || h.scratchB.getNumSamples() < Impl::blockSize)
        h.scratchB.setSize (channels, Impl::blockSize);
    h.playHead->rendering = false;
    // While Live plays no extra block is run, and the change flag has already been used up.
    if (h.livePlaying.load())
        return false;
    juce::AudioBuffer<float> block (h.scratchB.getArrayOfWritePointers(), channels, Impl::blockSize);
    block.clear();
    h.midi.clear();
    h.instance->processBlock (block, h.midi);
    return true;
}

bool EditAraHost::isLivePlaying() const { return impl->livePlaying.load(); }
bool EditAraHost::isLoopOn() const { return impl->loopOn.load(); }
EditAraHost::SessionInfo EditAraHost::sessionInfo() const { return impl->info; }
// Holds the latest status, which after a success is the success text.
juce::String EditAraHost::lastError() const { return impl->status; }
bool EditAraHost::hasSession() const { return impl->hasRegion(); }
juce::String EditAraHost::pluginName() const { return impl->name; }
// Without a play head the position reads as 0 and the loop as off.
std::int64_t EditAraHost::playHeadPosition() const { return impl->playHead != nullptr ? impl->playHead->position.load() : 0; }
bool EditAraHost::playHeadLooping() const { return impl->playHead != nullptr && impl->playHead->looping.load(); }

void EditAraHost::setEditorStateFile (const juce::File& file, core::json::StateFileLog log)
{
    impl->editorStateFile = file;
    impl->editorStateLog = std::move (log);
}
void EditAraHost::setEditorWindowCallback (std::function<void (bool)> callback) { impl->editorWindowCallback = std::move (callback); }
void EditAraHost::setHostLock (platform::RealtimeMutex* lock) { impl->hostLock = lock; }
void EditAraHost::setEditorWindowTimings (EditorWindowTimings timings) { impl->windowTimings = timings; }
bool EditAraHost::isEditorOpen() const { return impl->window != nullptr; }

// Opens the editor or raises the one already open. It needs only a loaded instance, not an open
// session.
bool EditAraHost::openEditor()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    auto& h = *impl;
    if (h.instance == nullptr)
        return false;
    if (h.window != nullptr)
    {
        raiseEditorWindow (*h.window);
        return true;
    }
    // Set up before the plug-in creates its editor, so it is in force for the windows made from
    // here on.
    platform::keepWindowSystemErrorsNonFatal();
    auto* editor = h.instance->createEditorIfNeeded();
    if (editor == nullptr)
        return h.fail ("Plug-in provided no editor.");
    // Marks the instance so that closeSession retires it instead of destroying it.
    h.instanceHadView = true;
    h.window = createEditorWindow (h, editor);
    if (h.editorWindowCallback)
        h.editorWindowCallback (true);
    raiseEditorWindow (*h.window);
    // The result is ignored: the editor counts as open even when the plug-in has no editor view to
    // tell.
    notifyEditorViewSelection();
    return true;
}

bool EditAraHost::bringEditorToFront()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (impl->window == nullptr)
        return false;
    raiseEditorWindow (*impl->window);
    return true;
}

void EditAraHost::closeEditor()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    auto& h = *impl;
    const bool existed = h.window != nullptr;
    // The callback is told of the closing only if a window was really there.
    h.destroyWindow (existed);
}

void EditAraHost::Impl::destroyWindow (bool notify)
{
    if (window == nullptr)
        return;
    window.reset(); // saves the bounds; the holder deletes the plug-in's editor
    // Called after the window is gone, so isEditorOpen already answers false inside the callback.
    if (notify && editorWindowCallback)
        editorWindowCallback (false);
    // If the processor still names an active editor after the window has gone, it is told to
    // forget it, so a later openEditor asks for a new one.
    if (instance != nullptr)
        if (auto* active = instance->getActiveEditor())
            instance->editorBeingDeleted (active);
}

// Does for the strip's button what enableCycle does for the plug-in's editor, but reports through
// the short callback.
void EditAraHost::Impl::toggleLoopFromStrip()
{
    const bool on = ! loopOn.load();
    loopOn = on;
    loopChangedByUser = true;
    if (playHead != nullptr)
    {
        playHead->looping = on;
        // Keeps updateTransportMirror from undoing the choice while Live is stopped;
        // transportChanged then has the plug-in shown the new loop state.
        playHead->loopRequested = true;
        playHead->transportChanged = true;
    }
    if (shortTransportCallback)
        shortTransportCallback (TransportRequest::enableCycle, on ? 1.0 : 0.0);
}
} // namespace vexmora::edit
