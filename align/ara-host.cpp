/*
 * Takes one plug-in from its module to finished WAV files: an ARA factory comes first, then an
 * editor instance, then further instances for the added Dubs. Calls build on one another, as Dub
 * instances need the editor instance and a render needs a session with a playback graph. Every
 * render takes the same path: prepare sets up the instance and opens a working file, runJobs gives
 * each job a thread running renderLoop, and finish puts the instance back and commits the file.
 * Jobs share one process lock, so their plug-in blocks take turns even when several Dubs render
 * together.
 */
#include "align/ara-host.h"
#include "platform/regular-file.h"

#include "platform/thread-check.h"
#include "storage/wav-writer.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <thread>

namespace vexmora::align
{
juce::Optional<juce::AudioPlayHead::PositionInfo> ARAHost::SimplePlayHead::getPosition() const
{
    // The atomics are loaded one by one, not as one snapshot. A rate of 0, which a play head has
    // until its slot is set up, gives time 0 instead of a division by zero; 96000 samples at 48000
    // Hz give 2.0 seconds.
    PositionInfo info;
    const auto samples = position.load();
    const auto rate = sampleRate.load();
    info.setTimeInSamples (samples);
    info.setTimeInSeconds (rate > 0.0 ? (double) samples / rate : 0.0);
    info.setIsPlaying (playing.load());
    return info;
}

//---------------------------------------------------------------------------------------------
// One render: prepared and finished on the message thread (the plug-in's prepare and release
// need it), its block loop on a render thread.
struct ARAHost::RenderJob
{
    // Borrowed from a Slot, like the play head below; the slot has to stay alive until finish has
    // released the instance.
    juce::AudioPluginInstance* instance = nullptr;
    SimplePlayHead* playHead = nullptr;
    std::int64_t length = 0;
    juce::File output;
    // A paced job switches the instance to non-realtime and sleeps between blocks. An unpaced one
    // leaves that flag alone and runs straight through.
    bool paced = false;
    double maximumSpeed = maximumPacedSpeed;
    int blockSize = fastBlockSize;
    double sampleRate = 0.0;
    int channels = 1;
    int sourceChannels = 0; // the rendered Dub's own channels (0: the session's main Dub)
    int bitDepth = 24;
    // Read in prepare before a paced job changes the flag, and put back by release.
    bool savedNonRealtime = false;
    double startTime = 0.0;
    juce::String report;
    platform::FileFailure failure = platform::FileFailure::none; // why the WAV could not be written

    // The output goes to its working file block by block; only these figures of it are kept.
    std::unique_ptr<storage::ResultFile> result;
    storage::WavOutput wav;                // opened on the message thread, written by the render thread, closed after it ended
    // The highest absolute sample so far; finish compares these to find the channels the plug-in
    // left silent.
    std::vector<float> peaks;              // per channel
    std::vector<std::int64_t> lastAudible; // per channel; -1 while silent
    // Set on the render thread and read by finish after the join, so it needs no atomic.
    bool writeFailed = false;

