// EDIT sessions on the in-process fake editor, where a test needs to shape the plug-in: an
// edit of its own (a gain), no audio outputs, a render that holds the host lock while the
// Bridge watch polls.

#include "edit-test-support.h"

#include "edit/edit-module.h"
#include "standins/ara-document/ara-fake-backend.h"
#include "support/audio-file-fixtures.h"
#include "support/message-loop.h"

#include <atomic>
#include <functional>
#include <thread>

namespace vexmora
{
namespace
{
struct FakeSession
{
    test::TempFolder temp;
    juce::File module = temp / "FakeAraPlugin.so", prepared = temp / "prepared.wav";
    platform::ara::FakeBackend* backend = nullptr;
    std::unique_ptr<edit::EditModule> edit;
    juce::StringArray statuses;

    std::int64_t frames;

    explicit FakeSession (int outputChannels = 2, int clipFrames = 48000) : frames (clipFrames)
    {
        module.replaceWithText ("module");
        juce::AudioBuffer<float> clip (2, clipFrames);
        for (int i = 0; i < clipFrames; ++i)
            clip.setSample (0, i, 0.5f * std::sin ((float) i * 0.013f)), clip.setSample (1, i, 0.4f * std::cos ((float) i * 0.007f));
        test::writeWav (prepared, clip, 48000.0, 32);
        platform::ara::FakePluginOptions options;
        options.fileOrIdentifier = module.getFullPathName();
        options.outputChannels = outputChannels;
        auto fake = std::make_unique<platform::ara::FakeBackend> (options);
        backend = fake.get();
        edit = std::make_unique<edit::EditModule> (test::uniqueStem(), std::move (fake));
        EXPECT_TRUE (edit->attachSharedRegion());
        edit->onStatus = [this] (const edit::EditStatus& status) { statuses.add (status.text); };
    }

    // A test that fails while renders are held must not leave the renderer waiting forever.
    ~FakeSession() { backend->holdRenders (false); }

