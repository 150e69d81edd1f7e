// Working-file figures, each beside a reference measured in the same run: a 5-minute import to
// 48 kHz beside sox on the same file, the waveform overview of a 10-minute file beside a plain
// decode of it, and the sample comparison of two 10-minute files beside cmp. Every measured
// step runs in a child process of its own, so its peak resident memory is its own; the two
// sides of a pair alternate, several times, and the minimum and median of each are printed.
// Run it on all cores and under `taskset -c 0,1`. Prints figures; asserts nothing.
//
//   vexmora_bench_audio-working-files [--repeats N] [--only import|overview|match]

#include "storage/audio-file-info.h"
#include "storage/audio-working-files.h"
#include "storage/waveform-overview.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
// The parent makes the fixture files, then forks a child for each run and takes its times and peak
// memory from the kernel once it ends. The work is either a function called in the child or
// another program that replaces it, and both come back as the same record. Two alternating sides
// are gathered into two series, from which minimum, medians and ratios are printed. Setup shared
// by the children has to happen before the first fork, so that they inherit it. A child that does
// nothing supplies the memory baseline, and any failed run makes the exit code 1.
struct Run
{
    bool ok = false;
    double seconds = 0.0;
    double cpuSeconds = 0.0;
    long peakKiB = 0;
};

// Forks, runs work in the child and waits for it. The child leaves through _exit, so it skips the
// exit handlers and static destructors inherited from the parent. Its result travels back as exit
// code 0 or 1.
Run measure (const std::function<bool()>& work)
{
    // Empties the buffer before the fork; otherwise the child would inherit pending text and could
    // print it a second time.
    std::fflush (stdout);
    const auto started = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit (work() ? 0 : 1);
    int status = 0;
    rusage usage {};
    Run run;
    // If fork fails, child is -1 and this block is skipped, so the run keeps ok as false and its
    // figures at zero, apart from the wall time.
    if (child > 0 && ::wait4 (child, &status, 0, &usage) == child)
    {
        run.ok = WIFEXITED (status) && WEXITSTATUS (status) == 0;
        // Linux reports ru_maxrss in KiB, which is the unit of the field.
        run.peakKiB = usage.ru_maxrss;
        // User and kernel time added together, with microseconds turned into seconds: 2 s and
        // 500000 us make 2.5. Work spread over several threads can make this larger than the wall
        // time.
        run.cpuSeconds = (double) usage.ru_utime.tv_sec + (double) usage.ru_utime.tv_usec / 1e6
                         + (double) usage.ru_stime.tv_sec + (double) usage.ru_stime.tv_usec / 1e6;
    }
    // The wall time includes the fork, the child's exit and the wait, for both sides of a pair
    // alike.
    run.seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    return run;
}

// Another program as the child; it succeeds with exit code 0.
Run measureProgram (const std::vector<std::string>& args)
{
    return measure ([&] {
        // The pointers refer to the strings in args, which outlive the call because measure runs
        // the lambda before it returns. The const_cast is there because execvp takes non-const
        // pointers.
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back (const_cast<char*> (a.c_str()));
        // execvp finds the end of the list by this null pointer.
        argv.push_back (nullptr);
        ::execvp (argv[0], argv.data());
        // Reached only when execvp fails, for instance when sox is not installed. The child then
        // exits with 1 and the series prints FAIL.
        return false;
    });
}

// The runs of one side of a comparison.
struct Series
{
    std::vector<Run> runs;

    // The check for emptiness is needed because all_of is true for an empty range, which would
    // turn a series without runs into a success.
    bool ok() const
    {
        return ! runs.empty() && std::all_of (runs.begin(), runs.end(), [] (const Run& r) { return r.ok; });
    }

    // Takes the vector by value so that sorting leaves the caller's order alone. {3, 1, 2} gives
    // 2, {4, 1, 2, 3} gives 2.5 and an empty vector 0.
    static double median (std::vector<double> v)
    {
        std::sort (v.begin(), v.end());
        const size_t n = v.size();
        return n == 0 ? 0.0 : (n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0);
    }

    // The pointer to member selects which figure is collected, so wall and CPU time share this
    // loop.
    std::vector<double> field (double Run::*member) const
    {
        std::vector<double> v;
        for (const auto& r : runs)
            v.push_back (r.*member);
        return v;
    }

    double minWall() const
    {
        // min_element on an empty vector returns end, which must not be dereferenced, hence the
        // 0.0.
        const auto v = field (&Run::seconds);
        return v.empty() ? 0.0 : *std::min_element (v.begin(), v.end());
    }
    double medianWall() const { return median (field (&Run::seconds)); }
    double medianCpu() const { return median (field (&Run::cpuSeconds)); }

    double medianPeakMiB() const
    {
        std::vector<double> v;
        for (const auto& r : runs)
            v.push_back ((double) r.peakKiB / 1024.0);
        return median (v);
    }
};

