/*
 * Shows either the lists of plug-ins or the choice of default plug-ins, as two modes of one page.
 * refresh copies the model into stored, binds it to reusable rows and menus, and ends in
 * setDefaultsMode, which derives the visibility of the controls from the model, the mode and each
 * row's flags. That call then lays the page out, and the layout code reads the visibility just
 * set, so the order of binding, showing and laying out must hold. Clicks and menu picks go out
 * through callbacks and leave stored as it is.
 */
#include "ui/plugin-settings-page.h"

#include "platform/thread-check.h"
#include "ui/models/status-builders.h"
#include "ui/theme.h"

#include <algorithm>

namespace vexmora::ui
{
namespace
{
const juce::String chooseLocationTip ("Pick where this plug-in is installed, if Vexmora found the wrong copy.");
const juce::String changeLocationTip ("Only needed if Vexmora found the wrong copy of this plug-in.");
const juce::String standardLocationTip ("Goes back to the plug-in in its usual folder.");
// These rows are made once in the constructor, and this list does not grow as the others do:
// refresh gives a row to the first nine integrations.
constexpr int integrationRowCount = 9;

juce::String ellipsis (const char* text)
{
    return juce::String::fromUTF8 (text);
}

// Whether a row's button applies is kept apart from its visibility, because defaults mode hides
// the button without forgetting that it is wanted. A button without the flag counts as not wanted.
bool wanted (const juce::Component& c)
{
    return (bool) c.getProperties().getWithDefault ("wanted", false);
}
} // namespace

PluginSettingsPage::Row::Row() : location (ellipsis ("Choose location\xe2\x80\xa6"), AbletonButton::secondary),
                                 second ("Use standard location", AbletonButton::secondary)
{
    // In a narrow window the name and detail are cut with an ellipsis; their tooltips hold the
    // whole text.
    styleEllipsizedLabel (name, emphasisFont(), TextRole::primary);
    styleEllipsizedLabel (detail, bodyFont(), TextRole::secondary);
    // A tooltip appears only over a component that takes the mouse, so these labels must keep
    // receiving it.
    name.setInterceptsMouseClicks (true, false);
    detail.setInterceptsMouseClicks (true, false);
    location.setSmall (true);
    location.setTooltip (chooseLocationTip);
    second.setSmall (true);
    second.setTooltip (standardLocationTip);
}

PluginSettingsPage::PluginSettingsPage()
    : search ("Search for Plug-Ins", AbletonButton::primary), addEditor (ellipsis ("Add an editor\xe2\x80\xa6"), AbletonButton::secondary),
      findEditors ("Find more editors", AbletonButton::secondary)
{
    search.setTooltip ("Looks for new or updated plug-ins on this computer. Takes a few seconds.");
    addEditor.setSmall (true);
    addEditor.setTooltip (juce::String::fromUTF8 ("Choose an editor plug-in Vexmora didn\xe2\x80\x99t find. It hasn\xe2\x80\x99t been tested with Vexmora."));
    findEditors.setSmall (true);
    search.onClick = [this] { if (onSearchPlugins) onSearchPlugins(); };
    addEditor.onClick = [this] { if (onAddEditor) onAddEditor(); };
    findEditors.onClick = [this] { if (onFindMoreEditors) onFindMoreEditors(); };

    auto heading = [] (juce::Label& label, const juce::String& text) {
        styleLineLabel (label, headingFont(), TextRole::primary);
        label.setText (text, juce::dontSendNotification);
    };
    auto note = [] (juce::Label& label, const juce::String& text) {
        styleWrappedLabel (label, bodyFont(), TextRole::secondary);
        label.setText (text, juce::dontSendNotification);
    };
    auto column = [] (juce::Label& label, const juce::String& text) {
        styleLineLabel (label, labelFont(), TextRole::tertiary);
        label.setText (text, juce::dontSendNotification);
    };
    heading (alignHeading, "ALIGN Plug-Ins");
    note (alignNote, "ALIGN uses the one chosen in Default Plug-Ins.");
    heading (editHeading, "EDIT Plug-Ins");
    note (editNote, "Choose one in the EDITOR menu on the EDIT panel.");
    heading (skippedHeading, "Skipped Plug-Ins");
    note (skippedNote, juce::String::fromUTF8 ("Vexmora didn\xe2\x80\x99t load these. Search for Plug-Ins checks them again."));
    column (alignNameHeader, "Plug-In");
    column (alignStatusHeader, "Status");
    column (editNameHeader, "Plug-In");
    column (editStatusHeader, "Status");
    for (auto* empty : { &alignEmpty, &editEmpty })
    {
        styleWrappedLabel (*empty, textFont(), TextRole::secondary);
        empty->setText ("No supported plug-in found.", juce::dontSendNotification);
    }
    heading (alignDefaultHeading, "ALIGN");
    heading (editDefaultHeading, "EDIT");
    note (editDefaultNote, "You can change it on the EDIT panel.");
    styleLineLabel (alignUses, emphasisFont(), TextRole::primary);
    alignUses.setText ("ALIGN uses", juce::dontSendNotification);
    styleLineLabel (editStartsWith, emphasisFont(), TextRole::primary);
    editStartsWith.setText ("EDIT starts with", juce::dontSendNotification);
    for (auto* single : { &alignSingle, &editSingle })
    {
        styleLineLabel (*single, textFont(), TextRole::primary, juce::Justification::centredRight);
        single->setInterceptsMouseClicks (true, false);
    }
    for (auto* menu : { &alignMenu, &editMenu })
        menu->setTextWhenNothingSelected (ellipsis ("Choose a plug-in\xe2\x80\xa6"));
    // Named as their labels read, for screen readers.
    alignMenu.setTitle ("ALIGN uses");
    editMenu.setTitle ("EDIT starts with");
    alignMenu.onChange = [this] { menuChanged (Product::align); };
    editMenu.onChange = [this] { menuChanged (Product::edit); };
    styleMenus();
    alignNoChoice.setContent (4, "No supported ALIGN plug-in is installed.", {}, {});
    editNoChoice.setContent (4, "No supported EDIT plug-in is installed.", {}, {});
    for (auto* banner : { &alignNoChoice, &editNoChoice })
    {
        banner->setAction ("Go to Plug-Ins", false, "Opens the list of plug-ins Vexmora found.");
        banner->onAction = [this] { if (onShowPluginsPage) onShowPluginsPage(); };
    }

    // These parts join the page hidden, and setDefaultsMode turns on what the current mode needs.
    // The frames are added before the rows, so the rows lie on top of them.
    for (auto* c : std::initializer_list<juce::Component*> { &stoppedBanner, &noPluginBanner, &alignHeading, &alignNote, &alignFrame,
                                                             &editHeading, &editNote, &editFrame, &addEditor, &findEditors,
                                                             &alignDefaultHeading, &alignDefaultFrame, &alignNoChoice,
                                                             &editDefaultHeading, &editDefaultNote, &editDefaultFrame, &editNoChoice,
                                                             &skippedHeading, &skippedNote, &skippedFrame })
        addToContent (*c, false);
    // Column headers, empty notices, menus and their labels live inside a frame, so their bounds
    // are relative to it and they disappear with it. The parts of a row are siblings of the frame
    // and use content coordinates.
    alignFrame.addAndMakeVisible (alignNameHeader);
    alignFrame.addAndMakeVisible (alignStatusHeader);
    alignFrame.addChildComponent (alignEmpty);
    editFrame.addAndMakeVisible (editNameHeader);
    editFrame.addAndMakeVisible (editStatusHeader);
    editFrame.addChildComponent (editEmpty);
    alignDefaultFrame.addAndMakeVisible (alignUses);
    alignDefaultFrame.addChildComponent (alignMenu);
    alignDefaultFrame.addChildComponent (alignSingle);
    editDefaultFrame.addAndMakeVisible (editStartsWith);
    editDefaultFrame.addChildComponent (editMenu);
    editDefaultFrame.addChildComponent (editSingle);

    for (int i = 0; i < integrationRowCount; ++i)
        makeRow (integrationRows);
    setHeaderActions ({ &search });
    // Comes last because it walks the rows and lays the page out through layoutContent, which
    // needs the controls above in place.
    setDefaultsMode (false);
}

PluginSettingsPage::~PluginSettingsPage()
{
    // search is a member of this class and is destroyed before the base, whose button list must
    // not keep a pointer to it.
    setHeaderActions ({});
}

// Adds a hidden row to the list. The list holds pointers, so a Row keeps its address when the
// vector grows, and the handler that captures r relies on that.
PluginSettingsPage::Row& PluginSettingsPage::makeRow (std::vector<std::unique_ptr<Row>>& list)
{
    list.push_back (std::make_unique<Row>());
    auto& row = *list.back();
    for (auto* c : std::initializer_list<juce::Component*> { &row.name, &row.detail, &row.badge, &row.location, &row.second })
        addToContent (*c, false);
    // The id is read at click time, so a row bound to another plug-in reports the new id without a
    // new handler. The handler of the second button is set at binding instead, as its meaning
    // differs between the kinds of row.
    row.location.onClick = [this, r = &row] { if (onChoosePluginLocation) onChoosePluginLocation (r->id); };
    return row;
}

// Colours set on a menu do not follow a palette change by themselves, so restyle has to call this
// again.
void PluginSettingsPage::styleMenus()
{
    const auto& p = currentPalette();
    for (auto* menu : { &alignMenu, &editMenu })
    {
        menu->setColour (juce::ComboBox::backgroundColourId, p.fieldBackground);
        menu->setColour (juce::ComboBox::textColourId, p.textPrimary);
        menu->setColour (juce::ComboBox::outlineColourId, p.controlOutline);
    }
}

// Binds one integration to a row. For the two buttons it sets only text, style and the wanted
// flag; showing them is left to setDefaultsMode, which also knows the mode.
void PluginSettingsPage::applyRow (Row& row, const IntegrationRowModel& integration, int index)
{
    auto detail = integration.version.isNotEmpty() ? "Version " + integration.version : juce::String ("Version unknown");
    if (integration.source == "custom")
        detail << juce::String::fromUTF8 (" \xc2\xb7 ") << "Location chosen by you";
    // A product other than EDIT counts as ALIGN, so the row always lands in one of the two tables.
    bindRowText (row, integration.product == Product::edit ? Product::edit : Product::align, integration.id, integration.name, detail);
    const auto& state = integration.state;
    // Supported and ready share tone 0 and a failed load gets 2. Any other state falls through to
    // 3, including one this page does not know.
    const int tone = (state == "supported" || state == "ready") ? 0 : (state == "loadFailed" ? 2 : 3);
    row.badge.setBadge (integrationStateLabel (state), tone);
    row.badge.setTooltip (integrationStateExplanation (state, integration.name, integration.unqualifiedReason, integration.testedVersions));
    // A plug-in that failed to load or was not detected gets a full "Choose location" button; in
    // other states the same button is a link reading "Change location". The text has to be set
    // before layout, since layoutSection measures the button's ideal width.
    const bool needsLocation = state == "loadFailed" || state == "notDetected";
    row.location.setButtonText (needsLocation ? ellipsis ("Choose location\xe2\x80\xa6") : juce::String ("Change location"));
    row.location.setStyle (needsLocation ? AbletonButton::secondary : AbletonButton::link);
    row.location.setTooltip (needsLocation ? chooseLocationTip : changeLocationTip);
    row.location.getProperties().set ("wanted", integration.chooseLocationWanted);
    row.second.setButtonText ("Use standard location");
    row.second.setTooltip (standardLocationTip);
    row.second.onClick = [this, id = integration.id] { if (onUseStandardLocation) onUseStandardLocation (id); };
    row.second.getProperties().set ("wanted", integration.useStandardWanted);
    row.name.setComponentID ("integration-row-" + juce::String (index));
    row.detail.setComponentID ("integration-detail-" + juce::String (index));
    row.badge.setComponentID ("integration-state-" + juce::String (index));
}

// Sets what the kinds of row share. It overwrites both tooltips, so a caller that wants different
// ones, such as applySkippedRow, must set them after this call. For integration rows, section
// decides which table sectionRows puts them in.
void PluginSettingsPage::bindRowText (Row& row, Product section, const juce::String& id, const juce::String& name,
                                      const juce::String& detail)
{
    row.section = section;
    row.id = id;
    row.name.setText (name, juce::dontSendNotification);
    row.name.setTooltip (name);
    row.detail.setText (detail, juce::dontSendNotification);
    row.detail.setTooltip (detail);
}

// The location button is switched off for found editors, and the second button becomes Remove.
// Remove is offered only for editors added by the user, so the other found editors have no button
// at all.
void PluginSettingsPage::applyFoundRow (Row& row, const FoundEditorRowModel& editor, int index)
{
    bindRowText (row, Product::edit, editor.id, editor.name, foundEditorVersionText (editor.version, editor.addedByUser));
    row.badge.setBadge (foundEditorStateLabel (editor.untested), editor.untested ? 1 : 0);
    row.badge.setTooltip (foundEditorExplanation (editor.untested));
    row.location.getProperties().set ("wanted", false);
    row.second.setButtonText ("Remove");
    row.second.setTooltip ("Removes this editor from the list. The plug-in itself stays installed.");
    row.second.getProperties().set ("wanted", editor.addedByUser);
    row.second.onClick = [this, id = editor.id] { if (onRemoveFoundEditor) onRemoveFoundEditor (id); };
    row.name.setComponentID ("found-editor-row-" + juce::String (index));
    row.badge.setComponentID ("found-editor-state-" + juce::String (index));
}

// These rows carry no action: with both flags off, layoutSection reserves no button width for
// them, and the badge's tooltip explains the state.
void PluginSettingsPage::applyUnsupportedRow (Row& row, const UnsupportedAlignRowModel& plugin, int index)
{
    bindRowText (row, Product::align, plugin.id, plugin.name, foundEditorVersionText (plugin.version, false));
    row.badge.setBadge ("Not supported yet", 3);
    row.badge.setTooltip (juce::String::fromUTF8 ("ALIGN doesn\xe2\x80\x99t work with ") + plugin.name
                          + " yet. It works with VocAlign 6 and 7, Standard and Pro.");
    row.location.getProperties().set ("wanted", false);
    row.second.getProperties().set ("wanted", false);
    row.name.setComponentID ("unsupported-align-row-" + juce::String (index));
    row.badge.setComponentID ("unsupported-align-state-" + juce::String (index));
}

// The path serves as the row's id. The section passed on does not place the row, because
// sectionRows leaves skippedRows out and layoutSkipped lays them out by itself.
void PluginSettingsPage::applySkippedRow (Row& row, const SkippedPluginRowModel& plugin, int index)
{
    // The reason is the point of the row: it wraps instead of being cut.
    bindRowText (row, Product::align, plugin.path, plugin.name, plugin.reason);
    // The Row constructor prepared this label for a single cut line, so wrapping takes both the
    // new style and the removal of the mark. Doing it again at each binding changes nothing
    // further.
    styleWrappedLabel (row.detail, bodyFont(), TextRole::secondary);
    row.detail.getProperties().remove ("vexmoraEllipsizes");
    row.detail.setTooltip (plugin.path);
    // Replaces the name that bindRowText put there; the path tells apart two plug-ins of the same
    // name.
    row.name.setTooltip (plugin.path);
    row.badge.setBadge ("Skipped", Tone::warning);
    row.badge.setTooltip (plugin.reason);
    row.location.getProperties().set ("wanted", false);
    row.second.getProperties().set ("wanted", false);
    row.name.setComponentID ("skipped-row-" + juce::String (index));
    row.detail.setComponentID ("skipped-reason-" + juce::String (index));
    row.badge.setComponentID ("skipped-state-" + juce::String (index));
}

int PluginSettingsPage::skippedRowCount() const
{
    // The size of the list would not do, since it may hold spare rows from an earlier, longer
    // model.
    return (int) std::count_if (skippedRows.begin(), skippedRows.end(), [] (const std::unique_ptr<Row>& r) { return r->inUse; });
}

// Rebuilds the menu without notifications, so a refresh is not taken for a pick by the user. Item
// ids are the index plus 1, because a ComboBox uses 0 for no selection: with choices a, b, c and
// selection b, the id is 2.
void PluginSettingsPage::fillMenu (juce::ComboBox& menu, const std::vector<DefaultChoice>& choices, const juce::String& selection)
{
    menu.clear (juce::dontSendNotification);
    int selected = 0;
    for (size_t i = 0; i < choices.size(); ++i)
    {
        menu.addItem (choices[i].label, (int) i + 1);
        // The test for 0 keeps the first match if two choices share an id.
        if (selected == 0 && choices[i].id == selection)
            selected = (int) i + 1;
    }
    // A selection that matches no entry shows none, so that picking any entry is a change.
    menu.setSelectedId (selected, juce::dontSendNotification);
}

// Turns the item id back into a choice, so id 2 means choices[1]. This holds only while the menu
// and stored come from the same refresh.
void PluginSettingsPage::menuChanged (Product product)
{
    const auto& choices = product == Product::align ? stored.alignChoices : stored.editChoices;
    const int id = defaultMenu (product).getSelectedId();
    // Id 0 means that nothing is selected, so there is no choice to report.
    if (id <= 0 || id > (int) choices.size())
        return;
    const auto& chosen = choices[(size_t) id - 1].id;
    auto& callback = product == Product::align ? onAlignDefaultChosen : onEditDefaultChosen;
    if (callback)
        callback (chosen);
}

void PluginSettingsPage::refresh (const PluginPageModel& model)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // Copied first, because the steps below read stored and not model. Later mode changes also
    // work from this copy and need no new model.
    stored = model;
    for (int i = 0; i < integrationRowCount; ++i)
    {
        auto& row = *integrationRows[(size_t) i];
        // A row past the model's end keeps its old text, but being out of use hides it and keeps
        // it out of sectionRows.
        row.inUse = i < (int) stored.integrations.size();
        if (row.inUse)
            applyRow (row, stored.integrations[(size_t) i], i);
    }
    // The lists grow as needed; rows past the model's end stay hidden for later.
    auto bind = [this] (std::vector<std::unique_ptr<Row>>& rows, const auto& models, auto apply) {
        // Growing comes first, so that each entry has a row. With 2 rows and 5 entries, 3 rows are
        // made; with 5 rows and 2 entries, the last 3 go out of use.
        while (rows.size() < models.size())
            makeRow (rows);
        for (size_t i = 0; i < rows.size(); ++i)
        {
            rows[i]->inUse = i < models.size();
            if (rows[i]->inUse)
                (this->*apply) (*rows[i], models[i], (int) i);
        }
    };
    bind (foundRows, stored.foundEditors, &PluginSettingsPage::applyFoundRow);
    bind (unsupportedRows, stored.unsupportedAlign, &PluginSettingsPage::applyUnsupportedRow);
    bind (skippedRows, stored.skippedPlugins, &PluginSettingsPage::applySkippedRow);

