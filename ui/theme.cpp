/*
 * Keeps the active colour palette and the fonts, and tells registered listeners when the
 * appearance changes. One shared state holds the palette, the light flag and the listener list;
 * refreshThemePalette rewrites the first two from the system setting, and
 * notifyAppearanceListeners is a separate call to make after it. Colour helpers read the palette
 * when called, so components that store colours must be styled again after a change. Fonts are
 * resolved once, on first use, and do not depend on the theme.
 */
#include "ui/theme.h"

#include "ui/font-file-names.h"

#include "platform/bounded-file-read.h"
#include "platform/font-data.h"
#include "platform/system-theme.h"
#include "platform/thread-check.h"

#include <vector>

namespace vexmora::ui
{
namespace
{
using Entry = juce::Colour ThemePalette::*;

// The entries in their fixed order.
const Entry paletteEntries[ThemePalette::size] = {
    &ThemePalette::windowBackground, &ThemePalette::sidebarBackground, &ThemePalette::sidebarRaised,
    &ThemePalette::selectionBackground, &ThemePalette::buttonBackground, &ThemePalette::panelBackground,
    &ThemePalette::panelHeaderBackground, &ThemePalette::insetBackground, &ThemePalette::fieldBackground,
    &ThemePalette::hairline, &ThemePalette::outline, &ThemePalette::controlOutline, &ThemePalette::controlPressed,
    &ThemePalette::controlHover, &ThemePalette::textPrimary, &ThemePalette::textSecondary, &ThemePalette::textTertiary,
    &ThemePalette::textDisabled, &ThemePalette::accentText, &ThemePalette::accent, &ThemePalette::accentHover,
    &ThemePalette::accentPressed, &ThemePalette::focusRing, &ThemePalette::successText, &ThemePalette::successFill,
    &ThemePalette::successBorder, &ThemePalette::onSuccess, &ThemePalette::warningText, &ThemePalette::warningFill,
    &ThemePalette::warningBorder, &ThemePalette::errorText, &ThemePalette::errorFill, &ThemePalette::errorBorder,
    &ThemePalette::waveformAccent, &ThemePalette::waveformMuted
};

// Values and entries are matched by position alone: argb[0] becomes windowBackground, argb[14]
// textPrimary and argb[34] waveformMuted. A new or moved entry therefore needs the same change in
// paletteEntries and in both value tables, or every later colour shifts.
ThemePalette makePalette (const juce::uint32 (&argb)[ThemePalette::size])
{
    ThemePalette p;
    for (int i = 0; i < ThemePalette::size; ++i)
        p.*paletteEntries[i] = juce::Colour (argb[i]);
    return p;
}

// The palette is dark until the first refreshThemePalette. The listeners are plain pointers that
// are not owned, so a listener must be removed before it is destroyed.
struct ThemeState
{
    ThemePalette palette = ThemePalette::dark();
    bool light = false;
    std::vector<AppearanceListener*> listeners;
};

// A static inside the function is built on first use, so code that runs during static
// initialisation can call this too.
ThemeState& themeState()
{
    static ThemeState state;
    return state;
}

// Style names are spelled differently from font to font: "Demi Bold", "DemiBold" and "demibold"
// all count as equal here.
bool sameWithoutBlanks (juce::String a, juce::String b)
{
    return a.removeCharacters (" \t").equalsIgnoreCase (b.removeCharacters (" \t"));
}

// A preferred system family (when present) with a style for each weight.
bool findSystemFamily (FontFamilySet& set)
{
    const auto names = juce::Font::findAllTypefaceNames();
    // One list per weight slot, lightest first, each in order of preference. The two heavier slots
    // end with "Medium" so that a family without bold styles can still fill them.
    const juce::StringArray candidates[4] = { { "Regular", "Roman", "Book", "Plain" },
                                              { "Medium" },
                                              { "Demi Bold", "DemiBold", "Semibold", "Medium" },
                                              { "Bold", "Heavy", "Demi Bold", "Medium" } };
    for (const char* family : { "Avenir Next", "Avenir", "Futura PT", "Futura" })
    {
        if (! names.contains (family))
            continue;
        juce::StringArray styles;
        for (const auto& style : juce::Font::findAllTypefaceStyles (family))
            if (! (style.containsIgnoreCase ("Italic") || style.containsIgnoreCase ("Oblique") || style.containsIgnoreCase ("Condensed")))
                styles.add (style);
        juce::String found[4];
        for (int w = 0; w < 4; ++w)
            for (const auto& candidate : candidates[w])
            {
                // Candidates are the outer loop, so their order decides and not the order of the
                // installed styles. With "Medium" and "Demi Bold" installed, slot 2 takes "Demi
                // Bold" even if "Medium" is listed first.
                for (const auto& style : styles)
                    if (sameWithoutBlanks (style, candidate))
                    {
                        found[w] = style;
                        break;
                    }
                if (found[w].isNotEmpty())
                    break;
            }
        // The first two slots are required, because the medium style stands in below for a missing
        // heavier one. Nothing has been written to set yet, so a rejected family leaves no trace
        // for the next one or for the caller's fallback.
        if (found[0].isEmpty() || found[1].isEmpty())
            continue;
        set.family = family;
        set.styles[0] = found[0];
        set.styles[1] = found[1];
        set.styles[2] = found[2].isNotEmpty() ? found[2] : found[1];
        set.styles[3] = found[3].isNotEmpty() ? found[3] : found[1];
        return true;
    }
    return false;
}

// Tries three sources in turn: a preferred system family, the Inter font files, then the default
// sans serif. A source is taken only if it can supply the first two weights, except the last,
// which is accepted as it is.
FontFamilySet buildFontFamilySet()
{
    FontFamilySet set;
    if (findSystemFamily (set))
        return set;

    const char* stems[4] = { "Inter-Regular", "Inter-Medium", "Inter-SemiBold", "Inter-Bold" };
    juce::Typeface::Ptr faces[4];
    for (int w = 0; w < 4; ++w)
        faces[w] = loadInterTypeface (interFontFolders(), stems[w]);
    if (faces[0] != nullptr && faces[1] != nullptr)
    {
        set.fromInterFiles = true;
        set.family = faces[0]->getName();
        for (int w = 0; w < 4; ++w)
        {
            // Only the first two faces are certain to be loaded; a missing heavier one borrows the
            // medium face, so no slot is left null.
            set.typefaces[w] = faces[w] != nullptr ? faces[w] : faces[1];
            set.styles[w] = set.typefaces[w]->getStyle();
        }
        return set;
    }
    // Styles and typefaces stay empty here, which sends makeFont to its plain-font branch: all
    // weights then look the same.
    set.family = juce::Font::getDefaultSansSerifFontName();
    return set;
}
} // namespace

// An index outside 0 to size - 1 gives the default colour, transparent black, instead of reading
// past the table.
juce::Colour ThemePalette::at (int index) const
{
    return juce::isPositiveAndBelow (index, size) ? this->*paletteEntries[index] : juce::Colour();
}

// Each value is alpha, red, green and blue, in the order of paletteEntries. An alpha of 0x17 is 23
// of 255, about 9 percent, so those fills tint whatever lies beneath them.
ThemePalette ThemePalette::dark()
{
    static const juce::uint32 values[size] = {
        0xFF000000, 0xFF080808, 0xFF090909, 0xFF222222, 0xFF222222, 0xFF0C0C0C, 0xFF131313, 0xFF060606, 0xFF060606,
        0xFF282828, 0xFF383838, 0xFF707070, 0xFF2B2B2B, 0xFF222222, 0xFFEEEEEE, 0xFFADADAD, 0xFF909090, 0xFF666666,
        0xFF9AA2FF, 0xFF3D4BFF, 0xFF5260FF, 0xFF2F3BD6, 0xFF8C95FF, 0xFF00D2BE, 0x1700D2BE, 0x6B00D2BE, 0xFF04201D,
        0xFFF0B04A, 0x17F0B04A, 0x73F0B04A, 0xFFFF8389, 0x17FF8389, 0x73FF8389, 0xFF00D2BE, 0xFF565656
    };
    return makePalette (values);
}

ThemePalette ThemePalette::light()
{
    static const juce::uint32 values[size] = {
        0xFFF3F3F3, 0xFFFFFFFF, 0xFFE8E8E8, 0xFFEEEEEE, 0xFFEEEEEE, 0xFFFFFFFF, 0xFFF8F8F8, 0xFFF4F4F4, 0xFFF4F4F4,
        0xFFE3E3E3, 0xFFCFCFCF, 0xFF0A0A0A, 0xFFE2E2E2, 0xFFEEEEEE, 0xFF0A0A0A, 0xFF555555, 0xFF666666, 0xFF9A9A9A,
        0xFF0000FF, 0xFF0000FF, 0xFF0000CC, 0xFF0000A3, 0xFF0000FF, 0xFF00736A, 0x1A00D2BE, 0x6600736A, 0xFFFFFFFF,
        0xFF8A5C00, 0x24F0B04A, 0x738A5C00, 0xFFB4232C, 0x0FB4232C, 0x66B4232C, 0xFF00897D, 0xFFB3B3B3
    };
    return makePalette (values);
}

// The reference is to the shared palette, which refreshThemePalette overwrites in place: a held
// reference sees the new colours, while a copied colour stays old.
const ThemePalette& currentPalette()
{
    return themeState().palette;
}

// Updates the state only and tells no listener. Notify after this call, since listeners told
// earlier would still find the old palette.
void refreshThemePalette()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    auto& state = themeState();
    state.light = vexmora::platform::systemUsesLightTheme();
    state.palette = state.light ? ThemePalette::light() : ThemePalette::dark();
}

