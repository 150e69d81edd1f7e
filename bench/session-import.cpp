// A session edit at full size: a Guide and 8 Dubs, each 3 minutes of stereo 44.1 kHz audio (and
// the same at 48 kHz, without conversion),
// brought into a 48 kHz session by one "setDubs" through the bridge (import with conversion,
// waveforms, placement on the shared timeline), beside plain decodes of the same 9 files in
// the same run, and a checksum of what the edit leaves (working files, format file, durations
// and peaks) to compare builds by. Usage: vexmora_bench_session-import [runs [source rate...]]
// (default: 3 runs, 44100 and 48000). Prints figures; asserts nothing.

#include "alignflow/align-workflow.h"
#include "alignflow/align-workflow-command-handler.h"
#include "platform/cpu-set.h"
#include "storage/audio-file-info.h"
#include "storage/audio-resampler.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace
{
// The clips' lengthBeats in clipJson follows from this: 180 s at the session's tempo of 120 is 360
// beats. Change the two together.
constexpr int seconds = 180;
// The figures' wording and the dub (8) read at the end of measureAt rely on this count as well.
constexpr int clipCount = 9; // the Guide and 8 Dubs

// Seconds on a clock that never steps back, so only differences between two calls mean anything.
double now()
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

// CPU time of the whole process (every thread), user and system.
double cpuSeconds()
{
    rusage usage {};
    ::getrusage (RUSAGE_SELF, &usage);
    const auto secondsOf = [] (const timeval& t) { return (double) t.tv_sec + 1e-6 * (double) t.tv_usec; };
    return secondsOf (usage.ru_utime) + secondsOf (usage.ru_stime);
}

// Takes a copy, so the caller's order is kept. The list must not be empty; with an even count the
// upper of the two middle values is returned, so 1, 2, 3, 4 gives 3.
double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    return v[v.size() / 2];
}

// Writes a 16-bit stereo WAV with a steady tone, and returns false as soon as the file cannot be
// opened or written.
bool writeClip (const juce::File& file, double sourceRate, double hz)
{
    juce::WavAudioFormat wav;
    // A JUCE file output stream continues at the end of an existing file, so an old clip has to go
    // first.
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream().release());
    if (stream == nullptr)
        return false;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sourceRate, 2, 16, {}, 0));
    if (writer == nullptr)
        return false;
    // The writer owns the stream once it has been created. Until the check above has passed, the
    // stream is still ours to delete, so the release must not move up.
    stream.release();
    juce::AudioBuffer<float> block (2, 8192);
    const auto total = (juce::int64) (sourceRate * seconds);
    for (juce::int64 done = 0; done < total; done += block.getNumSamples())
    {
        // The last block is shorter: 180 s at 44100 Hz is 7938000 frames, 968 full blocks and one
        // of 8144.
        const int n = (int) std::min<juce::int64> (block.getNumSamples(), total - done);
        // The phase is computed from the frame's place in the whole file, so the tone runs on
        // across blocks without a jump. Adding c puts the second channel one radian ahead, which
        // makes the two channels differ.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                block.setSample (c, i, 0.4f * (float) std::sin (juce::MathConstants<double>::twoPi * hz * (double) (done + i) / sourceRate + c));
        if (! writer->writeFromAudioSampleBuffer (block, 0, n))
            return false;
    }
    // The WAV header gets its final sizes when the writer is destroyed, so the file is complete
    // only after this function has returned.
    return true;
}

// Null when the file cannot be opened or no basic format recognises it; both decode functions
// below then return false.
std::unique_ptr<juce::AudioFormatReader> openReader (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (file));
}

// Reads every sample of the file into floats, block by block: what any import must do at least.
bool plainDecode (const juce::File& file)
{
    const auto reader = openReader (file);
    if (reader == nullptr)
        return false;
    // One buffer is reused for the whole file, so memory use does not grow with the clip's length.
    juce::AudioBuffer<float> block ((int) reader->numChannels, 8192);
    for (juce::int64 pos = 0; pos < reader->lengthInSamples; pos += block.getNumSamples())
        if (! reader->read (&block, 0, (int) std::min<juce::int64> (block.getNumSamples(), reader->lengthInSamples - pos), pos, true, true))
            return false;
    return true;
}

