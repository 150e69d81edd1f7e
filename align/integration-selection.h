#pragma once

// The alignment integration the ALIGN engine works with, as a qualified discovery record gives
// it, and the catalog ids of the integrations the engine knows. Plain values and functions: any
// thread.

#include "discovery/discovery-record.h"

#include <string>

namespace vexmora::align
{
// Catalog ids of the alignment integrations the engine knows.
inline constexpr const char* vocAlign7IntegrationId = "integration.synchroarts.vocalign-7.vst3";
inline constexpr const char* vocAlignProIntegrationId = "integration.synchroarts.vocalign-pro.vst3";
inline constexpr const char* vocAlignStandardIntegrationId = "integration.synchroarts.vocalign-standard.vst3";

// Any of the three ids above: these align more than one Dub at a time.
bool supportsMultipleDubs (const std::string& integrationId);
bool isVocAlign7Id (const std::string& integrationId);

// The integration the engine works with. All zero or empty until one is selected.
struct IntegrationSelection
{
    records::ProductKind product = records::ProductKind::align;
    std::string integrationId;
    std::string version;
    records::IntegrationState state = records::IntegrationState::none;
    records::IntegrationCompatibility compatibility = records::IntegrationCompatibility::unknown;
};

// The selection a qualified record gives.
IntegrationSelection selectionOf (const discovery::DiscoveryRecord& record);
} // namespace vexmora::align
