/*
 * Runs a whole main window against a scripted align engine and checks that session edits sent by a
 * device show up on the ALIGN page. AlignPageWindow builds the window in a temporary folder; a
 * case waits for the startup scan, claims the program as device-A, then sends Guide and Dub edits
 * through the bridge and reads the rows, the status texts and the runtime snapshot. The claim
 * comes before the edits because they name the same device as their owner.
 */
#include "discovery/discovery-fixtures.h"
#include "shell/main-window.h"
#include "standins/align-engine/fake-align-engine.h"
#include "storage/recovery-record.h"
#include "support/audio-file-fixtures.h"
#include "window-test-options.h"

#include <gtest/gtest.h>

#include <thread>

using namespace vexmora::test;

namespace
{
// A window whose discovery finds the stand-in VocAlign 7 and whose engine is the scripted one.
struct AlignPageWindow
{
    // Declared first so that it is destroyed last, after the window that works in this folder.
    TempFolder temp;
    // Not owned: the window's side receives the engine from the factory below, and this pointer is
    // good for as long as that engine lives. It stays null until the factory has been called, so a
    // case checks it before use.
    vexmora::align::FakeAlignEngine* engine = nullptr;
    TestServices services;
    std::unique_ptr<vexmora::shell::MainWindow> window;
    int counter = 0;

    AlignPageWindow()
    {
        // The plugin bundle has to be in place before the window is built, since the window's
        // startup scan looks for it.
        const auto vst3 = temp / "vst3";
        vst3.createDirectory();
        copyBundleAs (standinBundle ("VocAlign"), vst3, "VocAlign");
        // Keeps a plain pointer to the engine before handing over ownership, so a case can change
        // the script while the window uses it. The lambda holds this, so the object must not be
        // moved.
        services.engine = [this] {
            auto made = std::make_unique<vexmora::align::FakeAlignEngine>();
            engine = made.get();
            return made;
        };
        window = std::make_unique<vexmora::shell::MainWindow> ("Vexmora", windowTestOptions (temp.path()), services);
    }

    // The runtime is shut down while the window still exists, and messages left over from the
    // teardown are run before the temporary folder goes.
    ~AlignPageWindow()
    {
        window->shutdownRuntime();
        window.reset();
        drainMessages();
    }

    // The device claims the program, as its lease packet would.
    void claim()
    {
        const juce::String packet (R"({"type":"claim","owner":"device-A","runtimeId":"vexmora.runtime",)"
                                   R"("launcherId":"vexmora.m4l.launcher","protocol":1,"replyPort":9})");
        // The length is given in bytes of UTF-8, matching the raw pointer, not in characters.
        window->programRuntime().lease().handlePacket (packet.toRawUTF8(), (int) packet.getNumBytesAsUTF8());
    }

    // One session edit through the window's bridge, answered on a worker while this thread runs
    // the window.
    juce::var edit (const juce::String& cmd, const juce::String& name, const juce::File& file, int trackIndex)
    {
        // Requests are numbered r1, r2 and so on, one id for each. The runtime's lifecycle id is
        // read fresh from the snapshot, while the device's is the owner name used in claim. The
        // name and command go into the JSON unescaped, so they must hold no quotes or backslashes;
        // the path is escaped by JSON::toString, which Windows paths need.
        auto& bridge = window->programRuntime().bridge();
        const auto text = "{\"v\":1,\"id\":\"r" + juce::String (++counter) + "\",\"cmd\":\"" + cmd
                          + "\",\"runtimeId\":\"vexmora.runtime\",\"launcherId\":\"vexmora.m4l.launcher\",\"runtimeLifecycleId\":\""
                          + bridge.getRuntimeSnapshot().lifecycleId + "\",\"lifecycleId\":\"device-A\",\"sessionId\":\"s1\",\"sampleRate\":48000,"
                          + "\"clip\":{\"name\":\"" + name + "\",\"track\":\"" + name + " track\",\"filePath\":"
                          + juce::JSON::toString (file.getFullPathName()) + ",\"startBeats\":0,\"lengthBeats\":2,\"trackIndex\":"
                          + juce::String (trackIndex) + ",\"isArrangement\":true,\"lifecycleId\":\"device-A\"}}";
        juce::String reply;
        std::atomic<bool> done { false };
        // done is set after reply is stored, and the join comes before reply is read, so the two
        // threads never touch it at once. Waiting here without pumping would stall any part of the
        // edit that needs the message thread.
        std::thread worker ([&] { reply = bridge.handleMessage (text).reply; done = true; });
        EXPECT_TRUE (pumpUntil ([&] { return done.load(); }));
        worker.join();
        return juce::JSON::parse (reply);
    }

    // Writes one second of mono 16-bit sound at 48000 Hz, the rate the edits state. The sine moves
    // 0.03 radians a sample, about 229 Hz, at half of full scale, so the clip is not silent.
    juce::File wav (const juce::String& name)
    {
        const auto f = temp / ("clips/" + name);
        f.getParentDirectory().createDirectory();
        juce::AudioBuffer<float> b (1, 48000);
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (0, i, 0.5f * (float) std::sin (0.03 * i));
        writeWav (f, b, 48000.0, 16);
        return f;
    }
};
} // namespace

