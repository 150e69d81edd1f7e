/*
 * Connects a JUCE audio processor to an ARA document and offers its editor controls to automation.
 * The host gets a factory for this module's identity, creates a document from it and binds an
 * instance; from then on processBlock renders the document's audio at the play head. Presses and
 * role steps reach the document's AlignmentBehaviour through the same binding. Document state and
 * failure switches are shared by the whole module, so the control and status methods hold the
 * module lock while they use them.
 */
#include "standin-processor.h"
#include "standin-alignment.h"
#include "standin-editor.h"

#include <cstdlib>

namespace vexmora::standins
{
namespace
{
using Lock = std::lock_guard<std::recursive_mutex>;

// The editor stand-in keeps nothing in the archive; its edit is the instance's gain.
class EditorBehaviour final : public platform::ara::plugin::DocumentBehaviour
{
public:
    std::vector<std::uint8_t> storeState (platform::ara::plugin::Document&) override { return {}; }
    bool restoreState (platform::ara::plugin::Document&, const std::vector<std::uint8_t>&) override { return true; }
};

// Keeps only a reference to the identity, which lives in the static table and so outlasts the
// factory.
class StandinFactory final : public platform::ara::Factory
{
public:
    explicit StandinFactory (const StandinIdentity& id) : identity (id) {}

    platform::ara::FactoryInfo info() const override
    {
        platform::ara::FactoryInfo result;
        result.plugInName = identity.araPlugInName;
        result.manufacturerName = identity.vendor;
        result.version = identity.araVersion;
        result.factoryId = identity.factoryId;
        result.documentArchiveId = identity.documentArchiveId;
        if (identity.analyses)
            result.analyzeableContentTypes = { platform::ara::ContentType::notes };
        return result;
    }

