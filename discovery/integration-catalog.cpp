/*
 * Holds the fixed table of supported integrations and decides whether a scanned plug-in belongs to
 * one of its rows. Names and vendors are reduced by normalizeIdentityToken and looked up among a
 * row's tokens; CatalogEntry::matches also weighs the format and, where it can be compared, the
 * identity. The lookups walk the table from the top and hand out pointers into it, which stay
 * valid for the whole run of the program. Nothing here changes after start-up, so the functions
 * need no lock and no order of calls.
 */
#include "discovery/integration-catalog.h"

namespace vexmora::discovery
{
namespace
{
constexpr auto mac = CatalogPlatform::macOS;
constexpr auto win = CatalogPlatform::windows;
constexpr auto align = records::ProductKind::align;
constexpr auto edit = records::ProductKind::edit;

// Fields in declaration order: id, product, displayName, manufacturer, format, identity,
// productTokens, vendorTokens, bundlePaths, araFactoryClass, araPlugInName, araVersion,
// platform, qualifiedVersions, launchVisible, loadValidationPermitted, experimental.
// The macOS rows are kept for their ids; this build reads only rows 2 and 8 of them.
constexpr std::array<CatalogEntry, catalogRowCount> catalogRows { {
    { "integration.synchroarts.vocalign-pro.vst3", align, "VocAlign Pro", "Synchro Arts", "VST3", "com.synchroarts.vocalignpro", { "vocalignpro", "vocalignprovst", "vocalign6provst", "vocalignproara" }, { "synchroarts" }, { "VocAlignPro.vst3" }, "VocAlign 6 Pro VSTAra", "VocALignPro", "2.0.0", mac, "6.1.29|6.1.32", true, true, false },
    { "integration.synchroarts.vocalign-standard.vst3", align, "VocAlign Standard", "Synchro Arts", "VST3", "com.synchroarts.vocalignstandard", { "vocalignstandard", "vocalignstandardvst" }, { "synchroarts" }, { "VocAlignStandard.vst3" }, {}, {}, {}, mac, "6.1.29|6.1.32", true, true, false },
    { "integration.synchroarts.vocalign-pro.vst3", align, "VocAlign Pro", "Synchro Arts", "VST3", "Synchro Arts Ltd|VocAlignUltraVst3.vst3", { "vocalignpro", "vocalignprovst", "vocalign6provst", "vocalignproara" }, { "synchroarts" }, { "VocAlign6Pro.vst3", "VocALignPro.vst3" }, "VocAlign 6 Pro VSTAra", "VocALignPro", "2.0.0", win, "6.1.29|6.1.32", true, true, false },
    { "integration.synchroarts.vocalign-7.vst3", align, "VocAlign 7", "Synchro Arts", "VST3", "Synchro Arts|VocAlign.vst3", { "vocalign" }, { "synchroarts" }, { "VocAlign.vst3" }, "VocAlign", "VocAlign", "7.0.4", win, "7.0.4|7.0.11", true, true, false },
    { "integration.synchroarts.vocalign-7.vst3", align, "VocAlign 7", "Synchro Arts", "VST3", "com.synchroarts.vocalign7", { "vocalign" }, { "synchroarts" }, { "VocAlign.vst3" }, "VocAlign", "VocAlign", "7.0.4", mac, "7.0.4|7.0.11", true, true, false },
    { "integration.celemony.melodyne.vst3", edit, "Melodyne", "Celemony", "VST3", "com.celemony.melodyne", { "melodyne", "melodynevst" }, { "celemony" }, { "Melodyne.vst3" }, {}, {}, {}, mac, "5.4.2.6", true, true, false },
    { "integration.celemony.melodyne.vst3", edit, "Melodyne", "Celemony", "VST3", "Celemony Software GmbH|Melodyne.vst3", { "melodyne", "melodynevst" }, { "celemony" }, { "Celemony/Melodyne/Melodyne.vst3", "Melodyne.vst3" }, {}, {}, {}, win, "5.4.2.6", true, true, false },
    { "integration.synchroarts.repitch.vst3", edit, "RePitch", "Synchro Arts", "VST3", "com.synchroarts.repitch", { "repitch", "repitchvst" }, { "synchroarts" }, { "RePitch.vst3" }, {}, {}, {}, mac, "1.0", true, true, false },
    { "integration.steinberg.spectralayers.vst3", edit, "SpectraLayers", "Steinberg", "VST3", "com.steinberg.spectralayers", { "spectralayers", "spectralayersvst", "spectralayersara", "spectralayers13" }, { "steinberg", "steinbergmediatechnologies", "steinbergmedia" }, { "SpectraLayers.vst3" }, "SpectraLayersARAFactory", "SpectraLayers", "13.0", mac, "13.0.20.454", true, true, false },
    { "integration.steinberg.spectralayers.vst3", edit, "SpectraLayers", "Steinberg", "VST3", "Steinberg|SpectraLayers", { "spectralayers", "spectralayersvst", "spectralayersara", "spectralayers13" }, { "steinberg", "steinbergmediatechnologies", "steinbergmedia" }, { "SpectraLayers.vst3" }, "SpectraLayersARAFactory", "SpectraLayers", "13.0", win, "13.0.20.454", true, true, false },
    { "integration.vovious.vovious.vst3", edit, "Vovious", "Vovious", "VST3", "com.vovious.vovious", { "vovious", "voviousvst" }, { "vovious" }, { "Vovious.vst3" }, "Vovious", "Vovious", "1.0.16", mac, "1.0.16", true, true, false },
    { "integration.vovious.vovious.vst3", edit, "Vovious", "Vovious", "VST3", "Vovious|Vovious.vst3", { "vovious", "voviousvst" }, { "vovious" }, { "Vovious.vst3" }, "Vovious", "Vovious", "1.0.16", win, "1.0.16", true, true, false },
    { "integration.noiseworks.voiceassist.vst3", edit, "VoiceAssist", "NoiseWorks", "VST3", "com.noiseworks.voiceassist", { "voiceassist", "voiceassistvst", "voiceassistara", "noiseworksvoiceassist" }, { "noiseworks", "voiceassist" }, { "VoiceAssist.vst3" }, "VoiceAssist", "VoiceAssist", "1.0.10", mac, "1.0.10", true, true, false },
    { "integration.noiseworks.voiceassist.vst3", edit, "VoiceAssist", "NoiseWorks", "VST3", "NoiseWorks|VoiceAssist.vst3", { "voiceassist", "voiceassistvst", "voiceassistara", "noiseworksvoiceassist" }, { "noiseworks", "voiceassist" }, { "NoiseWorks/VoiceAssist.vst3", "VoiceAssist.vst3" }, "VoiceAssist", "VoiceAssist", "1.0.10", win, "1.0.10", true, true, false },
} };

// The caller passes text that is already normalised; the tokens are normalised here. Unused slots
// of the fixed-size arrays are empty and must be skipped: a name such as "---" normalises to an
// empty text and would otherwise match any row with a spare slot.
template <std::size_t N>
bool matchesAnyToken (const std::string& normalised, const std::array<std::string_view, N>& tokens)
{
    for (const auto token : tokens)
        if (! token.empty() && normalizeIdentityToken (token) == normalised)
            return true;
    return false;
}

// Only an identity that looks like "company|file" or a bundle identifier is compared; a path
// or a short or separator-less text leaves the decision to format, name and vendor.
bool identityIsComparable (const std::string& identity)
{
    if (identity.size() < 4 || identity.front() == '/' || identity.front() == '\\')
        return false;
    return identity.find ('.') != std::string::npos || identity.find ('|') != std::string::npos;
}
} // namespace

const std::array<CatalogEntry, catalogRowCount>& integrationCatalog()
{
    return catalogRows;
}

std::string normalizeIdentityToken (std::string_view text)
{
    // Letters are tested by byte range, so the locale has no influence, and the bytes of a
    // non-ASCII character are dropped. "VocAlign 6 Pro VST" gives "vocalign6provst", and a text
    // without ASCII letters or digits gives an empty result.
    std::string result;
    result.reserve (text.size());
    for (const char c : text)
    {
        if (c >= 'A' && c <= 'Z')
            result.push_back ((char) (c - 'A' + 'a'));
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            result.push_back (c);
    }
    return result;
}

std::string normalizeIdentityToken (const juce::String& text)
{
    return normalizeIdentityToken (std::string_view (text.toRawUTF8(), text.getNumBytesAsUTF8()));
}

// The whole reduced text must equal a token; a part is not enough. "VocAlign Pro" becomes
// "vocalignpro" and matches, while "VocAlign Pro 2" becomes "vocalignpro2" and does not.
bool matchesProductToken (const juce::String& text, const CatalogEntry& row)
{
    return matchesAnyToken (normalizeIdentityToken (text), row.productTokens);
}

bool matchesVendorToken (const juce::String& text, const CatalogEntry& row)
{
    return matchesAnyToken (normalizeIdentityToken (text), row.vendorTokens);
}

bool CatalogEntry::matches (const CandidateIdentity& candidate) const
{
    if (normalizeIdentityToken (format) != normalizeIdentityToken (candidate.format))
        return false;
    if (! matchesProductToken (candidate.name, *this) || ! matchesVendorToken (candidate.vendor, *this))
        return false;

    // The identity can only veto a match that format, name and vendor have already made: one that
    // cannot be compared lets the row stand. Separators vanish in the comparison, so "Synchro
    // Arts|VocAlign.vst3" is compared as "synchroartsvocalignvst3".
    const auto candidateIdentity = candidate.identity.toStdString();
    return ! identityIsComparable (candidateIdentity)
           || normalizeIdentityToken (candidateIdentity) == normalizeIdentityToken (identity);
}

const CatalogEntry* findWindowsCatalogEntry (std::string_view id)
{
    // Ids repeat across platforms, so the id alone would find the macOS row first for some of
    // them. An id with a macOS row only, such as the RePitch one, gives null here.
    for (const auto& row : catalogRows)
        if (row.platform == CatalogPlatform::windows && row.id == id)
            return &row;
    return nullptr;
}

const CatalogEntry* findWindowsCatalogEntry (const juce::String& id)
{
    return findWindowsCatalogEntry (std::string_view (id.toRawUTF8(), id.getNumBytesAsUTF8()));
}

bool isCanonicalCatalogRow (const CatalogEntry& row, CatalogPlatform platform)
{
    if (row.platform == platform)
        return true;

    // For Windows, the RePitch row is canonical although it is a macOS row, because its id has no
    // Windows row. The macOS VocAlign Pro row is not, because a Windows row shares its id. That
    // Windows row may come later in the table, so the loop cannot stop at the first row of the id.
    const CatalogEntry* firstOfId = nullptr;
    for (const auto& other : catalogRows)
    {
        if (other.id != row.id)
            continue;
        if (other.platform == platform)
            return false;
        if (firstOfId == nullptr)
            firstOfId = &other;
    }
    // The comparison is by address. The row passed in must be a reference into the table; a copy
    // with equal fields would fail here.
    return firstOfId == &row;
}

std::vector<const CatalogEntry*> canonicalCatalogRows (CatalogPlatform platform)
{
    // For Windows this gives eight of the fourteen rows: the six Windows rows and the two macOS
    // rows whose ids have no Windows row.
    std::vector<const CatalogEntry*> rows;
    for (const auto& row : catalogRows)
        if (isCanonicalCatalogRow (row, platform))
            rows.push_back (&row);
    return rows;
}

const CatalogEntry* findCatalogEntryByTokens (const juce::String& name, const juce::String& vendor,
                                              CatalogPlatform platform, bool platformRowsOnly)
{
    for (const auto& row : catalogRows)
    {
        const bool considered = platformRowsOnly ? row.platform == platform : isCanonicalCatalogRow (row, platform);
        if (considered && matchesProductToken (name, row) && matchesVendorToken (vendor, row))
            return &row;
    }
    return nullptr;
}

bool qualifiedVersionListContains (std::string_view list, std::string_view version)
{
    while (! list.empty())
    {
        // For "6.1.29|6.1.32" the first bar is at index 6, so the first piece is "6.1.29" and
        // seven characters are removed, leaving "6.1.32". Whole items are compared, so "6.1.3" is
        // not in that list. Empty items are passed over, so an empty version is never found.
        const auto bar = list.find ('|');
        const auto piece = list.substr (0, bar);
        if (! piece.empty() && piece == version)
            return true;
        // The last item has no bar. Leaving here is necessary, because npos + 1 wraps to zero:
        // nothing would be removed and the loop would not end.
        if (bar == std::string_view::npos)
            break;
        list.remove_prefix (bar + 1);
    }
    return false;
}

bool qualifiedVersionListContains (std::string_view list, const juce::String& version)
{
    return qualifiedVersionListContains (list, std::string_view (version.toRawUTF8(), version.getNumBytesAsUTF8()));
}

// Decided when the program is built, from the macros of the common compilers. An x86_64 build run
// under emulation on another processor still answers "x86_64".
std::string_view buildArchitectureName()
{
#if defined(__x86_64__) || defined(_M_X64)
    return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    return "arm64";
#elif defined(__i386__) || defined(_M_IX86)
    return "x86";
#else
    return "unknown";
#endif
}

bool isQualifiedArchitecture()
{
    return buildArchitectureName() == "x86_64";
}

std::string_view vst3BundleArchitectureFolder()
{
#if defined(_WIN32)
    return "x86_64-win";
#elif defined(__APPLE__)
    return "MacOS";
#else
    return "x86_64-linux";
#endif
}
} // namespace vexmora::discovery