bool isLightThemeActive()
{
    return themeState().light;
}

void addAppearanceListener (AppearanceListener* listener)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    auto& listeners = themeState().listeners;
    // Null and repeated pointers are ignored, so a listener is told once per change and a single
    // removal is enough. Removing one that was never added does nothing.
    if (listener != nullptr && std::find (listeners.begin(), listeners.end(), listener) == listeners.end())
        listeners.push_back (listener);
}

void removeAppearanceListener (AppearanceListener* listener)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    auto& listeners = themeState().listeners;
    listeners.erase (std::remove (listeners.begin(), listeners.end(), listener), listeners.end());
}

void notifyAppearanceListeners()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // A listener may unregister (or another register) while it is told: walk a copy and skip
    // the ones that have gone.
    const auto listeners = themeState().listeners;
    for (auto* listener : listeners)
    {
        // The live list is read again on every turn. With A, B and C registered, if A removes B,
        // then B is skipped; its pointer is compared but never followed, so B may already be
        // destroyed. A listener that A adds waits for the next notification.
        const auto& now = themeState().listeners;
        if (std::find (now.begin(), now.end(), listener) != now.end())
            listener->appearanceChanged();
    }
}

const juce::Identifier& textRoleProperty()
{
    static const juce::Identifier id ("vexmoraTextRole");
    return id;
}

