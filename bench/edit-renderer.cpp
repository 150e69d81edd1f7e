// The EDIT renderer at 48 kHz with 512-frame blocks while the stand-in EDIT Bridge plays in real
// time in a second process: block render times (p50, p99, p99.9, max), ring lead and underruns,
// first alone and then while an offline render of the clip runs beside it under the same host
// lock (priority-inheriting, the renderer waiting at most EditModule::renderLockWaitMicros), one
// block per lock as the session renders. The offline render's own block time is the
// reference. The first phase keeps the least lookahead (the reference for the lookahead that
// grows after an underrun, which the other phases use). Each underrun the Bridge heard is put
// down to whoever was late: the Bridge (its block started late, or came right after the one
// before: a burst), the machine (the renderer's pass was due in time but started after the
// read), or the renderer (its pass ran in time but was slow, could not take the host lock, or
// rendered too little). Last, the underruns of a Bridge that plays twice from the same start
// (gone for a second between). Prints figures; asserts nothing.
//
//   vexmora_bench_edit-renderer [--seconds N]   (each phase; default 60)

#include "edit/edit-module.h"
#include "edit/edit-realtime-renderer.h"
#include "machine-load.h"
#include "platform/realtime-mutex.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using namespace vexmora;

constexpr double rate = 48000.0;
// The clip, the Bridge's loop and the offline render share this length: 30 s at 48 kHz is
// 1,440,000 frames. A phase longer than 30 s therefore plays the same noise again from the loop
// start.
constexpr int clipSeconds = 30;

struct Percentiles
{
    double p50 = 0, p99 = 0, p999 = 0, max = 0;
    size_t count = 0;
};

// Takes the samples by value because it sorts them. The index is q times the count, cut to a whole
// number and held to the last element: of 1000 samples p99 is element 990 and p99.9 element 999;
// of 100 samples p99.9 is already the maximum. No samples gives zeros with a count of 0.
Percentiles summarise (std::vector<float> samples)
{
    Percentiles p;
    p.count = samples.size();
    if (samples.empty())
        return p;
    std::sort (samples.begin(), samples.end());
    const auto at = [&] (double q) { return (double) samples[std::min (samples.size() - 1, (size_t) (q * (double) samples.size()))]; };
    p.p50 = at (0.5);
    p.p99 = at (0.99);
    p.p999 = at (0.999);
    p.max = samples.back();
    return p;
}

// Percentiles of whole-microsecond times kept as a histogram (the offline render makes millions).
struct Histogram
{
    // One bucket per microsecond from 0 to 200000. The last one also takes everything slower than
    // 200 ms, so a reported maximum of 200000 means "at least that".
    std::vector<std::uint64_t> counts = std::vector<std::uint64_t> (200001, 0);
    // Clamping comes before the cast, so the index stays inside the vector. The fraction is
    // dropped: 12.9 us counts in bucket 12.
    void add (double micros) { ++counts[(size_t) std::min (200000.0, std::max (0.0, micros))]; }

    Percentiles summary() const
    {
        Percentiles p;
        for (auto c : counts)
            p.count += (size_t) c;
        if (p.count == 0)
            return p;
        // Finds the same rank as the sorted version above. With 10 times and q 0.5, wanted is 5,
        // and the first bucket that brings the running total above 5 holds the sixth smallest
        // time, which is element 5 of a sorted list.
        const auto at = [&] (double q) {
            const auto wanted = (std::uint64_t) (q * (double) p.count);
            std::uint64_t seen = 0;
            for (size_t us = 0; us < counts.size(); ++us)
                if ((seen += counts[us]) > wanted)
                    return (double) us;
            // Not reached for a q below 1, because the total over all buckets is then greater than
            // wanted.
            return (double) counts.size() - 1;
        };
        p.p50 = at (0.5);
        p.p99 = at (0.99);
        p.p999 = at (0.999);
        // Walks down from the top to the highest filled bucket. The test happens before the
        // decrement, so the unsigned index ends the loop at 0 instead of wrapping round.
        for (size_t us = counts.size(); us-- > 0;)
            if (counts[us] != 0)
            {
                p.max = (double) us;
                break;
            }
        return p;
    }
};

