// Working-file figures: a 5-minute import to 48 kHz beside sox on the same file, the waveform
// overview of a 10-minute file beside a plain decode of it, and the sample-exact comparison of
// two 10-minute files. Each measured step runs in a child process of its own, so its peak
// resident memory is its own. Prints figures; asserts nothing.

#include "storage/audio-file-info.h"
#include "storage/audio-working-files.h"
#include "storage/waveform-overview.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
struct Run
{
    bool ok = false;
    double seconds = 0.0;
    double cpuSeconds = 0.0;
    long peakKiB = 0;
};

Run measure (const std::function<bool()>& work)
{
    const auto started = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit (work() ? 0 : 1);
    int status = 0;
    rusage usage {};
    Run run;
    if (child > 0 && ::wait4 (child, &status, 0, &usage) == child)
    {
        run.ok = WIFEXITED (status) && WEXITSTATUS (status) == 0;
        run.peakKiB = usage.ru_maxrss;
        run.cpuSeconds = (double) usage.ru_utime.tv_sec + (double) usage.ru_utime.tv_usec / 1e6
                         + (double) usage.ru_stime.tv_sec + (double) usage.ru_stime.tv_usec / 1e6;
    }
    run.seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    return run;
}

Run measureProgram (const std::vector<std::string>& args)
{
    return measure ([&] {
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back (const_cast<char*> (a.c_str()));
        argv.push_back (nullptr);
        ::execvp (argv[0], argv.data());
        return false;
    });
}

// Streams a file of known content (a sweep plus a little noise) to disk.
bool makeWav (const juce::File& file, double rate, int channels, int bits, double seconds)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, (unsigned int) channels, bits, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release();
    const auto total = (juce::int64) (seconds * rate);
    juce::AudioBuffer<float> block (channels, 65536);
    juce::Random random (42);
    for (juce::int64 pos = 0; pos < total; pos += block.getNumSamples())
    {
        const int n = (int) juce::jmin ((juce::int64) block.getNumSamples(), total - pos);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
            {
                const double t = (double) (pos + i) / rate;
                block.setSample (c, i, (float) (0.4 * std::sin (2.0 * juce::MathConstants<double>::pi * (200.0 + 20.0 * t) * t + c)
                                                + 0.05 * (random.nextFloat() - 0.5f)));
            }
        if (! writer->writeFromAudioSampleBuffer (block, 0, n))
            return false;
    }
    return true;
}

bool plainDecode (const juce::File& file)
{
    std::unique_ptr<juce::AudioFormatReader> reader (sharedAudioFormatManager().createReaderFor (file));
    if (reader == nullptr)
        return false;
    juce::AudioBuffer<float> block ((int) reader->numChannels, 65536);
    for (juce::int64 pos = 0; pos < reader->lengthInSamples; pos += 65536)
        if (! reader->read (&block, 0, (int) juce::jmin ((juce::int64) 65536, reader->lengthInSamples - pos), pos, true, true))
            return false;
    return true;
}

void print (const char* what, const Run& run, long baselineKiB)
{
    std::printf ("%-44s %s %8.3f s wall %8.3f s cpu  peak %7.1f MiB (%7.1f MiB above an idle child)\n", what,
                 run.ok ? "ok  " : "FAIL", run.seconds, run.cpuSeconds, (double) run.peakKiB / 1024.0,
                 (double) (run.peakKiB - baselineKiB) / 1024.0);
}

void ratio (const char* what, const Run& a, const Run& b)
{
    std::printf ("%-44s wall x%.2f  cpu x%.2f\n", what, b.seconds > 0 ? a.seconds / b.seconds : 0.0,
                 b.cpuSeconds > 0 ? a.cpuSeconds / b.cpuSeconds : 0.0);
}
} // namespace

int main()
{
    // The overview cache belongs to the message thread: this thread is it, as in the program.
    juce::MessageManager::getInstance();

    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("vexmora-bench-audio-" + juce::String (::getpid()));
    folder.createDirectory();
    const auto fiveMinutes = folder.getChildFile ("five-minutes.wav");
    const auto tenMinutes = folder.getChildFile ("ten-minutes.wav");
    const auto tenMinutesCopy = folder.getChildFile ("ten-minutes-copy.wav");

    std::printf ("making fixtures in %s ...\n", folder.getFullPathName().toRawUTF8());
    if (! makeWav (fiveMinutes, 44100.0, 2, 24, 300.0) || ! makeWav (tenMinutes, 44100.0, 2, 24, 600.0)
        || ! tenMinutes.copyFileTo (tenMinutesCopy))
    {
        std::printf ("could not make the fixtures\n");
        folder.deleteRecursively();
        return 1;
    }
    storageAudioFormatManager();
    sharedAudioFormatManager();

    const auto idle = measure ([] { return true; });
    std::printf ("idle child: peak %.1f MiB\n\n", (double) idle.peakKiB / 1024.0);

    // 5-minute stereo 24-bit 44.1 kHz to 48 kHz.
    const auto ours = measure ([&] {
        juce::String error;
        return vexmora::storage::prepareWorkingCopy (fiveMinutes, folder.getChildFile ("import-48k.wav"), 0, -1, 48000.0, &error);
    });
    const auto sox = measureProgram ({ "sox", fiveMinutes.getFullPathName().toStdString(), "-r", "48000",
                                       folder.getChildFile ("sox-48k.wav").getFullPathName().toStdString() });
    std::printf ("5-minute stereo 24-bit 44.1 kHz file (%.1f MiB) to 48 kHz\n", (double) fiveMinutes.getSize() / 1048576.0);
    print ("  prepareWorkingCopy", ours, idle.peakKiB);
    print ("  sox in.wav -r 48000 out.wav", sox, idle.peakKiB);
    ratio ("  prepareWorkingCopy / sox", ours, sox);
    std::printf ("  %-42s memory x%.2f\n\n", "prepareWorkingCopy / sox (peak)", sox.peakKiB > 0 ? (double) ours.peakKiB / (double) sox.peakKiB : 0.0);

    // Waveform overview of a 10-minute file beside a plain decode.
    const auto overview = measure ([&] {
        WaveformOverviewCache cache;
        return cache.get (tenMinutes).valid;
    });
    const auto decode = measure ([&] { return plainDecode (tenMinutes); });
    std::printf ("10-minute stereo 24-bit 44.1 kHz file (%.1f MiB)\n", (double) tenMinutes.getSize() / 1048576.0);
    print ("  waveform overview (480 columns)", overview, idle.peakKiB);
    print ("  plain decode in 65536-frame blocks", decode, idle.peakKiB);
    ratio ("  overview / decode", overview, decode);

    // Sample-exact comparison of two 10-minute files.
    const auto match = measure ([&] { return audioFilesMatch (tenMinutes, tenMinutesCopy); });
    print ("  audioFilesMatch of two 10-minute files", match, idle.peakKiB);
    ratio ("  match / one plain decode", match, decode);

    folder.deleteRecursively();
    juce::MessageManager::deleteInstance();
    return ours.ok && sox.ok && overview.ok && decode.ok && match.ok ? 0 : 1;
}
