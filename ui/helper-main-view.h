#pragma once

#include "storage/waveform-overview.h"
#include "ui/activity-page.h"
#include "ui/help-pages.h"
#include "ui/models/view-models.h"
#include "ui/overview-page.h"
#include "ui/plugin-settings-page.h"
#include "ui/theme.h"

#include <functional>
#include <memory>

namespace vexmora::ui
{
// The whole content of the main window: the sidebar with the product mark, the navigation and
// the Live status, and one visible page. It keeps no workflow state: it shows the models it is
// given and reports every user action through its callbacks, which the main window assigns.
// Threads: message thread only; a callback that is not set does nothing.
class HelperMainView : public juce::Component,
                       private AppearanceListener,
                       private juce::FocusChangeListener
{
public:
    // What the user asked for, in the order the main window binds them.
    // Align and export the aligned Dub (nothing on the pages raises them yet; the window binds
    // them).
    std::function<void()> onAlign;
    std::function<void()> onExportAligned;
    std::function<void()> onOpenAlignPanel;
    std::function<void()> onOpenEditPanel;
    std::function<void()> onShowDiagnosticsWindow;
    std::function<void()> onSearchPlugins;
    std::function<void (const juce::String&)> onChoosePluginLocation;
    std::function<void (const juce::String&)> onUseStandardLocation;
    std::function<void (const juce::String&)> onAlignDefaultChosen;
    std::function<void (const juce::String&)> onEditDefaultChosen;
    std::function<void()> onFindMoreEditors;
    std::function<void()> onAddEditor;
    std::function<void (const juce::String&)> onRemoveFoundEditor;
    // Copies the support report; returns true when it reached the clipboard, so the page can
    // say whether it did.
    std::function<bool()> onCopySupportReport;
    std::function<void()> onTroubleshootingShown;
    std::function<void()> onRevealAudioFiles;
    std::function<void()> onClearUnfinishedChanges;
    std::function<void()> onRevealEditBridge;
    std::function<void()> onCheckForUpdates;
    std::function<void()> onOpenDownloadPage;
    std::function<void()> onOpenReleaseNotes;

    class NavButton : public juce::Button
    {
    public:
        explicit NavButton (RuntimePage page);
        void setBadge (int tone, bool dotShown, const juce::String& text);
        void setProblemCount (int count);
        RuntimePage getPage() const { return page; }
        int getTone() const { return tone; }
        bool isDotShown() const { return dot; }
        int getProblemCount() const { return problems; }
        void paintButton (juce::Graphics&, bool highlighted, bool down) override;

    private:
        const RuntimePage page;
        int tone = 0;
        bool dot = false;
        int problems = 0;
    };

    HelperMainView();
    ~HelperMainView() override;

    void setAlignActivity (const ActivityModel& model);
    void setEditActivity (const ActivityModel& model);
    void setEditClip (const juce::String& name, const juce::String& detail, double seconds);
    void setEditWaveform (storage::WaveformOverview overview);
    void setLiveConnection (int liveState, const juce::String& statusText);
    void setDiagnostics (const DiagnosticsModel& model);
    void setTechnicalDetails (const juce::String& text);
    void setOverview (const OverviewModel& model);
    void setPluginModel (const PluginPageModel& model);
    void setStorage (const StorageModel& model);
    void setUpdateState (const UpdateStatusModel& model);
    void setShowing (bool showing);
    void showPage (RuntimePage page);
    // The next (down) or previous page, wrapping around, with its button taking the focus: what
    // the arrow keys do while the current page's button has the focus.
    void selectNeighbourPage (bool down);

    RuntimePage currentPage() const { return current; }
    NavButton& navButton (RuntimePage page) { return *navButtons[(size_t) page]; }
    juce::Component& pageComponent (RuntimePage page);
    bool hasTooltipWindow() const { return tooltips != nullptr; }
    const juce::Label& liveStatusLabel() const { return statusLabel; }
    const juce::Label& versionLabel() const { return version; }

    ActivityPage alignPage { true };
    ActivityPage editPage { false };
    OverviewPage overviewPage;
    PluginSettingsPage pluginPage;
    UpdatesPage updatesPage;
    DiagnosticsPage diagnosticsPage;
    AboutPage aboutPage;

    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;
    // Tab and Shift+Tab go through the sidebar, then the page, in reading order (JUCE's
    // traversal inside this focus container); Space presses the focused button as Return does.
    bool keyPressed (const juce::KeyPress&) override;

    // Gives the keyboard focus back to the control that had it last (else to the view): the
    // window calls it when it is activated and takes the focus itself.
    void restoreKeyboardFocus();

    // Whether a component draws its own focus ring; the view rings every other focused control.
    static bool drawsOwnFocusRing (const juce::Component& component);

private:
    class NameTooltipWindow : public juce::TooltipWindow
    {
    public:
        explicit NameTooltipWindow (juce::Component* parent) : juce::TooltipWindow (parent, 600) {}
        juce::String getTipFor (juce::Component&) override;
    };

    void appearanceChanged() override;
    void globalFocusChanged (juce::Component* focused) override;
    void bindPages();
    void refreshSidebar();
    void restylePages();
    void recolourDrawables();
    void applyLookAndFeelPalette();

    RuntimePage current = RuntimePage::overview;
    juce::String liveText { "Ableton Live is not open" };
    int liveState = 0;
    ActivityModel lastAlign, lastEdit;

    juce::DrawableButton mark { "mark", juce::DrawableButton::ImageFitted };
    juce::DrawableButton wordmark { "Vexmora", juce::DrawableButton::ImageFitted };
    juce::Label sectionLabels[3];
    juce::Label statusLabel, version;
    std::vector<std::unique_ptr<NavButton>> navButtons;

    std::unique_ptr<juce::Drawable> markDrawable, markCopy, wordmarkDrawable, wordmarkCopy;
    std::unique_ptr<NameTooltipWindow> tooltips;
    juce::Component::SafePointer<juce::Component> ringed, lastFocused;
};

} // namespace vexmora::ui
