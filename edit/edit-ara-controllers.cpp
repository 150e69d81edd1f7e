/*
 * Answers what an ARA plug-in asks of its host during an EDIT session: where the transport stands,
 * which tempo and bars apply, and what the source's samples are. Transport answers are worked out
 * on each call from atomics that the host writes, while the musical content is a pair of entries
 * per type computed once at construction. Audio goes through reader handles that are looked up
 * under a mutex before use. A handle opened on the file reads by itself; otherwise reads share the
 * source's reader under the source's own lock.
 */
#include "edit/edit-ara-controllers.h"
#include "storage/audio-file-open.h"

#include <limits>

namespace vexmora::edit_ara
{
HostPlayHead::HostPlayHead (double rate, const MirroredMusic& m) : sampleRate (rate), music (m) {}

juce::Optional<juce::AudioPlayHead::PositionInfo> HostPlayHead::getPosition() const
{
    PositionInfo info;
    const auto at = position.load();
    info.setTimeInSamples (at);
    info.setTimeInSeconds (sampleRate > 0.0 ? (double) at / sampleRate : 0.0);
    // A render in progress counts as playing whatever else is set. Otherwise followLive chooses
    // between Live's state and the flag a render leaves on between its blocks.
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
        // At 120 BPM and 48000 Hz a quarter is 24000 samples, so sample 240000 is quarter 10.
        const auto samplesPerQuarter = 60.0 / tempo * sampleRate;
        const auto ppq = (double) at / samplesPerQuarter;
        info.setPpqPosition (ppq);
        // Bar length in quarters: 4 for 4/4, 3 for 6/8. In 4/4 quarter 10 lies in the bar that
        // starts at quarter 8.
        const auto bar = numerator * 4.0 / denominator;
        if (bar > 0.0)
            info.setPpqPositionOfLastBarStart (std::floor (ppq / bar) * bar);
        if (loop)
            info.setLoopPoints (LoopPoints { (double) loopStart.load() / samplesPerQuarter,
                                             (double) loopEnd.load() / samplesPerQuarter });
    }
    return info;
}

void ModelUpdateController::notifyAudioSourceAnalysisProgress (ara::AudioSourceHostRef, ara::AnalysisProgressState state, float)
{
    if (state == ara::AnalysisProgressState::started)
        ++analysisStarted;
    else if (state == ara::AnalysisProgressState::completed)
        ++analysisCompleted;
}

// Two entries describe a constant tempo and meter. At 120 BPM the second tempo entry puts quarter
// 4 at 2 seconds; in 6/8 the second bar signature sits at quarter 3. Values of zero or less fall
// back to 120 and 4/4.
ContentAccessController::ContentAccessController (double t, int n, int d)
{
    const auto tempoValue = t > 0.0 ? t : 120.0;
    const auto numerator = n > 0 ? n : 4;
    const auto denominator = d > 0 ? d : 4;
    tempo[0] = { 0.0, 0.0 };
    tempo[1] = { 240.0 / tempoValue, 4.0 };
    bars[0] = { numerator, denominator, 0.0 };
    bars[1] = { numerator, denominator, numerator * 4.0 / denominator };
}

bool ContentAccessController::isMusicalContextContentAvailable (ara::MusicalContextHostRef, ara::ContentType type)
{
    return type == ara::ContentType::tempoEntries || type == ara::ContentType::barSignatures;
}

ara::ContentReaderHostRef ContentAccessController::createMusicalContextContentReader (ara::MusicalContextHostRef,
                                                                                     ara::ContentType type,
                                                                                     const ara::ContentTimeRange*)
{
    // The content type itself serves as the handle, so nothing is allocated and
    // destroyContentReader has nothing to free. The requested time range is ignored.
    return static_cast<ara::ContentReaderHostRef> ((std::uintptr_t) type);
}

std::int32_t ContentAccessController::getContentReaderEventCount (ara::ContentReaderHostRef reader)
{
    const auto type = (ara::ContentType) (std::int32_t) (std::uintptr_t) reader;
    return type == ara::ContentType::tempoEntries || type == ara::ContentType::barSignatures ? 2 : 0;
}

const void* ContentAccessController::getContentReaderDataForEvent (ara::ContentReaderHostRef reader, std::int32_t index)
{
    // The returned pointers refer to this object's arrays and stay valid as long as it lives.
    const auto type = (ara::ContentType) (std::int32_t) (std::uintptr_t) reader;
    if (index < 0 || index > 1)
        return nullptr;
    if (type == ara::ContentType::tempoEntries)
        return &tempo[index];
    if (type == ara::ContentType::barSignatures)
        return &bars[index];
    return nullptr;
}

ara::AudioReaderHostRef AudioAccessController::createAudioReaderForSource (ara::AudioSourceHostRef sourceRef, bool use64)
{
    auto reader = std::make_unique<Reader>();
    reader->source = ara::fromRef<SourceRecord> (sourceRef);
    reader->use64 = use64;
    // A reader of its own lets this handle read without the source's lock. If the file cannot be
    // opened, own stays null and reads fall back to the shared reader. A 64-bit handle is still
    // created, but its reads are refused.
    if (reader->source != nullptr && ! use64 && reader->source->file.existsAsFile())
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        reader->own = openAudioReader (formats, reader->source->file);
    }
    auto* raw = reader.get();
    const std::lock_guard<std::mutex> guard (lock);
    readers[raw] = std::move (reader);
    return ara::toRef<ara::AudioReaderHostRef> (raw);
}

bool AudioAccessController::readAudioSamples (ara::AudioReaderHostRef readerRef, std::int64_t position, std::int64_t count,
                                              void* const* buffers)
{
    Reader* reader = nullptr;
    {
        // The lock covers only the lookup, so reads on different handles do not wait for each
        // other here. The handle must not be destroyed while a read on it is running.
        const std::lock_guard<std::mutex> guard (lock);
        const auto found = readers.find (ara::fromRef<Reader> (readerRef));
        if (found == readers.end())
            return false;
        reader = found->second.get();
    }
    // The count is narrowed to int below, so larger values are refused first.
    if (reader->use64 || count > std::numeric_limits<int>::max() || count < 0)
        return false;
    auto* const* out = reinterpret_cast<float* const*> (buffers);
    if (reader->own != nullptr)
        return reader->own->read (out, (int) reader->own->numChannels, position, (int) count);
    if (reader->source == nullptr)
        return false;
    const std::lock_guard<std::mutex> guard (reader->source->lock);
    if (reader->source->reader == nullptr)
        return false;
    return reader->source->reader->read (out, (int) reader->source->reader->numChannels, position, (int) count);
}

void AudioAccessController::destroyAudioReader (ara::AudioReaderHostRef reader)
{
    // Declared before the guard, so it is destroyed after the guard: the file closes with the
    // mutex already released.
    std::unique_ptr<Reader> gone;
    const std::lock_guard<std::mutex> guard (lock);
    if (auto found = readers.find (ara::fromRef<Reader> (reader)); found != readers.end())
    {
        gone = std::move (found->second);
        readers.erase (found);
    }
}
} // namespace vexmora::edit_ara