    std::mutex* hostLock = nullptr;
    // Atomic because the message thread sets it at the time limit while the render loop is still
    // reading it.
    std::atomic<bool> cancel { false };
    bool cancelled = false;
    // The pacing divides by this, so the clamp also keeps zero and negative values out: 0.5
    // becomes 1 and 100 becomes 64.
    double speed() const { return std::clamp (maximumSpeed, 1.0, 64.0); }
};

namespace
{
// Waits that a cancel ends at once.
struct Done
{
    std::mutex lock;
    std::condition_variable changed;
    // Render threads that have not ended yet; read and changed under the lock only.
    int running = 0;
};

// Samples above this level are heard: the report's last audible sample.
constexpr float silenceThreshold = 0.00001f;

// Renders the samples in order from 0 and writes each block before the next one is processed. A
// cancel or a failed write ends it early, leaving a flag in the job for finish to act on. The
// per-channel vectors must already have one entry per channel, which prepare sees to.
void renderLoop (ARAHost::RenderJob& job)
{
    arahost::HostChecks::RenderThreadScope onRenderThread;
    juce::AudioBuffer<float> block (job.channels, job.blockSize);
    juce::MidiBuffer midi;
    const auto started = std::chrono::steady_clock::now();
    for (std::int64_t p = 0; p < job.length;)
    {
        if (job.cancel.load())
        {
            job.cancelled = true;
            return;
        }
        // The last block may be shorter: 10000 samples in blocks of 4096 give 4096, 4096 and 1808.
        // The plug-in still gets the full-size buffer, but only the first n samples are measured
        // and written.
        const auto n = (int) std::min<std::int64_t> (job.blockSize, job.length - p);
        // processBlock works in place, so without this the output of the last block would go back
        // in as input.
        block.clear();
        midi.clear();
        // Set before the call, because the plug-in can ask the play head for its place on the
        // timeline while it processes the block.
        job.playHead->position = p;
        {
            // Held for the plug-in call alone; measuring, writing and sleeping happen outside it,
            // so that other jobs get their turn.
            std::lock_guard<std::mutex> guard (*job.hostLock);
            job.instance->processBlock (block, midi);
        }
        for (int c = 0; c < job.channels; ++c)
        {
            auto& peak = job.peaks[(std::size_t) c];
            peak = std::max (peak, block.getMagnitude (c, 0, n));
            const auto* samples = block.getReadPointer (c);
            // Searching backwards makes the first hit the last audible sample of the block. It is
            // kept as a position in the whole render, and a silent block leaves the earlier value
            // standing.
            for (int i = n - 1; i >= 0; --i)
                if (std::abs (samples[i]) > silenceThreshold)
                {
                    job.lastAudible[(std::size_t) c] = p + i;
                    break;
                }
        }
        if (! job.wav.write (block, 0, n))
        {
            job.writeFailed = true;
            return;
        }
        p += n;

        if (job.paced)
        {
            // Never ahead of speed times real time; at least a short pause after every block.
            const auto due = started + std::chrono::duration_cast<std::chrono::steady_clock::duration> (std::chrono::duration<double> ((double) p / job.sampleRate / job.speed()));
            // At 48000 Hz and speed 16, each block of 4096 samples moves the due time on by about
            // 5.3 ms. If processing is slower than that, the due time has already passed and the
            // pause of 1 ms applies instead.
            const auto earliest = std::chrono::steady_clock::now() + std::chrono::milliseconds (1);
            std::this_thread::sleep_until (std::max (due, earliest));
        }
    }
}
} // namespace

//---------------------------------------------------------------------------------------------
ARAHost::ARAHost (platform::ara::Backend& b) : backend (b) {}

// The order matters: the instances and the factory run code from the module, so both have to go
// before it is closed.
ARAHost::~ARAHost()
{
    destroyInstances();
    araFactory.reset();
    module.close();
}

// Tries several class names in turn until the backend returns a factory. The old instances and
// factory are dropped before the first attempt, so even after a failure the caller has to create
// its instances again.
bool ARAHost::createFactory (const juce::PluginDescription& description)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // A factory, instances or a module of another plug-in file never serve this one.
    if (moduleFile.isNotEmpty() && moduleFile != description.fileOrIdentifier)
        unload();
    destroyInstances();
    araFactory.reset();
    status = "ARA factory creation failed.";

    const auto codeFile = platform::ara::resolveModuleFile (description.fileOrIdentifier);
    if (! codeFile.existsAsFile())
    {
        status = "The plug-in's code file could not be found, so ALIGN could not open it.";
        return false;
    }
    // A module already open for the same file is kept. A null handle means that nothing is open,
    // perhaps because the last attempt failed, so opening is tried again.
    if (moduleFile != description.fileOrIdentifier || module.getNativeHandle() == nullptr)
    {
        module.close();
        moduleFile.clear();
        if (module.open (codeFile.getFullPathName()))
            moduleFile = description.fileOrIdentifier;
    }
    if (moduleFile.isEmpty())
        moduleFile = description.fileOrIdentifier; // remembered for the file check even when not a library

