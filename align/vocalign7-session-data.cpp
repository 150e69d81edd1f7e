/*
 * Writes and reads the binary session blob that tells the plug-in which region is the Guide and
 * which are Dubs. Building generates the ids first, then writes them into two XML texts that refer
 * to each other, compresses each text and frames it with its length. Parsing goes the other way
 * for the session text alone and reduces it to modification ids, which matches then compares with
 * the current regions. The Guide is the first region in both directions, and problems in the input
 * come back as a sentence, not as an exception.
 */
#include "align/vocalign7-session-data.h"

#include "core/xml-text.h"

#include <cstring>

namespace vexmora::align
{
namespace
{
const juce::String crlf = "\r\n";
const juce::String declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// Fixed at six decimals, so 1.5 is written as "1.500000".
juce::String six (double value)
{
    return juce::String (value, 6);
}

// The leading space lets calls be chained straight after an element name. The value goes in as it
// stands, so text that comes from the user has to pass through escapeXmlAttribute first.
juce::String attribute (const char* name, const juce::String& value)
{
    return juce::String (" ") + name + "=\"" + value + "\"";
}

// Two spellings of an id are in use: dashed upper case for tracks and processes, plain lower case
// for regions and alignments. References compare as text, so an id must keep the spelling it was
// made with.
juce::String dashedGuid() { return juce::Uuid().toDashedString().toUpperCase(); }
juce::String plainGuid() { return juce::Uuid().toString().toLowerCase(); }

juce::MemoryBlock compress (const juce::String& text)
{
    juce::MemoryOutputStream out;
    {
        // The compressor writes its last bytes when it is destroyed at the end of this scope.
        // Taking the block from the stream before that would give a cut-off part.
        juce::GZIPCompressorOutputStream zip (out, 9); // zlib wrapper, 15-bit window
        zip.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
    }
    return out.getMemoryBlock();
}

// Inflates at most maximumSessionXmlBytes; false when the stream is longer or broken.
bool inflate (const void* data, std::size_t size, juce::String& text)
{
    juce::MemoryInputStream in (data, size, false);
    juce::GZIPDecompressorInputStream unzip (&in, false, juce::GZIPDecompressorInputStream::zlibFormat);
    juce::MemoryOutputStream out;
    char buffer[8192];
    for (;;)
    {
        const int got = unzip.read (buffer, (int) sizeof (buffer));
        if (got <= 0)
            break;
        // Tested before the write, so the output never grows past the limit even for a small input
        // that expands enormously. Exactly 4194304 bytes still pass; one more is refused.
        if ((std::int64_t) out.getDataSize() + got > maximumSessionXmlBytes)
            return false;
        out.write (buffer, (size_t) got);
    }
    text = out.toUTF8();
    return true;
}

// Always eight bytes, lowest first, whatever the machine's byte order: 300 is stored as 2C 01 and
// six zero bytes.
void appendInt64 (juce::MemoryBlock& block, std::int64_t value)
{
    const auto little = juce::ByteOrder::swapIfBigEndian ((juce::uint64) value);
    block.append (&little, sizeof (little));
}

// The caller makes sure that eight bytes are there. They are copied out because a byte pointer
// promises no alignment for a 64-bit read.
std::int64_t readInt64 (const std::uint8_t* at)
{
    juce::uint64 value = 0;
    std::memcpy (&value, at, sizeof (value));
    return (std::int64_t) juce::ByteOrder::swapIfBigEndian (value);
}
} // namespace

// The ampersand goes first. Replaced later, it would escape the entities made by the other two
// steps, and a quote would end up as &amp;quot; instead of &quot;.
juce::String escapeXmlAttribute (const juce::String& text)
{
    return text.replace ("&", "&amp;").replace ("\"", "&quot;").replace ("<", "&lt;");
}

// The region's id and name are escaped here, but guid and extraAttributes are inserted unchanged.
// extraAttributes is either empty or made with attribute(), which supplies the space in front.
juce::String buildRegionsXml (const juce::String& guid, const AlignAraSession::RegionDescription& region,
                              const juce::String& extraAttributes)
{
    return "<regions><region" + attribute ("guid", guid) + attribute ("audioModificationId", escapeXmlAttribute (region.modificationId))
           + attribute ("name", escapeXmlAttribute (region.name)) + attribute ("start", six (region.start))
           + attribute ("duration", six (region.duration)) + attribute ("offset", "0.0") + attribute ("renderState", "Original")
           + attribute ("hasTrackRegion", "1") + extraAttributes + "/></regions>";
}

juce::MemoryBlock buildVocAlign7SessionData (const RegionDescriptions& regions)
{
    if (regions.size() < 2)
        return {};

    // All ids are made before any text is written, because the tracks, the alignments and the
    // region map have to repeat the same ones.
    const auto guideTrack = dashedGuid();
    const auto guideRegion = plainGuid();
    struct Dub
    {
        juce::String track, region, process, alignment;
    };
    // One entry for each region after the Guide, so dubs[i - 1] belongs to regions[i] in all the
    // loops below.
    std::vector<Dub> dubs;
    for (std::size_t i = 1; i < regions.size(); ++i)
        dubs.push_back ({ dashedGuid(), plainGuid(), dashedGuid(), plainGuid() });

    const auto& guide = regions.front();
    juce::String xml = declaration + crlf + crlf;
    // The next track number follows the ones given out below: three regions take 1 to 3, so this
    // is 4.
    xml << "<session" << attribute ("formatVersion", "1") << attribute ("name", {}) << attribute ("bypass", "0")
        << attribute ("isARA", "1") << attribute ("isAudioSuite", "0")
        << attribute ("nextTrackNumber", juce::String ((int) regions.size() + 1)) << attribute ("nextGuideNumber", "2") << ">";
    xml << "<tracks>";
    xml << "<track" << attribute ("guid", guideTrack) << attribute ("name", escapeXmlAttribute (guide.name))
        << attribute ("orderIndex", "0") << attribute ("roleAssignmentIsImmutable", "0") << attribute ("isCapturing", "0")
        << attribute ("isProcessing", "0") << attribute ("groupIndex", "0") << attribute ("autoTrackNumber", "1")
        << attribute ("autoGuideNumber", "1") << ">" << buildRegionsXml (guideRegion, guide, {})
        << "<RoleAssignmentValue" << attribute ("role", "Guide") << attribute ("__propertyName__", "roleAssignment") << "/></track>";
    for (std::size_t i = 1; i < regions.size(); ++i)
    {
        const auto& region = regions[i];
        const auto& d = dubs[i - 1];
        // The Dub at index i gets order index i and track number i + 1, so the first Dub is 1 and
        // 2 after the Guide's 0 and 1. Its region points to the Guide's region and to its process,
        // and its role points to the Guide's track; the parser relies on that last link.
        xml << "<track" << attribute ("guid", d.track) << attribute ("name", escapeXmlAttribute (region.name))
            << attribute ("orderIndex", juce::String ((int) i)) << attribute ("roleAssignmentIsImmutable", "0")
            << attribute ("isCapturing", "0") << attribute ("isProcessing", "0") << attribute ("groupIndex", "0")
            << attribute ("autoTrackNumber", juce::String ((int) i + 1)) << ">"
            << buildRegionsXml (d.region, region, attribute ("alignedGuideRegionIds", guideRegion) + attribute ("processGuid", d.process))
            << "<processSettings><timing" << attribute ("matchTiming", "1") << attribute ("maxDifferenceMs", "0.0")
            << attribute ("alignmentRule", "NormalFlexibility") << attribute ("smartAlign", "1") << attribute ("maxShift", "NoLimit")
            << attribute ("highResolution", "0") << "/><pitch" << attribute ("matchPitch", "0") << attribute ("tightnessOfPitch", "2.0")
            << attribute ("tuningStrength", "100.0") << attribute ("pitchMode", "NearestOctave")
            << attribute ("strengthOfPitchCorrection", "100.0") << attribute ("variation", "10.0")
            << attribute ("pitchMatchingMode", "MatchAllToGuide") << attribute ("displayMode", "Dialog")
            << attribute ("offsetOfPitchCorrection", "0.0") << "/><other" << attribute ("guidePitchRange", "Normal")
            << attribute ("dubPitchRange", "Normal") << attribute ("formantShift", "0") << attribute ("formantShiftAmount", "0.0")
            << "/></processSettings>"
            << "<RoleAssignmentValue" << attribute ("role", "Dub") << attribute ("guideTrackGuid", guideTrack)
            << attribute ("__propertyName__", "roleAssignment") << "/></track>";
    }
    xml << "</tracks><alignments>";
    // Each alignment ties a Dub's region to the Guide's under the process id already given to that
    // Dub's track. The markers span both regions whole, from zero to their own durations, which
    // may differ.
    for (std::size_t i = 1; i < regions.size(); ++i)
    {
        const auto& d = dubs[i - 1];
        xml << "<alignment" << attribute ("guid", d.alignment) << attribute ("processGuid", d.process)
            << attribute ("dubRegionGuid", d.region) << attribute ("dubMarkerStart", "0.0")
            << attribute ("dubMarkerEnd", six (regions[i].duration)) << "><guideMarker" << attribute ("guideRegionGuid", guideRegion)
            << attribute ("guideMarkerStart", "0.0") << attribute ("guideMarkerEnd", six (guide.duration)) << "/></alignment>";
    }
    xml << "</alignments><presets/><synchroLink" << attribute ("serverIsActive", "0")
        << attribute ("connectedClientCount", "0") << "/></session>" << crlf;

    // The second part repeats the pairs of region guid and audio modification id from the first,
    // so both must be built from the same ids.
    juce::String map = declaration + crlf + crlf + "<regionIdMap>" + crlf + "  <regions>" + crlf;
    map << "    <region" << attribute ("guid", guideRegion) << attribute ("audioModificationId", escapeXmlAttribute (guide.modificationId))
        << "/>" << crlf;
    for (std::size_t i = 1; i < regions.size(); ++i)
        map << "    <region" << attribute ("guid", dubs[i - 1].region)
            << attribute ("audioModificationId", escapeXmlAttribute (regions[i].modificationId)) << "/>" << crlf;
    map << "  </regions>" << crlf << "</regionIdMap>" << crlf;

    juce::MemoryBlock blob;
    // The length is given because the marker includes its zero byte. With four bytes of marker,
    // four of version and eight of length, the first part starts at byte 16; if it is 500 bytes
    // long, the next length field starts at byte 516.
    blob.append ("VA7\0", 4);
    const auto version = juce::ByteOrder::swapIfBigEndian ((juce::uint32) 1);
    blob.append (&version, sizeof (version));
    const auto part1 = compress (xml);
    appendInt64 (blob, (std::int64_t) part1.getSize());
    blob.append (part1.getData(), part1.getSize());
    const auto part2 = compress (map);
    appendInt64 (blob, (std::int64_t) part2.getSize());
    blob.append (part2.getData(), part2.getSize());
    return blob;
}

// Reads the session part alone, since it already holds the roles and the modification ids. On each
// early return parsed stays false and problem says why.
VocAlign7SessionData parseVocAlign7SessionData (const juce::MemoryBlock& blob)
{
    VocAlign7SessionData data;
    const auto size = (std::int64_t) blob.getSize();
    const auto* bytes = static_cast<const std::uint8_t*> (blob.getData());
    // The size is tested first, so the marker and the length field are there to be read. A blob of
    // exactly 16 bytes passes here but leaves no room for a part, so the length test below refuses
    // it.
    if (size <= 15 || std::memcmp (bytes, "VA7\0", 4) != 0)
    {
        data.problem = "The session data does not start with its marker.";
        return data;
    }
    // The length sits after the marker and the version. In a blob of 1000 bytes a value from 1 to
    // 984 is accepted.
    const auto n1 = readInt64 (bytes + 8);
    // Within what follows the length field; a negative or huge length is refused before any read.
    if (n1 <= 0 || n1 > size - 16)
    {
        data.problem = "The session data's first part has a length outside the data.";
        return data;
    }
    juce::String text;
    if (! inflate (bytes + 16, (std::size_t) n1, text))
    {
        data.problem = "The session data's first part expands beyond the size allowed.";
        return data;
    }
    // Text that does not parse gives null, which ends in the same refusal as a document without
    // tracks.
    const auto xml = core::xml::parseBounded (text, (size_t) maximumSessionXmlBytes);
    auto* tracks = xml != nullptr ? xml->getChildByName ("tracks") : nullptr;
    if (tracks == nullptr)
    {
        data.problem = "The session data's first part is not a session with tracks.";
        return data;
    }

    struct Row
    {
        juce::String guid, modificationId, role, guideTrackGuid;
    };
    // Collected before they are judged, because a Dub's track may come before the track of the
    // Guide it refers to.
    std::vector<Row> rows;
    for (auto* track : tracks->getChildIterator())
    {
        Row row;
        row.guid = track->getStringAttribute ("guid");
        // The track's first region stands for the track; a track without regions keeps an empty
        // id.
        if (auto* regions = track->getChildByName ("regions"))
            if (auto* first = regions->getFirstChildElement())
                row.modificationId = first->getStringAttribute ("audioModificationId");
        if (auto* role = track->getChildByName ("RoleAssignmentValue"))
        {
            row.role = role->getStringAttribute ("role");
            row.guideTrackGuid = role->getStringAttribute ("guideTrackGuid");
        }
        rows.push_back (row);
    }
    juce::String guideTrack;
    // If more than one track has the Guide role, the last one counts.
    for (auto& row : rows)
        if (row.role == "Guide")
        {
            guideTrack = row.guid;
            data.guideModificationId = row.modificationId;
        }
    // A Dub counts only when it points to the Guide found above. Without the test for an empty
    // guid, a Dub with no reference would match a Guide with no guid.
    for (auto& row : rows)
        if (row.role == "Dub" && guideTrack.isNotEmpty() && row.guideTrackGuid == guideTrack)
            data.dubModificationIds.add (row.modificationId);
    // Set even when no Guide was found: parsed speaks for the structure, and matches decides
    // whether the roles are the wanted ones.
    data.parsed = true;
    return data;
}

// The Guide must be the first region, while the Dubs are compared by count and membership, so the
// order in which the plug-in stored them does not matter.
bool VocAlign7SessionData::matches (const RegionDescriptions& regions) const
{
    if (! parsed || regions.size() < 2 || guideModificationId != regions.front().modificationId
        || dubModificationIds.size() != (int) regions.size() - 1)
        return false;
    for (std::size_t i = 1; i < regions.size(); ++i)
        if (! dubModificationIds.contains (regions[i].modificationId))
            return false;
    return true;
}
} // namespace vexmora::align
