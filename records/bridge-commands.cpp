/*
 * Translates between the protocol's command names and the enum, in both directions from one table.
 * Name to command is a scan of the rows; command to name is a direct index, which works only while
 * the rows keep the enum's order. A compile-time check holds that order, so a row out of place
 * stops the build.
 */
#include "records/bridge-commands.h"

#include <iterator>

namespace vexmora::records
{
namespace
{
struct NamedCommand
{
    Command command;
    const char* name;
};

constexpr NamedCommand namedCommands[] = {
    { Command::ping, "ping" },
    { Command::getSession, "getSession" },
    { Command::setGuide, "setGuide" },
    { Command::setDub, "setDub" },
    { Command::addDub, "addDub" },
    { Command::addDubs, "addDubs" },
    { Command::setDubs, "setDubs" },
    { Command::clearGuide, "clearGuide" },
    { Command::clearDub, "clearDub" },
    { Command::clearDubs, "clearDubs" },
    { Command::align, "align" },
    { Command::commit, "commit" },
    { Command::commitResult, "commitResult" },
    { Command::revert, "revert" },
    { Command::revertResult, "revertResult" },
    { Command::showActivity, "showActivity" },
    { Command::dubOptions, "dubOptions" },
    { Command::reportStatus, "reportStatus" },
    { Command::editSelectClip, "editSelectClip" },
    { Command::editOpenEditor, "editOpenEditor" },
    { Command::editEngage, "editEngage" },
    { Command::editCommit, "editCommit" },
    { Command::editCommitResult, "editCommitResult" },
    { Command::editRevert, "editRevert" },
    { Command::editRevertResult, "editRevertResult" },
    { Command::editCloseSession, "editCloseSession" },
    { Command::editEditors, "editEditors" },
    { Command::editSelectEditor, "editSelectEditor" },
    { Command::editWarpedConsolidate, "editWarpedConsolidate" },
    { Command::editWarpedMarkCopied, "editWarpedMarkCopied" },
    { Command::editWarpedAuthorizeUndo, "editWarpedAuthorizeUndo" },
    { Command::editWarpedAuthorizeRollback, "editWarpedAuthorizeRollback" },
    { Command::editWarpedComplete, "editWarpedComplete" },
    { Command::editWarpedAbort, "editWarpedAbort" },
    { Command::editWarpedRecoveryPreflight, "editWarpedRecoveryPreflight" },
};

// One row per command, in the enum's order, so commandName can index the table.
constexpr bool tableFollowsTheEnum()
{
    // Value 0 is unknown, which has no row, so row i must hold value i + 1: row 0 is ping, with
    // value 1.
    for (size_t i = 0; i < std::size (namedCommands); ++i)
        if (static_cast<size_t> (namedCommands[i].command) != i + 1)
            return false;
    // Catches rows missing at the end, which the loop can't notice. A command added after this one
    // in the enum must be named here instead.
    return static_cast<size_t> (Command::editWarpedRecoveryPreflight) == std::size (namedCommands);
}
static_assert (tableFollowsTheEnum());
} // namespace

Command commandFromName (const juce::String& name)
{
    for (const auto& row : namedCommands)
        if (name == row.name)
            return row.command;
    return Command::unknown;
}

const char* commandName (Command command)
{
    const auto index = static_cast<size_t> (command);
    // Turns away unknown before the subtraction, where 0 - 1 would wrap to a huge index. commit,
    // with value 12, reads row 11.
    if (index == 0 || index > std::size (namedCommands))
        return "";
    return namedCommands[index - 1].name;
}
} // namespace vexmora::records
