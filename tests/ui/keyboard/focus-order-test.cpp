// The main view without a mouse: on every page, Tab walks the sidebar and then every control of
// the page in reading order and comes back round, Shift+Tab walks the same way back, each control
// shows a ring while it has the focus and tells assistive technology its name and role, and
// Space and Return press what has the focus.
#include "snapshot/snapshot-catalog.h"
#include "support/message-loop.h"
#include "ui/about-window.h"
#include "ui-test-support.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace
{
struct FocusOrderTest : ThemedTest
{
    void SetUp() override
    {
        ThemedTest::SetUp();
        vexmora::snapshots::fillRealisticView (view);
        window.setContentNonOwned (&view, true);
        window.setVisible (true);
        // The window server's focus arrives a little later; the keys go where it is.
        ASSERT_TRUE (vexmora::test::pumpUntil ([&] { return window.getPeer() != nullptr && window.getPeer()->isFocused(); }));
        vexmora::test::drainMessages();
        view.setShowing (true);
    }

    void TearDown() override
    {
        view.setShowing (false);
        window.clearContentComponent();
        ThemedTest::TearDown();
    }

    void press (const juce::KeyPress& key)
    {
        ASSERT_NE (window.getPeer(), nullptr);
        window.getPeer()->handleKeyPress (key);
        vexmora::test::drainMessages(); // the focus listeners run, as between two real key presses
    }

    static juce::Component* focused() { return juce::Component::getCurrentlyFocusedComponent(); }

    // What Tab (or Shift+Tab) reaches from the view itself until it comes round again.
    std::vector<juce::Component*> walk (bool forwards, std::vector<juce::Image>* ringsOn = nullptr,
                                        std::vector<juce::Image>* ringsOff = nullptr)
    {
        std::vector<juce::Component*> order;
        view.grabKeyboardFocus();
        const juce::KeyPress tab (juce::KeyPress::tabKey, forwards ? juce::ModifierKeys() : juce::ModifierKeys (juce::ModifierKeys::shiftModifier), 0);
        for (int i = 0; i < 400; ++i)
        {
            press (tab);
            auto* now = focused();
            if (ringsOff != nullptr && ! order.empty())
                ringsOff->push_back (ringArea (*order.back()));
            if (now == nullptr || (! order.empty() && now == order.front()))
                break;
            order.push_back (now);
            if (ringsOn != nullptr)
                ringsOn->push_back (ringArea (*now));
        }
        return order;
    }

    juce::Image ringArea (juce::Component& c)
    {
        const auto area = view.getLocalArea (&c, c.getLocalBounds()).expanded (5).getIntersection (view.getLocalBounds());
        return view.createComponentSnapshot (area, true, 1.0f);
    }

    // Every control a person could reach: showing, enabled and taking the keyboard focus.
    void reachable (juce::Component& parent, std::set<juce::Component*>& out)
    {
        for (auto* c : parent.getChildren())
        {
            if (! c->isVisible() || ! c->isEnabled())
                continue;
            if (c->getWantsKeyboardFocus())
                out.insert (c);
            reachable (*c, out);
        }
    }

    // As the main window does: activated, it hands the keyboard focus back to the view.
    struct ViewWindow : juce::DocumentWindow
    {
        ViewWindow() : juce::DocumentWindow ("Focus order", juce::Colours::black, 0, true) {}
        void focusGained (FocusChangeType) override
        {
            if (auto* view = dynamic_cast<vexmora::ui::HelperMainView*> (getContentComponent()))
                view->restoreKeyboardFocus();
        }
    };

    vexmora::ui::HelperMainView view;
    ViewWindow window;
};

bool samePixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

juce::String describe (juce::Component* c)
{
    if (c == nullptr)
        return "nothing";
    auto* handler = c->getAccessibilityHandler();
    return juce::String (typeid (*c).name()) + " \"" + (handler != nullptr ? handler->getTitle() : juce::String()) + "\"";
}
} // namespace