// The ALIGN page's clip rows, its stage while the engine cannot load the clips, and the export
// action reach the window.
TEST (AlignPageWiring, ClipRowsBlockingErrorAndExport)
{
    AlignPageWindow w;
    ASSERT_TRUE (waitForStartupScan (*w.window));
    ASSERT_NE (w.engine, nullptr);
    w.claim();
    ASSERT_EQ (w.window->programRuntime().lease().snapshot().owner, "device-A");
    auto& page = w.window->mainView().alignPage;
    EXPECT_EQ (page.firstRow().getState(), vexmora::ui::ClipRow::empty);
    EXPECT_EQ (page.visibleExtraRows(), 0);

    const auto guide = w.wav ("guide.wav");
    const auto dub = w.wav ("dub.wav");
    // A Guide alone fills the first row and leaves the second one empty; the stage text becomes
    // ready once the Dub is there too.
    auto reply = w.edit ("setGuide", "Lead", guide, 0);
    ASSERT_TRUE ((bool) reply["ok"]) << reply["error"].toString();
    EXPECT_EQ (page.firstRow().getState(), vexmora::ui::ClipRow::ready);
    EXPECT_EQ (page.secondRow().getState(), vexmora::ui::ClipRow::empty);
    reply = w.edit ("setDub", "Double", dub, 1);
    ASSERT_TRUE ((bool) reply["ok"]) << reply["error"].toString();
    EXPECT_EQ (page.secondRow().getState(), vexmora::ui::ClipRow::ready);
    EXPECT_EQ (w.window->status().alignActivity().stageText, "Ready to align");

    // The engine refuses the clips: ALIGN is blocked, the device and the rows lose the clips.
    w.engine->script.prepareOk = false;
    // Sends the same Dub again to make the engine prepare once more, this time with the refusal
    // set. The refusal takes away both clips, not just the Dub that was sent, so both rows end up
    // empty.
    reply = w.edit ("setDub", "Double", dub, 1);
    EXPECT_EQ (reply["error"].toString(), "VocAlign could not load the Guide and Dub. Set Guide and Set Dub again.");
    EXPECT_EQ (w.window->status().alignActivity().stageText, "VocAlign could not be loaded");
    EXPECT_EQ (w.window->programRuntime().bridge().getRuntimeSnapshot().align.integrationState, vexmora::records::IntegrationState::loadFailed);
    EXPECT_EQ (page.firstRow().getState(), vexmora::ui::ClipRow::empty);
    EXPECT_EQ (page.secondRow().getState(), vexmora::ui::ClipRow::empty);

    // Letting the engine accept again is not enough, because the refusal dropped both clips. Guide
    // and Dub must each be sent anew before the stage returns to ready and the load failure goes
    // from the snapshot.
    w.engine->script.prepareOk = true;
    reply = w.edit ("setGuide", "Lead", guide, 0);
    ASSERT_TRUE ((bool) reply["ok"]) << reply["error"].toString();
    reply = w.edit ("setDub", "Double", dub, 1);
    ASSERT_TRUE ((bool) reply["ok"]) << reply["error"].toString();
    EXPECT_EQ (w.window->status().alignActivity().stageText, "Ready to align");
    EXPECT_NE (w.window->programRuntime().bridge().getRuntimeSnapshot().align.integrationState, vexmora::records::IntegrationState::loadFailed);

    // Calling an empty std::function would throw, so the case stops here if the window has not
    // connected the action.
    ASSERT_TRUE (w.window->mainView().onExportAligned != nullptr);
    w.window->mainView().onExportAligned();
    // No messages are pumped after the action, so both the file and the log entry must be there
    // when it returns.
    EXPECT_TRUE (w.window->programRuntime().storage().exportAlignedFile().existsAsFile());
    EXPECT_TRUE (w.window->activityText().contains ("\nExported to " + w.window->programRuntime().storage().exportAlignedFile().getFullPathName()));
}

// An unfinished record on disk shows as uncertain on the ALIGN page as soon as the device names
// its session, before anything latched the flag.
TEST (AlignPageWiring, AnUnfinishedRecordOnDiskShowsAsUncertain)
{
    AlignPageWindow w;
    ASSERT_TRUE (waitForStartupScan (*w.window));
    w.claim();
    // This edit carries session s1, which gives the bridge the session that the record's file is
    // looked up by below.
    ASSERT_TRUE ((bool) w.edit ("setGuide", "Lead", w.wav ("guide.wav"), 0)["ok"]);
    // Checked before the record is written, so that the same words found later can come from
    // nothing but the record.
    EXPECT_FALSE (w.window->status().alignActivity().headline.contains ("couldn't confirm")) << w.window->status().alignActivity().headline;

    vexmora::storage::RecoveryRecord record;
    // A commit that was begun and not confirmed. Its request id differs from the r1 style ids of
    // edit, so it belongs to none of this case's requests.
    record.state = vexmora::storage::RecoveryState::pendingCommit;
    record.requestId = "r-old";
    juce::String error;
    ASSERT_TRUE (vexmora::storage::writeRecoveryRecord (w.window->programRuntime().storage().sessionRecoveryFile (w.window->programRuntime().bridge().getSession(), "device-A"), record, error))
        << error;
    // The record was written behind the window's back, so the status is asked to work out its idle
    // text again.
    w.window->status().refreshIdleStatus();
    EXPECT_TRUE (w.window->status().alignActivity().headline.contains ("couldn't confirm")) << w.window->status().alignActivity().headline;
    // The latch is still open, which shows that the headline came from the record on disk and not
    // from the flag.
    EXPECT_FALSE (w.window->programRuntime().state().alignUncertainty.isLatched());
}
