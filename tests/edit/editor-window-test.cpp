// The EDIT editor window on the in-process fake editor (a plain component the test resizes as
// the plug-in would): its size follows the editor within the display, its bounds are remembered
// per editor once it has settled, saved bounds come back when the editor resizes early, and the
// editor view is told the selection once more after a resize.

#include "edit-test-support.h"

#include "edit/edit-ara-host.h"
#include "standins/ara-document/ara-fake-backend.h"
#include "support/audio-file-fixtures.h"
#include "support/message-loop.h"

#include <sys/stat.h>

namespace vexmora
{
namespace
{
// This one name is passed to loadPlugin, begins the window title that window() looks for, and is
// the key of the editor's entry in the bounds file, so the three stay in step.
const juce::String editorName = "Fake ARA Plug-in";

// Loads the fake plug-in and opens a session on it, but leaves the window closed: each test first
// sets its timings and its bounds file, then calls openEditor().
struct WindowFixture
{
    test::TempFolder temp;
    // Initialised from temp, so it must stay declared after it. The file does not exist until a
    // test or the host writes it.
    juce::File state = temp / "edit-editor-window.json";
    platform::ara::FakeBackend* backend = nullptr;
    std::unique_ptr<edit::EditAraHost> host;
    // One entry for each callback from the host, true for opened and false for closed, so that
    // tests can check the order and that nothing is reported twice.
    std::vector<bool> windowCalls;
    juce::StringArray logged;

    explicit WindowFixture (int editorWidth = 600, int editorHeight = 320)
    {
        const auto clip = temp / "clip.wav";
        test::writeWav (clip, juce::AudioBuffer<float> (2, 4800), 48000.0, 32);
        const auto module = temp / "FakeAraPlugin.so";
        // The text is only a placeholder: the fake backend gets this path as its identifier, and
        // loadPlugin below is given the same file.
        module.replaceWithText ("module");
        platform::ara::FakePluginOptions options;
        options.fileOrIdentifier = module.getFullPathName();
        options.editorWidth = editorWidth;
        options.editorHeight = editorHeight;
        auto fake = std::make_unique<platform::ara::FakeBackend> (options);
        // The pointer is taken before the move below hands the fake to the host; the fixture does
        // not own it.
        backend = fake.get();
        host = std::make_unique<edit::EditAraHost> (std::move (fake));
        host->setEditorStateFile (state, [this] (const juce::String& line) { logged.add (line); });
        host->setEditorWindowCallback ([this] (bool open) { windowCalls.push_back (open); });
        // EXPECT, because ASSERT cannot be used in a constructor. A failure here is recorded and
        // the test body still runs.
        EXPECT_TRUE (host->loadPlugin (module, 48000.0, editorName)) << host->lastError();
        EXPECT_TRUE (host->openSession ({ clip, 0, 4800, 48000.0, 2, 120.0, 4, 4 })) << host->lastError();
    }

    // Milliseconds until the window counts as settled, then milliseconds from an editor resize to
    // the repeated selection. Tests pass 60000 for "not during this test" and 0 for "at once", and
    // may change both while the window is open.
    void timings (int settleMs, int selectionDelayMs) { host->setEditorWindowTimings ({ settleMs, selectionDelayMs }); }

    // Searches the desktop's top-level windows by title instead of asking the host, so a null
    // result shows that the window is really gone. The dash in the title is given as UTF-8 bytes,
    // which need CharPointer_UTF8 because juce::String takes a plain literal as ASCII.
    static juce::DocumentWindow* window()
    {
        for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
            if (auto* w = dynamic_cast<juce::DocumentWindow*> (juce::TopLevelWindow::getTopLevelWindow (i));
                w != nullptr && w->getName() == editorName + juce::String (juce::CharPointer_UTF8 (" \xe2\x80\x94 Vexmora EDIT")))
                return w;
        return nullptr;
    }
    static juce::Component* holder() { return window() != nullptr ? window()->getContentComponent() : nullptr; }
    // The strip's controls are children of the same holder, so the cast picks out the plug-in's
    // editor. Null while no window is open.
    static juce::Component* editor()
    {
        if (auto* content = holder())
            for (auto* child : content->getChildren())
                if (auto* e = dynamic_cast<juce::AudioProcessorEditor*> (child))
                    return e;
        return nullptr;
    }

