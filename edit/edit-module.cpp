/*
 * Runs one editing session on a prepared clip, from checking the files to closing the plug-in.
 * startSession brings the clip to Live's sample rate, tags the shared region with a fresh token,
 * builds the renderer, loads the plug-in and then starts a timer that calls pollBridge. Audio
 * flows from the plug-in through the render callback to the renderer, while transport flows back
 * from the Bridge through pollBridge to the plug-in. Commit and revert go through the controller,
 * whose phase then decides the published host state. The host lock guards the plug-in, the region
 * lock the mapping and the spec lock the session's description. Teardown runs in one fixed order
 * in releaseSession.
 */
#include "edit/edit-module.h"
#include "platform/regular-file.h"

#include "edit/edit-clip-range.h"
#include "platform/durable-file.h"
#include "platform/thread-check.h"
#include "storage/audio-file-info.h"
#include "storage/audio-working-files.h"
#include "storage/storage-layout.h"

namespace vexmora::edit
{
namespace
{
// Used both for a conversion just written and for one handed over in hostRateFile, so the two meet
// the same test. Every field must be positive before the rate is compared, so a default
// AudioFileInfo fails.
bool readableAt (const storage::AudioFileInfo& info, double rate)
{
    return info.sampleRate > 0.0 && info.bitDepth > 0 && info.channels > 0 && info.frames > 0
           && storage::sameSampleRate (info.sampleRate, rate);
}

// The whole prepared clip at `rate` in the folder, written under a working name and renamed
// into place once complete; none on failure (and nothing left behind).
juce::File convertPreparedClip (const EditModule::SessionSpec& s, const juce::File& folder, double rate)
{
    vexmora::platform::createFolder (folder);
    const auto name = "session-host-rate-" + storage::safeStorageName (s.requestId);
    auto target = folder.getChildFile (name + ".wav");
    // An existing file is never overwritten: the first conversion for request "r1" ends in
    // "r1.wav", the next in "r1-2.wav", then "r1-3.wav", provided safeStorageName leaves "r1"
    // unchanged.
    for (int n = 2; target.exists(); ++n)
        target = folder.getChildFile (name + "-" + juce::String (n) + ".wav");
    // The working file sits in the same folder as the target, so the last step is a plain rename
    // and not a copy.
    const auto working = folder.getChildFile ("." + target.getFileNameWithoutExtension() + ".converting.wav");
    // The order matters: the data is on disk and has been read back at the right rate before the
    // rename, so the final name never shows a half-written clip. The first step that fails stops
    // the chain and falls through to the delete.
    if (storage::prepareWorkingCopy (s.preparedFile, working, 0, -1, rate) && platform::syncFileToDisk (working)
        && readableAt (storage::readAudioFileInfo (working), rate) && platform::renameFile (working, target))
        return target;
    working.deleteFile();
    return {};
}

// Shared by prepareAtLiveRate and startSession, so both failures read the same. The rate is
// rounded for display only.
juce::String conversionFailure (double liveRate)
{
    return "EDIT could not convert the clip to Live's " + juce::String (juce::roundToInt (liveRate)) + " Hz sample rate.";
}
} // namespace

// JUCE timers fire on the message thread, which is the thread pollBridge asserts. The module is
// held by reference, so releaseSession destroys this object before anything that pollBridge uses.
struct EditModule::TransportMirror final : juce::Timer
{
    explicit TransportMirror (EditModule& m) : module (m) {}
    void timerCallback() override { module.pollBridge(); }
    EditModule& module;
};

// The watch drives playback through these three callbacks: dry, engaged, or a status to pass on.
// They capture this, so the module must stay at one address for its whole life.
EditModule::EditModule (juce::String regionStem, std::unique_ptr<platform::ara::Backend> backend)
    : stem (std::move (regionStem)),
      araHost (std::move (backend)),
      watch ({ [this] { goDry(); }, [this] { engage(); }, [this] (const EditStatus& status) { report (status); } })
{
    // hostLock is declared after araHost and does not exist yet in the initialiser list, so its
    // address is handed over here in the body.
    araHost.setHostLock (&hostLock);
    // Before any session: the host's callbacks never change while its plug-in may call them.
    araHost.setTransportCallback ([this] (EditAraHost::TransportRequest request, double a, double b) { forwardTransport (request, a, b); });
    // The short form carries one value; the second is filled with 0.0 so that both forms reach the
    // same handler.
    araHost.setShortTransportCallback ([this] (EditAraHost::TransportRequest request, double a) { forwardTransport (request, a, 0.0); });
    // Returns false without rendering when no plug-in session is open. The lock is dropped after
    // that check because renderOffline takes it again block by block.
    controller.render = [this] (const EditCommitController::RenderRequest& request) {
        {
            const std::lock_guard<platform::RealtimeMutex> lock (hostLock);
            if (! araHost.hasSession())
                return false;
        }
        // Each block takes the host lock on its own, so the real-time renderer keeps playing
        // beside the whole clip's render (only this thread changes the session meanwhile).
        return araHost.renderOffline (request.outputFile, 24, &hostLock);
    };
    controller.goDry = [this] {
        watch.setWanted (false); // a returning Bridge keeps the committed session dry
        goDry();
    };
    // The wish is recorded first, even when the Bridge needs an update and playback has to stay
    // dry for now.
    controller.reEngage = [this] {
        watch.setWanted (true);
        if (watch.needsUpdate())
            goDry();
        else
            engage();
    };
}

EditModule::~EditModule()
{
    // Taking the handler away waits for a request that is still running, so no plug-in thread is
    // inside the handler once teardown begins. Clearing onStatus then keeps teardown silent.
    setTransportHandler (nullptr);
    onStatus = nullptr;
    releaseSession();
    // A region that was never mapped is not mapped merely to be reset. The session is released
    // first, so the renderer built on the region is gone before the header changes and the memory
    // is unmapped.
    if (sharedRegion.view() != nullptr && mapRegion())
        sharedRegion.resetHeader (0);
    {
        const std::lock_guard<std::mutex> lock (specLock);
        spec = {};
    }
    token = 0;
    // Waits for a prepareAtLiveRate on another thread to finish its read before the memory goes
    // away.
    const std::lock_guard<std::mutex> lock (regionLock);
    sharedRegion.unmap();
}

// Takes regionLock itself, so a caller must not already hold it: std::mutex cannot be locked twice
// by one thread. probeLiveSampleRate is the opposite and expects its caller to hold the lock.
bool EditModule::mapRegion()
{
    const std::lock_guard<std::mutex> lock (regionLock);
    return sharedRegion.map (stem);
}

void EditModule::setTransportHandler (TransportHandler handler)
{
    const std::lock_guard<std::mutex> lock (transportLock);
    transportHandler = std::move (handler);
}

// The handler runs with transportLock held, so it must not call setTransportHandler, which would
// lock the same mutex again.
void EditModule::forwardTransport (EditAraHost::TransportRequest request, double a, double b)
{
    const std::lock_guard<std::mutex> lock (transportLock);
    if (transportHandler)
        transportHandler (request, a, b);
}

void EditModule::report (const EditStatus& status)
{
    if (onStatus)
        onStatus (status);
}

// The value is kept here as well as in the renderer, so hostState() still answers when there is no
// renderer.
void EditModule::setHostState (int state)
{
    currentHostState = state;
    if (renderer != nullptr)
        renderer->setHostState (state);
}

// Works with or without a renderer, since releaseSession calls it in both cases. The published
// state depends on the controller's phase: 7 after a commit, 4 otherwise.
void EditModule::goDry()
{
    engaged = false;
    if (renderer != nullptr)
        renderer->setEngaged (false);
    setHostState (controller.phase() == EditCommitController::Phase::committed ? 7 : 4);
}

void EditModule::engage()
{
    engaged = true;
    if (renderer != nullptr)
        renderer->setEngaged (true);
    setHostState (5);
}

bool EditModule::attachSharedRegion()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (! mapRegion())
        return false;
    // Token 0 means no session here: closeSession writes it too, and startSession never hands it
    // out.
    sharedRegion.resetHeader (0);
    return true;
}

