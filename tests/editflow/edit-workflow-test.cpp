// The EDIT workflow driven as the bridge drives it: each command on a worker thread while this
// (the message) thread runs the jobs, with the in-process fake ARA editor whose edit is a gain.

#include "editflow-test-support.h"
#include "editflow/edit-workflow.h"
#include "platform/loopback-socket.h"
#include "standins/ara-document/ara-fake-backend.h"
#include "standins/fake-live/fake-live-host.h"
#include "storage/audio-file-info.h"
#include "storage/recovery-record.h"
#include "support/audio-file-fixtures.h"
#include "support/audio-info-reads.h"
#include "support/message-loop.h"
#include "support/test-support.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_options() { return "use_tls=0"; }
#endif

namespace
{
using vexmora::discovery::DiscoveryRecord;
using vexmora::records::Command;

using editflow_test::editorGain;

// Holds the message thread at one named point (a text logged, or a call into the fixture)
// until the device has its answer: in place, so the job that reached it is still running at
// its limit, or by queueing a wait behind it, so the next job posted does not start in time.
struct HoldPoint
{
    juce::String at; // empty: holds nowhere
    bool queueBehind = false;
    std::atomic<bool> answered { false }, reached { false };

    void pass (const juce::String& where)
    {
        if (at.isEmpty() || ! where.contains (at) || answered.load() || reached.exchange (true))
            return;
        if (queueBehind)
            juce::MessageManager::callAsync ([this] { waitForAnswer(); });
        else
            waitForAnswer();
    }
    void waitForAnswer() const
    {
        for (int waited = 0; ! answered.load() && waited < 30000; waited += 2)
            juce::Thread::sleep (2);
    }
};

struct Host : vexmora::workflow::WorkflowHost
{
    void appendActivity (const vexmora::records::ActivityEntry& entry) override
    {
        {
            const std::lock_guard<std::mutex> g (mutex);
            activity << entry.text();
        }
        hold.pass (entry.text());
    }
    bool isShuttingDown() const override { return false; }
    std::shared_ptr<std::atomic<bool>> aliveFlag() const override { return alive; }
    void reportActionError (const juce::String&, const juce::String&, const juce::String&) override {}
    void setLiveConnected (bool) override {}
    void quitIfLiveGone() override { ++quitChecks; }
    juce::String log()
    {
        const std::lock_guard<std::mutex> g (mutex);
        return activity;
    }

    std::mutex mutex;
    juce::String activity;
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    int quitChecks = 0; // message thread
    HoldPoint hold;
};

juce::String uniqueStem()
{
    static std::atomic<int> counter { 0 };
    return "/vxedit.f" + juce::String (vexmora::test::currentProcessId()) + "." + juce::String (++counter);
}

// Plays discovery (rows, the active editor, the choices made) and the window (the pages shown).
struct Fixture : vexmora::editflow::EditorCatalog, vexmora::editflow::EditWorkflowListener
{
    vexmora::test::TempFolder temp;
    vexmora::storage::StorageLayout storage { temp / "store" };
    Host host;
    vexmora::workflow::WorkflowState state;
    vexmora::bridge::LiveBridgeServer bridge;
    // A real module file, so loading it succeeds (the fake backend supplies the editor itself).
#if defined(_WIN32)
    juce::File editorModule = vexmora::test::buildFolder().getChildFile ("vst3/StandinAraEditor.vst3/Contents/x86_64-win/StandinAraEditor.vst3");
#else
    juce::File editorModule = vexmora::test::buildFolder().getChildFile ("vst3/StandinAraEditor.vst3/Contents/x86_64-linux/StandinAraEditor.so");
#endif
    juce::File clipFile = temp.path().getChildFile ("Set/Samples/vox.wav");
    juce::AudioBuffer<float> clipAudio = editflow_test::noise (48000 * 4, 5);
    std::vector<DiscoveryRecord> rows;
    juce::StringArray choices;
    std::vector<std::pair<vexmora::ui::ActivityModel, vexmora::ui::EditWorkflowState>> pages;
    vexmora::platform::loopback::UdpSocket device; // where pushes arrive
    std::unique_ptr<vexmora::editflow::EditWorkflow> edit;

    explicit Fixture (vexmora::editflow::EditWorkflow::Limits limits = {}, vexmora::platform::LiveHost* liveHost = nullptr)
    {
        clipFile.getParentDirectory().createDirectory();
        vexmora::test::writeWav (clipFile, clipAudio, 48000.0, 24);
        vexmora::bridge::Transport::Options transport;
        transport.commandPort = 0;
        juce::String bindError;
        EXPECT_TRUE (device.bind (0, bindError)) << bindError;
        transport.devicePort = device.boundPort();
        bridge.setTransportOptions (transport);
        EXPECT_TRUE (bridge.start());

        DiscoveryRecord r;
        r.integrationId = "ara.fake";
        r.displayName = "Fake ARA Plug-in";
        r.path = editorModule.getFullPathName();
        r.araCapable = true;
        r.product = vexmora::records::ProductKind::edit;
        r.state = vexmora::records::IntegrationState::supported;
        r.qualifiedVersion = "1.0.0";
        rows.push_back (r);

        vexmora::editflow::EditWorkflow::Options options;
        options.regionStem = uniqueStem();
        options.makeBackend = [this] {
            vexmora::platform::ara::FakePluginOptions plugin;
            plugin.fileOrIdentifier = editorModule.getFullPathName();
            auto backend = std::make_unique<vexmora::platform::ara::FakeBackend> (plugin);
            backend->setGain (editorGain);
            return std::unique_ptr<vexmora::platform::ara::Backend> (std::move (backend));
        };
        options.limits = limits;
        options.liveHost = liveHost;
        edit = std::make_unique<vexmora::editflow::EditWorkflow> (host, state, storage, bridge, *this, options);
        edit->addListener (*this);
        edit->bindEditModule (temp / "edit-editor-window.json");
    }

    std::optional<DiscoveryRecord> activeEditIntegration() override
    {
        host.hold.pass ("activeEditIntegration");
        if (whileReadingEditor)
            std::exchange (whileReadingEditor, nullptr)();
        if (rows.empty())
            return std::nullopt;
        return rows.front();
    }
    std::vector<DiscoveryRecord> editorRows() override
    {
        host.hold.pass ("editorRows");
        return rows;
    }
    void setEditorChoice (const juce::String& id) override { choices.add (id); }
    juce::String defaultEditIntegration() override { return {}; }
    void setDefaultEditEditor (const juce::String&) override {}
    juce::String integrationDisplayName (const juce::String& id, juce::String&) override { return id; }
    juce::String foundEditorClass (const juce::String&) override { return "Fake ARA Plug-in"; }
    void editPageChanged (const vexmora::ui::ActivityModel& m, const vexmora::ui::EditWorkflowState& w) override
    {
        pages.emplace_back (m, w);
        host.hold.pass ("editPageChanged");
    }
    void editSessionStarted() override { news.add ("started"); }
    void editSessionClosed() override { news.add ("closed"); }
    juce::StringArray news; // session starts and closes, in order
    // Runs once on the message thread while a command's check reads the active editor.
    std::function<void()> whileReadingEditor;

    ~Fixture() override
    {
        bridge.stop();
        edit->shutdown();
        vexmora::test::drainMessages();
    }

    // The command on a worker, as the bridge runs it, while this thread runs the jobs.
    vexmora::records::CommandResponse send (const vexmora::records::CommandRequest& request)
    {
        vexmora::records::CommandResponse reply;
        std::atomic<bool> done { false };
        std::thread worker ([&] {
            reply = edit->handleEditBridgeAction (request);
            done = true;
        });
        vexmora::test::pumpUntil ([&] { return done.load(); });
        worker.join();
        return reply;
    }

    vexmora::records::CommandRequest request (Command command, const juce::String& cmd, const juce::String& id = "req-1")
    {
        vexmora::records::CommandRequest r;
        r.command = command;
        r.cmd = cmd;
        r.id = id;
        r.sessionId = "s1";
        r.lifecycleId = "device-A";
        r.editBridgeCount = 1;
        r.tempo = 120.0;
        r.sampleRate = 48000.0;
        r.gainDisplay = "-6.0 dB";
        r.clip.name = "Vox";
        r.clip.track = "Lead";
        r.clip.filePath = clipFile.getFullPathName();
        r.clip.trackIndex = 1;
        r.clip.startBeats = 8.0;
        r.clip.lengthBeats = 4.0; // 2 s at 120 BPM
        r.clip.sampleStart = 48000;
        r.clip.sampleEnd = 48000 * 3;
        r.clip.sampleRangeResolved = true;
        r.clip.sampleRate = 48000.0;
        return r;
    }

    vexmora::records::CommandResponse selectClip()
    {
        return send (request (Command::editSelectClip, "editSelectClip", "sel-1"));
    }

    // Live's report after it replaced the clip with the handed-over file.
    vexmora::records::CommandRequest liveResult (Command command, const juce::String& cmd, const vexmora::records::CommandResponse& applying,
                                                 bool ok = true)
    {
        auto r = request (command, cmd, "res-" + applying.operationId);
        r.operationId = applying.operationId;
        r.operationOk = ok;
        r.clip.filePath = applying.commitPath;
        r.clip.warping = false;
        r.oldClipDeleted = ok;
        return r;
    }

    // The pushes with this command that arrived within a short wait.
    std::vector<juce::var> pushes (const juce::String& cmd)
    {
        std::vector<juce::var> found;
        char buffer[65536];
        const auto end = juce::Time::getMillisecondCounter() + 300;
        while (juce::Time::getMillisecondCounter() < end)
        {
            device.waitReadable (20);
            // A reply datagram may wrap the JSON (OSC): take the object inside it.
            for (int n; (n = device.receive (buffer, sizeof (buffer))) > 0;)
            {
                const std::string bytes (buffer, (size_t) n);
                const auto first = bytes.find ('{'), last = bytes.rfind ('}');
                if (first == std::string::npos || last == std::string::npos)
                    continue;
                if (const auto v = juce::JSON::parse (juce::String::fromUTF8 (bytes.data() + first, (int) (last - first + 1)));
                    v["cmd"].toString() == cmd)
                    found.push_back (v);
            }
        }
        return found;
    }