    // Writes the JSON by hand on a single line, with a second editor's entry beside the fake's. A
    // save by the host then shows both in the changed layout and in whether the other entry
    // survived.
    void writeSaved (juce::Rectangle<int> area)
    {
        test::writeText (state, R"({"editors": {"Other Editor": {"x": 1, "y": 2, "width": 640, "height": 480}, ")"
                                    + editorName + "\": {\"x\": " + juce::String (area.getX()) + ", \"y\": "
                                    + juce::String (area.getY()) + ", \"width\": " + juce::String (area.getWidth())
                                    + ", \"height\": " + juce::String (area.getHeight()) + "}}, \"version\": 1}");
    }
};

// The primary display without the parts that the system's bars take up. Tests use it both as the
// limit for sizes and as the place where a centred window belongs.
juce::Rectangle<int> userArea()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
}

TEST (EditEditorWindow, HolderFollowsTheEditorAndALaterResizeStaysWithinTheDisplay)
{
    struct Case
    {
        int width, height, holderWidth, holderHeight;
    };
    // The holder is at least 640 wide, and the editor's part at least 400 high plus the 42 of the
    // strip: 500 x 300 gives 640 x 442. From there it follows exactly, so 641 x 401 gives 641 x
    // 443.
    for (const auto c : { Case { 500, 300, 640, 442 }, Case { 1200, 800, 1200, 842 }, Case { 640, 400, 640, 442 },
                          Case { 641, 401, 641, 443 } })
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height));
        WindowFixture f (c.width, c.height);
        f.timings (0, 60000);
        ASSERT_TRUE (f.host->openEditor()) << f.host->lastError();
        ASSERT_NE (f.holder(), nullptr);
        EXPECT_EQ (f.holder()->getWidth(), c.holderWidth);
        EXPECT_EQ (f.holder()->getHeight(), c.holderHeight);
        // The editor below the 42-pixel strip.
        ASSERT_NE (f.editor(), nullptr);
        EXPECT_EQ (f.editor()->getY(), 42);

        // The editor grows itself past the display: the holder stops 40 and 80 pixels short.
        f.editor()->setSize (5000, 4000);
        // A user area of 1920 x 1040, for example, limits the holder to 1880 x 960. The size asked
        // for above must exceed these limits for the two checks to hold.
        const auto area = userArea();
        EXPECT_EQ (f.holder()->getWidth(), area.getWidth() - 40);
        EXPECT_EQ (f.holder()->getHeight(), area.getHeight() - 80);
        f.host->closeEditor();
    }
}

TEST (EditEditorWindow, TheStripIsPaintedAboveTheEditor)
{
    WindowFixture f;
    ASSERT_TRUE (f.host->openEditor()) << f.host->lastError();
    ASSERT_NE (f.holder(), nullptr);
    // At scale 1.0 a pixel of the image is one unit of the holder, so the points below are plain
    // holder coordinates.
    const auto image = f.holder()->createComponentSnapshot (f.holder()->getLocalBounds(), true, 1.0f);
    struct Point
    {
        const char* what;
        int x, y;
        juce::uint32 argb;
    };
    // The default editor makes a holder of 640 x 442, so row 41 is the strip's last and row 441
    // the holder's last. The editor asks for only 320 rows, which would end at row 361, yet its
    // colour is expected down to row 441. Colours are compared exactly, so the points must keep
    // clear of text and blended edges.
    for (const auto& p : { Point { "accent bar", 1, 20, 0xff02d2c0 }, Point { "strip", 5, 2, 0xff252525 },
                           Point { "bottom line", 300, 41, 0xff303030 }, Point { "first divider", 148, 15, 0xff303030 },
                           Point { "second divider", 420, 11, 0xff303030 }, Point { "play button", 289, 12, 0xff303030 },
                           Point { "editor below", 300, 200, 0xff304050 }, Point { "editor's last row", 300, 441, 0xff304050 } })
        EXPECT_EQ (image.getPixelAt (p.x, p.y).getARGB(), p.argb) << p.what;
    f.host->closeEditor();
}

