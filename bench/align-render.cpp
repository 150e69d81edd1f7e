// ALIGN render figures through the stand-in alignment plug-ins on the VST3 path: the offline
// render of a 3-minute stereo Dub as a multiple of real time (beside a plain WAV read and write
// of the same audio), the newer plug-in's paced render (at most 16 times real time), and the
// peak memory of rendering 1, 2, 4 and 8 Dubs together. The rendered files are compared with a
// render that holds each whole Dub in memory and writes it at once (kept here as the
// reference). Each step runs in a process of its own (this program again), so its peak
// resident memory is its own. Prints figures; asserts nothing.
//
//   vexmora_bench_align-render [seconds per Dub, default 180]

#include "align/vocalign-adapter.h"
#include "storage/wav-writer.h"
#include "platform/child-process.h"
#include "platform/process-control.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{
using namespace vexmora::align;
constexpr double rate = 48000.0;

// Goes up two levels from the executable, so a program at build/bench/x yields build. The plug-ins
// are looked up in vst3 below that folder, so moving the executable to another depth breaks the
// lookup.
juce::File buildFolder()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getParentDirectory();
}

// The seed is the same for every clip, so Guide and Dubs carry the same noise, shifted by delay
// samples and scaled by level. Samples pushed past the end are dropped, which keeps all clips
// equally long.
void writeClip (const juce::File& file, int seconds, int delay, float level)
{
    // The cast applies to rate, so this is an int product: 48000 * 180 gives 8640000 samples. It
    // has to fit in an int, which holds up to 44739 seconds.
    const int length = (int) rate * seconds;
    juce::AudioBuffer<float> buffer (2, length);
    juce::Random random (11);
    for (int i = 0; i < length; ++i)
    {
        // Values lie between -0.6 and 0.6. At level 0.8 the left channel stays within 0.48 and the
        // right one, at half that, within 0.24.
        const float value = random.nextFloat() * 1.2f - 0.6f;
        if (i + delay < length)
        {
            buffer.setSample (0, i + delay, value * level);
            buffer.setSample (1, i + delay, value * level * 0.5f);
        }
    }
    // A new AudioBuffer holds undefined samples and the loop starts writing at index delay, so the
    // lead-in has to be silenced here. The delay must not exceed the length; the largest one used
    // is 296.
    if (delay > 0)
        buffer.clear (0, delay);
    file.deleteFile();
    juce::WavAudioFormat wav;
    // The writer takes over the released stream. The WAV header is completed when the writer is
    // destroyed at the end of this function.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (file.createOutputStream().release(), rate, 2, 24, {}, 0));
    writer->writeFromAudioSampleBuffer (buffer, 0, length);
}

// Fills in by hand the record that selectIntegration expects. The one flag picks the plug-in file,
// the integration id and the version, and these three must stay in step.
vexmora::discovery::DiscoveryRecord recordFor (vexmora::platform::ara::Backend& backend, bool newer)
{
    vexmora::discovery::DiscoveryRecord record;
    juce::OwnedArray<juce::PluginDescription> found;
    backend.findDescriptions (buildFolder().getChildFile ("vst3").getChildFile (newer ? "VocAlign.vst3" : "VocAlign6Pro.vst3").getFullPathName(), found);
    // Takes the first description found in the file. If there is none, the record keeps its
    // default description and the choice is left to selectIntegration.
    if (! found.isEmpty())
        record.description = *found.getFirst();
    record.araCapable = true;
    record.integrationId = newer ? vocAlign7IntegrationId : vocAlignProIntegrationId;
    record.state = vexmora::records::IntegrationState::supported;
    record.compatibility = vexmora::records::IntegrationCompatibility::compatible;
    record.qualifiedVersion = newer ? "7.0.11" : "6.1.32";
    return record;
}

// FNV-1a over the file's bytes.
juce::String checksum (const juce::File& file)
{
    // Loads the file whole, which raises the memory use of the process by the file's size. Callers
    // must therefore read the peak memory figure first.
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        return "missing";
    std::uint64_t hash = 1469598103934665603ull;
    for (size_t i = 0; i < bytes.getSize(); ++i)
        hash = (hash ^ (std::uint8_t) bytes[i]) * 1099511628211ull;
    return juce::String::toHexString ((juce::int64) hash);
}

