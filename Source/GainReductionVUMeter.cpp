/*
 * Draws a needle meter from a smoothed copy of the engine's gain reduction. updateBallistics()
 * reads the engine's atomic value and advances displayDb and glow; paint() only reads those two,
 * so extra repaints do not speed up the needle. Because the smoothing moves by a fixed share per
 * call, its speed depends on how often the owner calls it.
 */
#include "GainReductionVUMeter.h"

#include "Fonts.h"
#include "KestrunePalette.h"
#include "PluginProcessor.h"

#include <cmath>

GainReductionVUMeter::GainReductionVUMeter (KestruneAudioProcessor& processorToUse)
    : processor (processorToUse)
{
}

// Maps 0 dB to -1.05 radians, 12 dB to 0 (straight up) and 24 dB to +1.05.
float GainReductionVUMeter::angleForDb (float db) noexcept
{
    return -kScaleHalfAngle + 2.0f * kScaleHalfAngle * juce::jlimit (0.0f, 1.0f, db / kScaleMaxDb);
}

void GainReductionVUMeter::updateBallistics()
{
    const auto gr = processor.engine.gainReductionDb.load (std::memory_order_relaxed);
    // Closes a quarter of the gap per call: with a steady 8 dB the needle goes 0, 2, 3.5, 4.63.
    displayDb += (gr - displayDb) * kNeedleCoefficient;

    // The glow follows the needle rather than the raw reading, and is full from 7 dB up. At 2 dB
    // its target is 2 / 7 = 0.29. It rises faster than it falls, so the colour lingers after a
    // peak.
    const auto t = displayDb / kFullGlowDb;
    const auto target = t < 0.0f ? 0.0f : juce::jmin (t, 1.0f);
    const auto coefficient = target > glow ? kGlowRiseCoefficient : kGlowFallCoefficient;
    glow += (target - glow) * coefficient;
}

