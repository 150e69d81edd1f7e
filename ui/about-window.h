#pragma once

#include "ui/theme.h"
#include "ui/widgets.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace vexmora::ui
{
// The small About window: icon, name, version, help and support links, a footer line. Its
// close button only hides it; the application keeps it and shows it again.
// Threads: message thread only, like every window (construction, closing and destruction).
class AboutWindow : public juce::DocumentWindow,
                    private AppearanceListener
{
public:
    // onDesktop false keeps the window off the screen (tests and snapshots).
    explicit AboutWindow (bool onDesktop = true);
    // The older form: the name and version shown are the product's own.
    AboutWindow (const juce::String& appName, const juce::String& version);
    ~AboutWindow() override;
    void closeButtonPressed() override;
    // Escape closes it, as the close button does; activated, it hands the focus to its links.
    bool keyPressed (const juce::KeyPress&) override;
    void focusGained (FocusChangeType) override;

    class Content : public juce::Component
    {
    public:
        Content();
        void paint (juce::Graphics&) override;
        // The focused link's ring.
        void paintOverChildren (juce::Graphics&) override;
        void resized() override;

        juce::ImageComponent image;
        juce::Label name, version;
        juce::HyperlinkButton help, support;
        juce::Label footer;
        // Colours from the current palette.
        void restyle();
    };
    Content& content() { return body; }

private:
    void appearanceChanged() override;
    Content body;
};

// The Diagnostics window: the sanitised diagnostics text in a read-only monospaced field, and a
// Close button of its own (without a window manager there is no title bar to close it from).
// Its title bar's close button, the Close button and Escape only call onClose; the owner decides
// what closing means.
// Threads: message thread only.
class DiagnosticsWindow : public juce::DocumentWindow,
                          private AppearanceListener
{
public:
    explicit DiagnosticsWindow (bool onDesktop = true);
    ~DiagnosticsWindow() override;

    std::function<void()> onClose;
    void setText (const juce::String& text);
    void closeButtonPressed() override;
    bool keyPressed (const juce::KeyPress&) override;

    class Content : public juce::Component
    {
    public:
        Content();
        void paint (juce::Graphics&) override;
        void resized() override;
        // Colours from the current palette.
        void restyle();
        juce::TextEditor editor;
        AbletonButton close { "Close" };
    };
    Content& content() { return body; }

private:
    void appearanceChanged() override;
    Content body;
};
} // namespace vexmora::ui