// The folder also receives the conversions startSession makes itself; without one they go beside
// the prepared file.
void EditModule::setSessionFolder (const juce::File& folder)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    sessionFolder = folder;
    controller.setCommittedFolder (folder.getChildFile ("committed"));
}

EditModule::SessionSpec EditModule::sessionSpecCopy() const
{
    const std::lock_guard<std::mutex> lock (specLock);
    return spec;
}

// The caller holds regionLock. Eight rounds with a 2 ms sleep after each failed one make a wait of
// roughly 16 ms at worst, short enough for the message thread. 0.0 means that no usable rate was
// found, and both callers then try the rate in the spec.
double EditModule::probeLiveSampleRate()
{
    // Only consistent copies count: a rate read while the Bridge writes may be half a value.
    // Only a rate Live runs at is Live's: anything else would size every conversion after it.
    for (int round = 0; round < 8; ++round)
    {
        EditBridgeSnapshot bridge;
        if (EditSharedRegion::readBridge (sharedRegion.view(), bridge) && bridge.state == 3)
            if (const auto rate = edit_region::liveSampleRateOf (bridge.liveSampleRate); rate > 0.0)
                return rate;
        juce::Thread::sleep (2);
    }
    return 0.0;
}

// Changes only the caller's own spec and no session state, which is what lets it run off the
// message thread. True does not imply a conversion: hostRateFile is left as it was when the rates
// already match or the clip cannot be judged here.
bool EditModule::prepareAtLiveRate (SessionSpec& s, const juce::File& folder, juce::String& error)
{
    double liveRate = 0.0;
    {
        // Held for the probe alone. The conversion below may be long, and the message thread must
        // be able to map the region meanwhile.
        const std::lock_guard<std::mutex> lock (regionLock);
        liveRate = probeLiveSampleRate();
    }
    if (liveRate == 0.0)
        liveRate = edit_region::liveSampleRateOf (s.sampleRate);
    const auto info = storage::readAudioFileInfo (s.preparedFile);
    // What cannot be converted here is refused by startSession with its own text.
    if (liveRate == 0.0 || ! (info.sampleRate > 0.0) || info.frames <= 0 || storage::sameSampleRate (info.sampleRate, liveRate))
        return true;
    const auto converted = convertPreparedClip (s, folder, liveRate);
    // The comma form, used throughout, stores the text in error and then returns false.
    if (converted == juce::File())
        return (error = conversionFailure (liveRate)), false;
    // File and rate are recorded together because startSession accepts the file only if hostRate
    // still matches the rate it reads itself.
    s.hostRateFile = converted;
    s.hostRate = liveRate;
    return true;
}