    // Returns null when the failure switch asks for it, or when the host lacks audio access or
    // archiving. The identity's kind decides which behaviour the new document owns.
    platform::ara::DocumentController* createDocumentController (const platform::ara::HostControllers& controllers,
                                                                 const platform::ara::DocumentProperties&) override
    {
        auto& module = moduleState();
        {
            // The switches are read again for each document. The inner scope releases the lock
            // before the Document is constructed.
            Lock lock (module.lock);
            module.switches = currentSwitches();
            if (module.switches.noDocumentController)
                return nullptr;
        }
        if (controllers.audioAccess == nullptr || controllers.archiving == nullptr)
            return nullptr;

        std::unique_ptr<platform::ara::plugin::DocumentBehaviour> behaviour;
        if (identity.kind == StandinKind::alignment)
            behaviour = std::make_unique<AlignmentBehaviour> (identity.sessionData);
        else
            behaviour = std::make_unique<EditorBehaviour>();
        return new platform::ara::plugin::Document (module, controllers, info(), std::move (behaviour));
    }

private:
    const StandinIdentity& identity;
};

// Editor layouts, in editor coordinates; the lane column is the left part of the editor.
struct Layout
{
    int width, height;
    std::vector<platform::ara::AutomationControl> controls;
};

// Gives a fresh copy at each call, so callers may change it freely. Visibility and values are
// placeholders here, which controls() fills in.
Layout layoutFor (const StandinIdentity& identity)
{
    using C = platform::ara::AutomationControl;
    if (identity.kind == StandinKind::editor)
        return { 600, 320, { C { controlId::transportPlay, "Play", "button", 40, 60, 100, 32, false, true, {} }, C { controlId::transportStop, "Stop", "button", 150, 60, 100, 32, false, true, {} }, C { controlId::gain, "Gain", "slider", 40, 120, 520, 40, false, true, {} } } };
    if (identity.sessionData)
        return { 900, 500, { C { controlId::captureGuide, "Capture", "button", 24, 80, 120, 32, false, true, {} }, C { controlId::guideRole, "Guide role", "comboBox", 24, 124, 240, 28, false, true, {} }, C { controlId::captureDub, "Capture", "button", 24, 260, 120, 32, false, true, {} }, C { controlId::dubRole, "Dub role", "comboBox", 24, 304, 240, 28, false, true, {} } } };
    return { 800, 480, { C { controlId::captureGuide, "Capture", "button", 20, 60, 90, 24, false, true, {} }, C { controlId::play, "Play", "button", 20, 250, 90, 24, false, true, {} }, C { controlId::captureDub, "Capture", "button", 20, 290, 90, 24, false, true, {} } } };
}
} // namespace

// Created on first use and shared by every instance in the module, along with the lock that guards
// it.
platform::ara::plugin::ModuleState& moduleState()
{
    static platform::ara::plugin::ModuleState state;
    return state;
}

platform::ara::plugin::FailureSwitches currentSwitches()
{
    const char* text = std::getenv ("VEXMORA_STANDIN_FAILURES");
    return platform::ara::plugin::FailureSwitches::parse (text != nullptr ? text : "");
}

std::atomic<int>& liveInstances()
{
    static std::atomic<int> count { 0 };
    return count;
}

// Built once. For an unknown module name the result is null and stays so.
platform::ara::Factory* araFactory()
{
    static std::unique_ptr<StandinFactory> factory = [] {
        auto* identity = currentIdentity();
        return identity != nullptr ? std::make_unique<StandinFactory> (*identity) : nullptr;
    }();
    return factory.get();
}

//---------------------------------------------------------------------------------------------
struct StandinProcessor::EntryProvider final : platform::ara::vst3::SingleInterfaceObject<platform::ara::vst3::IInstanceEntryProvider>
{
    // The pointer is atomic because the processor's destructor clears it while the host may still
    // hold this object and call it.
    explicit EntryProvider (platform::ara::InstanceEntry* e) : SingleInterfaceObject (platform::ara::vst3::instanceEntryProviderIid), entry (e) {}
    platform::ara::InstanceEntry* PLUGIN_API getInstanceEntry() override { return entry.load(); }
    std::atomic<platform::ara::InstanceEntry*> entry;
};

struct StandinProcessor::AutomationProvider final : platform::ara::vst3::SingleInterfaceObject<platform::ara::vst3::IEditorAutomationProvider>
{
    explicit AutomationProvider (platform::ara::EditorAutomation* a)
        : SingleInterfaceObject (platform::ara::vst3::editorAutomationProviderIid), automation (a) {}
    platform::ara::EditorAutomation* PLUGIN_API getEditorAutomation() override { return automation.load(); }
    std::atomic<platform::ara::EditorAutomation*> automation;
};

// An unknown module name falls back to the first identity, so the reference always has a target,
// although araFactory gives null in that case.
StandinProcessor::StandinProcessor()
    : AudioProcessor (BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo(), true).withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      standinIdentity (currentIdentity() != nullptr ? *currentIdentity() : allIdentities().front()),
      binding (moduleState())
{
    ++liveInstances();
    if (standinIdentity.kind == StandinKind::editor)
    {
        // A run without a person at the editor sets its edit from the environment.
        const char* initial = std::getenv ("VEXMORA_STANDIN_EDITOR_GAIN");
        // Unset or empty means 1.0, and other text is clamped: "3" becomes 2.0, and text that is
        // not a number reads as 0.0.
        const auto start = initial != nullptr && *initial != 0 ? juce::jlimit (0.0f, 2.0f, juce::String (initial).getFloatValue()) : 1.0f;
        gain = new juce::AudioParameterFloat (juce::ParameterID { "gain", 1 }, "Gain",
                                              juce::NormalisableRange<float> (0.0f, 2.0f), start);
        // The base class takes ownership of the parameter. For the alignment kind gain stays null,
        // which the rest of the class uses as its test.
        addParameter (gain);
    }
    // The providers are reference counted because the host can keep them beyond this processor;
    // hence plain new here and release in the destructor.
    entryProvider = new EntryProvider (this);
    automationProvider = new AutomationProvider (this);
}

StandinProcessor::~StandinProcessor()
{
    // The host may still hold the providers; they answer null from now on.
    entryProvider->entry = nullptr;
    // Gives up only this processor's own reference. The pointer has to be cleared before this,
    // since the release may delete the provider.
    entryProvider->release();
    automationProvider->automation = nullptr;
    automationProvider->release();
    --liveInstances();
}

// Each successful answer adds a reference that the caller must release, as COM-style interfaces
// require. Any other id sets the result to null.
int32_t StandinProcessor::queryIAudioProcessor (const Steinberg::TUID iid, void** obj)
{
    if (platform::ara::vst3::sameIid (iid, platform::ara::vst3::instanceEntryProviderIid))
    {
        entryProvider->addRef();
        *obj = static_cast<platform::ara::vst3::IInstanceEntryProvider*> (entryProvider);
        return Steinberg::kResultOk;
    }
    if (platform::ara::vst3::sameIid (iid, platform::ara::vst3::editorAutomationProviderIid))
    {
        automationProvider->addRef();
        *obj = static_cast<platform::ara::vst3::IEditorAutomationProvider*> (automationProvider);
        return Steinberg::kResultOk;
    }
    *obj = nullptr;
    return Steinberg::kNoInterface;
}

// Reads the switches again so that they apply to this binding, and releases the lock before the
// binding does its work.
platform::ara::PlugInExtension* StandinProcessor::bindToDocumentControllerWithRoles (platform::ara::DocumentController* controller,
                                                                                     std::uint32_t knownRoles,
                                                                                     std::uint32_t assignedRoles)
{
    auto& module = moduleState();
    {
        Lock lock (module.lock);
        module.switches = currentSwitches();
    }
    return binding.bind (controller, knownRoles, assignedRoles);
}

// Input and output are checked separately, so mono in with stereo out is accepted, and the input
// may be disabled altogether.
bool StandinProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    const auto in = layouts.getMainInputChannelSet();
    const auto monoOrStereo = [] (const juce::AudioChannelSet& set) {
        return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo();
    };
    return monoOrStereo (out) && (in.isDisabled() || monoOrStereo (in));
}

