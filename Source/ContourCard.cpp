/*
 * Shows a three-way mode selector as glowing lamps and keeps it in step with one parameter. A
 * click only writes the parameter through the attachment; the timer then reads the parameter back,
 * moves selectedMode and eases the glow levels. Host automation and preset changes therefore light
 * the lamps by the same path as clicks. Each level exists twice: the card's glow array colours the
 * labels, and the copy in each button drives its lamp.
 */
#include "ContourCard.h"

#include "Fonts.h"
#include "KestrunePalette.h"
#include "ParameterAttachments.h"

#include <cmath>

namespace
{
    // The colour is a reference, so it must name an object that outlives the static table below,
    // not a temporary.
    struct ModeInfo
    {
        const char* name;
        const juce::Colour& colour;
        const char* tooltip;
    };

    // The index is not checked, so callers must pass 0 to kNumModes - 1. The table order fixes
    // which parameter value each lamp stands for.
    const ModeInfo& modeInfo (int mode)
    {
        static const ModeInfo modes[ContourCard::kNumModes] {
            { "TRANSPARENT", KestrunePalette::contourTransparent,
              "Transparent \xe2\x80\x94 uses the set Release time without added program-dependent hold." },
            { "COHESIVE", KestrunePalette::contourCohesive,
              "Cohesive \xe2\x80\x94 lengthens release dynamically on sustained material for smoother, more connected compression." },
            { "DEEP", KestrunePalette::contourDeep,
              "Deep \xe2\x80\x94 lengthens release more strongly on sustained material for denser, longer-term movement." },
        };
        return modes[mode];
    }

    void fillCircle (juce::Graphics& g, float cx, float cy, float radius)
    {
        g.fillEllipse (cx - radius, cy - radius, radius * 2.0f, radius * 2.0f);
    }
} // namespace

//==============================================================================
ContourCard::ModeButton::ModeButton (const juce::String& name, juce::Colour colourToUse)
    : juce::Button (name), colour (colourToUse)
{
    // A click must not flip the button's own toggle state, since the lit lamp follows the
    // parameter. The stock focus outline is off because paintButton() draws its own ring.
    setClickingTogglesState (false);
    setWantsKeyboardFocus (true);
    setHasFocusOutline (false);
}

void ContourCard::ModeButton::focusGained (juce::Component::FocusChangeType cause)
{
    // The ring is for keyboard users, so focus that came from a mouse click does not show it.
    keyboardFocusShown = (cause != focusChangedByMouseClick);
    repaint();
}

void ContourCard::ModeButton::focusLost (juce::Component::FocusChangeType)
{
    keyboardFocusShown = false;
    repaint();
}

