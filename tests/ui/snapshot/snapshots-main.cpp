#include "platform/window-system-errors.h"
#include "snapshot/snapshot-catalog.h"
#include "ui/brand.h"

#include <cstdio>

// Renders every page and window of Vexmora in the dark and the light theme to PNG files, and
// lists what does not fit. Usage: vexmora-ui-snapshots [output folder]; exits 1 on a misfit.
// vexmora-ui-snapshots --app-icon FILE writes the Windows programs' icon file instead (the
// repository keeps it as resources/vexmora.ico; a test checks it is the mark the program draws).
int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    if (argc == 3 && juce::String (argv[1]) == "--app-icon")
    {
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]);
        const auto icon = vexmora::ui::makeAppIconFile();
        if (! file.replaceWithData (icon.getData(), icon.getSize()))
        {
            std::fprintf (stderr, "Cannot write %s\n", file.getFullPathName().toRawUTF8());
            return 2;
        }
        std::printf ("%s: %d bytes\n", file.getFullPathName().toRawUTF8(), (int) icon.getSize());
        return 0;
    }
    // The dialogs are windows of their own; without a window manager Xlib's default handler
    // would end the program on a property the server does not know.
    vexmora::platform::keepWindowSystemErrorsNonFatal();
    const auto folder = argc > 1 ? juce::File::getCurrentWorkingDirectory().getChildFile (argv[1])
                                 : juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getChildFile ("ui-snapshots");
    if (! folder.createDirectory())
    {
        std::fprintf (stderr, "Cannot create %s\n", folder.getFullPathName().toRawUTF8());
        return 2;
    }
    vexmora::ui::AbletonLookAndFeel lookAndFeel;
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    int misfits = 0, written = 0;
    for (bool light : { false, true })
    {
        vexmora::snapshots::setTheme (lookAndFeel, light);
        for (const auto& shot : vexmora::snapshots::renderAll (light))
        {
            const auto file = folder.getChildFile (shot.name + ".png");
            file.deleteFile();
            juce::FileOutputStream out (file);
            juce::PNGImageFormat png;
            if (! out.openedOk() || ! png.writeImageToStream (shot.image, out))
            {
                std::fprintf (stderr, "Cannot write %s\n", file.getFullPathName().toRawUTF8());
                return 2;
            }
            ++written;
            for (const auto& problem : shot.problems)
            {
                std::printf ("%s: %s\n", shot.name.toRawUTF8(), problem.toRawUTF8());
                ++misfits;
            }
        }
    }
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    std::printf ("%d pictures in %s, %d misfits\n", written, folder.getFullPathName().toRawUTF8(), misfits);
    return misfits == 0 ? 0 : 1;
}
