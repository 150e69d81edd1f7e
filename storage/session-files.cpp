#include "storage/session-files.h"

#include "platform/durable-file.h"
#include "storage/storage-layout.h"

namespace vexmora::storage
{
SessionFiles::SessionFiles (const juce::File& folderToUse, const juce::String& key)
    : sessionKey (key), sessionFolder (folderToUse), guideFile (folderToUse.getChildFile ("guide.wav")),
      groupFile (folderToUse.getChildFile ("group.json"))
{
}

SessionDubFiles SessionFiles::dub (int dubNumber) const
{
    SessionDubFiles files;
    files.folder = StorageLayout::dubFolderIn (sessionFolder, dubNumber);
    files.working = files.folder.getChildFile ("dub.wav");
    files.record = files.folder.getChildFile ("recovery.json");
    return files;
}

const FileSignature& SessionAudio::dub (int dubNumber) const
{
    static const FileSignature none;
    const int index = juce::jmax (1, dubNumber) - 1;
    return index < (int) dubs.size() ? dubs[(size_t) index] : none;
}

AudioFileInfo SessionAudio::factsOf (const FileSignature& read)
{
    AudioFileInfo info;
    info.sampleRate = read.sampleRate;
    info.bitDepth = read.bitDepth;
    info.channels = read.channels;
    info.frames = read.frames;
    return info;
}

SessionAudio readSessionAudio (const SessionFiles& files, int dubCount)
{
    SessionAudio audio;
    audio.guide = readAudioFileInfo (files.guide());
    for (int n = 1; n <= juce::jmax (1, dubCount); ++n)
        audio.dubs.push_back (captureFileSignature (files.dub (n).working));
    return audio;
}

bool isUnchangedSinceRead (const juce::File& file, const FileSignature& read)
{
    return read.size > 0 && file.getFullPathName() == read.path && file.existsAsFile() && file.getSize() == read.size
           && vexmora::platform::modificationTimeMs (file) == read.modifiedMilliseconds;
}
} // namespace vexmora::storage
