// ALIGN render figures through the stand-in alignment plug-ins on the VST3 path: the offline
// render of a 3-minute stereo Dub as a multiple of real time (beside a plain WAV read and write
// of the same audio), the newer plug-in's paced render (at most 16 times real time), and the
// peak memory of rendering 8 Dubs together. Each step runs in a process of its own (this
// program again), so its peak resident memory is its own. Prints figures; asserts nothing.
//
//   vexmora_bench_align-render [seconds per Dub, default 180]

#include "align/vocalign-adapter.h"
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

namespace
{
using namespace vexmora::align;
constexpr double rate = 48000.0;

juce::File buildFolder()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getParentDirectory();
}

void writeClip (const juce::File& file, int seconds, int delay, float level)
{
    const int length = (int) rate * seconds;
    juce::AudioBuffer<float> buffer (2, length);
    juce::Random random (11);
    for (int i = 0; i < length; ++i)
    {
        const float value = random.nextFloat() * 1.2f - 0.6f;
        if (i + delay < length)
        {
            buffer.setSample (0, i + delay, value * level);
            buffer.setSample (1, i + delay, value * level * 0.5f);
        }
    }
    if (delay > 0)
        buffer.clear (0, delay);
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (file.createOutputStream().release(), rate, 2, 24, {}, 0));
    writer->writeFromAudioSampleBuffer (buffer, 0, length);
}

vexmora::discovery::DiscoveryRecord recordFor (vexmora::ara::Backend& backend, bool newer)
{
    vexmora::discovery::DiscoveryRecord record;
    juce::OwnedArray<juce::PluginDescription> found;
    backend.findDescriptions (buildFolder().getChildFile ("vst3").getChildFile (newer ? "VocAlign.vst3" : "VocAlign6Pro.vst3").getFullPathName(), found);
    if (! found.isEmpty())
        record.description = *found.getFirst();
    record.araCapable = true;
    record.integrationId = newer ? vocAlign7IntegrationId : vocAlignProIntegrationId;
    record.state = vexmora::discovery::IntegrationState::supported;
    record.compatibility = vexmora::discovery::IntegrationCompatibility::compatible;
    record.qualifiedVersion = newer ? "7.0.11" : "6.1.32";
    return record;
}

// One step in this process: prints the seconds of the render alone and the process's peak
// resident KiB on its last line.
int runStep (const std::string& step, const juce::File& folder, int seconds)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const auto guide = folder.getChildFile ("guide.wav");
    if (step == "copy")
    {
        const auto started = std::chrono::steady_clock::now();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (folder.getChildFile ("dub-1.wav").createInputStream().release(), true));
        juce::AudioBuffer<float> buffer (2, (int) reader->lengthInSamples);
        reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
        const auto out = folder.getChildFile ("copy.wav");
        out.deleteFile();
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (out.createOutputStream().release(), rate, 2, 24, {}, 0));
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
        writer.reset();
        std::printf ("%.6f %ld\n", std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count(),
                     vexmora::platform::peakResidentKiB());
        return 0;
    }

    const bool newer = step == "paced";
    const int dubs = step == "eight" ? 8 : 1;
    VocAlignAdapter adapter;
    juce::String error;
    if (! adapter.selectIntegration (recordFor (adapter.pluginHost().pluginBackend(), newer), error))
        return std::fprintf (stderr, "%s\n", error.toRawUTF8()), 1;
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
        juce::String roles = "guide=guide-mod\ndub=dub-mod";
        for (int n = 2; n <= dubs; ++n)
            roles << "\ndub=dub-mod-" << n;
        adapter.araSession().restoreSessionData (juce::MemoryBlock (roles.toRawUTF8(), roles.getNumBytesAsUTF8()));
    }

    const auto started = std::chrono::steady_clock::now();
    bool ok = true;
    if (dubs == 1)
        ok = adapter.renderDub (1, folder.getChildFile ("out-1.wav"), 24, error);
    else
    {
        std::vector<DubRenderRequest> requests;
        for (int n = 1; n <= dubs; ++n)
            requests.push_back ({ n, folder.getChildFile ("out-" + juce::String (n) + ".wav") });
        for (auto& result : adapter.renderDubsTogether (requests, 24))
            ok = ok && result.ok;
    }
    const double elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    adapter.shutdown();
    if (! ok)
        return std::fprintf (stderr, "render failed: %s\n", error.toRawUTF8()), 1;
    std::printf ("%.6f %ld\n", elapsed, vexmora::platform::peakResidentKiB());
    return 0;
}

struct Run
{
    bool ok = false;
    double renderSeconds = 0.0;
    long peakKiB = 0;
};

Run measure (const std::string& step, const juce::File& folder, int seconds)
{
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    vexmora::platform::ChildRunOptions options;
    options.timeLimitMs = 30 * 60 * 1000;
    const auto child = vexmora::platform::runChildProcess (
        { self, "--step", juce::String (step), folder.getFullPathName(), juce::String (seconds) }, options);
    Run run;
    run.ok = child.outcome == vexmora::platform::ChildOutcome::exited && child.exitCode == 0;
    const auto& output = child.output;
    const auto lastLine = output.substr (output.find_last_of ('\n', output.size() >= 2 ? output.size() - 2 : 0) + 1);
    std::istringstream (lastLine) >> run.renderSeconds >> run.peakKiB;
    return run;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc == 5 && std::string (argv[1]) == "--step")
        return runStep (argv[2], juce::File (argv[3]), std::atoi (argv[4]));

    const int seconds = argc > 1 ? std::max (1, std::atoi (argv[1])) : 180;
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("vexmora-bench-align-" + juce::String (::getpid()));
    folder.createDirectory();
    writeClip (folder.getChildFile ("guide.wav"), seconds, 0, 1.0f);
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
    const auto eight = measure ("eight", folder, seconds);
    std::printf ("  8 Dubs together (older plug-in)          %8.3f s  %8.1fx real time per Dub  peak %ld MiB%s\n",
                 eight.renderSeconds, 8.0 * seconds / eight.renderSeconds, eight.peakKiB / 1024, eight.ok ? "" : "  FAILED");
    folder.deleteRecursively();
    return 0;
}
