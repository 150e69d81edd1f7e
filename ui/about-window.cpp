/*
 * Each window keeps its content as a member and lends it to JUCE: construction hands the body
 * over, sizes the window and registers for theme changes, and destruction unregisters and takes
 * the body out again. A theme change arrives at appearanceChanged, which recolours the window and
 * calls the body's restyle; texts, fonts and the first size are set in the Content constructors.
 * Escape and the close button share closeButtonPressed, which hides the About window but leaves
 * the Diagnostics window to onClose.
 */
#include "ui/about-window.h"

#include "platform/thread-check.h"
#include "ui/brand.h"
#include "ui/help-pages.h"
#include "ui/models/product-info.h"
#include "ui/theme.h"

namespace vexmora::ui
{
AboutWindow::Content::Content()
{
    name.setText ("Vexmora", juce::dontSendNotification);
    name.setFont (windowTitleFont());
    version.setText ("Version " + productVersion(), juce::dontSendNotification);
    version.setFont (textFont());
    help.setButtonText ("Compatibility & help");
    help.setURL (juce::URL (productWebsite() + "/align"));
    support.setButtonText (supportEmailAddress());
    support.setURL (juce::URL ("mailto:" + supportEmailAddress()));
    // The middle dot is two UTF-8 bytes, which juce::String's plain constructor, meant for ASCII,
    // would not read as one character.
    footer.setText (juce::String::fromUTF8 ("Made by Vexmora \xc2\xb7 Vocal tools for Ableton Live"), juce::dontSendNotification);
    footer.setFont (bodyFont());
    // Tab and Shift+Tab go between the two links.
    setFocusContainerType (juce::Component::FocusContainerType::keyboardFocusContainer);
    for (auto* label : { &name, &version, &footer })
        label->setMinimumHorizontalScale (1.0f);
    restyle();
    for (auto* c : std::initializer_list<juce::Component*> { &image, &name, &version, &help, &support, &footer })
        addAndMakeVisible (*c);
    // Sizing comes last: it runs resized(), and the window takes its own size from this one.
    setSize (460, 230);
}

void AboutWindow::Content::restyle()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    const auto& p = currentPalette();
    name.setColour (juce::Label::textColourId, p.textPrimary);
    version.setColour (juce::Label::textColourId, p.textSecondary);
    footer.setColour (juce::Label::textColourId, p.textSecondary);
    for (auto* link : { &help, &support })
        styleLink (*link, juce::Justification::horizontallyCentred);
    // The icon is made at 176, twice the 88 it gets in resized(), which keeps it sharp on
    // high-density screens.
    image.setImage (makeAppIcon (176), juce::RectanglePlacement::centred);
    repaint();
}

void AboutWindow::Content::paint (juce::Graphics& g)
{
    const auto& p = currentPalette();
    g.fillAll (p.windowBackground);
    g.setColour (p.hairline);
    g.drawRect (getLocalBounds(), 1);
}

// Children paint after paint(), so a ring drawn there could be covered by the links.
void AboutWindow::Content::paintOverChildren (juce::Graphics& g)
{
    for (auto* link : { &help, &support })
    {
        if (link->hasKeyboardFocus (false))
        {
            g.setColour (currentPalette().focusRing);
            // Inside the link's own area, which it repaints as its focus changes.
            g.drawRoundedRectangle (link->getBounds().toFloat().reduced (1.0f), 3.0f, 2.0f);
        }
    }
}

// At 460 by 230 the icon column runs from x 16 to 120 and the text column starts at 132, 312 wide.
// The rows end at y 124 and the footer, placed from the bottom, starts at 194. The column does not
// reserve the footer's height, so added rows have 70 to use before they overlap it.
void AboutWindow::Content::resized()
{
    auto inner = getLocalBounds().reduced (16);
    auto iconColumn = inner.removeFromLeft (juce::jmin (104, inner.getWidth()));
    image.setBounds (iconColumn.withSizeKeepingCentre (88, 88));
    inner.removeFromLeft (juce::jmin (12, inner.getWidth()));
    footer.setBounds (inner.getX(), inner.getBottom() - 20, inner.getWidth(), 20);
    auto column = inner;
    // The null entry is a spacer of 8 between the version and the links.
    for (auto [c, h] : { std::pair<juce::Component*, int> { &name, 28 }, { &version, 24 }, { nullptr, 8 }, { &help, 24 }, { &support, 24 } })
    {
        auto slot = column.removeFromTop (juce::jmin (h, column.getHeight()));
        if (c != nullptr)
            c->setBounds (slot);
    }
}

