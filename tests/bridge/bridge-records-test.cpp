/*
 * Checks the plain records that carry bridge commands and replies: the values a new record starts
 * with, the independence of copies, the dub count, and the lookup from a command name to its value
 * and groups. The tests build their records in place and share no state, so their order does not
 * matter. The last one also goes through the JSON parser, to see what a request keeps of its
 * command name. Parsing gives some members other values than a new record has, so the defaults
 * here do not describe a parsed request.
 */
#include "records/bridge-commands.h"
#include "records/bridge-json.h"
#include "records/bridge-records.h"

#include <gtest/gtest.h>

namespace
{
TEST (BridgeRecords, DefaultsAreTheProtocolsDefaults)
{
    const vexmora::records::LiveClip clip;
    EXPECT_EQ (clip.trackIndex, -1);
    EXPECT_EQ (clip.slotIndex, -1);
    EXPECT_EQ (clip.color, -1);
    EXPECT_DOUBLE_EQ (clip.gain, 0.4);
    EXPECT_EQ (clip.bitDepth, 0);
    EXPECT_FALSE (clip.isArrangement || clip.confirmed || clip.stretched || clip.stateCaptured);
    EXPECT_TRUE (clip.name.isEmpty() && clip.warpMapping.isEmpty() && clip.waveformPeaks.isEmpty());

    const vexmora::records::CommandRequest request;
    EXPECT_EQ (request.compatibilityVersion, 1);
    // A new record holds -1 here, while a parsed request without this member holds 0.
    EXPECT_EQ (request.editBridgeCount, -1);
    EXPECT_EQ (request.clip.trackIndex, -1);
    // The has flags keep an absent member apart from one that was sent as 0 or false.
    EXPECT_FALSE (request.hasOn || request.hasWarpedGeneration || request.hasExpectedRuntimeRevision);

    const vexmora::records::CommandResponse reply;
    EXPECT_FALSE (reply.ok);
    EXPECT_EQ (reply.trackIndex, -1);
    EXPECT_EQ (reply.maxDubs, 1);
    EXPECT_EQ (reply.runtimeProtocolVersion, 1);
    EXPECT_EQ (reply.runtimeCompatibilityVersion, 1);
    // The list starts void, not as an empty array; for editor commands the reply writer puts [] in
    // its place.
    EXPECT_TRUE (reply.editors.isVoid());
    EXPECT_TRUE (reply.session.sessionId.isEmpty());
    EXPECT_EQ (reply.session.dubCount(), 0);
}

TEST (BridgeRecords, CopiesShareNothingWithTheirSource)
{
    vexmora::records::LiveClip clip;
    for (int i = 0; i < 480; ++i)
        clip.waveformPeaks.add (0.5f);
    auto copy = clip;
    ASSERT_EQ (copy.waveformPeaks.size(), 480);
    // One change to an element and one to the length: shared storage would show in the source as
    // 1.0 at index 0 or as 479 peaks.
    copy.waveformPeaks.set (0, 1.0f);
    copy.waveformPeaks.removeLast();
    EXPECT_EQ (clip.waveformPeaks.size(), 480);
    EXPECT_EQ (clip.waveformPeaks[0], 0.5f);

    // The editor list is a var: its array and objects must not be shared by a copy.
    auto* editor = new juce::DynamicObject();
    editor->setProperty ("id", "melody");
    vexmora::records::CommandResponse reply;
    // The var counts references to the object, so it owns editor from here on and nothing deletes
    // it by hand.
    reply.editors = juce::var (juce::Array<juce::var> { juce::var (editor) });

    // Copying a juce::var only adds a reference to the same array, so the copy constructor and the
    // assignment must each clone the list.
    vexmora::records::CommandResponse copied (reply);
    vexmora::records::CommandResponse assigned;
    assigned = reply;
    for (auto* other : { &copied, &assigned })
    {
        // setProperty reaches into the object and append changes the array around it, so a copy
        // that clones just the outer array still fails on the id below.
        other->editors.getArray()->getReference (0).getDynamicObject()->setProperty ("id", "changed");
        other->editors.append (2);
    }
    EXPECT_EQ (reply.editors.size(), 1);
    EXPECT_EQ (reply.editors[0]["id"].toString(), "melody");
    EXPECT_EQ (copied.editors.size(), 2);

    // A move leaves the source's list empty.
    vexmora::records::CommandResponse moved (std::move (copied));
    EXPECT_EQ (moved.editors.size(), 2);
    EXPECT_TRUE (copied.editors.isVoid());
}

// Extra dubs count only beside a first dub: two extras alone give 0, and with hasDub set they give
// 1 + 2 = 3.
TEST (BridgeRecords, DubCountNeedsTheFirstDub)
{
    vexmora::records::LiveSession session;
    session.extraDubs.resize (2);
    EXPECT_EQ (session.dubCount(), 0);
    session.hasDub = true;
    EXPECT_EQ (session.dubCount(), 3);
}

TEST (BridgeRecords, CommandGroupsMatchNamesExactly)
{
    struct Case
    {
        const char* cmd;
        bool edit, result, sessionEdit, align;
    };
    // The result group overlaps the others: editCommitResult is also an edit command and
    // commitResult also an align command. Names that differ only in case, such as EditSelectClip,
    // fall in none of the four groups.
    const Case cases[] = {
        { "editSelectClip", true, false, false, false },
        { "editWarpedRecoveryPreflight", true, false, false, false },
        { "editCommitResult", true, true, false, false },
        { "commitResult", false, true, false, true },
        { "revert", false, false, false, true },
        { "setDubs", false, false, true, false },
        { "clearDub", false, false, true, false },
        { "EditSelectClip", false, false, false, false },
        { "setdub", false, false, false, false },
        { "ping", false, false, false, false },
        { "", false, false, false, false },
    };
    for (const auto& c : cases)
    {
        const auto command = vexmora::records::commandFromName (c.cmd);
        EXPECT_EQ (vexmora::records::isEditCommand (command), c.edit) << c.cmd;
        EXPECT_EQ (vexmora::records::isResultCommand (command), c.result) << c.cmd;
        EXPECT_EQ (vexmora::records::isSessionEditCommand (command), c.sessionEdit) << c.cmd;
        EXPECT_EQ (vexmora::records::isAlignCommand (command), c.align) << c.cmd;
    }
}

TEST (BridgeRecords, EveryCommandNameReadsBackAsItsCommand)
{
    int named = 0;
    // The walk ends at the first value without a name, so named commands must be numbered from 1
    // without gaps; a gap would hide the commands after it and lower the count below.
    for (int value = 1; value < 256; ++value)
    {
        const auto command = static_cast<vexmora::records::Command> (value);
        const juce::String name (vexmora::records::commandName (command));
        if (name.isEmpty())
            break;
        ++named;
        EXPECT_EQ (vexmora::records::commandFromName (name), command) << name;
        // Every known command belongs to exactly one of the groups the bridge dispatches on.
        const int groups = vexmora::records::isEditCommand (command) + vexmora::records::isAlignCommand (command) + vexmora::records::isStatusCommand (command)
                           + vexmora::records::isSessionEditCommand (command) + (command == vexmora::records::Command::ping || command == vexmora::records::Command::getSession);
        // Result commands are left out of the sum because they already count as edit or align
        // commands; adding them would give 2 for commitResult.
        EXPECT_EQ (groups, 1) << name;
    }
    // A new command needs this number raised.
    EXPECT_EQ (named, 35);
    EXPECT_STREQ (vexmora::records::commandName (vexmora::records::Command::unknown), "");
    EXPECT_EQ (vexmora::records::commandFromName ("Ping"), vexmora::records::Command::unknown);

    // parseCommandRequest reads the name once; an unknown name keeps its text for the reply.
    const auto known = vexmora::records::parseCommandRequest ("{\"v\":1,\"cmd\":\"addDubs\"}");
    ASSERT_TRUE (known.ok());
    EXPECT_EQ (known->command, vexmora::records::Command::addDubs);
    // An unknown name is not a parse error: the request is accepted and carries Command::unknown.
    const auto unknown = vexmora::records::parseCommandRequest ("{\"v\":1,\"cmd\":\"hello\"}");
    ASSERT_TRUE (unknown.ok());
    EXPECT_EQ (unknown->command, vexmora::records::Command::unknown);
    EXPECT_EQ (unknown->cmd, "hello");
}
} // namespace
