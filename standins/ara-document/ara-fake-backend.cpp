/*
 * Builds factories, documents and plug-in instances inside the calling process and hands them out
 * through the Backend calls. One Shared block carries the options, module state, instance count,
 * gain and render gate; the backend, factories and instances hold it by shared pointer. Control
 * runs from createFactory to a document controller and from createInstance to an instance, and
 * bind joins the two before processBlock can sound anything. Documents refer to the module state
 * inside Shared without owning it, so one of the shared pointers has to outlive them.
 */
#include "standins/ara-document/ara-fake-backend.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace vexmora::platform::ara
{
struct FakeBackend::Shared
{
    FakePluginOptions options;
    ara::plugin::ModuleState module;
    std::atomic<int> instances { 0 };
    std::atomic<float> gain { 1.0f };

    std::mutex gateLock;
    std::condition_variable gateChanged;
    bool holding = false; // under gateLock
    int waiting = 0;      // under gateLock

    // A render counts itself as waiting even when the gate is open, but then it raises and lowers
    // the count under one hold of gateLock, so rendersWaiting cannot see it. With the gate closed,
    // wait lets go of the lock and the raised count becomes visible; two blocked renders read as
    // 2.
    void passGate()
    {
        std::unique_lock<std::mutex> lock (gateLock);
        ++waiting;
        gateChanged.wait (lock, [this] { return ! holding; });
        --waiting;
    }

    ara::plugin::FailureSwitches switches()
    {
        std::lock_guard<std::recursive_mutex> lock (module.lock);
        return module.switches;
    }
};

namespace
{
using Lock = std::lock_guard<std::recursive_mutex>;

// Keeps the last restored bytes as its whole state, so a store after a restore returns the same
// bytes. Before a restore the state is empty, which Document::storeObjectsToArchive treats as a
// success with nothing to write.
class VerbatimBehaviour final : public ara::plugin::DocumentBehaviour
{
public:
    std::vector<std::uint8_t> storeState (ara::plugin::Document&) override { return bytes; }
    bool restoreState (ara::plugin::Document&, const std::vector<std::uint8_t>& restored) override
    {
        bytes = restored;
        return true;
    }

private:
    std::vector<std::uint8_t> bytes;
};

class FakeFactory final : public Factory
{
public:
    explicit FakeFactory (std::shared_ptr<FakeBackend::Shared> s) : shared (std::move (s)) {}

    FactoryInfo info() const override { return shared->options.factoryInfo; }

    DocumentController* createDocumentController (const HostControllers& controllers, const DocumentProperties&) override
    {
        // Audio access and archiving are required of the host; the playback and model update
        // controllers may be null and are tested where they are used.
        if (shared->switches().noDocumentController || controllers.audioAccess == nullptr || controllers.archiving == nullptr)
            return nullptr;
        auto behaviour = shared->options.makeBehaviour ? shared->options.makeBehaviour()
                                                       : std::make_unique<VerbatimBehaviour>();
        // The caller gets a raw pointer and ends the document with destroyDocumentController,
        // which deletes it. The constructor adds it to the module's set of documents, which is how
        // the binding later recognises it.
        return new ara::plugin::Document (shared->module, controllers, shared->options.factoryInfo, std::move (behaviour));
    }

private:
    std::shared_ptr<FakeBackend::Shared> shared;
};

class FakeEditor final : public juce::AudioProcessorEditor
{
public:
    FakeEditor (juce::AudioProcessor& owner, int width, int height) : AudioProcessorEditor (owner)
    {
        setSize (width, height);
    }
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff304050)); }
};

// Counts itself in shared->instances for its lifetime. The member shared is declared before
// binding, so it is set up first and torn down last; the binding takes the module lock as it is
// destroyed and needs Shared to be alive then.
class FakeInstance final : public juce::AudioPluginInstance, public InstanceEntry
{
public:
    FakeInstance (std::shared_ptr<FakeBackend::Shared> s)
        : AudioPluginInstance (buses (s->options.outputChannels)), shared (std::move (s)), binding (shared->module)
    {
        ++shared->instances;
    }

    ~FakeInstance() override { --shared->instances; }

    PlugInExtension* bindToDocumentControllerWithRoles (DocumentController* controller, std::uint32_t known,
                                                        std::uint32_t assigned) override
    {
        return binding.bind (controller, known, assigned);
    }

    void fillInPluginDescription (juce::PluginDescription& description) const override
    {
        const auto& o = shared->options;
        description.name = o.name;
        description.descriptiveName = o.name;
        description.manufacturerName = o.vendor;
        description.version = o.version;
        description.fileOrIdentifier = o.fileOrIdentifier;
        description.pluginFormatName = "Fake";
        description.category = "Fx";
        description.numInputChannels = o.outputChannels;
        description.numOutputChannels = o.outputChannels;
        description.uniqueId = description.deprecatedUid = 0x46414b45;
    }

    const juce::String getName() const override { return shared->options.name; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}

