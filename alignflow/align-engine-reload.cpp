/*
 * Loads the session's Guide and Dub into the engine again after a plug-in scan. A text key built
 * from the two clips is compared with the key kept from the last load here, and the guard decides
 * from that and from ALIGN's state. When a load is due, the working files and then their sample
 * rates are checked before the engine is touched. The new key is kept only once the load has
 * succeeded.
 */
#include "alignflow/align-engine-reload.h"

#include "alignflow/align-reload-inputs.h"
#include "alignflow/session-helpers.h"
#include "platform/thread-check.h"
#include "storage/audio-file-info.h"

namespace vexmora::alignflow
{
namespace
{
// Which clips a session names, as far as the engine's load goes.
juce::String engineSelectionKeyOf (const vexmora::records::LiveSession& session, const juce::String& recoveryKey)
{
    // An incomplete pair gets an empty key, which the guard takes as nothing to load.
    if (! session.hasGuide || ! session.hasDub)
        return {};
    auto clip = [] (const records::LiveClip& c) {
        return c.filePath + "@" + juce::String (c.startBeats, 4) + "+" + juce::String (c.lengthBeats, 4) + "#" + c.lifecycleId;
    };
    return recoveryKey + "|" + clip (session.guide) + "|" + clip (session.dub);
}
} // namespace

AlignEngineReload::AlignEngineReload (AlignWorkflow& workflowToUse, const storage::StorageLayout& storageToUse, bridge::LiveBridgeServer& bridgeToUse,
                                      workflow::WorkflowHost& hostToUse)
    : workflow (workflowToUse), storage (storageToUse), bridge (bridgeToUse), host (hostToUse)
{
}

void AlignEngineReload::forgetLoadedClips()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // With the key empty, a ready engine is taken at the next scan result to hold the session's
    // own clips; one that is not ready counts as holding none.
    loadedKey.clear();
}

bool AlignEngineReload::afterScanResult (vexmora::align::AlignmentEngineAdapter* engine, bool blocked)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    const auto session = bridge.getSession();
    const auto files = sessionFiles (storage, session);
    const auto& key = files.key();
    AlignReloadInputs in;
    in.alignWorkState = workflow.alignWorkState();
    in.blocked = blocked;
    in.hasGuide = session.hasGuide;
    in.hasDub = session.hasDub;
    in.dubCount = session.dubCount();
    in.selectionKey = engineSelectionKeyOf (session, key);
    // A ready engine holds the clips loaded here last, or, when none were, those the ALIGN
    // workflow loaded for the session's latest edit: the session's own.
    in.loadedKey = ! (engine != nullptr && engine->isSessionReady()) ? juce::String()
                   : loadedKey.isNotEmpty()                          ? loadedKey
                                                                     : in.selectionKey;

    if (engine == nullptr || ! alignEngineReloadDue (in))
        return true;
    const auto& guide = files.guide();
    const auto dub = files.dub (1).working;
    // A missing working file is no failed load: nothing is reported and loadedKey stays as it was.
    if (! guide.existsAsFile() || ! dub.existsAsFile())
        return true;
    juce::String error;
    const auto audio = storage::readSessionAudio (files, session.dubCount());
    if (! ClipAudioImport::checkSampleRates (session, audio, error))
    {
        host.reportActionError ("AUDIO-RATE", error, error);
        return false;
    }
    // As the Align press loads: an editor the user closed is still made and may stand in the way.
    auto& capture = workflow.captureSequence();
    // The session's rate wins; when it is 0, the rate of the Dub's file is used, so a 44100 Hz Dub
    // loads at 44100.
    const double rate = session.sampleRate > 0.0 ? session.sampleRate : audio.dub (1).sampleRate;
    if (! capture.prepareEngineSession (*engine, guide, dub, {}, rate, error))
    {
        capture.noteEngineLoad (false, error);
        host.reportActionError ("VOCALIGN-LOAD", "VocAlign could not load the Guide and Dub. Set Guide and Set Dub again.",
                                error.isNotEmpty() ? error : engine->lastMessage());
        return false;
    }
    // From here on, a scan result with the same clips and a ready engine loads nothing.
    loadedKey = in.selectionKey;
    host.appendActivity ("\n\n" + engine->lastMessage());
    return true;
}
} // namespace vexmora::alignflow
