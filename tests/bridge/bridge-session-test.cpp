/*
 * Checks how applyCommand edits a LiveSession in place and how the store's reset empties one.
 * Small builders make sessions and requests, a table applies one request per row to a copy of a
 * starting session, and describe() turns the outcome into one line of text to compare. A second
 * test covers the clip stamps that this text leaves out. The last one puts a session through the
 * store's preparation steps before it resets the store and goes on editing the result.
 */
#include "bridge/session-store.h"

#include <gtest/gtest.h>

#include <vector>

using vexmora::records::CommandRequest;
using vexmora::records::LiveClip;
using vexmora::records::LiveSession;
using Result = vexmora::records::SessionEditResult;

namespace
{
// A rate and depth of 0 mean that no format is known, so a clip made from a name alone leaves the
// session's format as it was.
LiveClip clip (const juce::String& name, double rate = 0.0, int depth = 0)
{
    LiveClip c;
    c.name = name;
    c.filePath = "/audio/" + name + ".wav";
    c.isArrangement = true;
    c.sampleRate = rate;
    c.bitDepth = depth;
    return c;
}

// The rate and depth go to the session alone; its clips keep 0/0. An empty guide name or an empty
// list leaves that part unset.
LiveSession session (const juce::String& id, const juce::String& guide, std::vector<juce::String> dubs, double rate = 0.0, int depth = 0)
{
    LiveSession s;
    s.sessionId = id;
    s.sampleRate = rate;
    s.bitDepth = depth;
    if (guide.isNotEmpty())
    {
        s.hasGuide = true;
        s.guide = clip (guide);
    }
    for (size_t i = 0; i < dubs.size(); ++i)
    {
        // The first Dub has its own field and flag, the rest go to a vector: { "D1", "D2", "D3" }
        // gives dub D1 and extraDubs [D2, D3].
        if (i == 0)
        {
            s.hasDub = true;
            s.dub = clip (dubs[i]);
        }
        else
            s.extraDubs.push_back (clip (dubs[i]));
    }
    return s;
}

// A session left behind by a reset in the old way: extra Dubs without a first Dub.
LiveSession staleSession()
{
    // session() can't make this state, since it fills the first Dub before the extras. So D1 is
    // taken away afterwards, and D2 and D3 stay in extraDubs.
    auto s = session ("A", "G", { "D1", "D2", "D3" });
    s.hasDub = false;
    s.dub = LiveClip();
    return s;
}

CommandRequest request (const juce::String& cmd, const juce::String& sessionId, const juce::String& clipName = {},
                        std::vector<juce::String> clips = {}, int dubNumber = 0)
{
    CommandRequest r;
    r.cmd = cmd;
    // The command is looked up from the text as given, so a row can send a name in the wrong case,
    // such as "cleardubs", and see it refused.
    r.command = vexmora::records::commandFromName (cmd);
    r.sessionId = sessionId;
    if (clipName.isNotEmpty())
        r.clip = clip (clipName);
    for (auto& name : clips)
        r.clips.push_back (clip (name));
    r.dubNumber = dubNumber;
    return r;
}

// "id guide=G dubs=[A,B] rate=48000/24"; counts Dubs as the session does.
juce::String describe (const LiveSession& s)
{
    juce::StringArray dubs;
    // Extras are listed only behind a first Dub. A stale session therefore reads dubs=[] while its
    // vector still holds clips, and a test that cares must look at extraDubs itself.
    if (s.hasDub)
    {
        dubs.add (s.dub.name);
        for (auto& extra : s.extraDubs)
            dubs.add (extra.name);
    }
    return s.sessionId + " guide=" + (s.hasGuide ? s.guide.name : juce::String ("-")) + " dubs=[" + dubs.joinIntoString (",") + "] rate="
           + juce::String (s.sampleRate) + "/" + juce::String (s.bitDepth) + " count=" + juce::String (s.dubCount());
}

// The text in after is compared for refused commands too, so a refusal that still changed the
// session fails its row.
struct ApplyCase
{
    const char* name;
    LiveSession start;
    CommandRequest request;
    Result result;
    const char* after; // describe() of the session after the call
};

// Sets both places a format can come from, the request and its clip. The rows fix their order: a
// request's 96000/32 replaces the session's 44100/16; without it the session's own format stays,
// and the clip's 48000/24 counts only when the session has 0/0.
CommandRequest withFormat (CommandRequest r, double rate, int depth, double clipRate = 0.0, int clipDepth = 0)
{
    r.sampleRate = rate;
    r.bitDepth = depth;
    r.clip.sampleRate = clipRate;
    r.clip.bitDepth = clipDepth;
    return r;
}

TEST (SessionEdit, AppliesEachCommandWithItsResult)
{
    // Has a format of its own, so the setGuide rows show whether it is dropped: session B starts
    // without the 44100/16 of A, while a new guide for A keeps it.
    const auto fourClips = session ("A", "G", { "D1", "D2", "D3" }, 44100.0, 16);
    // Has no format, so these rows are about the Dubs alone. Clearing Dub 1 moves D2 up to first
    // place and gives [D2,D3]; clearing Dub 2 closes the gap and gives [D1,D3].
    const auto threeDubs = session ("A", "G", { "D1", "D2", "D3" });

    // Two refusals differ in what they leave behind. noFirstDub comes after the request's format
    // was taken, so the rate reads 48000/24, while sessionNotCurrent leaves it at 0/0. The latter
    // also answers a Dub number that doesn't exist, such as 4 of 3. Unlike addDub, addDubs needs
    // no first Dub: its first clip becomes one.
    const ApplyCase cases[] = {
        { "setGuide for a new session starts afresh", fourClips, withFormat (request ("setGuide", "B", "G2"), 48000.0, 24),
          Result::applied, "B guide=G2 dubs=[] rate=48000/24 count=0" },
        { "setGuide for a new session takes the clip's format", fourClips, withFormat (request ("setGuide", "B", "G2"), 0.0, 0, 96000.0, 32),
          Result::applied, "B guide=G2 dubs=[] rate=96000/32 count=0" },
        { "setGuide in place keeps the Dubs", fourClips, request ("setGuide", "A", "G2"), Result::applied, "A guide=G2 dubs=[D1,D2,D3] rate=44100/16 count=3" },
        { "clearGuide of another session", fourClips, request ("clearGuide", "B"), Result::sessionNotCurrent, "A guide=G dubs=[D1,D2,D3] rate=44100/16 count=3" },
        { "clear without a stored id", LiveSession(), request ("clearDubs", ""), Result::sessionNotCurrent, " guide=- dubs=[] rate=0/0 count=0" },
        { "clearGuide", fourClips, request ("clearGuide", "A"), Result::applied, "A guide=- dubs=[D1,D2,D3] rate=44100/16 count=3" },
        { "addDub without a first Dub", session ("A", "G", {}), request ("addDub", "A", "X"), Result::noFirstDub, "A guide=G dubs=[] rate=0/0 count=0" },
        { "addDub", session ("A", "G", { "D1" }), request ("addDub", "A", "X"), Result::applied, "A guide=G dubs=[D1,X] rate=0/0 count=2" },
        { "addDubs without Dubs", session ("A", "G", {}), request ("addDubs", "A", {}, { "X", "Y" }), Result::applied, "A guide=G dubs=[X,Y] rate=0/0 count=2" },
        { "addDubs after one Dub", session ("A", "G", { "D1" }), request ("addDubs", "A", {}, { "X", "Y" }), Result::applied,
          "A guide=G dubs=[D1,X,Y] rate=0/0 count=3" },
        { "setDubs replaces five", session ("A", "G", { "D1", "D2", "D3", "D4", "D5" }), request ("setDubs", "A", {}, { "X", "Y", "Z" }), Result::applied,
          "A guide=G dubs=[X,Y,Z] rate=0/0 count=3" },
        { "setDub empties the extras", threeDubs, request ("setDub", "A", "X"), Result::applied, "A guide=G dubs=[X] rate=0/0 count=1" },
        { "clearDubs", threeDubs, request ("clearDubs", "A"), Result::applied, "A guide=G dubs=[] rate=0/0 count=0" },
        { "clearDub 1", threeDubs, request ("clearDub", "A", {}, {}, 1), Result::applied, "A guide=G dubs=[D2,D3] rate=0/0 count=2" },
        { "clearDub 0 acts as 1", threeDubs, request ("clearDub", "A", {}, {}, 0), Result::applied, "A guide=G dubs=[D2,D3] rate=0/0 count=2" },
        { "clearDub 3", threeDubs, request ("clearDub", "A", {}, {}, 3), Result::applied, "A guide=G dubs=[D1,D2] rate=0/0 count=2" },
        { "clearDub 2", threeDubs, request ("clearDub", "A", {}, {}, 2), Result::applied, "A guide=G dubs=[D1,D3] rate=0/0 count=2" },
        { "clearDub 4 does not exist", threeDubs, request ("clearDub", "A", {}, {}, 4), Result::sessionNotCurrent, "A guide=G dubs=[D1,D2,D3] rate=0/0 count=3" },
        { "clearDub of the only Dub", session ("A", "G", { "D1" }), request ("clearDub", "A", {}, {}, 1), Result::applied, "A guide=G dubs=[] rate=0/0 count=0" },
        { "clearDub without Dubs", session ("A", "G", {}), request ("clearDub", "A", {}, {}, 1), Result::sessionNotCurrent, "A guide=G dubs=[] rate=0/0 count=0" },
        // Extra Dubs left without a first Dub never come back.
        { "clearDub on stale extras", staleSession(), request ("clearDub", "A", {}, {}, 1), Result::sessionNotCurrent, "A guide=G dubs=[] rate=0/0 count=0" },
        { "clearDub 2 on stale extras", staleSession(), request ("clearDub", "A", {}, {}, 2), Result::sessionNotCurrent, "A guide=G dubs=[] rate=0/0 count=0" },
        { "addDubs on stale extras", staleSession(), request ("addDubs", "A", {}, { "X" }), Result::applied, "A guide=G dubs=[X] rate=0/0 count=1" },
        { "clip rate only while the session has none", session ("A", "G", {}, 44100.0, 16),
          withFormat (request ("setDub", "A", "X"), 0.0, 0, 48000.0, 24), Result::applied, "A guide=G dubs=[X] rate=44100/16 count=1" },
        { "clip rate fills an empty format", session ("A", "G", {}), withFormat (request ("setDub", "A", "X"), 0.0, 0, 48000.0, 24), Result::applied,
          "A guide=G dubs=[X] rate=48000/24 count=1" },
        { "request rate always wins", session ("A", "G", {}, 44100.0, 16), withFormat (request ("setDub", "A", "X"), 96000.0, 32, 48000.0, 24),
          Result::applied, "A guide=G dubs=[X] rate=96000/32 count=1" },
        { "refused addDub still takes the format", session ("A", "G", {}), withFormat (request ("addDub", "A", "X"), 48000.0, 24), Result::noFirstDub,
          "A guide=G dubs=[] rate=48000/24 count=0" },
        { "refused clear leaves the format", session ("A", "G", {}), withFormat (request ("clearDub", "A"), 48000.0, 24), Result::sessionNotCurrent,
          "A guide=G dubs=[] rate=0/0 count=0" },
        { "commands compare with case", threeDubs, request ("cleardubs", "A"), Result::sessionNotCurrent, "A guide=G dubs=[D1,D2,D3] rate=0/0 count=3" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The rows are const and applyCommand changes the session it is called on, so each row
        // works on a copy.
        auto s = c.start;
        EXPECT_EQ (s.applyCommand (c.request), c.result);
        EXPECT_EQ (describe (s), juce::String (c.after));
    }
}

TEST (SessionEdit, RestampsEveryClipWithTheSendingDevicesLifecycle)
{
    auto s = session ("A", "G", { "D1", "D2" });
    // Marks the guide and both Dubs with values that a restamp has to clear, so that a clip left
    // out shows up.
    for (auto* c : { &s.guide, &s.dub, &s.extraDubs[0] })
    {
        c->lifecycleId = "old";
        c->confirmed = true;
        c->durationSeconds = 3.0;
        c->waveformPeaks = { 0.5f, 0.25f };
    }

    // The first two commands run on copies, which keeps the marks in s for the last one. Clearing
    // a Dub leaves the remaining clips' stamps alone.
    auto clear = s;
    EXPECT_EQ (clear.applyCommand (request ("clearDub", "A", {}, {}, 2)), Result::applied);
    EXPECT_EQ (clear.guide.lifecycleId, "old");
    EXPECT_TRUE (clear.dub.confirmed);

    // A request whose clip names no lifecycle restamps nothing: D1 keeps its two peaks.
    auto unstamped = s;
    EXPECT_EQ (unstamped.applyCommand (request ("addDub", "A", "X")), Result::applied);
    EXPECT_EQ (unstamped.guide.lifecycleId, "old");
    EXPECT_EQ (unstamped.dub.waveformPeaks.size(), 2);

    // The new clip arrives confirmed, with a duration and a peak. None of this may last, because
    // the loop below expects the added clip to be as blank as the older ones.
    auto r = request ("addDub", "A", "X");
    r.clip.lifecycleId = "dev-2";
    r.clip.confirmed = true;
    r.clip.durationSeconds = 9.0;
    r.clip.waveformPeaks = { 1.0f };
    EXPECT_EQ (s.applyCommand (r), Result::applied);
    // Stops the test here if X was not added, since extraDubs[1] would then be read past the end.
    // The 3 are D1, D2 and X.
    ASSERT_EQ (s.dubCount(), 3);
    // The pointers are taken anew after the edit, because adding to extraDubs can move its clips.
    for (const auto* c : { &s.guide, &s.dub, &s.extraDubs[0], &s.extraDubs[1] })
    {
        SCOPED_TRACE (c->name);
        EXPECT_EQ (c->lifecycleId, "dev-2");
        EXPECT_FALSE (c->confirmed);
        EXPECT_TRUE (c->waveformPeaks.isEmpty());
        EXPECT_EQ (c->durationSeconds, 0.0);
    }
}

// Puts the session into the store the way the bridge does: an edit for its id, prepared as it.
void storeSession (vexmora::bridge::SessionStore& store, const LiveSession& s)
{
    // The edit only supplies the id, command and session id that both steps must agree on. What
    // gets stored is s, with its Dubs and format.
    const auto edit = request ("setGuide", s.sessionId, "G");
    const auto start = store.beginPreparation (edit);
    // A failed ASSERT leaves this helper but not the test that called it; that test goes on and
    // fails at its own check of the store.
    ASSERT_EQ (start.status, vexmora::bridge::SessionStore::PreparationStart::Status::started);
    ASSERT_TRUE (store.completePreparation (start.ticket, edit.id, edit.cmd, edit.sessionId, s, true, {}));
    // A wait of 0 is enough, as the preparation was completed on the line before.
    EXPECT_EQ (store.awaitPreparation (start.ticket, 0).status, vexmora::bridge::SessionStore::PreparationEnd::Status::completed);
}

TEST (SessionEdit, ResetDropsGuideAndEveryDubButKeepsIdAndFormat)
{
    vexmora::bridge::SessionStore store;
    EXPECT_EQ (describe (store.get()), " guide=- dubs=[] rate=0/0 count=0");

    storeSession (store, session ("A", "G", { "D1", "D2", "D3" }, 48000.0, 24));
    EXPECT_EQ (describe (store.get()), "A guide=G dubs=[D1,D2,D3] rate=48000/24 count=3");
    store.reset();

    // This is a copy, so the edit further down changes it and not the store.
    auto after = store.get();
    EXPECT_EQ (describe (after), "A guide=- dubs=[] rate=48000/24 count=0");
    // describe() would hide extras or names left behind once the flags are off, so the fields are
    // checked directly.
    EXPECT_TRUE (after.extraDubs.empty());
    EXPECT_TRUE (after.guide.name.isEmpty());
    EXPECT_TRUE (after.dub.name.isEmpty());

    // The next additions start at Dub 1 again.
    EXPECT_EQ (after.applyCommand (request ("addDubs", "A", {}, { "X", "Y" })), Result::applied);
    // X takes first place and Y follows it. The clips bring no format, so 48000/24 from before the
    // reset still stands.
    EXPECT_EQ (describe (after), "A guide=- dubs=[X,Y] rate=48000/24 count=2");
}
} // namespace
