/*
 * Builds the fixed inputs that edit-flow tests share: repeatable noise, a recovery record on disk
 * with the audio it points to, and a request carrying a full consolidate guard. The helpers do not
 * depend on each other and keep no state in memory. Only writeRecord touches the disk, and it
 * reports failure through gtest, not a return value.
 */
#pragma once

#include "editflow/host-command-adapter.h"
#include "storage/recovery-record.h"
#include "support/audio-file-fixtures.h"
#include "support/record-states.h"

#include <gtest/gtest.h>

namespace editflow_test
{
// Two channels of noise at ±0.4.
inline juce::AudioBuffer<float> noise (int frames, int seed)
{
    // nextFloat gives 0 up to but not including 1, so samples run from -0.4 to just under 0.4. The
    // same seed and frame count repeat the same buffer.
    juce::Random random (seed);
    juce::AudioBuffer<float> b (2, frames);
    for (int k = 0; k < 2; ++k)
        for (int i = 0; i < frames; ++i)
            b.setSample (k, i, random.nextFloat() * 0.8f - 0.4f);
    return b;
}

// The level the stand-in editor plays its clip at.
constexpr float editorGain = 0.5f;

// A complete EDIT record of one clip, its audio written beside the record's folder.
inline void writeRecord (const juce::File& file, const juce::String& state, int track, double start, double length,
                         const juce::String& operation = "op-1")
{
    // For a record at a/b/r.json the audio is a/record-audio.wav, so records in one folder share
    // it.
    const auto audio = file.getParentDirectory().getSiblingFile ("record-audio.wav");
    audio.getParentDirectory().createDirectory();
    if (! audio.existsAsFile())
    {
        juce::AudioBuffer<float> buffer (1, 480);
        buffer.clear();
        vexmora::test::writeWav (audio, buffer, 48000.0, 16);
    }
    vexmora::storage::RecoveryRecord r;
    r.sessionId = "s1";
    r.lifecycleId = "device-A";
    r.state = vexmora::test::recoveryStateNamed (state);
    r.operationId = r.requestId = operation;
    r.trackIndex = track;
    r.startBeats = start;
    r.lengthBeats = length;
    r.clipName = "Vox";
    r.preparedPath = r.activePath = r.pendingPath = audio.getFullPathName();
    // The signature is taken from the file, so the audio has to exist by now.
    r.prepared = r.active = r.source = r.pending = vexmora::storage::captureFileSignature (audio);
    juce::String error;
    file.getParentDirectory().createDirectory();
    // A failed ASSERT_TRUE returns from this function only; the calling test runs on.
    ASSERT_TRUE (vexmora::storage::writeRecoveryRecord (file, r, error)) << error;
}
// A complete Consolidate guard for clip-7 on track 2, beats 8 to 16 in 4/4.
inline vexmora::editflow::HostCommandRequest consolidateGuard()
{
    vexmora::editflow::HostCommandRequest request;
    request.clipId = "clip-7";
    request.track = "track-2";
    request.lomAudioType = true;
    request.timeSignatureNumerator = 4;
    request.timeSignatureDenominator = 4;
    request.timeSignaturePresent = true;
    request.start = 8.0;
    request.end = 16.0;
    request.hasRange = true;
    request.selectionFingerprint = "clip-7@8-16";
    return request;
}
} // namespace editflow_test
