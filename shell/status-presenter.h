#pragma once

#include "alignflow/align-engine-services.h"
#include "ui/helper-main-view.h"
#include "ui/models/view-models.h"
#include "workflow/runtime-message.h"
#include "workflow/workflow-host.h"

#include <juce_events/juce_events.h>

#include <optional>

namespace vexmora::shell
{
class ProgramRuntime;
} // namespace vexmora::shell
namespace vexmora::align
{
class AlignmentEngineAdapter;
}
namespace vexmora::records
{
struct LiveSession;
}

namespace vexmora::shell
{
// What the program tells the user about its state: the two error slots, the ALIGN progress line
// and page, the EDIT page's status, the sidebar's Live line, the Overview and the tray's line.
// It reads the runtime's parts and shows what it finds on the main view; the tray and the window
// listen for the tray line and the device connection.
//
// Threads: message thread, except recordDeviceReportedError (any thread; it posts).
class StatusPresenter
{
public:
    // News for the tray and the window. A listener hears the current tray line and connection
    // as it is added.
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void menuStatusChanged (const juce::String& /*text*/) {}
        // Also repeated on every tray line, so the tray's mark never lags.
        virtual void liveConnectionChanged (bool /*connected*/) {}
        // The status texts were rebuilt from the runtime (the diagnostics summary follows).
        virtual void windowStatusRefreshed() {}
    };

    // One error slot per page: the error stays while the page shows the state it was raised
    // against (the first state it is shown on), and is gone once the page shows another.
    struct ErrorSlot
    {
        juce::String text;
        juce::int64 time = 0;
        juce::String signature;
    };

    // All borrowed, and outlive this object; the runtime and the view are only used once calls
    // come (the window builds them after this). engine may be null.
    StatusPresenter (ProgramRuntime& runtime, vexmora::ui::HelperMainView& view, const vexmora::align::AlignmentEngineAdapter* engine,
                     workflow::WorkflowHost& host);
    ~StatusPresenter();

    void addListener (Listener& listener);
    void removeListener (Listener& listener);

    // The errors and messages of the workflows and the device.
    void reportActionError (const juce::String& code, const juce::String& message, const juce::String& detail);
    void noteRuntimeMessage (const workflow::RuntimeMessage& message);
    void recordDeviceReportedError (const juce::String& product, const juce::String& message);
    // What blocks ALIGN, set by the ALIGN workflow while it holds (empty: nothing).
    void setBlockingError (const juce::String& text, const juce::String& pluginName = {});
    bool hasBlockingError() const { return blockingError.isNotEmpty(); }
    void refreshIdleStatus();

    // The views follow the runtime (session null: the bridge's).
    void refreshWindowStatus (const vexmora::records::LiveSession* session = nullptr);
    void refreshMainView();
    // The EDIT page, built by the EDIT workflow from its session and the status texts.
    void refreshEditPage();
    void showClipRows (const alignflow::PreparedClipRows& rows);
    void showEditPage (vexmora::ui::ActivityModel model, const vexmora::ui::EditWorkflowState& state);

    // The device connection and Live's process, as the status texts show them.
    void setLiveConnected (bool connected);
    bool isLiveConnected() const { return liveConnected; }
    void setLiveRunning (bool running);
    bool isLiveRunning() const { return liveRunning; }

    // The unfinished EDIT records and ALIGN clips the storage inventory counted, with ALIGN's
    // uncertainty then; true when either number changed.
    bool noteUnfinishedCounts (int editRecords, int alignClips, bool alignUncertain);

    // The tray's line: the readiness summary, or a transient text for 20 seconds.
    void setTransientMenuStatus (const juce::String& text);
    void pushMenuStatus();
    const juce::String& currentMenuStatus() const { return menuStatus; }
    // The timer stops; no tray line changes on its own any more.
    void shutdown() { transientStatusTimer.stopTimer(); }

    // What the status texts say about Live and the plug-ins (discovery's records, what blocks ALIGN).
    vexmora::ui::ProductStatus integrationOverview() const;
    static juce::String statusSignature (const vexmora::ui::ActivityModel& model);

    const ErrorSlot& alignError() const { return alignErrorSlot; }
    const ErrorSlot& editError() const { return editErrorSlot; }
    const juce::String& alignProgress() const { return alignProgressText; }
    const vexmora::ui::ActivityModel& alignActivity() const { return shownAlignModel; }
    // The sidebar's Live line: the text, and the code 1 while the Live device is connected.
    const juce::String& sidebarLiveText() const { return liveLineText; }
    int sidebarLiveCode() const { return liveConnected ? 1 : 0; }

private:
    // The one rule of both slots: a new error waits for the state it is first shown on.
    static void fill (ErrorSlot& slot, const juce::String& message);
    static void showSlotOn (ErrorSlot& slot, vexmora::ui::ActivityModel& model);
    void fillErrorSlot (bool editSlot, const juce::String& message) { fill (editSlot ? editErrorSlot : alignErrorSlot, message); }
    void setMenuStatus (const juce::String& text);
    // Over a copy, so that a listener may add or remove listeners while it is told.
    template <typename Call>
    void tellListeners (Call call)
    {
        for (auto* listener : juce::Array<Listener*> (listeners))
            call (*listener);
    }

    struct TransientTimer : juce::Timer
    {
        explicit TransientTimer (StatusPresenter& p) : presenter (p) {}
        void timerCallback() override;
        StatusPresenter& presenter;
    };

    ProgramRuntime& runtime;
    vexmora::ui::HelperMainView& view;
    const vexmora::align::AlignmentEngineAdapter* engine;
    workflow::WorkflowHost& host;

    ErrorSlot alignErrorSlot, editErrorSlot;
    juce::String alignProgressText, blockingError, blockingPluginName;
    vexmora::ui::ActivityModel storedAlignModel, shownAlignModel;
    juce::String liveLineText { "Ableton Live is not open" };
    bool guideSet = false, dubSet = false;
    bool liveConnected = false;
    bool liveRunning = false;
    bool editBridgeHeard = false; // the EDIT Bridge answered in this run
    // The unfinished EDIT records the last inventory found, and the clips unfinished ALIGN
    // records hold, with ALIGN's uncertainty when they were counted (none: not counted yet).
    int unfinishedEditRecords = 0;
    int unfinishedAlignClips = 0;
    std::optional<bool> alignUncertainAtCount;

    juce::String menuStatus;
    juce::String transientMenuStatus;
    juce::int64 transientMenuExpiry = 0;
    TransientTimer transientStatusTimer { *this };
    juce::Array<Listener*> listeners;

    JUCE_DECLARE_NON_COPYABLE (StatusPresenter)
};
} // namespace vexmora::shell
