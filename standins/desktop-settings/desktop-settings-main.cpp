// Owns a display's desktop settings (the XSETTINGS selection) and names a theme there, as a
// desktop's settings manager does, until the display ends.
//
// Why: without such a manager JUCE learns the theme by starting `gsettings` (once per JUCE in a
// process: the program's own and each plug-in's), and its child allocates between fork and exec.
// In a sanitized build, a fork taken while another thread holds the sanitizer's allocator lock
// leaves that child spinning for ever before exec, holding the program's ports. Test displays
// (Xvfb) get this stand-in, so JUCE reads the theme from the display instead.
//
//   vexmora-desktop-settings [theme]     returns once the settings are owned; a copy of it stays
//                                        behind and ends with the display.
#include <X11/Xlib.h>

#include <cstdint>
#include <fcntl.h>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace
{
void put32 (std::string& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back ((char) ((value >> (8 * i)) & 0xff)); // least significant byte first, as the header says
}

void putPadded (std::string& out, const std::string& text)
{
    out += text;
    out.append ((4 - text.size() % 4) % 4, '\0');
}

// One string setting, in the XSETTINGS layout.
std::string settingsWithTheme (const std::string& theme)
{
    const std::string name = "Net/ThemeName";
    std::string out;
    out.push_back ((char) LSBFirst);
    out.append (3, '\0');
    put32 (out, 0);    // serial
    put32 (out, 1);    // one setting
    out.push_back (1); // a string
    out.push_back (0);
    out.push_back ((char) (name.size() & 0xff));
    out.push_back ((char) (name.size() >> 8));
    putPadded (out, name);
    put32 (out, 0); // last change
    put32 (out, (std::uint32_t) theme.size());
    putPadded (out, theme);
    return out;
}

int endWithTheDisplay (Display*) { _exit (0); }
} // namespace

int main (int argc, char** argv)
{
    const std::string theme = argc > 1 ? argv[1] : "Adwaita";
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
    {
        std::fprintf (stderr, "vexmora-desktop-settings: cannot open the display\n");
        return 1;
    }
    const Atom selection = XInternAtom (display, "_XSETTINGS_S0", False);
    if (XGetSelectionOwner (display, selection) != None)
        return 0; // the display has a settings manager already

    const Atom settingsAtom = XInternAtom (display, "_XSETTINGS_SETTINGS", False);
    const Window window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1, 1, 0, 0, 0);
    const auto settings = settingsWithTheme (theme);
    XChangeProperty (display, window, settingsAtom, settingsAtom, 8, PropModeReplace,
                     reinterpret_cast<const unsigned char*> (settings.data()), (int) settings.size());
    XSetSelectionOwner (display, selection, window, CurrentTime);
    XSync (display, False);
    if (XGetSelectionOwner (display, selection) != window)
    {
        std::fprintf (stderr, "vexmora-desktop-settings: could not own the display's settings\n");
        return 1;
    }

    // The caller goes on once the settings are owned; the owner stays until the display ends.
    const pid_t child = fork();
    if (child < 0)
    {
        std::perror ("vexmora-desktop-settings: fork");
        return 1;
    }
    if (child > 0)
        _exit (0); // without closing the connection the owner shares
    // Nothing of the caller's held: a caller reading this program's output would wait for ever.
    setsid();
    if (const int nothing = open ("/dev/null", O_RDWR); nothing >= 0)
        for (int stream = 0; stream < 3; ++stream)
            dup2 (nothing, stream);
    if (chdir ("/") != 0)
        std::perror ("vexmora-desktop-settings: chdir");
    XSetIOErrorHandler (endWithTheDisplay);
    for (;;)
    {
        XEvent event;
        XNextEvent (display, &event);
    }
}
