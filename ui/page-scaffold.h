#pragma once

#include "ui/theme.h"
#include "ui/widgets.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace vexmora::ui
{
// The base of every page of the main view: title, optional description, optional header
// buttons and a vertically scrolling content area, all laid out from layoutContent.
// Threads: message thread only.
class PageScaffold : public juce::Component
{
public:
    PageScaffold();
    ~PageScaffold() override;

    void setTitle (const juce::String& text);
    void setDescription (const juce::String& text);
    void setHeaderActions (std::vector<AbletonButton*> buttons);
    void addToContent (juce::Component& component, bool visible = true);

    // Places the page's components inside area (content coordinates) when apply is set and
    // returns the bottom y of what it placed; measures only when apply is false.
    virtual int layoutContent (juce::Rectangle<int> area, bool apply) = 0;

    const juce::Label& titleLabel() const { return title; }
    const juce::Label& descriptionLabel() const { return description; }
    juce::Viewport& viewport() { return view; }
    juce::Component& contentComponent() { return content; }
    bool isScrolling() const { return scrolling; }

    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;

protected:
    // Title and description roles, text roles over the content, repaint.
    void restyleBase();
    // Lays the page out again after its content changed.
    void relayout() { resized(); }

private:
    int layoutPage (int width, bool apply);

    struct Content : juce::Component
    {
        void paint (juce::Graphics&) override;
    };
    struct EdgeViewport : juce::Viewport
    {
        std::function<void()> onVisibleAreaChanged;
        void visibleAreaChanged (const juce::Rectangle<int>&) override
        {
            if (onVisibleAreaChanged)
                onVisibleAreaChanged();
        }
    };

    juce::Label title, description;
    Content content;
    EdgeViewport view;
    std::vector<AbletonButton*> headerButtons;
    bool scrolling = false;
};

// A section title with an optional subtitle and buttons; consumes its height from the top of
// area and returns the bottom y.
int layoutSectionHeader (juce::Rectangle<int>& area, juce::Label& title, juce::Label* subtitle,
                         const std::vector<AbletonButton*>& buttons, bool apply);
void styleWrappedLabel (juce::Label& label, const juce::Font& font, TextRole role);
// A one-line label whose full text shows as a tooltip when it is cut.
void styleEllipsizedLabel (juce::Label& label, const juce::Font& font, TextRole role);
// The sum of the ideal widths of the visible buttons, 8 px between neighbours.
int buttonRowWidth (const std::vector<AbletonButton*>& buttons);

// A small expandable section: a flat header button with an arrow and the title, and a content
// label (or content the owner places below it when the content height is fixed).
class Disclosure : public juce::Component,
                   public juce::SettableTooltipClient
{
public:
    explicit Disclosure (const juce::String& title);
    std::function<void()> onToggle;

    void setContentText (const juce::String& text);
    void setFixedContentHeight (int height);
    bool isExpanded() const { return expanded; }
    void setExpanded (bool shouldBeExpanded);
    // With a width, text lines that wrap at that width count too.
    int getPreferredHeight (int width = -1) const;
    juce::TextButton& headerButton() { return header; }
    void resized() override;

private:
    void update();

    juce::String titleText;
    bool expanded = false;
    int fixedContentHeight = -1;
    juce::TextButton header;
    juce::Label contentLabel;
};
} // namespace vexmora::ui
