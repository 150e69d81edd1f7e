#pragma once

#include "core/json-file.h"
#include "discovery/integration-catalog.h"

#include <juce_core/juce_core.h>

#include <map>
#include <mutex>
#include <string>

// The user's integration choices and their file, integration-settings.json: the custom plug-in
// locations, the ALIGN and EDIT defaults and the EDIT qualification selection.
//
// The file is read on the first call that needs the choices and never again; from then on the
// choices in memory are the truth and every change is written through at once (under a working
// name, then renamed). A file that is rejected leaves no choices, and the first change replaces
// it with a valid one. These are the stored choices only: whether a choice is allowed (the
// catalog, the discovery records) is decided by the discovery service before it calls here.
//
// Threads: any thread. Every call takes the object's own lock for its whole duration; the lock
// guards only this object's members, and nothing is called under it but the file reads and
// writes of the settings file itself.
namespace vexmora::discovery
{
class IntegrationSettings
{
public:
    // A settings file that cannot be used is named in log, on the thread that first needs it.
    explicit IntegrationSettings (juce::File stateFolder, core::json::StateFileLog log = {});

    juce::File file() const { return settingsFile; }

    // Reads the file into memory once; false when it was missing or rejected (no choices then).
    // Later calls return true without reading.
    bool loadSettings();
    // Writes the choices as they are in memory; false when the file could not be replaced.
    bool saveSettings();

    // Reads (each loads the file first when that has not happened yet).
    juce::String defaultIntegration (records::ProductKind product) const;
    juce::String editQualificationSelection() const;
    juce::String customLocation (const juce::String& integrationId) const;
    std::map<std::string, juce::String> customLocations() const;

    // Changes, each saved at once; false when saving failed. A custom location and a default
    // keep their new value in memory even then; the qualification selection gets its old one back.
    bool setCustomLocation (const juce::String& integrationId, const juce::String& location);
    bool removeCustomLocation (const juce::String& integrationId);
    // An EDIT default also clears the qualification selection.
    bool setDefault (records::ProductKind product, const juce::String& integrationId);
    // Puts a default back as it was (empty: none), touching nothing else.
    bool restoreDefault (records::ProductKind product, const juce::String& integrationId);
    bool setEditQualificationSelection (const juce::String& integrationId);
    // A stored selection the rules no longer allow: it is gone from memory even when saving fails.
    bool dropEditQualificationSelection();

    static constexpr const char* fileName = "integration-settings.json";
    static constexpr std::size_t textLimit = 2048;

private:
    struct Choices
    {
        std::map<std::string, juce::String> customLocations;
        std::map<std::string, juce::String> defaults; // "align" or "edit" to an id
        juce::String editQualificationSelection;
    };

    // The choices as read on first use: a cache of the file, so readers load it too.
    const Choices& loadedChoices() const;
    bool saveLocked() const;
    // False with what is wrong in problem (empty when the file is missing).
    static bool readFile (const juce::File& file, Choices& into, juce::String& problem);
    bool readAndLog() const;

    const juce::File stateFolder;
    const juce::File settingsFile;
    const core::json::StateFileLog log;
    mutable std::mutex lock;
    mutable bool settingsLoaded = false;
    mutable Choices choices;
};

// The custom-location key of an integration id in the settings file, or empty.
juce::String customLocationKey (const juce::String& integrationId);
} // namespace vexmora::discovery
