/*
 * Lays out a vertically scrolling page and supplies two building blocks for it: section headers
 * and expandable sections. On a resize, layoutPage first runs as a dry run to learn the page's
 * height, which decides whether the page scrolls, and then runs again with apply set to place the
 * controls. The subclass joins in through layoutContent, which layoutPage calls once title,
 * description and header buttons are accounted for. The page's setters change text and visibility
 * but not positions, so a page calls relayout when its changes are done.
 */
#include "ui/page-scaffold.h"

#include "platform/thread-check.h"
#include "ui/theme.h"

namespace vexmora::ui
{
namespace
{
// Gives layoutContent more room than it needs; the real height of the page comes from the bottom
// it returns.
constexpr int unboundedHeight = 100008;
}

PageScaffold::PageScaffold()
{
    styleLineLabel (title, pageTitleFont(), TextRole::primary);
    styleWrappedLabel (description, textFont(), TextRole::secondary);
    description.setInterceptsMouseClicks (false, false);
    content.addAndMakeVisible (title);
    content.addChildComponent (description);
    view.setScrollBarsShown (true, false);
    view.setScrollOnDragMode (juce::Viewport::ScrollOnDragMode::nonHover);
    view.setScrollBarThickness (10);
    // The hairlines in paintOverChildren depend on the scroll position, so each move of the view
    // has to repaint them.
    view.onVisibleAreaChanged = [this] { repaint(); };
    // Not a Tab stop of its own: the page scrolls to the control that takes the focus.
    view.setWantsKeyboardFocus (false);
    // false leaves ownership here: content is a member, and the viewport must not delete it.
    view.setViewedComponent (&content, false);
    addAndMakeVisible (view);
}

PageScaffold::~PageScaffold()
{
    headerButtons.clear();
    // Cut the callback before detaching content, since detaching can report a new visible area and
    // would then call into a page being torn down.
    view.onVisibleAreaChanged = nullptr;
    view.setViewedComponent (nullptr, false);
}

void PageScaffold::setTitle (const juce::String& text)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    title.setText (text, juce::dontSendNotification);
    juce::Component::setTitle (text);
}

void PageScaffold::setDescription (const juce::String& text)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    description.setText (text, juce::dontSendNotification);
    // An empty description is hidden, and layoutPage then gives it no room, not even the 6 px gap.
    description.setVisible (text.isNotEmpty());
}

// The buttons stay owned by the caller, which must pass an empty list before it destroys them.
// Null entries are allowed.
void PageScaffold::setHeaderActions (std::vector<AbletonButton*> buttons)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    headerButtons = std::move (buttons);
    // A button is made visible only when it joins content, so one the page has hidden stays hidden
    // when the same list is set again.
    for (auto* b : headerButtons)
        if (b != nullptr && b->getParentComponent() != &content)
            content.addAndMakeVisible (*b);
}

void PageScaffold::addToContent (juce::Component& component, bool visible)
{
    content.addChildComponent (component);
    component.setVisible (visible);
}

void PageScaffold::restyleBase()
{
    setTextRole (title, TextRole::primary);
    setTextRole (description, TextRole::secondary);
    applyTextRoles (content);
    repaint();
}

