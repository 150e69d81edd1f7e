/*
 * Declares the overview page, which is driven from outside: the owner sets the two callbacks,
 * passes a model to setModel() whenever the state changes, and calls restyle() to refresh the look
 * without a new model.
 */
#pragma once

#include "ui/models/view-models.h"
#include "ui/page-scaffold.h"
#include "ui/product-mark.h"

#include <functional>

namespace vexmora::ui
{
// Whether ALIGN and EDIT are ready in Live, what to do next, and the three things the program
// depends on.
// Threads: message thread only.
class OverviewPage : public PageScaffold
{
public:
    OverviewPage();

    // Either callback may be left empty; a click calls at most one of the two.
    std::function<void (RuntimePage)> onNavigate;
    std::function<void()> onRevealEditBridge;

    void setModel (const OverviewModel& model);
    void restyle();
    // Refers to the page's own copy, so its contents change with the next setModel().
    const OverviewModel& model() const { return stored; }

    Banner& headlineBanner() { return banner; }
    // Any product other than align gets the EDIT row.
    AbletonButton& productButton (Product product) { return product == Product::align ? alignRow.button : editRow.button; }
    Badge& productBadge (Product product) { return product == Product::align ? alignRow.badge : editRow.badge; }

    int layoutContent (juce::Rectangle<int> area, bool apply) override;

private:
    struct Row
    {
        explicit Row (Product p) : mark (p) {}
        ProductMark mark;
        juce::Label name, tagline;
        Badge badge;
        AbletonButton button;
    };
    struct Line
    {
        juce::Label label;
        Badge badge;
    };

    void act (bool revealsBridge, RuntimePage page);
    void applyRow (Row& row, const ProductRowModel& model);

    // Also read by the click handlers, so it must always match what is on show.
    OverviewModel stored;
    Banner banner;
    juce::Label productsLabel, productsNote, productHeader, statusHeader, connectionLabel;
    PanelFrame productsFrame, connectionFrame;
    Row alignRow { Product::align }, editRow { Product::edit };
    Line lines[3];
};
} // namespace vexmora::ui
