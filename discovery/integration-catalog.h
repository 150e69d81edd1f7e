#pragma once

#include "records/integration-codes.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The built-in list of supported integrations and the token rules that compare scanned
// plug-ins with it. The table is constant: its row order decides which row wins.
// Threads: constant data and pure functions; any thread.
namespace vexmora::discovery
{
enum class CatalogPlatform : std::uint8_t
{
    macOS = 1,
    windows = 2
};

// What discovery knows of one scanned plug-in when comparing it with the catalog.
struct CandidateIdentity
{
    juce::String name;
    juce::String vendor;
    juce::String identity; // "company|file" from the version resource, or "missing.bundle.identifier"
    juce::String version;
    juce::String format;
    bool araCapable = false;
};

// One catalog row. Empty views are absent fields.
struct CatalogEntry
{
    std::string_view id;
    records::ProductKind product = records::ProductKind::align;
    std::string_view displayName;
    std::string_view manufacturer;
    std::string_view format;
    std::string_view identity;
    std::array<std::string_view, 4> productTokens {};
    std::array<std::string_view, 3> vendorTokens {};
    std::array<std::string_view, 4> bundlePaths {};
    std::string_view araFactoryClass;
    std::string_view araPlugInName;
    std::string_view araVersion;
    CatalogPlatform platform = CatalogPlatform::windows;
    std::string_view qualifiedVersions;
    bool launchVisible = false;
    bool loadValidationPermitted = false;
    bool experimental = false;

    // The candidate is this row's integration: format, name token, vendor token, identity.
    bool matches (const CandidateIdentity& candidate) const;
};

inline constexpr std::size_t catalogRowCount = 14;

// All rows in table order. A row is the same row only by its position.
const std::array<CatalogEntry, catalogRowCount>& integrationCatalog();

// Lower-case ASCII letters and digits only; every other byte is dropped.
std::string normalizeIdentityToken (std::string_view text);
std::string normalizeIdentityToken (const juce::String& text);
inline std::string normalizeIdentityToken (const std::string& text) { return normalizeIdentityToken (std::string_view (text)); }
inline std::string normalizeIdentityToken (const char* text) { return normalizeIdentityToken (std::string_view (text)); }

bool matchesProductToken (const juce::String& text, const CatalogEntry& row);
bool matchesVendorToken (const juce::String& text, const CatalogEntry& row);

// The Windows row with this id, or null.
const CatalogEntry* findWindowsCatalogEntry (std::string_view id);
const CatalogEntry* findWindowsCatalogEntry (const juce::String& id);
inline const CatalogEntry* findWindowsCatalogEntry (const std::string& id) { return findWindowsCatalogEntry (std::string_view (id)); }
inline const CatalogEntry* findWindowsCatalogEntry (const char* id) { return findWindowsCatalogEntry (std::string_view (id)); }

// The row stands for its id on the platform: a row of that platform, or the first row of an
// id that has no row of that platform.
bool isCanonicalCatalogRow (const CatalogEntry& row, CatalogPlatform platform);
// The canonical rows of the platform, in table order.
std::vector<const CatalogEntry*> canonicalCatalogRows (CatalogPlatform platform);

// The first row (of the platform only, or canonical for it) whose product and vendor tokens
// match; null when none does.
const CatalogEntry* findCatalogEntryByTokens (const juce::String& name, const juce::String& vendor,
                                              CatalogPlatform platform, bool platformRowsOnly);

// The version is one of the '|'-separated items, byte for byte.
bool qualifiedVersionListContains (std::string_view list, std::string_view version);
bool qualifiedVersionListContains (std::string_view list, const juce::String& version);
inline bool qualifiedVersionListContains (std::string_view list, const char* version) { return qualifiedVersionListContains (list, std::string_view (version)); }

// The processor architecture this program was built for: "x86_64", "arm64", "x86" or "unknown".
std::string_view buildArchitectureName();

// Only x86_64 builds are qualified, whatever the operating system.
bool isQualifiedArchitecture();

// The architecture folder inside a VST3 bundle's Contents folder that holds this build's
// module files: "x86_64-win" on Windows, "x86_64-linux" on Linux.
std::string_view vst3BundleArchitectureFolder();

// A catalog text as a juce::String.
inline juce::String toJuceString (std::string_view text)
{
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}
} // namespace vexmora::discovery