void print (const char* label, const Percentiles& p)
{
    std::printf ("  %-34s blocks %8zu   p50 %7.1f us   p99 %7.1f us   p99.9 %7.1f us   max %8.1f us\n", label, p.count,
                 p.p50, p.p99, p.p999, p.max);
}

// The session's work for one block: the clip at the position times the gain.
struct Clip
{
    juce::AudioBuffer<float> audio { 2, static_cast<int> (rate) * clipSeconds };
    float gain = 0.8f;

    Clip()
    {
        // A fixed seed gives every run the same noise. Samples lie within 0.5 of zero and within
        // 0.4 after the gain, so the 24-bit file of the offline render does not clip.
        juce::Random random (3);
        for (int k = 0; k < 2; ++k)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                audio.setSample (k, i, random.nextFloat() - 0.5f);
    }

    // Reads the clip without changing it, so the renderer's callback and the offline thread can
    // share one object. The buffer has two channels, so channels must not be above 2.
    void render (float* const* out, int channels, std::int64_t position, int frames) const
    {
        for (int k = 0; k < channels; ++k)
            for (int i = 0; i < frames; ++i)
            {
                // The position is 64-bit and may lie before or past the clip; such frames come out
                // silent. The cast to int below is reached after the range check.
                const auto x = position + i;
                out[k][i] = x >= 0 && x < audio.getNumSamples() ? audio.getSample (k, (int) x) * gain : 0.0f;
            }
    }
};

struct Phase
{
    Percentiles blocks;
    // What the Bridge printed, parsed as JSON. The second value stays void unless the phase was
    // run with a restart.
    juce::var heard, restartedHeard;
    int leadMin = 0, leadMedian = 0, rendererMaxMicros = 0;
    Percentiles offline;
    int offlineRenders = 0;
    std::vector<edit::EditRealtimeRenderer::PassTiming> passes;
    std::uint32_t rendererUnderruns = 0;
    int largestLookahead = 0;
};

// About 10.67 ms. Half of it, 5.33 ms, is the limit on both sides in causeOf for calling a Bridge
// block late or too early.
constexpr double blockMs = 512.0 / rate * 1000.0;

// Whose lateness made one underrun the Bridge heard: [read time, due time, previous block's
// start, lead] from the Bridge, against the renderer's passes (both on the same steady clock).
juce::String causeOf (const juce::var& underrun, const std::vector<edit::EditRealtimeRenderer::PassTiming>& passes)
{
    // All times are milliseconds. The Bridge's own timing is judged first, so a block it read at
    // the wrong moment is not charged to the renderer. Due at 1000.0 and read at 1006.0 is 6 ms
    // late, more than 5.33, hence the Bridge.
    const double at = underrun[0], due = underrun[1], previous = underrun[2];
    if (at - due > blockMs / 2)
        return "Bridge: its block started " + juce::String (at - due, 1) + " ms late";
    // A previous start of 0 or less is taken as no earlier block, and the test is skipped. With
    // the block before at 1000.0 and this one at 1003.0, the gap of 3 ms is under 5.33 and counts
    // as a burst.
    if (previous > 0 && at - previous < blockMs / 2)
        return "Bridge: its block came " + juce::String (at - previous, 1) + " ms after the one before (a burst)";
    // The pass that should have rendered this block starts after the block before was published.
    const auto next = std::find_if (passes.begin(), passes.end(), [&] (const auto& p) { return p.startMs >= previous; });
    // Either no pass followed the previous block, or the first one to follow it started after the
    // read, too late to help.
    if (next == passes.end() || next->startMs > at)
    {
        const double dueAt = next == passes.end() ? 0.0 : next->dueMs;
        // The machine is blamed if a pass that ended its wait by time, not by a wake-up, was due
        // before the read. Read at 1010, due at 1008 and started at 1012 prints "due 2.0 ms before
        // the read and started 4.0 ms late". A pass due after the read falls through to the
        // renderer.
        if (next != passes.end() && ! next->woken && dueAt > 0 && dueAt < at)
            return "machine: the renderer's pass was due " + juce::String (at - dueAt, 1) + " ms before the read and started "
                   + juce::String (next->startMs - dueAt, 1) + " ms late";
        return "renderer: no pass between the Bridge's blocks (it waited past the read)";
    }
    // From here on the pass started in time. The render callback in runPhase returns false when it
    // cannot take the host lock within its limit, which is why a refusal is put down to the lock.
    if (next->refused)
        return "renderer: the host lock was busy";
    if (next->endMs > at)
        return "renderer: its pass took " + juce::String (next->endMs - next->startMs, 1) + " ms";
    return "renderer: it rendered too little ahead (lookahead " + juce::String (next->lookahead) + " frames)";
}

