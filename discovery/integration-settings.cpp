/*
 * Keeps the user's choices in memory as the working copy and translates them to and from one flat
 * JSON object. Public calls take the lock, make sure the single lazy read has happened and then
 * touch the choices; changes go on to saveLocked, which writes the whole file anew. A location
 * sits under a short key in the file but under its integration id in memory, and settingsKeys
 * joins the two. Reading is all or nothing: one unacceptable field rejects the file and leaves the
 * choices empty.
 */
#include "discovery/integration-settings.h"

#include "core/json-file.h"
#include "discovery/discovery-cache.h"
#include "discovery/json-reader.h"

#include "platform/durable-file.h"
#include "platform/bounded-file-read.h"

namespace vexmora::discovery
{
namespace
{
using Lock = std::lock_guard<std::mutex>;

struct SettingsKey
{
    const char* id;
    const char* key;
};
// A key added here must also join the allowed list in readFile. saveLocked writes a key for each
// Windows catalog row found in this table, and the next load would reject the whole file over a
// key it does not know.
constexpr SettingsKey settingsKeys[] = {
    { "integration.synchroarts.vocalign-pro.vst3", "proCustom" },
    { "integration.synchroarts.vocalign-standard.vst3", "standardCustom" },
    { "integration.synchroarts.vocalign-7.vst3", "vocalign7Custom" },
    { "integration.celemony.melodyne.vst3", "melodyneCustom" },
    { "integration.synchroarts.repitch.vst3", "repitchCustom" },
    { "integration.antares.autotune-pro.vst3", "autotuneCustom" },
    { "integration.steinberg.spectralayers.vst3", "spectralayersCustom" },
    { "integration.izotope.rx11-spectral-editor.vst3", "rxSpectralEditorCustom" },
    { "integration.vovious.vovious.vst3", "voviousCustom" },
    { "integration.noiseworks.voiceassist.vst3", "voiceassistCustom" },
};

// Any kind other than edit lands on "align". These are the keys of the in-memory map; the file
// calls the same values alignDefault and editDefault.
const char* defaultKey (records::ProductKind product)
{
    return product == records::ProductKind::edit ? "edit" : "align";
}

// Gives empty text for a missing entry, so callers cannot tell "not set" from "set to nothing".
juce::String valueOf (const std::map<std::string, juce::String>& map, const std::string& key)
{
    const auto it = map.find (key);
    return it == map.end() ? juce::String() : it->second;
}
} // namespace

// An id without a row gives an empty key, which readFile and saveLocked both take as "this product
// has no stored location".
juce::String customLocationKey (const juce::String& integrationId)
{
    for (const auto& k : settingsKeys)
        if (integrationId == k.id)
            return k.key;
    return {};
}

// settingsFile is built from the stateFolder member, not from the parameter, which has been moved
// from by then. This relies on stateFolder being declared before settingsFile.
IntegrationSettings::IntegrationSettings (juce::File folder, core::json::StateFileLog logTo)
    : stateFolder (std::move (folder)), settingsFile (stateFolder.getChildFile (fileName)), log (std::move (logTo))
{
}

bool IntegrationSettings::loadSettings()
{
    Lock guard (lock);
    if (settingsLoaded)
        return true;
    // Set whatever the read brings, so a rejected file is read and logged once. With a missing
    // file the first call returns false and the second true.
    settingsLoaded = true;
    return readAndLog();
}

// Const because the getters load lazily too; it fills the mutable choices. The caller must hold
// the lock.
bool IntegrationSettings::readAndLog() const
{
    juce::String problem;
    const bool read = readFile (settingsFile, choices, problem);
    // An empty problem means there is no file yet, which is a normal start and is not logged.
    if (! read && problem.isNotEmpty())
        core::json::logSetAside (log, settingsFile, problem, "no plug-in defaults or locations are taken from it and the next choice replaces it");
    return read;
}

// The caller must hold the lock for as long as it uses the returned reference. The getters return
// copies, made before their guard is released.
const IntegrationSettings::Choices& IntegrationSettings::loadedChoices() const
{
    if (! settingsLoaded)
    {
        settingsLoaded = true;
        readAndLog();
    }
    return choices;
}

bool IntegrationSettings::saveSettings()
{
    Lock guard (lock);
    loadedChoices(); // never write over a file that was not read yet
    return saveLocked();
}

juce::String IntegrationSettings::defaultIntegration (records::ProductKind product) const
{
    Lock guard (lock);
    return valueOf (loadedChoices().defaults, defaultKey (product));
}

juce::String IntegrationSettings::editQualificationSelection() const
{
    Lock guard (lock);
    return loadedChoices().editQualificationSelection;
}

juce::String IntegrationSettings::customLocation (const juce::String& integrationId) const
{
    Lock guard (lock);
    return valueOf (loadedChoices().customLocations, integrationId.toStdString());
}

std::map<std::string, juce::String> IntegrationSettings::customLocations() const
{
    Lock guard (lock);
    return loadedChoices().customLocations;
}

bool IntegrationSettings::setCustomLocation (const juce::String& integrationId, const juce::String& location)
{
    Lock guard (lock);
    loadedChoices();
    // Only an id that has both a settingsKeys row and a Windows catalog row reaches the file; any
    // other lives in memory alone.
    choices.customLocations[integrationId.toStdString()] = location;
    return saveLocked();
}

bool IntegrationSettings::removeCustomLocation (const juce::String& integrationId)
{
    Lock guard (lock);
    loadedChoices();
    choices.customLocations.erase (integrationId.toStdString());
    return saveLocked();
}

bool IntegrationSettings::setDefault (records::ProductKind product, const juce::String& integrationId)
{
    Lock guard (lock);
    loadedChoices();
    choices.defaults[defaultKey (product)] = integrationId;
    // Cleared before the save so that one write stores the new default and the empty selection
    // together.
    if (product == records::ProductKind::edit)
        choices.editQualificationSelection.clear();
    return saveLocked();
}

bool IntegrationSettings::restoreDefault (records::ProductKind product, const juce::String& integrationId)
{
    Lock guard (lock);
    loadedChoices();
    // Erased rather than stored empty, which matches readFile: it adds no entry for an empty
    // default either.
    if (integrationId.isEmpty())
        choices.defaults.erase (defaultKey (product));
    else
        choices.defaults[defaultKey (product)] = integrationId;
    return saveLocked();
}

bool IntegrationSettings::setEditQualificationSelection (const juce::String& integrationId)
{
    Lock guard (lock);
    // Has to be a copy: the next line overwrites the member it was read from.
    const auto old = loadedChoices().editQualificationSelection;
    choices.editQualificationSelection = integrationId;
    if (saveLocked())
        return true;
    choices.editQualificationSelection = old;
    return false;
}

bool IntegrationSettings::dropEditQualificationSelection()
{
    Lock guard (lock);
    loadedChoices();
    choices.editQualificationSelection.clear();
    return saveLocked();
}

bool IntegrationSettings::readFile (const juce::File& file, Choices& into, juce::String& problem)
{
    // The caller's object is emptied first and filled only after the last check. Values gather in
    // a local until then, so a rejection halfway leaves nothing half read.
    into = {};
    problem.clear();
    Choices read;
    juce::MemoryBlock bytes;
    const auto outcome = platform::readRegularFile (file, 65536, bytes);
    if (outcome != platform::FileReadOutcome::read)
    {
        if (outcome != platform::FileReadOutcome::missing)
            problem = platform::describeFileRead (outcome, 65536);
        return false;
    }
    if (problem = core::json::problemWithText (bytes); problem.isNotEmpty())
        return false;
    const auto parsed = JsonReader::parseDocument (static_cast<const char*> (bytes.getData()), bytes.getSize());
    if (! parsed.ok)
    {
        problem = "is not JSON within this reader's bounds";
        return false;
    }
    // Past here the file is JSON but not settings this version reads.
    problem = "does not hold plug-in settings this version reads";
    // From here each plain "return false" reports the text just put into problem; only success
    // clears it.
    const auto& doc = parsed.value;
    if (doc.kind != JsonValue::Kind::object
        || ! doc.hasOnlyKeys ({ "schemaVersion", "alignDefault", "editDefault", "editQualificationSelection", "proCustom",
                                "standardCustom", "vocalign7Custom", "melodyneCustom", "repitchCustom", "autotuneCustom",
                                "spectralayersCustom", "rxSpectralEditorCustom", "voviousCustom", "voiceassistCustom" }))
        return false;
    // The kind is checked first because asInt64 would also take the string "4". Fractions are cut
    // off, so 4.9 counts as 4 and passes, while 1.9 counts as 1 and fails.
    const auto* schemaMember = doc.member ("schemaVersion");
    const auto schema = schemaMember != nullptr && schemaMember->kind == JsonValue::Kind::number ? JsonValue::asInt64 (schemaMember)
                                                                                                 : std::nullopt;
    if (! schema || *schema < 2 || *schema > 4)
        return false;

    std::map<std::string, juce::String> required;
    // Unlike the optional keys further down, these six are read without asking first whether the
    // member is there.
    for (const auto* key : { "alignDefault", "editDefault", "proCustom", "standardCustom", "melodyneCustom", "voviousCustom" })
    {
        const auto value = readBoundedString (doc, key, textLimit);
        if (! value)
            return false;
        required[key] = *value;
    }
    if (required["alignDefault"].isNotEmpty())
        read.defaults["align"] = required["alignDefault"];
    if (required["editDefault"].isNotEmpty())
        read.defaults["edit"] = required["editDefault"];

    if (doc.member ("editQualificationSelection") != nullptr)
    {
        const auto selection = readBoundedString (doc, "editQualificationSelection", textLimit);
        if (! selection)
            return false;
        if (selection->isNotEmpty())
        {
            // A selection that is not an edit product of the Windows catalog rejects the whole
            // file, locations and defaults included. The defaults themselves are not looked up
            // here.
            const auto* row = findWindowsCatalogEntry (*selection);
            if (row == nullptr || row->product != records::ProductKind::edit)
                return false;
            // A non-experimental row waits for the first complete pass to become the default.
            read.editQualificationSelection = *selection;
        }
    }

    for (const auto* row : canonicalCatalogRows (CatalogPlatform::windows))
    {
        const auto key = customLocationKey (toJuceString (row->id)).toStdString();
        if (key.empty())
            continue;
        juce::String value;
        // proCustom, for example, was already read among the required keys, while vocalign7Custom
        // may be absent and then means no location.
        if (required.count (key) != 0)
            value = required[key];
        else if (doc.member (key) != nullptr)
        {
            const auto stored = readBoundedString (doc, key, textLimit);
            if (! stored)
                return false;
            value = *stored;
        }
        if (value.isNotEmpty())
            read.customLocations[std::string (row->id)] = value;
    }
    into = std::move (read);
    problem.clear();
    return true;
}

// The caller must hold the lock and have loaded the choices. Unset values are written as empty
// text instead of being left out, because readFile counts on the required keys; it turns empty
// text back into "no entry".
bool IntegrationSettings::saveLocked() const
{
    std::string text = "{\"schemaVersion\":4";
    text += ",\"alignDefault\":" + jsonQuote (valueOf (choices.defaults, "align"));
    text += ",\"editDefault\":" + jsonQuote (valueOf (choices.defaults, "edit"));
    text += ",\"editQualificationSelection\":" + jsonQuote (choices.editQualificationSelection);
    for (const auto* row : canonicalCatalogRows (CatalogPlatform::windows))
    {
        const auto key = customLocationKey (toJuceString (row->id));
        if (key.isNotEmpty())
            text += "," + jsonQuote (key) + ":" + jsonQuote (valueOf (choices.customLocations, std::string (row->id)));
    }
    text += "}";
    // The folder may not exist before the first save; one that is already there counts as success.
    if (! stateFolder.createDirectory())
        return false;
    return platform::replaceFileAtomically (settingsFile, text.data(), text.size());
}
} // namespace vexmora::discovery
