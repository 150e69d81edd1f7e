#pragma once

#include "core/refusal.h"
#include "editflow/edit-context.h"

#include <optional>

namespace vexmora::editflow
{
inline constexpr const char* bridgeNeedsUpdateText =
    "This EDIT Bridge and Vexmora are different versions. Install the latest Vexmora, then restart Live.";

// "engaged" or "dry": whether the session's audio is the edit.
juce::String engagedWord (const edit::EditModule& module);
// What the session's Bridge line says: engaged only while the audio really is the edit.
juce::String bridgeSentence (const edit::EditModule& module);
// The three EDIT flags every reply carries, by the one rule the "editBridgeState" pushes follow
// too: connected while the session hears its Bridge; missing only once the Bridge watch has
// said so (not while it still waits for a first heartbeat, nor for a Bridge that needs an
// update). Any thread.
struct EditBridgeFlags
{
    bool sessionActive = false, bridgeConnected = false, bridgeMissing = false;
};
EditBridgeFlags editBridgeFlags (bool sessionOpen, const edit::EditBridgeWatch& watch);
// Hands the session's flags to the bridge. Message thread.
void publishEditFlags (bridge::LiveBridgeServer& bridge, const edit::EditModule* module);

// How an EDIT session starts: whether a command is admitted at all (ALIGN busy or uncertain, the
// clip held, Live still replacing), then for "editSelectClip" the checks of Live's numbers, the
// editor, the immutable snapshot of the clip, the ALIGN guard and the session's opening.
//
// Threads: admissionRefusal, commandClip and selectClip run on bridge workers; the steps that
// touch the EDIT module or discovery run in jobs on the message thread (runStartEditSessionJob).
// The pure helpers: any thread.
class EditSessionStart
{
public:
    explicit EditSessionStart (const EditContext& context) : edit (context) {}

    // The refusal of the common admission, if any; a held clip is logged.
    std::optional<core::Refusal> admissionRefusal (const records::CommandRequest& request);
    // The request's clip for a selection, else the open session's.
    std::optional<EditCommandClip> commandClip (const records::CommandRequest& request) const;
    records::CommandResponse selectClip (const records::CommandRequest& request, records::CommandResponse reply);

    // What refuses the request's clip in EDIT whatever its audio: the EDIT Bridges on its track,
    // numbers from Live that EDIT cannot use, no editor to open it in, the clip being ALIGN's.
    // Asked before a selection copies anything and before a warped clip's Consolidate touches
    // Live. The editor is looked up on the message thread.
    struct Admitted
    {
        juce::String refusal; // empty: EDIT can open the clip
        std::optional<vexmora::discovery::DiscoveryRecord> editor;
        juce::String pluginName;
    };
    Admitted checkClip (const records::CommandRequest& request);
    // The refusal when no EDIT editor is ready.
    static const char* const noEditorSentence;

    //-- Pure helpers -----------------------------------------------------------------------------
    struct Gain
    {
        float gain = 1.0f;
        bool valid = false;
    };
    // Live's displayed clip volume ("-6.0 dB", "−6 dB" with a minus sign, "-inf dB") as a gain.
    static Gain gainFromDisplay (const juce::String& text);
    static std::int64_t beatsToSamples (double beats, double tempo, double sampleRate);

private:
    void runStartEditSessionJob (const edit::EditModule::SessionSpec& spec, const std::shared_ptr<EditJob>& job);

    const EditContext edit;
};
} // namespace vexmora::editflow