    const auto name = description.name;
    const auto vstAt = name.indexOfIgnoreCase (" VST");
    // The name "Foo VST3" gives "Foo VST3", "Foo VST3Ara" and "Foo VSTAra", since the cut keeps
    // four characters from the space on. Without " VST" in the name, the third candidate equals
    // the second.
    const juce::String candidates[] { name, name + "Ara", (vstAt >= 0 ? name.substring (0, vstAt + 4) : name) + "Ara" };
    for (auto& className : candidates)
    {
        if (className.isEmpty())
            continue;
        // A copy, so the caller's description keeps its own name while the candidates are tried.
        auto attempt = description;
        attempt.name = className;
        attempt.hasARAExtension = true;
        auto result = backend.createFactory (attempt);
        if (result.factory != nullptr)
        {
            araFactory = result.factory;
            const auto info = araFactory->info();
            status = "ARA factory created.\nPlugin: " + juce::String (info.plugInName) + "\nManufacturer: "
                     + juce::String (info.manufacturerName) + "\nFactory ID: " + juce::String (info.factoryId);
            return true;
        }
        // Each failed candidate overwrites the one before, so after a complete failure the status
        // tells of the last name tried.
        status = result.error.isNotEmpty() ? result.error : "No ARA factory for class \"" + className + "\".";
    }
    if (status == "ARA factory creation failed.")
        status = "Could not create an ARA factory for " + description.name + ".";
    return false;
}

// Wraps an instance, which must not be null, with a play head of its own. The head is attached
// before prepareToPlay, so the plug-in can already query it there. The instance keeps a raw
// pointer to it, which stays valid when the Slot is moved because the head lives on the heap.
ARAHost::Slot ARAHost::makeSlot (std::unique_ptr<juce::AudioPluginInstance> instance, double sampleRate)
{
    Slot slot;
    slot.playHead = std::make_unique<SimplePlayHead>();
    slot.playHead->sampleRate = sampleRate;
    instance->setPlayHead (slot.playHead.get());
    instance->setRateAndBufferSizeDetails (sampleRate, 512);
    instance->prepareToPlay (sampleRate, 512);
    slot.instance = std::move (instance);
    return slot;
}

bool ARAHost::createInstance (const juce::PluginDescription& description, double sampleRate)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // This drops the Dub instances as well, so a session with added Dubs needs createDubInstances
    // again afterwards.
    destroyInstances();
    status = "Plugin instance creation failed.";
    if (sampleRate <= 0.0)
    {
        status = "A valid audio sample rate is required before creating VocAlign.";
        return false;
    }
    juce::String error;
    auto instance = backend.createInstance (description, sampleRate, 512, error);
    if (instance == nullptr)
    {
        status = error.isNotEmpty() ? error : "VST3 instance could not be created.";
        return false;
    }
    editor = makeSlot (std::move (instance), sampleRate);
    status = "Plugin instance created.\nName: " + editor.instance->getName() + "\nSample rate: "
             + juce::String (juce::roundToInt (sampleRate)) + " Hz";
    return true;
}

// All or nothing: if one instance fails, those already made are dropped too. A count of 0 succeeds
// and leaves no Dub instances.
bool ARAHost::createDubInstances (const juce::PluginDescription& description, double sampleRate, int count)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    destroyDubInstances();
    if (editor.instance == nullptr || sampleRate <= 0.0 || count < 0)
    {
        status = "Create the editor instance before the instances for added Dubs.";
        return false;
    }
    for (int i = 0; i < count; ++i)
    {
        juce::String error;
        auto instance = backend.createInstance (description, sampleRate, 512, error);
        if (instance == nullptr)
        {
            // Dub 1 is the main Dub and belongs to the editor instance, so index 0 here is Dub 2.
            status = "The instance for Dub " + juce::String (i + 2) + " could not be created." + (error.isNotEmpty() ? " " + error : juce::String());
            destroyDubInstances();
            return false;
        }
        dubs.push_back (makeSlot (std::move (instance), sampleRate));
        // makeSlot has prepared it, but a Dub instance waits in the released state until
        // prepareInstances or a render prepares it again. The editor instance stays prepared after
        // its creation.
        dubs.back().instance->releaseResources();
    }
    return true;
}

