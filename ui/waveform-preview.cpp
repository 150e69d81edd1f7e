/*
 * Draws an audio clip's minimum and maximum lists as one filled shape, or a dashed frame with a
 * status line in its place. The setters replace the stored state and ask for a repaint; paint then
 * decides from the state, the validity flag and the number of value pairs, so loaded data without
 * pairs falls back to the dashed frame. Setting a status also drops the waveform held before.
 */
#include "ui/waveform-preview.h"

#include "platform/thread-check.h"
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
    // An overview that is not valid becomes the error state here, so the caller need not check it
    // first.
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
    // The lists are read in pairs, so the shorter one sets the count.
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
        // Scales the loudest value to 0.9 of half the height: a peak of 0.5 gives a scale of 1.8.
        // The floor of 0.08 keeps near silence small; a peak of 0.01 is drawn at 0.01 * 11.25,
        // about 0.11 of the half height.
        float peak = 0.08f;
        for (size_t i = 0; i < n; ++i)
            peak = juce::jmax (peak, std::abs (minimums[i]), std::abs (maximums[i]));
        const float scale = 0.9f / peak, half = q / 2.0f;
        const float step = n <= 1 ? plotWidth : plotWidth / (float) n;
        juce::Path wave;
        wave.startNewSubPath (x0, centre);
        // The outline runs right along the maximums and back along the minimums; the limits keep
        // each side on its own half of the centre line.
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
} // namespace vexmora::ui
