#include "records/bridge-records.h"

namespace bridge
{
namespace
{
void restamp (LiveClip& clip, const juce::String& lifecycleId)
{
    clip.lifecycleId = lifecycleId;
    clip.confirmed = false;
    clip.waveformPeaks.clear(); // frees the storage too
    clip.durationSeconds = 0.0;
}
} // namespace

} // namespace bridge

namespace vexmora::records
{
// The records beside the session are in namespace bridge still.
using namespace ::bridge;

SessionEditResult LiveSession::applyCommand (const CommandRequest& request)
{
    const auto command = request.command;
    const bool clipEdit = isSetCommand (command);
    const bool clear = isClearCommand (command);

    // Only the eight session edits change a session.
    if (! clipEdit && ! clear)
        return SessionEditResult::sessionNotCurrent;

    // Extra Dubs never outlive the first Dub: left over, they would come back as Dubs 2 and
    // onward on the next "addDubs", or move into `dub` on "clearDub".
    if (! hasDub)
        extraDubs.clear();

    auto result = SessionEditResult::applied;

    if (sessionId.isEmpty() || sessionId != request.sessionId)
    {
        if (clear)
            result = SessionEditResult::sessionNotCurrent;
        else
        {
            *this = LiveSession();
            sessionId = request.sessionId;
        }
    }

    if (result == SessionEditResult::applied)
    {
        auto addDubs = [this] (const std::vector<LiveClip>& clips) {
            for (const auto& clip : clips)
            {
                if (! hasDub)
                {
                    dub = clip;
                    hasDub = true;
                }
                else
                    extraDubs.push_back (clip);
            }
        };

        switch (command)
        {
            case Command::setGuide:
                guide = request.clip;
                hasGuide = true;
                break;
            case Command::setDub:
                dub = request.clip;
                hasDub = true;
                extraDubs.clear();
                break;
            case Command::setDubs:
                hasDub = false;
                dub = LiveClip();
                extraDubs.clear();
                addDubs (request.clips);
                break;
            case Command::addDubs:
                addDubs (request.clips);
                break;
            case Command::addDub:
                if (hasDub)
                    extraDubs.push_back (request.clip);
                else
                    result = SessionEditResult::noFirstDub;
                break;
            case Command::clearGuide:
                guide = LiveClip();
                hasGuide = false;
                break;
            case Command::clearDubs:
                dub = LiveClip();
                hasDub = false;
                extraDubs.clear();
                break;
            case Command::clearDub:
            {
                const int n = request.dubNumber;
                if (! hasDub)
                    result = SessionEditResult::sessionNotCurrent; // there is no Dub to clear
                else if (n < 2)
                {
                    if (extraDubs.empty())
                    {
                        dub = LiveClip();
                        hasDub = false;
                    }
                    else
                    {
                        dub = extraDubs.front();
                        extraDubs.erase (extraDubs.begin());
                    }
                }
                else if (static_cast<size_t> (n - 2) >= extraDubs.size())
                    result = SessionEditResult::sessionNotCurrent;
                else
                    extraDubs.erase (extraDubs.begin() + (n - 2));
                break;
            }
            case Command::unknown:
            case Command::ping:
            case Command::getSession:
            case Command::align:
            case Command::commit:
            case Command::commitResult:
            case Command::revert:
            case Command::revertResult:
            case Command::showActivity:
            case Command::dubOptions:
            case Command::reportStatus:
            case Command::editSelectClip:
            case Command::editOpenEditor:
            case Command::editEngage:
            case Command::editCommit:
            case Command::editCommitResult:
            case Command::editRevert:
            case Command::editRevertResult:
            case Command::editCloseSession:
            case Command::editEditors:
            case Command::editSelectEditor:
            case Command::editWarpedConsolidate:
            case Command::editWarpedMarkCopied:
            case Command::editWarpedAuthorizeUndo:
            case Command::editWarpedAuthorizeRollback:
            case Command::editWarpedComplete:
            case Command::editWarpedAbort:
            case Command::editWarpedRecoveryPreflight:
            default:
                break; // not a session edit: refused above
        }
    }

    if (result == SessionEditResult::sessionNotCurrent)
        return result;

    if (request.sampleRate > 0.0)
        sampleRate = request.sampleRate;
    else if (request.clip.sampleRate > 0.0 && sampleRate <= 0.0)
        sampleRate = request.clip.sampleRate;

    if (request.bitDepth > 0)
        bitDepth = request.bitDepth;
    else if (request.clip.bitDepth > 0 && bitDepth <= 0)
        bitDepth = request.clip.bitDepth;

    // A clip edit from a device instance makes every clip that instance's, unconfirmed: the
    // audio is read again before anything relies on peaks or duration.
    if (clipEdit && request.clip.lifecycleId.isNotEmpty())
    {
        const auto& lifecycle = request.clip.lifecycleId;
        if (hasGuide)
            restamp (guide, lifecycle);
        if (hasDub)
            restamp (dub, lifecycle);
        for (auto& extra : extraDubs)
            restamp (extra, lifecycle);
    }

    return result;
}
} // namespace vexmora::records
