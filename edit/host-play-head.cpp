/*
 * Builds a fresh JUCE position report on each call from the transport atomics and the mirrored
 * tempo and time signature. Sample positions are the base; quarter notes, bar start and loop
 * points are derived from them and stay unset when sampleRate is not positive.
 */
#include "edit/host-play-head.h"

#include <cmath>

namespace vexmora::edit::edit_ara
{
HostPlayHead::HostPlayHead (double rate, const MirroredMusic& m) : sampleRate (rate), music (m) {}

juce::Optional<juce::AudioPlayHead::PositionInfo> HostPlayHead::getPosition() const
{
    PositionInfo info;
    const auto at = position.load();
    info.setTimeInSamples (at);
    info.setTimeInSeconds (sampleRate > 0.0 ? (double) at / sampleRate : 0.0);
    // Rendering wins over both other flags; without it, followLive chooses between livePlaying and
    // renderPlaying.
    info.setIsPlaying (rendering.load() ? true : (followLive.load() ? livePlaying.load() : renderPlaying.load()));
    const bool loop = looping.load();
    info.setIsLooping (loop);
    const auto tempo = music.tempo.load() > 0.0 ? music.tempo.load() : 120.0;
    const auto numerator = music.numerator.load() > 0 ? music.numerator.load() : 4;
    const auto denominator = music.denominator.load() > 0 ? music.denominator.load() : 4;
    info.setBpm (tempo);
    info.setTimeSignature (TimeSignature { numerator, denominator });
    if (sampleRate > 0.0 && tempo > 0.0)
    {
        const auto samplesPerQuarter = 60.0 / tempo * sampleRate;
        const auto ppq = (double) at / samplesPerQuarter;
        info.setPpqPosition (ppq);
        // Bar length in quarter notes: 6/8 gives 3. At 48000 Hz and 120 BPM a quarter is 24000
        // samples, so sample 108000 is 4.5 quarters and its bar starts at 3.
        const auto bar = numerator * 4.0 / denominator;
        if (bar > 0.0)
            info.setPpqPositionOfLastBarStart (std::floor (ppq / bar) * bar);
        if (loop)
            info.setLoopPoints (LoopPoints { (double) loopStart.load() / samplesPerQuarter,
                                             (double) loopEnd.load() / samplesPerQuarter });
    }
    return info;
}
} // namespace vexmora::edit::edit_ara
