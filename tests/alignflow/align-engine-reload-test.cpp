#include "alignflow-test-support.h"

#include "alignflow/align-engine-reload.h"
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
