/*
 * Declares a settings page that takes its content as a PluginPageModel and hands the user's
 * choices back through public std::function members. Integrations, found editors, unsupported
 * plug-ins and skipped ones share a single row type, kept in four separate lists. The controls of
 * both presentations are members that live as long as the page, so a change of mode needs no new
 * objects. Accessors return references into this state, not copies.
 */
#pragma once

#include "ui/models/view-models.h"
#include "ui/page-scaffold.h"

#include <functional>
#include <memory>
#include <vector>

namespace vexmora::ui
{
// The Plug-Ins page (integrations, found editors, unsupported alignment plug-ins) and the
// Default Plug-Ins page (the ALIGN and EDIT menus): one object, two presentations.
// Threads: message thread only.
class PluginSettingsPage : public PageScaffold
{
public:
    PluginSettingsPage();
    ~PluginSettingsPage() override;

    // A std::function starts out empty, and calling an empty one throws std::bad_function_call, so
    // test each of these callbacks before a call unless it is known to be set.
    std::function<void()> onSearchPlugins;
    std::function<void()> onFindMoreEditors;
    std::function<void()> onAddEditor;
    std::function<void (const juce::String&)> onChoosePluginLocation;
    std::function<void (const juce::String&)> onUseStandardLocation;
    std::function<void (const juce::String&)> onRemoveFoundEditor;
    std::function<void (const juce::String&)> onAlignDefaultChosen;
    std::function<void (const juce::String&)> onEditDefaultChosen;
    std::function<void()> onShowPluginsPage;

    // A juce::Component can be neither copied nor moved, so a row that holds labels and buttons
    // cannot sit in a vector by value. The lists hold unique_ptr instead: when a vector grows only
    // the pointers move, and a Row reference stays valid until its row is destroyed.
    struct Row
    {
        Row();
        juce::Label name, detail;
        Badge badge;
        AbletonButton location, second;
        Product section = Product::align;
        bool inUse = false;
        juce::String id;
    };

    void refresh (const PluginPageModel& model);
    void setDefaultsMode (bool defaults);
    bool isDefaultsMode() const { return defaultsMode; }
    void restyle();

    // This is the page's own model, not a snapshot: a later change to stored shows through the
    // reference, so copy it to compare old with new.
    const PluginPageModel& model() const { return stored; }
    // The index is not checked here or in the other row accessors. It must be at least 0 and below
    // the size of the list; the cast turns -1 into a huge size_t, far outside the vector.
    Row& integrationRow (int index) { return *integrationRows[(size_t) index]; }
    int foundRowCount() const { return (int) foundRows.size(); }
    // Valid indexes run from 0 to foundRowCount() - 1: with three rows, 0, 1 and 2.
    Row& foundRow (int index) { return *foundRows[(size_t) index]; }
    int unsupportedRowCount() const { return (int) unsupportedRows.size(); }
    Row& unsupportedRow (int index) { return *unsupportedRows[(size_t) index]; }
    // Plug-ins discovery or the editor search did not load, each with its reason.
    int skippedRowCount() const;
    Row& skippedRow (int index) { return *skippedRows[(size_t) index]; }
    const juce::Label& skippedHeadingLabel() const { return skippedHeading; }
    // Only align is tested, here and in the other accessors that take a Product, so a further
    // Product value would get the EDIT control.
    juce::ComboBox& defaultMenu (Product product) { return product == Product::align ? alignMenu : editMenu; }
    const juce::Label& singleChoiceLabel (Product product) const { return product == Product::align ? alignSingle : editSingle; }
    Banner& noChoiceBanner (Product product) { return product == Product::align ? alignNoChoice : editNoChoice; }
    AbletonButton& searchButton() { return search; }
    AbletonButton& findEditorsButton() { return findEditors; }
    AbletonButton& addEditorButton() { return addEditor; }
    const juce::Label& emptySectionLabel (Product product) const { return product == Product::align ? alignEmpty : editEmpty; }

    int layoutContent (juce::Rectangle<int> area, bool apply) override;

private:
    void bindRowText (Row& row, Product section, const juce::String& id, const juce::String& name, const juce::String& detail);
    void applyRow (Row& row, const IntegrationRowModel& integration, int index);
    void applyFoundRow (Row& row, const FoundEditorRowModel& editor, int index);
    void applyUnsupportedRow (Row& row, const UnsupportedAlignRowModel& plugin, int index);
    void applySkippedRow (Row& row, const SkippedPluginRowModel& plugin, int index);
    int layoutSkipped (int x, int y, int w, bool apply);
    // The four lists have one type, so any of them can be passed.
    Row& makeRow (std::vector<std::unique_ptr<Row>>& list);
    void fillMenu (juce::ComboBox& menu, const std::vector<DefaultChoice>& choices, const juce::String& selection);
    void menuChanged (Product product);
    void styleMenus();
    // These pointers own nothing. They are good only while the unique_ptr lists still hold the
    // rows, so don't keep them across a change to a list.
    std::vector<Row*> sectionRows (Product product) const;
    int layoutSection (Product product, int x, int y, int w, bool apply);
    int layoutDefaults (Product product, int x, int y, int w, bool apply);

    PluginPageModel stored;
    bool defaultsMode = false;

    AbletonButton search, addEditor, findEditors;
    Banner stoppedBanner, noPluginBanner;
    juce::Label alignHeading, alignNote, editHeading, editNote;
    PanelFrame alignFrame, editFrame;
    juce::Label alignNameHeader, alignStatusHeader, editNameHeader, editStatusHeader;
    juce::Label alignEmpty, editEmpty;
    std::vector<std::unique_ptr<Row>> integrationRows, foundRows, unsupportedRows, skippedRows;
    juce::Label skippedHeading, skippedNote;
    PanelFrame skippedFrame;

    juce::Label alignDefaultHeading, editDefaultHeading, editDefaultNote;
    PanelFrame alignDefaultFrame, editDefaultFrame;
    juce::Label alignUses, editStartsWith, alignSingle, editSingle;
    NamedComboBox alignMenu, editMenu;
    Banner alignNoChoice, editNoChoice;
};
} // namespace vexmora::ui
