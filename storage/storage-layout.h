#pragma once

#include <juce_core/juce_core.h>

namespace vexmora::records
{
struct LiveSession;
}

namespace vexmora::storage
{
struct AudioFileInfo;
class SessionFiles;

// The storage root and every path below it. A value object: copyable, no lock, no mutable state
// after construction, so any thread may call it; the operations that touch the disk run on their
// caller's thread. The audio working-file operations are free functions of their own
// (storage/audio-working-files.h): they do not use the root.
class StorageLayout
{
public:
    // An empty root selects the default root (Music/"Vexmora", or the legacy "Corvane").
    explicit StorageLayout (juce::File root = {});

    const juce::File& root() const { return rootFolder; }

    juce::File sessionsFolder() const;
    juce::File editFolder() const;
    juce::File exportAlignedFile() const;
    juce::File diagnosticsFolder() const;
    juce::File editSessionFolder (const juce::String& name, const juce::String& firstSuffix, const juce::String& secondSuffix) const;

    // ALIGN session folders: safeStorageName(sessionId) + "-" + safeStorageName(key).
    static juce::String sessionFolderName (const juce::String& sessionId, const juce::String& key);
    juce::File sessionFolder (const juce::String& sessionId, const juce::String& key) const;
    juce::File sessionFolder (const vexmora::records::LiveSession& session, const juce::String& key) const;
    // Every file of the session's folder at once, for a command to hand to its steps.
    SessionFiles sessionFiles (const vexmora::records::LiveSession& session, const juce::String& key) const;
    juce::File sessionGuideFile (const vexmora::records::LiveSession& session, const juce::String& key) const;
    juce::File sessionDubFile (const vexmora::records::LiveSession& session, const juce::String& key) const;
    juce::File sessionRecoveryFile (const vexmora::records::LiveSession& session, const juce::String& key) const;
    juce::File sessionDubFolder (const vexmora::records::LiveSession& session, const juce::String& key, int dubNumber) const;
    juce::File sessionPreparedDubFile (const vexmora::records::LiveSession& session, const juce::String& key, const juce::String& extension) const;
    static juce::File dubFolderIn (const juce::File& sessionFolder, int dubNumber);
    static juce::String preparedDubFileName (const juce::String& extension);

    bool ensureFolders() const;
    void pruneAbandonedSessions (const juce::String& sessionId, const juce::String& key) const;
    void pruneAbandonedSessions (const vexmora::records::LiveSession& session, const juce::String& key) const;
    bool writeSessionFormat (const vexmora::records::LiveSession& session, const juce::String& key, const AudioFileInfo& guide,
                             const AudioFileInfo& dub, double liveSampleRate, int liveBitDepth) const;
    static juce::String sessionFormatText (const AudioFileInfo& guide, const AudioFileInfo& dub, double liveSampleRate, int liveBitDepth);
    juce::String describeInventory() const;

private:
    juce::File rootFolder;
};

// <Music>/"Corvane" when that folder exists and <Music>/"Vexmora" does not, else <Music>/"Vexmora".
juce::File storageRootIn (const juce::File& musicFolder);
juce::File defaultStorageRoot();
juce::String safeStorageName (const juce::String& text);
bool sessionFolderHasRecoveryWork (const juce::File& folder);
juce::File applicationSettingsFolder();

// "%Y%m%d-%H%M%S" of the given local time.
juce::String storageTimeStamp (juce::Time when = juce::Time::getCurrentTime());

// prefix + suffix in the folder, or prefix + "(n)" + suffix for the first free n = 2, 3, ...
// The name is claimed by creating the file empty and exclusively, so two writers in the same
// second never get the same name; an empty File when the folder cannot take a new file.
juce::File claimFirstFreeFile (const juce::File& folder, const juce::String& prefix, const juce::String& suffix);
} // namespace vexmora::storage