TEST (EditEditorWindow, BoundsAreSavedPerEditorOnlyOnceTheWindowHasSettled)
{
    struct Case
    {
        const char* what;
        bool priorFile;
        int settleMs;
        juce::Rectangle<int> moved;
        bool byCloseButton, written;
    };
    // The cases set a settle time that has passed or not, a file that exists or not, and both ways
    // of closing. The widths and heights "too small to keep" lie below the 320 x 240 that the
    // saved-bounds test counts as the least.
    const Case cases[] = {
        { "closed before settling", true, 60000, { 40, 50, 700, 500 }, false, false },
        { "settled, other editors kept", true, 0, { 40, 50, 700, 500 }, false, true },
        { "settled, first file", false, 0, { 40, 50, 700, 500 }, false, true },
        { "settled, by the close button", true, 0, { 60, 70, 720, 520 }, true, true },
        { "too narrow to keep", true, 0, { 40, 50, 300, 600 }, false, false },
        { "too low to keep", true, 0, { 40, 50, 700, 200 }, false, false },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        WindowFixture f;
        f.timings (c.settleMs, 60000);
        if (c.priorFile)
            f.writeSaved ({ 5, 6, 900, 700 });
        // An empty string stands for "no file". Comparing the whole text later also catches a
        // rewrite with the same values, since writeSaved's single line differs from the layout the
        // host saves.
        const auto before = f.state.existsAsFile() ? f.state.loadFileAsString() : juce::String();
        ASSERT_TRUE (f.host->openEditor()) << f.host->lastError();
        ASSERT_NE (f.window(), nullptr);
        f.window()->setBounds (c.moved);
        // Fatal, because the saved entry is compared with these bounds below; a window that never
        // took them would make that comparison meaningless.
        ASSERT_EQ (f.window()->getBounds(), c.moved);
        if (c.byCloseButton)
            f.window()->closeButtonPressed();
        else
            f.host->closeEditor();
        // No messages are pumped in between, so both ways of closing must remove the window before
        // they return.
        EXPECT_EQ (f.window(), nullptr);
        EXPECT_EQ (f.windowCalls, (std::vector<bool> { true, false }));

        if (! c.written)
        {
            EXPECT_EQ (f.state.existsAsFile() ? f.state.loadFileAsString() : juce::String(), before);
            continue;
        }
        const auto text = f.state.loadFileAsString();
        EXPECT_TRUE (text.contains ("\r\n")) << text; // multi-line, CR LF
        // With the carriage returns gone, two line feeds in a row would mean a blank line.
        EXPECT_FALSE (text.removeCharacters ("\r").contains ("\n\n"));
        const auto root = juce::JSON::parse (text);
        EXPECT_EQ ((int) root["version"], 1);
        const auto entry = root["editors"][juce::Identifier (editorName)];
        EXPECT_EQ (juce::Rectangle<int> ((int) entry["x"], (int) entry["y"], (int) entry["width"], (int) entry["height"]),
                   c.moved);
        EXPECT_EQ (root["editors"]["Other Editor"].isObject(), c.priorFile);
        if (! c.priorFile)
        {
            // writeSaved already puts the editors before the version, so only a file made from
            // nothing shows the host's own order of keys.
            EXPECT_LT (text.indexOf ("\"editors\""), text.indexOf ("\"version\""));
        }
    }
}

// The window's native title bar and frame around its bounds (none on a display without a
// window manager).
juce::BorderSize<int> nativeFrame()
{
    // The frame is known only once a window has a native peer, so one is opened just to measure
    // it. It is closed again before returning, because window() would otherwise find it in place
    // of a later fixture's window.
    WindowFixture f;
    EXPECT_TRUE (f.host->openEditor()) << f.host->lastError();
    // Starts with zero on all sides and stays so when there is no peer or the peer does not know
    // its frame.
    juce::BorderSize<int> frame;
    if (auto* peer = f.window() != nullptr ? f.window()->getPeer() : nullptr)
        if (const auto known = peer->getFrameSizeIfPresent())
            frame = *known;
    f.host->closeEditor();
    return frame;
}