    const auto searching = ellipsis ("Searching\xe2\x80\xa6");
    search.setBusy (stored.scanning, searching);
    findEditors.setBusy (stored.searchingEditors, searching);
    addEditor.setBusy (stored.addingEditor, ellipsis ("Adding\xe2\x80\xa6"));
    findEditors.setTooltip (stored.searchingEditors ? "Checking each plug-in on this computer. This can take a minute."
                                                    : juce::String::fromUTF8 ("Looks for other editor plug-ins that may work with EDIT. They haven\xe2\x80\x99t been tested with Vexmora."));
    stoppedBanner.setContent (1, stored.secondNotice, {}, {});
    noPluginBanner.setContent (1, stored.firstNotice, {}, {});

    // The menus are filled in either mode, so that switching modes later only has to show them.
    fillMenu (alignMenu, stored.alignChoices, stored.alignSelection);
    fillMenu (editMenu, stored.editChoices, stored.editSelection);
    auto single = [] (juce::Label& label, const std::vector<DefaultChoice>& choices, const juce::String& text) {
        // A single choice leaves nothing to pick, so a label shows it in place of the menu: the
        // model's text if there is one, else the choice's own label. With no choice or several,
        // the label is cleared.
        const auto shown = choices.size() == 1 ? (text.isNotEmpty() ? text : choices[0].label) : juce::String();
        label.setText (shown, juce::dontSendNotification);
        label.setTooltip (shown);
    };
    single (alignSingle, stored.alignChoices, stored.alignSingleChoiceText);
    single (editSingle, stored.editChoices, stored.editSingleChoiceText);
    // Passing the current mode keeps it and recomputes texts, visibility and layout. It must come
    // last, since it reads the inUse and wanted flags set above.
    setDefaultsMode (defaultsMode);
}

