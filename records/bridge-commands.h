#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

// The commands of the bridge protocol and their groups. A command's name is read once, when the
// request is parsed (commandFromName); everything after that works on the enum. The raw text stays
// in the request for replies and logs, so a command this program does not know is still echoed.
// Plain functions of their arguments: any thread.
namespace bridge
{
enum class Command : std::uint8_t
{
    unknown, // any name not below, compared exactly, with case

    // Answered by the bridge itself.
    ping,
    getSession,

    // Session edits: set commands, then clear commands.
    setGuide,
    setDub,
    addDub,
    addDubs,
    setDubs,
    clearGuide,
    clearDub,
    clearDubs,

    // ALIGN commands.
    align,
    commit,
    commitResult,
    revert,
    revertResult,

    // Status commands.
    showActivity,
    dubOptions,
    reportStatus,

    // EDIT commands.
    editSelectClip,
    editOpenEditor,
    editEngage,
    editCommit,
    editCommitResult,
    editRevert,
    editRevertResult,
    editCloseSession,
    editEditors,
    editSelectEditor,
    editWarpedConsolidate,
    editWarpedMarkCopied,
    editWarpedAuthorizeUndo,
    editWarpedAuthorizeRollback,
    editWarpedComplete,
    editWarpedAbort,
    editWarpedRecoveryPreflight,
};

// The command whose wire name equals the text exactly; unknown for anything else.
Command commandFromName (const juce::String& name);
// The wire name; "" for unknown.
const char* commandName (Command command);

constexpr bool isEditCommand (Command c)
{
    switch (c)
    {
        case Command::editSelectClip:
        case Command::editOpenEditor:
        case Command::editEngage:
        case Command::editCommit:
        case Command::editCommitResult:
        case Command::editRevert:
        case Command::editRevertResult:
        case Command::editCloseSession:
        case Command::editEditors:
        case Command::editSelectEditor:
        case Command::editWarpedConsolidate:
        case Command::editWarpedMarkCopied:
        case Command::editWarpedAuthorizeUndo:
        case Command::editWarpedAuthorizeRollback:
        case Command::editWarpedComplete:
        case Command::editWarpedAbort:
        case Command::editWarpedRecoveryPreflight:
            return true;
        case Command::unknown:
        case Command::ping:
        case Command::getSession:
        case Command::setGuide:
        case Command::setDub:
        case Command::addDub:
        case Command::addDubs:
        case Command::setDubs:
        case Command::clearGuide:
        case Command::clearDub:
        case Command::clearDubs:
        case Command::align:
        case Command::commit:
        case Command::commitResult:
        case Command::revert:
        case Command::revertResult:
        case Command::showActivity:
        case Command::dubOptions:
        case Command::reportStatus:
        default:
            return false;
    }
}

constexpr bool isEditResultCommand (Command c) { return c == Command::editCommitResult || c == Command::editRevertResult; }

// The reports of a replacement in Live, ALIGN's and EDIT's.
constexpr bool isResultCommand (Command c)
{
    return c == Command::commitResult || c == Command::revertResult || isEditResultCommand (c);
}

constexpr bool isStatusCommand (Command c)
{
    return c == Command::showActivity || c == Command::dubOptions || c == Command::reportStatus;
}

constexpr bool isAlignCommand (Command c)
{
    return c == Command::align || c == Command::commit || c == Command::commitResult || c == Command::revert
           || c == Command::revertResult;
}

// "addDubs", "setDubs": the commands that carry a list of clips.
constexpr bool isAddDubsCommand (Command c) { return c == Command::addDubs || c == Command::setDubs; }

// "setGuide", "setDub", "addDub", "addDubs", "setDubs".
constexpr bool isSetCommand (Command c)
{
    return c == Command::setGuide || c == Command::setDub || c == Command::addDub || isAddDubsCommand (c);
}

constexpr bool isClearDubCommand (Command c) { return c == Command::clearDub || c == Command::clearDubs; }

// "clearGuide", "clearDub", "clearDubs".
constexpr bool isClearCommand (Command c) { return c == Command::clearGuide || isClearDubCommand (c); }

// The set and the clear commands together.
constexpr bool isSessionEditCommand (Command c) { return isSetCommand (c) || isClearCommand (c); }
} // namespace bridge