TEST (EditEditorWindow, SavedBoundsAreTakenOnlyWhenWhollyInsideADisplay)
{
    const auto area = userArea();
    const auto frame = nativeFrame();
    const auto withinFrame = frame.subtractedFrom (area);
    // Saved bounds below 320 x 240 are not expected to be taken, so on a very small display even
    // the bounds that fill it exactly are refused.
    const bool roomy = withinFrame.getWidth() >= 320 && withinFrame.getHeight() >= 240;
    struct Case
    {
        const char* what;
        juce::Rectangle<int> saved;
        bool taken;
    };
    // The title bar case places the frame's top one pixel above the area: with a 30-pixel title
    // bar the content starts at 29 and the bar at -1. Without a frame the content itself starts at
    // -1, so the case holds either way. The cases past the right and bottom edges each reach 300
    // pixels too far.
    const Case cases[] = {
        { "inside", { area.getX() + 20, area.getY() + 30, 500, 400 }, true },
        // The bounds are the window's content: its title bar and frame must fit as well.
        { "filling the display", area, frame.isEmpty() && roomy },
        { "filling the display with its frame", withinFrame, roomy },
        { "its title bar above the top", { area.getX() + 20, area.getY() + frame.getTop() - 1, 500, 400 }, false },
        { "past the right edge", { area.getRight() - 200, area.getY() + 30, 500, 400 }, false },
        { "past the bottom edge", { area.getX() + 20, area.getBottom() - 100, 500, 400 }, false },
        { "above the top", { area.getX() + 20, area.getY() - 10, 500, 400 }, false },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        WindowFixture f;
        f.timings (60000, 60000);
        f.writeSaved (c.saved);
        ASSERT_TRUE (f.host->openEditor()) << f.host->lastError();
        ASSERT_NE (f.window(), nullptr);
        // A refused entry is checked by the window's centre alone, since its size then comes from
        // the editor and not from the file.
        if (c.taken)
            EXPECT_EQ (f.window()->getBounds(), c.saved) << f.window()->getBounds().toString();
        else
            EXPECT_EQ (f.window()->getBounds().getCentre(), area.getCentre()) << f.window()->getBounds().toString();
        f.host->closeEditor(); // not settled: the file stays
    }
}

