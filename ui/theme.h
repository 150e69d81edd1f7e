#pragma once

#include "ui/models/view-models.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The program's appearance: the palette in a dark and a light variant, the listeners told when
// it changes, the type scale on the Inter typeface, the text roles that colour labels by
// meaning and the chip tones of badges, banners and sidebar dots.
//
// Threads: palette, listeners and text roles belong to the message thread. The font family set
// is built once under thread-safe first-use initialisation, so the fonts may be made anywhere.
namespace vexmora::ui
{
struct ThemePalette
{
    juce::Colour windowBackground, sidebarBackground, sidebarRaised, selectionBackground, buttonBackground,
        panelBackground, panelHeaderBackground, insetBackground, fieldBackground, hairline, outline, controlOutline,
        controlPressed, controlHover, textPrimary, textSecondary, textTertiary, textDisabled, accentText, accent,
        accentHover, accentPressed, focusRing, successText, successFill, successBorder, onSuccess, warningText,
        warningFill, warningBorder, errorText, errorFill, errorBorder, waveformAccent, waveformMuted;

    static constexpr int size = 35;

    // Entry by its number in the fixed order (0 window background ... 34 muted waveform).
    juce::Colour at (int index) const;

    static ThemePalette dark();
    static ThemePalette light();
};

class AppearanceListener
{
public:
    virtual ~AppearanceListener() = default;
    virtual void appearanceChanged() = 0;
};

const ThemePalette& currentPalette();
// Chooses the dark or light palette from the system's theme.
void refreshThemePalette();
bool isLightThemeActive();
void addAppearanceListener (AppearanceListener* listener);
void removeAppearanceListener (AppearanceListener* listener);
// Tells every registered listener, in registration order, that the palette changed.
void notifyAppearanceListeners();

enum class TextRole : int
{
    primary = 0,
    secondary = 1,
    tertiary = 2,
    success = 3,
    warning = 4,
    error = 5,
    accent = 6,
    disabled = 7
};

const juce::Identifier& textRoleProperty();
juce::Colour textRoleColour (int role);
void setTextRole (juce::Component& component, TextRole role);
void setTextRole (juce::Component& component, int role);
void applyTextRoles (juce::Component& component);
void reapplyTextRoles (juce::Component& component);

struct ChipColours
{
    juce::Colour text, fill, border;
};
ChipColours chipTone (int tone);
inline ChipColours chipTone (Tone tone) { return chipTone ((int) tone); }

void styleTextEditor (juce::TextEditor& editor);

// Font weights of the type scale.
enum class Weight : int
{
    regular = 0,
    medium = 1,
    semibold = 2,
    bold = 3
};

struct FontFamilySet
{
    juce::String family;
    juce::String styles[4];
    juce::Typeface::Ptr typefaces[4]; // set when the family was loaded from font files
    bool fromInterFiles = false;
};

// Built once per process: a preferred system family, else Inter read from its font files,
// else the system's default sans-serif family.
const FontFamilySet& fontFamilySet();
// Where Inter's files are looked for, in order: the fonts folder beside the program (the build
// and the installer put them there), then, on Linux, Debian's fonts-inter folders.
juce::Array<juce::File> interFontFolders();
// One style of Inter (a file stem such as "Inter-Bold", as .otf or .ttf) from the first of the
// folders that holds it as a regular file of at most maxFontFileBytes that is a font; null when
// none does.
constexpr size_t maxFontFileBytes = 4 << 20;
juce::Typeface::Ptr loadInterTypeface (const juce::Array<juce::File>& folders, const juce::String& fileStem);

juce::Font makeFont (float height, Weight weight, float tracking = 0.0f);
juce::Font pageTitleFont();
juce::Font windowTitleFont();
juce::Font headingFont();
juce::Font bannerTitleFont();
juce::Font emphasisFont();
juce::Font textFont();
juce::Font smallEmphasisFont();
juce::Font bodyFont();
juce::Font labelFont();
juce::Font captionFont();
juce::Font monospacedFont();

// Width of one line of text in a font, in pixels.
float textWidth (const juce::Font& font, const juce::String& text);
} // namespace vexmora::ui