// The same decode with every block converted to 48 kHz as the import converts it, and nothing
// written: what the conversion alone adds to the decode.
bool decodeAndConvert (const juce::File& file)
{
    const auto reader = openReader (file);
    if (reader == nullptr)
        return false;
    const int channels = (int) reader->numChannels;
    const auto frames = vexmora::storage::resampledLength (reader->lengthInSamples, reader->sampleRate, 48000.0);
    // The resampler asks for input in amounts of its own choosing and passes no file position, so
    // the callback keeps count here of how far it has read.
    juce::int64 position = 0;
    vexmora::storage::StreamResampler resampler (channels, reader->sampleRate, 48000.0, reader->lengthInSamples,
                                                 [&] (juce::AudioBuffer<float>& dest, int destStart, int n) {
                                                     const bool ok = reader->read (&dest, destStart, n, position, true, true);
                                                     position += n;
                                                     return ok;
                                                 });
    juce::AudioBuffer<float> block (channels, 8192);
    // Counts frames at 48 kHz, not source frames, so the loop runs to the converted length and
    // asks for a short last block.
    for (juce::int64 done = 0; done < frames; done += block.getNumSamples())
        if (! resampler.produce (block.getArrayOfWritePointers(), (int) std::min<juce::int64> (block.getNumSamples(), frames - done)))
            return false;
    return true;
}

// The least a workflow needs of its host: it is never shutting down and ignores activity and
// connection changes. Errors are still printed, as they would explain a refused edit.
struct QuietHost : vexmora::workflow::WorkflowHost
{
    void appendActivity (const vexmora::records::ActivityEntry&) override {}
    bool isShuttingDown() const override { return false; }
    std::shared_ptr<std::atomic<bool>> aliveFlag() const override { return alive; }
    void reportActionError (const juce::String& code, const juce::String& message, const juce::String&) override
    {
        std::printf ("error %s: %s\n", code.toRawUTF8(), message.toRawUTF8());
    }
    void setLiveConnected (bool) override {}
    void quitIfLiveGone() override {}
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
};

// The engine's part is not measured: it only names an integration that takes several Dubs.
struct IdleEngine : vexmora::alignflow::AlignEngineServices
{
    // The id here and the one from selectedIntegrationId must stay the same, so that both ways of
    // asking name one integration.
    std::optional<vexmora::discovery::DiscoveryRecord> activeAlignIntegration() const override
    {
        vexmora::discovery::DiscoveryRecord r;
        r.integrationId = "integration.synchroarts.vocalign-7.vst3";
        return r;
    }
    juce::String pluginFileOrIdentifier() const override { return {}; }
    std::string selectedIntegrationId() const override { return "integration.synchroarts.vocalign-7.vst3"; }
    bool selectIntegration (const vexmora::discovery::DiscoveryRecord&, juce::String&) override { return true; }
    void resetSession() override {}
    void releaseSources() override {}
    juce::String describeReadiness() const override { return {}; }
    juce::String lastMessage() const override { return {}; }
    bool isEditorVisible() const override { return false; }
    void hideEditor() override {}
    void destroyEditor() override {}
    // Reports success without loading anything, so the edit can go on without an engine.
    bool reloadAlignmentEngine (const juce::File&, const juce::File&, double, juce::String&) override { return true; }
};

struct NoLease : vexmora::bridge::DeviceLease::Options
{
    NoLease()
    {
        listenPort = 0;
        // Work handed to this executor is dropped and never runs.
        executor = [] (std::function<void()>) {};
    }
};

