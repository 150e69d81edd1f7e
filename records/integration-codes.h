#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <utility>

// The small codes of plug-in discovery that the runtime status board also reports. Values and
// pure functions: any thread.
namespace vexmora::records
{
enum class IntegrationState : std::uint8_t
{
    none = 0,
    notDetected = 1,
    detectedUnqualified = 2,
    supported = 3,
    experimental = 4,
    unsupportedVersion = 5,
    loadFailed = 6,
    ready = 7
};

enum class IntegrationCompatibility : std::uint8_t
{
    unknown = 0,
    compatible = 1,
    degraded = 2,
    rejected = 3
};

enum class IntegrationSource : std::uint8_t
{
    automatic = 0,
    custom = 1
};

enum class ProductKind : std::uint8_t
{
    align = 0,
    edit = 1
};

// Any value outside 1..7 is "none".
inline juce::String integrationStateName (IntegrationState state)
{
    switch (state)
    {
        case IntegrationState::notDetected: return "notDetected";
        case IntegrationState::detectedUnqualified: return "detectedUnqualified";
        case IntegrationState::supported: return "supported";
        case IntegrationState::experimental: return "experimental";
        case IntegrationState::unsupportedVersion: return "unsupportedVersion";
        case IntegrationState::loadFailed: return "loadFailed";
        case IntegrationState::ready: return "ready";
        case IntegrationState::none: break;
    }
    return "none";
}

// The value whose name equals the text byte for byte; anything else is none.
inline IntegrationState parseIntegrationState (const juce::String& text)
{
    for (int v = 1; v <= 7; ++v)
        if (integrationStateName (static_cast<IntegrationState> (v)) == text)
            return static_cast<IntegrationState> (v);
    return IntegrationState::none;
}

// Any value outside 1..3 is "unknown".
inline juce::String compatibilityName (IntegrationCompatibility value)
{
    switch (value)
    {
        case IntegrationCompatibility::compatible: return "compatible";
        case IntegrationCompatibility::degraded: return "degraded";
        case IntegrationCompatibility::rejected: return "rejected";
        case IntegrationCompatibility::unknown: break;
    }
    return "unknown";
}

// {value, found}: found only when the text is exactly one of the four names.
inline std::pair<IntegrationCompatibility, bool> parseCompatibilityName (const juce::String& text)
{
    for (int v = 0; v <= 3; ++v)
        if (compatibilityName (static_cast<IntegrationCompatibility> (v)) == text)
            return { static_cast<IntegrationCompatibility> (v), true };
    return { IntegrationCompatibility::unknown, false };
}

inline juce::String productKindName (ProductKind kind)
{
    return kind == ProductKind::edit ? "edit" : "align";
}
} // namespace vexmora::records
