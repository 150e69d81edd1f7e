#include "ui/clip-row.h"

#include "platform/thread-check.h"
#include "ui/models/display-text.h"
#include "ui/page-scaffold.h"
#include "ui/theme.h"

namespace vexmora::ui
{
void WaveformPreview::setWaveform (storage::WaveformOverview overview)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    minimums = std::move (overview.minimums);
    maximums = std::move (overview.maximums);
    duration = overview.durationSeconds;
    sampleRate = overview.sampleRate;
    channels = overview.channels;
    valid = overview.valid;
    state = valid ? loaded : error;
    statusText = valid ? juce::String() : juce::String ("Audio could not be read");
    repaint();
}

void WaveformPreview::setStatus (int newState, const juce::String& text)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    minimums.clear();
    maximums.clear();
    duration = sampleRate = 0.0;
    channels = 0;
    valid = false;
    state = newState;
    statusText = text;
    repaint();
}

void WaveformPreview::clear()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    setStatus (empty, {});
}

void WaveformPreview::setAccent (bool shouldAccent)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (accent != shouldAccent)
    {
        accent = shouldAccent;
        repaint();
    }
}

void WaveformPreview::paint (juce::Graphics& g)
{
    const auto& p = currentPalette();
    const auto b = getLocalBounds().toFloat();
    g.setColour (p.insetBackground);
    g.fillRoundedRectangle (b, 2.0f);
    const size_t n = juce::jmin (minimums.size(), maximums.size());
    const bool drawWave = state == loaded && valid && n > 0;
    if (drawWave)
    {
        g.setColour (p.hairline);
        g.drawRoundedRectangle (b.reduced (0.5f), 2.0f, 1.0f);
    }
    else
    {
        juce::Path outline, dashed;
        outline.addRoundedRectangle (b.reduced (0.5f), 2.0f);
        const float dashes[] = { 4.0f, 3.0f };
        juce::PathStrokeType (1.0f).createDashedStroke (dashed, outline, dashes, 2);
        g.setColour (p.outline);
        g.fillPath (dashed);
    }
    const float x0 = b.getX() + 12.0f, plotWidth = juce::jmax (0.0f, b.getWidth() - 24.0f);
    const float q = juce::jmax (0.0f, b.getHeight() - 2.0f), centre = b.getY() + 1.0f + q / 2.0f;
    if (plotWidth <= 1.0f || q <= 1.0f)
        return;
    if (drawWave)
    {
        float peak = 0.08f;
        for (size_t i = 0; i < n; ++i)
            peak = juce::jmax (peak, std::abs (minimums[i]), std::abs (maximums[i]));
        const float scale = 0.9f / peak, half = q / 2.0f;
        const float step = n <= 1 ? plotWidth : plotWidth / (float) n;
        juce::Path wave;
        wave.startNewSubPath (x0, centre);
        for (size_t i = 0; i < n; ++i)
            wave.lineTo (x0 + (float) i * step, centre - juce::jlimit (0.0f, half, scale * maximums[i] * half));
        wave.lineTo (x0 + plotWidth, centre);
        for (size_t i = n; i-- > 0;)
            wave.lineTo (x0 + (float) i * step, centre - juce::jlimit (-half, 0.0f, scale * minimums[i] * half));
        wave.closeSubPath();
        g.setColour (accent ? p.waveformAccent : p.waveformMuted);
        g.fillPath (wave);
        return;
    }
    if (statusText.isEmpty())
    {
        g.setColour (p.outline);
        g.fillRect (x0, centre - 0.5f, plotWidth, 1.0f);
        return;
    }
    g.setFont (bodyFont());
    g.setColour (state == error ? p.errorText : p.textSecondary);
    g.drawText (statusText, juce::Rectangle<float> (x0, b.getY() + 1.0f, plotWidth, q).toNearestInt(),
                juce::Justification::centred, true);
}

//==============================================================================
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
    waveform.setStatus (newState == busy ? WaveformPreview::busy : WaveformPreview::error, {});
    setTooltip (text);
    update();
}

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
    return (int) std::ceil (emphasisFont().getHeight()) + 98;
}

void ClipRow::restyle()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    update();
}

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
    const int laneWidth = juce::jmin (w, (int) std::ceil (widest) + lane.getBorderSize().getLeftAndRight() + 2);
    auto top = juce::Rectangle<int> (inner.getX(), inner.getY(), w, line);
    lane.setBounds (top.removeFromLeft (laneWidth));
    top.removeFromLeft (juce::jmin (12, top.getWidth()));
    if (length.isVisible())
    {
        const int lw = juce::jmin (top.getWidth(), labelTextWidth (length));
        length.setBounds (top.removeFromRight (lw));
        top.removeFromRight (juce::jmin (12, top.getWidth()));
    }
    name.setBounds (top);
    const int previewTop = inner.getY() + line + 12;
    waveform.setBounds (inner.getX(), previewTop, w, juce::jmax (0, juce::jmin (52, inner.getBottom() - previewTop)));
}
} // namespace vexmora::ui
