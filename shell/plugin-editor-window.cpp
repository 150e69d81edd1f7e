#include "shell/plugin-editor-window.h"

#include "platform/thread-check.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace vexmora::shell
{
namespace
{
constexpr int stripHeight = 44;

// The editor under a strip with the plug-in's name and the window's own Close button, so the
// window can be closed also where no window manager draws a title bar. The holder takes the
// editor's size plus the strip, and gives the editor what the window gives it.
class EditorHolder final : public juce::Component,
                           private juce::ComponentListener
{
public:
    EditorHolder (juce::Component* content, const juce::String& name, std::function<void()> close)
        : shown (content), closeButton ("Close", vexmora::ui::AbletonButton::secondary)
    {
        vexmora::ui::styleLineLabel (title, vexmora::ui::emphasisFont(), vexmora::ui::TextRole::primary);
        title.setText (name, juce::dontSendNotification);
        addAndMakeVisible (title);
        closeButton.setSmall (true);
        closeButton.setTitle ("Close " + name);
        closeButton.onClick = [close = std::move (close)] {
            // Closing may delete this holder: not from inside its own button's click.
            juce::MessageManager::callAsync (close);
        };
        addAndMakeVisible (closeButton);
        addAndMakeVisible (*shown);
        shown->addComponentListener (this);
        setSize (shown->getWidth(), shown->getHeight() + stripHeight);
    }

    ~EditorHolder() override
    {
        shown->removeComponentListener (this);
        // The editor must go before the processor it belongs to; the window deletes the holder first.
        shown.reset();
    }

    juce::Component* content() const { return shown.get(); }

    void paint (juce::Graphics& g) override
    {
        const auto& p = vexmora::ui::currentPalette();
        g.fillAll (p.windowBackground);
        g.setColour (p.panelBackground);
        g.fillRect (0, 0, getWidth(), stripHeight);
        g.setColour (p.hairline);
        g.fillRect (0, stripHeight - 1, getWidth(), 1);
    }

    void resized() override
    {
        const juce::ScopedValueSetter<bool> laying (layingOut, true);
        const int buttonWidth = juce::jmin (closeButton.getIdealWidth(), juce::jmax (0, getWidth() - 24));
        closeButton.setBounds (getWidth() - 12 - buttonWidth, (stripHeight - closeButton.getPreferredHeight()) / 2, buttonWidth,
                               closeButton.getPreferredHeight());
        title.setBounds (12, 0, juce::jmax (0, closeButton.getX() - 24), stripHeight);
        shown->setBounds (0, stripHeight, getWidth(), juce::jmax (0, getHeight() - stripHeight));
    }

private:
    // An editor that resizes itself takes the holder (and the window) with it.
    void componentMovedOrResized (juce::Component&, bool, bool wasResized) override
    {
        if (wasResized && ! layingOut)
            setSize (shown->getWidth(), shown->getHeight() + stripHeight);
    }

    std::unique_ptr<juce::Component> shown;
    juce::Label title;
    vexmora::ui::AbletonButton closeButton;
    bool layingOut = false;
};
} // namespace

PluginEditorWindow::PluginEditorWindow (juce::AudioProcessor& processorToShow, std::function<void()> closeFunction)
    : juce::DocumentWindow (processorToShow.getName(), vexmora::ui::currentPalette().windowBackground, juce::DocumentWindow::allButtons, true),
      processor (processorToShow), onClose (std::move (closeFunction))
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    setUsingNativeTitleBar (true);
    juce::Component* content = nullptr;
    bool resizable = false;
    if (auto* shown = processor.createEditorIfNeeded())
    {
        resizable = shown->isResizable();
        shown->setSize (juce::jmax (400, shown->getWidth()), juce::jmax (120 - stripHeight, shown->getHeight()));
        content = shown;
    }
    else
    {
        auto* label = new juce::Label ({}, "This plugin has no editor.");
        label->setJustificationType (juce::Justification::centred);
        label->setSize (400, 120 - stripHeight);
        content = label;
    }
    auto* holder = new EditorHolder (content, processor.getName(),
                                     [window = juce::Component::SafePointer<PluginEditorWindow> (this)] {
                                         if (window != nullptr)
                                             window->closeButtonPressed();
                                     });
    setContentOwned (holder, true);
    setResizable (resizable, false);
    centreWithSize (getWidth(), getHeight());
    setVisible (true);
}

PluginEditorWindow::~PluginEditorWindow()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // The editor must go before the processor it belongs to.
    clearContentComponent();
}

void PluginEditorWindow::closeButtonPressed()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    setVisible (false);
    if (onClose)
        onClose();
}

juce::AudioProcessorEditor* PluginEditorWindow::editor() const
{
    auto* holder = dynamic_cast<EditorHolder*> (getContentComponent());
    return holder != nullptr ? dynamic_cast<juce::AudioProcessorEditor*> (holder->content()) : nullptr;
}
} // namespace vexmora::shell