void printCauses (const Phase& phase)
{
    // Null when the Bridge's output held no such array, for instance because it did not parse. The
    // counts then stay 0 and the summary line is still printed.
    const auto* list = phase.heard["underrunTimes"].getArray();
    int bridge = 0, machine = 0, renderer = 0, listed = 0;
    juce::StringArray lines;
    if (list != nullptr)
        for (const auto& u : *list)
        {
            const auto cause = causeOf (u, phase.passes);
            (cause.startsWith ("Bridge") ? bridge : cause.startsWith ("machine") ? machine
                                                                                 : renderer) += 1;
            // Every underrun is counted by cause, but just the first 12 are listed, so a bad run
            // does not flood the output.
            if (++listed <= 12)
                lines.add ("    at " + juce::String ((double) u[0] / 1000.0, 3) + " s: " + cause);
        }
    std::printf ("  underruns by whose lateness: Bridge %d, machine %d, renderer %d (of %d with times); the renderer saw %u; "
                 "largest lookahead %d frames\n",
                 bridge, machine, renderer, list != nullptr ? list->size() : 0, phase.rendererUnderruns, phase.largestLookahead);
    for (const auto& line : lines)
        std::printf ("%s\n", line.toRawUTF8());

    // Passes woken early are left out, since they did not start because their due time came. The
    // difference is in milliseconds and is turned into microseconds for the print.
    std::vector<float> wakeLate;
    for (const auto& p : phase.passes)
        if (! p.woken && p.dueMs > 0)
            wakeLate.push_back ((float) ((p.startMs - p.dueMs) * 1000.0));
    const auto w = summarise (wakeLate);
    std::printf ("  renderer's passes started after their wait: p50 %.0f us, p99 %.0f us, p99.9 %.0f us, max %.0f us (%zu passes)\n",
                 w.p50, w.p99, w.p999, w.max, w.count);
}