// Prepares the editor and all Dub instances with the same rate and block size. A missing editor or
// a value that is not positive returns false before any instance is touched.
bool ARAHost::prepareInstances (double sampleRate, int blockSize)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (editor.instance == nullptr || editor.playHead == nullptr || sampleRate <= 0.0 || blockSize <= 0)
        return false;
    auto prepare = [&] (Slot& slot) {
        slot.playHead->sampleRate = sampleRate;
        slot.instance->setRateAndBufferSizeDetails (sampleRate, blockSize);
        slot.instance->prepareToPlay (sampleRate, blockSize);
    };
    prepare (editor);
    for (auto& slot : dubs)
        prepare (slot);
    return true;
}

// Releases the instances' processing resources but keeps the instances, so prepareInstances can
// start them again. With nothing created it does nothing.
void ARAHost::stopProcessing()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (editor.instance != nullptr)
        editor.instance->releaseResources();
    for (auto& slot : dubs)
        slot.instance->releaseResources();
}

void ARAHost::destroyDubInstances()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    for (auto& slot : dubs)
        slot.instance->releaseResources();
    dubs.clear(); // each instance goes before its play head (member order of Slot)
}

void ARAHost::destroyInstances()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    stopProcessing();
    dubs.clear();
    // The instance holds a raw pointer to its play head, so it has to be destroyed first.
    editor.instance.reset();
    editor.playHead.reset();
}

// Clearing the remembered file makes the next createFactory open its module afresh.
void ARAHost::unload()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    destroyInstances();
    araFactory.reset();
    module.close();
    moduleFile.clear();
}

// Index 0 stands for Dub 2. An index out of range gives null, which the render methods report as a
// missing instance.
juce::AudioPluginInstance* ARAHost::dubInstance (int index) const
{
    return index >= 0 && index < (int) dubs.size() ? dubs[(std::size_t) index].instance.get() : nullptr;
}

//---------------------------------------------------------------------------------------------
bool ARAHost::prepare (RenderJob& job, AlignAraSession& session, int bitDepth, int requestedBlockSize)
{
    job.startTime = juce::Time::getMillisecondCounterHiRes();
    // A request for 8192 stays 8192 in a paced job but becomes 4096 in a fast one; a request for
    // 256 becomes 512 or 1024.
    job.blockSize = job.paced ? std::clamp (requestedBlockSize, 512, 8192) : std::clamp (requestedBlockSize, 1024, 4096);
    job.sampleRate = session.sampleRate();
    const int sourceChannels = job.sourceChannels > 0 ? job.sourceChannels : session.channelCount();
    // A bit depth of 0 or less asks for the session's own.
    job.bitDepth = storage::normaliseBitDepth (bitDepth > 0 ? bitDepth : session.bitDepth());
    job.hostLock = &processLock;
    if (job.sampleRate <= 0.0 || job.length <= 0)
    {
        job.report = "Audio sample rate is unknown. Reload the guide and dub before rendering.";
        return false;
    }
    // The limit is 2147483647 samples, about 12.4 hours at 48000 Hz.
    if (job.length > std::numeric_limits<int>::max())
    {
        job.report = "The Dub is too long to render in one piece.";
        return false;
    }
    auto& instance = *job.instance;
    // Comes before prepareToPlay and before the channels are counted below, because the layout
    // decides how many the instance has.
    setRenderLayout (instance, sourceChannels);
    job.playHead->sampleRate = job.sampleRate;
    job.playHead->position = 0;
    job.playHead->playing = true;
    job.savedNonRealtime = instance.isNonRealtime();
    if (job.paced)
        instance.setNonRealtime (true);
    instance.setRateAndBufferSizeDetails (job.sampleRate, job.blockSize);
    instance.prepareToPlay (job.sampleRate, job.blockSize);
    // processBlock shares one buffer between input and output, so it has to fit the larger side.
    // The WAV gets the same count: a mono Dub in a plug-in that insists on stereo gives a file
    // with two channels.
    job.channels = std::max ({ 1, sourceChannels, instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels() });
    job.peaks.assign ((std::size_t) job.channels, 0.0f);
    job.lastAudible.assign ((std::size_t) job.channels, -1);

    // Under a working name until whole and synced: a full disk, a cancel or a kill leaves no
    // part of a render under the name Live is given.
    vexmora::platform::createFolder (job.output.getParentDirectory());
    // An earlier render under this name goes first, so after a failure it cannot be taken for the
    // new one.
    job.output.deleteFile();
    job.result = std::make_unique<storage::ResultFile> (job.output);
    const auto opened = job.wav.open (job.result->working(), job.sampleRate, job.channels, job.bitDepth);
    if (opened == storage::WavOpen::ok)
        return true;
    job.report = opened == storage::WavOpen::noWriter
                     ? juce::String ("Could not create WAV writer.")
                     : storage::withWriteFailureAdvice ("Could not create output WAV.", job.wav.failure(), "press Commit again");
    // The callers skip finish for a job that could not be prepared, so the instance has to be put
    // back here.
    release (job);
    return false;
}

