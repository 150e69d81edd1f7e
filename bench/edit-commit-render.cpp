// The EDIT Commit's offline render through the stand-in ARA editor: time and peak memory for a
// short and a long stereo clip at 48 kHz, rendered to its file block by block, beside the render
// that held the whole clip in one buffer and wrote it at once (kept here as the reference, as the
// render was). Each render runs in a process of its own (this program again). The stand-in holds
// its source whole, as some editors do, so the process's peak grows with the clip whatever the
// host does: the render's own peak is the high-water mark of resident memory during the render
// (reset as it starts) above what was resident before it. The rendered files of both are
// compared byte for byte. Prints figures; asserts nothing.
//
//   vexmora_bench_edit-commit-render [--short-seconds N, default 60] [--long-minutes N, default 20]

#include "edit/edit-ara-host.h"
#include "process-memory.h"
#include "platform/child-process.h"
#include "storage/wav-writer.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
using namespace vexmora;
constexpr double rate = 48000.0;
constexpr int blockFrames = 512;

juce::File buildFolder()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getParentDirectory();
}

// A stereo 24-bit clip of noise, written a second at a time.
bool writeClip (const juce::File& file, std::int64_t frames)
{
    file.deleteFile();
    storage::WavOutput wav;
    if (wav.open (file, rate, 2, 24) != storage::WavOpen::ok)
        return false;
    juce::AudioBuffer<float> second (2, (int) rate);
    juce::Random random (5);
    for (std::int64_t done = 0; done < frames;)
    {
        const auto n = (int) std::min<std::int64_t> ((std::int64_t) rate, frames - done);
        for (int k = 0; k < 2; ++k)
            for (int i = 0; i < n; ++i)
                second.setSample (k, i, random.nextFloat() * 1.6f - 0.8f);
        if (! wav.write (second, 0, n))
            return false;
        done += n;
    }
    return wav.finish();
}

// FNV-1a over the file's bytes, read a megabyte at a time.
std::uint64_t checksum (const juce::File& file)
{
    std::uint64_t hash = 1469598103934665603ull;
    juce::FileInputStream in (file);
    std::vector<char> chunk (1 << 20);
    for (int got; in.openedOk() && (got = in.read (chunk.data(), (int) chunk.size())) > 0;)
        for (int i = 0; i < got; ++i)
            hash = (hash ^ (unsigned char) chunk[(size_t) i]) * 1099511628211ull;
    return hash;
}

// One render in this process: prints its seconds, the process's peak resident KiB, the render's
// own peak above what was resident before it and the checksum of the file on its last line.
int runStep (const std::string& step, const juce::File& clip, std::int64_t frames)
{
    juce::ScopedJuceInitialiser_GUI juce;
    edit::EditAraHost host;
    if (! host.loadPlugin (buildFolder().getChildFile ("vst3/StandinAraEditor.vst3"), rate, "Stand-in ARA Editor")
        || ! host.openSession ({ clip, 0, frames, rate, 2, 120.0, 4, 4 }) || ! host.waitForAnalysis (600000))
        return std::fprintf (stderr, "%s\n", host.lastError().toRawUTF8()), 1;

    const auto out = clip.getSiblingFile (juce::String (step) + "-" + juce::String (frames) + ".wav");
    const auto processPeak = peakResidentKiB();
    resetPeakResident();
    const auto before = residentKiB();
    const auto started = std::chrono::steady_clock::now();
    bool ok = true;
    if (step == "whole")
    {
        // The render as it was: every block into one buffer of the whole clip, written at once.
        juce::AudioBuffer<float> whole (2, (int) frames);
        for (std::int64_t done = 0; done < frames && ok; done += blockFrames)
        {
            float* channels[] = { whole.getWritePointer (0, (int) done), whole.getWritePointer (1, (int) done) };
            ok = host.renderPlaybackBlock (channels, 2, done, (int) std::min<std::int64_t> (blockFrames, frames - done));
        }
        out.deleteFile();
        ok = ok && storage::writeWavFile (out, whole, rate, 24);
    }
    else
        ok = host.renderOffline (out, 24);
    const double elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    const auto renderPeak = peakResidentKiB() - before;
    if (! ok)
        return std::fprintf (stderr, "render failed: %s\n", host.lastError().toRawUTF8()), 1;
    host.unloadPlugin();
    std::printf ("%.6f %ld %ld %llu\n", elapsed, std::max (processPeak, peakResidentKiB()), renderPeak,
                 (unsigned long long) checksum (out));
    out.deleteFile();
    return 0;
}