// Paints from the outside in: halo, body, dark well, rim, lamp, outline, highlight, focus ring.
// Later layers cover earlier ones, so the order matters. All sizes derive from the shorter side:
// at 62 by 62, d is 46, r is 23 and the centre is (31, 31).
void ContourCard::ModeButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const auto s = juce::jmin (w, h);
    const auto q = s - 12.0f;
    const auto d = juce::jmax (s - 16.0f, 0.0f);
    const auto x0 = (w - q) / 2.0f + 2.0f;
    const auto y0 = (h - q) / 2.0f + 2.0f;
    const auto r = d / 2.0f;
    const auto cx = x0 + r;
    const auto cy = y0 + r;
    const auto over = shouldDrawButtonAsHighlighted ? 1.0f : 0.0f;
    const auto pressed = shouldDrawButtonAsDown ? 1.0f : 0.0f;
    const auto lv = glow;
    const auto col = colour;

    if (lv > 0.01f)
    {
        // The halo may not pass the button's bounds, where it would be clipped: at 62 pixels it is
        // min (31, 30.82). The extra stop sits at the body's edge, 23 / 30.82 = 0.75, so the
        // visible fade happens outside the body.
        const auto hr = juce::jmin (0.5f * s, 1.34f * r);
        juce::ColourGradient halo (col.withAlpha (0.13f * lv), cx, cy, juce::Colours::transparentBlack, cx + hr, cy, true);
        halo.addColour (juce::jlimit (0.01, 0.99, (double) (r / hr)), col.withAlpha (0.115f * lv));
        g.setGradientFill (halo);
        fillCircle (g, cx, cy, hr);
    }

    juce::ColourGradient body (juce::Colour (0xff3a3e45).brighter (0.1f * over), cx, y0,
                               juce::Colour (0xff191b1f), cx, y0 + d, false);
    body.addColour (0.55, juce::Colour (0xff26292f));
    g.setGradientFill (body);
    g.fillEllipse (x0, y0, d, d);

    g.setColour (juce::Colour (0xd90a0b0d));
    g.drawEllipse (x0 + 0.5f, y0 + 0.5f, juce::jmax (d - 1.0f, 0.0f), juce::jmax (d - 1.0f, 0.0f), 1.0f);

    const auto ri = 0.74f * r;
    g.setColour (juce::Colour (0xff0c0d10));
    fillCircle (g, cx, cy, ri);

    juce::Path rim;
    // Angles run clockwise from 12 o'clock, so this arc covers about 194 to 310 degrees, the left
    // side of the well.
    rim.addCentredArc (cx, cy, ri + 0.8f, ri + 0.8f, 0.0f, 3.3929203f, 5.4035397f, true);
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x21));
    g.strokePath (rim, juce::PathStrokeType (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    // Pressing shrinks the lamp from 0.9 to 0.85 of the well, which makes it look pushed in.
    const auto lr = ri * (0.9f - 0.05f * pressed);
    const juce::Colour unlitTop (0xff1b1d22);
    juce::ColourGradient lamp (unlitTop.interpolatedWith (col.brighter (0.3f), 0.92f * lv), cx, cy - 0.1f * lr,
                               juce::Colour (0xff101216).interpolatedWith (col, 0.35f * lv), cx, cy + lr, true);
    lamp.addColour (0.62, unlitTop.interpolatedWith (col, 0.7f * lv));
    g.setGradientFill (lamp);
    fillCircle (g, cx, cy, lr);

    if (shouldDrawButtonAsDown)
    {
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x33));
        fillCircle (g, cx, cy, lr);
    }

    g.setColour (lv > 0.01f ? col.withAlpha (0.28f + 0.3f * lv)
                            : juce::Colours::white.withAlpha (0.1f + 0.06f * over));
    g.drawEllipse (cx - lr, cy - lr, lr * 2.0f, lr * 2.0f, 1.0f);

    const auto gr = 0.3f * lr;
    const auto gx = cx - 0.34f * lr;
    const auto gy = cy - 0.4f * lr;
    // The gradient ends at the corner (gx + gr, gy + gr), about 1.41 * gr away, so the highlight
    // is still faintly visible at the edge of its circle.
    g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (0.26f + 0.08f * lv), gx, gy,
                                             juce::Colours::transparentWhite, gx + gr, gy + gr, true));
    fillCircle (g, gx, gy, gr);

    if (keyboardFocusShown && hasKeyboardFocus (false))
    {
        g.setColour (col.withAlpha ((juce::uint8) 0x8c));
        g.drawEllipse (x0 - 1.5f, y0 - 1.5f, juce::jmax (d + 3.0f, 0.0f), juce::jmax (d + 3.0f, 0.0f), 1.2f);
    }
}

//==============================================================================
ContourCard::ContourCard (juce::AudioProcessorValueTreeState& state, const juce::String& id)
    : apvts (state), parameterId (id)
{
    selectedMode = readMode();

    // Starting at the final levels avoids a fade when the card opens. The buttons' own copies are
    // still 0 here and catch up on the first timer tick.
    for (int i = 0; i < kNumModes; ++i)
        glow[i] = (i == selectedMode) ? 1.0f : 0.0f;

    // This slider is never shown; it only gives the attachment a control to bind to the parameter.
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    addChildComponent (slider);
    slider.setVisible (false);
    slider.onValueChange = [this] { repaint(); };

    attachment = KestruneAttachments::attach (apvts, parameterId, slider);

    for (int i = 0; i < kNumModes; ++i)
    {
        const auto& info = modeInfo (i);
        auto* button = buttons.add (new ModeButton (info.name, info.colour));
        // The tooltips hold UTF-8 bytes for the dash, which a plain juce::String constructor would
        // not decode.
        button->setTooltip (juce::String::fromUTF8 (info.tooltip));
        button->onClick = [this, i]
        {
            // Sends the mode index as the plain value and leaves selectedMode alone, so the lamps
            // change on a later timer tick.
            if (attachment != nullptr)
                attachment->setAsCompleteGesture ((float) i);
        };
        addAndMakeVisible (button);
    }

    startTimer (kUiTimerIntervalMs);
}