// Changes the first input bus and the first output bus and leaves any others as they are. Fewer
// than two source channels give mono, everything else stereo.
void ARAHost::setRenderLayout (juce::AudioPluginInstance& instance, int sourceChannels)
{
    const auto set = sourceChannels < 2 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    if (instance.getBusCount (true) == 0 && instance.getBusCount (false) == 0)
        return;
    auto layout = instance.getBusesLayout();
    if (instance.getBusCount (true) > 0)
        layout.getChannelSet (true, 0) = set;
    if (instance.getBusCount (false) > 0)
        layout.getChannelSet (false, 0) = set;
    (void) instance.setBusesLayout (layout); // a plug-in that keeps its own layout is rendered as it is
}

void ARAHost::release (RenderJob& job)
{
    job.playHead->playing = false;
    job.instance->releaseResources();
    job.instance->setNonRealtime (job.savedNonRealtime);
}

bool ARAHost::runJobs (std::vector<RenderJob*>& jobs)
{
    // Each job on a thread of its own; the message thread waits with a limit, then cancels and
    // waits for the threads to see it (one block at most), never holding the host lock itself.
    auto done = std::make_shared<Done>();
    std::vector<std::thread> threads;
    std::int64_t longest = 0;
    double rate = 1.0;
    for (auto* job : jobs)
    {
        longest = std::max (longest, job->length);
        rate = job->sampleRate;
        try
        {
            {
                std::lock_guard<std::mutex> guard (done->lock);
                // Counted before the thread starts, so that the thread's own decrement cannot come
                // first.
                ++done->running;
            }
            threads.emplace_back ([job, done] {
                renderLoop (*job);
                std::lock_guard<std::mutex> guard (done->lock);
                --done->running;
                done->changed.notify_all();
            });
        }
        catch (const std::system_error&)
        {
            {
                std::lock_guard<std::mutex> guard (done->lock);
                --done->running;
            }
            // Only this job is marked as stopped; those already started go on and can still
            // succeed.
            job->cancelled = true;
            job->report = "The render could not start a thread of its own.";
        }
    }

    // With the default limits, three minutes at 48000 Hz get 60 s plus 4 times 180 s, so 780 s in
    // all. The longest job sets the limit for the whole group, and prepare has already turned away
    // a rate of 0.
    const auto limitMs = (double) limits.renderBaseMs + limits.renderRealTimeFactor * 1000.0 * (double) longest / rate;
    {
        std::unique_lock<std::mutex> lock (done->lock);
        if (! done->changed.wait_for (lock, std::chrono::duration<double, std::milli> (limitMs), [&] { return done->running == 0; }))
        {
            for (auto* job : jobs)
                job->cancel = true;
            // This wait has no limit, because the threads still use the jobs and instances that
            // the caller is about to finish.
            done->changed.wait (lock, [&] { return done->running == 0; });
        }
    }
    for (auto& thread : threads)
        thread.join(); // each has already ended its work
    bool allDone = true;
    // A job that wrote its last block before it saw the cancel is not marked, so finish still
    // delivers its file.
    for (auto* job : jobs)
        if (job->cancelled)
        {
            allDone = false;
            if (job->report.isEmpty())
                job->report = "The render did not finish within " + juce::String (juce::roundToInt (limitMs / 1000.0)) + " s and was stopped.";
        }
    return allDone;
}

