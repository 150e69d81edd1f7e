#include "records/bridge-records.h"

#include "records/bridge-commands.h"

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

int LiveSession::applyCommand (const CommandRequest& request)
{
    const auto& cmd = request.cmd;
    const bool clipEdit = isSetCommand (cmd);
    const bool clear = isClearCommand (cmd);

    // Only the eight session edits change a session.
    if (! clipEdit && ! clear)
        return 1;

    // Extra Dubs never outlive the first Dub: left over, they would come back as Dubs 2 and
    // onward on the next "addDubs", or move into `dub` on "clearDub".
    if (! hasDub)
        extraDubs.clear();

    int result = 0;

    if (sessionId.isEmpty() || sessionId != request.sessionId)
    {
        if (clear)
            result = 1;
        else
        {
            *this = LiveSession();
            sessionId = request.sessionId;
        }
    }

    if (result == 0)
    {
        auto addDubs = [this] (const std::vector<LiveClip>& clips)
        {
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

        if (cmd == "setGuide")
        {
            guide = request.clip;
            hasGuide = true;
        }
        else if (cmd == "setDub")
        {
            dub = request.clip;
            hasDub = true;
            extraDubs.clear();
        }
        else if (cmd == "setDubs")
        {
            hasDub = false;
            dub = LiveClip();
            extraDubs.clear();
            addDubs (request.clips);
        }
        else if (cmd == "addDubs")
            addDubs (request.clips);
        else if (cmd == "addDub")
        {
            if (hasDub)
                extraDubs.push_back (request.clip);
            else
                result = 2;
        }
        else if (cmd == "clearGuide")
        {
            guide = LiveClip();
            hasGuide = false;
        }
        else if (cmd == "clearDubs")
        {
            dub = LiveClip();
            hasDub = false;
            extraDubs.clear();
        }
        else if (cmd == "clearDub")
        {
            const int n = request.dubNumber;
            if (! hasDub)
                result = 1; // there is no Dub to clear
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
                result = 1;
            else
                extraDubs.erase (extraDubs.begin() + (n - 2));
        }
    }

    if (result == 1)
        return 1;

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
} // namespace bridge