// Gives the rows of one table from top to bottom: integrations first, then found editors for EDIT
// or unsupported plug-ins for ALIGN. The empty notice and layoutSection both rely on it, so they
// agree on when a table has no rows.
std::vector<PluginSettingsPage::Row*> PluginSettingsPage::sectionRows (Product product) const
{
    std::vector<Row*> rows;
    for (auto& row : integrationRows)
        if (row->inUse && row->section == product)
            rows.push_back (row.get());
    for (auto& row : (product == Product::edit ? foundRows : unsupportedRows))
        if (row->inUse)
            rows.push_back (row.get());
    return rows;
}

// Switches the mode, but also serves refresh as its final step, so it does its full work even when
// the mode stays the same. The visible flags must be complete before relayout at the end, because
// the layout takes its heights from them.
void PluginSettingsPage::setDefaultsMode (bool defaults)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    defaultsMode = defaults;
    if (defaults)
    {
        setTitle ("Default Plug-Ins");
        setDescription ("Which plug-in ALIGN uses, and which editor EDIT starts with.");
    }
    else
    {
        // An override wins over the normal status. A full stop is added unless the text already
        // ends with one or with an ellipsis: "Found 3" becomes "Found 3.", while "Searching…"
        // stays as it is.
        auto status = stored.searchStatusOverride.isNotEmpty() ? stored.searchStatusOverride : stored.searchStatus;
        if (status.isNotEmpty() && ! status.endsWith (".") && ! status.endsWith (ellipsis ("\xe2\x80\xa6")))
            status << ".";
        juce::String pageDescription ("The plug-ins ALIGN and EDIT can work with on this computer.");
        if (status.isNotEmpty())
            pageDescription << " " << status;
        setTitle ("Plug-Ins");
        setDescription (pageDescription);
    }
    // layoutPage passes over hidden header buttons, so in defaults mode the title need not share
    // its line.
    search.setVisible (! defaults);

    const bool plugins = ! defaults;
    for (auto* c : std::initializer_list<juce::Component*> { &alignHeading, &alignNote, &alignFrame, &editHeading, &editNote,
                                                             &editFrame, &addEditor, &findEditors })
        c->setVisible (plugins);
    // The section appears only when it has entries. layoutContent asks skippedFrame for its
    // visibility to decide whether to lay the section out.
    const bool anySkipped = plugins && ! stored.skippedPlugins.empty();
    for (auto* c : std::initializer_list<juce::Component*> { &skippedHeading, &skippedNote, &skippedFrame })
        c->setVisible (anySkipped);
    for (auto* list : { &integrationRows, &foundRows, &unsupportedRows, &skippedRows })
        for (auto& row : *list)
        {
            const bool shown = plugins && row->inUse;
            row->name.setVisible (shown);
            row->detail.setVisible (shown);
            row->badge.setVisible (shown);
            // A button shows only if the mode is right, its row is in use and its own flag is set.
            row->location.setVisible (shown && wanted (row->location));
            row->second.setVisible (shown && wanted (row->second));
        }
    // Hiding the frame would not be enough: layoutSection asks the notice itself whether it is
    // visible and adds its height if so.
    alignEmpty.setVisible (plugins && sectionRows (Product::align).empty());
    editEmpty.setVisible (plugins && sectionRows (Product::edit).empty());
    stoppedBanner.setVisible (plugins && stored.secondNotice.isNotEmpty());
    noPluginBanner.setVisible (plugins && stored.firstNotice.isNotEmpty());

    auto product = [defaults] (const std::vector<DefaultChoice>& choices, juce::Component& heading, PanelFrame& frame,
                               juce::ComboBox& menu, juce::Label& single, Banner& none) {
        heading.setVisible (defaults);
        // No choices show the banner in place of the frame, one choice shows the label, and two or
        // more show the menu. The lines for menu and label need no test of the mode, because both
        // are children of the frame and are hidden with it.
        none.setVisible (defaults && choices.empty());
        frame.setVisible (defaults && ! choices.empty());
        menu.setVisible (choices.size() >= 2);
        single.setVisible (choices.size() == 1);
    };
    product (stored.alignChoices, alignDefaultHeading, alignDefaultFrame, alignMenu, alignSingle, alignNoChoice);
    product (stored.editChoices, editDefaultHeading, editDefaultFrame, editMenu, editSingle, editNoChoice);
    editDefaultNote.setVisible (defaults);
    relayout();
}

