#include "shell/device-installer.h"

#include "platform/live-preferences.h"
#include "core/json-text.h"
#include "storage/storage-layout.h"

bool writeHelperAppFile (const juce::File& folder, const juce::File& executable)
{
    return vexmora::json::replaceFileAtomically (folder.getChildFile ("helper-app.txt"), executable.getFullPathName());
}

bool installDevice (const juce::File& executable, const juce::File& userLibrary, const juce::File& musicFolder)
{
    auto device = executable.getSiblingFile ("Vexmora.amxd");
    if (! device.existsAsFile())
        return false;

    auto target = userLibrary.getChildFile ("Presets").getChildFile ("Audio Effects").getChildFile ("Max Audio Effect");
    bool copied = false;
    if (target.createDirectory().wasOk())
    {
        juce::MemoryBlock bytes;
        copied = device.loadFileAsData (bytes)
              && vexmora::json::replaceFileAtomically (target.getChildFile ("Vexmora.amxd"), bytes.getData(), bytes.getSize());
    }

    auto folder = storageRootIn (musicFolder); // the program's folder in Music, as the storage root
    if (folder.createDirectory().wasOk())
        writeHelperAppFile (folder, executable);

    return copied;
}

bool installDevice()
{
    return installDevice (juce::File::getSpecialLocation (juce::File::currentExecutableFile),
                          vexmora::platform::findUserLibrary(),
                          juce::File::getSpecialLocation (juce::File::userMusicDirectory));
}
