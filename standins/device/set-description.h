#pragma once

#include <juce_core/juce_core.h>

// The stand-in device's Live Set: a small JSON file that names the clips the user could pick,
// each with its audio file and where it sits in the Arrangement, so the device can send every
// session edit as Live's device would. One object belongs to one thread.
//
//   {
//     "sessionId": "s1", "sampleRate": 48000, "bitDepth": 24, "tempo": 120,
//     "projectPath": "/home/me/Song Project/Song.als",
//     "clips": [
//       { "name": "Lead", "track": "Lead Vox", "file": "lead.wav", "startBeats": 0, "lengthBeats": 16 },
//       { "name": "Double", "track": "Double", "file": "double.wav", "startBeats": 1, "lengthBeats": 14 }
//     ]
//   }
//
// "file" is relative to the description's folder or absolute. Every other member of a clip
// ("trackIndex", "warping", "stretched", "spanSeconds", "sampleStart", ...) is sent as written;
// "trackIndex" defaults to the clip's place in the list, "isArrangement" to true and
// "lifecycleId" to the device's own.
namespace device
{
class SetDescription
{
public:
    bool load (const juce::File& file, juce::String& error);
    bool isLoaded() const { return description.isObject(); }

    // The members of one session edit: "setGuide", "setDub", "addDub" take one clip name,
    // "addDubs" and "setDubs" one or more (comma-separated), "clearDub" an optional Dub number,
    // "clearGuide" and "clearDubs" nothing.
    bool editMembers (const juce::String& cmd, const juce::String& argument, const juce::String& lifecycleId, juce::String& members,
                      juce::String& error) const;

    // The clip at this track and start (within 0.01 beat) as Live shows it now, or void.
    juce::var clipAt (int trackIndex, double startBeats, const juce::String& lifecycleId) const;
    // Live replaced the clip's audio: the Set now names this file for it, and is saved.
    bool replaceClipFile (int trackIndex, double startBeats, const juce::String& path, juce::String& error);
    juce::String sessionId() const { return description["sessionId"].toString(); }
    juce::String projectPath() const { return description["projectPath"].toString(); }
    double tempo() const { return (double) description.getProperty ("tempo", 0.0); }

    // The members of "editSelectClip" for one clip (and of the EDIT commands that follow it):
    // the clip, the Set's tempo and rate, "editBridgeCount" (the Set's, default 1) and the clip's
    // "gainDisplay" (default "0.0 dB").
    bool editClipMembers (const juce::String& name, const juce::String& lifecycleId, juce::String& members,
                          juce::String& error) const;

    // Live replaced the clip: its "file" becomes the path, and the description file is rewritten.
    bool replaceClipFile (const juce::String& name, const juce::String& path, juce::String& error);

    // Live changed which file the clip plays (a Consolidate or its Undo): "file" becomes the
    // path, every other member stays, and the description file is rewritten.
    bool setClipFile (const juce::String& name, const juce::String& path, juce::String& error);
    // The Set's clips by name with their absolute files.
    juce::StringPairArray clipFiles() const;
    // What the pretend Live keeps with the Set ("fakeLive": its selection and Undo list), and
    // saving it together with the clips whose files Live changed (name -> path), in one write: a
    // reader of the file sees both changes or neither.
    juce::var liveState() const { return description["fakeLive"]; }
    bool setLiveState (const juce::var& state, const juce::StringPairArray& changedFiles, juce::String& error);
    juce::File folderOfSet() const { return folder; }
    juce::File descriptionFile() const { return setFile; }

    // Writes a Guide and three Dubs of sine tones at several rates, channel counts and bit
    // depths, starting at different beats, with "set.json" describing them.
    static bool writeDemo (const juce::File& folder, juce::String& error);

private:
    juce::var clipMembers (const juce::String& name, const juce::String& lifecycleId, juce::String& error) const;

    juce::var description;
    juce::File folder;
    juce::File setFile;
    int indexAt (int trackIndex, double startBeats) const;
};

// Whether the command takes clips or a Dub number as its argument.
bool editTakesArgument (const juce::String& cmd);
} // namespace device
