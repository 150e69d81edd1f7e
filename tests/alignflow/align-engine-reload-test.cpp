#include "alignflow-test-support.h"

#include "alignflow/align-engine-reload.h"
#include "alignflow/engine-adapter-services.h"
#include "standins/align-engine/fake-align-engine.h"

using namespace alignflow_test;

namespace
{
struct EngineReload : WorkflowFixture
{
    EngineReload()
    {
        juce::String error;
        EXPECT_TRUE (adapter.selectIntegration (*engine.active, error)) << error;
    }

    int loads() const
    {
        return (int) std::count_if (adapter.calls.begin(), adapter.calls.end(),
                                    [] (const juce::String& call) { return call.startsWith ("prepareSession"); });
    }

    vexmora::align::FakeAlignEngine adapter;
    vexmora::alignflow::AlignEngineReload reload { workflow, storage, bridge, host };
    // The window's editor of the fake engine's instance, for tests that hand the workflow these
    // services (the fixture's own engine has no editor of an instance).
    bool editorShown = false;
    FakeEditorWindow editorWindow { engine, editorShown, &adapter.editorMade };
    vexmora::alignflow::EngineAdapterServices services { adapter, editorWindow };
};
} // namespace

// A failed load is reported and answered false; a good one loads the clips once, and the same
// clips are not loaded again after the next scan.
TEST_F (EngineReload, LoadsNewClipsOnceAndReportsAFailedLoad)
{
    setSineClips();
    adapter.script.prepareOk = false;
    EXPECT_FALSE (reload.afterScanResult (&adapter, false));
    ASSERT_EQ (host.errors.size(), 1);
    EXPECT_EQ (host.errors[0], "VOCALIGN-LOAD: VocAlign could not load the Guide and Dub. Set Guide and Set Dub again. | "
                               "Could not load guide and dub audio files.");
    EXPECT_EQ (loads(), 1);

    adapter.script.prepareOk = true;
    EXPECT_TRUE (reload.afterScanResult (&adapter, false));
    EXPECT_EQ (loads(), 2);
    EXPECT_TRUE (reload.afterScanResult (&adapter, false));
    EXPECT_EQ (loads(), 2) << "the engine holds these clips already";
    EXPECT_EQ (host.errors.size(), 1);
}

// Nothing is loaded while something blocks ALIGN, while ALIGN is busy, without an engine, or
// before the clips' audio is there.
TEST_F (EngineReload, LeavesTheEngineAloneWhenItMayNotLoad)
{
    EXPECT_TRUE (reload.afterScanResult (&adapter, false)) << "no clips yet";
    setSineClips();
    EXPECT_TRUE (reload.afterScanResult (nullptr, false));
    EXPECT_TRUE (reload.afterScanResult (&adapter, true));
    juce::String id, e;
    ASSERT_TRUE (state.alignOperationGate.begin (vexmora::storage::AlignOperationGate::State::aligning, "a-1", id, e));
    EXPECT_TRUE (reload.afterScanResult (&adapter, false));
    state.alignOperationGate.finish (id);
    EXPECT_EQ (loads(), 0);
    EXPECT_TRUE (host.errors.isEmpty());
}

// The user closed the plug-in's editor window, which keeps the editor made; the engine refuses a
// fresh session under it. The reload closes the editor and loads again, and only a second
// failure is reported.
TEST_F (EngineReload, ClosesAnEditorStillMadeAndLoadsAgain)
{
    const struct
    {
        const char* name;
        bool secondLoadOk;
    } cases[] = { { "second load good", true }, { "second load fails too", false } };
    setSineClips();
    workflow.setEngine (&services);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        adapter.resetSession();
        reload.forgetLoadedClips();
        host.errors.clear();
        bool kept = false;
        ASSERT_TRUE (services.showEditor (kept));
        services.hideEditor();
        ASSERT_TRUE (adapter.editorMade);
        adapter.script.prepareOk = c.secondLoadOk;
        const auto loadsBefore = loads();

        EXPECT_EQ (reload.afterScanResult (&adapter, false), c.secondLoadOk);
        EXPECT_FALSE (adapter.editorMade) << "the editor is closed before the second load";
        EXPECT_EQ (loads() - loadsBefore, 2);
        EXPECT_EQ (adapter.isSessionReady(), c.secondLoadOk);
        if (c.secondLoadOk)
        {
            EXPECT_TRUE (host.errors.isEmpty()) << host.errors.joinIntoString ("\n");
        }
        else
        {
            ASSERT_EQ (host.errors.size(), 1);
            EXPECT_EQ (host.errors[0], "VOCALIGN-LOAD: VocAlign could not load the Guide and Dub. Set Guide and Set Dub again. | "
                                       "Could not load guide and dub audio files.");
        }
        EXPECT_EQ (captureLines.strings.getLast(), "session: load refused; editor closed, built again");
    }
}