// The render as it was when each Dub was held whole: the same instance, play head, layout and
// blocks, the whole output in memory, the silent-channel copy on it, one write at the end.
bool referenceRender (juce::AudioPluginInstance& instance, std::int64_t length, int sourceChannels, const juce::File& out)
{
    // The render drives position and playing state through this play head, so an instance with
    // another kind, or with none, is refused.
    auto* playHead = dynamic_cast<ARAHost::SimplePlayHead*> (instance.getPlayHead());
    if (playHead == nullptr)
        return false;
    const int blockSize = ARAHost::fastBlockSize;
    // The layout has to be set before prepareToPlay and while the instance is released; the caller
    // stops processing first for that reason.
    ARAHost::setRenderLayout (instance, sourceChannels);
    playHead->sampleRate = rate;
    playHead->position = 0;
    playHead->playing = true;
    instance.setRateAndBufferSizeDetails (rate, blockSize);
    instance.prepareToPlay (rate, blockSize);
    // processBlock reads and writes the same buffer, so it needs room for the larger of the
    // plug-in's input and output counts. A mono source on a plug-in with two outputs gives 2
    // channels.
    const int channels = std::max ({ 1, sourceChannels, instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels() });
    juce::AudioBuffer<float> whole (channels, (int) length), block (channels, blockSize);
    whole.clear();
    juce::MidiBuffer midi;
    for (std::int64_t p = 0; p < length;)
    {
        // The last turn may be shorter than a block. The plug-in still processes a full block, but
        // just n samples of it are kept, so the output has exactly length samples.
        const auto n = (int) std::min<std::int64_t> (blockSize, length - p);
        // Without this the previous output would go back into the plug-in as input, as the buffer
        // is used in place.
        block.clear();
        playHead->position = p;
        instance.processBlock (block, midi);
        for (int c = 0; c < channels; ++c)
            whole.copyFrom (c, (int) p, block, c, 0, n);
        p += n;
    }
    playHead->playing = false;
    instance.releaseResources();
    // Channel 0 is the yardstick. A channel whose peak is at most a thousandth of it (60 dB lower)
    // counts as silent and receives a copy of channel 0: with a peak of 0.48 the limit is 0.00048.
    // If channel 0 itself peaks at 0.0001 or less, nothing is copied.
    const auto peak = whole.getMagnitude (0, 0, whole.getNumSamples());
    if (channels > 1 && peak > 0.0001f)
        for (int c = 1; c < channels; ++c)
            if (whole.getMagnitude (c, 0, whole.getNumSamples()) <= peak * 0.001f)
                whole.copyFrom (c, 0, whole, 0, 0, whole.getNumSamples());
    out.deleteFile();
    return vexmora::storage::writeWavFile (out, whole, rate, 24);
}