// Puts the instance back, closes the WAV, repairs silent channels and gives the file its final
// name. It must run once the render thread has ended, also for a cancelled job, since it alone
// releases the instance after a render.
bool ARAHost::finish (RenderJob& job)
{
    release (job);
    const bool closed = job.wav.finish();
    if (job.cancelled)
        return false; // the working file goes with the job

    // A channel the plug-in left (nearly) silent gets channel 0, once the whole render's
    // levels are known: its encoded samples are copied in the file itself.
    std::vector<int> copies;
    const auto peak = job.peaks.front();
    // With a peak of 0.5 in channel 0, another channel is replaced when its own peak is at most
    // 0.0005. If channel 0 is nearly silent itself, there is nothing worth copying.
    if (job.channels > 1 && peak > 0.0001f)
        for (int c = 1; c < job.channels; ++c)
            if (job.peaks[(std::size_t) c] <= peak * 0.001f)
                copies.push_back (c);

    bool written = ! job.writeFailed && closed;
    if (! written)
        job.failure = job.wav.failure();
    else if (! copies.empty())
        written = storage::copyWavChannel (job.result->working(), 0, copies, &job.failure);
    // The commit comes last, so the output name appears only once the channel copies are in the
    // file.
    if (! written || ! job.result->commit (&job.failure))
    {
        job.report = storage::withWriteFailureAdvice ("Could not write rendered WAV.", job.failure, "press Commit again");
        return false;
    }

    std::int64_t lastAudible = -1;
    for (int c = 0; c < job.channels; ++c)
    {
        // A replaced channel now holds the samples of channel 0, so its last audible sample is
        // taken from there too.
        const bool copied = std::find (copies.begin(), copies.end(), c) != copies.end();
        lastAudible = std::max (lastAudible, job.lastAudible[copied ? 0 : (std::size_t) c]);
    }
    job.report = "Offline playback rendered.\nOutput: " + job.output.getFullPathName() + "\nSamples: " + juce::String (job.length)
                 + "  Channels: " + juce::String (job.channels) + "  " + juce::String (juce::roundToInt (job.sampleRate)) + " Hz / "
                 + juce::String (job.bitDepth) + "-bit";
    if (job.paced)
        job.report << "\nVocAlign 7 paced audio thread (maximum " << juce::String (job.maximumSpeed, 6).trimCharactersAtEnd ("0").trimCharactersAtEnd (".")
                   << "x; block " << job.blockSize << ")";
    else
        job.report << "\nOriginal fast render";
    job.report << "; last audible sample: " << juce::String (lastAudible) << "; render elapsed ms: "
               << juce::String (juce::Time::getMillisecondCounterHiRes() - job.startTime, 1);
    return true;
}

bool ARAHost::renderOne (RenderJob& job, AlignAraSession& session, int bitDepth, int blockSize)
{
    if (! prepare (job, session, bitDepth, blockSize))
    {
        status = job.report;
        return false;
    }
    std::vector<RenderJob*> jobs { &job };
    // The return value is not needed, because finish reads the job's own cancelled flag.
    runJobs (jobs);
    const bool ok = finish (job);
    status = job.report;
    return ok;
}

// Renders through the editor instance. The job's source channels stay at 0, so prepare takes the
// channel count of the session.
bool ARAHost::renderMainDub (AlignAraSession& session, const juce::File& output, int bitDepth, bool paced,
                             double maximumSpeed, int blockSize)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    status = "Offline render failed.";
    if (editor.instance == nullptr || ! session.hasPlaybackGraph())
    {
        status = "Bound playback session and plugin instance are required.";
        return false;
    }
    RenderJob job;
    job.instance = editor.instance.get();
    job.playHead = editor.playHead.get();
    job.length = session.mainDubLength();
    job.output = output;
    job.paced = paced;
    job.maximumSpeed = maximumSpeed;
    return renderOne (job, session, bitDepth, blockSize);
}