AboutWindow::AboutWindow (bool onDesktop)
    : juce::DocumentWindow ("Vexmora", currentPalette().windowBackground, juce::DocumentWindow::closeButton, onDesktop)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    setUsingNativeTitleBar (true);
    setResizable (false, false);
    // The body is a member, so JUCE must not own and delete it; true fits the window to the body's
    // size.
    setContentNonOwned (&body, true);
    centreWithSize (body.getWidth(), body.getHeight());
    addAppearanceListener (this);
}

void AboutWindow::appearanceChanged()
{
    setBackgroundColour (currentPalette().windowBackground);
    body.restyle();
}

AboutWindow::AboutWindow (const juce::String&, const juce::String&) : AboutWindow() {}

// The body is destroyed before the base window, so it is taken out while both still exist.
AboutWindow::~AboutWindow()
{
    removeAppearanceListener (this);
    clearContentComponent();
}

void AboutWindow::closeButtonPressed()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    setVisible (false);
}

bool AboutWindow::keyPressed (const juce::KeyPress& key)
{
    if (key.isKeyCode (juce::KeyPress::escapeKey))
    {
        closeButtonPressed();
        return true;
    }
    return juce::DocumentWindow::keyPressed (key);
}

// JUCE can give focus only to a component that is showing, hence the check.
void AboutWindow::focusGained (FocusChangeType)
{
    if (body.isShowing())
        body.help.grabKeyboardFocus();
}

//==============================================================================
DiagnosticsWindow::Content::Content()
{
    editor.setMultiLine (true, true);
    editor.setReadOnly (true);
    editor.setCaretVisible (false);
    editor.setScrollbarsShown (true);
    editor.setFont (monospacedFont());
    // Escape goes on to the window, which closes.
    editor.setEscapeAndReturnKeysConsumed (false);
    close.setSmall (true);
    // Tab goes between the text and the Close button.
    setFocusContainerType (juce::Component::FocusContainerType::keyboardFocusContainer);
    restyle();
    addAndMakeVisible (editor);
    addAndMakeVisible (close);
    setSize (620, 460);
}

void DiagnosticsWindow::Content::restyle()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    const auto& p = currentPalette();
    editor.setColour (juce::TextEditor::backgroundColourId, p.windowBackground);
    editor.setColour (juce::TextEditor::textColourId, p.textSecondary);
    editor.setColour (juce::TextEditor::outlineColourId, p.controlOutline);
    // textColourId applies to text inserted later; what the editor already holds keeps its colour
    // until this call.
    editor.applyColourToAllText (p.textSecondary);
    repaint();
}

void DiagnosticsWindow::Content::paint (juce::Graphics& g)
{
    g.fillAll (currentPalette().windowBackground);
}

void DiagnosticsWindow::Content::resized()
{
    auto area = getLocalBounds().reduced (8);
    auto buttons = area.removeFromBottom (close.getPreferredHeight());
    close.setBounds (buttons.removeFromRight (juce::jmax (close.getIdealWidth(), 96)));
    area.removeFromBottom (8);
    editor.setBounds (area);
}

DiagnosticsWindow::DiagnosticsWindow (bool onDesktop)
    : juce::DocumentWindow ("Vexmora - Diagnostics", currentPalette().windowBackground, juce::DocumentWindow::closeButton, onDesktop)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    setUsingNativeTitleBar (true);
    setResizable (true, false);
    setContentNonOwned (&body, true);
    centreWithSize (620, 460);
    addAppearanceListener (this);
    // The button sits in the body, so the captured pointer lasts as long as the button does.
    body.close.onClick = [this] { closeButtonPressed(); };
}

void DiagnosticsWindow::appearanceChanged()
{
    setBackgroundColour (currentPalette().windowBackground);
    body.restyle();
}

DiagnosticsWindow::~DiagnosticsWindow()
{
    removeAppearanceListener (this);
    clearContentComponent();
}

// The text is replaced whole without a change message, and moving the hidden caret scrolls to the
// last lines.
void DiagnosticsWindow::setText (const juce::String& text)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    body.editor.setText (text, false);
    body.editor.moveCaretToEnd();
}

// With no onClose set this does nothing and the window stays open.
void DiagnosticsWindow::closeButtonPressed()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // The owner may delete this window from onClose: run a copy, so the function being run
    // is not the member that goes with the window, and touch nothing after it.
    if (auto callback = onClose)
        callback();
}

bool DiagnosticsWindow::keyPressed (const juce::KeyPress& key)
{
    if (key.isKeyCode (juce::KeyPress::escapeKey))
    {
        closeButtonPressed(); // may delete this window: nothing of it is touched afterwards
        return true;
    }
    return juce::DocumentWindow::keyPressed (key);
}
} // namespace vexmora::ui
