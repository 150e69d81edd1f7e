#pragma once

#include "standins/device/set-description.h"
#include "standins/fake-live/fake-live-host.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

// The device's and Live's parts of preparing a warped clip for EDIT. Live is the pretend Live
// of standins/fake-live over the Set: its Edit menu offers Consolidate for the selected clip,
// a posted Consolidate writes a new consolidated file that the Set's clip then plays and puts
// "Undo Consolidate" on top of Live's Undo list, and Live's own Undo (the device's, through
// Live's API) takes it back. Vexmora sees that Live through the snapshot file it is told about
// (VEXMORA_TEST_LIVE_HOST_FILE); the Set description keeps the Undo list between runs. One
// object belongs to one thread.
namespace device
{
enum class LiveFailure
{
    none,
    notRunning,       // no Live window at all
    notUnique,        // two Lives are running
    menuChanges,      // the Consolidate item changes between Vexmora's look and its send
    noConsolidate,    // the Edit menu offers no Consolidate
    emptyConsolidate, // Live's Consolidate leaves an empty file: the Consolidate is rolled back
    undoDiffers       // the user changes something after the Consolidate: Undo names another change
};

// "none", "not-running", "not-unique", "menu-changes", "no-consolidate", "empty-consolidate",
// "undo-differs".
bool liveFailureFromName (const juce::String& name, LiveFailure& out);

// The pretend Live over a Set: each clip plays the file the Set names; the clip selected in the
// Arrangement and Live's Undo list are what the Set keeps under "fakeLive". Its consolidated
// files go to the Set's Samples/Processed/Consolidate. The device and the stand-in Live program
// (standins/fake-live) see the one Live through these.
std::unique_ptr<vexmora::standins::FakeLiveHost> liveOfSet (const SetDescription& set);
// Keeps Live's state in the Set (the files its clips play now, its selection and its Undo
// list); the description file is rewritten.
bool keepLiveInSet (SetDescription& set, vexmora::standins::FakeLiveHost& live, juce::String& error);

// The members of an EDIT command for a warped clip that was prepared: EDIT opens the
// level-matched copy ("filePath" and "warpedCopyPath") in the clip's place.
juce::String withWarpedCopy (const juce::String& members, const juce::String& clipName, const juce::String& copyPath);

class WarpedPart
{
public:
    // Sends one command with its members (a JSON object text); the reply, void when none came.
    using Send = std::function<juce::var (const juce::String& cmd, const juce::String& members)>;

    WarpedPart (SetDescription& set, juce::File snapshot, juce::String lifecycleId);
    ~WarpedPart();

    LiveFailure failure = LiveFailure::none;
    // Live is the stand-in Live program, a process of its own over the same Set (Windows): it
    // shows a real window and menu, carries out what Vexmora posts to that window and keeps its
    // state in the Set. No snapshot is written then, and Live goes wrong only as the processes
    // running make it (none, or two): failure must stay none.
    bool liveIsProgram = false;

    // Writes the snapshot of Live as the Set is now.
    bool publish (juce::String& error);

    // The six-step preparation of the Set's clip, Live's part included: true when it completed
    // with a copy, whose path is then in copyPath. A step refused or unanswered ends it (an
    // abort is sent once Live may have changed); error says which and why.
    bool prepare (const juce::String& clipName, const Send& send, juce::String& copyPath, juce::String& error);

    // The user's Undo in Live (Ctrl+Z): the top Undo entry is taken back.
    bool undo (juce::String& error);

    juce::File snapshotFile() const { return snapshot; }

private:
    bool load (const juce::String& selectedClip, juce::String& error);
    bool save (juce::String& error);
    bool performPosted (juce::String& error);
    // The Live program carries out a posted Consolidate on its own: until the clip plays another
    // file than `original`, the Set is read again.
    bool awaitConsolidate (const juce::String& clipName, const juce::String& original, juce::String& error);

    SetDescription& liveSet;
    juce::File snapshot;
    juce::String lifecycle;
    std::unique_ptr<vexmora::standins::FakeLiveHost> live;
};
} // namespace device
