// Discovery's own state files through its strict reader; the first byte says which reader takes
// the rest:
//   0: the reader alone, every value's number and text conversions tried
//   1: the discovery cache file; what it accepts, written again, reads back the same
//   2: the user's integration settings file

#include "fuzz-target.h"
#include "discovery/discovery-cache.h"
#include "discovery/integration-settings.h"
#include "discovery/json-reader.h"
#include "scratch-file.h"

#include <cstdlib>

namespace
{
using vexmora::discovery::JsonValue;

void walk (const JsonValue& root)
{
    // An explicit stack: the reader's depth bound is what keeps its own recursion safe, not ours.
    std::vector<const JsonValue*> open { &root };
    while (! open.empty())
    {
        const auto* value = open.back();
        open.pop_back();
        JsonValue::asInt64 (value);
        JsonValue::asString (value);
        for (const auto& [key, member] : value->members)
            open.push_back (&member);
        for (const auto& item : value->items)
            open.push_back (&item);
    }
}

void readCacheFile (const std::uint8_t* data, std::size_t size)
{
    using namespace vexmora::discovery;
    const auto file = vexmora::fuzz::writeScratchFile ("discovery-cache.json", data, size);
    std::vector<DiscoveryCacheEntry> entries;
    juce::String platform, architecture;
    if (! readCache (file, entries, platform, architecture))
        return;
    const auto text = serializeDiscoveryCache (entries, platform, architecture);
    const auto again = vexmora::fuzz::writeScratchFile ("discovery-cache-again.json",
                                                        reinterpret_cast<const std::uint8_t*> (text.data()), text.size());
    std::vector<DiscoveryCacheEntry> reread;
    juce::String platformAgain, architectureAgain;
    if (! readCache (again, reread, platformAgain, architectureAgain) || reread.size() != entries.size()
        || platformAgain != platform || architectureAgain != architecture
        || serializeDiscoveryCache (reread, platformAgain, architectureAgain) != text)
        std::abort();
}

void readSettingsFile (const std::uint8_t* data, std::size_t size)
{
    using namespace vexmora::discovery;
    const auto folder = vexmora::fuzz::scratchFolder().getChildFile ("settings");
    vexmora::fuzz::writeScratchFile (juce::String ("settings/") + IntegrationSettings::fileName, data, size);
    IntegrationSettings settings (folder);
    if (! settings.loadSettings())
        return;
    settings.defaultIntegration (vexmora::records::ProductKind::align);
    settings.defaultIntegration (vexmora::records::ProductKind::edit);
    settings.editQualificationSelection();
    for (const auto& [id, location] : settings.customLocations())
        settings.customLocation (juce::String (id));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const auto* rest = data + 1;
    const auto length = size - 1;
    switch (data[0] % 3)
    {
        case 0:
        {
            const auto parsed = vexmora::discovery::JsonReader::parseDocument (reinterpret_cast<const char*> (rest), length);
            if (parsed.ok)
                walk (parsed.value);
            break;
        }
        case 1: readCacheFile (rest, length); break;
        default: readSettingsFile (rest, length); break;
    }
    return 0;
}
