/*
 * Builds the window around a plug-in's ARA editor, with a transport strip above it, and keeps the
 * window's place per editor name in a JSON file. EditorWindow owns an EditorHolder, which in turn
 * owns the editor. Clicks on the transport buttons go to the host, and a 10 Hz timer brings the
 * host's playing and loop flags back to the strip. The saved place is read when the holder is
 * built, applied while the window settles, and written when a settled window is destroyed.
 */
#include "edit/edit-ara-host-impl.h"
#include "platform/regular-file.h"

#include "core/brand-mark.h"
#include "core/json-file.h"
#include "platform/window-focus.h"
#include "storage/recovery-record.h"

namespace vexmora::edit
{
namespace
{
constexpr int stripHeight = 42;
const juce::Colour accent (0xff02d2c0), textColour (0xffe6e6e6), hairline (0xff303030);

// Window places of a handful of editors; a file far larger is not ours.
constexpr size_t maxBoundsFileBytes = 1 << 20;

// area may be used only while valid is true: it can also hold numbers that were read but are too
// small for a window.
struct SavedBounds
{
    juce::Rectangle<int> area;
    bool valid = false;
};

// Whatever is missing or malformed yields an invalid result, and the window then keeps its default
// place.
SavedBounds readSavedBounds (const juce::File& file, const juce::String& editorName, const core::json::StateFileLog& log)
{
    SavedBounds saved;
    if (file == juce::File() || editorName.isEmpty())
        return saved;
    const auto read = core::json::readJsonFile (file, maxBoundsFileBytes);
    const auto& root = read.value;
    // A missing file is ordinary and stays silent; one that exists but holds no object is logged.
    if (read.outcome != core::json::JsonFile::Outcome::missing && ! root.isObject())
        core::json::logSetAside (log, file, read.problem.isNotEmpty() ? read.problem : "is not a JSON object",
                                 "the editor window opens at its usual place");
    // Looking up a property on a juce::var that is not an object gives a void var, so a missing
    // "editors" ends at the test below.
    const auto entry = root["editors"][juce::Identifier (editorName)];
    if (! entry.isObject())
        return saved;
    // Whole numbers within what any display spans, so that their sums cannot overflow.
    constexpr double largest = 1 << 20;
    int numbers[4] = {};
    const char* keys[4] = { "x", "y", "width", "height" };
    for (int i = 0; i < 4; ++i)
    {
        double value = 0.0;
        // The range is tested before the cast, because casting a double beyond int's range is
        // undefined. One bad number discards the whole entry.
        if (! storage::readIntegralJsonNumber (entry[keys[i]], value) || value < -largest || value > largest)
            return saved;
        numbers[i] = (int) value;
    }
    saved.area = { numbers[0], numbers[1], numbers[2], numbers[3] };
    // The same limits as in saveBounds; if they drifted apart, a place could be written that is
    // never read back. x and y may be negative, as on a display to the left of the main one.
    saved.valid = saved.area.getWidth() >= 320 && saved.area.getHeight() >= 240;
    return saved;
}

// Reads the file again and changes one entry, so the places of other editors in it are kept.
void saveBounds (const juce::File& file, const juce::String& editorName, juce::Rectangle<int> area)
{
    if (file == juce::File() || editorName.isEmpty() || area.getWidth() < 320 || area.getHeight() < 240)
        return;
    juce::var root;
    root = core::json::readJsonFile (file, maxBoundsFileBytes).value;
    // Anything but an object, a missing file included, is replaced by an empty object; otherwise
    // getDynamicObject would give null below.
    if (! root.isObject())
        root = juce::var (new juce::DynamicObject());
    auto* object = root.getDynamicObject();
    if (! object->getProperty ("editors").isObject())
        object->setProperty ("editors", juce::var (new juce::DynamicObject()));
    // The raw pointer is owned once it is wrapped in a juce::var below, which counts references.
    auto* entry = new juce::DynamicObject();
    entry->setProperty ("x", area.getX());
    entry->setProperty ("y", area.getY());
    entry->setProperty ("width", area.getWidth());
    entry->setProperty ("height", area.getHeight());
    object->getProperty ("editors").getDynamicObject()->setProperty (juce::Identifier (editorName), juce::var (entry));
    object->setProperty ("version", 1);
    vexmora::platform::createFolder (file.getParentDirectory());
    // JUCE writes to a temporary file and then swaps it in, so a write that breaks off does not
    // leave half a file.
    file.replaceWithText (juce::JSON::toString (root, false), false, false, "\r\n");
}

// A button that draws its own icon, chosen by number: 0 play or pause, 1 stop, 2 back to start, 4
// close, and the loop arrows for the rest, which is how 3 gets them. Most icons add to path and
// are filled at the end; the pause bars and the cross draw themselves and return early.
class TransportIconButton final : public juce::Button
{
public:
    TransportIconButton (int iconToDraw, const juce::String& name, const juce::String& tooltip)
        : juce::Button (name), icon (iconToDraw)
    {
        setTooltip (tooltip);
        setButtonText (name);
    }

