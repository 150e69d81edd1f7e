#pragma once

// Hosts the selected alignment plug-in: keeps its module loaded, creates its ARA factory, owns
// the instances of one session (the editor instance bound with every role, one instance per
// added Dub that renders that Dub) with their play heads, and renders Dubs offline to WAV.
//
// Threads: every member function runs on the message thread. Render loops run on render
// threads that the host owns; the message thread waits for them with a time limit and never
// in a bare join. Each block takes the host lock, never a whole clip.

#include "align/align-ara-session.h"
#include "align/alignment-engine-adapter.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace vexmora::align
{
class ARAHost
{
public:
    // Reports time in samples and seconds and the playing flag; nothing else.
    // Any thread: the render thread writes, the plug-in reads.
    class SimplePlayHead final : public juce::AudioPlayHead
    {
    public:
        juce::Optional<PositionInfo> getPosition() const override;
        bool canControlTransport() override { return false; }

        std::atomic<std::int64_t> position { 0 };
        std::atomic<bool> playing { false };
        std::atomic<double> sampleRate { 0.0 };
    };

    // Render constants.
    static constexpr int fastBlockSize = 4096; // large blocks: the plug-in does less per-call work
    static constexpr int pacedBlockSize = 4096;
    static constexpr double maximumPacedSpeed = 16.0;

    struct Limits
    {
        // A render may take this long plus its length times the factor before it is cancelled.
        int renderBaseMs = 60000;
        double renderRealTimeFactor = 4.0;
    };

    explicit ARAHost (platform::ara::Backend& backend);
    ~ARAHost();

    void setLimits (const Limits& newLimits) { limits = newLimits; }

    bool createFactory (const juce::PluginDescription& description);
    bool createInstance (const juce::PluginDescription& description, double sampleRate);
    bool createDubInstances (const juce::PluginDescription& description, double sampleRate, int count);
    bool prepareInstances (double sampleRate, int blockSize);
    void stopProcessing();
    void destroyDubInstances();
    void destroyInstances();
    void unload();

    juce::AudioPluginInstance* editorInstance() const { return editor.instance.get(); }
    juce::AudioPluginInstance* dubInstance (int index) const;
    int dubInstanceCount() const { return (int) dubs.size(); }
    platform::ara::SharedFactory factory() const { return araFactory; }
    bool hasFactory() const { return araFactory != nullptr; }
    juce::String modulePath() const { return moduleFile; }
    juce::String statusMessage() const { return status; }
    platform::ara::Backend& pluginBackend() { return backend; }
    // Shared with every user of the instances' processing; held for one block at a time.
    std::mutex& hostLock() { return processLock; }

    bool renderMainDub (AlignAraSession& session, const juce::File& output, int bitDepth, bool paced,
                        double maximumSpeed, int blockSize);
    bool renderDub (AlignAraSession& session, int dubNumber, const juce::File& output, int bitDepth, bool paced);
    // One result per request; requests must name different Dubs (a repeated Dub is refused).
    std::vector<AlignmentEngineAdapter::DubRenderResult> renderDubsTogether (AlignAraSession& session, const std::vector<AlignmentEngineAdapter::DubRenderRequest>& requests,
                                                                             int bitDepth, bool paced);

    // The main buses of a released instance set to mono or stereo as the rendered Dub is.
    static void setRenderLayout (juce::AudioPluginInstance& instance, int sourceChannels);

    struct RenderJob;

private:
    // The instance ends before its play head.
    struct Slot
    {
        std::unique_ptr<SimplePlayHead> playHead;
        std::unique_ptr<juce::AudioPluginInstance> instance;
    };
    static Slot makeSlot (std::unique_ptr<juce::AudioPluginInstance> instance, double sampleRate);

    bool prepare (RenderJob& job, AlignAraSession& session, int bitDepth, int requestedBlockSize);
    bool renderOne (RenderJob& job, AlignAraSession& session, int bitDepth, int blockSize);
    bool runJobs (std::vector<RenderJob*>& jobs);
    bool finish (RenderJob& job);
    static void release (RenderJob& job); // the instance as it was before the render

    platform::ara::Backend& backend;
    juce::DynamicLibrary module;
    juce::String moduleFile;
    platform::ara::SharedFactory araFactory;
    Slot editor;
    std::vector<Slot> dubs;
    juce::String status;
    std::mutex processLock;
    Limits limits;
};
} // namespace vexmora::align