// Measures or places the page for width w and returns its height, including a 32 px bottom margin.
// Both modes must take the same steps, because resized sizes content from the measured result.
int PageScaffold::layoutPage (int w, bool apply)
{
    std::vector<AbletonButton*> visibleButtons;
    for (auto* b : headerButtons)
        if (b != nullptr && b->isVisible())
            visibleButtons.push_back (b);
    // The side margins are 40 px each, and the buttons share the title's line only if 300 px
    // remain for the title after a 24 px gap. With 160 px of buttons, w = 800 leaves 536, so they
    // go right and start at x = 600; w = 500 leaves 236, so they move below and the title gets the
    // full 420.
    const int buttonsWidth = buttonRowWidth (visibleButtons);
    const int contentWidth = w >= 81 ? w - 80 : 0;
    int titleWidth = contentWidth;
    bool buttonsRight = false;
    if (buttonsWidth > 0)
    {
        titleWidth = w >= 81 ? w - 104 - buttonsWidth : -buttonsWidth - 24;
        buttonsRight = titleWidth >= 300;
        if (! buttonsRight)
            titleWidth = contentWidth;
    }
    const int shownWidth = juce::jmax (0, juce::jmin (titleWidth, 640));
    const int titleHeight = (int) std::ceil (title.getFont().getHeight()) + 2;
    if (apply)
        title.setBounds (40, 32, shownWidth, titleHeight);
    int h = 32 + titleHeight;
    if (description.isVisible() && description.getText().isNotEmpty())
    {
        const int dh = textHeightForWidth (description, description.getText(), shownWidth);
        if (apply)
            description.setBounds (40, h + 6, shownWidth, dh);
        h += 6 + dh;
    }
    if (! visibleButtons.empty())
    {
        int x = buttonsRight ? 40 + contentWidth - buttonsWidth : 40;
        const int y = buttonsRight ? 32 : h + 8;
        for (auto* b : visibleButtons)
        {
            if (apply)
                b->setBounds (x, y, b->getIdealWidth(), b->getPreferredHeight());
            x += b->getIdealWidth() + 8;
        }
        h = buttonsRight ? juce::jmax (h, 68) : h + 44;
    }
    const juce::Rectangle<int> area (40, h + 24, contentWidth, juce::jmax (0, unboundedHeight - h));
    return layoutContent (area, apply) + 32;
}

void PageScaffold::resized()
{
    const int w = getWidth(), h = getHeight();
    const int total = layoutPage (w, false);
    // The bottom margin may be cut off without causing a scroll bar: at h = 600 a total of 620
    // still fits, while 640 scrolls.
    scrolling = total - 32 > h;
    int contentWidth = w, contentHeight = h;
    if (scrolling)
    {
        contentWidth = juce::jmax (0, w - 10);
        // The bar takes 10 px, and narrower text may wrap to more lines, so the height is measured
        // again before content gets its size.
        contentHeight = layoutPage (contentWidth, false);
    }
    content.setSize (contentWidth, contentHeight);
    layoutPage (contentWidth, true);
    view.setBounds (getLocalBounds());
    view.setScrollBarsShown (scrolling, false, scrolling, false);
    repaint();
}

void PageScaffold::paint (juce::Graphics& g)
{
    g.fillAll (currentPalette().windowBackground);
}

void PageScaffold::paintOverChildren (juce::Graphics& g)
{
    g.setColour (currentPalette().hairline);
    const int width = view.getMaximumVisibleWidth();
    if (view.getViewPositionY() > 0)
        g.fillRect (0, 0, width, 1);
    if (view.getViewPositionY() + view.getViewHeight() < content.getHeight())
        g.fillRect (0, view.getViewHeight() - 1, width, 1);
}

void PageScaffold::Content::paint (juce::Graphics& g)
{
    g.fillAll (currentPalette().windowBackground);
}

//==============================================================================
int buttonRowWidth (const std::vector<AbletonButton*>& buttons)
{
    int total = 0, count = 0;
    for (auto* b : buttons)
        if (b != nullptr && b->isVisible())
        {
            total += b->getIdealWidth();
            ++count;
        }
    return count > 0 ? total + 8 * (count - 1) : 0;
}

int layoutSectionHeader (juce::Rectangle<int>& area, juce::Label& title, juce::Label* subtitle,
                         const std::vector<AbletonButton*>& buttons, bool apply)
{
    const int b = buttonRowWidth (buttons);
    // Buttons go right only if the title keeps 260 px after a 16 px gap: with 250 px of buttons, a
    // width of 600 leaves 334, while 500 leaves 234 and sends them below.
    const bool right = b > 0 && area.getWidth() - b - 16 >= 260;
    const int titleWidth = juce::jmin (right ? area.getWidth() - b - 16 : area.getWidth(), 640);
    const int titleHeight = (int) std::ceil (title.getFont().getHeight()) + 2;
    if (apply)
        title.setBounds (area.getX(), area.getY(), titleWidth, titleHeight);
    int y = area.getY() + titleHeight;
    if (subtitle != nullptr && subtitle->isVisible() && subtitle->getText().isNotEmpty())
    {
        const int sh = textHeightForWidth (*subtitle, subtitle->getText(), titleWidth);
        if (apply)
            subtitle->setBounds (area.getX(), y + 4, titleWidth, sh);
        y += 4 + sh;
    }
    if (b > 0)
    {
        int x = right ? area.getRight() - b : area.getX();
        const int by = right ? juce::jmax (area.getY(), y - 32) : y + 8;
        int tallest = 0;
        for (auto* button : buttons)
        {
            if (button == nullptr || ! button->isVisible())
                continue;
            if (apply)
                button->setBounds (x, by, button->getIdealWidth(), button->getPreferredHeight());
            x += button->getIdealWidth() + 8;
            tallest = juce::jmax (tallest, button->getPreferredHeight());
        }
        y = juce::jmax (y, by + tallest);
    }
    // The clamp keeps the top of area from passing its bottom; the returned y is not clamped.
    area.setTop (juce::jmin (y, area.getBottom()));
    return y;
}