    edit::EditModule::SessionSpec spec() const
    {
        edit::EditModule::SessionSpec s;
        s.preparedFile = prepared;
        s.editorBundle = module;
        s.pluginName = "Fake ARA Plug-in";
        s.clipLengthSamples = frames;
        s.sampleRate = 48000.0;
        s.channels = 2;
        return s;
    }
};

// The Bridge in a second process hears the clip times the editor's own gain times the session's.
TEST (EditModule, TheBridgeHearsTheEditorsEdit)
{
    FakeSession f (2, 96000);
    f.backend->setGain (0.5f);
    auto spec = f.spec();
    spec.clipStartSamples = 24000;
    spec.gain = 0.8f;
    juce::String error;
    ASSERT_TRUE (f.edit->startSession (spec, error)) << error;

    // The Bridge plays until it has heard enough blocks, however few a busy machine gives it in a
    // second, round and round the clip's span so that some of them hold the clip.
    test::ChildProgram bridge;
    ASSERT_TRUE (bridge.startApart ({ test::bridgeProgram().getFullPathName(), "play", "--stem", f.edit->region().stem(), "--script",
                                      "loop:0:120000,start:0,heard:61:30", "--expect", f.prepared.getFullPathName(), "--clip-start", "24000", "--gain",
                                      juce::String (0.5f * 0.8f, 6) }));
    test::pumpUntil ([&] { return ! bridge.isRunning(); });
    const auto heard = juce::JSON::parse (bridge.outputAtEnd());
    ASSERT_TRUE (heard.isObject());
    SCOPED_TRACE (juce::JSON::toString (heard, true).toStdString());
    EXPECT_EQ ((int) heard["mismatches"], 0);
    EXPECT_GT ((int) heard["heardBlocks"], 60);
    EXPECT_LT ((int) heard["silentBlocks"], (int) heard["heardBlocks"]);
}

TEST (EditAraHost, AnEditorWithoutAudioOutputsDoesNotOpenAndItsBlocksStaySilent)
{
    const juce::String sentence = "The editor has no audio outputs; EDIT cannot play or render its clip.";
    FakeSession f (0);
    juce::String error;
    EXPECT_FALSE (f.edit->startSession (f.spec(), error));
    EXPECT_EQ (error, sentence);
    EXPECT_FALSE (f.edit->isSessionOpen());
    EXPECT_EQ (f.backend->liveInstances(), 0); // the half-open session was torn down

    // The host on its own: the same sentence, and a block asked of it stays as the renderer
    // left it (cleared), never filled from a channel that does not exist.
    auto& host = f.edit->host();
    ASSERT_TRUE (host.loadPlugin (f.module, 48000.0, "Fake ARA Plug-in")) << host.lastError();
    EXPECT_FALSE (host.openSession ({ f.prepared, 0, 48000, 48000.0, 2, 0.0, 0, 0 }));
    EXPECT_EQ (host.lastError(), sentence);
    EXPECT_FALSE (host.hasSession());
    juce::AudioBuffer<float> block (2, 512);
    block.clear();
    EXPECT_FALSE (host.renderPlaybackBlock (block.getArrayOfWritePointers(), 2, 0, 512));
    EXPECT_EQ (block.getMagnitude (0, 512), 0.0f);
    EXPECT_FALSE (host.renderOffline (f.temp / "out.wav", 24));
    EXPECT_FALSE ((f.temp / "out.wav").exists());
}

// The editor asks for Live's transport on a thread of its own at any moment, while sessions open
// and close and the program sets and clears where the requests go: every request reaches the
// handler of its moment, none reaches a cleared one, and (in the ThreadSanitizer pass) no access
// races.
TEST (EditModule, TheEditorsTransportRequestsMeetSessionsOpeningAndClosing)
{
    FakeSession f;
    std::atomic<int> handled { 0 }, asked { 0 };
    std::atomic<bool> cleared { false }, afterClear { false }, stop { false };
    const auto handler = [&] (edit::EditAraHost::TransportRequest request, double, double) {
        if (cleared.load())
            afterClear = true;
        if (request == edit::EditAraHost::TransportRequest::startPlayback || request == edit::EditAraHost::TransportRequest::stopPlayback)
            ++handled;
    };
    f.edit->setTransportHandler (handler);
    std::thread editor ([&] {
        for (bool start = true; ! stop.load(); start = ! start)
            asked += f.backend->requestPlaybackFromEditor (start);
    });
    const auto stopEditor = [&] { stop = true; if (editor.joinable()) editor.join(); };
    struct Ending
    {
        std::function<void()> end;
        ~Ending() { end(); }
    } ending { stopEditor };

    juce::String error;
    for (int round = 0; round < 12; ++round)
    {
        const int before = asked.load();
        ASSERT_TRUE (f.edit->startSession (f.spec(), error)) << error;
        ASSERT_TRUE (test::waitUntil ([&] { return asked.load() > before; }));
        if (round % 4 == 3)
        {
            // Cleared with the session still open: no request reaches the handler from then on.
            f.edit->setTransportHandler (nullptr);
            cleared = true;
            const int askedWhenCleared = asked.load();
            ASSERT_TRUE (test::waitUntil ([&] { return asked.load() > askedWhenCleared + 2; }));
            cleared = false;
            f.edit->setTransportHandler (handler);
        }
        f.edit->closeSession();
    }
    stopEditor();
    EXPECT_GT (handled.load(), 0);
    EXPECT_FALSE (afterClear.load());
    EXPECT_EQ (f.backend->liveDocuments(), 0);
}

TEST (EditModule, ARenderHoldingTheHostLockMakesThePollSkipOnlyTheTransportMirror)
{
    FakeSession f;
    juce::String error;
    ASSERT_TRUE (f.edit->startSession (f.spec(), error)) << error;
    f.statuses.clear();

    // Live starts playing while the plug-in is slow: the renderer's block holds the host lock.
    f.backend->holdRenders (true);
    test::BridgeWriter live { f.edit->region().view() };
    live.playhead = live.anchor = 4800;
    live.heartbeat = 1;
    live.write();
    ASSERT_TRUE (test::waitUntil ([&] { return f.backend->rendersWaiting() == 1; }));

    f.edit->pollBridge();
    // The heartbeat rules ran: the Bridge's first beat counts as its return.
    EXPECT_EQ (f.statuses, juce::StringArray { "EDIT Bridge restored. Session engaged." });
    EXPECT_TRUE (f.edit->bridgeWatch().bridgeAlive());
    // The mirror did not: the editor still thinks Live is stopped.
    EXPECT_FALSE (f.edit->host().isLivePlaying());

    // The render done, the next poll mirrors the transport, and reports nothing again.
    f.backend->holdRenders (false);
    ASSERT_TRUE (test::waitUntil ([&] {
        f.edit->pollBridge();
        return f.edit->host().isLivePlaying();
    }));
    EXPECT_EQ (f.statuses.size(), 1);
    f.edit->closeSession();
}
} // namespace
} // namespace vexmora
