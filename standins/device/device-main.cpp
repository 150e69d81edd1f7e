// vexmora-device: plays the device in Live against a running Vexmora. It sends commands over TCP
// or UDP (plain JSON or OSC-wrapped), claims, renews and lets go of the device lease, and prints
// every reply and push it receives, one per line, prefixed by its kind.

#include "records/bridge-json.h"
#include "core/plain-text.h"
#include "platform/process-control.h"
#include "standins/device/device-client.h"
#include "standins/device/live-part.h"
#include "standins/device/set-description.h"
#include "standins/device/warped-part.h"

#include <cstdio>
#include <iostream>
#include <utility>

namespace
{
// Goes to stderr with exit status 64 for a bad option, a missing argument or an unknown action.
// The defaults quoted here repeat those in device::Options and in main, so a change to one needs
// the other.
const char* usage = R"(usage: vexmora-device [options] action...

actions (run in order):
  ping                 send "ping" (learns the program's runtime lifecycle id)
  send CMD [JSON]      send command CMD; JSON holds further members, e.g. '{"sessionId":"s1"}'
  raw TEXT             send TEXT exactly as given
  set FILE             use the Live Set described in FILE (clips, their files and places)
  demo-set FOLDER      write a demo Set (a Guide and three Dubs as WAV files, set.json) and use it
  edit CMD [ARG]       send the session edit CMD for clips of the Set: setGuide, setDub and addDub
                       take one clip name, addDubs and setDubs names separated by commas,
                       clearDub an optional Dub number, clearGuide and clearDubs nothing
  align                press Align for the Set's Guide and Dubs
  commit, revert       press Commit or Revert; when Vexmora answers "applying", play Live's part:
                       replace each Dub clip's file in the Set (set.json is saved) and report
                       "commitResult" / "revertResult"
  commit-captured      commit, pressed again every half second while Vexmora answers that
                       VocAlign has not changed the Dub yet (its Capture runs), at most
                       --timeout-ms long; only the last answer counts
  misbehave MODE       how Live's part goes wrong from now on: none, refuse, report-failure,
                       success-without-change, change-to-another-file, report-twice,
                       report-late, refuse-late, never-report
  edit-open CLIP       EDIT: select the Set's clip for an EDIT session ("editSelectClip"), then
                       show its editor ("editOpenEditor")
  edit-select CLIP     EDIT: select the Set's clip for an EDIT session without showing the editor
  edit-clip CLIP       EDIT: the Set's clip that the following EDIT actions name (already open)
  edit-commit          EDIT: Commit the open clip; on "applying" play Live: put the edited file in
                       the Set in place of the clip and report the result ("editCommitResult")
  edit-revert          EDIT: Revert the open clip, likewise with the prepared original
  edit-close           EDIT: close the session ("editCloseSession")
  warped-prepare CLIP  EDIT: prepare the Set's clip as a warped clip, playing Live too: Vexmora
                       posts Consolidate to the pretend Live (see --fake-live and
                       --live-program), which writes a consolidated file for the clip and an
                       Undo entry; then the copy, Undo proof, Live's Undo through its API and
                       "editWarpedComplete" follow
  warped-edit CLIP     warped-prepare CLIP, then open the level-matched copy for EDIT (the
                       following edit-commit / edit-revert / edit-close act on it)
  live-undo            the user's Undo in the pretend Live (its top Undo entry is taken back)
  claim                claim the device lease, then renew it in the background
  heartbeat            send one lease heartbeat
  release              stop renewing the lease (the program lets it lapse)
  listen SECONDS       print replies, pushes and lease replies for SECONDS, or until Vexmora
                       says it released the lease
  sleep SECONDS        wait

options:
  --udp                send commands over UDP (default TCP)
  --osc                wrap UDP commands in an OSC message (",s")
  --command-port N     bridge command port (47150)
  --reply-port N       where UDP replies and pushes arrive (47151; 0 = any free port; when
                       not given and 47151 is taken, by a second vexmora-device holding the
                       lease, a free port is used)
  --lease-port N       lease port (47153)
  --lease-reply-port N where lease replies arrive (47154; 0 = any free port; a free one when not
                       given and taken)
  --lifecycle-id TEXT  this device's identity (default: a fresh one)
  --runtime-lifecycle-id TEXT
                       the program's runtime lifecycle id (default: learned from ping)
  --timeout-ms N       how long to wait for each reply (30000: longer than Vexmora takes
                       over any answer)
  --heartbeat-ms N     lease renewal interval (1000)
  --late-ms N          how late report-late, refuse-late and --live-result late report
                       (3000)
  --late-until FILE    report-late and refuse-late report once FILE exists (at most after
                       --timeout-ms) instead of after --late-ms
  --pause-after-consolidate-ms N
                       warped-prepare waits N ms after Live's Consolidate before it goes on,
                       so that a test can end the device while the clip is consolidated
  --fake-live FILE     where the pretend Live's snapshot is written for Vexmora, which reads it
                       when started with VEXMORA_TEST_LIVE_HOST_FILE=FILE (tests and trials
                       only; default: fake-live.json beside the Set description)
  --live-program       Live is the stand-in Live program ("Ableton Live 12 Suite.exe", Windows)
                       running over the Set: Vexmora finds its window and reads and posts to its
                       menu as to Live's; no snapshot is written, and it goes wrong only as the
                       Lives running make it (none, or two)
  --live-fails MODE    how the pretend Live goes wrong for warped clips: none (default),
                       not-running, not-unique, menu-changes (the Consolidate item changes just
                       before Vexmora sends it), no-consolidate, empty-consolidate (Live
                       writes an empty consolidated file: the Consolidate is rolled back),
                       undo-differs (another change is on top of Live's Undo list when Undo is
                       to be authorized)
  --live-result MODE   how Live answers an EDIT Commit or Revert: ok (default); unchanged (fails,
                       the clip left as it was); deleted (fails after removing the old clip);
                       none (never answers); applied-silent (replaces the clip, never
                       answers); other-device (answers as another device); late (as ok,
                       after --late-ms)

environment:
  VEXMORA_PORT_BASE    the ports of a Vexmora started with the same variable (command, reply,
                       lease and lease reply: the base, base + 1, base + 3 and base + 4)
)";

// Client's printer, called from the heartbeat thread as well as from main. std::endl flushes, so a
// script reading the output through a pipe sees a reply as soon as it arrives.
void printLine (const juce::String& kind, const juce::String& json)
{
    std::cout << kind << ": " << json << std::endl;
}

// Moves index onto the value only on success; main's loop then steps past it. Only digits pass, so
// "-5" is refused and "0" accepted.
bool readInt (const juce::StringArray& args, int& index, int& out)
{
    if (index + 1 >= args.size() || ! vexmora::core::text::trimmed (args[index + 1]).containsOnly ("0123456789"))
        return false;
    out = args[++index].getIntValue();
    return true;
}
} // namespace