// Runs in stages, each relying on the one before: check the request, settle the rate, convert the
// clip and its range, tag the region, set up the renderer, load the plug-in, then start the
// threads and timers. The description is published again whenever it has changed, so
// sessionSpecCopy on another thread gets a whole version and not a mixture.
bool EditModule::startSession (const SessionSpec& wanted, juce::String& error)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (! wanted.preparedFile.existsAsFile())
        return (error = "The prepared EDIT clip is missing."), false;
    if (! (wanted.editorBundle.isDirectory() || wanted.editorBundle.existsAsFile()))
        return (error = "The selected EDIT editor was not found."), false;
    // Either length will do: samples, or beats with a tempo. For example, 8 beats at 120 BPM
    // describe 4 seconds even when clipLengthSamples is 0.
    const bool hasLength = wanted.clipLengthSamples > 0 || (wanted.lengthBeats > 0.0 && wanted.tempo > 0.0);
    if (! hasLength || wanted.channels <= 0)
        return (error = "The prepared EDIT clip has incomplete audio metadata."), false;

    // The open session is given up only after the checks above, so a request refused by them
    // leaves it running.
    releaseSession();
    SessionSpec s = wanted;
    auto publishSpec = [this, &s] {
        const std::lock_guard<std::mutex> lock (specLock);
        spec = s;
    };
    publishSpec();
    gain = s.gain;

    if (! mapRegion())
        return (error = "Could not map the EDIT Bridge shared region: " + sharedRegion.lastError()), false;

    double liveRate = 0.0;
    {
        const std::lock_guard<std::mutex> lock (regionLock);
        liveRate = probeLiveSampleRate();
    }
    if (liveRate == 0.0)
        liveRate = edit_region::liveSampleRateOf (s.sampleRate);
    if (liveRate == 0.0)
        return (error = "EDIT could not read Live's sample rate from the EDIT Bridge. Leave the Bridge on the track, then try again."), false;

    const auto info = storage::readAudioFileInfo (s.preparedFile);
    if (! (info.sampleRate > 0.0) || info.bitDepth <= 0 || info.channels <= 0 || info.frames <= 0)
        return (error = "EDIT could not read the prepared clip."), false;

    // Kept apart because s.sampleRate becomes Live's rate below, while the range calculation needs
    // both rates.
    const auto fileRate = info.sampleRate;
    if (! storage::sameSampleRate (fileRate, liveRate))
    {
        // Converted off the message thread already (prepareAtLiveRate) when Live's rate is the
        // same; only a short clip is converted here, so the thread never stalls on a long one.
        auto converted = s.hostRateFile;
        // Live's rate may have changed since the clip was prepared, so a file handed over is used
        // only if its noted rate and its actual contents both match the rate just read.
        if (converted == juce::File() || ! storage::sameSampleRate (s.hostRate, liveRate)
            || ! readableAt (storage::readAudioFileInfo (converted), liveRate))
        {
            converted = juce::File();
            // At 44100 Hz a clip of 882000 frames lasts exactly 20 seconds and is still converted
            // here; one frame more leaves converted empty and ends in the failure text below.
            if ((double) info.frames / fileRate <= longestInlineConversionSeconds)
                converted = convertPreparedClip (s, sessionFolder != juce::File() ? sessionFolder : s.preparedFile.getParentDirectory(),
                                                 liveRate);
        }
        const auto convertedInfo = converted != juce::File() ? storage::readAudioFileInfo (converted) : storage::AudioFileInfo {};
        if (! readableAt (convertedInfo, liveRate))
            return (error = conversionFailure (liveRate)), false;
        report ("Converting EDIT clip from " + juce::String (juce::roundToInt (fileRate)) + " Hz to Live "
                + juce::String (juce::roundToInt (liveRate)) + " Hz.");
        // From here on the plug-in and the controller both work from the converted file, so their
        // sample positions count at Live's rate.
        s.preparedFile = converted;
        s.channels = convertedInfo.channels;
    }
    else
    {
        s.channels = info.channels;
    }
    s.sampleRate = liveRate;

    const auto range = clipRangeAtLiveRate (s.clipStartSamples, s.clipLengthSamples, s.startBeats, s.lengthBeats, s.tempo,
                                            fileRate, liveRate);
    s.clipStartSamples = range.start;
    s.clipLengthSamples = range.length;
    publishSpec();
    if (s.clipLengthSamples <= 0)
    {
        // The spec has already been published by now, so the full close is needed to clear it
        // again.
        closeSession();
        return (error = "EDIT could not establish the Arrangement clip range."), false;
    }
    if (s.channels <= 0)
        s.channels = info.channels;

    // Shifting the time leaves the low 8 bits free for the track index: at 1000 ms, track 3 and
    // start 0 give 256000 ^ 3 = 256003. A track index of -1 is sign-extended to 64 one bits and so
    // inverts the whole value.
    auto newToken = ((std::uint64_t) juce::Time::currentTimeMillis() << 8) ^ (std::uint64_t) (std::int64_t) s.trackIndex
                    ^ (std::uint64_t) s.clipStartSamples;
    // Zero is reserved for no session, so the rare mix that comes out as 0 is replaced.
    if (newToken == 0)
        newToken = 0x5645584D45444954ull;
    token = newToken;
    sharedRegion.resetHeader (newToken);

    renderer = std::make_unique<EditRealtimeRenderer> (sharedRegion, newToken);
    renderer->setClipRange (s.clipStartSamples, s.clipLengthSamples);
    // The renderer gets one or two channels, while the plug-in's placement below keeps the clip's
    // own count: a 6-channel clip plays through 2.
    renderer->setChannels (juce::jlimit (1, 2, s.channels));
    renderer->setLookahead (1024);
    setHostState (2);
    renderer->setEngaged (false);
    renderer->setRenderCallback ([this] (float* const* channels, int numChannels, std::int64_t position, int frames, double) {
        // Never wait long: an offline block is done at once (the holder inherits this thread's
        // priority), a longer hold (editor, setup) is tried again on the next pass.
        if (! hostLock.tryLockFor (renderLockWaitMicros))
            return false;
        // tryLockFor already took the lock; adopting it here only makes sure that it is released
        // on each way out.
        const std::lock_guard<platform::RealtimeMutex> lock (hostLock, std::adopt_lock);
        if (araHost.hasSession() && araHost.renderPlaybackBlock (channels, numChannels, position, frames))
        {
            // Read once, so one block has one gain. Values within 0.000001 of 1.0 skip the
            // multiplication. This applies to playback only: a commit's render goes straight to
            // the host and does not pass here.
            const auto g = gain.load();
            if (std::abs (g - 1.0f) > 0.000001f)
                for (int k = 0; k < numChannels; ++k)
                    juce::FloatVectorOperations::multiply (channels[k], g, frames);
        }
        return true;
    });

    {
        const std::lock_guard<platform::RealtimeMutex> lock (hostLock);
        EditAraHost::ClipPlacement placement { s.preparedFile, s.clipStartSamples, s.clipLengthSamples, liveRate,
                                               s.channels, s.tempo, 0, 0 };
        // openSession is tried only once the plug-in has loaded.
        if (! araHost.loadPlugin (s.editorBundle, liveRate, s.pluginName) || ! araHost.openSession (placement))
        {
            error = araHost.lastError();
            closeSession();
            return false;
        }
        araHost.waitForAnalysis (15000);
        araHost.notifyEditorViewSelection();
        const auto hostInfo = araHost.sessionInfo();
        // The plug-in's own figures replace the requested ones when it gives usable values; the
        // controller and the published spec then follow them.
        if (hostInfo.sampleRate > 0.5)
            s.sampleRate = hostInfo.sampleRate;
        if (hostInfo.channels > 0)
            s.channels = hostInfo.channels;
    }
    publishSpec();

    controller.configure (s.preparedFile, s.clipStartSamples, s.clipLengthSamples, s.sampleRate, s.channels);
    renderer->setReadyFlagA (true);
    renderer->setReadyFlagB (true);

    // The watch must know of the session before setEngaged asks it whether the Bridge needs an
    // update.
    watch.sessionStarted (juce::Time::currentTimeMillis());
    renderer->start();
    mirror = std::make_unique<TransportMirror> (*this);
    mirror->startTimer (33);
    sessionOpen = true;
    setEngaged (true);
    report ("EDIT session ready. Bridge engaged.");
    return true;
}