void PluginSettingsPage::restyle()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    for (auto* banner : { &stoppedBanner, &noPluginBanner, &alignNoChoice, &editNoChoice })
        banner->restyle();
    for (auto* list : { &integrationRows, &foundRows, &unsupportedRows, &skippedRows })
        for (auto& row : *list)
            row->badge.applyTone();
    styleMenus();
    restyleBase();
}

// Lays out one table, a 36 px header and then 64 px for each row, and returns its bottom. Headers,
// the empty notice and the rules are placed relative to the frame, while the parts of a row have
// to add x and y.
int PluginSettingsPage::layoutSection (Product product, int x, int y, int w, bool apply)
{
    const auto rows = sectionRows (product);
    // Sized for the row with the widest set of buttons, so that the badges of the table line up.
    // Buttons of 110 and 150 px take 110 + 8 + 150 = 268; a single button adds no gap.
    int buttonColumn = 0;
    for (auto* row : rows)
    {
        int sum = 0;
        if (wanted (row->location))
            sum += row->location.getIdealWidth();
        if (wanted (row->second))
            sum += row->second.getIdealWidth() + (sum > 0 ? 8 : 0);
        buttonColumn = juce::jmax (buttonColumn, sum);
    }
    float widest = 0.0f;
    // Measures a fixed set of labels and not the ones now shown, so the column keeps its width
    // when states change and is the same in both tables. A new badge text has to be added here to
    // be counted.
    for (const char* label : { "Supported", "Not fully tested", "Not yet tested", "Not supported", "Won't open", "Not installed",
                               "Untested", "Not supported yet", "Skipped" })
        widest = juce::jmax (widest, textWidth (labelFont(), label));
    const int statusColumn = (int) std::ceil (widest) + 44;
    // At w = 720, with 140 for the status and 268 for the buttons, this gives 280. In a narrow
    // window it can fall below zero, which is why the widths taken from it are clamped.
    const int nameColumn = juce::jmax (0, w - 32) - statusColumn - buttonColumn;
    auto& frame = product == Product::align ? alignFrame : editFrame;
    auto& nameHeader = product == Product::align ? alignNameHeader : editNameHeader;
    auto& statusHeader = product == Product::align ? alignStatusHeader : editStatusHeader;
    auto& empty = product == Product::align ? alignEmpty : editEmpty;
    if (apply)
    {
        nameHeader.setBounds (16, 0, juce::jmax (0, nameColumn - 32), 36);
        statusHeader.setBounds (nameColumn, 0, statusColumn, 36);
    }
    int rowY = 36;
    std::vector<int> rules;
    const int n = (int) std::ceil (emphasisFont().getHeight()), d = (int) std::ceil (bodyFont().getHeight());
    for (size_t i = 0; i < rows.size(); ++i)
    {
        auto* row = rows[i];
        // Rules go between rows and not above the first, measured from the top of the frame: three
        // rows give rules at 100 and 164.
        if (i > 0)
            rules.push_back (rowY);
        if (apply)
        {
            // Centres the two lines in the 64 px row. With their gap and padding they take n + d +
            // 6, which leaves 58 - n - d to halve: for n = 18 and d = 16, 12 px above and below.
            const int nameTop = y + rowY + (58 - d - n) / 2;
            row->name.setBounds (x + 16, nameTop, juce::jmax (0, nameColumn - 32), n + 2);
            row->detail.setBounds (x + 16, nameTop + n + 4, juce::jmax (0, nameColumn - 32), d + 2);
            row->badge.setBounds (x + nameColumn, y + rowY + 20, row->badge.getIdealWidth(), 24);
            int right = w - 32 > 0 ? x + w - 16 : x + 16;
            // Buttons are placed from the right edge inwards, so when second is hidden, location
            // moves to the edge and no hole is left.
            for (auto* button : { &row->second, &row->location })
            {
                if (! button->isVisible())
                    continue;
                const int bw = button->getIdealWidth(), bh = button->getPreferredHeight();
                button->setBounds (right - bw, y + rowY + (64 - bh) / 2, bw, bh);
                right -= bw + 8;
            }
        }
        rowY += 64;
    }
    if (empty.isVisible())
    {
        // The notice has 16 px above it and 32 below, so a text 20 px high makes an empty table 36
        // + 68 = 104 px high.
        const int eh = textHeightForWidth (empty, empty.getText(), juce::jmax (0, w - 32));
        if (apply)
            empty.setBounds (16, rowY + 16, juce::jmax (0, w - 32), eh);
        rowY += 16 + eh + 32;
    }
    if (apply)
    {
        frame.setBounds (x, y, w, rowY);
        frame.setHeaderHeight (36);
        frame.setRowRules (rules);
    }
    return y + rowY;
}