    // Compares first, so that setting the same state again costs no repaint.
    void setActive (bool on)
    {
        if (active != on)
            active = on, repaint();
    }
    bool isActive() const { return active; }

    void paintButton (juce::Graphics& g, bool over, bool down) override
    {
        const auto bounds = getLocalBounds().toFloat().reduced (0.5f).reduced (1.0f);
        // Active wins over pressed and hovered, so a lit button keeps its colour under the mouse.
        // The icon turns dark on it further down, as light text would be hard to see on the
        // accent.
        g.setColour (active ? accent : down ? juce::Colour (0xff454545)
                                   : over   ? juce::Colour (0xff3a3a3a)
                                            : hairline);
        g.fillRoundedRectangle (bounds, 4.0f);
        g.setColour (active ? accent : juce::Colour (0xff666666));
        g.drawRoundedRectangle (bounds, 4.0f, 1.0f);
        g.setColour (active ? juce::Colour (0xff1e1e1e) : textColour);
        const auto r = getLocalBounds().toFloat().reduced (7.0f);
        juce::Path path;
        switch (icon)
        {
            case 0:
                // While playing, the triangle gives way to two bars, because a click then stops
                // playback.
                if (active)
                {
                    g.fillRect (r.withWidth (3.0f));
                    g.fillRect (r.withX (r.getRight() - 3.0f).withWidth (3.0f));
                    return;
                }
                path.addTriangle (r.getX(), r.getY(), r.getX(), r.getBottom(), r.getRight(), r.getCentreY());
                break;
            case 1:
            {
                // In the strip a button is 30 by 28, so r is 16 by 14 and the square has a side of
                // 14 - 2 = 12.
                const auto side = juce::jmin (r.getWidth(), r.getHeight()) - 2.0f;
                path.addRoundedRectangle (r.withSizeKeepingCentre (side, side), 1.5f);
                break;
            }
            case 2:
                g.fillRect (r.withWidth (2.0f));
                path.addTriangle (r.getRight(), r.getY(), r.getRight(), r.getBottom(), r.getX() + 3.0f, r.getCentreY());
                break;
            case 4:
            {
                juce::Path cross;
                const auto c = r.reduced (2.0f);
                cross.startNewSubPath (c.getTopLeft());
                cross.lineTo (c.getBottomRight());
                cross.startNewSubPath (c.getTopRight());
                cross.lineTo (c.getBottomLeft());
                g.strokePath (cross, juce::PathStrokeType (1.8f));
                return;
            }
            default:
            {
                // The upper line runs to the right and the lower one to the left. Only the lines
                // are stroked here; their heads go into path and are filled after the switch.
                juce::Path arrows;
                arrows.startNewSubPath (r.getX(), r.getCentreY() - 2.0f);
                arrows.lineTo (r.getRight(), r.getCentreY() - 2.0f);
                arrows.startNewSubPath (r.getRight(), r.getCentreY() + 2.0f);
                arrows.lineTo (r.getX(), r.getCentreY() + 2.0f);
                g.strokePath (arrows, juce::PathStrokeType (1.8f));
                path.addTriangle (r.getRight() - 3.0f, r.getCentreY() - 5.0f, r.getRight(), r.getCentreY() - 2.0f,
                                  r.getRight() - 3.0f, r.getCentreY() + 1.0f);
                path.addTriangle (r.getX() + 3.0f, r.getCentreY() - 1.0f, r.getX(), r.getCentreY() + 2.0f,
                                  r.getX() + 3.0f, r.getCentreY() + 5.0f);
                break;
            }
        }
        g.fillPath (path);
    }

private:
    const int icon;
    bool active = false;
};

// The window's content. Sizes flow both ways here: a resized window lays out the editor, and an
// editor that resizes itself makes the holder follow. layingOut keeps the first from setting off
// the second.
class EditorHolder final : public juce::Component, private juce::Timer, private juce::ComponentListener
{
public:
    EditorHolder (EditAraHost::Impl& h, juce::AudioProcessorEditor* pluginEditor)
        : host (h), editor (pluginEditor), createdMs (juce::Time::getMillisecondCounter())
    {
        saved = readSavedBounds (host.editorStateFile, host.name, host.editorStateLog);
        setLabel (title, "Vexmora  EDIT", textColour, juce::Font (12.0f, juce::Font::bold), juce::Justification::centredLeft,
                  "Vexmora EDIT host controls. The ARA editor begins below this strip.");
        setLabel (section, "HOST TRANSPORT", accent, juce::Font (10.5f, juce::Font::bold), juce::Justification::centredLeft, {});
        setLabel (liveState, "ABLETON STOPPED", textColour, juce::Font (10.5f, juce::Font::bold), juce::Justification::centredLeft, {});
        setLabel (separator, "ARA EDITOR BELOW", juce::Colour (0xffa0a0a0), juce::Font (10.5f), juce::Justification::centredRight,
                  "Third-party ARA editor controls begin below this separator.");

        buttons.add (new TransportIconButton (0, "Play or pause Ableton", "EDIT host: play or pause Ableton. The selected editor position is honoured."));
        buttons.add (new TransportIconButton (1, "Stop Ableton", "EDIT host: stop Ableton playback."));
        buttons.add (new TransportIconButton (2, "Move Ableton to clip start", "EDIT host: move Ableton to the start of this edited clip."));
        buttons.add (new TransportIconButton (3, "Toggle Ableton Arrangement Loop", "EDIT host: turn Ableton's Arrangement Loop on or off."));
        // Reads the host's flag at the moment of the click; the state shown on the button may lag
        // behind it by a timer tick.
        buttons[0]->onClick = [this] { send (host.livePlaying.load() ? EditAraHost::TransportRequest::stopPlayback
                                                                     : EditAraHost::TransportRequest::startPlayback,
                                             0.0); };
        buttons[1]->onClick = [this] { send (EditAraHost::TransportRequest::stopPlayback, 0.0); };
        buttons[2]->onClick = [this] { send (EditAraHost::TransportRequest::setPosition, 0.0); };
        // The button is updated at once from the host's flag instead of waiting for the next tick.
        buttons[3]->onClick = [this] {
            host.toggleLoopFromStrip();
            buttons[3]->setActive (host.loopOn.load());
        };
        for (auto* button : buttons)
            addAndMakeVisible (button);
        // The window's own close control, also where no window manager draws a title bar.
        closeButton.onClick = [this] {
            // Closing deletes this holder: not from inside its own button's click.
            juce::MessageManager::callAsync ([window = juce::Component::SafePointer<juce::DocumentWindow> (findParentComponentOfClass<juce::DocumentWindow>())] {
                if (window != nullptr)
                    window->closeButtonPressed();
            });
        };
        addAndMakeVisible (closeButton);

        if (editor != nullptr)
        {
            addAndMakeVisible (*editor);
            editor->addComponentListener (this);
        }
        // No display limit yet: the holder is not in a window, so it has no screen position from
        // which to find its display.
        fitToEditor (false);
        // Run once by hand so that the strip is right before the first tick. firstTick makes it
        // write the state even when both flags are false and so equal the shown ones.
        timerCallback();
        startTimerHz (10);
    }