// The order is the point: the timer stops first, then playback goes dry and the renderer stops,
// and only then is the plug-in closed, so neither can call into a host being taken down. It
// reports nothing and leaves the region's header alone, so startSession and the destructor can use
// it quietly.
void EditModule::releaseSession()
{
    // Destroying the timer first means no further pollBridge can find a half-released session.
    mirror.reset();
    goDry();
    if (renderer != nullptr)
        renderer->stop();
    renderer.reset();
    {
        const std::lock_guard<platform::RealtimeMutex> lock (hostLock);
        araHost.closeEditor();
        araHost.closeSession();
        araHost.unloadPlugin();
    }
    controller.reset();
    sessionOpen = false;
    engaged = false;
    watch.sessionEnded();
}

void EditModule::closeSession()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    releaseSession();
    if (mapRegion())
        sharedRegion.resetHeader (0);
    {
        const std::lock_guard<std::mutex> lock (specLock);
        spec = {};
    }
    token = 0;
    // Set directly, since the renderer that setHostState would pass it to is already gone.
    currentHostState = 0;
    report ("EDIT session closed.");
}

bool EditModule::showEditor (juce::String& error)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (! sessionOpen)
        return (error = "No EDIT session is open."), false;
    // Opening the editor also asks for live playback again, even after a commit had left the
    // session dry.
    setEngaged (true);
    {
        // The window is made under the host lock too: the renderer skips a pass meanwhile.
        const std::lock_guard<platform::RealtimeMutex> lock (hostLock);
        if (! araHost.hasSession())
            return (error = "No EDIT session is open."), false;
        if (! araHost.openEditor())
            return (error = araHost.lastError()), false;
    }
    report (watch.needsUpdate() ? "Editor open. EDIT Bridge needs an update." : "Editor open. Bridge engaged.");
    return true;
}