// Lays out the heading of one product and under it either the banner or a 64 px frame. Both ways
// out include a 24 px gap below, which layoutContent takes off again after the last block.
int PluginSettingsPage::layoutDefaults (Product product, int x, int y, int w, bool apply)
{
    const bool align = product == Product::align;
    juce::Rectangle<int> area (x, y, w, 100000);
    layoutSectionHeader (area, align ? alignDefaultHeading : editDefaultHeading, align ? nullptr : &editDefaultNote, {}, apply);
    // layoutSectionHeader has moved the top of area below the heading, so the next part starts
    // from there.
    y = area.getY() + 12;
    auto& banner = align ? alignNoChoice : editNoChoice;
    if (banner.isVisible())
    {
        const int bh = banner.getHeightForWidth (w);
        if (apply)
            banner.setBounds (x, y, w, bh);
        return y + bh + 24;
    }
    auto& frame = align ? alignDefaultFrame : editDefaultFrame;
    if (apply)
    {
        frame.setBounds (x, y, w, 64);
        (align ? alignUses : editStartsWith).setBounds (16, 0, w / 3, 64);
        // The label takes a third of the width and the menu at most 300 px of the rest. At w = 720
        // there is room for 448, so m is 300 and the menu starts at 404; at w = 360, m is 208 and
        // the menu starts at 136, where the label ends.
        const int m = juce::jmax (0, juce::jmin (w - w / 3 - 32, 300));
        (align ? alignMenu : editMenu).setBounds (w - 16 - m, 14, m, 36);
        (align ? alignSingle : editSingle).setBounds (w - 16 - m, 0, m, 64);
    }
    return y + 64 + 24;
}

