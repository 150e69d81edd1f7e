#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

// The commands of the bridge protocol and their groups. A command's name is read once, when the
// request is parsed (commandFromName); everything after that works on the enum. The raw text stays
// in the request for replies and logs, so a command this program does not know is still echoed.
// Plain functions of their arguments: any thread.
namespace vexmora::records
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

// The EDIT commands, the one list of them: a new EDIT command is added here.
constexpr bool isEditCommand (Command c)
{
    return c == Command::editSelectClip || c == Command::editOpenEditor || c == Command::editEngage
           || c == Command::editCommit || c == Command::editCommitResult || c == Command::editRevert
           || c == Command::editRevertResult || c == Command::editCloseSession || c == Command::editEditors
           || c == Command::editSelectEditor || c == Command::editWarpedConsolidate || c == Command::editWarpedMarkCopied
           || c == Command::editWarpedAuthorizeUndo || c == Command::editWarpedAuthorizeRollback
           || c == Command::editWarpedComplete || c == Command::editWarpedAbort || c == Command::editWarpedRecoveryPreflight;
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
} // namespace vexmora::records
