#pragma once

// Helpers of the record tests: a complete recovery record and the inputs of the reader fuzz
// tests.

#include "storage/recovery-record.h"
#include "support/fuzz-text.h"
#include "support/record-states.h"
#include "support/test-support.h"

#include <gtest/gtest.h>

namespace vexmora::test::records
{
using vexmora::test::FileSizeLimit;

inline storage::FileSignature completeSignature (const juce::String& path, juce::int64 size = 1000)
{
    return { path, size, 1700000000000, 48000.0, 24, 2, 480000, {} };
}

// A committed record whose every required field is set.
inline storage::RecoveryRecord completeRecord (const juce::File& folder, const juce::String& sessionId = "s1", const juce::String& operationId = "op-1")
{
    storage::RecoveryRecord record;
    record.sessionId = sessionId;
    record.lifecycleId = "life-1";
    record.operationId = operationId;
    record.state = storage::RecoveryState::committed;
    record.preparedPath = folder.getChildFile ("prepared-dub.wav").getFullPathName();
    record.activePath = folder.getChildFile ("aligned-1.wav").getFullPathName();
    record.guidePath = folder.getChildFile ("guide.wav").getFullPathName();
    record.trackName = "Vox";
    record.trackIndex = 1;
    record.startBeats = 4.0;
    record.lengthBeats = 8.0;
    record.clipSnapshot.name = "Dub";
    record.prepared = completeSignature (record.preparedPath);
    record.active = completeSignature (record.activePath);
    record.source = completeSignature (folder.getChildFile ("source.wav").getFullPathName());
    return record;
}

inline const juce::StringArray& fuzzPieces()
{
    static const juce::StringArray pieces { "{", "}", "[", "]", ",", ":", "\"", "\\", "\\u00e9", "\\ud800", "-", "0", "1", "-1", "99", "100",
                                            "2.5", "1e400", "-1e400", "1e12345678901", "12345678901234567890", "9007199254740993", "null",
                                            "true", "false", " ", "\r\n", "\"version\": 1", "\"state\": \"pending\"", "\"members\": [",
                                            "\"clipSnapshot\": {", "\"gain\": 1e999", "\"size\": 1.5",
                                            juce::String::repeatedString ("[", 80), juce::String::repeatedString ("{\"a\":", 80) };
    return pieces;
}

// Exactly these bytes, also none (JUCE's replaceWithData removes the file for an empty block).
inline void writeBytes (const juce::File& file, const void* data, size_t size)
{
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    file.deleteFile();
    ASSERT_TRUE (file.create());
    if (size > 0)
    {
        ASSERT_TRUE (file.appendData (data, size));
    }
    ASSERT_EQ (file.getSize(), static_cast<juce::int64> (size));
}

// Random bytes, NUL and invalid UTF-8 included.
inline juce::MemoryBlock randomBytes (juce::Random& random)
{
    juce::MemoryBlock block (static_cast<size_t> (random.nextInt (300)));
    for (size_t i = 0; i < block.getSize(); ++i)
        block[i] = static_cast<char> (random.nextInt (256));
    return block;
}
// Writes 2500 mutations of the seed, 500 texts of random pieces and 300 blocks of random bytes
// to the file in turn and calls check (with a description of the input) after each.
template <typename Check>
void feedReader (const juce::File& file, const juce::String& seed, juce::int64 randomSeed, Check&& check)
{
    juce::Random random (randomSeed);
    for (int i = 0; i < 3000; ++i)
    {
        const auto text = i < 2500 ? vexmora::test::mutate (seed, random, fuzzPieces()) : vexmora::test::randomPieces (random, fuzzPieces());
        ASSERT_TRUE (file.replaceWithText (text));
        check (text);
    }
    for (int i = 0; i < 300; ++i)
    {
        const auto bytes = randomBytes (random);
        writeBytes (file, bytes.getData(), bytes.getSize());
        check ("random bytes");
    }
}
} // namespace vexmora::test::records