    vexmora::storage::RecoveryRecord record()
    {
        vexmora::storage::RecoveryRecord r;
        juce::String error;
        vexmora::storage::readRecoveryRecord (storage.editFolder().getChildFile (vexmora::editflow::editRecoveryFileName), r, error);
        return r;
    }
};

// The lease as the device connection hands it to EDIT.
vexmora::bridge::DeviceLease::Snapshot lease (const char* owner, vexmora::bridge::DeviceLease::Stage stage, juce::int64 generation)
{
    vexmora::bridge::DeviceLease::Snapshot s;
    s.owner = owner;
    s.stage = stage;
    s.generation = generation;
    return s;
}

// Every sample of the file is the source's audible range times the gain.
void expectScaledCopy (const juce::File& file, const juce::AudioBuffer<float>& source, int first, int count, float gain)
{
    std::unique_ptr<juce::AudioFormatReader> reader (vexmora::storage::sharedAudioFormatManager().createReaderFor (file));
    ASSERT_NE (reader, nullptr);
    ASSERT_EQ (reader->lengthInSamples, count);
    juce::AudioBuffer<float> got (2, count);
    reader->read (&got, 0, count, 0, true, true);
    int bad = 0;
    for (int k = 0; k < 2; ++k)
        for (int i = 0; i < count; ++i)
            bad += std::abs (got.getSample (k, i) - source.getSample (k, first + i) * gain) > 1.0e-4f ? 1 : 0;
    EXPECT_EQ (bad, 0);
}

TEST (EditWorkflow, SelectCommitAndRevertAClipWithLivesResults)
{
    Fixture f;
    std::optional<vexmora::test::AudioInfoReads> reads (std::in_place);
    auto reply = f.selectClip();
    ASSERT_TRUE (reply.ok) << reply.error;
    // Live said the clip's rate: the snapshot's copy is the only read of a clip however large.
    EXPECT_EQ (reads->of (f.clipFile), 0) << reads->list();
    reads.reset();
    EXPECT_EQ (reply.message, "EDIT session ready with Fake ARA Plug-in. Bridge engaged.");
    EXPECT_EQ (reply.state, "engaged");
    EXPECT_EQ (reply.trackIndex, 1);
    ASSERT_TRUE (f.edit->isSessionOpen());
    const auto spec = f.edit->editModule()->sessionSpecCopy();
    EXPECT_NEAR (spec.gain, 0.501f, 0.001f);
    EXPECT_EQ (spec.preparedFile.getFileName(), "prepared.wav");
    EXPECT_EQ (spec.clipStartSamples, 192000);
    expectScaledCopy (spec.preparedFile, f.clipAudio, 48000, 96000, 1.0f);
    // No Bridge is heard: not connected, and missing only once the watch has waited for one
    // and said so (the rule for each case is TheRepliesBridgeFlagsFollowTheSameRuleAsThePushes).
    vexmora::records::CommandResponse flags;
    f.bridge.fillRuntimeFields (flags);
    EXPECT_TRUE (flags.editSessionActive);
    EXPECT_FALSE (flags.editBridgeConnected);
    EXPECT_EQ (flags.editBridgeMissing, f.edit->editModule()->bridgeWatch().bridgeMissing());

    auto commit = f.request (Command::editCommit, "editCommit", "commit-1");
    commit.projectPath = f.temp.path().getChildFile ("Set/Song.als").getFullPathName();
    const auto applying = f.send (commit);
    ASSERT_TRUE (applying.ok) << applying.error;
    EXPECT_EQ (applying.state, "applying");
    EXPECT_EQ (applying.operationId, "commit-1");
    EXPECT_EQ (applying.message, "Applying edited clip...");
    EXPECT_EQ (applying.backupPath, spec.preparedFile.getFullPathName());
    EXPECT_TRUE (f.state.liveReplacement.isPending());
    EXPECT_TRUE (f.edit->acceptsResultFrom ("device-A"));
    EXPECT_FALSE (f.edit->acceptsResultFrom ("device-B"));
    EXPECT_EQ (f.record().state, "pendingCommit");
    EXPECT_EQ (f.record().operationId, "commit-1");
    // The edited file is the clip times the editor's edit.
    expectScaledCopy (juce::File (applying.commitPath), f.clipAudio, 48000, 96000, editorGain);
    // While Live replaces the clip, the clip is held for a further Commit... and Consolidate waits.
    auto again = f.send (f.request (Command::editCommit, "editCommit", "commit-2"));
    EXPECT_FALSE (again.ok);
    EXPECT_EQ (again.error, "A change to this clip didn't finish. Check it in Live, then clear it in Troubleshooting.");

    const auto done = f.send (f.liveResult (Command::editCommitResult, "editCommitResult", applying));
    ASSERT_TRUE (done.ok) << done.error;
    EXPECT_FALSE (f.state.liveReplacement.isPending());
    EXPECT_EQ (f.record().state, "committed");
    EXPECT_FALSE (f.edit->findEditHold (1, 8.0, 4.0, (vexmora::editflow::EditRecoveryEntry*) nullptr));

    const auto reverting = f.send (f.request (Command::editRevert, "editRevert", "revert-1"));
    ASSERT_TRUE (reverting.ok) << reverting.error;
    EXPECT_EQ (reverting.message, "Applying prepared original...");
    EXPECT_EQ (f.record().state, "pendingRevert");
    expectScaledCopy (juce::File (reverting.commitPath), f.clipAudio, 48000, 96000, 1.0f);
    const auto reverted = f.send (f.liveResult (Command::editRevertResult, "editRevertResult", reverting));
    ASSERT_TRUE (reverted.ok) << reverted.error;
    EXPECT_EQ (f.record().state, "reverted");

    const auto closed = f.send (f.request (Command::editCloseSession, "editCloseSession"));
    EXPECT_TRUE (closed.ok);
    EXPECT_EQ (closed.message, "EDIT session closed.");
    EXPECT_FALSE (f.edit->isSessionOpen());
    f.bridge.fillRuntimeFields (flags);
    EXPECT_FALSE (flags.editSessionActive);
    EXPECT_FALSE (flags.editBridgeMissing);
}

TEST (EditWorkflow, SelectClipRefusalsSayWhy)
{
    Fixture f;
    // Paths from the device that name no regular file: nothing may wait on them.
    const auto fifo = f.clipFile.getSiblingFile ("fifo.wav");
    const bool hasFifo = vexmora::test::makeFifo (fifo);
    struct Case
    {
        const char* name;
        std::function<void (vexmora::records::CommandRequest&)> change;
        const char* error;
        std::uint64_t diskBytes = 0; // above 0: writes past this many bytes fail, as on a full disk
    };
    const Case cases[] = {
        { "two Bridges", [] (auto& r) { r.editBridgeCount = 2; }, "Remove duplicate EDIT Bridges. Keep exactly one Bridge on the selected track." },
        { "no Bridge", [] (auto& r) { r.editBridgeCount = 0; }, "Add Vexmora EDIT Bridge to the selected track, then try again." },
        { "count absent", [] (auto& r) { r.editBridgeCount = -1; }, "Add Vexmora EDIT Bridge to the selected track, then try again." },
        { "missing audio", [] (auto& r) { r.clip.filePath = "/nowhere/x.wav"; },
          "EDIT could not extract the audible clip region. Consolidate the clip in Live, then try again." },
        { "a FIFO", [&] (auto& r) { r.clip.filePath = fifo.getFullPathName(); },
          "EDIT could not extract the audible clip region. Consolidate the clip in Live, then try again." },
        { "a device", [] (auto& r) { r.clip.filePath = "/dev/zero"; },
          "EDIT could not extract the audible clip region. Consolidate the clip in Live, then try again." },
        // Numbers that would overflow 64-bit sample counts, or that no Set has.
        { "sample range wider than an int64", [] (auto& r) { r.clip.sampleStart = -9.0e18; r.clip.sampleEnd = 9.0e18; },
          "Live reported a sample range for the clip that EDIT cannot use. Select the clip again." },
        { "sample range past the int64 range", [] (auto& r) { r.clip.sampleStart = 0; r.clip.sampleEnd = 1.0e300; },
          "Live reported a sample range for the clip that EDIT cannot use. Select the clip again." },
        { "position far beyond any Set", [] (auto& r) { r.clip.startBeats = 1.0e300; },
          "Live reported a position for the clip that EDIT cannot use. Select the clip again." },
        { "negative length", [] (auto& r) { r.clip.lengthBeats = -4.0; },
          "Live reported a length for the clip that EDIT cannot use. Select the clip again." },
        { "project sample at the int64 maximum", [] (auto& r) { r.tempo = 0.0; r.clipStartProjectSample = INT64_MAX; r.clipLengthSamples = 96000; },
          "Live reported a position for the clip that EDIT cannot use. Select the clip again." },
        { "project length below zero", [] (auto& r) { r.tempo = 0.0; r.clipLengthSamples = INT64_MIN; },
          "Live reported a position for the clip that EDIT cannot use. Select the clip again." },
        { "tempo near zero", [] (auto& r) { r.tempo = 1.0e-300; r.clip.sampleRangeResolved = false; r.clip.sampleEnd = 0; r.clip.startMarker = 4.0; },
          "Live reported a tempo EDIT cannot use. Check the Set's tempo, then try again." },
        { "tempo beyond Live's", [] (auto& r) { r.tempo = 1.0e9; },
          "Live reported a tempo EDIT cannot use. Check the Set's tempo, then try again." },
        { "Live's rate beyond any device", [] (auto& r) { r.sampleRate = 3.0e8; },
          "Live reported a sample rate EDIT cannot use. Check Live's audio settings, then try again." },
        { "clip rate beyond any device", [] (auto& r) { r.clip.sampleRate = 1.0e12; },
          "Live reported a sample rate for the clip that EDIT cannot use. Select the clip again." },
        // What fails to be written is said as such, not blamed on the clip.
        { "session name too long for a folder", [] (auto& r) { r.sessionId = juce::String::repeatedString ("a", 5000); },
          "EDIT cannot make a working folder for this clip. A file name or folder path is too long for the system. Use a shorter "
          "name for the Set or its folder, then select the clip again." },
        { "full disk", [] (auto&) {},
          "EDIT could not save its copy of the clip. The disk is full. Free some disk space, then select the clip again.", 64 * 1024 },
    };
    for (const auto& c : cases)
    {
        if ((c.diskBytes > 0 && ! vexmora::test::canLimitFileSize()) || (juce::String (c.name) == "a FIFO" && ! hasFifo))
            continue;
        auto r = f.request (Command::editSelectClip, "editSelectClip");
        c.change (r);
        std::optional<vexmora::test::FileSizeLimit> limit;
        if (c.diskBytes > 0)
            limit.emplace (c.diskBytes);
        const auto reply = f.send (r);
        limit.reset();
        EXPECT_FALSE (reply.ok) << c.name;
        EXPECT_EQ (reply.error, juce::String (c.error)) << c.name;
        EXPECT_FALSE (f.edit->isSessionOpen()) << c.name;
    }
    // Nothing was snapshotted for a refused clip.
    EXPECT_EQ (f.storage.root().findChildFiles (juce::File::findFiles, true, "*.wav").size(), 0);
    f.rows.clear();
    const auto reply = f.selectClip();
    EXPECT_EQ (reply.error, "EDIT has no editor to open the clip in. On the Plug-Ins page in Vexmora, press Search for Plug-Ins or Find "
                            "more editors, then try again.");
    EXPECT_FALSE (f.edit->isSessionOpen());
}

TEST (EditWorkflow, AdmissionRefusesWhileAlignIsBusyOrTheClipIsHeldButAnswersEditors)
{
    Fixture f;
    juce::String operation, gateError;
    ASSERT_TRUE (f.state.alignOperationGate.begin (vexmora::storage::AlignOperationGate::State::aligning, "align-1", operation, gateError));
    auto reply = f.selectClip();
    EXPECT_EQ (reply.error, "Finish the current ALIGN operation before starting EDIT work.");
    const auto editors = f.send (f.request (Command::editEditors, "editEditors"));
    EXPECT_TRUE (editors.ok);
    ASSERT_TRUE (editors.editors.isArray());
    EXPECT_EQ (editors.editors.size(), 1);
    EXPECT_EQ (editors.editors[0]["id"].toString(), "ara.fake");
    EXPECT_EQ (editors.selectedEditor, "ara.fake");
    f.state.alignOperationGate.finish (operation);

    f.state.alignUncertainty.resultUnproven();
    EXPECT_EQ (f.selectClip().error, "ALIGN recovery is uncertain. Check the Dubs in Live, then use Troubleshooting > Clear unfinished changes before starting EDIT work.");
    f.state.alignUncertainty.clearedByUser();

    // An unfinished record of this clip holds it; the user's release lets it go.
    editflow_test::writeRecord (f.storage.editFolder().getChildFile (vexmora::editflow::editRecoveryFileName), "uncertain", 1, 9.0, 1.0, "old");
    EXPECT_EQ (f.selectClip().error, "A change to this clip didn't finish. Check it in Live, then clear it in Troubleshooting.");
    EXPECT_TRUE (f.host.log().contains ("EDIT hold: Commit didn't finish"));
    auto other = f.request (Command::editSelectClip, "editSelectClip");
    other.clip.trackIndex = 4;
    EXPECT_TRUE (f.send (other).ok);
    EXPECT_TRUE (f.edit->releaseQuestion().startsWith ("These changes didn't finish:\n\n- Commit didn't finish"));
    juce::String message;
    EXPECT_FALSE (f.edit->onReleaseEditHoldsChoice (vexmora::editflow::EditWorkflow::ReleaseChoice::cancel, message));
    EXPECT_TRUE (f.edit->findEditHold (1, 8.0, 4.0, (vexmora::editflow::EditRecoveryEntry*) nullptr));
    ASSERT_TRUE (f.edit->onReleaseEditHoldsChoice (vexmora::editflow::EditWorkflow::ReleaseChoice::clear, message));
    EXPECT_EQ (message, "Held clips released. Their records were kept in the EDIT folder.");
    EXPECT_TRUE (f.edit->releaseQuestion().isEmpty());
    EXPECT_TRUE (f.selectClip().ok);
}

TEST (EditWorkflow, EditorChoiceAcceptsBothIdNamesAndIsFixedWhileASessionIsOpen)
{
    Fixture f;
    auto choose = f.request (Command::editSelectEditor, "editSelectEditor");
    choose.editorId = "ara.fake";
    auto reply = f.send (choose);
    EXPECT_TRUE (reply.ok) << reply.error;
    EXPECT_EQ (f.choices.strings.getLast(), "ara.fake");

    choose.editorId = {};
    choose.integrationId = "ara.unknown";
    reply = f.send (choose);
    EXPECT_EQ (reply.error, "The editor this Set uses is not ready here. Using the default.");
    EXPECT_EQ (f.choices.strings.getLast(), "");

    ASSERT_TRUE (f.selectClip().ok);
    choose.integrationId = "ara.fake";
    reply = f.send (choose);
    EXPECT_EQ (reply.error, "Close Session to change the editor.");
    EXPECT_FALSE (reply.editorChangeAllowed);
}

TEST (EditWorkflow, EngageTogglesAndSaysWhatTheSessionIs)
{
    Fixture f;
    EXPECT_EQ (f.send (f.request (Command::editEngage, "editEngage")).error, "Edit a clip before engaging the Bridge.");
    ASSERT_TRUE (f.selectClip().ok);
    auto toggle = f.send (f.request (Command::editEngage, "editEngage"));
    EXPECT_EQ (toggle.state, "dry");
    EXPECT_EQ (toggle.message, "EDIT Bridge dry.");
    auto off = f.request (Command::editEngage, "editEngage");
    off.hasOn = true;
    off.on = false;
    EXPECT_EQ (f.send (off).message, "EDIT Bridge dry.");
    off.on = true;
    const auto on = f.send (off);
    EXPECT_EQ (on.state, "engaged");
    EXPECT_EQ (on.message, "EDIT Bridge engaged.");
}

TEST (EditWorkflow, UnwritableRecordRefusesTheChangeAndClosesTheSession)
{
    Fixture f;
    ASSERT_TRUE (f.selectClip().ok);
    // The record's place is taken by a folder: it cannot be written.
    ASSERT_TRUE (f.storage.editFolder().getChildFile (vexmora::editflow::editRecoveryFileName).createDirectory());
    const auto reply = f.send (f.request (Command::editCommit, "editCommit", "commit-1"));
    EXPECT_FALSE (reply.ok);
    EXPECT_EQ (reply.error, "EDIT recovery could not be saved. Live was not changed; the EDIT session was closed for safety.");
    EXPECT_FALSE (f.state.liveReplacement.isPending());
    EXPECT_FALSE (f.edit->isSessionOpen());
}

TEST (EditWorkflow, AResultOfAnotherOperationLeavesTheRecordAlone)
{
    Fixture f;
    ASSERT_TRUE (f.selectClip().ok);
    const auto applying = f.send (f.request (Command::editCommit, "editCommit", "commit-1"));
    ASSERT_TRUE (applying.ok) << applying.error;
    auto stray = applying;
    stray.operationId = "commit-0";
    const auto reply = f.send (f.liveResult (Command::editCommitResult, "editCommitResult", stray));
    EXPECT_FALSE (reply.ok);
    EXPECT_EQ (f.record().state, "pendingCommit");
    EXPECT_TRUE (f.host.log().contains ("belongs to another change"));
    // The real result still settles it.
    EXPECT_TRUE (f.send (f.liveResult (Command::editCommitResult, "editCommitResult", applying)).ok);
    EXPECT_EQ (f.record().state, "committed");
}

TEST (EditWorkflow, FailedResultsSettleTheRecordByWhatLiveReported)
{
    // "record lost": the record was gone when the result came, so nothing on disk holds the
    // clip: every clip is held until the user clears the unfinished changes.
    struct Case
    {
        const char* name;
        bool unchanged, oldClipDeleted, recordLost;
        const char* record;
        bool unverified;
    };
    const Case cases[] = {
        { "unchanged", true, false, false, "reverted", false },
        { "old clip gone", false, true, false, "uncertain", false },
        { "record lost", false, true, true, nullptr, true },
    };
    for (const auto& c : cases)
    {
        Fixture f;
        ASSERT_TRUE (f.selectClip().ok);
        const auto applying = f.send (f.request (Command::editCommit, "editCommit", "commit-1"));
        ASSERT_TRUE (applying.ok) << applying.error;
        if (c.recordLost)
        {
            ASSERT_TRUE (f.storage.editFolder().getChildFile (vexmora::editflow::editRecoveryFileName).deleteFile());
        }
        auto result = f.liveResult (Command::editCommitResult, "editCommitResult", applying, false);
        result.unchanged = c.unchanged;
        result.oldClipDeleted = c.oldClipDeleted;
        const auto reply = f.send (result);
        EXPECT_FALSE (reply.ok) << c.name;
        EXPECT_EQ (reply.state, "error") << c.name;
        const auto recordFile = f.storage.editFolder().getChildFile (vexmora::editflow::editRecoveryFileName);
        EXPECT_EQ (recordFile.existsAsFile(), c.record != nullptr) << c.name;
        if (c.record != nullptr)
        {
            EXPECT_EQ (f.record().state, juce::String (c.record)) << c.name;
        }
        EXPECT_EQ (f.edit->isUnverifiedThisRun(), c.unverified) << c.name;
        EXPECT_EQ (f.edit->findEditHold (1, 8.0, 4.0, (vexmora::editflow::EditRecoveryEntry*) nullptr), (c.record != nullptr && juce::String (c.record) == "uncertain") || c.unverified) << c.name;
        // Another track's clip is held only when nothing recorded the result.
        juce::String sentence;
        EXPECT_EQ (f.edit->findEditHold (5, 0.0, 4.0, sentence), c.unverified) << c.name;
        if (! c.unverified)
            continue;
        EXPECT_EQ (sentence, "A change didn't finish and couldn't be recorded, so no clip can be changed. See Troubleshooting.");
        EXPECT_TRUE (f.edit->hasUnfinishedEditChanges());
        EXPECT_TRUE (f.edit->releaseQuestion().contains ("\n- An EDIT result in this session could not be recorded"));
        juce::String message;
        ASSERT_TRUE (f.edit->onReleaseEditHoldsChoice (vexmora::editflow::EditWorkflow::ReleaseChoice::clear, message)) << message;
        EXPECT_FALSE (f.edit->isUnverifiedThisRun());
        EXPECT_FALSE (f.edit->findEditHold (5, 0.0, 4.0, sentence));
    }
}

// Live never answers: after the controller's wait the pending flag is cleared as uncertain, the
// clip stays held, and a late result from the same device is still taken.
// Live's report of where the replaced clip lies is checked against the session, also when its
// numbers are beyond any Set: such a report is never taken as the change verified.
TEST (EditWorkflow, AResultPlacedBeyondAnySetIsNotVerified)
{
    struct Case
    {
        const char* name;
        std::function<void (vexmora::records::CommandRequest&)> change;
    };
    const Case cases[] = {
        { "position past the int64 range", [] (auto& r) { r.clip.startBeats = 1.0e300; } },
        { "position at the int64 minimum", [] (auto& r) { r.clip.startBeats = -9223372036854775808.0 / 24000.0; } },
        { "length past the int64 range", [] (auto& r) { r.clip.lengthBeats = 1.0e300; } },
        { "tempo near zero", [] (auto& r) { r.tempo = 1.0e-300; } },
    };
    for (const auto& c : cases)
    {
        Fixture f;
        ASSERT_TRUE (f.selectClip().ok);
        const auto applying = f.send (f.request (Command::editCommit, "editCommit", "commit-1"));
        ASSERT_TRUE (applying.ok) << applying.error;
        auto result = f.liveResult (Command::editCommitResult, "editCommitResult", applying);
        c.change (result);
        const auto reply = f.send (result);
        EXPECT_FALSE (reply.ok) << c.name;
        EXPECT_NE (f.record().state, "committed") << c.name;
        EXPECT_TRUE (reply.error.contains ("rather than")) << c.name << ": " << reply.error;
    }
}

TEST (EditWorkflow, PendingReplacementWatchdogClearsAsUncertainAndStillTakesTheLateResult)
{
    vexmora::editflow::EditWorkflow::Limits limits;
    limits.pendingWatchdogMs = 50;
    Fixture f (limits);
    ASSERT_TRUE (f.selectClip().ok);
    const auto applying = f.send (f.request (Command::editCommit, "editCommit", "commit-1"));
    ASSERT_TRUE (applying.ok) << applying.error;
    ASSERT_TRUE (f.state.liveReplacement.isPending());
    juce::Thread::sleep (60);
    f.edit->checkPendingReplacement();
    EXPECT_FALSE (f.state.liveReplacement.isPending());
    EXPECT_EQ (f.record().state, "uncertain");
    EXPECT_TRUE (f.edit->findEditHold (1, 8.0, 4.0, (vexmora::editflow::EditRecoveryEntry*) nullptr));
    EXPECT_TRUE (f.edit->acceptsResultFrom ("device-A"));

    const auto late = f.send (f.liveResult (Command::editCommitResult, "editCommitResult", applying));
    EXPECT_TRUE (late.ok) << late.error;
    EXPECT_EQ (f.record().state, "committed");
    EXPECT_FALSE (f.edit->acceptsResultFrom ("device-A"));
}

// The window decides whether the program may end once its device has gone; EDIT tells it
// each time its work ends: a session closed (by the device, or because Live quit), a result
// settled, a replacement that Live never reported.
TEST (EditWorkflow, EachEndOfEditWorkAsksTheWindowsQuitCheck)
{
    vexmora::editflow::EditWorkflow::Limits limits;
    limits.pendingWatchdogMs = 50;
    Fixture f (limits);
    ASSERT_TRUE (f.selectClip().ok);
    EXPECT_EQ (f.host.quitChecks, 0);
    const auto applying = f.send (f.request (Command::editCommit, "editCommit", "commit-1"));
    ASSERT_TRUE (applying.ok) << applying.error;
    // Live quit while it owes the result: the session stays for it.
    EXPECT_FALSE (f.edit->closeSessionAfterLiveQuit());
    EXPECT_TRUE (f.edit->isSessionOpen());
    juce::Thread::sleep (60);
    f.edit->checkPendingReplacement();
    EXPECT_EQ (f.host.quitChecks, 1);
    EXPECT_TRUE (f.send (f.liveResult (Command::editCommitResult, "editCommitResult", applying)).ok);
    EXPECT_EQ (f.host.quitChecks, 2);
    EXPECT_TRUE (f.send (f.request (Command::editCloseSession, "editCloseSession")).ok);
    EXPECT_EQ (f.host.quitChecks, 3);

    ASSERT_TRUE (f.selectClip().ok);
    EXPECT_TRUE (f.edit->closeSessionAfterLiveQuit());
    EXPECT_FALSE (f.edit->isSessionOpen());
    EXPECT_EQ (f.host.quitChecks, 4);
    EXPECT_TRUE (f.host.log().contains ("\n[EDIT] Ableton Live quit with a clip open in EDIT; closing the session."));
    EXPECT_FALSE (f.edit->closeSessionAfterLiveQuit()); // nothing open
    EXPECT_EQ (f.host.quitChecks, 4);
    // Each start and close is news to the listeners (the quit question lapses on either).
    EXPECT_EQ (f.news.joinIntoString (","), "started,closed,started,closed");
}

// The answer that would hand the edited clip to Live never reached the device: Live was asked
// nothing, so the change ends as stopped before Live, the clip is not held, and it commits again.
TEST (EditWorkflow, ACommitWhoseAnswerNeverReachedTheDeviceEndsAsNotStarted)
{
    Fixture f;
    ASSERT_TRUE (f.selectClip().ok);
    const auto request = f.request (Command::editCommit, "editCommit", "commit-1");
    const auto applying = f.send (request);
    ASSERT_EQ (applying.state, "applying") << applying.error;
    f.edit->handOverNotDelivered (request, applying);
    EXPECT_FALSE (f.state.liveReplacement.isPending());
    EXPECT_FALSE (f.edit->acceptsResultFrom ("device-A"));
    EXPECT_EQ (f.record().state, "reverted");
    EXPECT_FALSE (f.edit->findEditHold (1, 8.0, 4.0, (vexmora::editflow::EditRecoveryEntry*) nullptr));
    EXPECT_TRUE (f.host.log().contains ("EDIT: the Commit never reached the Live device")) << f.host.log();

    const auto again = f.send (f.request (Command::editCommit, "editCommit", "commit-2"));
    ASSERT_EQ (again.state, "applying") << again.error;
    EXPECT_TRUE (f.send (f.liveResult (Command::editCommitResult, "editCommitResult", again)).ok);
    EXPECT_EQ (f.record().state, "committed");
}

TEST (EditWorkflow, HopTimeOutAnswersAndTheJobNeverWritesIntoTheSentReply)
{
    vexmora::editflow::EditWorkflow::Limits limits;
    limits.editorsMs = 30;
    Fixture f (limits);
    // The message thread is busy for longer than the limit.
    vexmora::records::CommandResponse reply;
    std::thread worker ([&] { reply = f.edit->handleEditBridgeAction (f.request (Command::editEditors, "editEditors")); });
    worker.join();
    EXPECT_FALSE (reply.ok);
    EXPECT_EQ (reply.error, "EDIT timed out reading the editors.");
    EXPECT_FALSE (reply.editors.isArray());
    vexmora::test::drainMessages();
}

TEST (EditWorkflow, ASelectionWaitsForABusyMessageThreadLongerThanTheEditorList)
{
    vexmora::editflow::EditWorkflow::Limits limits;
    limits.editorsMs = 30;
    Fixture f (limits);
    vexmora::records::CommandResponse reply;
    std::atomic<bool> done { false };
    std::thread worker ([&] {
        reply = f.edit->handleEditBridgeAction (f.request (Command::editSelectClip, "editSelectClip", "sel-1"));
        done = true;
    });
    // Busy well past the editor list's limit before the first job runs.
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    vexmora::test::pumpUntil ([&] { return done.load(); });
    worker.join();
    EXPECT_TRUE (reply.ok) << reply.error;
    EXPECT_EQ (reply.state, "engaged");
}

// A bridge worker waits for its job on the message thread only so long. A job the message
// thread had not started by then never runs; one still running ends by itself, and what it may
// still do is its caller's rule: nothing the device was told did not happen stays done.
struct LateEditJob
{
    const char* name;
    const char* step;   // "editors", "select", "commit" or "result" (Live's report of a Commit)
    const char* heldAt; // where the message thread is held until the device has its answer;
                        // empty: a wait queued before the step's job, which so never starts
    bool queueBehind;   // the hold queues a wait behind the point instead of holding there
    const char* error;
    const char* record; // the clip's record afterwards; empty: none
    bool sessionOpen;
};

void PrintTo (const LateEditJob& c, std::ostream* os) { *os << c.name; }

struct LateEditJobs : ::testing::TestWithParam<LateEditJob>
{
    static vexmora::editflow::EditWorkflow::Limits limitsFor (const juce::String& step)
    {
        // Long enough for an idle message thread to start the job, short for the test. Under
        // Wine on a loaded machine a selection's job (it opens a session, the editor loaded,
        // before its hold) and the Commit made again afterwards took more than a second.
        vexmora::editflow::EditWorkflow::Limits limits;
        if (step == "editors")
            limits.editorsMs = 1000;
        else if (step == "select")
            limits.selectClipMs = 4000;
        else if (step == "commit")
            limits.replaceMs = limits.replaceWaitMs = 3000;
        else
            limits.resultMs = limits.resultWaitMs = 1000;
        return limits;
    }
};

TEST_P (LateEditJobs, AJobIsAnsweredAtItsLimitAndALateOneUndoesNothingTheDeviceWasToldOf)
{
    const auto& c = GetParam();
    const juce::String step (c.step);
    Fixture f (limitsFor (step));
    vexmora::records::CommandResponse applying;
    if (step == "commit" || step == "result")
    {
        ASSERT_TRUE (f.selectClip().ok);
    }
    if (step == "result")
    {
        applying = f.send (f.request (Command::editCommit, "editCommit", "commit-1"));
        ASSERT_EQ (applying.state, "applying") << applying.error;
    }
    auto request = step == "editors"  ? f.request (Command::editSelectEditor, "editSelectEditor")
                   : step == "select" ? f.request (Command::editSelectClip, "editSelectClip", "sel-1")
                   : step == "commit" ? f.request (Command::editCommit, "editCommit", "commit-1")
                                      : f.liveResult (Command::editCommitResult, "editCommitResult", applying);
    request.integrationId = "ara.fake"; // the editor list: a change from the default

    f.host.hold.at = c.heldAt;
    f.host.hold.queueBehind = c.queueBehind;
    if (f.host.hold.at.isEmpty())
        juce::MessageManager::callAsync ([&f] { f.host.hold.waitForAnswer(); });
    vexmora::records::CommandResponse reply;
    std::atomic<bool> done { false };
    std::thread device ([&] {
        reply = f.edit->handleEditBridgeAction (request);
        f.host.hold.answered = true;
        done = true;
    });
    EXPECT_TRUE (vexmora::test::pumpUntil ([&] { return done.load(); }));
    device.join();
    vexmora::test::drainMessages(); // the job let go, and what it posted
    EXPECT_TRUE (f.host.hold.at.isEmpty() || f.host.hold.reached.load()) << "never held at " << c.heldAt << "\n"
                                                                         << f.host.log();

    EXPECT_FALSE (reply.ok);
    EXPECT_EQ (reply.error, juce::String (c.error));
    EXPECT_TRUE (f.choices.isEmpty()) << f.choices.joinIntoString (","); // no editor chosen behind the device's back
    EXPECT_EQ (f.edit->isSessionOpen(), c.sessionOpen);
    EXPECT_EQ (f.news.contains ("started"), c.sessionOpen);
    if (juce::String (c.record).isEmpty())
        EXPECT_FALSE (f.storage.editFolder().getChildFile (vexmora::editflow::editRecoveryFileName).exists());
    else
        EXPECT_EQ (f.record().state, juce::String (c.record));
    EXPECT_FALSE (f.state.liveReplacement.isActive());
    EXPECT_EQ (f.state.liveReplacement.state(), vexmora::workflow::LiveReplacement::State::idle);

    // Nothing is left that holds the clip: the session commits again at once.
    if (c.sessionOpen)
    {
        const auto again = f.send (f.request (Command::editCommit, "editCommit", "commit-2"));
        ASSERT_EQ (again.state, "applying") << again.error;
        EXPECT_TRUE (f.send (f.liveResult (Command::editCommitResult, "editCommitResult", again)).ok);
        EXPECT_EQ (f.record().state, "committed");
    }
}

INSTANTIATE_TEST_SUITE_P (
    Hops, LateEditJobs,
    ::testing::Values (
        LateEditJob { "EditorsNotStarted", "editors", "", false, "EDIT timed out reading the editors.", "", false },
        LateEditJob { "EditorsRunning", "editors", "editorRows", false, "EDIT timed out reading the editors.", "", false },
        LateEditJob { "SelectNotStarted", "select", "activeEditIntegration", true, "EDIT timed out waiting for the runtime.", "", false },
        LateEditJob { "SelectRunning", "select", "EDIT session ready", false, "EDIT timed out waiting for the runtime.", "", false },
        LateEditJob { "CommitNotStarted", "commit", "", false, "EDIT timed out waiting for the runtime.", "", true },
        LateEditJob { "CommitRunning", "commit", "committed audio", false, "EDIT timed out waiting for the runtime.", "", true },
        // Live has replaced the clip: its result is judged however late, and settles the record.
        LateEditJob { "ResultNotStarted", "result", "", false, "EDIT could not verify the Live replacement.", "committed", true },
        LateEditJob { "ResultRunning", "result", "editPageChanged", false, "EDIT could not verify the Live replacement.", "committed", true }),
    [] (const ::testing::TestParamInfo<LateEditJob>& c) { return std::string (c.param.name); });

// A Commit whose render outlasts the device's wait says so in the activity log, and Live is
// never asked: Troubleshooting has nothing to wait for.
TEST (EditWorkflow, ACommitReadyOnlyAfterTheDeviceStoppedWaitingNeverReachesLive)
{
    vexmora::editflow::EditWorkflow::Limits limits;
    limits.replaceMs = limits.replaceWaitMs = 100;
    Fixture f (limits);
    ASSERT_TRUE (f.selectClip().ok);
    f.host.hold.at = "committed audio";
    vexmora::records::CommandResponse reply;
    std::atomic<bool> done { false };
    std::thread device ([&] {
        reply = f.edit->handleEditBridgeAction (f.request (Command::editCommit, "editCommit", "commit-1"));
        f.host.hold.answered = true;
        done = true;
    });
    EXPECT_TRUE (vexmora::test::pumpUntil ([&] { return done.load(); }));
    device.join();
    vexmora::test::drainMessages();
    EXPECT_EQ (reply.error, "EDIT timed out waiting for the runtime.");
    EXPECT_TRUE (f.host.log().contains ("EDIT: the Commit was ready only after the Live device had stopped waiting for it. No Live change was made"))
        << f.host.log();
    EXPECT_EQ (f.edit->editModule()->commitController().phase(), vexmora::edit::EditCommitController::Phase::stopped);
    juce::String message;
    EXPECT_TRUE (f.edit->onReleaseEditHoldsChoice (vexmora::editflow::EditWorkflow::ReleaseChoice::clear, message)) << message;
}

// Vexmora stalls while Live reports its result: the report is judged when the message thread
// comes back, before the watchdog's turn, and the Commit is verified.
TEST (EditWorkflow, AResultThatArrivedDuringAStallIsJudgedBeforeTheWatchdog)
{
    vexmora::editflow::EditWorkflow::Limits limits;
    limits.resultMs = 100;
    limits.resultWaitMs = 5000;
    limits.pendingWatchdogMs = 50;
    Fixture f (limits);
    ASSERT_TRUE (f.selectClip().ok);
    const auto applying = f.send (f.request (Command::editCommit, "editCommit", "commit-1"));
    ASSERT_EQ (applying.state, "applying") << applying.error;

    // The stall: past the hop's limit, then the watchdog's timer comes first.
    juce::MessageManager::callAsync ([&f] {
        juce::Thread::sleep (600);
        f.edit->checkPendingReplacement();
    });
    const auto reply = f.send (f.liveResult (Command::editCommitResult, "editCommitResult", applying));
    vexmora::test::drainMessages();
    EXPECT_TRUE (reply.ok) << reply.error;
    EXPECT_EQ (f.record().state, "committed");
    EXPECT_FALSE (f.host.log().contains ("did not report the replacement in time")) << f.host.log();
    EXPECT_FALSE (f.edit->findEditHold (1, 8.0, 4.0, (vexmora::editflow::EditRecoveryEntry*) nullptr));
}

// The device that a Commit or Revert was handed to goes for good (its lease expires past the
// reconnect grace, or another device takes over): the hand-over ends then, as its watchdog
// would end it, so a new device is not held up for a minute; a result the old device still
// sends is taken as after the watchdog.
TEST (EditWorkflow, AHandOverWhoseDeviceIsGoneForGoodEndsAtOnce)
{
    using Stage = vexmora::bridge::DeviceLease::Stage;
    const struct
    {
        const char* name;
        std::vector<vexmora::bridge::DeviceLease::Snapshot> after; // the lease as EDIT hears it after the hand-over
        bool ended;
    } cases[] = {
        { "its lease expires", { lease ("device-A", Stage::reconnectGrace, 1), lease ("", Stage::expired, 1) }, true },
        { "another device takes over", { lease ("device-A", Stage::reconnectGrace, 1), lease ("device-B", Stage::lossDetection, 2) }, true },
        { "it is only silent", { lease ("device-A", Stage::reconnectGrace, 1) }, false },
    };
    for (const auto& c : cases)
    {
        for (const auto revert : { false, true })
        {
            SCOPED_TRACE (juce::String (c.name) + (revert ? ", Revert" : ", Commit"));
            Fixture f;
            f.edit->deviceLeaseChanged (lease ("device-A", Stage::lossDetection, 1));
            ASSERT_TRUE (f.selectClip().ok);
            const auto request = revert ? f.request (Command::editRevert, "editRevert", "change-1")
                                        : f.request (Command::editCommit, "editCommit", "change-1");
            const auto applying = f.send (request);
            ASSERT_EQ (applying.state, "applying") << applying.error;
            for (const auto& s : c.after)
                f.edit->deviceLeaseChanged (s);

            EXPECT_EQ (f.state.liveReplacement.isPending(), ! c.ended);
            EXPECT_EQ (f.record().state, c.ended ? "uncertain" : revert ? "pendingRevert"
                                                                        : "pendingCommit");
            EXPECT_EQ (f.host.log().contains ("EDIT: the Live device went away before it reported the replacement."), c.ended) << f.host.log();
            const auto late = f.send (f.liveResult (revert ? Command::editRevertResult : Command::editCommitResult,
                                                    revert ? "editRevertResult" : "editCommitResult", applying));
            EXPECT_TRUE (late.ok) << late.error;
            EXPECT_EQ (f.record().state, revert ? "reverted" : "committed");
        }
    }
}

// A hand-over that ended without Live's report (its watchdog, or its device gone for good) ends
// the commit controller's wait with it: Troubleshooting may clear the clip at once, rather than
// being told EDIT is still committing until the controller's own minute runs out.
TEST (EditWorkflow, AHandOverEndedUnreportedLetsTheClipBeClearedAtOnce)
{
    using Stage = vexmora::bridge::DeviceLease::Stage;
    for (const bool watchdog : { true, false })
    {
        for (const auto revert : { false, true })
        {
            SCOPED_TRACE (juce::String (watchdog ? "watchdog" : "device gone") + (revert ? ", Revert" : ", Commit"));
            vexmora::editflow::EditWorkflow::Limits limits;
            limits.pendingWatchdogMs = watchdog ? 50 : 600000;
            Fixture f (limits);
            f.edit->deviceLeaseChanged (lease ("device-A", Stage::lossDetection, 1));
            ASSERT_TRUE (f.selectClip().ok);
            const auto applying = f.send (revert ? f.request (Command::editRevert, "editRevert", "change-1")
                                                 : f.request (Command::editCommit, "editCommit", "change-1"));
            ASSERT_EQ (applying.state, "applying") << applying.error;
            if (watchdog)
            {
                juce::Thread::sleep (60);
                f.edit->checkPendingReplacement();
            }
            else
            {
                f.edit->deviceLeaseChanged (lease ("", Stage::expired, 1));
            }
            ASSERT_EQ (f.record().state, "uncertain");

            const auto& controller = f.edit->editModule()->commitController();
            EXPECT_NE (controller.phase(), vexmora::edit::EditCommitController::Phase::awaitingLive);
            EXPECT_FALSE (controller.isBusy());
            EXPECT_FALSE (controller.statusText().contains ("may have been modified")) << controller.statusText();
            juce::String message;
            EXPECT_TRUE (f.edit->onReleaseEditHoldsChoice (vexmora::editflow::EditWorkflow::ReleaseChoice::clear, message)) << message;
            EXPECT_FALSE (f.edit->findEditHold (1, 8.0, 4.0, (vexmora::editflow::EditRecoveryEntry*) nullptr));
        }
    }
}

TEST (EditWorkflow, WarpedConsolidateThatCannotStartTouchesNothing)
{
    Fixture f;
    const auto reply = f.send (f.request (Command::editWarpedConsolidate, "editWarpedConsolidate"));
    EXPECT_FALSE (reply.ok);
    EXPECT_TRUE (reply.warpedNothingPosted);
    EXPECT_EQ (reply.warpedPhase, "idle");
    EXPECT_FALSE (reply.error.isEmpty());
    EXPECT_FALSE (f.edit->isWarpedPreparationBusy());
}
} // namespace

