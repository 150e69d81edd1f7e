#include "discovery/discovery-record.h"

#include "discovery/integration-catalog.h"

namespace vexmora::discovery
{
juce::String discoveryStatusName (DiscoveryStatus status)
{
    switch (status)
    {
        case DiscoveryStatus::started: return "started";
        case DiscoveryStatus::inspecting: return "inspecting";
        case DiscoveryStatus::complete: return "complete";
        case DiscoveryStatus::cancelled: return "cancelled";
        case DiscoveryStatus::neverRun: break;
    }
    return "neverRun";
}

std::optional<DiscoveryStatus> parseDiscoveryStatus (const juce::String& text)
{
    for (const auto status : { DiscoveryStatus::neverRun, DiscoveryStatus::started, DiscoveryStatus::inspecting,
                               DiscoveryStatus::complete, DiscoveryStatus::cancelled })
        if (discoveryStatusName (status) == text)
            return status;
    return std::nullopt;
}

juce::String integrationSourceName (IntegrationSource source)
{
    return source == IntegrationSource::custom ? "custom" : "automatic";
}

std::optional<IntegrationSource> parseIntegrationSource (const juce::String& text)
{
    if (text == "automatic")
        return IntegrationSource::automatic;
    if (text == "custom")
        return IntegrationSource::custom;
    return std::nullopt;
}

std::optional<ProductKind> parseProductKind (const juce::String& text)
{
    if (text == "align")
        return ProductKind::align;
    if (text == "edit")
        return ProductKind::edit;
    return std::nullopt;
}

std::int64_t fingerprint63 (std::string_view bytes)
{
    std::uint64_t h = 0x14650FB0739D0383ull;
    for (const char c : bytes)
    {
        h ^= (std::uint64_t) (unsigned char) c;
        h *= 0x100000001B3ull;
    }
    return (std::int64_t) (h & 0x7FFFFFFFFFFFFFFFull);
}

std::int64_t fingerprint63 (const juce::String& text)
{
    return fingerprint63 (std::string_view (text.toRawUTF8(), text.getNumBytesAsUTF8()));
}

juce::String identityTokenOf (const juce::PluginDescription& description)
{
    const auto joined = description.name + "\n" + description.manufacturerName + "\n"
                        + description.version + "\n" + description.fileOrIdentifier;
    return juce::String (std::to_string (fingerprint63 (joined)));
}

bool DiscoveryRecord::isEditQualificationCandidate() const
{
    if (product != ProductKind::edit || integrationId.empty() || path.isEmpty())
        return false;

    const auto* row = findWindowsCatalogEntry (integrationId);
    if (row == nullptr || ! row->launchVisible)
        return false;

    return state == IntegrationState::detectedUnqualified || state == IntegrationState::experimental
           || state == IntegrationState::loadFailed;
}

bool DiscoveryRecord::isSelectableVocAlign() const
{
    if (product != ProductKind::align || ! araCapable || path.isEmpty())
        return false;

    if (integrationId != "integration.synchroarts.vocalign-pro.vst3"
        && integrationId != "integration.synchroarts.vocalign-standard.vst3"
        && integrationId != "integration.synchroarts.vocalign-7.vst3")
        return false;

    return state == IntegrationState::supported || state == IntegrationState::unsupportedVersion
           || state == IntegrationState::ready;
}
} // namespace vexmora::discovery
