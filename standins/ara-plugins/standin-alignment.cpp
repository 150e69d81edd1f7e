/*
 * Finds how far a Dub recording lags behind a Guide, and keeps which audio modifications play
 * those two parts. A capture stores persistent ids, the role selectors decide whether those ids
 * are in force, and regionShift turns them into a sample offset for a region of a Dub. The lag
 * comes from an FFT cross-correlation of the two source heads, which samplesAccessEnabled reads
 * beforehand, and is cached by the pair of source serials. Storing and restoring the document
 * carries the same ids, as plain text lines or as compressed XML with the roles.
 */
#include "standin-alignment.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>

namespace vexmora::standins
{
namespace
{
using Complex = std::complex<double>;

// In-place radix-2 transform; the length must be a power of two. Neither direction divides by n,
// so forward then inverse gives n times the input. The lag search only compares values with each
// other, so that factor does not matter there.
void fft (std::vector<Complex>& data, bool inverse)
{
    const auto n = data.size();
    // Puts the elements in bit-reversed order, which the butterflies below need as their input. j
    // counts upwards with its bits mirrored: for n = 8, i = 1 gives j = 4 and i = 3 gives j = 6.
    for (std::size_t i = 1, j = 0; i < n; ++i)
    {
        auto bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j ^= bit;
        // Swapping only when i < j handles each pair once; without the test the second visit would
        // undo the swap.
        if (i < j)
            std::swap (data[i], data[j]);
    }
    // Joins neighbouring transforms of half the length into one of the full length, doubling until
    // the whole array is one transform. w runs through the roots of unity by repeated
    // multiplication, which spares a sine and cosine for each element.
    for (std::size_t length = 2; length <= n; length <<= 1)
    {
        const double angle = 2.0 * juce::MathConstants<double>::pi / double (length) * (inverse ? 1.0 : -1.0);
        const Complex step (std::cos (angle), std::sin (angle));
        for (std::size_t i = 0; i < n; i += length)
        {
            Complex w (1.0, 0.0);
            for (std::size_t k = 0; k < length / 2; ++k)
            {
                const auto u = data[i + k];
                const auto v = data[i + k + length / 2] * w;
                data[i + k] = u + v;
                data[i + k + length / 2] = u - v;
                w *= step;
            }
        }
    }
}

// Sums the channels without dividing by their number, as the level does not move the correlation
// peak. size must be at least window; what lies past the window, or past the end of a shorter
// channel, stays zero.
std::vector<Complex> monoSpectrum (const std::vector<std::vector<float>>& audio, std::size_t window, std::size_t size)
{
    std::vector<Complex> data (size);
    for (auto& channel : audio)
        for (std::size_t i = 0; i < std::min (window, channel.size()); ++i)
            data[i] += channel[i];
    fft (data, false);
    return data;
}

// The stretch of both signals that is compared: enough for any vocal phrase, bounded memory.
constexpr std::size_t maximumWindow = std::size_t (1) << 19;

//---------------------------------------------------------------------------------------------
// Session data: "VA7\0", version, then two zlib-compressed XML parts with 64-bit lengths.
juce::MemoryBlock zlibCompress (const juce::String& text)
{
    juce::MemoryOutputStream out;
    {
        juce::GZIPCompressorOutputStream zip (out, 9);          // zlib wrapper, 15-bit window
        zip.write (text.toRawUTF8(), text.getNumBytesAsUTF8()); // the text alone, no terminator
    }
    return out.getMemoryBlock();
}

// Reads data in place without copying it, so the bytes must stay valid during the call. The
// decompressor is told not to delete its source, since that stream lives on the stack.
juce::String zlibExpand (const void* data, std::size_t size)
{
    juce::MemoryInputStream in (data, size, false);
    juce::GZIPDecompressorInputStream unzip (&in, false, juce::GZIPDecompressorInputStream::zlibFormat);
    return unzip.readEntireStreamAsString();
}

juce::String newGuid()
{
    return juce::Uuid().toDashedString().toUpperCase();
}

// Without a Guide the tracks element stays empty, even if Dubs are passed, because a Dub track
// refers to its Guide by guid. The guids are new at each call, so they link tracks only within one
// stored blob.
juce::String sessionXml (const std::string& guide, const std::vector<std::string>& dubs)
{
    juce::XmlElement session ("session");
    session.setAttribute ("formatVersion", "1");
    auto* tracks = session.createNewChildElement ("tracks");
    juce::String guideGuid;
    auto addTrack = [tracks] (const juce::String& guid, const std::string& modificationId, const juce::String& role,
                              const juce::String& guideTrackGuid) {
        auto* track = tracks->createNewChildElement ("track");
        track->setAttribute ("guid", guid);
        auto* region = track->createNewChildElement ("regions")->createNewChildElement ("region");
        region->setAttribute ("audioModificationId", juce::String (modificationId));
        auto* role_ = track->createNewChildElement ("RoleAssignmentValue");
        role_->setAttribute ("role", role);
        if (guideTrackGuid.isNotEmpty())
            role_->setAttribute ("guideTrackGuid", guideTrackGuid);
        role_->setAttribute ("__propertyName__", "roleAssignment");
    };
    if (! guide.empty())
    {
        guideGuid = newGuid();
        addTrack (guideGuid, guide, "Guide", {});
        for (auto& dub : dubs)
            addTrack (newGuid(), dub, "Dub", guideGuid);
    }
    session.createNewChildElement ("alignments");
    return session.toString (juce::XmlElement::TextFormat().withoutHeader().singleLine());
}

// Writes the value in little-endian order on any machine, which restoreState undoes in the same
// way.
void appendInt64 (juce::MemoryBlock& block, juce::int64 value)
{
    const auto little = juce::ByteOrder::swapIfBigEndian ((juce::uint64) value);
    block.append (&little, sizeof (little));
}
} // namespace

// Correlates through the frequency domain, which keeps long windows affordable. A peak at sample
// 100 in the guide and at 150 in the dub gives 50. Empty input or a sample rate of zero or less
// gives 0.
std::int64_t crossCorrelationLag (const std::vector<std::vector<float>>& guide,
                                  const std::vector<std::vector<float>>& dub, double sampleRate)
{
    if (guide.empty() || dub.empty() || guide.front().empty() || dub.front().empty() || sampleRate <= 0.0)
        return 0;

    const auto window = std::min ({ guide.front().size(), dub.front().size(), maximumWindow });
    // At least twice the window, so that the zero padding keeps negative and positive lags apart
    // in the circular result. A window of 48000 samples needs 96000 and gets 131072.
    std::size_t size = 1;
    while (size < 2 * window)
        size <<= 1;

    auto product = monoSpectrum (dub, window, size);
    const auto guideSpectrum = monoSpectrum (guide, window, size);
    // Multiplying by the conjugate makes this a correlation; without it the inverse transform
    // would give a convolution.
    for (std::size_t i = 0; i < size; ++i)
        product[i] *= std::conj (guideSpectrum[i]);
    fft (product, true);

    // product[k] = sum over n of dub[n] * guide[n - k]; negative k wrap to the end.
    const auto maximumLag = (std::int64_t) std::min<double> (std::round (sampleRate), double (window - 1));
    // The search starts from lag 0, so 0 is the answer when nothing beats it, as with two silent
    // signals.
    std::int64_t best = 0;
    double bestValue = product[0].real();
    for (std::int64_t k = -maximumLag; k <= maximumLag; ++k)
    {
        const auto value = product[(std::size_t) (k < 0 ? (std::int64_t) size + k : k)].real();
        // A lag must win by a small relative margin, so rounding noise between equal peaks does
        // not displace the one already found.
        if (value > bestValue + 1.0e-9 * std::abs (bestValue))
        {
            bestValue = value;
            best = k;
        }
    }
    return best;
}

//---------------------------------------------------------------------------------------------
std::vector<std::string> AlignmentBehaviour::roleItems (int lane)
{
    if (lane <= 0)
        return { roleText::none, roleText::guideOfGuide };
    return { roleText::none, roleText::guideOfDub, roleText::dubOfGuide };
}

std::string AlignmentBehaviour::laneRole (int lane) const
{
    return roleItems (lane)[(std::size_t) laneRoleIndex[laneIndex (lane)]];
}

// Moves forward only and stops at the last item, which keeps the index valid for laneRole.
bool AlignmentBehaviour::stepLaneRole (int lane)
{
    auto& index = laneRoleIndex[laneIndex (lane)];
    if (index + 1 >= (int) roleItems (lane).size())
        return false;
    ++index;
    return true;
}

bool AlignmentBehaviour::laneCaptured (int lane) const
{
    return lane <= 0 ? ! capturedGuide.empty() : ! capturedDubs.empty();
}

// Returns false and leaves everything as it was when nothing is selected, or when a Dub lane is
// offered only the Guide itself.
bool AlignmentBehaviour::capture (int lane, const std::vector<platform::ara::plugin::PlaybackRegionObject*>& selected)
{
    std::vector<std::string> ids;
    for (auto* region : selected)
        ids.push_back (region->modification->properties.persistentId);
    if (ids.empty())
        return false;

    if (lane <= 0)
    {
        // Only the first selected region counts for the Guide. Its id leaves the Dubs, since one
        // modification must not be aligned to itself.
        capturedGuide = ids.front();
        capturedDubs.erase (std::remove (capturedDubs.begin(), capturedDubs.end(), capturedGuide), capturedDubs.end());
    }
    else
    {
        ids.erase (std::remove (ids.begin(), ids.end(), capturedGuide), ids.end());
        if (ids.empty())
            return false;
        if (! sessionData)
            capturedDubs.clear(); // the older layout holds one Dub at a time
        // Two selected regions may share a modification, so each id is added once.
        for (auto& id : ids)
            if (std::find (capturedDubs.begin(), capturedDubs.end(), id) == capturedDubs.end())
                capturedDubs.push_back (id);
    }
    // A lane whose track role is assigned keeps it: what it captures joins that track (a later
    // Dub on the Dub lane stays a Dub of the Guide). Otherwise the role starts over.
    if (laneRole (lane) != roleItems (lane).back())
        laneRoleIndex[laneIndex (lane)] = 0;
    return true;
}

// With session data a captured Guide counts only once its selector says so; in the older layout
// the capture alone is enough.
std::string AlignmentBehaviour::guideId() const
{
    if (sessionData && laneRole (0) != roleText::guideOfGuide)
        return {};
    return capturedGuide;
}

// Dubs are in force only while a Guide is, so callers never get Dubs with nothing to follow.
std::vector<std::string> AlignmentBehaviour::dubIds() const
{
    if (guideId().empty() || (sessionData && laneRole (1) != roleText::dubOfGuide))
        return {};
    return capturedDubs;
}

void applyCaptureSwitch (std::vector<platform::ara::AutomationControl>& controls, int dubCaptureId)
{
    const char* text = std::getenv ("VEXMORA_STANDIN_CAPTURE");
    const std::string word = text != nullptr ? text : "";
    if (word == "missing")
        controls.erase (std::remove_if (controls.begin(), controls.end(), [dubCaptureId] (auto& c) { return c.id == dubCaptureId; }),
                        controls.end());
    else if (word == "disabled")
        for (auto& control : controls)
            if (control.id == dubCaptureId)
                control.enabled = false;
}

bool captureIsInert()
{
    const char* text = std::getenv ("VEXMORA_STANDIN_CAPTURE");
    return text != nullptr && std::string (text) == "inert";
}

// Reads as many samples as crossCorrelationLag compares at most. While either head is empty,
// regionShift answers 0.
void AlignmentBehaviour::samplesAccessEnabled (platform::ara::plugin::Document& document, platform::ara::plugin::AudioSourceObject& source)
{
    (void) document.readHead (source, (std::int64_t) maximumWindow);
}

// Combines the lag inside the sources with the distance between the regions on the timeline. With
// a lag of 50 samples at 48000 Hz, a Dub region at 2 s and the Guide's at 1 s, the result is 50 +
// 96000 - 48000 = 48050. Regions that are not Dubs in force get 0.
std::int64_t AlignmentBehaviour::regionShift (platform::ara::plugin::Document& document, const platform::ara::plugin::PlaybackRegionObject& region)
{
    const auto guide = guideId();
    const auto dubs = dubIds();
    const auto& id = region.modification->properties.persistentId;
    if (guide.empty() || std::find (dubs.begin(), dubs.end(), id) == dubs.end())
        return 0;

    auto* guideModification = document.findModification (guide);
    if (guideModification == nullptr)
        return 0;

    auto& guideSource = *guideModification->source;
    auto& dubSource = *region.modification->source;
    const auto rate = dubSource.properties.sampleRate;

    // The first region found for the Guide's modification sets its start; with none, the start
    // stays at 0.
    double guideStart = 0.0;
    for (auto& candidate : document.playbackRegions())
        if (candidate->modification == guideModification)
        {
            guideStart = candidate->properties.startInPlaybackTime;
            break;
        }

    const auto key = std::make_pair (guideSource.serial, dubSource.serial);
    auto found = lags.find (key);
    if (found == lags.end())
    {
        // Returns before anything is cached, so a later call can still compute the lag once both
        // heads are there.
        if (guideSource.head.empty() || dubSource.head.empty())
            return 0;
        found = lags.emplace (key, crossCorrelationLag (guideSource.head, dubSource.head, rate)).first;
    }

    const auto dubStart = (std::int64_t) std::llround (region.properties.startInPlaybackTime * rate);
    return found->second + dubStart - (std::int64_t) std::llround (guideStart * rate);
}

std::vector<std::uint8_t> AlignmentBehaviour::storeState (platform::ara::plugin::Document&)
{
    juce::MemoryBlock blob;
    if (sessionData)
    {
        blob.append ("VA7\0", 4);
        const juce::int32 version = juce::ByteOrder::swapIfBigEndian ((juce::int32) 1);
        blob.append (&version, sizeof (version));
        // Part 1 starts at byte 16: four of magic, four of version, eight of length. It holds the
        // assignment in force, so a capture whose selector is not set is left out, while the text
        // form below keeps the captured ids themselves.
        const auto part1 = zlibCompress (sessionXml (guideId(), dubIds()));
        appendInt64 (blob, (juce::int64) part1.getSize());
        blob.append (part1.getData(), part1.getSize());
        const auto part2 = zlibCompress ("<regionIdMap><regions/></regionIdMap>");
        appendInt64 (blob, (juce::int64) part2.getSize());
        blob.append (part2.getData(), part2.getSize());
    }
    else
    {
        juce::String text = "guide=" + juce::String (capturedGuide);
        for (auto& dub : capturedDubs)
            text << "\ndub=" << juce::String (dub);
        blob.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
    }
    const auto* bytes = static_cast<const std::uint8_t*> (blob.getData());
    return { bytes, bytes + blob.getSize() };
}

bool AlignmentBehaviour::restoreState (platform::ara::plugin::Document&, const std::vector<std::uint8_t>& bytes)
{
    // An unknown line rejects the whole text before any member is assigned, so a failed restore
    // keeps the previous state. Empty data is accepted and clears the Guide and the Dubs.
    if (! sessionData)
    {
        std::string guide;
        std::vector<std::string> dubs;
        juce::StringArray lines;
        lines.addLines (juce::String::fromUTF8 ((const char*) bytes.data(), (int) bytes.size()));
        for (auto& line : lines)
        {
            if (line.startsWith ("guide="))
                guide = line.fromFirstOccurrenceOf ("=", false, false).toStdString();
            else if (line.startsWith ("dub="))
                dubs.push_back (line.fromFirstOccurrenceOf ("=", false, false).toStdString());
            else if (line.isNotEmpty())
                return false;
        }
        capturedGuide = guide;
        capturedDubs = dubs;
        return true;
    }

    // The size test comes first: it covers the fixed header read below and keeps size() - 16 from
    // wrapping around.
    if (bytes.size() < 16 || std::memcmp (bytes.data(), "VA7\0", 4) != 0)
        return false;
    juce::int64 length1 = 0;
    std::memcpy (&length1, bytes.data() + 8, sizeof (length1));
    length1 = (juce::int64) juce::ByteOrder::swapIfBigEndian ((juce::uint64) length1);
    if (length1 <= 0 || (std::uint64_t) length1 > bytes.size() - 16)
        return false;

    // If the bytes do not expand to well-formed XML, parseXML gives null and the restore fails
    // with the state untouched. The second part is not read.
    const auto xml = juce::parseXML (zlibExpand (bytes.data() + 16, (std::size_t) length1));
    auto* tracks = xml != nullptr ? xml->getChildByName ("tracks") : nullptr;
    if (tracks == nullptr)
        return false;

    juce::String guideGuid;
    std::string guide;
    // The Guide is looked for in a pass of its own, so a Dub track may stand before it. If several
    // tracks are Guides, the last one wins, and only the first region of a track is used.
    for (auto* track : tracks->getChildIterator())
    {
        auto* role = track->getChildByName ("RoleAssignmentValue");
        auto* regions = track->getChildByName ("regions");
        if (role != nullptr && regions != nullptr && regions->getFirstChildElement() != nullptr
            && role->getStringAttribute ("role") == "Guide")
        {
            guideGuid = track->getStringAttribute ("guid");
            guide = regions->getFirstChildElement()->getStringAttribute ("audioModificationId").toStdString();
        }
    }

    std::vector<std::string> dubs;
    for (auto* track : tracks->getChildIterator())
    {
        auto* role = track->getChildByName ("RoleAssignmentValue");
        auto* regions = track->getChildByName ("regions");
        if (role != nullptr && regions != nullptr && regions->getFirstChildElement() != nullptr
            && role->getStringAttribute ("role") == "Dub" && guideGuid.isNotEmpty()
            && role->getStringAttribute ("guideTrackGuid") == guideGuid)
            dubs.push_back (regions->getFirstChildElement()->getStringAttribute ("audioModificationId").toStdString());
    }

    capturedGuide = guide;
    capturedDubs = dubs;
    // These are positions in roleItems: 1 is the Guide role on lane 0, and 2 the Dub role on lane
    // 1. Without them guideId and dubIds would hold back the ids just restored.
    laneRoleIndex[0] = guide.empty() ? 0 : 1;
    laneRoleIndex[1] = dubs.empty() ? 0 : 2;
    return true;
}
} // namespace vexmora::standins
