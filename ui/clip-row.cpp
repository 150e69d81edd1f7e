/*
 * Shows one clip as a line of lane, name and length above a waveform. The public setters record
 * the data and a state, and update derives the visible text, font and colours from them before
 * laying the row out again. Waveform data comes in separately through setWaveform and does not
 * change the state.
 */
#include "ui/clip-row.h"

#include "platform/thread-check.h"
#include "ui/models/display-text.h"
#include "ui/page-scaffold.h"
#include "ui/theme.h"

namespace vexmora::ui
{
ClipRow::ClipRow (const juce::String& laneTextToUse, const juce::String& emptyTextToUse)
    : laneText (laneTextToUse), emptyText (emptyTextToUse)
{
    styleLineLabel (lane, captionFont(), TextRole::tertiary);
    lane.setText (laneText.toUpperCase(), juce::dontSendNotification);
    styleEllipsizedLabel (name, emphasisFont(), TextRole::primary);
    styleLineLabel (length, bodyFont(), TextRole::secondary, juce::Justification::centredRight);
    // None of the labels takes the mouse: the row under it shows its own tooltip.
    name.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (lane);
    addAndMakeVisible (name);
    addChildComponent (length);
    addAndMakeVisible (waveform);
    // Puts the new row in its empty state, with the empty text in the name label.
    update();
}

void ClipRow::setBusy (const juce::String& text)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    setStatus (busy, text);
}

void ClipRow::setStatus (int newState, const juce::String& text)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    state = newState;
    statusText = text;
    // A state other than busy is shown as an error. The preview gets no text, because the name
    // label already carries the sentence.
    waveform.setStatus (newState == busy ? WaveformPreview::busy : WaveformPreview::error, {});
    setTooltip (text);
    update();
}

// Marks the row ready and drops an earlier status sentence. The title and description give screen
// readers the same text as the tooltip. The preview is left alone, so the caller supplies the
// waveform itself.
void ClipRow::setClip (const juce::String& clip, const juce::String& detail, double lengthSeconds)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    clipName = clip;
    clipDetail = detail;
    seconds = lengthSeconds;
    state = ready;
    statusText.clear();
    const auto display = clipRowDisplayText (clipName, clipDetail, statusText);
    setTooltip (display);
    setTitle (display);
    setDescription (display);
    update();
}

void ClipRow::clear()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    clipName.clear();
    clipDetail.clear();
    statusText.clear();
    seconds = 0.0;
    state = empty;
    waveform.clear();
    setTooltip ({});
    update();
}

void ClipRow::setError (const juce::String& text)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    setStatus (error, text);
}

void ClipRow::setWaveform (storage::WaveformOverview overview)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    waveform.setWaveform (std::move (overview));
}

void ClipRow::setAccent (bool accent)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    waveform.setAccent (accent);
}

int ClipRow::getPreferredHeight() const
{
    // The 98 matches resized: 32 for the margins, 2 extra for the text line, a gap of 12 and a
    // preview of 52. Change both together.
    return (int) std::ceil (emphasisFont().getHeight()) + 98;
}

void ClipRow::restyle()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    update();
}

// The single place where state becomes appearance. It also sets the roles and fonts again, which
// is why restyle needs nothing else.
void ClipRow::update()
{
    const auto text = state == ready ? clipRowDisplayText (clipName, clipDetail, statusText)
                                     : (state == empty ? emptyText : statusText);
    name.setText (text, juce::dontSendNotification);
    name.setTooltip (text);
    name.setFont (state == ready ? emphasisFont() : textFont());
    setTextRole (name, state == ready ? TextRole::primary : (state == error ? TextRole::error : TextRole::secondary));
    setTextRole (lane, TextRole::tertiary);
    setTextRole (length, TextRole::secondary);
    length.setText (state == ready ? formatClipLength (seconds) : juce::String(), juce::dontSendNotification);
    length.setVisible (state == ready);
    // The length label's text and visibility decide how much width the name has, so the layout
    // must follow them even when the row's size is unchanged.
    resized();
    repaint();
}

void ClipRow::resized()
{
    auto inner = getLocalBounds().reduced (16);
    const int w = juce::jmax (0, inner.getWidth());
    const int line = juce::jmin (inner.getHeight(), (int) std::ceil (emphasisFont().getHeight()) + 2);
    // Every row's name starts at the same x: the lane column fits the widest lane text
    // ("DUB 16" is wider than "GUIDE" in the caption font).
    const auto laneFont = lane.getFont();
    const float widest = juce::jmax (textWidth (laneFont, "GUIDE"), textWidth (laneFont, "DUB 16"), textWidth (laneFont, laneText.toUpperCase()));
    // Adds the label's own border to the text width so the text is not cut, and never exceeds the
    // row.
    const int laneWidth = juce::jmin (w, (int) std::ceil (widest) + lane.getBorderSize().getLeftAndRight() + 2);
    auto top = juce::Rectangle<int> (inner.getX(), inner.getY(), w, line);
    lane.setBounds (top.removeFromLeft (laneWidth));
    top.removeFromLeft (juce::jmin (12, top.getWidth()));
    // The length takes its width before the name does, so a long clip name is shortened and the
    // length stays readable. Gaps shrink to what is left in a narrow row.
    if (length.isVisible())
    {
        const int lw = juce::jmin (top.getWidth(), labelTextWidth (length));
        length.setBounds (top.removeFromRight (lw));
        top.removeFromRight (juce::jmin (12, top.getWidth()));
    }
    name.setBounds (top);
    const int previewTop = inner.getY() + line + 12;
    // The preview gets up to 52 pixels and shrinks to zero, never below, in a row too short for
    // it.
    waveform.setBounds (inner.getX(), previewTop, w, juce::jmax (0, juce::jmin (52, inner.getBottom() - previewTop)));
}
} // namespace vexmora::ui
