#include "workflow/same-clip.h"

#include <gtest/gtest.h>

#include <cmath>

// ALIGN asks it of its Guide and Dubs and of the clip open in EDIT, EDIT of ALIGN's Guide and
// Dub: one answer at the boundary, whichever side asks and in which order.
TEST (SameClip, OneAnswerAtJustUnderAndJustOverTheBoundary)
{
    const struct
    {
        double a, b;
        bool same;
    } starts[] = {
        { 8.0, 8.0, true },
        { 8.0, 8.049, true },  // just under
        { 8.0, 8.05, true },   // at: 0.05 itself counts
        { 16.0, 16.05, true }, // at, although 16.05 - 16 is a little more than 0.05 as doubles
        { 16.05, 16.0, true },
        { 8.0, 8.051, false }, // just over
        { 16.0, 16.051, false },
        { 0.0, 0.06, false },
    };
    for (const auto& c : starts)
    {
        SCOPED_TRACE (juce::String (c.a) + " vs " + juce::String (c.b));
        EXPECT_EQ (vexmora::workflow::isSameLiveClip ({ 2, {}, c.a }, { 2, {}, c.b }), c.same);
        EXPECT_EQ (vexmora::workflow::isSameLiveClip ({ 2, {}, c.b }, { 2, {}, c.a }), c.same);
        EXPECT_EQ (vexmora::workflow::startsAtTheSamePlace (c.a, c.b), c.same);
    }
}

TEST (SameClip, TheClipIdDecidesWhereThePlaceCannot)
{
    const struct
    {
        const char* name;
        vexmora::workflow::ClipPlace a, b;
        bool same;
    } cases[] = {
        { "same id far apart", { 2, "c7", 8.0 }, { 2, "c7", 40.0 }, true },
        { "same id, track unknown", { -1, "c7", 1.0 }, { -1, "c7", 9.0 }, true },
        { "other ids at one place", { 2, "c7", 8.0 }, { 2, "c8", 8.0 }, true },
        { "no track, no id", { -1, {}, 1.0 }, { -1, {}, 1.0 }, false },
        { "other tracks at one place", { 2, {}, 8.0 }, { 3, {}, 8.0 }, false },
        { "an empty id is no id", { 2, {}, 8.0 }, { 3, {}, 40.0 }, false },
        { "a start that is no number", { 2, {}, std::nan ("") }, { 2, {}, std::nan ("") }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (vexmora::workflow::isSameLiveClip (c.a, c.b), c.same);
        EXPECT_EQ (vexmora::workflow::isSameLiveClip (c.b, c.a), c.same);
    }
}