struct Run
{
    bool ok = false;
    double seconds = 0.0;
    long peakKiB = 0, renderKiB = 0;
    unsigned long long checksum = 0;
};

Run measure (const std::string& step, const juce::File& clip, std::int64_t frames)
{
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    platform::ChildRunOptions options;
    options.timeLimitMs = 60 * 60 * 1000;
    const auto child = platform::runChildProcess ({ self, "--step", juce::String (step), clip.getFullPathName(), juce::String (frames) }, options);
    Run run;
    run.ok = child.outcome == platform::ChildOutcome::exited && child.exitCode == 0;
    const auto& output = child.output;
    std::istringstream line (output.substr (output.find_last_of ('\n', output.size() >= 2 ? output.size() - 2 : 0) + 1));
    line >> run.seconds >> run.peakKiB >> run.renderKiB >> run.checksum;
    return run;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc == 5 && std::string (argv[1]) == "--step")
        return runStep (argv[2], juce::File (argv[3]), std::atoll (argv[4]));

    int shortSeconds = 60, longMinutes = 20;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        if (std::strcmp (argv[i], "--short-seconds") == 0)
            shortSeconds = std::max (1, std::atoi (argv[i + 1]));
        else if (std::strcmp (argv[i], "--long-minutes") == 0)
            longMinutes = std::max (1, std::atoi (argv[i + 1]));
    }
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vexmora-bench-edit-render-" + juce::String (::getpid()));
    folder.createDirectory();
    std::printf ("EDIT Commit renders of a stereo 48 kHz clip through the stand-in editor, written at 24 bits\n");
    std::printf ("  %-34s %9s %8s %17s %16s %14s\n", "", "render s", "x real", "render peak MiB", "process peak MiB",
                 "clip as floats");
    std::vector<std::pair<const char*, std::int64_t>> clips { { "short", (std::int64_t) shortSeconds * (std::int64_t) rate },
                                                              { "long", (std::int64_t) longMinutes * 60 * (std::int64_t) rate } };
    long streamedPeak[2] = {}, wholePeak[2] = {};
    bool same = true;
    for (size_t c = 0; c < clips.size(); ++c)
    {
        const auto [name, frames] = clips[c];
        const auto clip = folder.getChildFile (juce::String (name) + ".wav");
        if (! writeClip (clip, frames))
            return std::fprintf (stderr, "could not write the clip\n"), 1;
        const double seconds = (double) frames / rate;
        const double wholeMiB = 2.0 * 4.0 * (double) frames / 1048576.0;
        unsigned long long streamedSum = 0;
        for (const char* step : { "streamed", "whole" })
        {
            const auto run = measure (step, clip, frames);
            const auto label = juce::String (name) + " clip (" + juce::String (seconds, 0) + " s), " + step;
            std::printf ("  %-34s %9.3f %8.1f %17.1f %16.1f %14.1f%s\n", label.toRawUTF8(), run.seconds, seconds / run.seconds,
                         (double) run.renderKiB / 1024.0, (double) run.peakKiB / 1024.0, wholeMiB, run.ok ? "" : "  FAILED");
            (std::strcmp (step, "whole") == 0 ? wholePeak : streamedPeak)[c] = run.renderKiB;
            if (std::strcmp (step, "streamed") == 0)
                streamedSum = run.checksum;
            else
                same = same && run.ok && run.checksum == streamedSum;
        }
        clip.deleteFile();
    }
    std::printf ("  render peak growth from the short to the long clip: streamed %+.1f MiB, whole buffer %+.1f MiB\n",
                 (double) (streamedPeak[1] - streamedPeak[0]) / 1024.0, (double) (wholePeak[1] - wholePeak[0]) / 1024.0);
    std::printf ("  streamed files match the whole-buffer renders byte for byte: %s\n", same ? "yes" : "NO");
    folder.deleteRecursively();
    return 0;
}