namespace
{
TEST (EditWorkflow, PushesFollowTheBridgeAndTheEditorsTransport)
{
    Fixture f;
    using Request = vexmora::edit::EditAraHost::TransportRequest;
    f.edit->pushEditTransport (Request::setPosition, 0.0, 0.0);
    auto p = f.pushes ("editTransport");
    ASSERT_EQ (p.size(), 1u);
    EXPECT_EQ (p[0]["action"].toString(), "position");
    EXPECT_EQ ((double) p[0]["a"], 0.0); // no session: stays 0

    ASSERT_TRUE (f.selectClip().ok);
    f.pushes ("editBridgeState"); // whatever the session's start said
    using Kind = vexmora::edit::EditStatus::Kind;
    f.edit->onEditStatus ({ Kind::bridgeNeedsUpdate, "EDIT Bridge needs an update. This EDIT Bridge and Vexmora are different versions." });
    p = f.pushes ("editBridgeState");
    ASSERT_EQ (p.size(), 1u);
    EXPECT_TRUE ((bool) p[0]["editBridgeNeedsUpdate"]);
    EXPECT_FALSE ((bool) p[0]["editBridgeConnected"]);
    EXPECT_TRUE (f.host.log().contains ("\nEDIT: EDIT Bridge needs an update."));

    struct Case
    {
        Kind kind;
        const char* text;
        bool connected;
    };
    for (const auto& c : { Case { Kind::bridgeMissing, "EDIT Bridge missing. Audio is dry; restore one Bridge on this track.", false },
                           Case { Kind::bridgeRestored, "EDIT Bridge restored. Session engaged.", true },
                           Case { Kind::bridgeRestored, "EDIT Bridge restored. Audio stays dry.", true } })
    {
        f.edit->onEditStatus ({ c.kind, c.text });
        p = f.pushes ("editBridgeState");
        ASSERT_EQ (p.size(), 1u) << c.text;
        EXPECT_EQ ((bool) p[0]["editBridgeConnected"], c.connected) << c.text;
        EXPECT_EQ ((bool) p[0]["editBridgeMissing"], ! c.connected) << c.text;
        EXPECT_FALSE (p[0].hasProperty ("editBridgeNeedsUpdate")) << c.text;
    }
    // Unrelated text never clears "missing": it follows whether the Bridge is heard. What is
    // pushed follows the kind of the report, never its wording.
    for (const auto* text : { "Editor open. Bridge engaged.", "Editor open. EDIT Bridge needs an update.",
                              "EDIT Bridge missing. Audio is dry; restore one Bridge on this track." })
    {
        f.edit->onEditStatus ({ Kind::plain, text });
        EXPECT_TRUE (f.pushes ("editBridgeState").empty()) << text;
        EXPECT_TRUE (f.host.log().contains (juce::String ("\nEDIT: ") + text)) << text;
    }
    // No Bridge plays in this test: once the watch has waited for one, every reply says missing.
    vexmora::records::CommandResponse flags;
    EXPECT_TRUE (vexmora::test::pumpUntil ([&] {
        f.bridge.fillRuntimeFields (flags);
        return flags.editBridgeMissing;
    }));

    // Locating to 0 means the clip's start (beat 8 at 120 BPM: 4 s); other requests pass as given.
    f.edit->pushEditTransport (Request::setPosition, 0.0, 0.0);
    f.edit->pushEditTransport (Request::setCycleRange, 1.5, 2.5);
    p = f.pushes ("editTransport");
    ASSERT_EQ (p.size(), 2u);
    EXPECT_EQ ((double) p[0]["a"], 4.0);
    EXPECT_EQ (p[1]["action"].toString(), "cycleRange");
    EXPECT_EQ ((double) p[1]["a"], 1.5);
    EXPECT_EQ ((double) p[1]["b"], 2.5);
}
} // namespace

