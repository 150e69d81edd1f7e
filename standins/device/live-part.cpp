/*
 * Acts out what follows an "applying" reply: the reply becomes one row per clip, the row's clip is
 * changed in the Set description, and the outcome goes back through the caller's Send function.
 * The chosen misbehaviour bends what is changed, what is claimed or when it is sent, while the
 * clip in a report is read back from the Set, so claim and evidence can disagree. The answer to
 * the last report decides whether the next row is tried.
 */
#include "standins/device/live-part.h"

#include "records/bridge-json.h"

namespace device
{
bool misbehaviourFromName (const juce::String& name, Misbehaviour& out)
{
    const std::pair<const char*, Misbehaviour> names[] = {
        { "none", Misbehaviour::none },
        { "refuse", Misbehaviour::refuse },
        { "report-failure", Misbehaviour::reportFailure },
        { "success-without-change", Misbehaviour::successWithoutChange },
        { "change-to-another-file", Misbehaviour::changeToAnotherFile },
        { "report-twice", Misbehaviour::reportTwice },
        { "report-late", Misbehaviour::reportLate },
        { "refuse-late", Misbehaviour::refuseLate },
        { "never-report", Misbehaviour::neverReport },
    };
    // The match is exact, including case, and out keeps its old value when no name fits.
    for (const auto& [text, value] : names)
        if (name == text)
        {
            out = value;
            return true;
        }
    return false;
}

void LivePart::waitBeforeLateReport() const
{
    // A default File means no file was set to wait for, so the delay is simply lateMs.
    if (lateUntil == juce::File())
    {
        juce::Thread::sleep (lateMs);
        return;
    }
    // Reaching the limit is not an error: the wait just ends and the report is still sent.
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) lateUntilLimitMs;
    while (! lateUntil.exists() && juce::Time::getMillisecondCounter() < end)
        juce::Thread::sleep (20);
}

bool LivePart::apply (const juce::var& reply, bool isRevert, const Send& send, juce::String& error)
{
    // Any other state ends here, before the Set is touched or a report is sent.
    if (reply["state"].toString() != "applying")
    {
        error = "Vexmora did not ask Live to apply anything: " + reply["error"].toString();
        return false;
    }
    struct Row
    {
        int dubNumber, trackIndex;
        double startBeats;
        juce::String target;
    };
    // A reply with no list, or an empty one, describes a single clip in its own top-level members
    // and becomes one row with Dub number 1.
    juce::Array<Row> rows;
    if (const auto* list = reply["replacements"].getArray(); list != nullptr && ! list->isEmpty())
        for (const auto& r : *list)
            rows.add ({ (int) r["dubNumber"], (int) r["trackIndex"], (double) r["startBeats"], r["targetPath"].toString() });
    else
        rows.add ({ 1, (int) reply["trackIndex"], (double) reply["startBeats"], reply["targetPath"].toString() });

    const juce::String cmd = isRevert ? "revertResult" : "commitResult";
    int replaced = 0;
    for (const auto& row : rows)
    {
        bool operationOk = true, unchanged = false;
        juce::String failure;
        // replaced counts the rows already handled, so replaced + 1 is this row's number from 1.
        // With misbehaveFromRow at 2, the first row gives 1 >= 2 and goes well, the second gives 2
        // >= 2 and misbehaves.
        const auto mode = replaced + 1 >= misbehaveFromRow ? misbehaviour : Misbehaviour::none;
        switch (mode)
        {
            case Misbehaviour::refuse:
            case Misbehaviour::refuseLate:
                operationOk = false;
                unchanged = true;
                break;
            case Misbehaviour::reportFailure:
                operationOk = false;
                failure = "Live could not replace the clip.";
                break;
            // operationOk stays true though the Set is untouched; only the clip in the report
            // shows the old file.
            case Misbehaviour::successWithoutChange:
                break;
            case Misbehaviour::changeToAnotherFile:
            {
                // The clip ends up playing other audio than Vexmora asked for: a copy of what it
                // played before, under a new name.
                const auto before = liveSet.clipAt (row.trackIndex, row.startBeats, lifecycle)["filePath"].toString();
                const juce::File target (row.target);
                const auto other = target.getSiblingFile ("live-copy-" + target.getFileName());
                if (! juce::File (before).copyFileTo (other) || ! liveSet.replaceClipFile (row.trackIndex, row.startBeats, other.getFullPathName(), error))
                    return false;
                break;
            }
            case Misbehaviour::none:
            case Misbehaviour::reportTwice:
            case Misbehaviour::reportLate:
            case Misbehaviour::neverReport:
            default:
                // A failure here ends the whole group, and rows changed earlier stay changed.
                if (! liveSet.replaceClipFile (row.trackIndex, row.startBeats, row.target, error))
                    return false;
                break;
        }
        // The count goes up for refused and failed rows too. It starts at 1 here, so a stopAfter
        // of -1 never matches.
        if (++replaced == stopAfter)
            return true;
        // Without a report there is no answer to check, so the remaining rows of the group are
        // replaced as well.
        if (mode == Misbehaviour::neverReport)
            continue;
        if (mode == Misbehaviour::reportLate || mode == Misbehaviour::refuseLate)
            waitBeforeLateReport();

        juce::var members (new juce::DynamicObject());
        auto* m = members.getDynamicObject();
        m->setProperty ("sessionId", liveSet.sessionId());
        m->setProperty ("operationId", reply["operationId"]);
        m->setProperty ("dubNumber", row.dubNumber);
        m->setProperty ("resultProvided", true);
        m->setProperty ("operationOk", operationOk);
        m->setProperty ("unchanged", unchanged);
        if (failure.isNotEmpty())
            m->setProperty ("failure", failure);
        // Read only after the change above, so that the report shows what the Set now holds.
        m->setProperty ("clip", liveSet.clipAt (row.trackIndex, row.startBeats, lifecycle));
        const auto text = juce::JSON::toString (members, true);
        for (int copy = 0; copy < (mode == Misbehaviour::reportTwice ? 2 : 1); ++copy)
        {
            juce::var result;
            juce::String why;
            // A failed send is recorded as an ordinary reply with ok false, which also ends the
            // loop below. Turning the reason into JSON text first quotes and escapes it.
            if (! send (cmd, text, result, why))
                result = vexmora::records::parseJsonBounded ("{\"ok\":false,\"error\":" + juce::JSON::toString (why) + "}");
            resultReplies.add (result);
        }
        // A group goes on only while Vexmora asks for the next Dub.
        if (! (bool) resultReplies.getLast()["ok"])
            break;
    }
    // Also reached when a refused report cut the group short; the caller learns that from
    // resultReplies.
    return true;
}
} // namespace device