// One step in this process: prints the seconds of the render alone, the process's peak
// resident KiB and the checksums of the rendered files on its last line.
int runStep (const std::string& step, const juce::File& folder, int /*seconds*/)
{
    // Declared first so that it is destroyed last: JUCE must stay initialised for as long as the
    // adapter below exists.
    juce::ScopedJuceInitialiser_GUI juce;
    const auto guide = folder.getChildFile ("guide.wav");
    if (step == "copy")
    {
        const auto started = std::chrono::steady_clock::now();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (folder.getChildFile ("dub-1.wav").createInputStream().release(), true));
        // Holds the whole file as floats, so the peak of this step includes one full Dub, about 66
        // MiB for 180 seconds of stereo.
        juce::AudioBuffer<float> buffer (2, (int) reader->lengthInSamples);
        reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
        const auto out = folder.getChildFile ("copy.wav");
        out.deleteFile();
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (out.createOutputStream().release(), rate, 2, 24, {}, 0));
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
        // Destroying the writer finishes the header and closes the file, which places that work
        // inside the timed span.
        writer.reset();
        std::printf ("%.6f %ld\n", std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count(),
                     vexmora::platform::peakResidentKiB());
        return 0;
    }

    const bool newer = step == "paced";
    const bool reference = step == "reference";
    // The grouped steps are named by their number of Dubs, so "4" becomes 4 here, while the named
    // steps have fixed counts.
    const int dubs = step == "fast" || step == "paced" ? 1 : (reference ? 8 : std::atoi (step.c_str()));
    VocAlignAdapter adapter;
    juce::String error;
    // The comma operator discards what fprintf returns, so the exit code is 1 and the parent sees
    // a failed step.
    if (! adapter.selectIntegration (recordFor (adapter.pluginHost().pluginBackend(), newer), error))
        return std::fprintf (stderr, "%s\n", error.toRawUTF8()), 1;
    // Dub 1 is passed to prepareSession as the main Dub, so the extras start at 2 and the list
    // stays empty for a single Dub.
    juce::Array<juce::File> extras;
    for (int n = 2; n <= dubs; ++n)
        extras.add (folder.getChildFile ("dub-" + juce::String (n) + ".wav"));
    if (! adapter.prepareSession (guide, folder.getChildFile ("dub-1.wav"), extras, rate, error))
        return std::fprintf (stderr, "%s\n", error.toRawUTF8()), 1;

    // Assign Guide and Dubs through the archive (no editor needed here).
    juce::String report;
    if (newer)
        adapter.applySessionData (report);
    else
    {
        // One role per line, with the first Dub unnumbered. Three Dubs give guide=guide-mod,
        // dub=dub-mod, dub=dub-mod-2 and dub=dub-mod-3.
        juce::String roles = "guide=guide-mod\ndub=dub-mod";
        for (int n = 2; n <= dubs; ++n)
            roles << "\ndub=dub-mod-" << n;
        adapter.araSession().restoreSessionData (juce::MemoryBlock (roles.toRawUTF8(), roles.getNumBytesAsUTF8()));
    }

    // The clock starts after the session is prepared and the roles are assigned, so neither counts
    // as render time.
    const auto started = std::chrono::steady_clock::now();
    bool ok = true;
    if (reference)
    {
        auto& host = adapter.pluginHost();
        auto& session = adapter.araSession();
        adapter.stopProcessing(); // as before any render: the layout is set on released instances
        for (int n = 1; n <= dubs && ok; ++n)
        {
            // Dub 1 renders on the editor instance and the others on a list that starts at 0: Dub
            // 2 uses index 0 and Dub 8 index 6.
            auto* instance = n == 1 ? host.editorInstance() : host.dubInstance (n - 2);
            ok = instance != nullptr
                 && referenceRender (*instance, n == 1 ? session.mainDubLength() : session.dubLength (n),
                                     session.dubChannelCount (n), folder.getChildFile ("out-" + juce::String (n) + ".wav"));
        }
    }
    else if (dubs == 1)
        ok = adapter.renderDub (1, folder.getChildFile ("out-1.wav"), 24, error);
    else
    {
        std::vector<AlignmentEngineAdapter::DubRenderRequest> requests;
        for (int n = 1; n <= dubs; ++n)
            requests.push_back ({ n, folder.getChildFile ("out-" + juce::String (n) + ".wav") });
        for (auto& result : adapter.renderDubsTogether (requests, 24))
            ok = ok && result.ok;
    }
    const double elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    // Runs after elapsed is taken, so the teardown is not timed.
    adapter.shutdown();
    if (! ok)
        return std::fprintf (stderr, "render failed: %s\n", error.toRawUTF8()), 1;
    // The peak has to be read before the loop below, because checksum loads entire files and could
    // raise it.
    std::printf ("%.6f %ld", elapsed, vexmora::platform::peakResidentKiB());
    for (int n = 1; n <= dubs; ++n)
        std::printf (" %s", checksum (folder.getChildFile ("out-" + juce::String (n) + ".wav")).toRawUTF8());
    std::printf ("\n");
    return 0;
}

// The defaults describe a failed run: if the output cannot be parsed, the checksums stay empty and
// the comparison in main fails on its size check.
struct Run
{
    bool ok = false;
    double renderSeconds = 0.0;
    long peakKiB = 0;
    std::vector<std::string> checksums; // of out-1.wav, out-2.wav, ...
};

Run measure (const std::string& step, const juce::File& folder, int seconds)
{
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    vexmora::platform::ChildRunOptions options;
    // Half an hour per step, in milliseconds.
    options.timeLimitMs = 30 * 60 * 1000;
    const auto child = vexmora::platform::runChildProcess (
        { self, "--step", juce::String (step), folder.getFullPathName(), juce::String (seconds) }, options);
    Run run;
    // Both conditions are needed: an exit code means something only for a child that ended by
    // itself.
    run.ok = child.outcome == vexmora::platform::ChildOutcome::exited && child.exitCode == 0;
    const auto& output = child.output;
    // The search starts one character before the final newline, so it finds the newline ahead of
    // the last line. For "a\n0.5 9\n", 8 characters long, it starts at index 6, finds index 1 and
    // keeps "0.5 9\n". With no earlier newline, npos + 1 wraps to 0 and the whole output is kept.
    // Anything printed before the result line is ignored this way.
    const auto lastLine = output.substr (output.find_last_of ('\n', output.size() >= 2 ? output.size() - 2 : 0) + 1);
    std::istringstream line (lastLine);
    line >> run.renderSeconds >> run.peakKiB;
    // The copy step prints no checksums, so the loop then ends at once.
    for (std::string sum; line >> sum;)
        run.checksums.push_back (sum);
    return run;
}
} // namespace