// Examples: 0.5 gives 1, 1.49 gives 1, 2.5 rounds to 3 and is clamped to 2, and NaN or infinity
// gives 0. The inner clamp runs before std::lround because a huge float would not fit in a long.
int ContourCard::modeFromValue (float plainValue) noexcept
{
    if (! std::isfinite (plainValue))
        return 0;

    return (int) juce::jlimit (0L, (long) kNumModes - 1, std::lround (juce::jlimit (-1.0f, 3.0f, plainValue)));
}

int ContourCard::readMode() const noexcept
{
    // The lookup returns null for an unknown parameter ID, in which case the first mode is used.
    if (auto* raw = apvts.getRawParameterValue (parameterId))
        return modeFromValue (raw->load (std::memory_order_relaxed));

    return 0;
}

//==============================================================================
void ContourCard::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();

    slider.setBounds (0, 0, 0, 0);

    if (buttons.isEmpty())
        return;

    // 194 is three 50-pixel cells plus two 22-pixel gaps. The 70 below covers a lamp's height and
    // the 14-pixel label under it.
    const auto rowWidth = juce::jmin (w, 194);
    const auto titleBand = juce::jmin (h, 17);
    auto x = (w - rowWidth) / 2;
    const auto y = titleBand + (h - titleBand - 70) / 2;
    auto remaining = rowWidth;

    for (int i = 0; i < buttons.size(); ++i)
    {
        const auto cellWidth = juce::jmin (remaining, 50);
        // Buttons reach 6 pixels past their cell on each side to make room for the halo. In a card
        // of 240 by 100 they start at x = 17, 89 and 161 with y = 17. At a width of 100 the cells
        // shrink to 50, 28 and 0.
        buttons[i]->setBounds (x - 6, y - 6, cellWidth + 12, 62);
        remaining -= cellWidth;
        x += cellWidth;

        if (i < buttons.size() - 1)
        {
            const auto gap = juce::jmin (remaining, 22);
            x += gap;
            remaining -= gap;
        }
    }
}

void ContourCard::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    g.setFont (Fonts::get().medium (10.5f).withExtraKerningFactor (0.16f));
    g.setColour (KestrunePalette::faceplateLabel);
    g.drawText ("CONTOUR",
                juce::Rectangle<float> (2.0f, 4.0f, juce::jmax (w - 4.0f, 0.0f), juce::jmin (juce::jmax (h - 4.0f, 0.0f), 17.0f)),
                juce::Justification::centred, true);

    if (buttons.isEmpty())
        return;

    g.setFont (Fonts::get().medium (8.5f).withExtraKerningFactor (0.14f));

    for (int i = 0; i < buttons.size(); ++i)
    {
        const auto* button = buttons[i];
        const auto b = button->getBounds().toFloat();
        const auto level = glow[i];
        g.setColour (KestrunePalette::faceplateLabel.interpolatedWith (button->colour, level).withAlpha (0.55f + 0.45f * level));
        // For a 62-pixel button the label is 72 wide and centred on it. That equals the cell pitch
        // of 50 + 22, so neighbouring labels touch but do not overlap.
        g.drawText (button->getName(),
                    juce::Rectangle<float> (b.getX() - 5.0f, b.getBottom(), juce::jmax (b.getWidth() - 12.0f, 0.0f) + 22.0f, 14.0f),
                    juce::Justification::centred, true);
    }
}

//==============================================================================
void ContourCard::timerCallback()
{
    const auto mode = readMode();

    if (mode != selectedMode)
    {
        selectedMode = mode;
        repaint();
    }

    bool changed = false;

    for (int i = 0; i < kNumModes; ++i)
    {
        const auto target = (i == selectedMode) ? 1.0f : 0.0f;

        if (std::abs (target - glow[i]) >= 0.001f)
        {
            // Covers a quarter of the remaining distance per tick: 0, 0.25, 0.44 and so on, about
            // 25 ticks or 0.8 seconds for a full change. The snap below ends the approach, which
            // would otherwise keep repainting for tiny steps.
            glow[i] += (target - glow[i]) * 0.25f;

            if (std::abs (target - glow[i]) < 0.001f)
                glow[i] = target;

            changed = true;
        }

        if (auto* button = buttons[i])
        {
            const auto level = juce::jlimit (0.0f, 1.0f, glow[i]);

            // Skips repaints for invisible steps. A button may rest up to 0.002 from its target,
            // well under the 0.01 at which paintButton() treats a lamp as lit.
            if (std::abs (level - button->glow) >= 0.002f)
            {
                button->glow = level;
                button->repaint();
            }
        }
    }

    if (changed)
        repaint();
}
