/*
 * Passes calls from the ALIGN workflow on to the alignment engine or to the window that owns the
 * plug-in's editor, holding just a reference to each. The calls here that change either one assert
 * the message thread first; the integration lookup does not, because bridge workers ask it too.
 */
#include "alignflow/engine-adapter-services.h"

#include "platform/thread-check.h"

namespace vexmora::alignflow
{
EngineAdapterServices::EngineAdapterServices (vexmora::align::AlignmentEngineAdapter& adapter, Window& windowToUse) : engine (adapter), window (windowToUse)
{
}

std::optional<vexmora::discovery::DiscoveryRecord> EngineAdapterServices::activeAlignIntegration() const
{
    return window.activeAlignIntegration();
}

bool EngineAdapterServices::selectIntegration (const vexmora::discovery::DiscoveryRecord& record, juce::String& error)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    return engine.selectIntegration (record, error);
}

void EngineAdapterServices::hideEditor()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    window.hideEditor();
}

void EngineAdapterServices::destroyEditor()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    window.destroyEditor();
}

bool EngineAdapterServices::reloadAlignmentEngine (const juce::File& guide, const juce::File& dub, double sampleRate, juce::String& error)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    return engine.prepareSession (guide, dub, sampleRate, error);
}

bool EngineAdapterServices::showEditor (bool& keptWindow)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // Cleared before the call, so the caller reads false unless the window reports an editor that
    // was already open.
    keptWindow = false;
    return window.showEditor (keptWindow);
}
} // namespace vexmora::alignflow