bool EditModule::bringEditorToFront()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    const std::lock_guard<platform::RealtimeMutex> lock (hostLock);
    return araHost.bringEditorToFront();
}

bool EditModule::isEditorOpen()
{
    const std::lock_guard<platform::RealtimeMutex> lock (hostLock);
    return araHost.isEditorOpen();
}

// The wish is stored in the watch whether or not it can be met now; a Bridge that needs an update
// keeps playback dry.
void EditModule::setEngaged (bool on)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    watch.setWanted (on);
    if (on && ! watch.needsUpdate())
        engage();
    else
        goDry();
}

bool EditModule::commit (const juce::String& operationId, EditCommitController::RenderRequest& out, juce::String& error)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (! sessionOpen)
        return (error = "No EDIT session is open."), false;
    // An earlier wait for Live that is already overdue is ended first, so that it does not stand
    // in the way of this operation.
    checkLiveWait();
    {
        const std::lock_guard<platform::RealtimeMutex> lock (hostLock);
        const auto info = araHost.sessionInfo();
        if (araHost.hasSession() && info.clipLength > 0 && info.sampleRate > 0.5)
        {
            const auto s = sessionSpecCopy();
            // Editing can change the clip's length, so the controller gets the plug-in's current
            // length and rate, while file and start come from the published spec. Without usable
            // figures the earlier configuration stands.
            controller.configure (s.preparedFile, s.clipStartSamples, info.clipLength, info.sampleRate,
                                  info.channels > 0 ? info.channels : s.channels);
        }
    }
    if (! controller.beginCommit (operationId, out))
    {
        error = controller.statusText();
        setHostState (EditCommitController::hostStateFor (controller.phase(), engaged));
        return false;
    }
    // This state stays until Live's result, an unreported end or the timeout replaces it.
    setHostState (6);
    return true;
}