    ~EditorHolder() override
    {
        // The timer and the listener go first, so that neither can call into the holder while the
        // editor is being destroyed.
        stopTimer();
        if (editor != nullptr)
        {
            editor->removeComponentListener (this);
            // The editor's own destructor tells the plug-in instance that it is gone.
            editor.reset();
        }
    }

    const SavedBounds& savedBounds() const { return saved; }
    // The counter wraps after about 49 days; the unsigned subtraction still gives the right age
    // across the wrap.
    juce::uint32 ageMs() const { return juce::Time::getMillisecondCounter() - createdMs; }
    std::function<void()> onSavedBoundsWanted;

    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colour (0xff1e1e1e));
        g.setColour (juce::Colour (0xff252525));
        g.fillRect (0, 0, getWidth(), stripHeight);
        g.setColour (accent);
        g.fillRect (0, 0, 3, stripHeight);
        g.setColour (hairline);
        g.fillRect (0, stripHeight - 1, getWidth(), 1);
        // The two dividers repeat sums from resized: 10 + 26 + 112 = 148, and 148 + 14 + 104 + 8 +
        // 132 + 14 = 420, where 132 is four buttons of 30 and three gaps of 4. A width changed
        // there must be changed here too, or the lines no longer stand between the groups.
        g.fillRect (148, 10, 1, 22);
        g.fillRect (420, 10, 1, 22);
        core::drawBrandMark (g, { 13.0f, 12.0f, 18.0f, 18.0f }, accent);
    }

