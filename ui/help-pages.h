#pragma once

#include "ui/models/view-models.h"
#include "ui/page-scaffold.h"

#include <functional>
#include <memory>

namespace vexmora::ui
{
// A link in the program's link colour and text font.
void styleLink (juce::HyperlinkButton& link, juce::Justification justification);

// "Troubleshooting": the problems found, the connection and product lines, the storage
// figures, the support report and the technical details.
// Threads: message thread only.
class DiagnosticsPage : public PageScaffold
{
public:
    DiagnosticsPage();

    std::function<void (RuntimePage)> onNavigate;
    std::function<void()> onRevealEditBridge;
    std::function<void()> onClearUnfinishedChanges;
    std::function<void()> onRevealAudioFiles;
    // Copies the support report; true when it reached the clipboard.
    std::function<bool()> onCopySupportReport;

    void setModel (const DiagnosticsModel& model);
    void setStorage (const StorageModel& model);
    void setTechnicalDetails (const juce::String& text);
    void setFieldLive (bool live);
    void restyle();

    static constexpr int maxIssues = 6;
    static constexpr int maxCategories = 6;
    int issueBannersInUse() const { return issuesInUse; }
    Banner& issueBanner (int index) { return *issues[(size_t) index]; }
    Banner& successBanner() { return noProblems; }
    Badge& lineBadge (int index) { return lines[index].badge; }
    AbletonButton& revealButton() { return reveal; }
    AbletonButton& copyButton() { return copy; }
    const juce::Label& copiedLabel() const { return copied; }
    const juce::Label& storageHeadline() const { return headline; }
    const juce::Label& storageExplanation() const { return explanation; }
    const juce::Label& categoryName (int index) const { return categories[index].name; }
    bool categoryVisible (int index) const { return categories[index].name.isVisible(); }
    Disclosure& breakdownDisclosure() { return breakdown; }
    Disclosure& technicalDisclosure() { return technical; }
    TextFieldSlot& technicalField() { return field; }

    int layoutContent (juce::Rectangle<int> area, bool apply) override;

private:
    void refreshUnfinishedLines();
    void refreshCategoryVisibility();
    void issuePressed (int index);
    void configureField (juce::TextEditor& editor);

    DiagnosticsModel stored;
    juce::StringArray unfinished;
    int issuesInUse = 0;
    int categoriesInUse = 0;

    std::vector<std::unique_ptr<Banner>> issues;
    Banner noProblems;
    juce::Label connectionSection, productsSection;
    PanelFrame connectionFrame, productsFrame;
    struct Line
    {
        juce::Label label;
        Badge badge;
    };
    Line lines[4];

    PanelFrame storageBox, supportBox;
    juce::Label storageHeader, headline, explanation, detail;
    AbletonButton reveal;
    Disclosure breakdown;
    struct Category
    {
        juce::Label name, size, explanation;
    };
    Category categories[maxCategories];

    juce::Label supportHeader, needHelp, sentence;
    juce::HyperlinkButton email;
    AbletonButton copy;
    juce::Label copied;

    Disclosure technical;
    TextFieldSlot field;
};

// "Updates": the installed version, the daily check and an available update.
class UpdatesPage : public PageScaffold
{
public:
    UpdatesPage();

    std::function<void()> onCheckForUpdates;
    std::function<void()> onOpenDownloadPage;
    std::function<void()> onOpenReleaseNotes;
    // The current time in milliseconds since 1970 (tests and snapshots fix it).
    std::function<juce::int64()> clock;

    void setState (const UpdateStatusModel& model);
    void restyle();

    Banner& updateBanner() { return banner; }
    AbletonButton& notesButton() { return notes; }
    AbletonButton& checkButton() { return check; }
    const juce::Label& statusLine() const { return status; }
    bool betaBadgeVisible() const { return beta.isVisible(); }

    int layoutContent (juce::Rectangle<int> area, bool apply) override;

private:
    UpdateStatusModel stored;
    Banner banner;
    AbletonButton notes, check;
    PanelFrame frame;
    juce::Label installed, version, status;
    Badge beta;
};

// "About": product name, version, web site, support, reply time and the notices.
class AboutPage : public PageScaffold
{
public:
    AboutPage();
    void restyle();
    const Badge& releaseBadge() const { return badge; }
    // Opens THIRD-PARTY-NOTICES.txt beside the program when it is there; false otherwise.
    static bool openNotices();

    int layoutContent (juce::Rectangle<int> area, bool apply) override;

private:
    PanelFrame top, frame;
    juce::Label name, version;
    Badge badge;
    juce::Label rowLabels[4];
    juce::HyperlinkButton website, support;
    juce::Label replies;
    juce::HyperlinkButton notices;
};
} // namespace vexmora::ui
