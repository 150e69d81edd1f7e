/*
 * Builds one JUCE component for each control the processor lists, or leaves the buttons to
 * NativeLaneButtons where that is in use. User actions go to the processor's automation interface,
 * and a timer running ten times a second brings status and selector texts back. The processor's
 * list is the only source of truth, so the components are matched to it by id each time.
 */
#include "standin-editor.h"
#include "standin-alignment.h"
#include "standin-identity.h"
#include "standin-processor.h"

namespace vexmora::standins
{
StandinEditor::StandinEditor (StandinProcessor& p) : AudioProcessorEditor (p), standin (p)
{
    auto& automation = standin.automation();
    const auto& identity = standin.identity();
    if (NativeLaneButtons::available && identity.kind == StandinKind::alignment && ! identity.sessionData)
        nativeButtons = std::make_unique<NativeLaneButtons> ([this] (int id) { standin.automation().press (id); });
    for (auto& control : automation.controls())
    {
        std::unique_ptr<juce::Component> component;
        const int id = control.id;
        if (control.kind == "button" && nativeButtons != nullptr)
            continue;
        if (control.kind == "button")
        {
            auto button = std::make_unique<juce::TextButton> (juce::String (control.name));
            button->onClick = [this, id] { standin.automation().press (id); };
            component = std::move (button);
        }
        else if (control.kind == "comboBox")
        {
            auto combo = std::make_unique<juce::ComboBox> (juce::String (control.name));
            // JUCE combo boxes reserve item id 0 for no selection, so the ids start at 1.
            int itemId = 1;
            for (auto& item : AlignmentBehaviour::roleItems (id == controlId::guideRole ? 0 : 1))
                combo->addItem (juce::String (item), itemId++);
            // Only forward moves exist, as with the right arrow key.
            combo->onChange = [this, id, raw = combo.get()] {
                // Steps the model until its value equals the chosen text: from the first item to
                // the third takes two steps. For an earlier item the steps run to the last one,
                // where stepRight returns false, and the next timer tick shows the model's real
                // value. Four rounds are more than the longest list needs.
                for (int guard = 0; guard < 4; ++guard)
                {
                    const auto now = standin.automation().controls();
                    auto found = std::find_if (now.begin(), now.end(), [id] (auto& c) { return c.id == id; });
                    if (found == now.end() || juce::String (found->value) == raw->getText()
                        || ! standin.automation().stepRight (id))
                        break;
                }
            };
            component = std::move (combo);
        }
        else if (control.kind == "slider" && standin.gainParameter() != nullptr)
        {
            auto slider = std::make_unique<juce::Slider> (juce::String (control.name));
            gainAttachment = std::make_unique<juce::SliderParameterAttachment> (*standin.gainParameter(), *slider);
            component = std::move (slider);
        }
        if (component == nullptr)
            continue;
        component->setComponentID (juce::String (id));
        addAndMakeVisible (*component);
        // The array takes ownership here, and controlIds grows with it, so index i means the same
        // control in both.
        controls.add (component.release());
        controlIds.push_back (id);
    }
    addAndMakeVisible (status);
    // Setting the size calls resized, which places the components, so they must exist by now.
    setSize (automation.editorWidth(), automation.editorHeight());
    timerCallback();
    startTimerHz (10);
    if (nativeButtons != nullptr)
        watcher = std::make_unique<WindowWatcher> (*this);
}

// The watcher goes before the buttons because its callbacks sync them, and the attachment goes
// before the slider it refers to, which is deleted later with the controls array.
StandinEditor::~StandinEditor()
{
    stopTimer();
    watcher.reset();
    nativeButtons.reset();
    gainAttachment.reset();
}

// Without a window the parent passed is null. Otherwise the origin is the editor's top left
// measured in the window's own component, as the editor may sit inside other components.
void StandinEditor::syncNativeButtons()
{
    if (nativeButtons == nullptr)
        return;
    auto* peer = getPeer();
    const auto origin = peer != nullptr ? peer->getComponent().getLocalPoint (this, juce::Point<int>()) : juce::Point<int>();
    nativeButtons->sync (peer != nullptr ? peer->getNativeHandle() : nullptr, origin.x, origin.y, standin.automation().controls());
}

void StandinEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff20242a));
    g.setColour (juce::Colours::white);
    g.drawText (standin.getName(), getLocalBounds().removeFromTop (40).reduced (12, 0), juce::Justification::centredLeft);
}

void StandinEditor::resized()
{
    const auto layout = standin.automation().controls();
    for (int i = 0; i < controls.size(); ++i)
        for (auto& control : layout)
            if (control.id == controlIds[(size_t) i])
                controls[i]->setBounds (control.x, control.y, control.width, control.height);
    status.setBounds (getLocalBounds().removeFromBottom (32).reduced (12, 4));
}

void StandinEditor::timerCallback()
{
    syncNativeButtons();
    status.setText (standin.statusText(), juce::dontSendNotification);
    // The texts are set without notification; otherwise onChange would run and take the update for
    // a choice by the user.
    for (auto& control : standin.automation().controls())
        for (int i = 0; i < controls.size(); ++i)
            if (controlIds[(size_t) i] == control.id)
                if (auto* combo = dynamic_cast<juce::ComboBox*> (controls[i]))
                    combo->setText (juce::String (control.value), juce::dontSendNotification);
}
} // namespace vexmora::standins
