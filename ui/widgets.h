#pragma once

#include "ui/models/view-models.h"
#include "ui/theme.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

// The program's own widgets: the button with its busy state, the status chip, the message
// banner, the bordered panel, the step tracker and the slot that holds a text editor only while
// the window shows. Colours and fonts come from ui/theme.h.
// Threads: message thread only; outward events are std::function members that do nothing
// while unset.
namespace vexmora::ui
{
// Height of a label's text wrapped at a width (0 for an empty text or no room).
int textHeightForWidth (const juce::Label& label, const juce::String& text, int width);
int labelHeightForWidth (const juce::Label& label, int width);
// A one-line label that takes no mouse clicks.
void styleLineLabel (juce::Label& label, const juce::Font& font, TextRole role,
                     juce::Justification justification = juce::Justification::centredLeft);
// Width a one-line label needs for its text, with its borders and 2 px to spare.
int labelTextWidth (const juce::Label& label);

class AbletonButton : public juce::Button,
                      private juce::Timer
{
public:
    enum Style
    {
        primary = 0,
        secondary = 1,
        link = 3
    };

    AbletonButton (const juce::String& text = {}, int style = secondary);

    void setStyle (int newStyle);
    int getStyle() const { return style; }
    void setSmall (bool shouldBeSmall);
    bool isSmall() const { return small; }
    void setBusy (bool shouldBeBusy, const juce::String& busyText = {});
    bool isBusy() const { return busy; }
    int getIdealWidth() const;
    int getPreferredHeight() const { return small ? 32 : 36; }

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

private:
    void timerCallback() override;
    juce::Font buttonFont() const;

    int style = secondary;
    bool small = false;
    bool busy = false;
    juce::String idleText;
    float spinnerAngle = 0.0f;
};

class Badge : public juce::Component,
              public juce::SettableTooltipClient
{
public:
    Badge();
    void setBadge (const juce::String& text, int tone);
    void setBadge (const juce::String& text, Tone badgeTone) { setBadge (text, (int) badgeTone); }
    void applyTone();
    int getIdealWidth() const;
    juce::String getText() const { return label.getText(); }
    int getTone() const { return tone; }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    juce::Label label;
    int tone = 3;
};

class Banner : public juce::Component,
               public juce::SettableTooltipClient
{
public:
    Banner();
    std::function<void()> onAction;

    void setContent (int kind, const juce::String& title, const juce::String& message, const juce::String& detail);
    void setContent (Tone bannerKind, const juce::String& bannerTitle, const juce::String& bannerMessage, const juce::String& bannerDetail)
    {
        setContent ((int) bannerKind, bannerTitle, bannerMessage, bannerDetail);
    }
    void setAction (const juce::String& label, bool primary, const juce::String& tooltip);
    void setDetail (const juce::String& detail);
    int getHeightForWidth (int width) const;
    int getKind() const { return kind; }
    AbletonButton& actionButton() { return button; }
    const juce::Label& titleLabel() const { return title; }
    const juce::Label& messageLabel() const { return message; }
    const juce::Label& detailLabel() const { return detail; }
    // Colours again after a palette change.
    void restyle();

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    int textWidthFor (int width) const;

    int kind = 4;
    juce::Label title, message, detail;
    AbletonButton button;
};

class PanelFrame : public juce::Component
{
public:
    PanelFrame();
    void setHeaderHeight (int height);
    void setRowRules (std::vector<int> ys);
    void setColumnRules (std::vector<int> xs);
    void paint (juce::Graphics&) override;

private:
    int headerHeight = 0;
    std::vector<int> rowRules, columnRules;
};

class StepTracker : public juce::Component
{
public:
    StepTracker();
    void setSteps (const std::vector<StepModel>& steps);
    void setSummary (const juce::String& text, bool attention);
    void setDetail (const juce::String& text, bool ok);
    int getHeightForWidth (int width) const;
    const std::vector<StepModel>& getSteps() const { return steps; }
    // Colours again after a palette change.
    void restyle();

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void applyRoles();

    std::vector<StepModel> steps;
    juce::Label titles[4], states[4];
    juce::Label summary, detail;
    bool detailOk = false;
    bool summaryAttention = false;
};

// A combo box that tells screen readers its name (its title) and its choice: JUCE's own tells
// only the chosen text, which is empty until something is chosen.
class NamedComboBox : public juce::ComboBox
{
public:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
};

class TextFieldSlot : public juce::Component
{
public:
    TextFieldSlot();
    ~TextFieldSlot() override;
    std::function<void (juce::TextEditor&)> configure;

    void setLive (bool live);
    bool isLive() const { return editor != nullptr; }
    void setText (const juce::String& text);
    juce::String getText() const;
    void reconfigure();
    juce::TextEditor* getEditor() const { return editor.get(); }
    void resized() override;

private:
    std::unique_ptr<juce::TextEditor> editor;
    juce::String text;
};
} // namespace vexmora::ui
