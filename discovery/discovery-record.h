#pragma once

#include "records/integration-codes.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// One observation of an integration at one location, and the small codes that go with it.
// Threads: the records are plain values and the functions pure; any thread, one owner per copy.
namespace vexmora::discovery
{
// Progress of the discovery service. There is no value 4.
enum class DiscoveryStatus : std::uint8_t
{
    neverRun = 0,
    started = 1,
    inspecting = 2,
    complete = 3,
    cancelled = 5
};

// "neverRun", "started", "inspecting", "complete", "cancelled"; any other value is "neverRun".
juce::String discoveryStatusName (DiscoveryStatus status);
// The status whose name equals the text byte for byte; nothing otherwise.
std::optional<DiscoveryStatus> parseDiscoveryStatus (const juce::String& text);

// "automatic" or "custom"; any other value is "automatic".
juce::String integrationSourceName (records::IntegrationSource source);
std::optional<records::IntegrationSource> parseIntegrationSource (const juce::String& text);

// "align" or "edit" exactly; nothing otherwise.
std::optional<records::ProductKind> parseProductKind (const juce::String& text);

// 64-bit FNV-1a over the bytes with its own offset basis, top bit cleared. It detects change;
// it proves nothing.
std::int64_t fingerprint63 (std::string_view bytes);
std::int64_t fingerprint63 (const juce::String& text);
inline std::int64_t fingerprint63 (const std::string& text) { return fingerprint63 (std::string_view (text)); }
inline std::int64_t fingerprint63 (const char* text) { return fingerprint63 (std::string_view (text)); }

// Decimal fingerprint of name, manufacturer, version and file or identifier, joined by line feeds.
juce::String identityTokenOf (const juce::PluginDescription& description);

// Why a plug-in was skipped without being loaded into Vexmora.
enum class SkipReason : std::uint8_t
{
    none = 0,
    crashed = 1,           // the probe child crashed on it
    timedOut = 2,          // the probe child did not answer within its limit
    noFactory = 3,         // the module could not be loaded or offered no plug-in factory
    wrongArchitecture = 4, // the bundle holds no module for this system and processor
    interrupted = 5        // Vexmora ended while it was being checked
};

struct DiscoveryRecord
{
    juce::PluginDescription description;
    juce::String displayName;
    juce::String manufacturer;
    juce::String path;
    bool araCapable = false;
    std::string integrationId;
    records::ProductKind product = records::ProductKind::align;
    records::IntegrationState state = records::IntegrationState::none;
    records::IntegrationCompatibility compatibility = records::IntegrationCompatibility::unknown;
    records::IntegrationSource source = records::IntegrationSource::automatic;
    juce::String failure;
    juce::String qualifiedVersion;
    juce::String identityToken;
    std::int64_t locationFingerprint = 0;
    bool launchVisible = false;
    bool loadValidationPermitted = false;
    bool fromCache = false;
    bool untested = false;
    SkipReason skipReason = SkipReason::none; // shown on the Plug-ins page; the cache keeps it as the failure text

    // May be chosen as the EDIT integration to qualify by hand.
    bool isEditQualificationCandidate() const;

    // May be offered as the ALIGN VocAlign.
    bool isSelectableVocAlign() const;
};
} // namespace vexmora::discovery