void GainReductionVUMeter::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    // Fits the dial under a title band of height m, with the pivot near the bottom. At 220 by 140,
    // m is 15.4, the pivot is (110, 115.6) and the radius is min (104.2, 92) = 92. The lower
    // bounds of 0 keep a tiny component from giving negative sizes.
    const auto hh = juce::jmax (h - 12.0f, 0.0f);
    const auto m = juce::jlimit (12.0f, 18.0f, 0.12f * hh);
    const auto availW = juce::jmax (w - 20.0f, 0.0f);
    const auto availH = juce::jmax (hh - m - 3.0f, 0.0f);
    const auto cx = 10.0f + availW / 2.0f;
    const auto cy = 6.0f + availH;
    const auto radius = juce::jmin (0.95f * availH, 0.46f * availW);
    const auto norm = juce::jlimit (0.0f, 1.0f, displayDb / kScaleMaxDb);
    // The same mapping as angleForDb(), which places the ticks; change both together or the needle
    // will point at the wrong number.
    const auto needleAngle = -kScaleHalfAngle + 2.0f * kScaleHalfAngle * norm;
    const auto valueColour = KestrunePalette::knobNeutral.interpolatedWith (KestrunePalette::activeStatePink, 0.62f * glow);
    const auto needleColour = KestrunePalette::textPrimary.interpolatedWith (KestrunePalette::activeStatePink, 0.3f * glow);

    const auto pointAt = [cx, cy] (float angle, float r)
    {
        // Measures angles clockwise from 12 o'clock, as addCentredArc() does, so ticks and needle
        // line up with the arc.
        return juce::Point<float> (cx + r * std::sin (angle), cy - r * std::cos (angle));
    };

    juce::Path track;
    track.addCentredArc (cx, cy, radius, radius, 0.0f, -kScaleHalfAngle, kScaleHalfAngle, true);
    g.setColour (KestrunePalette::borderIdle.brighter (0.25f));
    g.strokePath (track, juce::PathStrokeType (1.3f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));

    // At rest there is no arc to draw, only the bare track.
    if (norm > 0.001f)
    {
        juce::Path value;
        value.addCentredArc (cx, cy, radius, radius, 0.0f, -kScaleHalfAngle, needleAngle, true);

        // The wide, faint stroke goes under the sharp one, so it shows only as a bloom around it.
        if (glow > 0.02f)
        {
            g.setColour (KestrunePalette::activeStatePink.withAlpha (0.13f * glow));
            g.strokePath (value, juce::PathStrokeType (5.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        }

        g.setColour (valueColour);
        g.strokePath (value, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
    }

    struct Tick { int db; bool major; };
    static constexpr Tick ticks[] { { 0, true }, { 6, false }, { 12, true }, { 18, false }, { 24, true } };
    const auto fontSize = juce::jlimit (8.0f, 11.0f, 0.11f * radius);

    for (const auto& tick : ticks)
    {
        const auto a = angleForDb ((float) tick.db);
        // Ticks point outward from the arc and their numbers sit inside it at 0.76 of the radius;
        // the minimum lengths keep them visible on a small meter.
        const auto length = tick.major ? juce::jmax (0.085f * radius, 5.5f) : juce::jmax (0.048f * radius, 3.0f);

        g.setColour (tick.major ? KestrunePalette::textMuted.brighter (0.3f)
                                : KestrunePalette::textMuted.withAlpha ((juce::uint8) 0x99));
        g.drawLine ({ pointAt (a, radius), pointAt (a, radius + length) }, tick.major ? 1.4f : 1.0f);

        g.setFont (Fonts::monospace (tick.major ? fontSize : fontSize - 1.0f));
        g.setColour (tick.major ? KestrunePalette::textMuted.brighter (0.15f)
                                : KestrunePalette::textMuted.withAlpha ((juce::uint8) 0xb8));
        const auto label = pointAt (a, 0.76f * radius);
        g.drawText (juce::String (tick.db), juce::Rectangle<int> ((int) label.x - 14, (int) label.y - 8, 28, 16),
                    juce::Justification::centred, true);
    }

    g.setColour (needleColour);
    g.drawLine ({ pointAt (needleAngle, 0.1f * radius), pointAt (needleAngle, 0.94f * radius) }, 1.8f);
    const auto hub = juce::jmax (0.03f * radius, 2.0f);
    g.fillEllipse (cx - hub, cy - hub, hub * 2.0f, hub * 2.0f);

    const juce::Rectangle<float> faceArea (16.0f, 5.0f + m, juce::jmax (w - 32.0f, 0.0f), juce::jmax (h - 11.0f - m, 0.0f));
    juce::Path face;
    face.addRoundedRectangle (faceArea, 6.0f);

    {
        // The saved state limits the clip to this block; without it the border and title below
        // would be clipped to the face as well. The tint and gloss are drawn after the needle so
        // that they lie over it like glass.
        const juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (face);

        g.setGradientFill (juce::ColourGradient (KestrunePalette::borderIdle.withAlpha ((juce::uint8) 0x0b),
                                                 faceArea.getCentreX(), faceArea.getY(),
                                                 KestrunePalette::borderIdle.withAlpha ((juce::uint8) 0x12),
                                                 faceArea.getCentreX(), faceArea.getBottom(), false));
        g.fillRect (faceArea);

        const auto gr = 0.82f * radius;
        const auto gx = cx - 0.44f * radius;
        const auto gy = cy - 0.6f * radius;
        g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha ((juce::uint8) 0x0c), gx, gy,
                                                 juce::Colours::transparentBlack, gx + gr, gy, true));
        g.fillEllipse (gx - gr, gy - gr, gr * 2.0f, gr * 2.0f);
    }

    {
        const juce::Graphics::ScopedSaveState state (g);
        g.setColour (KestrunePalette::borderIdle.withAlpha ((juce::uint8) 0x4c));
        // Stroked outside the clip, which would cut away the outer half of the line.
        g.strokePath (face, juce::PathStrokeType (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }

    g.setFont (Fonts::get().medium (9.5f).withExtraKerningFactor (0.16f));
    g.setColour (KestrunePalette::faceplateLabel);
    g.drawText ("GAIN REDUCTION",
                juce::Rectangle<float> (10.0f, 0.0f, std::round (availW), std::round (juce::jmin (h, m))),
                juce::Justification::centred, true);
}