TEST_F (FocusOrderTest, TabWalksEveryPageInReadingOrder)
{
    const std::set<juce::AccessibilityRole> controlRoles { juce::AccessibilityRole::button, juce::AccessibilityRole::toggleButton,
                                                           juce::AccessibilityRole::hyperlink, juce::AccessibilityRole::comboBox,
                                                           juce::AccessibilityRole::editableText };
    for (int p = 0; p < 8; ++p)
    {
        const auto page = (vexmora::ui::RuntimePage) p;
        SCOPED_TRACE (vexmora::ui::pageTitle (page));
        view.showPage (page);
        std::vector<juce::Image> on, off;
        const auto order = walk (true, &on, &off);

        // The sidebar first, top to bottom; then only the page's own controls.
        ASSERT_GE (order.size(), 8u);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ (order[(size_t) i], &view.navButton ((vexmora::ui::RuntimePage) i)) << i << ": " << describe (order[(size_t) i]);
        auto& pageComponent = view.pageComponent (page);
        for (size_t i = 8; i < order.size(); ++i)
            EXPECT_TRUE (pageComponent.isParentOf (order[i])) << describe (order[i]);

        // Every control is reached once.
        std::set<juce::Component*> expected, visited (order.begin(), order.end());
        reachable (view, expected);
        EXPECT_EQ (visited.size(), order.size()) << "a control was reached twice";
        for (auto* c : expected)
            EXPECT_EQ (visited.count (c), 1u) << "never reached: " << describe (c);

        // Reading order: each next control starts no higher than the one before, or lies to its right.
        for (size_t i = 9; i < order.size(); ++i)
        {
            const auto a = order[i - 1]->getScreenBounds(), b = order[i]->getScreenBounds();
            EXPECT_TRUE (b.getY() >= a.getY() - 2 || b.getX() >= a.getRight()) << describe (order[i - 1]) << " then " << describe (order[i]);
        }

        // A ring shows where the focus is: the control's surroundings change as it gets it.
        for (size_t i = 0; i < order.size() && i < off.size(); ++i)
            EXPECT_FALSE (samePixels (on[i], off[i])) << "no visible focus on " << describe (order[i]);

        // Name and role for assistive technology.
        for (auto* c : order)
        {
            auto* handler = c->getAccessibilityHandler();
            ASSERT_NE (handler, nullptr) << describe (c);
            EXPECT_TRUE (handler->getTitle().trim().isNotEmpty()) << describe (c);
            EXPECT_EQ (controlRoles.count (handler->getRole()), 1u) << describe (c);
        }

        // Shift+Tab walks the same controls back.
        auto back = walk (false);
        std::reverse (back.begin(), back.end());
        juce::StringArray forwardNames, backNames;
        for (auto* c : order)
            forwardNames.add (describe (c));
        for (auto* c : back)
            backNames.add (describe (c));
        EXPECT_EQ (backNames.joinIntoString ("\n"), forwardNames.joinIntoString ("\n"));
    }
}