// Stacks the parts of the current mode downwards, each starting from the y the one before it
// returned. Only x, y and width of area are used. A new part must advance y when measuring as well
// as when placing, or the page height will not match.
int PluginSettingsPage::layoutContent (juce::Rectangle<int> area, bool apply)
{
    const int x = area.getX(), w = area.getWidth();
    int y = area.getY();
    if (defaultsMode)
    {
        y = layoutDefaults (Product::align, x, y, w, apply);
        y = layoutDefaults (Product::edit, x, y, w, apply);
        return y - 24;
    }
    for (auto* banner : { &stoppedBanner, &noPluginBanner })
        if (banner->isVisible())
        {
            const int bh = banner->getHeightForWidth (w);
            if (apply)
                banner->setBounds (x, y, w, bh);
            y += bh + 24;
        }
    // The height is only ample room for the header; afterwards just the moved top of the rectangle
    // is read.
    juce::Rectangle<int> header (x, y, w, 100000);
    layoutSectionHeader (header, alignHeading, &alignNote, {}, apply);
    y = layoutSection (Product::align, x, header.getY() + 12, w, apply) + 24;
    header = { x, y, w, 100000 };
    layoutSectionHeader (header, editHeading, &editNote, { &addEditor, &findEditors }, apply);
    y = layoutSection (Product::edit, x, header.getY() + 12, w, apply);
    // The gap of 24 px is added only when the skipped section follows, so the returned bottom has
    // no empty strip under the EDIT table.
    if (! skippedFrame.isVisible())
        return y;
    header = { x, y + 24, w, 100000 };
    layoutSectionHeader (header, skippedHeading, &skippedNote, {}, apply);
    return layoutSkipped (x, header.getY() + 12, w, apply);
}