// Only starts the operation and fills out; the host state is published later, when the result is
// handled or the wait ends.
bool EditModule::revert (const juce::String& operationId, EditCommitController::RenderRequest& out, juce::String& error)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    checkLiveWait();
    if (! controller.beginRevert (operationId, out))
        return (error = controller.statusText()), false;
    return true;
}

bool EditModule::handleLiveResult (const juce::String& operationId, const EditCommitController::LiveResult& result,
                                   juce::String& error)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    const bool verified = controller.handleLiveResult (operationId, result);
    if (! verified)
        error = controller.statusText();
    // A failed result never leaves the region at "committing".
    setHostState (EditCommitController::hostStateFor (controller.phase(), engaged));
    return verified;
}

void EditModule::endLiveWaitUnreported (const juce::String& operationId)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // The state is published again only if the controller says that it ended a wait, so a call
    // that ends none changes nothing.
    if (controller.endWaitUnreported (operationId))
        setHostState (EditCommitController::hostStateFor (controller.phase(), engaged));
}

void EditModule::checkLiveWait()
{
    // While a result waits, the first test fails and checkTimeout is not even called. The timer
    // checks about every 33 ms during a session; without one, only commit and revert do.
    if (resultsWaiting.load() <= 0 && controller.checkTimeout (juce::Time::currentTimeMillis(), liveWaitMs))
        setHostState (EditCommitController::hostStateFor (controller.phase(), engaged));
}

// A count and not a flag, so every true needs its matching false. With two results waiting,
// judging one leaves 1 and still holds off the timeout.
void EditModule::noteResultWaiting (bool waiting)
{
    resultsWaiting += waiting ? 1 : -1;
}

juce::String EditModule::lastError() const
{
    // The controller's text comes first; the plug-in host's is used only when the controller has
    // none.
    return controller.statusText().isNotEmpty() ? controller.statusText() : araHost.lastError();
}

// Ends the session towards the Bridge without taking it down: renderer, timer and plug-in remain
// until closeSession or the destructor releases them. The header gets the token plus one, which no
// longer matches the token the renderer was built with.
void EditModule::shutdown()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    goDry();
    if (sharedRegion.view() != nullptr)
    {
        if (renderer != nullptr)
            renderer->resetHeader (sharedRegion, token.load() + 1);
        else
            sharedRegion.resetHeader (token.load() + 1);
    }
    sessionOpen = false;
}

void EditModule::pollBridge()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    const auto now = juce::Time::currentTimeMillis();
    checkLiveWait();
    if (renderer == nullptr)
        return;
    // Done before the host lock is tried, so a busy plug-in cannot delay the watch in sending
    // playback dry or engaging it again.
    watch.poll (renderer->bridgeSnapshot(), now);

    // The message thread does not wait here: if the renderer or an offline block holds the lock,
    // this update is dropped and the next tick brings newer values.
    std::unique_lock<platform::RealtimeMutex> lock (hostLock, std::try_to_lock);
    if (! lock.owns_lock() || ! araHost.hasSession())
        return;
    const auto bridge = boundedTransport (renderer->bridgeSnapshot());
    // Model updates are pumped only while someone can see or hear them, with the editor open or
    // Live playing.
    if (araHost.isEditorOpen() || bridge.playing)
        araHost.pumpModelUpdates();
    araHost.setFollowLiveTransport (true);
    // A Bridge that stopped beating leaves its last transport in the region: Live is not
    // playing for us then, whatever that said.
    araHost.updateTransportMirror (bridge.playheadSample, bridge.playing && watch.bridgeAlive(), bridge.looping, bridge.loopStartSample,
                                   bridge.loopEndSample, bridge.tempo, bridge.timeSigNumerator, bridge.timeSigDenominator);
    // Comes after the mirror update, so it works from the transport values just passed on.
    araHost.refreshStoppedTransport();
}
} // namespace vexmora::edit