// Runs both sides alternately, repeats times.
std::pair<Series, Series> compare (int repeats, const std::function<Run()>& ours, const std::function<Run()>& reference)
{
    std::pair<Series, Series> result;
    for (int i = 0; i < repeats; ++i)
    {
        // Taking turns spreads slow changes in machine load over both sides instead of letting
        // them fall on one.
        result.first.runs.push_back (ours());
        result.second.runs.push_back (reference());
    }
    return result;
}

// The last column subtracts the idle child's peak, leaving roughly what the work itself added.
void printSeries (const char* what, const Series& s, double idleMiB)
{
    std::printf ("  %-40s %s wall min %7.3f s median %7.3f s | cpu median %7.3f s | peak median %6.1f MiB (%5.1f above an idle child)\n",
                 what, s.ok() ? "ok  " : "FAIL", s.minWall(), s.medianWall(), s.medianCpu(), s.medianPeakMiB(),
                 s.medianPeakMiB() - idleMiB);
}

// Divides a by b, so a value below 1 means that a needed less. A zero divisor prints 0 instead of
// infinity. The memory ratio uses the full peaks, with the idle share still in them.
void printRatio (const char* what, const Series& a, const Series& b, bool memory)
{
    const auto safe = [] (double x, double y) { return y > 0.0 ? x / y : 0.0; };
    std::printf ("  %-40s wall x%.2f (min) x%.2f (median) | cpu x%.2f", what, safe (a.minWall(), b.minWall()),
                 safe (a.medianWall(), b.medianWall()), safe (a.medianCpu(), b.medianCpu()));
    if (memory)
        std::printf (" | peak memory x%.2f", safe (a.medianPeakMiB(), b.medianPeakMiB()));
    std::printf ("\n");
}

// Streams a file of known content (a sweep plus a little noise) to disk.
bool makeWav (const juce::File& file, double rate, int channels, int bits, double seconds)
{
    // FileOutputStream appends to an existing file, so an old one has to go first.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    juce::WavAudioFormat wav;
    // The writer receives a raw pointer while the unique_ptr still owns the stream. Ownership is
    // given up below, once the writer is known to exist; releasing earlier would leak the stream
    // on failure, and not releasing would delete it twice.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, (unsigned int) channels, bits, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release();
    const auto total = (juce::int64) (seconds * rate);
    juce::AudioBuffer<float> block (channels, 65536);
    juce::Random random (42);
    for (juce::int64 pos = 0; pos < total; pos += block.getNumSamples())
    {
        // The last block is usually partial: 300 s at 44.1 kHz are 13230000 samples, which makes
        // 201 full blocks and one of 57264.
        const int n = (int) juce::jmin ((juce::int64) block.getNumSamples(), total - pos);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
            {
                // Time comes from the absolute position, so the sweep runs on smoothly from block
                // to block. Its frequency is 200 + 40t Hz, the derivative of the phase: 200 Hz at
                // the start and 12200 Hz after 300 s. The channel number shifts the phase by one
                // radian, and the peak stays within 0.425.
                const double t = (double) (pos + i) / rate;
                block.setSample (c, i, (float) (0.4 * std::sin (2.0 * juce::MathConstants<double>::pi * (200.0 + 20.0 * t) * t + c) + 0.05 * (random.nextFloat() - 0.5f)));
            }
        if (! writer->writeFromAudioSampleBuffer (block, 0, n))
            return false;
    }
    return true;
}

// Decodes the file from start to end and drops the samples. One block is reused throughout, so
// memory does not grow with the file's length.
bool plainDecode (const juce::File& file)
{
    std::unique_ptr<juce::AudioFormatReader> reader (vexmora::storage::sharedAudioFormatManager().createReaderFor (file));
    if (reader == nullptr)
        return false;
    juce::AudioBuffer<float> block ((int) reader->numChannels, 65536);
    for (juce::int64 pos = 0; pos < reader->lengthInSamples; pos += 65536)
        if (! reader->read (&block, 0, (int) juce::jmin ((juce::int64) 65536, reader->lengthInSamples - pos), pos, true, true))
            return false;
    return true;
}

// Counts the cores in the affinity mask, so a taskset limit shows up in the figure. Returns 0 if
// the mask cannot be read.
int usableCores()
{
    cpu_set_t set;
    CPU_ZERO (&set);
    return ::sched_getaffinity (0, sizeof (set), &set) == 0 ? CPU_COUNT (&set) : 0;
}

std::string path (const juce::File& file)
{
    return file.getFullPathName().toStdString();
}
} // namespace

