/*
 * Checks the detection and repair of WAV files whose last chunk has an odd length but lacks the
 * pad byte that RIFF asks for. unpaddedRiff builds small 8-bit files byte by byte, with or without
 * that byte, so the padded variant serves as the exact result expected of a repair. The tests go
 * from detecting the fault, through writing a padded copy, to reading an unpadded source by way of
 * a temporary copy, with the source left unchanged.
 */
#include "storage/audio-working-files.h"
#include "storage/wav-pad-byte.h"
#include "audio-fixtures.h"

#include <gtest/gtest.h>

using namespace vexmora::test::audio;
namespace ops = vexmora::storage;

namespace
{
//---------------------------------------------------------------------------------------------
// The missing pad byte

juce::MemoryBlock unpaddedRiff (juce::uint32 dataBytes, bool withPad, juce::uint32 riffSizeOverride = 0)
{
    juce::MemoryOutputStream out;
    // The RIFF size counts what follows its own field: "WAVE" (4), the format chunk (8 + 16), the
    // data header (8) and the samples. A pad byte counts here but not in the data chunk's size:
    // 1001 samples give 1037 without it and 1038 with it.
    const juce::uint32 riffSize = 4 + 24 + 8 + dataBytes + (withPad ? dataBytes % 2 : 0);
    out.write ("RIFF", 4);
    out.writeInt ((int) (riffSizeOverride != 0 ? riffSizeOverride : riffSize));
    out.write ("WAVE", 4);
    out.write ("fmt ", 4);
    out.writeInt (16);
    out.writeShort (1); // PCM
    out.writeShort (1); // mono
    out.writeInt (8000);
    out.writeInt (8000);
    out.writeShort (1);
    out.writeShort (8);
    out.write ("data", 4);
    out.writeInt ((int) dataBytes);
    // Unsigned 8-bit samples have their zero at 128. The values run from 78 to 173, so the largest
    // deviation is the -50 at every twentieth frame.
    for (juce::uint32 i = 0; i < dataBytes; ++i)
        out.writeByte ((char) (juce::uint8) (128 + (int) (i * 5 % 100) - 50));
    if (withPad && dataBytes % 2 == 1)
        out.writeByte (0);
    return out.getMemoryBlock();
}

TEST (AudioPadByte, FindsAnOddLastChunkThatEndsAtTheEndOfTheFile)
{
    Scratch dir;
    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        bool missing;
    };
    auto hugeChunk = unpaddedRiff (1001, false);
    // The size is odd, like that of a real candidate, but far past the end of the file. Added to
    // the data offset 44 it exceeds 32 bits and would wrap to 29, so the sum needs a wider type.
    const juce::uint32 nearFourGiB = 0xfffffff1u;
    hugeChunk.copyFrom (&nearFourGiB, 40, 4); // the data chunk's size field

    juce::MemoryBlock notRiff = unpaddedRiff (1001, false);
    notRiff.copyFrom ("RIFX", 0, 4);

    const Case cases[] = {
        { "unpadded.wav", unpaddedRiff (1001, false), true },
        { "padded.wav", unpaddedRiff (1001, true), false },
        { "even.wav", unpaddedRiff (1000, false), false },
        { "chunk-past-end.wav", hugeChunk, false },
        { "not-riff.wav", notRiff, false },
        { "short.wav", juce::MemoryBlock ("RIFF\0\0\0\0WAVE", 12), false },
    };
    for (const auto& c : cases)
    {
        const auto file = dir / c.name;
        ASSERT_TRUE (file.replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        EXPECT_EQ (vexmora::storage::isWavMissingPadByte (file), c.missing) << c.name;
    }
    EXPECT_FALSE (vexmora::storage::isWavMissingPadByte (dir / "absent.wav"));
}

TEST (AudioPadByte, PaddedCopyRaisesTheRiffSizeAndRefusesSizesThatWouldWrap)
{
    Scratch dir;
    const auto source = dir / "unpadded.wav";
    const auto bytes = unpaddedRiff (1001, false);
    source.replaceWithData (bytes.getData(), bytes.getSize());

    const auto target = dir / "padded.wav";
    ASSERT_TRUE (vexmora::storage::writePaddedWavCopy (source, target));
    // Comparing every byte covers both changes, the added zero and the RIFF size raised from 1037
    // to 1038.
    EXPECT_EQ (bytesOf (target), unpaddedRiff (1001, true));
    EXPECT_FALSE (vexmora::storage::isWavMissingPadByte (target));

    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
    };
    // A RIFF size of 0xffffffff would become 0 when raised by one. The 43 zero bytes are one short
    // of the 44 that the headers of this simple layout take.
    const Case refused[] = {
        { "wrapping.wav", unpaddedRiff (1001, false, 0xffffffffu) },
        { "tiny.wav", juce::MemoryBlock (43, true) },
    };
    for (const auto& c : refused)
    {
        const auto file = dir / c.name;
        file.replaceWithData (c.bytes.getData(), c.bytes.getSize());
        EXPECT_FALSE (vexmora::storage::writePaddedWavCopy (file, dir / "never.wav")) << c.name;
        // A refusal must not leave a partly written target behind.
        EXPECT_FALSE ((dir / "never.wav").exists()) << c.name;
    }
    EXPECT_FALSE (vexmora::storage::writePaddedWavCopy (dir / "absent.wav", dir / "never.wav"));
}

juce::Array<juce::File> temporaryWavFiles()
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory).findChildFiles (juce::File::findFiles, false, "temp_*.wav");
}

TEST (AudioPadByte, AnUnpaddedFileIsReadThroughARepairedCopyThatIsRemovedAfterwards)
{
    Scratch dir;
    const auto source = dir / "unpadded.wav";
    const auto bytes = unpaddedRiff (1001, false);
    source.replaceWithData (bytes.getData(), bytes.getSize());
    const auto repairedBytes = unpaddedRiff (1001, true);
    // Other programs may have files of this pattern in the shared temporary folder, so those
    // already there are noted and skipped later.
    const auto before = temporaryWavFiles();

    const auto whole = dir / "whole.wav";
    juce::String error;
    ASSERT_TRUE (ops::prepareWorkingCopy (source, whole, 0, -1, 0.0, &error)) << error;
    EXPECT_EQ (bytesOf (whole), repairedBytes); // the repaired copy is what gets copied

    const auto part = dir / "part.wav";
    // 1000 frames from frame 1 reach the source's last one, frame 1000, whose value is 1000 * 5 %
    // 100 - 50 = -50, or -50/128 once decoded.
    ASSERT_TRUE (ops::prepareWorkingCopy (source, part, 1, 1000, 0.0, &error)) << error;
    const auto decoded = decode (part);
    ASSERT_TRUE (decoded.ok);
    ASSERT_EQ (decoded.samples.getNumSamples(), 1000);
    EXPECT_NEAR (decoded.samples.getSample (0, 999), (float) ((1000 * 5 % 100) - 50) / 128.0f, 1e-4f);

    EXPECT_NEAR (ops::measurePeak (source), 50.0f / 128.0f, 1e-4f);

    // No repaired copy of this fixture is left in the temporary folder.
    for (const auto& file : temporaryWavFiles())
    {
        // A new file may also come from another process, so only one with exactly the repaired
        // bytes counts as left over.
        if (! before.contains (file))
        {
            EXPECT_NE (bytesOf (file), repairedBytes) << file.getFullPathName();
        }
    }
    EXPECT_EQ (bytesOf (source), bytes);
}
} // namespace
