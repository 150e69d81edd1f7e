/*
 * Copies the device file lying beside the executable into the User Library and records the
 * executable's path in the program's folder in Music. The overload without arguments finds the
 * real folders and words a note about the library; the other does the work on whatever folders it
 * is given. The outcome carries a flag and one line of text for the user, and failures are
 * reported there.
 */
#include "shell/device-installer.h"

#include "platform/live-preferences.h"
#include "platform/user-folders.h"
#include "core/json-text.h"
#include "storage/storage-layout.h"

namespace vexmora::shell
{
// Stores the full path as the file's whole content, replacing an earlier one. The folder must
// exist already; installDevice creates it first.
bool writeHelperAppFile (const juce::File& folder, const juce::File& executable)
{
    return core::json::replaceFileAtomically (folder.getChildFile ("helper-app.txt"), executable.getFullPathName());
}

DeviceInstallOutcome installDevice (const juce::File& executable, const juce::File& userLibrary, const juce::File& musicFolder,
                                    const juce::String& libraryNote)
{
    DeviceInstallOutcome outcome;
    // Looked up beside the executable, not in the working directory. When it is missing, the
    // return below comes before anything is written, the helper file included.
    auto device = executable.getSiblingFile ("Vexmora.amxd");
    if (! device.existsAsFile())
    {
        outcome.line = "Vexmora.amxd was not installed: there is no Vexmora.amxd beside " + executable.getFullPathName() + ".";
        return outcome;
    }

    // Presets/Audio Effects/Max Audio Effect is the User Library's place for Max audio effects.
    // Missing folders on the way are created with it.
    auto target = userLibrary.getChildFile ("Presets").getChildFile ("Audio Effects").getChildFile ("Max Audio Effect");
    if (target.createDirectory().wasOk())
    {
        juce::MemoryBlock bytes;
        juce::String error;
        // The write is tried only after the whole device has been read. If reading fails, error
        // stays empty and the line ends with a plain full stop instead of a reason in brackets.
        outcome.installed = device.loadFileAsData (bytes)
                            && core::json::replaceFileAtomically (target.getChildFile ("Vexmora.amxd"), bytes.getData(), bytes.getSize(), &error);
        outcome.line = outcome.installed ? "Installed Vexmora.amxd in " + target.getFullPathName() + "."
                                         : "Vexmora.amxd was not installed: it could not be written to " + target.getFullPathName()
                                               + (error.isNotEmpty() ? " (" + error + ")." : juce::String ("."));
    }
    else
    {
        outcome.line = "Vexmora.amxd was not installed: the folder " + target.getFullPathName() + " could not be created.";
    }
    // Added after success and failure alike, so the line may read "Installed Vexmora.amxd in ... .
    // No Live preferences were found in ...".
    if (libraryNote.isNotEmpty())
        outcome.line << " " << libraryNote;

    // Done even when the copy above failed. The outcome speaks of the device only, so a failure
    // here does not change it.
    auto folder = storage::storageRootIn (musicFolder); // the program's folder in Music, as the storage root
    if (folder.createDirectory().wasOk())
        writeHelperAppFile (folder, executable);

    return outcome;
}

DeviceInstallOutcome installDevice()
{
    namespace platform = vexmora::platform;
    const auto documents = platform::userDocumentsFolder();
    const auto root = platform::abletonPreferencesRoot();
    const auto candidates = platform::findLibraryCfgFiles (root);

    // Say when the default folder was taken, and why: it may not be the library Live shows.
    juce::String note;
    // The library is settled here; the branches below only choose the note. No candidates gives
    // the first note, a picked file that yields no library gives the second, and a negative pick
    // or a usable library leaves the note empty.
    auto library = platform::findUserLibrary (root, documents);
    if (candidates.empty())
        note = "No Live preferences were found in " + root.getFullPathName() + ", so the default User Library was used.";
    else if (const auto picked = platform::pickLibraryCfg (candidates);
             picked >= 0 && platform::userLibraryFromLibraryCfg (platform::readLibraryCfgText (candidates[(size_t) picked].libraryCfg)) == juce::File())
        note = candidates[(size_t) picked].libraryCfg.getFullPathName()
               + " names no usable User Library (unreadable, incomplete, or a name outside its folder), so the default User Library was used.";

    return installDevice (juce::File::getSpecialLocation (juce::File::currentExecutableFile), library,
                          vexmora::platform::userMusicFolder(), note);
}
} // namespace vexmora::shell
