// The alignment plug-in's session data as its document archive hands it back. What is read,
// written again, reads back the same.

#include "fuzz-target.h"
#include "align/vocalign7-session-data.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using namespace vexmora::align;
    const auto parsed = parseVocAlign7SessionData (juce::MemoryBlock (data, size));
    if (! parsed.parsed)
    {
        if (parsed.problem.isEmpty())
            std::abort(); // a refusal always says why
        return 0;
    }
    if (parsed.dubModificationIds.isEmpty())
        return 0;

    RegionDescriptions regions { { parsed.guideModificationId, "Guide" } };
    for (const auto& id : parsed.dubModificationIds)
        regions.push_back ({ id, "Dub" });
    const auto again = parseVocAlign7SessionData (buildVocAlign7SessionData (regions));
    if (! again.parsed || again.guideModificationId != parsed.guideModificationId
        || again.dubModificationIds != parsed.dubModificationIds || ! again.matches (regions))
        std::abort();
    return 0;
}
