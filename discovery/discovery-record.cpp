/*
 * Converts discovery values to their stored texts and back, derives fingerprints and identity
 * tokens, and decides which records may be offered for qualification or selection. The parsers
 * accept exact, case-sensitive texts and give an empty optional for others, leaving the refusal to
 * the caller. Nothing here changes a record or keeps state.
 */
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
    // Also reached by a value outside the enumeration.
    return "neverRun";
}

std::optional<DiscoveryStatus> parseDiscoveryStatus (const juce::String& text)
{
    // Compares with the names written above, so a new status needs both a case there and a place
    // in this list.
    for (const auto status : { DiscoveryStatus::neverRun, DiscoveryStatus::started, DiscoveryStatus::inspecting,
                               DiscoveryStatus::complete, DiscoveryStatus::cancelled })
        if (discoveryStatusName (status) == text)
            return status;
    return std::nullopt;
}

juce::String integrationSourceName (records::IntegrationSource source)
{
    return source == records::IntegrationSource::custom ? "custom" : "automatic";
}

std::optional<records::IntegrationSource> parseIntegrationSource (const juce::String& text)
{
    if (text == "automatic")
        return records::IntegrationSource::automatic;
    if (text == "custom")
        return records::IntegrationSource::custom;
    return std::nullopt;
}

std::optional<records::ProductKind> parseProductKind (const juce::String& text)
{
    if (text == "align")
        return records::ProductKind::align;
    if (text == "edit")
        return records::ProductKind::edit;
    return std::nullopt;
}

std::int64_t fingerprint63 (std::string_view bytes)
{
    std::uint64_t h = 0x14650FB0739D0383ull;
    for (const char c : bytes)
    {
        // Without the unsigned cast a signed char of E9 would spread ones through the upper bits,
        // and the result would depend on the platform.
        h ^= (std::uint64_t) (unsigned char) c;
        h *= 0x100000001B3ull;
    }
    // Clearing the top bit keeps the result at 0 or above, as the cache's metadata requires.
    return (std::int64_t) (h & 0x7FFFFFFFFFFFFFFFull);
}

std::int64_t fingerprint63 (const juce::String& text)
{
    return fingerprint63 (std::string_view (text.toRawUTF8(), text.getNumBytesAsUTF8()));
}

juce::String identityTokenOf (const juce::PluginDescription& description)
{
    // The line breaks keep "ab" and "c" apart from "a" and "bc". Version and file are included, so
    // an update or a move changes the token.
    const auto joined = description.name + "\n" + description.manufacturerName + "\n"
                        + description.version + "\n" + description.fileOrIdentifier;
    return juce::String (std::to_string (fingerprint63 (joined)));
}

bool DiscoveryRecord::isEditQualificationCandidate() const
{
    if (product != records::ProductKind::edit || integrationId.empty() || path.isEmpty())
        return false;

    // Visibility comes from the catalog row, not from the record's own launchVisible.
    const auto* row = findWindowsCatalogEntry (integrationId);
    if (row == nullptr || ! row->launchVisible)
        return false;

    return state == records::IntegrationState::detectedUnqualified || state == records::IntegrationState::experimental
           || state == records::IntegrationState::loadFailed;
}

bool DiscoveryRecord::isSelectableVocAlign() const
{
    if (product != records::ProductKind::align || ! araCapable || path.isEmpty())
        return false;

    if (integrationId != "integration.synchroarts.vocalign-pro.vst3"
        && integrationId != "integration.synchroarts.vocalign-standard.vst3"
        && integrationId != "integration.synchroarts.vocalign-7.vst3")
        return false;

    // An unsupported version is still selectable, provided araCapable was set.
    return state == records::IntegrationState::supported || state == records::IntegrationState::unsupportedVersion
           || state == records::IntegrationState::ready;
}
} // namespace vexmora::discovery
