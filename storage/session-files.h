#pragma once

#include "storage/audio-file-info.h"
#include "storage/file-signature.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace vexmora::storage
{
// The files of one Dub in an ALIGN session folder: the session folder itself for Dub 1, its
// "dub-" + n folder for Dub n of 2 or more.
struct SessionDubFiles
{
    juce::File folder;
    juce::File working; // "dub.wav": the Dub's working copy
    juce::File record;  // "recovery.json"
};

// Where the files of one ALIGN session are, worked out once from the session and its key
// (StorageLayout::sessionFiles) and handed to each step that needs them. A value: any thread.
class SessionFiles
{
public:
    SessionFiles() = default;
    // dubCount: the Dubs whose files are worked out now (at least Dub 1).
    SessionFiles (const juce::File& sessionFolder, const juce::String& key, int dubCount);

    // The key that, with the session id, names the folder (the recovery records' lifecycle id).
    const juce::String& key() const { return sessionKey; }
    const juce::File& folder() const { return sessionFolder; }
    // "guide.wav": the Guide's working copy.
    const juce::File& guide() const { return guideFile; }
    // "group.json": the record of an operation on several Dubs.
    const juce::File& groupRecord() const { return groupFile; }
    // Dub n; a number below 2 is Dub 1. A Dub beyond the session's (an older group's) is worked
    // out when asked for.
    SessionDubFiles dub (int dubNumber) const
    {
        const auto index = (size_t) (juce::jmax (1, dubNumber) - 1);
        return index < dubs.size() ? dubs[index] : dubIn (sessionFolder, dubNumber);
    }

private:
    static SessionDubFiles dubIn (const juce::File& sessionFolder, int dubNumber);

    juce::String sessionKey;
    juce::File sessionFolder, guideFile, groupFile;
    std::vector<SessionDubFiles> dubs;
};

// The headers of a session's working copies, read once and handed on: for the Guide and each
// Dub (Dub 1 first) its path, size, modification time and the audio facts of the same read. A
// value: any thread.
struct SessionAudio
{
    FileSignature guide;
    std::vector<FileSignature> dubs;

    // Dub n's read (below 2: Dub 1's); that of no file when the session has no such Dub.
    const FileSignature& dub (int dubNumber) const
    {
        static const FileSignature none;
        const auto index = (size_t) (juce::jmax (1, dubNumber) - 1);
        return index < dubs.size() ? dubs[index] : none;
    }
    static AudioFileInfo factsOf (const FileSignature& read)
    {
        AudioFileInfo info;
        info.sampleRate = read.sampleRate;
        info.bitDepth = read.bitDepth;
        info.channels = read.channels;
        info.frames = read.frames;
        return info;
    }
};

// The Guide and Dubs 1 to dubCount, each header read once (on the caller's thread).
SessionAudio readSessionAudio (const SessionFiles& files, int dubCount);
} // namespace vexmora::storage