// Role 0 and any unknown number fall to the primary text colour.
juce::Colour textRoleColour (int role)
{
    const auto& p = currentPalette();
    switch (role)
    {
        case 1: return p.textSecondary;
        case 2: return p.textTertiary;
        case 3: return p.successText;
        case 4: return p.warningText;
        case 5: return p.errorText;
        case 6: return p.accentText;
        case 7: return p.textDisabled;
        default: return p.textPrimary;
    }
}

// The role is stored on the component beside the colour it gives now, so that applyTextRoles can
// work out the colour again from a later palette.
void setTextRole (juce::Component& component, int role)
{
    component.getProperties().set (textRoleProperty(), role);
    component.setColour (juce::Label::textColourId, textRoleColour (role));
    component.setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
}

void setTextRole (juce::Component& component, TextRole role)
{
    setTextRole (component, (int) role);
}

// Walks the whole tree below the component, but recolours only labels that carry a stored role; a
// label coloured in another way keeps its colour.
void applyTextRoles (juce::Component& component)
{
    if (dynamic_cast<juce::Label*> (&component) != nullptr && component.getProperties().contains (textRoleProperty()))
        component.setColour (juce::Label::textColourId, textRoleColour ((int) component.getProperties()[textRoleProperty()]));
    for (auto* child : component.getChildren())
        applyTextRoles (*child);
}

void reapplyTextRoles (juce::Component& component)
{
    applyTextRoles (component);
    component.repaint();
}

ChipColours chipTone (int tone)
{
    const auto& p = currentPalette();
    switch (tone)
    {
        case 0: return { p.successText, p.successFill, p.successBorder };
        case 1: return { p.warningText, p.warningFill, p.warningBorder };
        case 2: return { p.errorText, p.errorFill, p.errorBorder };
        default: return { p.textSecondary, juce::Colours::transparentBlack, p.outline };
    }
}

void styleTextEditor (juce::TextEditor& editor)
{
    const auto& p = currentPalette();
    editor.setColour (juce::TextEditor::backgroundColourId, p.fieldBackground);
    editor.setColour (juce::TextEditor::textColourId, p.textPrimary);
    editor.setColour (juce::TextEditor::outlineColourId, p.controlOutline);
    editor.setColour (juce::TextEditor::focusedOutlineColourId, p.focusRing);
    // A part-transparent highlight lets the field background show through behind selected text.
    editor.setColour (juce::TextEditor::highlightColourId, p.focusRing.withAlpha (0.28f));
    editor.setColour (juce::TextEditor::highlightedTextColourId, p.textPrimary);
    // Setting textColourId affects only text added afterwards, so text already in the editor has
    // to be recoloured here.
    editor.applyColourToAllText (p.textPrimary);
}