void StandinProcessor::prepareToPlay (double, int) {}

// Clearing comes first, so each early return leaves silence: no play head, no position in samples,
// or no channels.
void StandinProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // The input is never heard: what plays is the document's audio at the host's play head.
    buffer.clear();
    auto* playHead = getPlayHead();
    if (playHead == nullptr)
        return;
    const auto position = playHead->getPosition();
    if (! position.hasValue() || ! position->getTimeInSamples().hasValue())
        return;

    const auto channels = juce::jmin (buffer.getNumChannels(), getTotalNumOutputChannels());
    if (channels <= 0)
        return;
    binding.render (buffer.getArrayOfWritePointers(), channels, buffer.getNumSamples(), *position->getTimeInSamples());

    // Only the editor kind has a gain. It is applied after rendering, as one flat factor over the
    // block without a ramp.
    if (gain != nullptr)
        for (int c = 0; c < channels; ++c)
            buffer.applyGain (c, 0, buffer.getNumSamples(), gain->get());
}

juce::AudioProcessorEditor* StandinProcessor::createEditor() { return new StandinEditor (*this); }

// Always writes one float, 1.0 where there is no gain, so the size is the same for both kinds.
void StandinProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    juce::MemoryOutputStream out (destination, false);
    out.writeFloat (gain != nullptr ? gain->get() : 1.0f);
}

void StandinProcessor::setStateInformation (const void* data, int size)
{
    // Anything but exactly one float is ignored and leaves the gain as it is. The value read is
    // clamped to the parameter's range.
    if (gain != nullptr && size == (int) sizeof (float))
    {
        juce::MemoryInputStream in (data, (size_t) size, false);
        *gain = juce::jlimit (0.0f, 2.0f, in.readFloat());
    }
}

// Null for the editor kind and before an instance is bound to a document. The methods here that
// call it take the module lock first and hold it while they use the result.
AlignmentBehaviour* StandinProcessor::alignment()
{
    if (standinIdentity.kind != StandinKind::alignment || binding.boundDocument() == nullptr)
        return nullptr;
    return dynamic_cast<AlignmentBehaviour*> (&binding.boundDocument()->behaviour());
}