    // Leaves silence when there is no play head, no sample position or no output channel, since
    // the buffer is cleared before any early return. The binding adds into the buffer, so the
    // clearing also keeps old samples out of the mix.
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        buffer.clear();
        auto* host = getPlayHead();
        if (host == nullptr)
            return;
        const auto position = host->getPosition();
        if (! position.hasValue() || ! position->getTimeInSamples().hasValue())
            return;
        const auto channels = juce::jmin (buffer.getNumChannels(), getTotalNumOutputChannels());
        if (channels <= 0)
            return;
        // The gate is passed before the binding takes the module lock. A held render therefore
        // blocks neither edits to the document nor setSwitches, and a gain set during the hold
        // applies to this block.
        shared->passGate();
        binding.render (buffer.getArrayOfWritePointers(), channels, buffer.getNumSamples(), *position->getTimeInSamples());
        for (int c = 0; c < channels; ++c)
            buffer.applyGain (c, 0, buffer.getNumSamples(), shared->gain.load());
    }

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override
    {
        const auto& o = shared->options;
        return hasEditor() ? new FakeEditor (*this, o.editorWidth, o.editorHeight) : nullptr;
    }
    bool hasEditor() const override { return shared->options.editorWidth > 0 && shared->options.editorHeight > 0; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override
    {
        const auto out = layouts.getMainOutputChannelSet();
        return out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo();
    }

private:
    // Static because it runs while the base class is being built, before the members exist. For 2
    // channels both buses are stereo; 0 or fewer gives no buses.
    static BusesProperties buses (int channels)
    {
        if (channels <= 0)
            return {};
        const auto set = juce::AudioChannelSet::canonicalChannelSet (channels);
        return BusesProperties().withInput ("Input", set, true).withOutput ("Output", set, true);
    }

    std::shared_ptr<FakeBackend::Shared> shared;
    ara::plugin::Binding binding;
};
} // namespace

FakeBackend::FakeBackend (FakePluginOptions options) : shared (std::make_shared<Shared>())
{
    shared->options = std::move (options);
}

FakeBackend::~FakeBackend() = default;

void FakeBackend::setSwitches (const ara::plugin::FailureSwitches& switches)
{
    Lock lock (shared->module.lock);
    shared->module.switches = switches;
}

void FakeBackend::setGain (float gain) { shared->gain = gain; }
int FakeBackend::liveInstances() const { return shared->instances.load(); }

int FakeBackend::liveDocuments() const
{
    Lock lock (shared->module.lock);
    return (int) shared->module.documents.size();
}

int FakeBackend::selectionNotices() const
{
    Lock lock (shared->module.lock);
    return shared->module.selectionNotices;
}

void FakeBackend::holdRenders (bool hold)
{
    {
        const std::lock_guard<std::mutex> lock (shared->gateLock);
        shared->holding = hold;
    }
    shared->gateChanged.notify_all();
}

int FakeBackend::rendersWaiting() const
{
    const std::lock_guard<std::mutex> lock (shared->gateLock);
    return shared->waiting;
}

int FakeBackend::requestPlaybackFromEditor (bool start)
{
    Lock lock (shared->module.lock);
    int asked = 0;
    // A playback callback may call back into a document on this thread because the lock is
    // recursive, but it must not end a document while this loop walks the set.
    for (auto* document : shared->module.documents)
        if (auto* playback = document->hostControllers().playback)
        {
            if (start)
                playback->requestStartPlayback();
            else
                playback->requestStopPlayback();
            ++asked;
        }
    return asked;
}

void FakeBackend::findDescriptions (const juce::String& fileOrIdentifier, juce::OwnedArray<juce::PluginDescription>& out)
{
    if (fileOrIdentifier != shared->options.fileOrIdentifier)
        return;
    // The probe counts as a live instance until this method returns, so liveInstances is briefly
    // one higher.
    FakeInstance probe (shared);
    auto* description = out.add (new juce::PluginDescription());
    probe.fillInPluginDescription (*description);
}

Backend::FactoryResult FakeBackend::createFactory (const juce::PluginDescription& description)
{
    if (description.fileOrIdentifier != shared->options.fileOrIdentifier)
        return { nullptr, "The plug-in module " + description.fileOrIdentifier + " does not exist." };
    if (description.name.toStdString() != shared->options.araClassName)
        return { nullptr, "The plug-in module has no ARA main factory class named \"" + description.name + "\"." };
    if (shared->switches().noFactory)
        return { nullptr, "The ARA main factory class \"" + description.name + "\" did not create its factory." };
    auto factory = std::make_shared<FakeFactory> (shared);
    return { SharedFactory (factory, factory.get()), {} };
}

std::unique_ptr<juce::AudioPluginInstance> FakeBackend::createInstance (const juce::PluginDescription& description,
                                                                        double sampleRate, int blockSize,
                                                                        juce::String& error)
{
    // The number is counted over live instances, not over calls. With 3, creation is refused while
    // exactly two are alive; end one and the next counts as number 2 and passes. Zero or less
    // turns the refusal off.
    const auto failing = shared->switches().failInstanceNumber;
    if (description.fileOrIdentifier != shared->options.fileOrIdentifier
        || (failing > 0 && shared->instances.load() + 1 == failing))
    {
        error = "The fake plug-in refused to create an instance.";
        return nullptr;
    }
    auto instance = std::make_unique<FakeInstance> (shared);
    instance->setRateAndBufferSizeDetails (sampleRate, blockSize);
    return instance;
}

Backend::BindResult FakeBackend::bind (juce::AudioPluginInstance& instance, DocumentController& controller,
                                       std::uint32_t knownRoles, std::uint32_t assignedRoles)
{
    // An instance of another type is turned away before anything is called on it; a null extension
    // from the binding becomes the refused result.
    auto* fake = dynamic_cast<FakeInstance*> (&instance);
    if (fake == nullptr)
        return { nullptr, BindFailure::notVst3Instance };
    auto* extension = fake->bindToDocumentControllerWithRoles (&controller, knownRoles, assignedRoles);
    return { extension, extension != nullptr ? BindFailure::none : BindFailure::refused };
}
} // namespace vexmora::platform::ara