bool ARAHost::renderDub (AlignAraSession& session, int dubNumber, const juce::File& output, int bitDepth, bool paced)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    status = "Offline render failed.";
    if (dubNumber <= 1)
        return renderMainDub (session, output, bitDepth, paced, maximumPacedSpeed, pacedBlockSize);
    auto* instance = dubInstance (dubNumber - 2);
    if (instance == nullptr || ! session.hasPlaybackGraph())
    {
        status = "Dub " + juce::String (dubNumber) + " has no bound plug-in instance to render it.";
        return false;
    }
    RenderJob job;
    job.instance = instance;
    job.playHead = dubs[(std::size_t) (dubNumber - 2)].playHead.get();
    job.length = session.dubLength (dubNumber);
    job.sourceChannels = session.dubChannelCount (dubNumber);
    job.output = output;
    job.paced = paced;
    return renderOne (job, session, bitDepth, pacedBlockSize);
}

// Renders several Dubs in one run. A request that cannot be prepared gets its message and the
// others go on; prepared jobs start together after the loop, under one time limit.
std::vector<AlignmentEngineAdapter::DubRenderResult> ARAHost::renderDubsTogether (AlignAraSession& session, const std::vector<AlignmentEngineAdapter::DubRenderRequest>& requests,
                                                                                  int bitDepth, bool paced)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    std::vector<AlignmentEngineAdapter::DubRenderResult> results;
    std::vector<std::unique_ptr<RenderJob>> jobs;
    std::vector<RenderJob*> prepared;
    std::vector<int> seen;
    for (auto& request : requests)
    {
        AlignmentEngineAdapter::DubRenderResult result;
        result.dubNumber = request.dubNumber;
        auto job = std::make_unique<RenderJob>();
        job->output = request.output;
        job->paced = paced;
        // Every number below 2 means the main Dub, so requests for 0 and 1 count as the same one.
        // The result keeps the number that was asked for.
        const int n = std::max (1, request.dubNumber);
        Slot* slot = n >= 2 ? (n - 2 < (int) dubs.size() ? &dubs[(std::size_t) (n - 2)] : nullptr) : (editor.instance ? &editor : nullptr);
        if (! session.hasPlaybackGraph())
            result.message = "Bound playback session is required.";
        else if (std::find (seen.begin(), seen.end(), n) != seen.end())
            result.message = "Dub " + juce::String (n) + " was asked for twice; it is rendered once.";
        else if (slot == nullptr)
            result.message = n >= 2 ? "Dub " + juce::String (n) + " has no bound plug-in instance to render it."
                                    : juce::String ("Bound playback session and plugin instance are required.");
        else
        {
            // Noted before prepare, so a repeat is refused even if this attempt fails. Two jobs on
            // one instance would share its play head and overwrite each other's position.
            seen.push_back (n);
            job->instance = slot->instance.get();
            job->playHead = slot->playHead.get();
            job->length = n <= 1 ? session.mainDubLength() : session.dubLength (n);
            // Each Dub of a group keeps its own channel layout.
            job->sourceChannels = n <= 1 ? session.channelCount() : session.dubChannelCount (n);
            if (prepare (*job, session, bitDepth, pacedBlockSize))
                prepared.push_back (job.get());
            else
            {
                result.message = job->report;
                job->instance->releaseResources();
                job->instance = nullptr;
            }
        }
        results.push_back (result);
        jobs.push_back (std::move (job));
    }
    if (! prepared.empty())
        runJobs (prepared);
    // Results and jobs were added in step, one of each per request, so the same index fits both.
    for (std::size_t i = 0; i < jobs.size(); ++i)
        if (std::find (prepared.begin(), prepared.end(), jobs[i].get()) != prepared.end())
        {
            results[i].ok = finish (*jobs[i]);
            results[i].message = jobs[i]->report;
        }
    return results;
}
} // namespace vexmora::align