juce::String StandinProcessor::statusText()
{
    Lock lock (moduleState().lock);
    if (binding.boundDocument() == nullptr)
        return "Not bound to a document.";
    if (auto* state = alignment())
    {
        // Counts the Dubs in force, so captured Dubs whose role is not assigned yet show as 0.
        const auto dubs = state->dubIds();
        return "Guide: " + juce::String (state->guideId().empty() ? "none" : state->guideId())
               + "  Dubs: " + juce::String ((int) dubs.size());
    }
    // Reports the first region whose source has finished analysis; until there is one, the text
    // stays at analysing.
    for (auto* region : binding.playbackRendererRegions())
        if (region->modification->source->analysisComplete)
            return "Analysed; peak " + juce::String (region->modification->source->peak, 3);
    return "Analysing...";
}

//---------------------------------------------------------------------------------------------
int StandinProcessor::editorWidth() { return layoutFor (standinIdentity).width; }
int StandinProcessor::editorHeight() { return layoutFor (standinIdentity).height; }

// Returns a snapshot: the fixed layout with the present visibility, roles and gain filled in.
// Without a bound alignment document the selectors show the text for no assignment.
std::vector<platform::ara::AutomationControl> StandinProcessor::controls()
{
    // Before the module lock: making the editor takes the editor lock, then this one.
    const bool open = getActiveEditor() != nullptr;
    Lock lock (moduleState().lock);
    auto list = layoutFor (standinIdentity).controls;
    auto* state = alignment();
    for (auto& control : list)
    {
        control.visible = open;
        if (control.id == controlId::guideRole || control.id == controlId::dubRole)
        {
            const int lane = control.id == controlId::guideRole ? 0 : 1;
            control.value = state != nullptr ? state->laneRole (lane) : roleText::none;
        }
        else if (control.id == controlId::gain && gain != nullptr)
        {
            control.value = juce::String (gain->get(), 3).toStdString();
        }
    }
    // Comes last, as the switch may remove the Dub capture control or disable it in the finished
    // list.
    if (standinIdentity.kind == StandinKind::alignment)
        applyCaptureSwitch (list, controlId::captureDub);
    return list;
}

// The result tells whether the press took effect. The transport controls are handled before the
// alignment state is looked up, because the editor kind has none.
bool StandinProcessor::press (int id)
{
    Lock lock (moduleState().lock);
    if (id == controlId::transportPlay || id == controlId::transportStop)
    {
        // The editor's transport asks the host; the host decides and the play head follows.
        auto* document = binding.boundDocument();
        auto* playback = document != nullptr ? document->hostControllers().playback : nullptr;
        if (playback == nullptr)
            return false;
        if (id == controlId::transportPlay)
            playback->requestStartPlayback();
        else
            playback->requestStopPlayback();
        // True means that the request was sent, not that playback has changed.
        return true;
    }
    auto* state = alignment();
    if (state == nullptr)
        return false;
    if (id == controlId::captureGuide)
        return state->capture (0, binding.selectedRegions());
    // The inert test comes first, so such a press reports false and leaves the captured Dubs
    // alone.
    if (id == controlId::captureDub)
        return ! captureIsInert() && state->capture (1, binding.selectedRegions());
    // Play is reported as pressed without changing any state here; an unknown id gives false.
    return id == controlId::play;
}

// Role selectors exist only with session data. False at the last item is what ends the stepping
// loop in the editor's combo boxes.
bool StandinProcessor::stepRight (int id)
{
    Lock lock (moduleState().lock);
    auto* state = alignment();
    if (state == nullptr || ! standinIdentity.sessionData)
        return false;
    if (id == controlId::guideRole)
        return state->stepLaneRole (0);
    if (id == controlId::dubRole)
        return state->stepLaneRole (1);
    return false;
}
} // namespace vexmora::standins

// JUCE's plug-in wrapper calls this for each new instance and takes ownership of the result.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new vexmora::standins::StandinProcessor();
}