namespace
{
// The flags of every reply say what the last "editBridgeState" push said: missing only once the
// watch reported a missing Bridge, never while it waits for a first heartbeat or while the
// Bridge only needs an update.
TEST (EditWorkflow, TheRepliesBridgeFlagsFollowTheSameRuleAsThePushes)
{
    using Kind = vexmora::edit::EditStatus::Kind;
    constexpr auto current = vexmora::edit::edit_region::compatibilityStamp;
    struct Case
    {
        const char* what;
        std::uint32_t stamp;
        bool beats;
        std::int64_t until; // polled every 33 ms from the session's start at 1000
        std::optional<Kind> pushed;
        bool connected, missing;
    };
    for (const auto& c : { Case { "no Bridge", current, false, 3000, Kind::bridgeMissing, false, true },
                           Case { "old Bridge", current ^ 1u, true, 3000, Kind::bridgeNeedsUpdate, false, false },
                           Case { "current Bridge", current, true, 3000, Kind::bridgeRestored, true, false },
                           Case { "before the first heartbeat", current, false, 1500, std::nullopt, false, false } })
    {
        std::optional<Kind> last;
        vexmora::edit::EditBridgeWatch watch ({ [] {}, [] {}, [&last] (const vexmora::edit::EditStatus& s) { last = s.kind; } });
        vexmora::edit::EditBridgeSnapshot bridge;
        bridge.stamp = c.stamp;
        watch.sessionStarted (1000);
        for (std::int64_t t = 1000; t <= c.until; t += 33)
        {
            bridge.heartbeat += c.beats ? 1 : 0;
            watch.poll (bridge, t);
        }
        EXPECT_EQ (last, c.pushed) << c.what;
        const auto flags = vexmora::editflow::editBridgeFlags (true, watch);
        EXPECT_TRUE (flags.sessionActive) << c.what;
        EXPECT_EQ (flags.bridgeConnected, c.connected) << c.what;
        EXPECT_EQ (flags.bridgeMissing, c.missing) << c.what;
        // The pushes: missing {connected false, missing true}; restored {true, false}; needs an
        // update {false, false}.
        if (last == Kind::bridgeMissing || last == Kind::bridgeRestored)
        {
            EXPECT_EQ (flags.bridgeMissing, ! flags.bridgeConnected) << c.what;
        }
        if (last == Kind::bridgeNeedsUpdate)
        {
            EXPECT_FALSE (flags.bridgeConnected || flags.bridgeMissing) << c.what;
        }
        // Without a session nothing is set, whatever the watch saw last.
        const auto closed = vexmora::editflow::editBridgeFlags (false, watch);
        EXPECT_FALSE (closed.sessionActive || closed.bridgeConnected || closed.bridgeMissing) << c.what;
    }
}

TEST (EditWorkflow, TheClipRowsWaveformIsThePreparedOriginalOfTheOpenSession)
{
    Fixture f;
    EXPECT_FALSE (f.edit->sessionWaveform().valid);
    ASSERT_TRUE (f.selectClip().ok);
    const auto waveform = f.edit->sessionWaveform();
    ASSERT_TRUE (waveform.valid);
    EXPECT_NEAR (waveform.durationSeconds, 2.0, 0.001); // the clip's audible 2 s, not the 4 s file
    EXPECT_EQ (waveform.channels, 2);
    float peak = 0.0f;
    for (auto v : waveform.maximums)
        peak = std::max (peak, v);
    EXPECT_GT (peak, 0.3f); // the noise, not silence
    ASSERT_TRUE (f.send (f.request (Command::editCloseSession, "editCloseSession")).ok);
    EXPECT_FALSE (f.edit->sessionWaveform().valid);
}

TEST (EditWorkflow, HeldClipCountFromAnotherThreadSeesRecordsOnceTheMessageThreadTookThem)
{
    Fixture f;
    EXPECT_EQ (f.edit->heldClipCount (true), 0);
    vexmora::test::drainMessages();
    editflow_test::writeRecord (f.storage.editFolder().getChildFile (vexmora::editflow::editRecoveryFileName), "pendingCommit", 2, 4.0, 4.0);

    // The scan thread counts on its own thread; the cache changes only on the message thread.
    // This thread pumps nothing meanwhile, so the posted update cannot have run yet.
    std::atomic<int> firstSeen { -1 };
    std::thread scan ([&] { firstSeen = f.edit->heldClipCount (true); });
    scan.join();
    EXPECT_EQ (firstSeen.load(), 0);
    EXPECT_TRUE (vexmora::test::pumpUntil ([&] { return f.edit->heldClipCount (false) == 1; }));
    EXPECT_TRUE (f.edit->findEditHold (2, 4.0, 4.0, (vexmora::editflow::EditRecoveryEntry*) nullptr));
}
} // namespace