// The path goes through JSON::toString, which adds the quotes and escapes backslashes. The name is
// inserted as it is, so it must hold no quotes or backslashes.
juce::String clipJson (const juce::String& name, const juce::File& file, double start, int track)
{
    return "{\"name\":\"" + name + "\",\"filePath\":" + juce::JSON::toString (file.getFullPathName()) + ",\"startBeats\":" + juce::String (start)
           + ",\"lengthBeats\":360,\"trackIndex\":" + juce::String (track) + ",\"isArrangement\":true,\"lifecycleId\":\"bench\"}";
}

struct Figures
{
    // Set only at the end of measureAt; while it is false the other fields are not results.
    bool ok = false;
    // Medians in seconds: edit and decodes are wall time, the other three CPU time. convertCpu
    // stays 0 for 48 kHz sources.
    double edit = 0.0, decodes = 0.0, editCpu = 0.0, decodesCpu = 0.0, convertCpu = 0.0;
    juce::int64 dubFrames = 0;
    juce::String digest;
};

// One checksum over the working files, the format file and the clips' durations and peaks: what the
// edit leaves behind, compared between builds.
juce::String resultDigest (const vexmora::alignflow::AlignWorkflow& workflow, const vexmora::records::LiveSession& session)
{
    juce::MemoryOutputStream bytes;
    const auto add = [&] (const juce::File& file) {
        juce::MemoryBlock data;
        file.loadFileAsData (data);
        // Only the name goes in, not the path, because the temporary folder can differ from run to
        // run. A file that cannot be read adds its name and size 0, which changes the checksum
        // instead of stopping the run.
        bytes << file.getFileName() << (juce::int64) data.getSize();
        bytes.write (data.getData(), data.getSize());
    };
    add (workflow.filesOf (session).guide());
    add (workflow.filesOf (session).guide().getSiblingFile ("format.json"));
    const auto addClip = [&] (const vexmora::records::LiveClip& clip) {
        bytes << juce::String (clip.durationSeconds, 12) << (int) clip.confirmed;
        for (const auto peak : clip.waveformPeaks)
            bytes.writeFloat (peak);
    };
    // The order of clips and files is part of the checksum: a different order gives a different
    // value for the same results.
    addClip (session.guide);
    addClip (session.dub);
    for (const auto& clip : session.extraDubs)
        addClip (clip);
    // Dubs are numbered from 1, so the count itself is included.
    for (int n = 1; n <= session.dubCount(); ++n)
        add (workflow.filesOf (session).dub (n).working);
    // FNV-1a, 64 bits: enough to tell two results apart.
    juce::uint64 hash = 14695981039346656037ull;
    const auto* p = static_cast<const juce::uint8*> (bytes.getData());
    // The multiplication is meant to wrap at 64 bits, which unsigned arithmetic guarantees.
    for (size_t i = 0; i < bytes.getDataSize(); ++i)
        hash = (hash ^ p[i]) * 1099511628211ull;
    return juce::String::toHexString ((juce::int64) hash);
}

