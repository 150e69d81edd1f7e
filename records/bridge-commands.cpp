#include "records/bridge-commands.h"

#include <initializer_list>

namespace bridge
{
namespace
{
bool isOneOf (const juce::String& cmd, std::initializer_list<const char*> names)
{
    for (auto* name : names)
        if (cmd == name)
            return true;
    return false;
}
} // namespace

bool isEditCommand (const juce::String& cmd)
{
    return isOneOf (cmd, { "editSelectClip", "editOpenEditor", "editEngage", "editCommit", "editCommitResult", "editRevert",
                           "editRevertResult", "editCloseSession", "editEditors", "editSelectEditor", "editWarpedConsolidate",
                           "editWarpedMarkCopied", "editWarpedAuthorizeUndo", "editWarpedAuthorizeRollback",
                           "editWarpedComplete", "editWarpedAbort", "editWarpedRecoveryPreflight" });
}

bool isEditResultCommand (const juce::String& cmd) { return isOneOf (cmd, { "editCommitResult", "editRevertResult" }); }

bool isResultCommand (const juce::String& cmd)
{
    return isOneOf (cmd, { "commitResult", "revertResult", "editCommitResult", "editRevertResult" });
}

bool isStatusCommand (const juce::String& cmd) { return isOneOf (cmd, { "showActivity", "dubOptions", "reportStatus" }); }

bool isAlignCommand (const juce::String& cmd)
{
    return isOneOf (cmd, { "align", "commit", "commitResult", "revert", "revertResult" });
}

bool isAddDubsCommand (const juce::String& cmd) { return isOneOf (cmd, { "addDubs", "setDubs" }); }

bool isSetCommand (const juce::String& cmd)
{
    return isOneOf (cmd, { "setGuide", "setDub", "addDub" }) || isAddDubsCommand (cmd);
}

bool isClearDubCommand (const juce::String& cmd) { return isOneOf (cmd, { "clearDub", "clearDubs" }); }

bool isClearCommand (const juce::String& cmd) { return cmd == "clearGuide" || isClearDubCommand (cmd); }

bool isSessionEditCommand (const juce::String& cmd) { return isSetCommand (cmd) || isClearCommand (cmd); }
} // namespace bridge
