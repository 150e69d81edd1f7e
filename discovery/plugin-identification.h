#pragma once

#include "discovery/integration-catalog.h"
#include "discovery/module-identity.h"
#include "platform/ara/ara-backend.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

// Identifies a scanned VST3 description against the catalog, qualifies it and checks its ARA
// factory. The identity of a module is its code file's version resource: company (or product)
// name and original file name. Windows code files carry one or have none; a module without one
// is identified as "missing.bundle.identifier", which no Windows row matches. Where code files
// carry none (Linux), the bundle's moduleinfo.json stands in for it ("Version Resource":
// CompanyName, ProductName, OriginalFilename, FileVersion), else the module's own factory facts
// when the caller has them (vendor, code file name and the audio class version).
//
// Threads: pure functions and file reads; any thread. validateAraFactory loads the module into
// the calling process, so the discovery pass runs it on the scan thread, never on the message
// thread.
namespace vexmora::discovery
{
struct ModuleVersionInfo
{
    juce::String identity;    // vendor + "|" + file name
    juce::String fileVersion; // may be empty
};

struct QualificationResult
{
    const CatalogEntry* entry = nullptr;
    std::string integrationId;
    records::ProductKind product = records::ProductKind::align;
    records::IntegrationState state = records::IntegrationState::none;
    records::IntegrationCompatibility compatibility = records::IntegrationCompatibility::unknown;
    bool araCapable = false;
    juce::String qualifiedVersion;
    juce::String failure;
};

// The version facts of a location (bundle folder or code file). factoryFacts, when given, stands
// in for a module without a version object in its moduleinfo.json where code files carry no
// version resources.
std::optional<ModuleVersionInfo> readModuleVersionInfo (const juce::File& location,
                                                        const plugins::ModuleIdentity* factoryFacts = nullptr);

// Without spaces, ',' turned into '.'.
juce::String normalizeVersionText (const juce::String& version);

// The qualified version when the code file's version confirms it byte for byte or normalised.
std::optional<juce::String> matchQualifiedFileVersion (const juce::File& location, const juce::String& qualified,
                                                       const plugins::ModuleIdentity* factoryFacts = nullptr);

bool matchesWindowsCatalog (const juce::PluginDescription& description, const juce::File& location,
                            const plugins::ModuleIdentity* factoryFacts = nullptr);

QualificationResult qualifyCandidate (const CandidateIdentity& candidate, CatalogPlatform platform, bool architectureQualified);

QualificationResult identifyCandidate (const juce::PluginDescription& description, const juce::File& location,
                                       const plugins::ModuleIdentity* factoryFacts = nullptr);

// Creates the row's ARA factory for the description through the backend and compares its
// identity with the row. True without loading anything when the row asks for no validation.
bool validateAraFactory (platform::ara::Backend& backend, const juce::PluginDescription& description, const CatalogEntry& row,
                         juce::String& error);
} // namespace vexmora::discovery
