#pragma once

// The newer alignment plug-in's session data: which track is the Guide and which are Dubs, as a
// blob that the plug-in restores from and stores to its document archive. "VA7\0", version 1,
// then two zlib-compressed XML parts (the session, a region-id map), each with a 64-bit
// little-endian length. Free functions, no state: any thread.

#include "align/align-ara-session.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace vexmora::align
{
using RegionDescriptions = std::vector<AlignAraSession::RegionDescription>;

// Largest inflated part that is read: the real data is a few kilobytes.
inline constexpr std::int64_t maximumSessionXmlBytes = std::int64_t (4) << 20;

struct VocAlign7SessionData
{
    bool parsed = false;
    juce::String guideModificationId;
    juce::StringArray dubModificationIds;
    juce::String problem; // why it was not parsed, as a sentence; empty when parsed

    // The Guide is the first region and the Dubs exactly the others.
    bool matches (const RegionDescriptions& regions) const;
};

// Empty with fewer than two regions (the Guide first).
juce::MemoryBlock buildVocAlign7SessionData (const RegionDescriptions& regions);
VocAlign7SessionData parseVocAlign7SessionData (const juce::MemoryBlock& blob);

juce::String escapeXmlAttribute (const juce::String& text);
juce::String buildRegionsXml (const juce::String& guid, const AlignAraSession::RegionDescription& region,
                              const juce::String& extraAttributes);
} // namespace vexmora::align