int main (int argc, char** argv)
{
    // The wide command line on Windows: a Set path outside the ANSI code page arrives whole.
    const auto args = vexmora::platform::programArguments (argc, argv);

    device::Options options;
    // Applied before the options are read, so a port given on the command line overrides the one
    // from the environment. An empty or invalid base leaves the defaults.
    device::applyPortBase (options, juce::SystemStats::getEnvironmentVariable ("VEXMORA_PORT_BASE", {}));
    // Naming either reply port turns the fallback off for both sockets: a caller who chose a port
    // gets an error instead of a different port.
    options.freeReplyPortsWhenTaken = ! args.contains ("--reply-port") && ! args.contains ("--lease-reply-port");
    bool overUdp = false;
    int lateMs = 3000;
    int pauseAfterConsolidateMs = 0;
    juce::File lateUntil;
    juce::String liveResult = "ok";
    juce::String fakeLivePath;
    device::LiveFailure liveFailure = device::LiveFailure::none;
    bool liveIsProgram = false;
    int index = 0;
    // Options end at the first argument without a leading "--"; from there on everything is an
    // action or its argument.
    for (; index < args.size() && args[index].startsWith ("--"); ++index)
    {
        const auto& name = args[index];
        // A malformed number clears ok, while a text option without its value fails its own
        // condition and falls through to the last else, so both end in the same message. --osc
        // switches to UDP as well, because only sendUdp wraps commands.
        bool ok = true;
        if (name == "--udp")
            overUdp = true;
        else if (name == "--osc")
            options.osc = overUdp = true;
        else if (name == "--command-port")
            ok = readInt (args, index, options.commandPort);
        else if (name == "--reply-port")
            ok = readInt (args, index, options.replyPort);
        else if (name == "--lease-port")
            ok = readInt (args, index, options.leasePort);
        else if (name == "--lease-reply-port")
            ok = readInt (args, index, options.leaseReplyPort);
        else if (name == "--timeout-ms")
            ok = readInt (args, index, options.timeoutMs);
        else if (name == "--heartbeat-ms")
            ok = readInt (args, index, options.heartbeatMs);
        else if (name == "--late-ms")
            ok = readInt (args, index, lateMs);
        else if (name == "--pause-after-consolidate-ms")
            ok = readInt (args, index, pauseAfterConsolidateMs);
        else if (name == "--late-until" && index + 1 < args.size() && juce::File::isAbsolutePath (args[index + 1]))
            lateUntil = juce::File (args[++index]);
        else if (name == "--live-result" && index + 1 < args.size())
            liveResult = args[++index];
        else if (name == "--fake-live" && index + 1 < args.size())
            fakeLivePath = args[++index];
        else if (name == "--live-program")
            liveIsProgram = true;
        else if (name == "--live-fails" && index + 1 < args.size())
            ok = device::liveFailureFromName (args[++index], liveFailure);
        else if (name == "--lifecycle-id" && index + 1 < args.size())
            options.lifecycleId = args[++index];
        else if (name == "--runtime-lifecycle-id" && index + 1 < args.size())
            options.runtimeLifecycleId = args[++index];
        else
            ok = false;
        if (! ok)
        {
            std::cerr << "bad option: " << name << "\n"
                      << usage;
            return 64;
        }
    }
    if (index >= args.size())
    {
        std::cerr << usage;
        return 64;
    }

    // The client works on its own copy and fills in a missing lifecycle id there. Everything below
    // reads client.options(), since the local options would still hold the empty id.
    device::Client client (options, printLine);
    juce::String error;
    if (! client.open (error))
    {
        std::cerr << "error: " << error << std::endl;
        return 1;
    }
    for (const auto& note : client.openNotes())
        std::cout << "note: " << note << std::endl;
    // Shows the ports really bound, so that a script which asked for port 0 can read here which
    // ones it got.
    std::cout << "device: " << client.options().lifecycleId << " command port " << client.options().commandPort << " reply port " << client.replyPort() << " lease reply port "
              << client.leaseReplyPort() << std::endl;

    // Failures are counted and the remaining actions still run; the count decides the exit status
    // at the end. Wrong usage and a Set that cannot be loaded end the run at once instead.
    int failures = 0;
    // A transport failure, or a reply that refuses, makes the exit status 1.
    juce::String reply;
    // Judges the shared reply and error strings, so an action has to fill them before this runs.
    // ok says only that a reply came; what the reply says is checked after that.
    const auto report = [&] (bool ok, const juce::String& what) {
        if (! ok)
        {
            ++failures;
            std::cout << "error: " << what << ": " << error << std::endl;
            return;
        }
        const auto parsed = vexmora::records::parseJsonBounded (reply);
        // "ok" decides when it is there, and "rejected" only when it is not. {"ok":false} and
        // {"rejected":true} each count as one failure, while a reply with neither field counts as
        // success.
        if (parsed.hasProperty ("ok") ? ! static_cast<bool> (parsed["ok"]) : static_cast<bool> (parsed["rejected"]))
            ++failures;
    };
    // Only checks that an argument follows; the caller takes it with ++index.
    const auto needArg = [&] (const juce::String& action) -> bool {
        if (index + 1 < args.size())
            return true;
        std::cerr << action << " needs an argument\n"
                  << usage;
        return false;
    };

    // Empty until a set or demo-set action loads it, so those come before the actions that name
    // clips or send the session.
    device::SetDescription liveSet;
    device::LivePart live (liveSet, client.options().lifecycleId);
    live.lateMs = lateMs;
    live.lateUntil = lateUntil;
    // The longest wait for the --late-until file, so that a file that never appears cannot hold
    // the run for good.
    live.lateUntilLimitMs = client.options().timeoutMs;
    // Writes to the strings it is given and not to the shared reply, so Live's part can exchange
    // commands of its own while the answer that started it stays intact.
    const auto sendCommand = [&] (const juce::String& cmd, const juce::String& members, juce::String& text, juce::String& why) {
        const auto command = client.commandText (cmd, members);
        return overUdp ? client.sendUdp (command, text, why) : client.sendTcp (command, text, why);
    };
    // Both names outlive a single action: edit-open or warped-edit sets them up, and a later
    // edit-commit, edit-revert or edit-close acts on them.
    juce::String editClip;   // the Set's clip of the EDIT session
    juce::String warpedCopy; // the level-matched copy that EDIT opens in place of a warped clip
    // Built anew for each use, because the default snapshot path depends on the Set loaded by
    // then. A relative --fake-live path is taken from the working directory.
    const auto warpedPart = [&]() {
        const auto snapshot = fakeLivePath.isNotEmpty() ? juce::File::getCurrentWorkingDirectory().getChildFile (fakeLivePath)
                                                        : liveSet.folderOfSet().getChildFile ("fake-live.json");
        auto part = std::make_unique<device::WarpedPart> (liveSet, snapshot, client.options().lifecycleId);
        part->failure = liveFailure;
        part->liveIsProgram = liveIsProgram;
        return part;
    };
    // An action moves index over its own arguments, so the step here lands on the next action.
    for (; index < args.size(); ++index)
    {
        const auto action = args[index];
        // Without this, report could judge the reply of an earlier action.
        reply.clear();
        error.clear();
        if (action == "ping")
            report (client.ping (overUdp, reply, error), "ping");
        else if (action == "send" || action == "raw")
        {
            if (! needArg (action))
                return 64;
            juce::String text;
            // Raw text skips commandText, so no id or version is added. Over UDP a missing id
            // means that the first reply that is not a push is taken as the answer; over TCP the
            // line end is still appended.
            if (action == "raw")
                text = args[++index];
            else
            {
                const auto cmd = args[++index];
                // The next argument counts as members only when it starts with a brace. In "send
                // ping listen 5" nothing is added to ping, and listen is the next action.
                const bool hasMembers = index + 1 < args.size() && vexmora::core::text::trimmed (args[index + 1]).startsWith ("{");
                text = client.commandText (cmd, hasMembers ? args[++index] : juce::String());
            }
            report (overUdp ? client.sendUdp (text, reply, error) : client.sendTcp (text, reply, error), action);
        }
        else if (action == "set" || action == "demo-set")
        {
            if (! needArg (action))
                return 64;
            const auto path = juce::File::getCurrentWorkingDirectory().getChildFile (args[++index]);
            // demo-set loads the set.json it has just written, so the run continues as if "set"
            // had been given that file.
            const bool ok = action == "set" ? liveSet.load (path, error)
                                            : device::SetDescription::writeDemo (path, error) && liveSet.load (path.getChildFile ("set.json"), error);
            // Ends the run instead of counting a failure, since the actions after it would work on
            // a Set that is not there.
            if (! ok)
            {
                std::cerr << "error: " << error << std::endl;
                return 1;
            }
            std::cout << "set: " << (action == "set" ? path : path.getChildFile ("set.json")).getFullPathName() << std::endl;
        }
        else if (action == "edit")
        {
            if (! needArg (action))
                return 64;
            const auto cmd = args[++index];
            // clearDub's Dub number is optional: only a number that follows is taken as one.
            bool hasArgument = device::editTakesArgument (cmd) && index + 1 < args.size();
            // "edit clearDub 2 align" clears Dub 2 and then aligns; in "edit clearDub align" the
            // word is no number, so it is left to be the next action.
            if (cmd == "clearDub" && hasArgument)
                hasArgument = args[index + 1].isNotEmpty() && args[index + 1].containsOnly ("0123456789");
            const auto argument = hasArgument ? args[++index] : juce::String();
            juce::String members;
            // A command or clip name that the Set cannot turn into members ends the run before
            // anything is sent.
            if (! liveSet.editMembers (cmd, argument, client.options().lifecycleId, members, error))
            {
                std::cerr << "error: " << error << std::endl;
                return 64;
            }
            const auto text = client.commandText (cmd, members);
            report (overUdp ? client.sendUdp (text, reply, error) : client.sendTcp (text, reply, error), "edit " + cmd);
        }
        else if (action == "align" || action == "commit" || action == "revert" || action == "commit-captured")
        {
            // commit-captured differs from commit only in the repetition below; the program
            // receives the same command.
            const auto cmd = action == "commit-captured" ? juce::String ("commit") : action;
            juce::var members (new juce::DynamicObject());
            members.getDynamicObject()->setProperty ("sessionId", liveSet.sessionId());
            members.getDynamicObject()->setProperty ("tempo", liveSet.tempo());
            members.getDynamicObject()->setProperty ("projectPath", liveSet.projectPath());
            bool sent = sendCommand (cmd, juce::JSON::toString (members, true), reply, error);
            const auto pressedUntil = juce::Time::getMillisecondCounter() + (juce::uint32) client.options().timeoutMs;
            // Recognises the answer by its wording, so this text has to match the program's
            // message. If the message changed, commit-captured would press once and stop.
            while (action == "commit-captured" && sent
                   && vexmora::records::parseJsonBounded (reply)["error"].toString().contains ("VocAlign has not changed this Dub yet.")
                   && juce::Time::getMillisecondCounter() < pressedUntil)
            {
                juce::Thread::sleep (500);
                // Passes through commandText again, so each press has a fresh id and is not taken
                // for one already finished. The reply is overwritten, which leaves only the last
                // answer for report.
                sent = sendCommand (cmd, juce::JSON::toString (members, true), reply, error);
            }
            report (sent, cmd);
            const auto parsed = vexmora::records::parseJsonBounded (reply);
            // Only an accepted Commit or Revert that answers "applying" waits for Live to swap
            // files; align and other states are complete with their reply.
            if (sent && cmd != "align" && parsed["state"].toString() == "applying")
            {
                // Gives Live's part a way to send its result commands. The parsed reply goes back
                // through result, and a transport failure comes back as false with the reason in
                // why.
                const auto send = [&] (const juce::String& command, const juce::String& m, juce::var& result, juce::String& why) {
                    juce::String text;
                    if (! sendCommand (command, m, text, why))
                        return false;
                    result = vexmora::records::parseJsonBounded (text);
                    return true;
                };
                // The live object is kept from action to action, so replies left from an earlier
                // commit would otherwise be counted again.
                live.resultReplies.clear();
                if (! live.apply (parsed, cmd == "revert", send, error))
                {
                    ++failures;
                    std::cout << "error: Live's part: " << error << std::endl;
                }
                // Stricter than report: a result reply without "ok" counts as a failure too, since
                // a missing value converts to false.
                for (const auto& r : live.resultReplies)
                    if (! (bool) r["ok"])
                        ++failures;
            }
        }
        else if (action == "misbehave")
        {
            if (! needArg (action))
                return 64;
            // The mode is stored in live and applies to each later commit and revert until another
            // misbehave action replaces it; "none" returns to normal.
            if (! device::misbehaviourFromName (args[++index], live.misbehaviour))
            {
                std::cerr << "unknown misbehaviour: " << args[index] << "\n"
                          << usage;
                return 64;
            }
        }
        else if (action == "edit-clip")
        {
            if (! needArg (action))
                return 64;
            // Sends nothing. Whether the Set knows the clip shows when the next EDIT action asks
            // for its members.
            editClip = args[++index];
        }
        else if (action == "edit-open" || action == "edit-select" || action == "edit-commit" || action == "edit-revert" || action == "edit-close")
        {
            if (action == "edit-open" || action == "edit-select")
            {
                if (! needArg (action))
                    return 64;
                editClip = args[++index];
            }
            juce::String members;
            // The empty name is tested first, so the message below tells a clip that was never
            // chosen from one the Set could not describe.
            if (editClip.isEmpty() || ! liveSet.editClipMembers (editClip, client.options().lifecycleId, members, error))
            {
                std::cerr << "error: " << (editClip.isEmpty() ? juce::String ("open a clip first (edit-open CLIP)") : error) << std::endl;
                return 64;
            }
            // After a warped clip has been prepared, the members are rewritten to bring in its
            // level-matched copy, so that the session concerns the copy.
            if (warpedCopy.isNotEmpty())
                members = device::withWarpedCopy (members, editClip, warpedCopy);
            // Unlike sendCommand, takes a finished command text, fills the shared reply and error,
            // and reports each exchange, so a refusal at any step shows in the exit status.
            const auto send = [&] (const juce::String& cmd, const juce::String& text) {
                reply.clear();
                error.clear();
                report (overUdp ? client.sendUdp (text, reply, error) : client.sendTcp (text, reply, error), cmd);
                return vexmora::records::parseJsonBounded (reply);
            };
            if (action == "edit-open" || action == "edit-select")
            {
                // The editor is asked for only after the selection was accepted; edit-select stops
                // after the first command.
                if (send ("editSelectClip", client.commandText ("editSelectClip", members))["ok"] && action == "edit-open")
                    send ("editOpenEditor", client.commandText ("editOpenEditor", members));
            }
            else if (action == "edit-close")
                send ("editCloseSession", client.commandText ("editCloseSession", members));
            else
            {
                const bool revert = action == "edit-revert";
                const auto applying = send (revert ? "editRevert" : "editCommit", client.commandText (revert ? "editRevert" : "editCommit", members));
                // The file is swapped in the Set but no result command is sent, which leaves the
                // program waiting for Live's answer.
                if (applying["state"].toString() == "applying" && liveResult == "applied-silent")
                {
                    if (! liveSet.replaceClipFile (editClip, applying["commitPath"].toString(), error))
                        std::cout << "error: " << error << std::endl;
                }
                else if (applying["state"].toString() == "applying" && liveResult != "none")
                {
                    // Live's side: the clip is replaced by the handed-over file (or not, as the
                    // switch says) and the result goes back to the program.
                    const auto newFile = applying["commitPath"].toString();
                    // The result starts from the members sent with the command, so it describes
                    // the same clip and session, and the outcome fields are added to that.
                    auto result = vexmora::records::parseJsonBounded (members);
                    auto* o = result.getDynamicObject();
                    // ok, late and other-device report success with the old clip deleted.
                    // unchanged reports failure with the clip kept, and deleted reports failure
                    // with the old clip gone.
                    const bool ok = liveResult == "ok" || liveResult == "other-device" || liveResult == "late";
                    if (liveResult == "late")
                        juce::Thread::sleep (lateMs);
                    // Hands back the id from the "applying" answer, which ties this result to that
                    // operation.
                    o->setProperty ("operationId", applying["operationId"]);
                    o->setProperty ("operationOk", ok);
                    o->setProperty ("unchanged", liveResult == "unchanged");
                    o->setProperty ("oldClipDeleted", ok || liveResult == "deleted");
                    // commandText adds a lifecycle id only where none is present, so this foreign
                    // one survives into the command sent.
                    if (liveResult == "other-device")
                        o->setProperty ("lifecycleId", "device-other");
                    // The clip object is shared with result by reference, so the changes appear in
                    // the JSON below. In the unchanged case the clip keeps its old file there.
                    if (auto* clip = result["clip"].getDynamicObject(); clip != nullptr && liveResult != "unchanged")
                    {
                        clip->setProperty ("filePath", newFile);
                        clip->setProperty ("warping", false);
                    }
                    // The Set is updated before the result goes out, so it already names the new
                    // file when the program hears of success.
                    if (ok && ! liveSet.replaceClipFile (editClip, newFile, error))
                        std::cout << "error: " << error << std::endl;
                    const auto cmd = revert ? "editRevertResult" : "editCommitResult";
                    send (cmd, client.commandText (cmd, juce::JSON::toString (result, true)));
                }
            }
        }
        else if (action == "warped-prepare" || action == "warped-edit")
        {
            if (! needArg (action))
                return 64;
            const auto name = args[++index];
            // Live carries out the Consolidate between its answer and the next step: the pause
            // comes before that step, with the clip consolidated.
            bool consolidateAnswered = false;
            // The pause falls once, before the first command after Consolidate was answered. With
            // 5000 ms, that command waits five seconds; std::exchange has cleared the flag by
            // then, so the one after it goes out at once.
            const auto send = [&] (const juce::String& cmd, const juce::String& members) {
                if (std::exchange (consolidateAnswered, false) && pauseAfterConsolidateMs > 0)
                    juce::Thread::sleep (pauseAfterConsolidateMs);
                reply.clear();
                error.clear();
                report (sendCommand (cmd, members, reply, error), cmd);
                consolidateAnswered = cmd == "editWarpedConsolidate";
                return vexmora::records::parseJsonBounded (reply);
            };
            // why is kept apart from the shared error, which send clears and refills with each
            // command that prepare issues.
            juce::String copy, why;
            if (! warpedPart()->prepare (name, send, copy, why))
            {
                ++failures;
                std::cout << "error: warped clip: " << why << std::endl;
            }
            else
            {
                std::cout << "warped copy: " << copy << std::endl;
                // Set only after a successful preparation, so a failed one leaves the earlier clip
                // and copy in place. Later edit actions read both.
                editClip = name;
                warpedCopy = copy;
                if (action == "warped-edit")
                {
                    juce::String members;
                    if (! liveSet.editClipMembers (editClip, client.options().lifecycleId, members, error))
                        return 64;
                    members = device::withWarpedCopy (members, editClip, warpedCopy);
                    // Selecting and opening go through the send above, so they are reported like
                    // the preparation's own commands.
                    if ((bool) send ("editSelectClip", client.commandText ("editSelectClip", members))["ok"])
                        send ("editOpenEditor", client.commandText ("editOpenEditor", members));
                }
            }
        }
        else if (action == "live-undo")
        {
            juce::String why;
            if (! warpedPart()->undo (why))
            {
                ++failures;
                std::cout << "error: Live's Undo: " << why << std::endl;
            }
            else
                std::cout << "live: undone" << std::endl;
        }
        else if (action == "claim")
        {
            const bool ok = client.sendLease ("claim", reply, error);
            report (ok, "claim");
            // Renewal begins only once a reply to this device has come. A second claim finds the
            // thread running and leaves it.
            if (ok)
                client.startHeartbeats();
        }
        else if (action == "heartbeat")
            report (client.sendLease ("heartbeat", reply, error), "heartbeat");
        else if (action == "release")
        {
            // No packet tells the program; it only sees the renewals stop. A later claim starts a
            // new heartbeat thread.
            client.stopHeartbeats();
            std::cout << "released: heartbeats stopped" << std::endl;
        }
        else if (action == "listen" || action == "sleep")
        {
            if (! needArg (action))
                return 64;
            // Fractions count: 0.5 gives 500 ms. Text that is no number reads as 0, so the action
            // ends at once.
            const int ms = juce::roundToInt (args[++index].getDoubleValue() * 1000.0);
            // Heartbeats go on during both. sleep reads neither socket, so what arrives meanwhile
            // is not printed until a later action reads it.
            if (action == "listen")
                client.listen (ms);
            else
                juce::Thread::sleep (ms);
        }
        else
        {
            std::cerr << "unknown action: " << action << "\n"
                      << usage;
            return 64;
        }
    }

    // Ends the background thread before the status is returned. Its failed heartbeats were printed
    // as errors but are not in the count, so they do not change the exit status.
    client.stopHeartbeats();
    return failures == 0 ? 0 : 1;
}