void styleWrappedLabel (juce::Label& label, const juce::Font& font, TextRole role)
{
    label.setFont (font);
    label.setJustificationType (juce::Justification::topLeft);
    label.setMinimumHorizontalScale (1.0f);
    label.setInterceptsMouseClicks (false, false);
    setTextRole (label, role);
}

void styleEllipsizedLabel (juce::Label& label, const juce::Font& font, TextRole role)
{
    label.setFont (font);
    label.setJustificationType (juce::Justification::centredLeft);
    label.setMinimumHorizontalScale (1.0f);
    // This mark stays in the label's properties, so a label that is to wrap later must have it
    // removed, as applySkippedRow does.
    label.getProperties().set ("vexmoraEllipsizes", true);
    setTextRole (label, role);
}

//==============================================================================
Disclosure::Disclosure (const juce::String& title) : titleText (title)
{
    header.getProperties().set ("flatChrome", true);
    header.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    // onToggle runs after update, so the owner can already ask for the new preferred height.
    // setExpanded does not call it.
    header.onClick = [this] {
        expanded = ! expanded;
        update();
        if (onToggle)
            onToggle();
    };
    addAndMakeVisible (header);
    contentLabel.setFont (monospacedFont());
    contentLabel.setJustificationType (juce::Justification::topLeft);
    contentLabel.setMinimumHorizontalScale (1.0f);
    setTextRole (contentLabel, TextRole::secondary);
    addChildComponent (contentLabel);
    update();
}

void Disclosure::setContentText (const juce::String& text)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    contentLabel.setText (text, juce::dontSendNotification);
    update();
}

void Disclosure::setFixedContentHeight (int height)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    fixedContentHeight = height;
    update();
}

void Disclosure::setExpanded (bool shouldBeExpanded)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (expanded != shouldBeExpanded)
    {
        expanded = shouldBeExpanded;
        update();
    }
}

void Disclosure::update()
{
    header.setButtonText (juce::String::fromUTF8 (expanded ? "\xe2\x96\xbe  " : "\xe2\x96\xb8  ") + titleText);
    // A negative fixedContentHeight means the section shows its own text; from 0 up the space is
    // the owner's and the label stays hidden.
    contentLabel.setVisible (expanded && fixedContentHeight < 0 && contentLabel.getText().isNotEmpty());
    resized();
}

int Disclosure::getPreferredHeight (int width) const
{
    if (! expanded)
        return 28;
    if (fixedContentHeight >= 0)
        return fixedContentHeight + 40;
    const int lines = juce::jmax (1, juce::StringArray::fromLines (contentLabel.getText()).size());
    // Empty text still counts as one line. Three lines in a font 14 px high give 3 * 17 + 44 = 95.
    const int byLines = lines * (int) (contentLabel.getFont().getHeight() + 3.0f) + 44;
    if (width <= 0)
        return byLines;
    return juce::jmax (byLines, textHeightForWidth (contentLabel, contentLabel.getText(), width) + 40);
}

void Disclosure::resized()
{
    // The header is only as wide as its text plus 8 px, so a click further right does not toggle
    // the section.
    const int headerWidth = juce::jmin (getWidth(), (int) std::ceil (textWidth (bodyFont(), header.getButtonText())) + 8);
    header.setBounds (0, 0, headerWidth, juce::jmin (28, getHeight()));
    if (expanded && fixedContentHeight < 0)
        contentLabel.setBounds (getLocalBounds().withTrimmedTop (juce::jmin (getHeight(), 28 + 12)));
}
} // namespace vexmora::ui