int main (int argc, char** argv)
{
    // Must match the argument list that measure builds: --step, the step, the folder and the
    // seconds, plus the program name.
    if (argc == 5 && std::string (argv[1]) == "--step")
        return runStep (argv[2], juce::File (argv[3]), std::atoi (argv[4]));

    // atoi yields 0 for text that is not a number, and max raises that to 1 second, which avoids
    // empty clips.
    const int seconds = argc > 1 ? std::max (1, std::atoi (argv[1])) : 180;
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("vexmora-bench-align-" + juce::String (::getpid()));
    folder.createDirectory();
    writeClip (folder.getChildFile ("guide.wav"), seconds, 0, 1.0f);
    // Delays run from 37 to 296 samples, so the Dubs differ from one another and a mix-up between
    // them would change the checksums.
    for (int n = 1; n <= 8; ++n)
        writeClip (folder.getChildFile ("dub-" + juce::String (n) + ".wav"), seconds, 37 * n, 0.8f);

    std::printf ("ALIGN renders of %d s stereo 48 kHz Dubs through the stand-in plug-ins\n", seconds);
    const auto copy = measure ("copy", folder, seconds);
    std::printf ("  reference: WAV read + write of one Dub   %8.3f s  %8.1fx real time  peak %ld MiB\n", copy.renderSeconds,
                 seconds / copy.renderSeconds, copy.peakKiB / 1024);
    const auto fast = measure ("fast", folder, seconds);
    std::printf ("  fast render, 1 Dub (older plug-in)       %8.3f s  %8.1fx real time  peak %ld MiB%s\n", fast.renderSeconds,
                 seconds / fast.renderSeconds, fast.peakKiB / 1024, fast.ok ? "" : "  FAILED");
    const auto paced = measure ("paced", folder, seconds);
    std::printf ("  paced render, 1 Dub (newer plug-in)      %8.3f s  %8.1fx real time (limit 16x)  peak %ld MiB%s\n",
                 paced.renderSeconds, seconds / paced.renderSeconds, paced.peakKiB / 1024, paced.ok ? "" : "  FAILED");

    // One Dub's output as the floats a whole-buffer render held.
    const double dubMiB = 2.0 * 4.0 * rate * seconds / (1024.0 * 1024.0);
    std::vector<std::pair<int, Run>> groups { { 1, fast } };
    for (int dubs : { 2, 4, 8 })
        groups.push_back ({ dubs, measure (std::to_string (dubs), folder, seconds) });
    // The rate counts the audio of all Dubs in the group: 8 Dubs of 180 seconds rendered in 10
    // seconds give 144x.
    for (auto& [dubs, run] : groups)
        std::printf ("  %d Dub%s together (older plug-in)%s         %8.3f s  %8.1fx real time per Dub  peak %ld MiB%s\n", dubs,
                     dubs == 1 ? " " : "s", dubs < 10 ? " " : "", run.renderSeconds, dubs * seconds / run.renderSeconds,
                     run.peakKiB / 1024, run.ok ? "" : "  FAILED");
    const auto& eight = groups.back().second;
    // From 1 to 8 Dubs there are seven added ones, hence the 7. Peaks of 100 and 310 MiB would
    // give 30 MiB per Dub. This relies on the group of 8 being last in the list.
    const double perDub = (double) (eight.peakKiB - fast.peakKiB) / 1024.0 / 7.0;
    std::printf ("  peak for 8 Dubs %ld MiB (goal under 400 MiB; plain WAV read + write of one Dub %ld MiB)\n", eight.peakKiB / 1024,
                 copy.peakKiB / 1024);
    std::printf ("  growth per added Dub %.1f MiB (goal under one Dub's size, %.1f MiB as floats)\n", perDub, dubMiB);

    const auto whole = measure ("reference", folder, seconds);
    bool same = whole.ok && whole.checksums.size() == 8;
    // A group of n Dubs is held against the first n reference checksums, 15 comparisons in all.
    // The size is tested before the index is used, so a failed run yields NO instead of reading
    // past the end.
    for (auto& [dubs, run] : groups)
        for (int n = 0; n < dubs; ++n)
            same = same && n < (int) run.checksums.size() && run.checksums[(std::size_t) n] == whole.checksums[(std::size_t) n];
    std::printf ("  whole-buffer reference render of 8 Dubs  %8.3f s  peak %ld MiB%s\n", whole.renderSeconds, whole.peakKiB / 1024,
                 whole.ok ? "" : "  FAILED");
    std::printf ("  checksums of every rendered Dub match the whole-buffer render: %s\n", same ? "yes" : "NO");
    folder.deleteRecursively();
    return 0;
}
