#pragma once

// ALIGN records on disk as a crash or an unverified replacement leaves them, for the tests of
// what reads and clears them. Header only: include it where the storage layer is linked.

#include "storage/group-record.h"
#include "storage/recovery-record.h"
#include "support/audio-file-fixtures.h"
#include "support/record-states.h"

#include <gtest/gtest.h>

namespace vexmora::test
{
// A complete Dub record in the given state whose every signature names the audio file (made
// when missing: a short sine).
inline void writeAlignRecord (const juce::File& file, const juce::String& state, const juce::File& audio, int trackIndex = 1,
                              const juce::String& clipName = {}, double startBeats = 0.0, const juce::String& operationId = "op-1")
{
    if (! audio.existsAsFile())
    {
        juce::AudioBuffer<float> b (1, 480);
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (0, i, 0.25f * (float) std::sin (i * 0.1));
        ASSERT_TRUE (audio.getParentDirectory().createDirectory());
        writeWav (audio, b, 48000.0, 16);
    }
    const auto signature = storage::captureFileSignature (audio);
    storage::RecoveryRecord r;
    r.sessionId = "s1";
    r.lifecycleId = "device-A";
    r.requestId = "c-1";
    r.operationId = operationId;
    r.state = recoveryStateNamed (state);
    r.preparedPath = r.activePath = r.pendingPath = audio.getFullPathName();
    r.trackIndex = trackIndex;
    r.clipName = clipName;
    r.startBeats = startBeats;
    r.lengthBeats = 4.0;
    r.prepared = r.active = r.pending = r.source = r.guide = signature;
    juce::String error;
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (storage::writeRecoveryRecord (file, r, error)) << error;
}

inline void writeAlignGroup (const juce::File& file, const juce::String& state, const juce::String& kind, std::vector<int> members)
{
    storage::GroupRecord g;
    g.sessionId = "s1";
    g.lifecycleId = "device-A";
    g.operationId = "op-1";
    g.kind = kind;
    g.state = groupStateNamed (state);
    g.members = std::move (members);
    juce::String error;
    ASSERT_TRUE (storage::writeGroupRecord (file, g, error)) << error;
}
} // namespace vexmora::test