namespace
{
// The lock a warped preparation left on disk (as after a crash): clip-7 on track 1 from beat 8
// for 4 beats, whose original file was `source`.
void writeWarpedLock (const juce::File& editFolder, const juce::String& source, const juce::String& projectPath = {})
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("operationId", "op-1");
    o->setProperty ("generation", 5);
    o->setProperty ("reason", "Live did not answer.");
    o->setProperty ("phase", "uncertain");
    o->setProperty ("originalSourcePath", source);
    o->setProperty ("clipId", "clip-7");
    o->setProperty ("sessionId", "s1");
    o->setProperty ("projectPath", projectPath);
    o->setProperty ("trackIndex", 1);
    o->setProperty ("startBeats", 8.0);
    o->setProperty ("lengthBeats", 4.0);
    o->setProperty ("hasStart", true);
    o->setProperty ("clipName", "Vox");
    o->setProperty ("timeSigNumerator", 4);
    o->setProperty ("timeSigDenominator", 4);
    editFolder.createDirectory();
    ASSERT_TRUE (editFolder.getChildFile (vexmora::editflow::warpedLockFileName).replaceWithText (juce::JSON::toString (juce::var (o), true)));
}

vexmora::records::CommandRequest onClip (vexmora::records::CommandRequest r, const juce::String& file, int track = 1)
{
    r.clip.clipId = track == 1 ? "clip-7" : "clip-9";
    r.clip.filePath = file;
    r.clip.trackIndex = track;
    return r;
}

