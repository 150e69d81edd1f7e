/*
 * Walks one clip through a Consolidate, a copy and an Undo by trading commands with Vexmora while
 * a pretend Live plays the host's part. What Live remembers is rebuilt from the Set by load and
 * written back by save, which then publishes the snapshot Vexmora looks at. The live pointer is
 * empty until load has run, so the steps that use it rely on an earlier load. When a separate Live
 * program runs instead, its work is seen by reading the Set again.
 */
#include "standins/device/warped-part.h"

#include "records/bridge-json.h"
#include "standins/fake-live/live-host-snapshot.h"

namespace device
{
namespace
{
// The order follows the LiveFailure enumerators, because liveFailureFromName casts the index found
// here to the enum. A new value needs its name at the same position.
const char* const failureNames[] = { "none", "not-running", "not-unique", "menu-changes", "no-consolidate", "empty-consolidate",
                                     "undo-differs" };
constexpr const char* plainConsolidate = "Conso&lidate\tCtrl+J";

juce::String text (const juce::var& reply, const char* key) { return reply[key].toString(); }
} // namespace

// Unknown names return false and leave out untouched. For example, "not-unique" is found at index
// 2 and gives LiveFailure::notUnique.
bool liveFailureFromName (const juce::String& name, LiveFailure& out)
{
    for (int i = 0; i < (int) std::size (failureNames); ++i)
        if (name == failureNames[i])
            return (out = (LiveFailure) i), true;
    return false;
}

juce::String withWarpedCopy (const juce::String& members, const juce::String& clipName, const juce::String& copyPath)
{
    // The getDynamicObject pointers refer into message's own shared objects, so a property set
    // through them shows in the text written at the end. Text without a clip object comes back
    // unchanged.
    auto message = vexmora::records::parseJsonBounded (members);
    auto* clip = message["clip"].getDynamicObject();
    if (clip == nullptr || message.getDynamicObject() == nullptr)
        return members;
    if (text (message["clip"], "clipId").isEmpty())
        clip->setProperty ("clipId", clipName);
    clip->setProperty ("filePath", copyPath);
    message.getDynamicObject()->setProperty ("warpedCopyPath", copyPath);
    return juce::JSON::toString (message, true);
}

std::unique_ptr<vexmora::standins::FakeLiveHost> liveOfSet (const SetDescription& set)
{
    // Live keeps consolidated audio in the project's own folder.
    const auto consolidated = set.folderOfSet().getChildFile ("Samples/Processed/Consolidate");
    consolidated.createDirectory();
    auto live = std::make_unique<vexmora::standins::FakeLiveHost> (consolidated);
    const auto files = set.clipFiles();
    for (const auto& name : files.getAllKeys())
        live->addClip (name.toStdString(), juce::File (files[name]));
    const auto state = set.liveState();
    // A Set without a stored Undo list gives an empty one. The stored order is kept, and its last
    // entry is the top of the list.
    std::vector<vexmora::standins::FakeLiveHost::UndoEntry> entries;
    if (const auto* list = state["undo"].getArray())
        for (const auto& e : *list)
            entries.push_back ({ text (e, "title").toStdString(), text (e, "clip").toStdString(),
                                 text (e, "previous").isNotEmpty() ? juce::File (text (e, "previous")) : juce::File() });
    live->setUndoEntries (std::move (entries));
    live->select (text (state, "selected").toStdString());
    return live;
}

bool keepLiveInSet (SetDescription& set, vexmora::standins::FakeLiveHost& live, juce::String& error)
{
    const auto files = set.clipFiles();
    juce::StringPairArray changed;
    for (const auto& name : files.getAllKeys())
    {
        const auto now = live.clipFile (name.toStdString());
        if (now != juce::File() && now.getFullPathName() != files[name])
            changed.set (name, now.getFullPathName());
    }
    juce::Array<juce::var> list;
    for (const auto& e : live.undoEntries())
    {
        juce::DynamicObject::Ptr o (new juce::DynamicObject());
        o->setProperty ("title", juce::String (e.title));
        o->setProperty ("clip", juce::String (e.clipId));
        o->setProperty ("previous", e.previous.getFullPathName());
        list.add (juce::var (o.get()));
    }
    juce::DynamicObject::Ptr state (new juce::DynamicObject());
    state->setProperty ("undo", list);
    state->setProperty ("selected", juce::String (live.selectedClip()));
    return set.setLiveState (juce::var (state.get()), changed, error);
}

WarpedPart::WarpedPart (SetDescription& set, juce::File snapshotFile, juce::String lifecycleId)
    : liveSet (set), snapshot (std::move (snapshotFile)), lifecycle (std::move (lifecycleId))
{
}

WarpedPart::~WarpedPart() = default;

// Builds a new pretend Live from the Set and then applies the chosen failure to it. Whatever the
// previous one held and save did not write is dropped.
bool WarpedPart::load (const juce::String& selectedClip, juce::String& error)
{
    if (! liveSet.isLoaded())
        return (error = "load a Set description first (set FILE or demo-set FOLDER)"), false;
    if (liveIsProgram && failure != LiveFailure::none)
        return (error = "the stand-in Live program goes wrong only as the Lives running make it: start none, or two"), false;
    live = liveOfSet (liveSet);
    live->select (selectedClip.toStdString());
    live->setRunningCount (failure == LiveFailure::notRunning ? 0 : failure == LiveFailure::notUnique ? 2
                                                                                                      : 1);
    live->setConsolidateOffered (failure != LiveFailure::noConsolidate);
    live->setConsolidateWritesEmpty (failure == LiveFailure::emptyConsolidate);
    return true;
}

// The Set is written first and the snapshot follows, so a failed write leaves the old snapshot in
// place. Needs live to be set by load.
bool WarpedPart::save (juce::String& error)
{
    return keepLiveInSet (liveSet, *live, error) && publish (error);
}

bool WarpedPart::publish (juce::String& error)
{
    if (liveIsProgram)
        return true; // the Live program shows its own window
    if (live == nullptr && ! load ({}, error))
        return false;
    if (failure != LiveFailure::menuChanges)
        return vexmora::standins::writeLiveHostSnapshot (*live, snapshot, 1, error);
    // The first look shows the Consolidate item as it is; the look just before the send, another.
    const bool written = vexmora::standins::writeLiveHostSnapshot (*live, snapshot, 2, error, [this] (int read) {
        live->setConsolidateText (read == 0 ? plainConsolidate : "Consolidate Clips\tCtrl+J");
    });
    // The callback can leave the changed text in live, so the plain one is put back before a
    // posted command is carried out.
    live->setConsolidateText (plainConsolidate);
    return written;
}

bool WarpedPart::performPosted (juce::String& error)
{
    const auto posted = vexmora::standins::takePostedMenuCommands (snapshot);
    for (const auto& [window, commandId] : posted)
        live->postMenuCommand (window, commandId);
    return posted.empty() || save (error);
}

bool WarpedPart::awaitConsolidate (const juce::String& clipName, const juce::String& original, juce::String& error)
{
    // Generous: the Live program runs beside Vexmora on a machine that may be busy.
    constexpr int limitMs = 20000;
    const auto file = liveSet.descriptionFile();
    // Unsigned subtraction gives the right elapsed time even when the millisecond counter wraps: 5
    // minus 4294967290 is 11.
    for (const auto start = juce::Time::getMillisecondCounter(); juce::Time::getMillisecondCounter() - start < (juce::uint32) limitMs;)
    {
        // A read that fails counts as not ready yet and is tried again after the pause. Once the
        // path differs, load rebuilds live, so that prepare finds the consolidated file in it.
        if (liveSet.load (file, error) && liveSet.clipFiles()[clipName] != original)
            return load (clipName, error);
        juce::Thread::sleep (50);
    }
    error = "Live did not carry out the Consolidate Vexmora posted within " + juce::String (limitMs / 1000) + " s";
    return false;
}

bool WarpedPart::undo (juce::String& error)
{
    if (! load ({}, error))
        return false;
    if (! live->undoLast())
        return (error = "Live has nothing to undo"), false;
    return save (error);
}

bool WarpedPart::prepare (const juce::String& clipName, const Send& send, juce::String& copyPath, juce::String& error)
{
    juce::String members;
    // The clip is selected in Live first: the Live program reads its selection from the Set.
    if (! load (clipName, error) || ! (liveIsProgram ? save (error) : publish (error))
        || ! liveSet.editClipMembers (clipName, lifecycle, members, error))
        return false;
    // m and clip point into message, which gathers members as the steps go on; step turns its
    // present state into text at each call.
    auto message = vexmora::records::parseJsonBounded (members);
    auto* m = message.getDynamicObject();
    auto* clip = message["clip"].getDynamicObject();
    if (m == nullptr || clip == nullptr)
        return (error = "the Set's clip could not be described"), false;
    if (text (message["clip"], "clipId").isEmpty())
        clip->setProperty ("clipId", clipName);
    clip->setProperty ("warping", true);
    // Kept for the whole run: at the end the clip must play this path again for the Undo to count
    // as verified.
    const auto original = text (message["clip"], "filePath");
    const auto generation = juce::Time::currentTimeMillis();
    m->setProperty ("operationId", "edit-warped-" + juce::String (generation));
    m->setProperty ("warpedGeneration", generation);
    m->setProperty ("warpedSourcePath", original);
    // With id Lead, track 0, start 0 and length 16 as whole numbers this reads Lead@0:0+16.
    m->setProperty ("warpedSelectionFingerprint", text (message["clip"], "clipId") + "@" + text (message["clip"], "trackIndex") + ":"
                                                      + text (message["clip"], "startBeats") + "+" + text (message["clip"], "lengthBeats"));
    m->setProperty ("warpedSigNum", 4);
    m->setProperty ("warpedSigDen", 4);
    const auto step = [&] (const char* cmd) { return send (cmd, juce::JSON::toString (message, true)); };
    // Once Live may have changed, a step that goes wrong is reported, never left hanging.
    const auto abandon = [&] (const juce::String& why) {
        error = why;
        m->setProperty ("failure", why);
        step ("editWarpedAbort");
        return false;
    };

    // The Live program is waited for only after an ok reply, up to the limit in awaitConsolidate.
    // In this process, a posted command is carried out whatever the reply was.
    auto reply = step ("editWarpedConsolidate");
    // A posted Consolidate runs in Live whether or not Vexmora lived to answer.
    if (liveIsProgram ? (bool) reply["ok"] && ! awaitConsolidate (clipName, original, error) : ! performPosted (error))
        return liveIsProgram ? abandon (error) : false;
    // Unanswered, the Consolidate may still have been posted: a Vexmora that answers late must
    // not keep a transaction that nobody will finish.
    if (! reply.isObject())
        return abandon ("no reply to editWarpedConsolidate");
    if (! (bool) reply["ok"])
        return (error = text (reply, "error")), false;
    const auto consolidated = live->clipFile (clipName.toStdString()).getFullPathName();
    m->setProperty ("warpedHostFingerprint", reply["warpedHostFingerprint"]);
    m->setProperty ("warpedSourcePath", consolidated);

    reply = step ("editWarpedMarkCopied");
    // A refusal that still brings an Undo proof does not stop the run: the Consolidate is then
    // undone under the rollback command, and prepare ends false. Without a proof the run is
    // abandoned before the Undo.
    const bool rollback = ! (bool) reply["ok"];
    if (text (reply, "warpedUndoProof").isEmpty())
        return abandon (reply.isObject() ? "Vexmora gave no Undo proof: " + text (reply, "error") : juce::String ("no reply to editWarpedMarkCopied"));
    m->setProperty ("warpedUndoProof", reply["warpedUndoProof"]);

    if (failure == LiveFailure::undoDiffers)
    {
        // The user changes the clip's gain meanwhile: that is Live's top Undo entry now.
        auto entries = live->undoEntries();
        // The entry goes on top and is saved before the authorization is asked for, so the
        // published state already shows it.
        entries.push_back ({ "Undo Clip Gain Change", {}, {} });
        live->setUndoEntries (entries);
        if (! save (error))
            return false;
    }
    reply = step (rollback ? "editWarpedAuthorizeRollback" : "editWarpedAuthorizeUndo");
    if (! (bool) reply["ok"])
        return abandon (reply.isObject() ? "Undo was not authorized: " + text (reply, "error") : juce::String ("no reply to the Undo authorization"));

    // Reached only after an ok to the authorization. Saving before the complete command lets the
    // Set show the restored file by the time Vexmora is told.
    live->undoLast();
    if (! save (error))
        return false;
    // Compares full paths. A mismatch does not stop the run: editWarpedComplete is still sent,
    // with operationOk false and the proof marked unverified.
    const bool restored = live->clipFile (clipName.toStdString()).getFullPathName() == original;
    m->setProperty ("operationOk", restored);
    m->setProperty ("warpedRestoreProof", restored ? "verified" : "unverified");
    reply = step ("editWarpedComplete");
    if (! (bool) reply["ok"])
        return (error = reply.isObject() ? text (reply, "error") : juce::String ("no reply to editWarpedComplete")), false;
    // Even when Vexmora accepts the completion, a rollback returns false and copyPath stays unset.
    if (rollback)
        return (error = "the Consolidate was rolled back"), false;
    copyPath = text (reply, "warpedCopyPath");
    return copyPath.isNotEmpty() || ((error = "Vexmora named no copy"), false);
}
} // namespace device
