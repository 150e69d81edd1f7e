#pragma once

#include "ui/clip-row.h"
#include "ui/models/view-models.h"
#include "ui/page-scaffold.h"

#include <functional>
#include <memory>
#include <vector>

namespace vexmora::ui
{
// What ALIGN or EDIT is doing in the user's Live Set: banners, the step tracker, the clips and
// (EDIT) the EDIT Bridge line, with technical lines under "More details". The owner fills the
// clip rows directly.
// Threads: message thread only.
class ActivityPage : public PageScaffold
{
public:
    explicit ActivityPage (bool isAlign);

    std::function<void()> onOpenPanel;
    std::function<void (RuntimePage)> onNavigate;
    std::function<void()> onRevealEditBridge;

    void setModel (const ActivityModel& model);
    void setClipRowCount (int count);
    void setLiveOpen (bool open);
    void restyle();

    ClipRow& firstRow() { return *rows[0]; }
    // The Dub row (ALIGN only).
    ClipRow& secondRow() { return *rows[1]; }
    int extraRowCount() const { return (int) rows.size() - (isAlign ? 2 : 1); }
    ClipRow& extraRow (int index) { return *rows[(size_t) (index + 2)]; }
    int visibleExtraRows() const { return visibleExtra; }
    const ActivityModel& model() const { return stored; }

    Banner& mainBanner() { return banner; }
    Banner& errorBanner() { return errorBox; }
    StepTracker& stepTracker() { return steps; }
    AbletonButton& panelButton() { return openPanel; }
    Disclosure& detailsDisclosure() { return details; }
    Badge& bridgeBadge() { return bridge; }
    const juce::Label& integrationLine() const { return integration; }

    int layoutContent (juce::Rectangle<int> area, bool apply) override;

private:
    const bool isAlign;
    ActivityModel stored;
    int visibleExtra = 0;

    AbletonButton openPanel;
    Banner banner, errorBox;
    StepTracker steps;
    juce::Label section, integration;
    PanelFrame frame;
    std::vector<std::unique_ptr<ClipRow>> rows;
    juce::Label bridgeLabel;
    Badge bridge;
    Disclosure details;
};
} // namespace vexmora::ui
