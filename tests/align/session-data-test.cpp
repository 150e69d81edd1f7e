/*
 * Checks both directions of the session data for the newer layout: regions built into a blob, and
 * a blob parsed back into the ids of the Guide and its Dubs. Helpers take a blob apart without the
 * parser or put one together by hand, so the builder's XML can be read directly and the parser can
 * be fed lengths and contents the builder would not give. A blob is a marker, a version and then
 * parts, each with its length in front of zlib data. A refused blob must come with one fixed
 * sentence for its kind of fault.
 */
#include "align/vocalign7-session-data.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vexmora::test::align
{
namespace
{
using namespace vexmora::align;

// The first region is the Guide's and those after it are Dubs; the order alone gives the roles.
RegionDescriptions threeRegions()
{
    return { { "guide-mod", "Guide", 1.5, 2.0 }, { "dub-mod", "Dub", 0.0, 2.25 }, { "dub-mod-2", "Dub 2", 0.0, 3.0 } };
}

// Walks the parts by their lengths. The first length is at byte 8, after the marker and version;
// with a first part of n bytes, the second length is at 16 + n. The lengths are taken as they
// stand, so this is for blobs from the builder and for an index that exists.
juce::String part (const juce::MemoryBlock& blob, int index)
{
    const auto* bytes = static_cast<const std::uint8_t*> (blob.getData());
    std::int64_t offset = 8, n = 0;
    for (int i = 0; i <= index; ++i)
    {
        std::memcpy (&n, bytes + offset, 8);
        if (i < index)
            offset += 8 + n;
    }
    juce::MemoryInputStream in (bytes + offset + 8, (size_t) n, false);
    juce::GZIPDecompressorInputStream unzip (&in, false, juce::GZIPDecompressorInputStream::zlibFormat);
    return unzip.readEntireStreamAsString();
}

// The declared length is written as given, while actualLength decides how many bytes follow, so
// the two can disagree. The bytes in front of the part come to 4 + 4 + 8 = 16.
juce::MemoryBlock blobWithPart1 (const void* part1, std::int64_t declaredLength, std::size_t actualLength, std::int32_t version = 1)
{
    juce::MemoryBlock blob;
    blob.append ("VA7\0", 4);
    blob.append (&version, 4);
    blob.append (&declaredLength, 8);
    blob.append (part1, actualLength);
    return blob;
}

juce::MemoryBlock zlib (const juce::String& text)
{
    juce::MemoryOutputStream out;
    {
        // The compressor writes out its last bytes when destroyed, so it has to go before the
        // block is taken; otherwise the data would be cut short.
        juce::GZIPCompressorOutputStream zip (out, 9);
        zip.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
    }
    return out.getMemoryBlock();
}

TEST (SessionData, ABuiltBlobReadsBackAsTheGuideAndEveryDub)
{
    const auto regions = threeRegions();
    const auto blob = buildVocAlign7SessionData (regions);
    const auto parsed = parseVocAlign7SessionData (blob);
    ASSERT_TRUE (parsed.parsed) << parsed.problem;
    EXPECT_EQ (juce::String ("guide-mod"), parsed.guideModificationId);
    EXPECT_EQ (juce::StringArray ({ "dub-mod", "dub-mod-2" }), parsed.dubModificationIds);
    EXPECT_TRUE (parsed.matches (regions));

    auto oneMore = regions;
    oneMore.push_back ({ "dub-mod-3", "Dub 3", 0.0, 1.0 });
    EXPECT_FALSE (parsed.matches (oneMore)); // the count must be exact
    // A Guide without a Dub gives no session data at all.
    EXPECT_TRUE (buildVocAlign7SessionData ({ regions.front() }).isEmpty());
}

TEST (SessionData, TheSessionXmlCarriesTheTrackNumbersTimesAndEscapes)
{
    auto regions = threeRegions();
    regions[1].name = "Take \"A\" <1> & 2";
    const auto blob = buildVocAlign7SessionData (regions);
    const auto xml = part (blob, 0);
    EXPECT_TRUE (xml.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<session formatVersion=\"1\""));
    EXPECT_TRUE (xml.endsWith ("</session>\r\n"));
    // Three tracks use the numbers 1 to 3, so the next is 4. The order index counts from 0, which
    // is why the last track has index 2 and number 3.
    EXPECT_TRUE (xml.contains ("nextTrackNumber=\"4\""));
    EXPECT_TRUE (xml.contains ("orderIndex=\"2\" roleAssignmentIsImmutable=\"0\" isCapturing=\"0\" isProcessing=\"0\" groupIndex=\"0\" autoTrackNumber=\"3\""));
    EXPECT_TRUE (xml.contains ("start=\"1.500000\""));
    // The closing angle bracket stays as it is, which XML allows in an attribute value.
    EXPECT_TRUE (xml.contains ("name=\"Take &quot;A&quot; &lt;1> &amp; 2\""));
    int alignments = 0;
    // The space after the tag's name keeps longer names that begin the same way out of the count;
    // each of the two Dubs has one alignment.
    for (int at = xml.indexOf ("<alignment "); at >= 0; at = xml.indexOf (at + 1, "<alignment "))
        ++alignments;
    EXPECT_EQ (2, alignments);
    EXPECT_TRUE (part (blob, 1).contains ("    <region guid=\""));
}

struct Malformed
{
    const char* name;
    // A function rather than a finished blob, so the data is built only when its test runs.
    std::function<juce::MemoryBlock()> make;
    const char* problem;
    friend void PrintTo (const Malformed& m, std::ostream* out) { *out << m.name; }
};

class MalformedSessionData : public testing::TestWithParam<Malformed>
{};

TEST_P (MalformedSessionData, IsRefusedWithASentenceAndNothingIsReadOutside)
{
    const auto parsed = parseVocAlign7SessionData (GetParam().make());
    EXPECT_FALSE (parsed.parsed);
    EXPECT_EQ (juce::String (GetParam().problem), parsed.problem);
}

const juce::String validXml = "<session><tracks/></session>";

// With a length of one and no byte after it, the blob ends right at its 16-byte header. At 15
// bytes the marker is intact, but the blob is too short for a header and gets the marker's
// sentence. The huge length is 4 below the largest 64-bit value, so adding the header's 16 to it
// would overflow. The repeated letter packs into little data, so the cap has to act on the
// expanded text. The nested tracks are never closed and must be refused without exhausting the
// stack.
INSTANTIATE_TEST_SUITE_P (
    Cases, MalformedSessionData,
    testing::Values (
        Malformed { "SixteenBytesWithALengthOfOne", [] { char b = 0; return blobWithPart1 (&b, 1, 0); },
                    "The session data's first part has a length outside the data." },
        Malformed { "FifteenBytes", [] { auto b = blobWithPart1 ("", 0, 0); b.setSize (15); return b; },
                    "The session data does not start with its marker." },
        Malformed { "OtherMarker", [] { auto z = zlib (validXml); auto b = blobWithPart1 (z.getData(), (std::int64_t) z.getSize(), z.getSize()); b[2] = 'X'; return b; },
                    "The session data does not start with its marker." },
        Malformed { "ZeroLength", [] { auto z = zlib (validXml); return blobWithPart1 (z.getData(), 0, z.getSize()); },
                    "The session data's first part has a length outside the data." },
        Malformed { "NegativeLength", [] { auto z = zlib (validXml); return blobWithPart1 (z.getData(), -8, z.getSize()); },
                    "The session data's first part has a length outside the data." },
        Malformed { "HugeLength", [] { auto z = zlib (validXml); return blobWithPart1 (z.getData(), std::numeric_limits<std::int64_t>::max() - 4, z.getSize()); },
                    "The session data's first part has a length outside the data." },
        Malformed { "LengthOneBeyond", [] { auto z = zlib (validXml); return blobWithPart1 (z.getData(), (std::int64_t) z.getSize() + 1, z.getSize()); },
                    "The session data's first part has a length outside the data." },
        Malformed { "ExpandsBeyondTheCap", [] { auto z = zlib (juce::String::repeatedString ("a", (int) maximumSessionXmlBytes + 10)); return blobWithPart1 (z.getData(), (std::int64_t) z.getSize(), z.getSize()); },
                    "The session data's first part expands beyond the size allowed." },
        Malformed { "NotXml", [] { auto z = zlib ("not xml"); return blobWithPart1 (z.getData(), (std::int64_t) z.getSize(), z.getSize()); },
                    "The session data's first part is not a session with tracks." },
        Malformed { "NestedAHundredThousandDeep", [] { auto z = zlib ("<session><tracks>" + juce::String::repeatedString ("<track>", 100000)); return blobWithPart1 (z.getData(), (std::int64_t) z.getSize(), z.getSize()); },
                    "The session data's first part is not a session with tracks." },
        Malformed { "UnknownEntity", [] { auto z = zlib ("<session><tracks><track guid=\"&foo;\"/></tracks></session>"); return blobWithPart1 (z.getData(), (std::int64_t) z.getSize(), z.getSize()); },
                    "The session data's first part is not a session with tracks." },
        Malformed { "NoTracks", [] { auto z = zlib ("<session/>"); return blobWithPart1 (z.getData(), (std::int64_t) z.getSize(), z.getSize()); },
                    "The session data's first part is not a session with tracks." }),
    [] (const testing::TestParamInfo<Malformed>& testCase) { return std::string (testCase.param.name); });

// The blob carries version 2 and still parses. Track E is a Dub too, but names X as its Guide
// while the Guide here is G, so its region is left out without making the whole blob invalid.
TEST (SessionData, TheVersionFieldIsNotReadAndADubOfAnotherGuideDoesNotCount)
{
    const juce::String xml = "<session><tracks>"
                             "<track guid=\"G\"><regions><region audioModificationId=\"guide-mod\"/></regions><RoleAssignmentValue role=\"Guide\"/></track>"
                             "<track guid=\"D\"><regions><region audioModificationId=\"dub-mod\"/></regions><RoleAssignmentValue role=\"Dub\" guideTrackGuid=\"G\"/></track>"
                             "<track guid=\"E\"><regions><region audioModificationId=\"dub-mod-2\"/></regions><RoleAssignmentValue role=\"Dub\" guideTrackGuid=\"X\"/></track>"
                             "</tracks></session>";
    const auto z = zlib (xml);
    const auto parsed = parseVocAlign7SessionData (blobWithPart1 (z.getData(), (std::int64_t) z.getSize(), z.getSize(), 2));
    ASSERT_TRUE (parsed.parsed);
    EXPECT_EQ (juce::StringArray ({ "dub-mod" }), parsed.dubModificationIds);
}
} // namespace
} // namespace vexmora::test::align
