#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vexmora::ui
{
// The program's look and feel: JUCE's standard controls painted from the current palette in
// the program's type scale. It follows the system's dark mode and tells the appearance
// listeners after every change.
// Threads: message thread only, like the components it paints.
class AbletonLookAndFeel : public juce::LookAndFeel_V4,
                           private juce::DarkModeSettingListener
{
public:
    AbletonLookAndFeel();
    ~AbletonLookAndFeel() override;

    // Sets JUCE's colour ids from the current palette.
    void applyPalette();
    // The system's theme changed (or may have): new palette, colours, listeners told.
    void darkModeSettingChanged() override;

    void drawScrollbar (juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height, bool isScrollbarVertical,
                        int thumbStartPosition, int thumbSize, bool isMouseOver, bool isMouseDown) override;
    int getDefaultScrollbarWidth() override { return 10; }
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                            bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                            const juce::String& shortcutKeyText, const juce::Drawable* icon,
                            const juce::Colour* textColour) override;
    juce::Font getPopupMenuFont() override;
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY, int buttonW,
                       int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;
    // Top-left labels wrap word by word, exactly as the pages measure them; others as JUCE's.
    void drawLabel (juce::Graphics&, juce::Label&) override;
    // The program's dialogs (ui::QuestionDialog): panel colours, the banner's marks, the type scale.
    void drawAlertBox (juce::Graphics&, juce::AlertWindow&, const juce::Rectangle<int>& textArea, juce::TextLayout&) override;
    int getAlertWindowButtonHeight() override;
    juce::Font getAlertWindowTitleFont() override;
    juce::Font getAlertWindowMessageFont() override;
    juce::Font getAlertWindowFont() override;
    // Fonts asked for by the family name of the loaded Inter files get those typefaces.
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;
};
} // namespace vexmora::ui