    void resized() override
    {
        // Setting the editor's bounds calls componentMovedOrResized before it returns. Without
        // this flag the holder would take its own layout for a wish of the editor and resize
        // itself again.
        const juce::ScopedValueSetter<bool> laying (layingOut, true);
        const auto strip = juce::jmin (getHeight(), stripHeight);
        if (editor != nullptr)
            editor->setBounds (0, strip, getWidth(), juce::jmax (0, getHeight() - strip));
        int left = juce::jmax (0, getWidth() - 20);
        int x = 10;
        const int y = 7, h = juce::jmax (0, strip - 14);
        // Hands out slices from left to right. When the room runs out a slice shrinks, down to
        // zero width, so that in a narrow window the last controls vanish instead of overlapping
        // or passing the right margin.
        auto take = [&] (int wanted) {
            const auto w = juce::jmin (wanted, left);
            const auto at = x;
            x += w;
            left -= w;
            return juce::Rectangle<int> (at, y, w, h);
        };
        take (26); // the logo's slot
        title.setBounds (take (112));
        take (14);
        section.setBounds (take (104));
        take (8);
        for (int i = 0; i < buttons.size(); ++i)
        {
            buttons[i]->setBounds (take (30));
            if (i < buttons.size() - 1)
                take (4);
        }
        take (14);
        liveState.setBounds (take (128));
        take (12);
        // The separator's words only where they fit whole.
        separator.setBounds (take (juce::jmax (0, left - 42)));
        // The 42 held back are the gap of 12 and the close button's 30. At a width of 640, 70 are
        // left here and the separator gets 28, so it is hidden; it appears from a width of 722.
        separator.setVisible (separator.getWidth() >= 110);
        take (12);
        closeButton.setBounds (take (30));
    }