// The workflow beside a fake Live whose Set holds the fixture's clip as clip-7, selected.
struct WithFakeLive
{
    WithFakeLive()
    {
        live.addClip ("clip-7", f.clipFile);
        live.select ("clip-7");
    }

    vexmora::test::TempFolder liveFolder;
    vexmora::standins::FakeLiveHost live { liveFolder.path() };
    Fixture f { {}, &live };
};

// The device's Consolidate of clip-7 (op-1, generation 5), naming its original file.
vexmora::records::CommandRequest warpedConsolidate (Fixture& f)
{
    auto r = onClip (f.request (Command::editWarpedConsolidate, "editWarpedConsolidate"), f.clipFile.getFullPathName());
    r.operationId = "op-1";
    r.warpedGeneration = 5;
    r.warpedSourcePath = f.clipFile.getFullPathName();
    r.warpedSelectionFingerprint = "clip-7@8-12";
    return r;
}

// Another transaction (op-2, generation 6): by default the Consolidate of clip-9 on track 3.
vexmora::records::CommandRequest anotherConsolidate (Fixture& f, int track = 3)
{
    auto r = onClip (warpedConsolidate (f), f.clipFile.getFullPathName(), track);
    r.operationId = "op-2";
    r.warpedGeneration = 6;
    return r;
}

// The device's side of the preparation of clip-7 against the fake Live, one step at a time.
struct WarpedDevice
{
    explicit WarpedDevice (WithFakeLive& withLive) : w (withLive) {}

    vexmora::records::CommandRequest step (Command command, const juce::String& cmd, const juce::String& source) const
    {
        auto r = warpedConsolidate (w.f);
        r.command = command;
        r.cmd = r.id = cmd;
        r.warpedSourcePath = source;
        r.warpedHostFingerprint = hostFingerprint;
        return r;
    }

    vexmora::records::CommandResponse consolidate()
    {
        const auto dispatched = w.f.send (step (Command::editWarpedConsolidate, "editWarpedConsolidate", w.f.clipFile.getFullPathName()));
        hostFingerprint = dispatched.warpedHostFingerprint;
        return dispatched;
    }