int PluginSettingsPage::layoutSkipped (int x, int y, int w, bool apply)
{
    // Name over its wrapped reason, the badge on the right; rows grow with their reason.
    const int badgeColumn = (int) std::ceil (textWidth (labelFont(), "Skipped")) + 44;
    // The reason is measured and placed at this same width; if the two differed, its wrapped lines
    // would not match the height of the row.
    const int textWidthAvailable = juce::jmax (0, w - 32 - badgeColumn);
    const int n = (int) std::ceil (emphasisFont().getHeight());
    int rowY = 0;
    std::vector<int> rules;
    bool first = true;
    for (auto& row : skippedRows)
    {
        if (! row->inUse)
            continue;
        if (! first)
            rules.push_back (rowY);
        first = false;
        const int reasonHeight = textHeightForWidth (row->detail, row->detail.getText(), textWidthAvailable);
        // Padding of 12 px above and below and 4 between name and reason, but at least 64 in all.
        // With n = 18, a reason 16 px high gives 62 and is raised to 64, while one of 48 gives 94.
        const int rowHeight = juce::jmax (64, 12 + n + 4 + reasonHeight + 12);
        if (apply)
        {
            row->name.setBounds (x + 16, y + rowY + 12, textWidthAvailable, n + 2);
            row->detail.setBounds (x + 16, y + rowY + 12 + n + 4, textWidthAvailable, reasonHeight);
            row->badge.setBounds (x + w - 16 - row->badge.getIdealWidth(), y + rowY + 20, row->badge.getIdealWidth(), 24);
        }
        rowY += rowHeight;
    }
    if (apply)
    {
        skippedFrame.setBounds (x, y, w, rowY);
        // This table has no column headers, so its rows and rules count from 0 and not from 36 as
        // in layoutSection.
        skippedFrame.setHeaderHeight (0);
        skippedFrame.setRowRules (rules);
    }
    return y + rowY;
}
} // namespace vexmora::ui
