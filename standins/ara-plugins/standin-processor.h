/*
 * Declares a JUCE audio processor that can also be bound to an ARA document controller and whose
 * editor controls can be listed and operated by number. JUCE's VST3 layer asks
 * queryIAudioProcessor for interfaces beyond its own, while ARA binding and editor automation
 * arrive through privately inherited overrides. The editor works on the same object through
 * automation(), gainParameter() and statusText(), so the editor and its automation share the
 * processor's state.
 */
#pragma once

#include "platform/ara/ara-vst3.h"
#include "standin-module.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace vexmora::standins
{
// Control ids of the editors; the Dub lane's Capture is the Guide lane's + 1.
namespace controlId
{
// The button-window program writes 1001, 1002 and 1010 as literals of its own, so a change here
// does not reach it.
constexpr int captureGuide = 1001;
constexpr int captureDub = 1002;
constexpr int play = 1010;
constexpr int guideRole = 1021;
constexpr int dubRole = 1022;
constexpr int gain = 1031;
constexpr int transportPlay = 1041;
constexpr int transportStop = 1042;
} // namespace controlId

class StandinProcessor final : public juce::AudioProcessor,
                               public juce::VST3ClientExtensions,
                               private platform::ara::InstanceEntry,
                               private platform::ara::EditorAutomation
{
public:
    StandinProcessor();
    ~StandinProcessor() override;

    const StandinIdentity& identity() const { return standinIdentity; }

    // juce::AudioProcessor
    const juce::String getName() const override { return standinIdentity.name; }
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destination) override;
    void setStateInformation (const void* data, int size) override;

    // juce::VST3ClientExtensions
    int32_t queryIAudioProcessor (const Steinberg::TUID iid, void** obj) override;

    // For the editor: the automation model it shows, and its actions.
    platform::ara::EditorAutomation& automation() { return *this; }
    juce::AudioParameterFloat* gainParameter() const { return gain; }
    juce::String statusText();

private:
    // ara::InstanceEntry
    platform::ara::PlugInExtension* bindToDocumentControllerWithRoles (platform::ara::DocumentController* controller,
                                                                       std::uint32_t knownRoles,
                                                                       std::uint32_t assignedRoles) override;
    // ara::EditorAutomation
    int editorWidth() override;
    int editorHeight() override;
    std::vector<platform::ara::AutomationControl> controls() override;
    bool press (int id) override;
    bool stepRight (int id) override;

    // The inline "class" also declares AlignmentBehaviour in the enclosing namespace, so this
    // header needs no definition of it.
    class AlignmentBehaviour* alignment();

    // Held by reference, so the identity must outlive the processor.
    const StandinIdentity& standinIdentity;
    platform::ara::plugin::Binding binding;
    juce::AudioParameterFloat* gain = nullptr;

    // Being nested, both provider types may use the processor's private bases and members once
    // they are defined.
    struct EntryProvider;
    struct AutomationProvider;
    EntryProvider* entryProvider = nullptr;
    AutomationProvider* automationProvider = nullptr;
};
} // namespace vexmora::standins