// A bounds file nested a hundred thousand levels deep, a FIFO in its place, or one whose numbers
// no display has (their sums would overflow) is not taken: the window opens centred as without
// a file.
TEST (EditEditorWindow, ADamagedBoundsFileLeavesTheWindowCentred)
{
    // The numbers come in as text so that values no int can hold, and fractions, reach the file
    // unchanged.
    const auto bounds = [] (const char* x, const char* width) {
        return "{\"editors\": {\"" + editorName + "\": {\"x\": " + x + ", \"y\": 0, \"width\": " + width
               + ", \"height\": 480}}, \"version\": 1}";
    };
    struct Case
    {
        const char* what;
        juce::String text;
        const char* logged; // the line that names the file; none for a file read whole
    };
    // In the third case x and width each fit an int, but the right edge, 4294966000, does not. The
    // last three files are valid JSON, so their bounds are passed over without a log line.
    const Case cases[] = {
        { "FIFO", {}, "edit-editor-window.json is not a regular file, so the editor window opens at its usual place." },
        { "nested", juce::String::repeatedString ("[", 100000),
          "edit-editor-window.json is nested deeper than 64 levels, so the editor window opens at its usual place." },
        { "near the int maximum", bounds ("2147483000", "2147483000"), "" },
        { "beyond the int range", bounds ("1e300", "640"), "" },
        { "fractions", bounds ("10.5", "640.25"), "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The empty text marks the FIFO case. An ordinary open for reading would block on a FIFO
        // that has no writer, so the host has to look at the kind of file first.
        const bool fifo = c.text.isEmpty();
        WindowFixture f;
        f.timings (60000, 60000);
        // Where no FIFO can be made, this case is left out and the others still run.
        if (fifo && ! test::makeFifo (f.state))
            continue;
        if (! fifo)
            test::writeText (f.state, c.text);
        ASSERT_TRUE (f.host->openEditor()) << f.host->lastError();
        ASSERT_NE (f.window(), nullptr);
        EXPECT_EQ (f.window()->getBounds().getCentre(), userArea().getCentre()) << f.window()->getBounds().toString();
        // Joining the lines checks their number as well as their text: a second line would bring
        // in a "|".
        EXPECT_EQ (f.logged.joinIntoString ("|"), juce::String (c.logged));
        f.host->closeEditor();
    }
}

TEST (EditEditorWindow, SavedBoundsComeBackWhenTheEditorResizesBeforeTheWindowSettles)
{
    WindowFixture f;
    f.timings (60000, 60000);
    const juce::Rectangle<int> saved (userArea().getX() + 20, userArea().getY() + 30, 700, 500);
    f.writeSaved (saved);
    ASSERT_TRUE (f.host->openEditor()) << f.host->lastError();
    ASSERT_EQ (f.window()->getBounds(), saved);

    // The editor settles on its own size after opening: the saved bounds win while settling.
    f.editor()->setSize (900, 600);
    EXPECT_EQ (f.window()->getBounds(), saved);

    // Once settled, the window follows the editor.
    f.timings (0, 60000);
    f.editor()->setSize (800, 520);
    EXPECT_EQ (f.holder()->getWidth(), 800);
    // 520 for the editor and 42 for the strip; both sides are above the holder's least size, so
    // nothing is rounded up.
    EXPECT_EQ (f.holder()->getHeight(), 562);
    EXPECT_NE (f.window()->getBounds(), saved);
    f.host->closeEditor();
}

TEST (EditEditorWindow, AnEditorResizeTellsTheEditorViewTheSelectionOnceMoreAfterTheDelay)
{
    WindowFixture f;
    f.timings (0, 60000);
    ASSERT_TRUE (f.host->openEditor()) << f.host->lastError();
    // How many notices opening sends is left open; the checks below count from this number.
    const auto opened = f.backend->selectionNotices();
    EXPECT_GT (opened, 0); // opening tells the selection

    f.editor()->setSize (700, 500);
    // The condition is never true, so this simply runs the message loop for 250 ms.
    test::pumpUntil ([] { return false; }, 250); // the holder's timer runs, the delay has not passed
    EXPECT_EQ (f.backend->selectionNotices(), opened);

    // With no delay left, the notice still pending from the resize above falls due without another
    // resize.
    f.timings (0, 0);
    EXPECT_TRUE (test::pumpUntil ([&] { return f.backend->selectionNotices() > opened; }));
    EXPECT_EQ (f.backend->selectionNotices(), opened + 1);

    // Once per window: later resizes ask for nothing more.
    f.editor()->setSize (720, 520);
    test::pumpUntil ([] { return false; }, 250);
    EXPECT_EQ (f.backend->selectionNotices(), opened + 1);
    f.host->closeEditor();
}

TEST (EditEditorWindow, AnEditorWithoutResizesIsNotToldTheSelectionAgain)
{
    WindowFixture f;
    // With both times at zero a pending notice would arrive at once, so a quiet 250 ms shows that
    // opening alone does not ask for one.
    f.timings (0, 0);
    ASSERT_TRUE (f.host->openEditor()) << f.host->lastError();
    const auto opened = f.backend->selectionNotices();
    test::pumpUntil ([] { return false; }, 250);
    EXPECT_EQ (f.backend->selectionNotices(), opened);
    f.host->closeEditor();
}
// The strip's own close control closes the window as the title bar's does, also where no window
// manager draws a title bar.
TEST (EditEditorWindow, TheStripsCloseButtonClosesTheWindow)
{
    WindowFixture f;
    ASSERT_TRUE (f.host->openEditor()) << f.host->lastError();
    ASSERT_NE (f.holder(), nullptr);
    juce::Button* close = nullptr;
    // Found by its text among the holder's direct children, so the button may move within the
    // strip without breaking the test.
    for (auto* child : f.holder()->getChildren())
        if (auto* b = dynamic_cast<juce::Button*> (child); b != nullptr && b->getButtonText() == "Close editor window")
            close = b;
    ASSERT_NE (close, nullptr);
    EXPECT_TRUE (f.holder()->getLocalBounds().contains (close->getBounds()));
    // triggerClick posts the click as a message instead of acting at once, so the window goes only
    // when the loop below runs.
    close->triggerClick();
    EXPECT_TRUE (test::pumpUntil ([] { return WindowFixture::window() == nullptr; }));
    EXPECT_EQ (f.windowCalls, (std::vector<bool> { true, false }));
    // The host must know of the closing too, although closeEditor() was never called here.
    EXPECT_FALSE (f.host->isEditorOpen());
}
} // namespace
} // namespace vexmora