    // The holder's size for the editor: at least 640 wide and 442 high.
    void fitToEditor (bool limitToDisplay)
    {
        if (editor == nullptr)
        {
            setSize (640, 442);
            return;
        }
        // An editor of 300 by 400 gives 640 by 442, and one of 800 by 600 gives 800 by 642: the
        // strip's 42 are added to the editor's height.
        auto width = editor->getWidth() <= 640 ? 640 : editor->getWidth();
        auto height = editor->getHeight() <= 400 ? 442 : editor->getHeight() + stripHeight;
        // Leaves a margin for the window's frame: a user area of 1920 by 1040 limits the content
        // to 1880 by 960.
        if (limitToDisplay)
            if (auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (getScreenBounds()))
            {
                width = juce::jmin (width, display->userArea.getWidth() - 40);
                height = juce::jmin (height, display->userArea.getHeight() - 80);
            }
        // setSize does nothing when the size is unchanged, yet the editor may have just changed
        // its own bounds, so the layout is run directly to put it back in its place.
        if (width == getWidth() && height == getHeight())
            resized();
        else
            setSize (width, height);
    }

private:
    void setLabel (juce::Label& label, const juce::String& text, juce::Colour colour, juce::Font font,
                   juce::Justification justification, const juce::String& tooltip)
    {
        label.setText (text, juce::dontSendNotification);
        label.setColour (juce::Label::textColourId, colour);
        label.setFont (font);
        label.setJustificationType (justification);
        label.setTooltip (tooltip);
        // A label with a tooltip must receive the mouse to show it; one without lets the mouse
        // through to the strip.
        label.setInterceptsMouseClicks (! tooltip.isEmpty(), false);
        addAndMakeVisible (label);
    }

    void send (EditAraHost::TransportRequest request, double value)
    {
        // Calls a copy, so the function stays alive even if the host's callback is replaced during
        // the call. An unset callback makes the click do nothing.
        if (auto callback = host.shortTransportCallback)
            callback (request, value);
    }

    void componentMovedOrResized (juce::Component&, bool, bool wasResized) override
    {
        // Ignores plain moves and the holder's own layout; what remains is the editor asking for
        // another size.
        if (! wasResized || layingOut)
            return;
        fitToEditor (true);
        // Many editors resize themselves shortly after opening, which would undo the saved place,
        // so it is applied again while the window is young. Later the editor's wish stands.
        if ((int) ageMs() < host.windowTimings.settleMs && onSavedBoundsWanted)
            onSavedBoundsWanted();
        // The first such resize starts the countdown to the selection message. Later ones do not
        // restart it, so an editor that keeps resizing cannot put it off.
        if (! selectionDone && ! selectionPending)
        {
            selectionPending = true;
            selectionRequestedMs = juce::Time::getMillisecondCounter();
        }
    }

    void timerCallback() override
    {
        const bool playing = host.livePlaying.load(), loop = host.loopOn.load();
        if (playing != shownPlaying || loop != shownLoop || firstTick)
        {
            firstTick = false;
            shownPlaying = playing;
            shownLoop = loop;
            buttons[0]->setActive (playing);
            buttons[3]->setActive (loop);
            liveState.setText (playing ? "ABLETON PLAYING" : "ABLETON STOPPED", juce::dontSendNotification);
            repaint();
        }
        // Sent at most once per holder. The timer ticks each 100 ms, so the message can come about
        // that much later than the delay asks.
        if (selectionPending && (int) (juce::Time::getMillisecondCounter() - selectionRequestedMs) >= host.windowTimings.selectionDelayMs)
        {
            selectionPending = false;
            selectionDone = true;
            host.tellEditorViewSelection();
        }
    }

    EditAraHost::Impl& host;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::OwnedArray<TransportIconButton> buttons;
    TransportIconButton closeButton { 4, "Close editor window", "Closes this editor window, as its title bar's close button does." };
    juce::Label title, section, liveState, separator;
    SavedBounds saved;
    const juce::uint32 createdMs;
    bool layingOut = false, shownPlaying = false, shownLoop = false, firstTick = true;
    bool selectionPending = false, selectionDone = false;
    juce::uint32 selectionRequestedMs = 0;
};