int main (int argc, char** argv)
{
    int repeats = 7;
    std::string only;
    for (int i = 1; i < argc; ++i)
    {
        // A flag without a value fails the i + 1 test and ends in the usage text. The ++i steps
        // over the value, and max keeps at least one repeat.
        if (std::strcmp (argv[i], "--repeats") == 0 && i + 1 < argc)
            repeats = std::max (1, std::atoi (argv[++i]));
        else if (std::strcmp (argv[i], "--only") == 0 && i + 1 < argc)
            only = argv[++i];
        else
        {
            std::printf ("usage: %s [--repeats N] [--only import|overview|match]\n", argv[0]);
            return 2;
        }
    }
    // An empty filter selects all three parts.
    const auto wanted = [&] (const char* part) { return only.empty() || only == part; };

    // The overview cache belongs to the message thread: this thread is it, as in the program.
    juce::MessageManager::getInstance();

    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("vexmora-bench-audio-" + juce::String (::getpid()));
    folder.createDirectory();
    const auto fiveMinutes = folder.getChildFile ("five-minutes.wav");
    const auto tenMinutes = folder.getChildFile ("ten-minutes.wav");
    const auto tenMinutesCopy = folder.getChildFile ("ten-minutes-copy.wav");

    std::printf ("%d usable cores, %d repeats; making fixtures in %s ...\n", usableCores(), repeats, folder.getFullPathName().toRawUTF8());
    // Both are stereo with 3 bytes per sample, so the ten-minute file holds 158760000 bytes of
    // audio. The copy is identical byte for byte, which the match part depends on.
    if (! makeWav (fiveMinutes, 44100.0, 2, 24, 300.0) || ! makeWav (tenMinutes, 44100.0, 2, 24, 600.0)
        || ! tenMinutes.copyFileTo (tenMinutesCopy))
    {
        std::printf ("could not make the fixtures\n");
        folder.deleteRecursively();
        return 1;
    }
    // Called before the first fork, so whatever these two set up on first use is inherited by the
    // children and stays out of the measured times.
    vexmora::storage::storageAudioFormatManager();
    vexmora::storage::sharedAudioFormatManager();

    const auto idle = measure ([] { return true; });
    const double idleMiB = (double) idle.peakKiB / 1024.0;
    std::printf ("idle child: peak %.1f MiB\n\n", idleMiB);
    // The parts below put pair ahead of && ok, so a part still runs after an earlier one failed,
    // and one failure is enough to keep the result false.
    bool ok = true;

    // Measures one side against its reference, prints both and their ratio; false when a run failed.
    const auto pair = [&] (const juce::String& heading, const char* oursName, const std::function<Run()>& oursRun,
                           const char* referenceName, const std::function<Run()>& referenceRun, bool memory) {
        const auto [ours, reference] = compare (repeats, oursRun, referenceRun);
        std::printf ("%s\n", heading.toRawUTF8());
        printSeries (oursName, ours, idleMiB);
        printSeries (referenceName, reference, idleMiB);
        printRatio ((juce::String (oursName) + " / " + referenceName).toRawUTF8(), ours, reference, memory);
        std::printf ("\n");
        return ours.ok() && reference.ok();
    };
    const auto mebibytes = [] (const juce::File& file) { return juce::String ((double) file.getSize() / 1048576.0, 1) + " MiB"; };

    // 5-minute stereo 24-bit 44.1 kHz to 48 kHz; sox with its default (high) quality.
    if (wanted ("import"))
        ok = pair (
                 "5-minute stereo 24-bit 44.1 kHz file (" + mebibytes (fiveMinutes) + ") to 48 kHz", "prepareWorkingCopy",
                 [&] {
                     return measure ([&] {
                         juce::String error;
                         return vexmora::storage::prepareWorkingCopy (fiveMinutes, folder.getChildFile ("import-48k.wav"), 0, -1,
                                                                      48000.0, &error);
                     });
                 },
                 "sox", [&] { return measureProgram ({ "sox", path (fiveMinutes), "-r", "48000", path (folder.getChildFile ("sox-48k.wav")) }); },
                 true)
             && ok;

    if (wanted ("overview"))
        ok = pair (
                 "10-minute stereo 24-bit 44.1 kHz file (" + mebibytes (tenMinutes) + ")", "waveform overview",
                 [&] {
                     return measure ([&] {
                         // A new cache object for each run, so no overview held in memory carries
                         // over from one repeat to the next.
                         vexmora::storage::WaveformOverviewCache cache;
                         return cache.get (tenMinutes).valid;
                     });
                 },
                 "plain decode", [&] { return measure ([&] { return plainDecode (tenMinutes); }); }, false)
             && ok;

    // Equal files give cmp no early difference to stop at, so it has to read them to the end. It
    // exits with 0 only if they are equal, so a difference would show as a failed run.
    if (wanted ("match"))
        ok = pair (
                 "two equal 10-minute stereo 24-bit 44.1 kHz files", "audioFilesMatch",
                 [&] { return measure ([&] { return vexmora::storage::audioFilesMatch (tenMinutes, tenMinutesCopy); }); },
                 "cmp -s", [&] { return measureProgram ({ "cmp", "-s", path (tenMinutes), path (tenMinutesCopy) }); }, true)
             && ok;

    folder.deleteRecursively();
    juce::MessageManager::deleteInstance();
    return ok ? 0 : 1;
}