// Writes the 9 clips at the rate, then times the setDubs edit and the plain decodes, `runs` times.
Figures measureAt (const juce::File& folder, double rate, int runs)
{
    Figures figures;
    folder.createDirectory();
    std::vector<juce::File> clips;
    for (int i = 0; i < clipCount; ++i)
    {
        clips.push_back (folder.getChildFile ("clip-" + juce::String (i) + ".wav"));
        // Clip 0 is a tone of 110 Hz and clip 8 one of 990 Hz. As the contents differ, two Dubs
        // exchanged by mistake would show in the checksum.
        if (! writeClip (clips.back(), rate, 110.0 * (i + 1)))
        {
            std::printf ("could not write the clips in %s\n", folder.getFullPathName().toRawUTF8());
            return figures;
        }
    }

    // These objects are handed to the workflow below, so they are declared before it and destroyed
    // after it.
    QuietHost host;
    vexmora::workflow::WorkflowState state;
    vexmora::storage::StorageLayout storage (folder.getChildFile ("storage"));
    vexmora::bridge::LiveBridgeServer bridge;
    vexmora::bridge::DeviceLease lease { NoLease() };
    vexmora::alignflow::AlignWindow window; // shows nothing
    vexmora::alignflow::AlignWorkflow workflow (host, state, storage, bridge, lease, window);
    IdleEngine engine;
    workflow.setEngine (&engine);
    vexmora::alignflow::AlignWorkflowCommandHandler router (workflow);
    bridge.setHandler (router);
    // The device gives up after 30 s; here the edit is timed to its end however long it takes.
    vexmora::bridge::Transport::Options transport;
    transport.sessionEditWaitMs = 3600 * 1000;
    bridge.setTransportOptions (transport);

    int sequence = 0;
    // Sends one command and waits for its parsed reply. The runtime's lifecycle id is read from
    // the bridge anew for each message, and the sequence number keeps the ids apart (b1, b2 and so
    // on).
    const auto send = [&] (const juce::String& cmd, const juce::String& members) {
        const auto text = "{\"v\":1,\"id\":\"b" + juce::String (++sequence) + "\",\"cmd\":\"" + cmd
                          + "\",\"runtimeId\":\"vexmora.runtime\",\"launcherId\":\"vexmora.m4l.launcher\",\"runtimeLifecycleId\":\""
                          + bridge.getRuntimeSnapshot().lifecycleId + "\",\"lifecycleId\":\"bench\",\"sessionId\":\"bench\",\"sampleRate\":48000,\"tempo\":120"
                          + members + "}";
        juce::String reply;
        std::atomic<bool> done { false };
        // The command is handled on a second thread while this one keeps the message loop turning,
        // so that work posted to the message thread can run. Handled here directly, it would hold
        // up the loop until it returned. The reply is stored before done is set, and read only
        // after the join.
        std::thread worker ([&] { reply = bridge.handleMessage (text).reply; done = true; });
        while (! done)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        worker.join();
        // A reply that is not JSON parses to an empty value, whose "ok" reads as false, so callers
        // treat it as a refusal.
        return juce::JSON::parse (reply);
    };

    // The Guide is set once, before the runs, and its import is not part of the timed edit.
    if (! (bool) send ("setGuide", ",\"clip\":" + clipJson ("Guide", clips[0], 0, 0))["ok"])
    {
        std::printf ("setGuide was refused\n");
        return figures;
    }
    juce::StringArray dubs;
    // Each Dub starts half a beat after the one before, on a track of its own: Dub 1 at beat 0.5
    // on track 1, Dub 8 at beat 4 on track 8.
    for (int i = 1; i < clipCount; ++i)
        dubs.add (clipJson ("Dub " + juce::String (i), clips[(size_t) i], 0.5 * i, i));
    const auto setDubs = ",\"clips\":[" + dubs.joinIntoString (",") + "]";

    std::vector<double> edits, decodes, editCpus, decodeCpus, convertCpus;
    for (int r = 0; r < runs; ++r)
    {
        // Wall and CPU clocks start together and are both read again before the reply is checked,
        // so the check and its printing are not counted.
        double t = now(), c = cpuSeconds();
        const auto reply = send ("setDubs", setDubs);
        edits.push_back (now() - t);
        editCpus.push_back (cpuSeconds() - c);
        if (! (bool) reply["ok"])
        {
            std::printf ("setDubs was refused: %s\n", reply["error"].toString().toRawUTF8());
            return figures;
        }
        // Decoding follows the edit within each run, so both meet much the same machine load. The
        // files are read one after another on this thread.
        t = now();
        c = cpuSeconds();
        for (const auto& clip : clips)
            if (! plainDecode (clip))
                return figures;
        decodes.push_back (now() - t);
        decodeCpus.push_back (cpuSeconds() - c);
        if (rate != 48000.0)
        {
            c = cpuSeconds();
            for (const auto& clip : clips)
                if (! decodeAndConvert (clip))
                    return figures;
            // decodeAndConvert also decodes, so this run's plain decode is taken off: 12 CPU s
            // less 4 for decoding leaves 8 for the conversion.
            convertCpus.push_back (cpuSeconds() - c - decodeCpus.back());
        }
    }
    figures.ok = true;
    // Each median is taken on its own, so the edit and decode figures may come from different
    // runs.
    figures.edit = median (edits);
    figures.decodes = median (decodes);
    figures.editCpu = median (editCpus);
    figures.decodesCpu = median (decodeCpus);
    figures.convertCpu = convertCpus.empty() ? 0.0 : median (convertCpus);
    figures.dubFrames = vexmora::storage::readAudioFileInfo (workflow.filesOf (bridge.getSession()).dub (8).working).frames;
    // Reads the working files of the last run, so it has to happen before main() deletes the
    // folder.
    figures.digest = resultDigest (workflow, bridge.getSession());
    return figures;
}
} // namespace