    // MarkCopied, Undo authorized and done in Live, Complete: the first reply that refuses, or
    // the completed one.
    vexmora::records::CommandResponse finish()
    {
        const auto consolidated = w.live.lastConsolidatedFile().getFullPathName();
        const auto copied = w.f.send (step (Command::editWarpedMarkCopied, "editWarpedMarkCopied", consolidated));
        if (! copied.ok)
            return copied;
        auto authorize = step (Command::editWarpedAuthorizeUndo, "editWarpedAuthorizeUndo", consolidated);
        authorize.warpedUndoProof = copied.warpedUndoProof;
        const auto authorized = w.f.send (authorize);
        if (! authorized.ok)
            return authorized;
        // The device undoes the Consolidate in Live and reports the original clip back.
        EXPECT_TRUE (w.live.undoLast());
        auto complete = step (Command::editWarpedComplete, "editWarpedComplete", {});
        complete.operationOk = true;
        complete.warpedRestoreProof = "verified";
        return w.f.send (complete);
    }

    WithFakeLive& w;
    juce::String hostFingerprint;
};

TEST (EditWorkflowWarped, ALockLeftOnDiskGuardsItsClipUntilTheUserPutsItBack)
{
    Fixture f;
    const auto lockFile = f.storage.editFolder().getChildFile (vexmora::editflow::warpedLockFileName);
    const auto original = f.clipFile.getFullPathName();
    const auto consolidated = (f.temp / "Set/Samples/Consolidated/vox [2026].wav").getFullPathName();
    auto preflight = [&f] (const juce::String& file, int track = 1) {
        return f.send (onClip (f.request (Command::editWarpedRecoveryPreflight, "editWarpedRecoveryPreflight"), file, track));
    };
    EXPECT_EQ (preflight (original).state, "proceed");

    // The scan cycle reads the lock back while nothing runs.
    writeWarpedLock (f.storage.editFolder(), original);
    f.edit->restoreWarpedPreparationLock();
    ASSERT_TRUE (f.edit->isWarpedPreparationUncertain());

    // Live still shows the consolidated file on the clip: its EDIT is refused with the locked identity.
    const auto refused = f.send (onClip (f.request (Command::editSelectClip, "editSelectClip"), consolidated));
    EXPECT_FALSE (refused.ok);
    EXPECT_TRUE (refused.warpedUncertain);
    EXPECT_EQ (refused.warpedPhase, "uncertain");
    EXPECT_EQ (refused.error, "An earlier change to this clip didn't finish. Check the clip in Live, then press Open EDIT again."
                              " Locked clip=clip-7 current clip=clip-7 locked session=s1 current session=s1 locked track=1"
                              " current track=1 locked start=8.000000 current start=8.000000 locked source="
                                  + original
                                  + " current source=" + consolidated + " Reason=Live did not answer.");
    const auto busyPreflight = preflight (consolidated);
    EXPECT_EQ (busyPreflight.state, "refuse-uncertain");
    EXPECT_EQ (busyPreflight.error, refused.error);
    EXPECT_TRUE (f.host.log().contains ("step=preflight-refused An earlier change to this clip"));

    // Another clip may be edited meanwhile; a command without a clip may not.
    const auto other = preflight (original, 3);
    EXPECT_TRUE (other.ok) << other.error;
    EXPECT_EQ (other.state, "proceed-other-clip-while-locked");
    EXPECT_EQ (other.message, "Another clip's warped EDIT is unresolved; this clip may be edited but not Consolidated.");
    const auto engage = f.send (f.request (Command::editEngage, "editEngage"));
    EXPECT_TRUE (engage.error.startsWith ("An earlier change to this clip didn't finish.")) << engage.error;
    EXPECT_EQ (preflight ({}).state, "refuse-incomplete");
    const auto otherSession = f.send (onClip (f.request (Command::editSelectClip, "editSelectClip"), original, 3));
    EXPECT_TRUE (otherSession.ok) << otherSession.error;
    EXPECT_TRUE (f.send (f.request (Command::editCloseSession, "editCloseSession")).ok);

    // The clip shows its original file again: the user restored it, and the lock ends.
    const auto released = preflight (original);
    EXPECT_TRUE (released.ok) << released.error;
    EXPECT_EQ (released.state, "proceed-after-release");
    EXPECT_EQ (released.message, "The previous warped EDIT preparation was verified as restored.");
    EXPECT_FALSE (f.edit->isWarpedPreparationBusy());
    EXPECT_FALSE (lockFile.exists());
    EXPECT_TRUE (f.host.log().contains ("step=human-restored locked="));
    EXPECT_TRUE (f.host.log().contains ("step=preflight-released The previous warped EDIT preparation was verified as restored."));
    EXPECT_TRUE (f.send (onClip (f.request (Command::editSelectClip, "editSelectClip"), original)).ok);
}

TEST (EditWorkflowWarped, AnEditedFileInTheSetsImportFolderCountsAsTheUsersRestore)
{
    Fixture f;
    const auto set = f.temp / "Songs/Song Project/Song.als";
    const auto imported = f.temp / "Songs/Song Project/Samples/Imported/Edited-vox.wav";
    const auto elsewhere = f.temp / "Songs/Elsewhere/Edited-vox.wav";
    writeWarpedLock (f.storage.editFolder(), f.clipFile.getFullPathName(), set.getFullPathName());
    f.edit->restoreWarpedPreparationLock();
    auto preflight = [&f, &set] (const juce::File& file) {
        auto r = onClip (f.request (Command::editWarpedRecoveryPreflight, "editWarpedRecoveryPreflight"), file.getFullPathName());
        r.projectPath = set.getFullPathName();
        r.clip.startBeats = 8.04; // Live's position moved a little
        return f.send (r);
    };
    EXPECT_EQ (preflight (elsewhere).state, "refuse-uncertain");
    EXPECT_TRUE (f.edit->isWarpedPreparationUncertain());
    EXPECT_EQ (preflight (imported).state, "proceed-after-release");
    EXPECT_FALSE (f.edit->isWarpedPreparationBusy());
}

TEST (EditWorkflowWarped, AWarpedClipIsConsolidatedProvenCopiedAndEditedAgainstTheFakeLive)
{
    WithFakeLive w;
    auto& f = w.f;
    auto& live = w.live;
    WarpedDevice device (w);
    const auto dispatched = device.consolidate();
    ASSERT_TRUE (dispatched.ok) << dispatched.error;
    const auto completed = device.finish();
    ASSERT_TRUE (completed.ok) << completed.error;
    const juce::File copy (completed.warpedCopyPath);
    ASSERT_TRUE (copy.isAChildOf (f.storage.editFolder()));
    EXPECT_FALSE (f.edit->isWarpedPreparationBusy());

    // EDIT opens the level-matched copy as it is and commits the editor's edit of it.
    const float level = (float) std::pow (10.0, -0.3);
    auto select = onClip (f.request (Command::editSelectClip, "editSelectClip", "sel-1"), copy.getFullPathName());
    select.warpedCopyPath = copy.getFullPathName();
    select.clip.sampleStart = select.clip.sampleEnd = 0;
    const auto selected = f.send (select);
    ASSERT_TRUE (selected.ok) << selected.error;
    const auto spec = f.edit->editModule()->sessionSpecCopy();
    EXPECT_EQ (spec.gain, 1.0f);
    expectScaledCopy (spec.preparedFile, f.clipAudio, 0, f.clipAudio.getNumSamples(), level);
    const auto applying = f.send (f.request (Command::editCommit, "editCommit", "commit-1"));
    ASSERT_TRUE (applying.ok) << applying.error;
    expectScaledCopy (juce::File (applying.commitPath), f.clipAudio, 0, 96000, level * editorGain); // the clip's 4 beats
    const auto done = f.send (f.liveResult (Command::editCommitResult, "editCommitResult", applying));
    EXPECT_TRUE (done.ok) << done.error;
    EXPECT_EQ (f.record().state, "committed");
    EXPECT_EQ (live.consolidateCount(), 1);
}

