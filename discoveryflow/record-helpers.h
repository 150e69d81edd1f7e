#pragma once

#include "discovery/discovery-record.h"

// Small readings of a discovery record that the page, the report and the choices share.
namespace vexmora::discoveryflow
{
inline bool isSupportedOrReady (records::IntegrationState s)
{
    return s == records::IntegrationState::supported || s == records::IntegrationState::ready;
}

// An EDIT row that a new EDIT session may open.
inline bool isEligibleEditor (const vexmora::discovery::DiscoveryRecord& r)
{
    return r.product == records::ProductKind::edit && r.araCapable && isSupportedOrReady (r.state);
}

inline juce::String idOf (const vexmora::discovery::DiscoveryRecord& r)
{
    return juce::String::fromUTF8 (r.integrationId.c_str(), (int) r.integrationId.size());
}

// The qualified version when there is one, else the scanned one.
inline juce::String versionTextOf (const vexmora::discovery::DiscoveryRecord& r)
{
    return r.qualifiedVersion.isNotEmpty() ? r.qualifiedVersion : r.description.version;
}
} // namespace vexmora::discoveryflow
