#pragma once

#include "ui/models/view-models.h"

#include <juce_core/juce_core.h>

namespace vexmora::editflow
{
// News from EDIT, told on the message thread; a listener overrides what it cares about.
class EditWorkflowListener
{
public:
    virtual ~EditWorkflowListener() = default;
    // A session started or closed: a quit question still on screen is about another session.
    virtual void editSessionStarted() {}
    virtual void editSessionClosed() {}
    // The editor window was shown (true) or closed (false); the host has already raised it.
    virtual void editorWindowShown (bool /*shown*/) {}
    virtual void editPageChanged (const ui::ActivityModel&, const ui::EditWorkflowState&) {}
    virtual void editHoldsChanged() {} // the hold count changed
};

using EditWorkflowListeners = juce::ListenerList<EditWorkflowListener>;
} // namespace vexmora::editflow
