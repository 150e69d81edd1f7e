#pragma once

#include "storage/waveform-overview.h"
#include "ui/ableton-look-and-feel.h"
#include "ui/helper-main-view.h"
#include "ui/question-dialog.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

// Every page and window of the program, filled from realistic models and rendered, with a
// check for text that does not fit its component and components outside their parent.
// Shared by the snapshot program and the snapshot test. Message thread only.
namespace vexmora::snapshots
{
struct Snapshot
{
    juce::String name; // file stem, e.g. "align-dark"
    juce::Image image;
    juce::StringArray problems; // one line per misfit found
};

// Switches the theme the way the system would (through the platform seam) and tells the
// look and feel.
void setTheme (ui::AbletonLookAndFeel& lookAndFeel, bool light);

// A waveform overview shaped like a sung phrase; variant varies it.
storage::WaveformOverview phraseWaveform (int variant);

// Fills the view the way the main window would: ALIGN with a Guide and eight Dubs, an EDIT
// session, discovery results with a failure, an update on offer and a long error.
void fillRealisticView (ui::HelperMainView& view);

// The program's two questions, with the texts they show ("Clear unfinished changes?", "Quit
// Vexmora?"); their choices do nothing.
std::vector<ui::Question> sampleQuestions();

// What does not fit in a component tree: visible text wider or taller than its component, and
// visible components that reach outside their parent.
juce::StringArray findLayoutProblems (juce::Component& root);

// Renders every page (the window's view and each page's whole scrolling content) and both
// windows in the current theme; names end with "-dark" or "-light".
std::vector<Snapshot> renderAll (bool light);
} // namespace vexmora::snapshots