// With `restart`, the Bridge plays a second time from the same start after being gone for a
// second, with the same generation and anchor, as Live does when it reloads the plug-in.
Phase runPhase (const juce::File& bridgeProgram, const juce::File& clipFile, const Clip& clip, int seconds, bool offlineBeside,
                bool restart = false, bool grow = true)
{
    // Order matters in this function: map and reset the region, install the callbacks, start the
    // renderer, start the offline thread, play the Bridge, then stop both threads before their
    // results are read. If the region cannot be mapped, the empty result is returned and prints as
    // zeros.
    Phase result;
    edit::EditSharedRegion region;
    // The process id keeps two benches running at once apart. The Bridge child is given the same
    // stem, which is how it finds this region.
    const auto stem = "/vxedit.bench" + juce::String (::getpid()) + (offlineBeside ? ".b" : ".a");
    if (! region.map (stem))
    {
        std::printf ("cannot map the region: %s\n", region.lastError().toRawUTF8());
        return result;
    }
    // Done once per phase and not between the two runs of a restart, so the second Bridge meets
    // the region as the first one left it.
    region.resetHeader (77);

    platform::RealtimeMutex hostLock; // as the EDIT module's host lock
    // Sized before the renderer starts so the callback stores its times without allocating. A 60 s
    // phase gets 107,000 slots, while real-time playback needs about 94 blocks a second, or 5,625.
    std::vector<float> blockMicros ((size_t) (seconds + 10) * 100 + 100000);
    std::atomic<size_t> blockCount { 0 };

    edit::EditRealtimeRenderer renderer (region, 77);
    renderer.setChannels (2);
    renderer.setGrowsAfterUnderrun (grow);
    // Room for a thousand passes per second of play plus ten seconds spare: 70,000 for a single 60
    // s run. A restart plays twice, so it doubles the seconds.
    result.passes.resize ((size_t) (seconds * (restart ? 2 : 1) + 10) * 1000);
    std::atomic<size_t> passCount { 0 };
    renderer.setPassObserver ([&] (const edit::EditRealtimeRenderer::PassTiming& timing) {
        const auto i = passCount.load (std::memory_order_relaxed);
        if (i < result.passes.size())
        {
            result.passes[i] = timing;
            // The count is raised after the slot is filled, with release order, so the acquire
            // load at the end of the phase sees complete entries. Once the vector is full, further
            // passes are dropped.
            passCount.store (i + 1, std::memory_order_release);
        }
    });
    renderer.setRenderCallback ([&] (float* const* out, int channels, std::int64_t position, int frames, double) {
        // Returning false tells the renderer that nothing was rendered. Such a block adds no time
        // to the samples, so the percentiles cover rendered blocks alone.
        if (! hostLock.tryLockFor (edit::EditModule::renderLockWaitMicros))
            return false;
        // The clock starts once the lock is held, so waiting for the offline render does not show
        // up in the block times.
        const auto start = juce::Time::getHighResolutionTicks();
        clip.render (out, channels, position, frames);
        const auto us = (float) (juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start) * 1.0e6);
        hostLock.unlock();
        // The counter goes on past the end of the vector while the store is skipped, so the count
        // must be clamped before it is used as a size.
        const auto i = blockCount.fetch_add (1);
        if (i < blockMicros.size())
            blockMicros[i] = us;
        return true;
    });
    renderer.setEngaged (true);
    renderer.setHostState (5);
    // Started last, after the channel count and both callbacks are in place, because its passes
    // use them.
    renderer.start();

    std::atomic<bool> stopOffline { false };
    Histogram offlineMicros;
    std::thread offline;
    if (offlineBeside)
        offline = std::thread ([&] {
            // Each round renders the whole clip into this buffer block by block and then writes it
            // to a temporary file, over and over until the phase ends.
            juce::AudioBuffer<float> whole (2, clip.audio.getNumSamples());
            juce::AudioBuffer<float> block (2, 512);
            const auto out = juce::File::createTempFile (".wav");
            while (! stopOffline)
            {
                for (int done = 0; done < whole.getNumSamples() && ! stopOffline; done += 512)
                {
                    // The clip is not a multiple of 512: 1,440,000 frames make 2812 full blocks
                    // and a last one of 256.
                    const auto frames = std::min (512, whole.getNumSamples() - done);
                    double micros = 0.0;
                    {
                        // Held for one block and released before the copy below, so the renderer
                        // gets a chance at the lock between blocks. Holding it for the whole clip
                        // would make the callback's timed lock attempts fail.
                        const std::lock_guard<platform::RealtimeMutex> lock (hostLock);
                        const auto start = juce::Time::getHighResolutionTicks();
                        clip.render (block.getArrayOfWritePointers(), 2, done, frames);
                        micros = juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start) * 1.0e6;
                    }
                    for (int k = 0; k < 2; ++k)
                        whole.copyFrom (k, done, block, k, 0, frames);
                    // No lock or atomic is needed for the histogram: this thread alone adds to it,
                    // and it is summarised after the join.
                    offlineMicros.add (micros);
                }
                juce::WavAudioFormat wav;
                out.deleteFile();
                std::unique_ptr<juce::OutputStream> stream (out.createOutputStream (32768));
                if (auto* writer = wav.createWriterFor (stream.get(), rate, 2, 24, {}, 0))
                {
                    // A successfully created writer owns the stream, so the pointer has to let go
                    // of it or it would be deleted twice. If no writer was made, the pointer still
                    // owns the stream and frees it. Deleting the writer completes the file.
                    stream.release();
                    writer->writeFromAudioSampleBuffer (whole, 0, whole.getNumSamples());
                    delete writer;
                }
                ++result.offlineRenders;
            }
            out.deleteFile();
        });

    const auto loopEnd = (juce::int64) rate * clipSeconds;
    // For 60 s this reads "loop:0:1440000,start:0,run:60", so the Bridge goes through the clip
    // twice.
    const auto script = "loop:0:" + juce::String (loopEnd) + ",start:0,run:" + juce::String (seconds);
    std::vector<int> leads;
    for (int run = 0; run < (restart ? 2 : 1); ++run)
    {
        // The renderer keeps running through this second, with its region and settings untouched.
        if (run > 0)
            juce::Thread::sleep (1000);
        juce::ChildProcess bridge;
        bridge.start (juce::StringArray { bridgeProgram.getFullPathName(), "play", "--stem", stem, "--script", script,
                                          "--expect", clipFile.getFullPathName(), "--gain", juce::String (clip.gain) },
                      juce::ChildProcess::wantStdOut);
        while (bridge.isRunning())
        {
            // Samples the published lead about 50 times a second while the child lives. These
            // values are what the median and minimum in the report come from, so shorter dips
            // between samples can be missed.
            leads.push_back (edit::edit_region::load<std::int32_t> (region.view(), edit::edit_region::leadFrames, __ATOMIC_ACQUIRE));
            juce::Thread::sleep (20);
        }
        (run == 0 ? result.heard : result.restartedHeard) = juce::JSON::parse (bridge.readAllProcessOutput());
    }
    // The offline thread is stopped and joined first, then the renderer. The callbacks refer to
    // locals of this function, so the renderer must be stopped before the vectors are resized or
    // go out of scope.
    stopOffline = true;
    if (offline.joinable())
        offline.join();
    renderer.stop();
    // Cuts off the unused slots. Left in, their default entries would be searched by causeOf as if
    // they were real passes.
    result.passes.resize (std::min (passCount.load (std::memory_order_acquire), result.passes.size()));
    result.rendererUnderruns = renderer.underruns();
    for (const auto& p : result.passes)
        result.largestLookahead = std::max (result.largestLookahead, p.lookahead);

    // Unused slots hold 0 and would pull every percentile down, so they are removed before the
    // summary.
    blockMicros.resize (std::min (blockCount.load(), blockMicros.size()));
    result.blocks = summarise (blockMicros);
    result.offline = offlineMicros.summary();
    result.rendererMaxMicros = renderer.published().maxBlockMicros;
    std::sort (leads.begin(), leads.end());
    // If the Bridge ended before a single sample was taken, both figures keep their 0.
    if (! leads.empty())
        result.leadMin = leads.front(), result.leadMedian = leads[leads.size() / 2];
    return result;
}
} // namespace

