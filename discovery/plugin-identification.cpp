/*
 * Turns a scanned plug-in description into a verdict against the integration catalog.
 * identifyCandidate builds a candidate from the description and the module's version facts, finds
 * its row with a first qualifyCandidate call, swaps in a version the module's file confirms and
 * qualifies again. Both the identity and the version check rest on readModuleVersionInfo, which
 * keeps nothing between calls, so one identification reads the same module several times.
 * validateAraFactory needs a row already chosen and compares the live ARA factory with it.
 */
#include "discovery/plugin-identification.h"

#include "core/plain-text.h"
#include "platform/bounded-file-read.h"
#include "platform/plugin-files.h"

namespace vexmora::discovery
{
namespace
{
// A missing member becomes an empty text, so callers test for emptiness and not for presence.
juce::String trimmedMember (const juce::var& object, const char* key)
{
    return core::text::trimmed (object.getProperty (key, {}).toString());
}

juce::File codeFileOf (const juce::File& location)
{
    return plugins::resolveVst3CodeFile (location);
}

// The bundle that holds a location: the location itself, or the bundle around its code file.
juce::File bundleOf (const juce::File& location)
{
    // A code file lies three levels below its bundle: from X.vst3/Contents/x86_64-linux/X.so the
    // parents are x86_64-linux, Contents and X.vst3. A module outside such a layout gives an empty
    // File, which the caller takes as no bundle.
    if (location.isDirectory())
        return location;
    const auto bundle = location.getParentDirectory().getParentDirectory().getParentDirectory();
    return bundle.hasFileExtension (".vst3") ? bundle : juce::File();
}

// Where code files carry no version resource (Linux), the bundle's moduleinfo.json stands in for
// it with a "Version Resource" object of the same texts.
bool readStandInVersionFacts (const juce::File& location, juce::String& product, juce::String& original, juce::String& company,
                              juce::String& fileVersion)
{
    const auto bundle = bundleOf (location);
    juce::String infoText;
    if (bundle == juce::File()
        || platform::readRegularTextFile (bundle.getChildFile ("Contents/Resources/moduleinfo.json"), (size_t) plugins::maxModuleInfoBytes,
                                          infoText)
               != platform::FileReadOutcome::read)
        return false;
    // Text that does not parse gives a void value, whose property is void too, so the object test
    // below covers both bad JSON and a missing member. The output texts are still untouched at
    // that point, which lets the caller go on to the factory facts.
    const auto resource = plugins::parseBoundedJson (plugins::removeTrailingJsonCommas (infoText)).getProperty ("Version Resource", {});
    if (resource.getDynamicObject() == nullptr)
        return false;
    product = trimmedMember (resource, "ProductName");
    original = trimmedMember (resource, "OriginalFilename");
    company = trimmedMember (resource, "CompanyName");
    fileVersion = trimmedMember (resource, "FileVersion");
    return true;
}
} // namespace

// Sources are tried in a fixed order: the version resource, then the bundle's JSON, then the
// caller's factory facts. The first one present is used alone; fields are not mixed between
// sources. A location without an existing code file gives nothing, whatever the caller passes in.
std::optional<ModuleVersionInfo> readModuleVersionInfo (const juce::File& location, const plugins::ModuleIdentity* factoryFacts)
{
    const auto code = codeFileOf (location);
    if (! code.existsAsFile())
        return std::nullopt;

    juce::String product, original, company, fileVersion;
    if (const auto resource = platform::readVersionResource (code))
    {
        product = resource->productName;
        original = resource->originalFilename;
        company = resource->companyName;
        fileVersion = resource->fileVersion;
    }
    else if (platform::codeFilesCarryVersionResources())
    {
        return std::nullopt; // a module without one has no identity here
    }
    else if (! readStandInVersionFacts (location, product, original, company, fileVersion))
    {
        if (factoryFacts == nullptr)
            return std::nullopt;
        // Product and original name stay empty here, so the identity below is built from the
        // factory vendor and the code file's own name.
        company = core::text::trimmed (factoryFacts->vendor);
        fileVersion = core::text::trimmed (factoryFacts->version);
    }

    // Each half has its own fallback. With no company, product "Foo" and no original name, a code
    // file X.so yields "Foo|X.so". An identity with an empty vendor half is refused, while an
    // empty file version is passed on.
    const auto vendor = company.isNotEmpty() ? company : product;
    const auto file = original.isNotEmpty() ? original : code.getFileName();
    if (vendor.isEmpty() || file.isEmpty())
        return std::nullopt;
    return ModuleVersionInfo { vendor + "|" + file, fileVersion };
}

juce::String normalizeVersionText (const juce::String& version)
{
    return version.removeCharacters (" ").replaceCharacter (',', '.');
}

std::optional<juce::String> matchQualifiedFileVersion (const juce::File& location, const juce::String& qualified,
                                                       const plugins::ModuleIdentity* factoryFacts)
{
    if (qualified.isEmpty() || ! location.exists())
        return std::nullopt;
    const auto info = readModuleVersionInfo (location, factoryFacts);
    if (! info)
        return std::nullopt;
    // Only the file's version is normalised. A qualified version containing commas or spaces can
    // therefore match only byte for byte.
    if (info->fileVersion == qualified || normalizeVersionText (info->fileVersion) == qualified)
        return qualified;
    return std::nullopt;
}

// Checks the rows for Windows on whatever system this runs. Any matching row is enough; which one
// it was is left to qualifyCandidate.
bool matchesWindowsCatalog (const juce::PluginDescription& description, const juce::File& location,
                            const plugins::ModuleIdentity* factoryFacts)
{
    CandidateIdentity candidate;
    candidate.name = description.name;
    candidate.vendor = description.manufacturerName;
    candidate.version = description.version;
    candidate.format = description.pluginFormatName;
    const auto info = readModuleVersionInfo (location, factoryFacts);
    // Without version facts the description's file or identifier takes the identity's place,
    // unlike in identifyCandidate, which uses a fixed placeholder.
    candidate.identity = info ? info->identity : description.fileOrIdentifier;
    for (const auto& row : integrationCatalog())
        if (row.platform == CatalogPlatform::windows && row.matches (candidate))
            return true;
    return false;
}

// The checks run from the most basic to the most specific, and the first that fails sets the
// verdict: no row, architecture, ARA capability, then version. The entry is set as soon as a row
// matches, so a rejected result can still carry one; callers must read the compatibility as well.
QualificationResult qualifyCandidate (const CandidateIdentity& candidate, CatalogPlatform platform, bool architectureQualified)
{
    QualificationResult result;
    result.araCapable = candidate.araCapable;
    for (const auto& row : integrationCatalog())
    {
        if (row.platform == platform && row.matches (candidate))
        {
            // Points at the catalog's row, not a copy. The first matching row wins, so the order
            // of the catalog matters.
            result.entry = &row;
            break;
        }
    }

    if (result.entry == nullptr)
    {
        // A plug-in with neither a row nor ARA keeps the default state none and compatibility
        // unknown, with no failure text.
        if (candidate.araCapable)
        {
            result.state = records::IntegrationState::detectedUnqualified;
            result.compatibility = records::IntegrationCompatibility::rejected;
            result.failure = "An ARA plugin was detected outside the explicit V05 catalog.";
        }
        return result;
    }

    const auto& row = *result.entry;
    result.integrationId = std::string (row.id);
    result.product = row.product;
    // Holds the row's whole version list at first, and is narrowed to the candidate's version once
    // that is found in the list. Results that return before then show the full list.
    result.qualifiedVersion = toJuceString (row.qualifiedVersions);
    const bool qualifiedVersion = qualifiedVersionListContains (row.qualifiedVersions, candidate.version);

    if (! architectureQualified)
    {
        result.state = records::IntegrationState::unsupportedVersion;
        result.compatibility = records::IntegrationCompatibility::rejected;
        result.failure = "This integration is not qualified for the current architecture.";
        return result;
    }
    if (! candidate.araCapable)
    {
        result.state = records::IntegrationState::detectedUnqualified;
        result.compatibility = records::IntegrationCompatibility::rejected;
        result.failure = "The exact plugin identity was found, but it did not declare ARA capability.";
        return result;
    }
    // An unlisted version is rejected for the align product alone. Other products go on as
    // compatible and only get a different note.
    if (qualifiedVersion)
        result.qualifiedVersion = candidate.version;
    else if (row.product == records::ProductKind::align)
    {
        result.state = records::IntegrationState::unsupportedVersion;
        result.compatibility = records::IntegrationCompatibility::rejected;
        result.failure = "This installed version has not been qualified for Vexmora.";
        return result;
    }

    result.compatibility = records::IntegrationCompatibility::compatible;
    result.state = row.experimental ? records::IntegrationState::experimental : records::IntegrationState::supported;
    // The failure text is also filled for accepted plug-ins, as an explanation, so a non-empty
    // text does not mean rejection.
    if (row.experimental)
        result.failure = "Identified on the recorded setup; this editor is not a production choice.";
    else if (qualifiedVersion)
        result.failure = "Exact identity and qualified version matched repository evidence.";
    else
        result.failure = "Tested editor; this installed version differs from the tested " + toJuceString (row.qualifiedVersions) + ".";
    return result;
}

QualificationResult identifyCandidate (const juce::PluginDescription& description, const juce::File& location,
                                       const plugins::ModuleIdentity* factoryFacts)
{
    CandidateIdentity candidate;
    candidate.name = description.name;
    candidate.vendor = description.manufacturerName;
    const auto info = readModuleVersionInfo (location, factoryFacts);
    candidate.identity = info ? info->identity : juce::String ("missing.bundle.identifier");
    candidate.version = description.version;
    candidate.format = description.pluginFormatName;
    // A description without the ARA flag still counts as capable when a catalog row matches it, so
    // the capability check does not turn away a known plug-in for the missing flag alone.
    candidate.araCapable = description.hasARAExtension || matchesWindowsCatalog (description, location, factoryFacts);

    // This first pass serves to find the row, since the versions to look for in the file come from
    // it. Its verdict on the version is provisional.
    auto first = qualifyCandidate (candidate, CatalogPlatform::windows, isQualifiedArchitecture());
    if (first.entry == nullptr)
        return first;

    juce::StringArray items;
    items.addTokens (toJuceString (first.entry->qualifiedVersions), "|", {});
    items.removeEmptyStrings();
    for (const auto& item : items)
    {
        // A list "1.0|1.1" is tried as "1.0", then "1.1", and the first one the file confirms
        // replaces the description's version. If none is confirmed, the description's own version
        // is judged in the second pass.
        if (matchQualifiedFileVersion (location, item, factoryFacts))
        {
            candidate.version = item;
            break;
        }
    }
    return qualifyCandidate (candidate, CatalogPlatform::windows, isQualifiedArchitecture());
}

bool validateAraFactory (platform::ara::Backend& backend, const juce::PluginDescription& description, const CatalogEntry& row,
                         juce::String& error)
{
    error.clear();
    if (! row.loadValidationPermitted || row.araFactoryClass.empty())
        return true;

    // The backend is asked for the ARA factory class by name, so the copy carries that name
    // instead of the plug-in's. The caller's description stays as it was.
    auto copy = description;
    copy.hasARAExtension = true;
    copy.name = toJuceString (row.araFactoryClass);
    if (! codeFileOf (juce::File (copy.fileOrIdentifier)).existsAsFile())
    {
        error = "The plug-in's code file could not be found, so its ARA factory was not created.";
        return false;
    }

    auto created = backend.createFactory (copy);
    if (created.factory == nullptr)
    {
        error = created.error.isNotEmpty() ? created.error : juce::String ("The expected ARA factory could not be created.");
        return false;
    }

    const auto info = created.factory->info();
    const auto name = juce::String::fromUTF8 (info.plugInName.c_str());
    const auto version = juce::String::fromUTF8 (info.version.c_str());
    // Names are compared in normalised form on both sides. The version must be equal, character
    // for character, for the align product; for others it is not compared.
    const bool matches = normalizeIdentityToken (row.araPlugInName) == normalizeIdentityToken (info.plugInName)
                         && matchesVendorToken (juce::String::fromUTF8 (info.manufacturerName.c_str()), row)
                         && (row.product != records::ProductKind::align || info.version == row.araVersion);
    // The factory is released before either return. The error text below is built from strings
    // copied out earlier, so it does not need the factory.
    created.factory.reset();
    if (matches)
        return true;
    error = "The ARA factory identity/version did not match the qualified integration. Observed " + name + " " + version + ".";
    return false;
}
} // namespace vexmora::discovery
