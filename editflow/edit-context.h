#pragma once

#include "bridge/live-bridge-server.h"
#include "edit/edit-module.h"
#include "editflow/edit-holds.h"
#include "editflow/edit-message-hop.h"
#include "editflow/edit-workflow-limits.h"
#include "editflow/edit-workflow-listener.h"
#include "editflow/editor-catalog.h"
#include "storage/storage-layout.h"
#include "workflow/workflow-host.h"
#include "workflow/workflow-state.h"

#include <memory>

namespace vexmora::editflow
{
// What the EDIT workflow's collaborators borrow from it: the window, the shared workflow state,
// the storage, the bridge, the holds, the message hop, the EDIT module (created later, when the
// workflow binds it), the editor catalogue, the listeners and the limits. The workflow owns or borrows each for longer
// than any collaborator lives; each collaborator states which thread may use what.
struct EditContext
{
    workflow::WorkflowHost& host;
    workflow::WorkflowState& state;
    const storage::StorageLayout& storage;
    bridge::LiveBridgeServer& bridge;
    EditHolds& holds;
    const EditMessageHop& hop;
    const std::unique_ptr<edit::EditModule>& module;
    EditorCatalog& editors;
    EditWorkflowListeners& listeners;
    const EditWorkflowLimits& limits;
};
} // namespace vexmora::editflow