int main (int argc, char* argv[])
{
    int seconds = 60;
    // A last argument without a value is ignored. Text that is not a number reads as 0 and is
    // raised to the least allowed, 2 seconds.
    for (int i = 1; i + 1 < argc; ++i)
        if (juce::String (argv[i]) == "--seconds")
            seconds = std::max (2, juce::String (argv[i + 1]).getIntValue());

    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    // Looks in the bin folder beside the one that holds this program, and reuses this program's
    // file extension so the name also fits platforms that have one.
    const auto bridgeProgram = self.getParentDirectory().getSiblingFile ("bin").getChildFile ("vexmora-edit-bridge" + self.getFileExtension());
    if (! bridgeProgram.existsAsFile())
    {
        std::printf ("build vexmora-edit-bridge first (%s)\n", bridgeProgram.getFullPathName().toRawUTF8());
        return 1;
    }

    // The one source of truth for the sound: the renderer plays it from memory, and the Bridge
    // gets the same samples as a file together with the gain, to compare with what it hears.
    Clip clip;
    const auto clipFile = juce::File::createTempFile (".wav");
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::OutputStream> stream (clipFile.createOutputStream());
        // JUCE writes 32-bit WAV as floating point, so the file holds the samples without
        // rounding. The block scope closes the writer, and with it the file, before a Bridge opens
        // it.
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 2, 32, {}, 0));
        stream.release();
        writer->writeFromAudioSampleBuffer (clip.audio, 0, clip.audio.getNumSamples());
    }

    std::printf ("EDIT renderer, 48 kHz, 512-frame blocks, stand-in Bridge playing in real time, %d s per phase\n", seconds);
    std::printf ("  real-time budget per block: %.1f us\n", 512.0 / rate * 1.0e6);
    printMachineLoad();
    // The order is part of the report: the least-lookahead phase comes first as the reference for
    // the two that follow.
    const struct
    {
        const char* title;
        bool beside, grow;
    } phases[] = {
        { "alone, least lookahead kept (reference):", false, false },
        { "alone, lookahead growing after an underrun:", false, true },
        { "with an offline render beside it (same host lock, one block per lock), lookahead growing:", true, true },
    };
    for (const auto& [title, beside, grow] : phases)
    {
        const auto phase = runPhase (bridgeProgram, clipFile, clip, seconds, beside, false, grow);
        std::printf ("%s\n", title);
        print ("render callback per block", phase.blocks);
        if (beside)
            print ("offline render per block (ref.)", phase.offline);
        std::printf ("  renderer's own longest block (ring write included): %d us\n", phase.rendererMaxMicros);
        std::printf ("  ring lead: published median %d frames, min %d frames\n", phase.leadMedian, phase.leadMin);
        const auto& h = phase.heard;
        // The strings behind these pointers are temporaries that live until the whole printf
        // statement ends, which is why they can be passed straight in. A value missing from the
        // Bridge's report prints as empty text.
        std::printf ("  Bridge heard: blocks %s, heard %s, underruns %s, settling after loop starts %s, compared %s, mismatches %s, "
                     "min lead at its read %s frames, late Live blocks %s%s\n",
                     h["blocks"].toString().toRawUTF8(), h["heardBlocks"].toString().toRawUTF8(),
                     h["underruns"].toString().toRawUTF8(), h["settling"].toString().toRawUTF8(),
                     h["compared"].toString().toRawUTF8(), h["mismatches"].toString().toRawUTF8(), h["minLead"].toString().toRawUTF8(), h["lateTicks"].toString().toRawUTF8(),
                     beside ? (", offline renders finished: " + juce::String (phase.offlineRenders)).toRawUTF8() : "");
        printCauses (phase);
    }
    // Each of the two runs lasts a quarter of a phase, at least 3 s: 15 s for the default 60.
    // Lookahead growth is left at its default, on.
    const auto restarted = runPhase (bridgeProgram, clipFile, clip, std::max (3, seconds / 4), false, true);
    std::printf ("a Bridge that plays again from the same start after being gone for a second:\n");
    std::printf ("  underruns: first run %s, second run %s; mismatches: %s, %s\n",
                 restarted.heard["underruns"].toString().toRawUTF8(), restarted.restartedHeard["underruns"].toString().toRawUTF8(),
                 restarted.heard["mismatches"].toString().toRawUTF8(),
                 restarted.restartedHeard["mismatches"].toString().toRawUTF8());
    std::printf ("goal: no underrun on an idle machine, each one put down to whose lateness caused it\n");
    // Printed before the phases and again here, so load that came up during the run can be seen
    // beside the figures.
    printMachineLoad();
    clipFile.deleteFile();
    return 0;
}