class EditorWindow final : public juce::DocumentWindow
{
public:
    EditorWindow (EditAraHost::Impl& h, juce::AudioProcessorEditor* editor)
        : juce::DocumentWindow (h.name + juce::String (juce::CharPointer_UTF8 (" \xe2\x80\x94 Vexmora EDIT")),
                                juce::Colours::black, juce::DocumentWindow::closeButton),
          host (h), createdMs (juce::Time::getMillisecondCounter())
    {
        setUsingNativeTitleBar (true);
        auto* holder = new EditorHolder (host, editor);
        // Set after the holder's constructor has run, so nothing asks for the saved bounds before
        // the window can apply them.
        holder->onSavedBoundsWanted = [this] { applySavedBounds(); };
        // The window takes ownership of the holder and, through the true, its size as well, which
        // is the size centred below.
        setContentOwned (holder, true);
        setResizable (true, true);
        centreWithSize (getWidth(), getHeight());
        setVisible (true);
        // Comes after the centring, so that the centred place remains when there is no usable
        // saved one, and after setVisible, when the native frame's size may already be known.
        applySavedBounds();
    }

    // A minimised window is not saved either, as its bounds are not a place to open at again.
    ~EditorWindow() override
    {
        // A window closed before it settled keeps whatever bounds were saved before.
        if (! isMinimised() && (int) (juce::Time::getMillisecondCounter() - createdMs) >= host.windowTimings.settleMs)
            saveBounds (host.editorStateFile, host.name, getBounds());
        // Destroys the holder while this object is still whole, because the holder's callback
        // captures this window. Left to the base class, it would happen after the window's own
        // members are gone.
        clearContentComponent();
    }

    void closeButtonPressed() override
    {
        // Both are fetched to the stack first: the reset below destroys this object, and host and
        // its callback are still needed after it.
        auto& h = host;
        auto callback = h.editorWindowCallback;
        {
            // Held only while the window is removed, and only if the host has a lock. The callback
            // runs after its release, so it may take the same lock itself.
            std::unique_lock<platform::RealtimeMutex> lock;
            if (h.hostLock != nullptr)
                lock = std::unique_lock<platform::RealtimeMutex> (*h.hostLock);
            // Destroys this window: nothing of it may be touched after this line.
            h.window.reset();
        }
        if (callback)
            callback (false);
    }

private:
    void applySavedBounds()
    {
        auto* holder = dynamic_cast<EditorHolder*> (getContentComponent());
        if (holder == nullptr || ! holder->savedBounds().valid)
            return;
        // Reached again for each early resize of the editor, not just once at opening; the saved
        // area is not changed by that.
        const auto area = holder->savedBounds().area;
        // The bounds are the content's: with the native title bar and frame around it the window
        // must still fit, or it would open with its title bar out of the user's reach.
        juce::BorderSize<int> frame;
        if (auto* peer = getPeer())
            if (const auto known = peer->getFrameSizeIfPresent())
                frame = *known;
        // The framed window must lie wholly within one display. With a title bar of 30, an area
        // saved at y 0 on a display that begins at 0 would reach up to -30 and is not applied. A
        // place on a display that is no longer connected fails the same way, and the window stays
        // where it is.
        for (auto& display : juce::Desktop::getInstance().getDisplays().displays)
            if (display.userArea.contains (frame.addedTo (area)))
            {
                setBounds (area);
                return;
            }
    }

    EditAraHost::Impl& host;
    const juce::uint32 createdMs;
};
} // namespace

// Gives the window out as a plain component, so that callers do not depend on the class, which is
// local to this source.
std::unique_ptr<juce::Component> createEditorWindow (EditAraHost::Impl& host, juce::AudioProcessorEditor* editor)
{
    return std::make_unique<EditorWindow> (host, editor);
}

void raiseEditorWindow (juce::Component& window)
{
    // Restored before it is shown and raised, since a minimised window brought to the front would
    // still not be visible. Components of another kind skip this step.
    if (auto* document = dynamic_cast<juce::DocumentWindow*> (&window))
        document->setMinimised (false);
    window.setVisible (true);
    if (auto* peer = window.getPeer())
        platform::bringWindowToFront (peer->getNativeHandle());
    // The true asks for keyboard focus as well. The platform call before it needs a native handle,
    // so it is left out for a component without a peer.
    window.toFront (true);
}
} // namespace vexmora::edit