// A Consolidate changes Live, and its Undo too: whatever would refuse the copy's EDIT afterwards
// refuses the Consolidate before Live is asked for anything, and says what to do.
TEST (EditWorkflowWarped, WhatWouldRefuseTheCopysEditRefusesTheConsolidateBeforeLive)
{
    const struct
    {
        const char* name;
        std::function<void (Fixture&, vexmora::records::CommandRequest&)> arrange;
        juce::String error;
    } cases[] = {
        { "no editor", [] (Fixture& f, vexmora::records::CommandRequest&) { f.rows.clear(); },
          "EDIT has no editor to open the clip in. On the Plug-Ins page in Vexmora, press Search for Plug-Ins or Find more editors, "
          "then try again." },
        { "two Bridges", [] (Fixture&, vexmora::records::CommandRequest& r) { r.editBridgeCount = 2; r.hasEditBridgeCount = true; },
          "Remove duplicate EDIT Bridges. Keep exactly one Bridge on the selected track." },
        { "no Bridge", [] (Fixture&, vexmora::records::CommandRequest& r) { r.editBridgeCount = 0; r.hasEditBridgeCount = true; },
          "Add Vexmora EDIT Bridge to the selected track, then try again." },
        { "a tempo EDIT cannot use", [] (Fixture&, vexmora::records::CommandRequest& r) { r.tempo = 1.0e9; },
          "Live reported a tempo EDIT cannot use. Check the Set's tempo, then try again." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        WithFakeLive w;
        auto request = warpedConsolidate (w.f);
        c.arrange (w.f, request);
        const auto reply = w.f.send (request);
        EXPECT_FALSE (reply.ok);
        EXPECT_EQ (reply.error, c.error);
        EXPECT_TRUE (reply.warpedNothingPosted);
        EXPECT_EQ (w.live.consolidateCount(), 0);
        EXPECT_FALSE (w.f.storage.editFolder().getChildFile (vexmora::editflow::warpedLockFileName).exists());
        EXPECT_FALSE (w.f.edit->isWarpedPreparationBusy());
        // Sent again, it is the refused request it was.
        EXPECT_EQ (w.f.send (request).error, "This warped EDIT request was already refused.");
        EXPECT_EQ (w.live.consolidateCount(), 0);
    }
    // A device that does not count the Bridges for a Consolidate is not refused for it.
    WithFakeLive w;
    auto request = warpedConsolidate (w.f);
    request.editBridgeCount = 0;
    const auto reply = w.f.send (request);
    EXPECT_TRUE (reply.ok) << reply.error;
    EXPECT_EQ (w.live.consolidateCount(), 1);
}

TEST (EditWorkflowWarped, TheConsolidateLogsLivesForegroundAndAResentOneStaysUncertain)
{
    WithFakeLive w;
    auto& f = w.f;
    auto& live = w.live;
    const auto consolidate = warpedConsolidate (f);
    const auto dispatched = f.send (consolidate);
    ASSERT_TRUE (dispatched.ok) << dispatched.error;
    EXPECT_EQ (live.consolidateCount(), 1);
    EXPECT_TRUE (f.host.log().contains ("step=foreground ok frontmost=1 ax=1"));

    // The same Consolidate re-sent after an uncertain answer is that uncertainty, not a restore
    // of the original file it names.
    auto abort = consolidate;
    abort.command = Command::editWarpedAbort;
    abort.failure = "Live did not answer.";
    f.send (abort);
    const auto resent = f.send (consolidate);
    EXPECT_FALSE (resent.ok);
    EXPECT_EQ (resent.error, "Live did not answer.");
    EXPECT_TRUE (f.edit->isWarpedPreparationUncertain());
    EXPECT_EQ (live.consolidateCount(), 1);
}

TEST (EditWorkflowWarped, APreparationUnderWayHoldsEditWorkAndTheScanCycleLeavesItHealthy)
{
    WithFakeLive w;
    auto& f = w.f;
    const auto dispatched = f.send (warpedConsolidate (f));
    ASSERT_TRUE (dispatched.ok) << dispatched.error;

    // The lock is on disk for a transaction that is fine: restoring it changes nothing.
    f.edit->restoreWarpedPreparationLock();
    EXPECT_FALSE (f.edit->isWarpedPreparationUncertain());
    EXPECT_FALSE (f.edit->isWarpedLockedClip (1, 8.0, 4.0)); // held as busy, not as left behind

    const auto select = f.send (onClip (f.request (Command::editSelectClip, "editSelectClip"), f.clipFile.getFullPathName(), 3));
    EXPECT_FALSE (select.ok);
    EXPECT_EQ (select.error, "Finish the current warped EDIT preparation before starting EDIT work.");
    EXPECT_EQ (select.warpedPhase, "consolidate-dispatched");
    EXPECT_FALSE (select.warpedUncertain);
    const auto preflight = f.send (onClip (f.request (Command::editWarpedRecoveryPreflight, "editWarpedRecoveryPreflight"),
                                           f.clipFile.getFullPathName()));
    EXPECT_EQ (preflight.state, "refuse-busy");
    EXPECT_TRUE (preflight.warpedMutationDispatched);
    const auto close = f.send (f.request (Command::editCloseSession, "editCloseSession"));
    EXPECT_NE (close.error, "Finish the current warped EDIT preparation before starting EDIT work.");
}

// The device that started a warped preparation goes (Live closed, the device removed or replaced)
// while Live may hold its Consolidate: the preparation becomes uncertain, so the user can resolve
// it, instead of holding every later warped EDIT until Vexmora restarts.
TEST (EditWorkflowWarped, ThePreparationOfADeviceWhoseLeaseEndsBecomesUncertain)
{
    using Stage = vexmora::bridge::DeviceLease::Stage;
    const struct
    {
        const char* name;
        std::vector<vexmora::bridge::DeviceLease::Snapshot> before, after; // the lease as EDIT hears it around the Consolidate
        bool uncertain;
    } cases[] = {
        { "its lease expires", { lease ("device-A", Stage::lossDetection, 1) }, { lease ("", Stage::expired, 1) }, true },
        { "another device takes over", { lease ("device-A", Stage::lossDetection, 1) }, { lease ("device-A", Stage::reconnectGrace, 1), lease ("device-B", Stage::lossDetection, 2) }, true },
        { "it is only silent", { lease ("device-A", Stage::lossDetection, 1) }, { lease ("device-A", Stage::reconnectGrace, 1) }, false },
        { "another device's lease ends", { lease ("device-B", Stage::lossDetection, 1) }, { lease ("", Stage::expired, 1) }, false },
        { "no device holds a lease", {}, { lease ("", Stage::waitingForClaim, 0) }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        WithFakeLive w;
        auto& f = w.f;
        for (const auto& s : c.before)
            f.edit->deviceLeaseChanged (s);
        const auto dispatched = f.send (warpedConsolidate (f)); // device-A's
        ASSERT_TRUE (dispatched.ok) << dispatched.error;
        for (const auto& s : c.after)
            f.edit->deviceLeaseChanged (s);

        EXPECT_EQ (f.edit->isWarpedPreparationUncertain(), c.uncertain);
        EXPECT_TRUE (f.edit->isWarpedPreparationBusy());
        // Another clip's Consolidate (the same one naming its original file again would be the
        // user's restore).
        const auto refused = f.send (anotherConsolidate (f));
        EXPECT_FALSE (refused.ok);
        EXPECT_EQ (refused.warpedUncertain, c.uncertain);
        EXPECT_EQ (refused.error.startsWith ("Finish the current warped EDIT preparation"), ! c.uncertain) << refused.error;
        const auto lockFile = f.storage.editFolder().getChildFile (vexmora::editflow::warpedLockFileName);
        EXPECT_EQ (juce::JSON::parse (lockFile)["phase"].toString(), c.uncertain ? "uncertain" : "consolidate-dispatched");
        EXPECT_EQ (f.host.log().contains ("step=device-gone"), c.uncertain);
        if (! c.uncertain)
            continue;
        // The locked clip, still consolidated in Live, is refused with what happened, and
        // Troubleshooting's release ends it.
        const auto select = f.send (onClip (f.request (Command::editSelectClip, "editSelectClip"),
                                            w.live.lastConsolidatedFile().getFullPathName()));
        EXPECT_TRUE (select.warpedUncertain);
        EXPECT_TRUE (select.error.endsWith ("Reason=The Live device went away before the warped EDIT preparation finished."))
            << select.error;
        juce::String message;
        EXPECT_TRUE (f.edit->onReleaseEditHoldsChoice (vexmora::editflow::EditWorkflow::ReleaseChoice::clear, message)) << message;
        EXPECT_FALSE (f.edit->isWarpedPreparationBusy());
        EXPECT_FALSE (lockFile.exists());
    }
}
// The device's lease ends while EDIT's checks of its Consolidate wait for the message thread:
// the preparation is that device's from its admission, so nothing reaches Live and it ends at
// once, instead of staying busy (and holding every warped EDIT and ALIGN) until a restart.
TEST (EditWorkflowWarped, ALeaseThatEndsDuringTheAdmissionHopPostsNothingAndEndsThePreparation)
{
    using Stage = vexmora::bridge::DeviceLease::Stage;
    WithFakeLive w;
    auto& f = w.f;
    f.edit->deviceLeaseChanged (lease ("device-A", Stage::lossDetection, 1));
    f.whileReadingEditor = [&f] { f.edit->deviceLeaseChanged (lease ("", Stage::expired, 1)); };
    const auto refused = f.send (warpedConsolidate (f));
    EXPECT_FALSE (refused.ok);
    EXPECT_TRUE (refused.warpedNothingPosted);
    EXPECT_EQ (refused.error, "The Live device went away before the warped EDIT preparation finished.");
    EXPECT_EQ (refused.warpedPhase, "idle");
    EXPECT_EQ (w.live.consolidateCount(), 0);
    EXPECT_FALSE (f.edit->isWarpedPreparationBusy());
    EXPECT_FALSE (f.storage.editFolder().getChildFile (vexmora::editflow::warpedLockFileName).exists());
    EXPECT_TRUE (f.host.log().contains ("step=device-gone")) << f.host.log();

    // The next device prepares the clip.
    f.edit->deviceLeaseChanged (lease ("device-B", Stage::lossDetection, 2));
    auto next = anotherConsolidate (f, 1);
    next.lifecycleId = "device-B";
    const auto dispatched = f.send (next);
    EXPECT_TRUE (dispatched.ok) << dispatched.error;
    EXPECT_EQ (w.live.consolidateCount(), 1);
}

// Another clip's change did not finish (its record holds it, and EDIT's session is still open on
// it) while a warped clip is prepared: the preparation's steps are its own, so it goes on and
// Live gets its clip back, or the device's Abort reaches it and leaves it unresolved on its own
// clip, never refused with the other clip's hold.
TEST (EditWorkflowWarped, AnotherClipsHoldNeverStrandsAnAdmittedPreparation)
{
    for (const bool aborts : { false, true })
    {
        SCOPED_TRACE (aborts ? "the device aborts" : "the device goes on");
        WithFakeLive w;
        auto& f = w.f;
        auto& live = w.live;
        const auto original = f.clipFile.getFullPathName();
        ASSERT_TRUE (f.send (onClip (f.request (Command::editSelectClip, "editSelectClip", "sel-1"), original, 3)).ok);
        editflow_test::writeRecord (f.storage.editFolder().getChildFile (vexmora::editflow::editRecoveryFileName), "uncertain", 3, 8.0, 4.0);
        ASSERT_TRUE (f.send (onClip (f.request (Command::editCommit, "editCommit", "commit-2"), original, 3)).error.startsWith ("A change to this clip didn't finish."));

        WarpedDevice device (w);
        const auto dispatched = device.consolidate();
        ASSERT_TRUE (dispatched.ok) << dispatched.error;
        if (aborts)
        {
            auto abort = device.step (Command::editWarpedAbort, "editWarpedAbort", original);
            abort.failure = "Live did not answer.";
            const auto aborted = f.send (abort);
            EXPECT_EQ (aborted.error, "Live did not answer.");
            EXPECT_TRUE (aborted.warpedUncertain);
            EXPECT_TRUE (f.edit->isWarpedPreparationUncertain());
            EXPECT_TRUE (f.edit->isWarpedLockedClip (1, 8.0, 4.0));
            EXPECT_FALSE (f.edit->isWarpedLockedClip (3, 8.0, 4.0));
            continue;
        }
        const auto completed = device.finish();
        EXPECT_TRUE (completed.ok) << completed.error;
        EXPECT_EQ (live.clipFile ("clip-7"), f.clipFile);
        EXPECT_FALSE (f.edit->isWarpedPreparationBusy());
        EXPECT_FALSE (f.storage.editFolder().getChildFile (vexmora::editflow::warpedLockFileName).exists());
    }
}

// A lock a killed program left names its clip in the refusal of another clip's Consolidate, as
// Troubleshooting lists it: nothing else tells the user, after the restart, which clip to check.
TEST (EditWorkflowWarped, ALockLeftByAKillNamesItsClip)
{
    WithFakeLive w;
    auto& f = w.f;
    writeWarpedLock (f.storage.editFolder(), f.clipFile.getFullPathName());
    f.edit->restoreWarpedPreparationLock();
    ASSERT_TRUE (f.edit->isWarpedPreparationUncertain());

    const auto refused = f.send (anotherConsolidate (f));
    EXPECT_FALSE (refused.ok);
    EXPECT_TRUE (refused.warpedNothingPosted);
    EXPECT_EQ (refused.error, "A Consolidate of another clip didn't finish: Vox on track 2. Check it in Live, then clear it in Troubleshooting.");
    EXPECT_EQ (w.live.consolidateCount(), 0);
    const auto lines = f.edit->unfinishedChangeLines();
    ASSERT_EQ (lines.size(), 1);
    EXPECT_EQ (lines[0], juce::String (juce::CharPointer_UTF8 ("Consolidate didn't finish \xe2\x80\x94 track 2, Vox, at bar 3.1")));
}
} // namespace