juce::Array<juce::File> interFontFolders()
{
    const auto programFolder = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
#if JUCE_WINDOWS
    // Installed beside the program, and nowhere else: a path of Debian's would name a folder of
    // whatever drive the program runs from.
    return { programFolder.getChildFile ("fonts") };
#else
    return { programFolder.getChildFile ("fonts"), juce::File ("/usr/share/fonts/opentype/inter"),
             juce::File ("/usr/share/fonts/truetype/inter") };
#endif
}

juce::Typeface::Ptr loadInterTypeface (const juce::Array<juce::File>& folders, const juce::String& fileStem)
{
    // Folder order comes before extension: a .ttf in the first folder wins over an .otf in the
    // second. A file that fails any check is passed over and the search goes on; null means that
    // no file would do.
    for (const auto& folder : folders)
        for (const char* extension : { ".otf", ".ttf" })
        {
            // A regular file within the bound, and a font, only: the folder is the user's to change.
            // Its names are its own, which the typeface does not take from it everywhere.
            juce::MemoryBlock data;
            FontFileNames names;
            // The checks run left to right and stop at the first failure, so a typeface is created
            // only from bytes that were read within the limit, gave their names and passed the
            // opening test.
            if (vexmora::platform::readRegularFile (folder.getChildFile (fileStem + extension), maxFontFileBytes, data)
                    == vexmora::platform::FileReadOutcome::read
                && readFontFileNames (data.getData(), data.getSize(), names)
                && vexmora::platform::fontDataOpens (data.getData(), data.getSize()))
                if (auto face = juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize()))
                    return withFontFileNames (face, names);
        }
    return nullptr;
}

// Built on the first call and kept until the program ends, so fonts installed later are not
// noticed.
const FontFamilySet& fontFamilySet()
{
    static const FontFamilySet set = buildFontFamilySet();
    return set;
}

juce::Font makeFont (float height, Weight weight, float tracking)
{
    const auto& set = fontFamilySet();
    // The weight indexes arrays of four, so a value outside 0 to 3 is clamped to the nearest slot.
    const int w = juce::jlimit (0, 3, (int) weight);
    // JUCE 7 has no font options: a font made from the loaded typeface keeps it, so the family
    // is found without being installed where the system looks for fonts.
    juce::Font font = set.typefaces[w] != nullptr ? juce::Font (set.typefaces[w])
                                                  : (set.styles[w].isNotEmpty() ? juce::Font (set.family, set.styles[w], height)
                                                                                : juce::Font (set.family, height, juce::Font::plain));
    // A font made from a typeface is given no height above, so the height is set here for all
    // three branches.
    font.setHeight (height);
    if (tracking != 0.0f)
        font.setExtraKerningFactor (tracking);
    return font;
}

// Tracking is a share of the font height, not a distance: -0.015 at height 26 draws letters about
// 0.39 closer, and 0.12 at height 11 spreads them by about 1.3.
juce::Font pageTitleFont() { return makeFont (26.0f, Weight::bold, -0.015f); }
juce::Font windowTitleFont() { return makeFont (17.0f, Weight::bold, -0.01f); }
juce::Font headingFont() { return makeFont (17.0f, Weight::semibold); }
juce::Font bannerTitleFont() { return makeFont (15.0f, Weight::semibold); }
juce::Font emphasisFont() { return makeFont (14.0f, Weight::semibold); }
juce::Font textFont() { return makeFont (14.0f, Weight::regular); }
juce::Font smallEmphasisFont() { return makeFont (13.0f, Weight::semibold); }
juce::Font bodyFont() { return makeFont (13.0f, Weight::regular); }
juce::Font labelFont() { return makeFont (12.0f, Weight::semibold); }
juce::Font captionFont() { return makeFont (11.0f, Weight::bold, 0.12f); }

// Bypasses fontFamilySet, so the chosen family and its fallbacks have no effect on this font.
juce::Font monospacedFont()
{
    return juce::Font (juce::Font::getDefaultMonospacedFontName(), 12.0f, juce::Font::plain);
}

float textWidth (const juce::Font& font, const juce::String& text)
{
    return font.getStringWidthFloat (text);
}
} // namespace vexmora::ui
