/*
 * Tests the decision whether ALIGN loads its engine again: one set of inputs for which a reload is
 * due is the baseline, and each further case changes a single field of a copy, so a wrong answer
 * points at that field.
 */
#include "alignflow/align-reload-inputs.h"

#include <gtest/gtest.h>

TEST (AlignReloadGuard, OnlyAnIdleALIGNWithANewSingleDubSelectionReloads)
{
    vexmora::alignflow::AlignReloadInputs idle;
    idle.hasGuide = idle.hasDub = true;
    idle.dubCount = 1;
    idle.selectionKey = "guide-1|dub-1";
    // Differs from the selection only in its Dub part, dub-0 against dub-1, which is enough to
    // count as a new selection.
    idle.loadedKey = "guide-1|dub-0";
    EXPECT_TRUE (vexmora::alignflow::alignEngineReloadDue (idle));

    // Every work state but idle keeps the engine as it is, the editor on screen too.
    for (int state = 1; state <= 7; ++state)
    {
        auto in = idle;
        // The cast takes plain numbers, so a work state numbered 8 or higher goes untested until
        // the loop's bound is raised.
        in.alignWorkState = static_cast<vexmora::workflow::AlignWorkState> (state);
        EXPECT_FALSE (vexmora::alignflow::alignEngineReloadDue (in)) << "work state " << state;
    }

    // "no Dub" leaves dubCount at 1, so hasDub must refuse by itself.
    const std::vector<std::pair<const char*, std::function<void (vexmora::alignflow::AlignReloadInputs&)>>> refusals {
        { "same selection as loaded", [] (vexmora::alignflow::AlignReloadInputs& in) { in.loadedKey = in.selectionKey; } },
        { "blocked", [] (vexmora::alignflow::AlignReloadInputs& in) { in.blocked = true; } },
        { "no Guide", [] (vexmora::alignflow::AlignReloadInputs& in) { in.hasGuide = false; } },
        { "no Dub", [] (vexmora::alignflow::AlignReloadInputs& in) { in.hasDub = false; } },
        { "two Dubs", [] (vexmora::alignflow::AlignReloadInputs& in) { in.dubCount = 2; } },
        { "no selection key", [] (vexmora::alignflow::AlignReloadInputs& in) { in.selectionKey.clear(); } },
    };
    for (const auto& [name, change] : refusals)
    {
        auto in = idle;
        change (in);
        EXPECT_FALSE (vexmora::alignflow::alignEngineReloadDue (in)) << name;
    }

    auto first = idle;
    // An empty loaded key still allows the reload, while an empty selection key refuses it above.
    first.loadedKey.clear();
    EXPECT_TRUE (vexmora::alignflow::alignEngineReloadDue (first)) << "nothing loaded yet";
}
