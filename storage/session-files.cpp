/*
 * Turns a session folder into the paths of its Guide, group record and Dubs, then reads the audio
 * headers of those files in the same Dub order.
 */
#include "storage/session-files.h"

#include "storage/storage-layout.h"

namespace vexmora::storage
{
SessionFiles::SessionFiles (const juce::File& folderToUse, const juce::String& key, int dubCount)
    : sessionKey (key), sessionFolder (folderToUse), guideFile (folderToUse.getChildFile ("guide.wav")),
      groupFile (folderToUse.getChildFile ("group.json"))
{
    // Dub n has to land at index n - 1, where SessionFiles::dub looks it up; a count of 0 still
    // yields Dub 1.
    for (int n = 1; n <= juce::jmax (1, dubCount); ++n)
        dubs.push_back (dubIn (sessionFolder, n));
}

SessionDubFiles SessionFiles::dubIn (const juce::File& sessionFolder, int dubNumber)
{
    SessionDubFiles files;
    files.folder = StorageLayout::dubFolderIn (sessionFolder, dubNumber);
    files.working = files.folder.getChildFile ("dub.wav");
    files.record = files.folder.getChildFile ("recovery.json");
    return files;
}

SessionAudio readSessionAudio (const SessionFiles& files, int dubCount)
{
    SessionAudio audio;
    audio.guide = captureFileSignature (files.guide());
    for (int n = 1; n <= juce::jmax (1, dubCount); ++n)
        audio.dubs.push_back (captureFileSignature (files.dub (n).working));
    return audio;
}
} // namespace vexmora::storage
