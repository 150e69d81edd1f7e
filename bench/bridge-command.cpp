// Reading a full session command (Guide plus 8 Dubs, 480 peaks each) and writing its reply.
// Prints microseconds per command; run on demand.
#include "records/bridge-json.h"
#include "bridge/live-bridge-server.h"

#include <chrono>
#include <cstdio>

namespace
{
// Builds one large JSON command as text, then times how long it takes to parse it, apply it to a
// session and write the reply. The text is made once from a fixed seed, and each timed call starts
// with a new session, so the calls all do the same work. One untimed call comes first, to check
// that the command is accepted and to learn the size of the reply. The timed rounds then yield a
// best and a mean figure.
juce::String clipObject (const juce::String& name, int track, juce::Random& random)
{
    // Six decimals make each peak 8 characters long, so with commas a clip carries 4319 characters
    // of peaks, and the nine clips together 38871.
    juce::String peaks;
    for (int i = 0; i < 480; ++i)
        peaks << (i > 0 ? "," : "") << juce::String (random.nextDouble(), 6);
    // The name goes in without escaping, so it must not contain quotes or backslashes. The fixed
    // numbers agree with one another: 16.125 s at 48000 Hz are the 774000 samples of sampleEnd,
    // and the warp markers map those 16.125 s to the 32 beats of lengthBeats.
    return R"({"name":")" + name + R"(","track":"Vocals )" + juce::String (track) + R"(","filePath":"/Users/me/Music/Set/Samples/)" + name
           + R"(.wav","liveFilePath":"/Users/me/Music/Set/Samples/)" + name + R"(.wav","startBeats":64.25,"lengthBeats":32,)"
                                                                              R"("sampleRate":48000,"bitDepth":24,"isArrangement":true,"confirmed":true,"durationSeconds":16.125,"lifecycleId":"",)"
                                                                              R"("clipId":"clip-)"
           + name + R"(","trackIndex":)" + juce::String (track) + R"(,"slotIndex":-1,"stateCaptured":true,)"
                                                                  R"("startMarker":0,"endMarker":32,"gain":0.4,"color":16725558,"warping":true,"looping":false,"muted":false,)"
                                                                  R"("pitchCoarse":0,"pitchFine":0,"sampleStart":0,"sampleEnd":774000,"sampleRangeResolved":true,)"
                                                                  R"("stretched":true,"spanSeconds":16.125,"warpMapping":{"markers":[[0,0],[16.125,32]]},"waveformPeaks":[)"
           + peaks + "]}";
}

juce::String fullCommand()
{
    // One generator runs through all clips, so their peaks differ while the text is the same in
    // every run. The Dubs draw from it first and the Guide last.
    juce::Random random (42);
    juce::String clips;
    for (int d = 1; d <= 8; ++d)
        clips << (d > 1 ? "," : "") << clipObject ("Dub " + juce::String (d), d, random);
    return R"({"v":1,"id":"bench-1","cmd":"setDubs","compatibilityVersion":1,"runtimeId":"vexmora.runtime",)"
           R"("launcherId":"vexmora.m4l.launcher","runtimeLifecycleId":"helper-0123","sessionId":"session-1","lifecycleId":"dev-1",)"
           R"("sampleRate":48000,"bitDepth":24,"clip":)"
           + clipObject ("Guide", 0, random) + R"(,"clips":[)" + clips + "]}";
}

// Performs one whole command and returns the size of the reply in bytes; 0 means that the parser
// refused the text.
std::size_t handleOnce (const juce::String& text, vexmora::bridge::LiveBridgeServer& server)
{
    const auto read = vexmora::records::parseCommandRequest (text);
    if (! read)
        return 0;
    // Refers into read, which must therefore stay alive until the reply is written.
    const auto& request = read.value();

    // The Guide stays in the session; the command's clips become its Dubs.
    vexmora::records::LiveSession session;
    // The session is local, so the Dubs of one call cannot pile up in the next and make later
    // calls slower.
    session.sessionId = request.sessionId;
    session.hasGuide = true;
    session.guide = request.clip;
    session.applyCommand (request);

    vexmora::records::CommandResponse reply;
    reply.ok = true;
    reply.id = request.id;
    reply.cmd = request.cmd;
    reply.state = "ready";
    reply.sessionId = session.sessionId;
    reply.lifecycleId = request.lifecycleId;
    reply.session = session;
    // Has to come before the reply is turned into JSON, or the fields it fills would be missing
    // from the text and from its size.
    server.fillRuntimeFields (reply);
    return static_cast<std::size_t> (vexmora::records::commandResponseToJson (reply).getNumBytesAsUTF8());
}
} // namespace

int main()
{
    vexmora::bridge::LiveBridgeServer server;
    const auto text = fullCommand();
    // Without this check a refused command would be timed as a very fast one.
    const auto replyBytes = handleOnce (text, server);
    if (replyBytes == 0)
    {
        std::printf ("the benchmark command was refused\n");
        return 1;
    }

    for (int i = 0; i < 20; ++i) // warm-up
        handleOnce (text, server);

    constexpr int rounds = 5;
    constexpr int perRound = 200;
    // best starts above any real time, so the first round replaces it.
    double best = 1e300, total = 0.0;
    for (int r = 0; r < rounds; ++r)
    {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < perRound; ++i)
            handleOnce (text, server);
        const std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - start;
        // The clock is read just twice per round, so its own cost is spread over 200 commands: a
        // round of 30000 us gives 150 us each.
        const double perCommand = elapsed.count() / perRound;
        best = std::min (best, perCommand);
        // Adds up the averages of the rounds; dividing by the number of rounds gives the mean, as
        // the rounds are equally long.
        total += perCommand;
    }

    std::printf ("bridge command: Guide + 8 Dubs, 480 peaks each; command %zu bytes, reply %zu bytes\n",
                 static_cast<std::size_t> (text.getNumBytesAsUTF8()), replyBytes);
    std::printf ("parse + session edit + reply: %.1f us per command (best round), %.1f us (mean of %d rounds of %d)\n", best,
                 total / rounds, rounds, perRound);
    return 0;
}