TEST_F (FocusOrderTest, SpaceAndReturnPressTheFocusedControl)
{
    view.showPage (vexmora::ui::RuntimePage::overview);
    view.navButton (vexmora::ui::RuntimePage::align).grabKeyboardFocus();
    press (juce::KeyPress (juce::KeyPress::spaceKey));
    EXPECT_EQ (view.currentPage(), vexmora::ui::RuntimePage::align);

    view.navButton (vexmora::ui::RuntimePage::plugins).grabKeyboardFocus();
    press (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_EQ (view.currentPage(), vexmora::ui::RuntimePage::plugins);

    // A page's own button: Troubleshooting's "Clear unfinished changes" asks through its callback.
    int asked = 0;
    view.onClearUnfinishedChanges = [&] { ++asked; };
    view.showPage (vexmora::ui::RuntimePage::troubleshooting);
    const auto order = walk (true);
    juce::Button* clear = nullptr;
    for (auto* c : order)
        if (auto* b = dynamic_cast<juce::Button*> (c); b != nullptr && b->getButtonText() == "Clear unfinished changes")
            clear = b;
    ASSERT_NE (clear, nullptr) << "the page's action is not reachable by Tab";
    clear->grabKeyboardFocus();
    press (juce::KeyPress (juce::KeyPress::spaceKey));
    EXPECT_EQ (asked, 1);
}

// The About window from the keyboard: Tab reaches its two links, with a ring, and Escape closes it.
// Without the main view's window, which would compete for the input focus.
using AboutWindowKeyboardTest = ThemedTest;

TEST_F (AboutWindowKeyboardTest, TabsBetweenItsLinksAndEscapeClosesIt)
{
    vexmora::ui::AboutWindow about;
    about.setVisible (true);
    about.toFront (true);
    ASSERT_TRUE (vexmora::test::pumpUntil ([&] { return about.getPeer() != nullptr && about.getPeer()->isFocused(); }));
    vexmora::test::drainMessages();
    auto* peer = about.getPeer();
    EXPECT_TRUE (about.content().help.hasKeyboardFocus (false));
    const auto unfocused = about.content().createComponentSnapshot (about.content().support.getBounds(), true, 1.0f);
    peer->handleKeyPress (juce::KeyPress (juce::KeyPress::tabKey));
    vexmora::test::drainMessages();
    EXPECT_TRUE (about.content().support.hasKeyboardFocus (false));
    EXPECT_FALSE (samePixels (unfocused, about.content().createComponentSnapshot (about.content().support.getBounds(), true, 1.0f)))
        << "no visible focus on the support link";
    peer->handleKeyPress (juce::KeyPress (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0));
    vexmora::test::drainMessages();
    EXPECT_TRUE (about.content().help.hasKeyboardFocus (false));
    peer->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_FALSE (about.isVisible());
}

// The Diagnostics window closes from the keyboard, wherever its focus is, and through a Close
// button of its own, which is all there is where no window manager draws a title bar (Xvfb here).
// Its owner deletes it on closing, as the main window does.
using DiagnosticsWindowKeyboardTest = ThemedTest;

TEST_F (DiagnosticsWindowKeyboardTest, ClosesByEscapeOrItsCloseButton)
{
    enum class Way
    {
        escapeInTheText,
        escapeOnTheButton,
        returnOnTheButton,
        clickOnTheButton
    };
    for (auto way : { Way::escapeInTheText, Way::escapeOnTheButton, Way::returnOnTheButton, Way::clickOnTheButton })
    {
        SCOPED_TRACE ((int) way);
        auto window = std::make_unique<vexmora::ui::DiagnosticsWindow>();
        int closed = 0;
        window->onClose = [&] {
            ++closed;
            window.reset();
        };
        window->setText ("first line\nlast line");
        window->setVisible (true);
        window->toFront (true);
        ASSERT_TRUE (vexmora::test::pumpUntil ([&] { return window->getPeer() != nullptr && window->getPeer()->isFocused(); }));
        vexmora::test::drainMessages();
        auto& content = window->content();
        ASSERT_TRUE (content.close.isShowing());
        EXPECT_TRUE (content.getLocalBounds().contains (content.close.getBounds()));
        EXPECT_FALSE (content.editor.getBounds().intersects (content.close.getBounds()));
        content.editor.grabKeyboardFocus();
        ASSERT_TRUE (content.editor.hasKeyboardFocus (false));
        auto* peer = window->getPeer();
        if (way != Way::escapeInTheText && way != Way::clickOnTheButton)
        {
            peer->handleKeyPress (juce::KeyPress (juce::KeyPress::tabKey));
            vexmora::test::drainMessages();
            ASSERT_TRUE (content.close.hasKeyboardFocus (false)) << "Tab does not reach the Close button";
        }
        if (way == Way::clickOnTheButton)
            content.close.triggerClick();
        else
            peer->handleKeyPress (juce::KeyPress (way == Way::returnOnTheButton ? juce::KeyPress::returnKey : juce::KeyPress::escapeKey));
        vexmora::test::drainMessages();
        EXPECT_EQ (closed, 1);
        EXPECT_EQ (window, nullptr);
    }
}