int main (int argc, char** argv)
{
    // Text that is not a number counts as 0 and is raised to 1, so at least one run is made and
    // the medians have a value.
    const int runs = argc > 1 ? std::max (1, std::atoi (argv[1])) : 3;
    const int cpus = vexmora::platform::usableCpuCount();
    // Makes this thread the message thread, whose loop measureAt runs while it waits. It must
    // outlive every measurement.
    juce::ScopedJuceInitialiser_GUI juce;
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("vexmora-session-import", "");

    std::printf ("session import: a Guide and 8 Dubs, %d s stereo each, into a 48000 Hz session by one setDubs (%d runs, medians)\n",
                 seconds, runs);
    // 44.1 kHz is the case asked about; 48 kHz sources show the same edit without conversion.
    std::vector<double> rates;
    // Rates that are not positive numbers are skipped: "3 96000 x" measures 96000 Hz only, and "3
    // x" falls back to the two defaults.
    for (int i = 2; i < argc; ++i)
        if (std::atof (argv[i]) > 0.0)
            rates.push_back (std::atof (argv[i]));
    if (rates.empty())
        rates = { 44100.0, 48000.0 };
    for (const double rate : rates)
    {
        const auto f = measureAt (folder.getChildFile (juce::String ((int) rate)), rate, runs);
        if (! f.ok)
        {
            // A failed measurement ends the program with 1, after its clips and storage have been
            // removed.
            folder.deleteRecursively();
            return 1;
        }
        std::printf ("  %.0f Hz sources: whole edit %.2f s, plain decodes of the 9 files %.2f s, ratio %.2f (goal: at most 3), %s 30 s; "
                     "Dub 8 has %lld frames; results %s\n",
                     rate, f.edit, f.decodes, f.edit / f.decodes, f.edit < 30.0 ? "inside" : "OUTSIDE", (long long) f.dubFrames,
                     f.digest.toRawUTF8());
        // CPU time does not depend on what else runs on the machine: the edit cannot take less
        // wall time than its CPU time over the usable CPUs.
        std::printf ("    CPU time: edit %.2f s, decodes %.2f s, ratio %.2f; edit's CPU time over %d usable CPUs %.2f s\n", f.editCpu,
                     f.decodesCpu, f.editCpu / f.decodesCpu, cpus, f.editCpu / cpus);
        // Assumes the work spreads evenly over the CPUs: 6 s of conversion and 4 s of decoding
        // over 8 CPUs take at least 1.25 s, a ratio of 0.25 to a decode of 5 s.
        if (f.convertCpu > 0.0)
            std::printf ("    the conversion alone takes %.2f CPU s: with the decodes, at least %.2f s over %d CPUs, ratio %.2f at best\n",
                         f.convertCpu, (f.convertCpu + f.decodesCpu) / cpus, cpus, (f.convertCpu + f.decodesCpu) / cpus / f.decodes);
        // Removed before the next rate, so the clips and working files of only one rate take up
        // disk space at a time.
        folder.getChildFile (juce::String ((int) rate)).deleteRecursively();
    }
    double load[3] = {};
    // A load average of -1.0 means that the system gave none.
    std::printf ("  %d CPUs usable of %d, load average %.1f\n", cpus, juce::SystemStats::getNumCpus(), ::getloadavg (load, 3) > 0 ? load[0] : -1.0);
    folder.deleteRecursively();
    return 0;
}
