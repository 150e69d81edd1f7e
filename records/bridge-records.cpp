#include "records/bridge-records.h"

namespace vexmora::records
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

} // namespace vexmora::records

namespace vexmora::records
{

namespace
{
void addDubs (LiveSession& session, const std::vector<LiveClip>& clips)
{
    for (const auto& clip : clips)
    {
        if (! session.hasDub)
        {
            session.dub = clip;
            session.hasDub = true;
        }
        else
            session.extraDubs.push_back (clip);
    }
}

SessionEditResult applySet (LiveSession& session, const CommandRequest& request)
{
    const auto command = request.command;
    if (command == Command::setGuide)
    {
        session.guide = request.clip;
        session.hasGuide = true;
    }
    else if (command == Command::setDub)
    {
        session.dub = request.clip;
        session.hasDub = true;
        session.extraDubs.clear();
    }
    else if (command == Command::addDub)
    {
        if (! session.hasDub)
            return SessionEditResult::noFirstDub;
        session.extraDubs.push_back (request.clip);
    }
    else
    {
        if (command == Command::setDubs)
        {
            session.hasDub = false;
            session.dub = LiveClip();
            session.extraDubs.clear();
        }
        addDubs (session, request.clips);
    }
    return SessionEditResult::applied;
}

SessionEditResult applyClear (LiveSession& session, const CommandRequest& request)
{
    if (request.command == Command::clearGuide)
    {
        session.guide = LiveClip();
        session.hasGuide = false;
        return SessionEditResult::applied;
    }
    if (request.command == Command::clearDubs)
    {
        session.dub = LiveClip();
        session.hasDub = false;
        session.extraDubs.clear();
        return SessionEditResult::applied;
    }
    // clearDub: a Dub that does not exist is not in the session the device means; clearing Dub 1
    // makes Dub 2 the first.
    const int n = request.dubNumber;
    if (! session.hasDub || (n >= 2 && static_cast<size_t> (n - 2) >= session.extraDubs.size()))
        return SessionEditResult::sessionNotCurrent;
    if (n >= 2)
        session.extraDubs.erase (session.extraDubs.begin() + (n - 2));
    else if (session.extraDubs.empty())
    {
        session.dub = LiveClip();
        session.hasDub = false;
    }
    else
    {
        session.dub = session.extraDubs.front();
        session.extraDubs.erase (session.extraDubs.begin());
    }
    return SessionEditResult::applied;
}

// Audio format the request names wins; the clip's only fills a format not known yet.
void takeAudioFormat (LiveSession& session, const CommandRequest& request)
{
    if (request.sampleRate > 0.0)
        session.sampleRate = request.sampleRate;
    else if (request.clip.sampleRate > 0.0 && session.sampleRate <= 0.0)
        session.sampleRate = request.clip.sampleRate;

    if (request.bitDepth > 0)
        session.bitDepth = request.bitDepth;
    else if (request.clip.bitDepth > 0 && session.bitDepth <= 0)
        session.bitDepth = request.clip.bitDepth;
}
} // namespace

SessionEditResult LiveSession::applyCommand (const CommandRequest& request)
{
    const auto command = request.command;
    if (! isSessionEditCommand (command))
        return SessionEditResult::sessionNotCurrent;

    // Extra Dubs never outlive the first Dub: left over, they would come back as Dubs 2 and
    // onward on the next "addDubs", or move into `dub` on "clearDub".
    if (! hasDub)
        extraDubs.clear();

    if (sessionId.isEmpty() || sessionId != request.sessionId)
    {
        if (isClearCommand (command))
            return SessionEditResult::sessionNotCurrent;
        *this = LiveSession();
        sessionId = request.sessionId;
    }

    const bool clipEdit = isSetCommand (command);
    const auto result = clipEdit ? applySet (*this, request) : applyClear (*this, request);
    if (result == SessionEditResult::sessionNotCurrent)
        return result;

    takeAudioFormat (*this, request);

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
