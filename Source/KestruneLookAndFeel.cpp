/*
 * Paints the plug-in's buttons, toggles, rotary knobs, menu headers and tooltips in place of the
 * stock JUCE drawing. The constructor registers the default colours; afterwards JUCE calls the
 * overrides whenever it builds or paints a component. Most painting takes its colours straight
 * from KestrunePalette, while knobs, menu headers and tooltips look some up through findColour, so
 * those can be overridden by colour ID. Boolean properties on a component select alternative
 * styles, and fonts come from Fonts. Tooltip sizing and tooltip painting share one text layout and
 * must keep doing so.
 */
#include "KestruneLookAndFeel.h"

#include "Fonts.h"
#include "KestrunePalette.h"

#include <cmath>

namespace
{
    // A property that was never set reads as false, so a component has to opt in to a special
    // style and otherwise gets the default one.
    bool flag (const juce::Component& c, const juce::Identifier& name)
    {
        return static_cast<bool> (c.getProperties().getWithDefault (name, false));
    }

    // These strings must match, character for character, the names set on the components; a
    // mismatch raises no error and just selects the default style.
    const juce::Identifier bypassStyleProperty    { "orvendalBypassStyle" };
    const juce::Identifier indicatorToggleProperty { "orvendalIndicatorToggle" };
    const juce::Identifier wordValueProperty      { "orvendalWordValue" };

    // Angle 0 points right and, because y grows downwards, angles increase clockwise: pi/2 lies
    // straight below the centre. Path::addCentredArc measures from 12 o'clock instead, so angles
    // cannot be swapped between the two without an offset of pi/2.
    juce::Point<float> polar (float cx, float cy, float radius, float angle)
    {
        return { cx + radius * std::cos (angle), cy + radius * std::sin (angle) };
    }

    // 41 points along a circle of the given radius from one angle to another.
    juce::Path arcThroughPoints (float cx, float cy, float radius, float from, float to)
    {
        // The 41 points make 40 straight segments, so a 270 degree sweep turns 6.75 degrees per
        // segment. When both angles are equal, all points coincide and the arc has no length.
        juce::Path p;
        for (int i = 0; i <= 40; ++i)
        {
            const auto pt = polar (cx, cy, radius, from + ((float) i / 40.0f) * (to - from));
            if (i == 0)
                p.startNewSubPath (pt);
            else
                p.lineTo (pt);
        }
        return p;
    }

    void strokeArc (juce::Graphics& g, const juce::Path& p, juce::Colour colour, float width)
    {
        g.setColour (colour);
        // Curved joints smooth the corners between the short segments. Butt caps stop the stroke
        // exactly at the end angles; round or square caps would make a value arc look longer than
        // its value.
        g.strokePath (p, juce::PathStrokeType (width, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
    }

    // Takes a diameter, not a radius, unlike polar and arcThroughPoints.
    void fillCircle (juce::Graphics& g, float cx, float cy, float diameter, juce::Colour colour)
    {
        g.setColour (colour);
        g.fillEllipse (cx - diameter * 0.5f, cy - diameter * 0.5f, diameter, diameter);
    }
}

KestruneLookAndFeel::KestruneLookAndFeel()
{
    using namespace KestrunePalette;

    setColour (juce::ResizableWindow::backgroundColourId, backgroundOuter);
    setColour (juce::Slider::textBoxTextColourId, textPrimary);
    setColour (juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    setColour (juce::Label::textColourId, textPrimary);
    setColour (juce::ToggleButton::textColourId, textPrimary);
    setColour (juce::TextButton::textColourOffId, textPrimary);
    // A toggled-on button is filled with the accent colour, so its text switches to the background
    // colour to stay distinct from the fill.
    setColour (juce::TextButton::textColourOnId, backgroundOuter);
    setColour (juce::TextButton::buttonColourId, backgroundPanel);
    setColour (juce::TextButton::buttonOnColourId, accent);
    setColour (juce::ComboBox::backgroundColourId, backgroundPanel);
    setColour (juce::ComboBox::outlineColourId, borderIdle);
    setColour (juce::ComboBox::textColourId, textPrimary);
    setColour (juce::PopupMenu::backgroundColourId, backgroundPanel);
    setColour (juce::PopupMenu::textColourId, textPrimary);
    setColour (juce::PopupMenu::headerTextColourId, faceplateLabel);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, borderIdle);
    setColour (juce::PopupMenu::highlightedTextColourId, textPrimary);
    setColour (juce::AlertWindow::backgroundColourId, backgroundOuter);
    setColour (juce::AlertWindow::outlineColourId, borderIdle);
    setColour (juce::AlertWindow::textColourId, textPrimary);
    setColour (juce::TextEditor::backgroundColourId, backgroundPanel);
    setColour (juce::TextEditor::textColourId, textPrimary);
    setColour (juce::TextEditor::outlineColourId, borderIdle);
    setColour (juce::TextEditor::focusedOutlineColourId, accent);
    // The uint8 cast picks the overload that counts alpha from 0 to 255, where 0x59 is about 35 %;
    // the float overload expects 0 to 1. The same holds for the other casts in this file.
    setColour (juce::TextEditor::highlightColourId, accent.withAlpha ((juce::uint8) 0x59));
    // Only a default: drawRotarySlider asks the slider for this ID, so a slider with its own
    // colour set keeps it for its selected tick and hub.
    setColour (juce::Slider::rotarySliderFillColourId, knobNeutral);

    // Colours the value arc of continuous knobs, separately from the fill colour above. A new
    // value shows only when a slider is next painted.
    knobTint = knobNeutral;
}

KestruneLookAndFeel::~KestruneLookAndFeel() = default;

//==============================================================================
void KestruneLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                bool highlighted, bool down)
{
    using namespace KestrunePalette;

    // Half a pixel in, so that the 1 px outline, which is centred on its path, stays inside the
    // button instead of being clipped at the edges.
    const auto r = button.getLocalBounds().toFloat().reduced (0.5f);

    // The toggled state is tested first, so hovering over or pressing a lit button does not change
    // its fill. The background colour passed in is unnamed and has no influence.
    const auto fill = button.getToggleState()   ? accent
                      : (highlighted || down)   ? borderIdle.brighter (0.2f)
                                                : backgroundPanel;
    g.setColour (fill);
    g.fillRoundedRectangle (r, 4.02f);

    g.setColour (borderIdle);
    g.drawRoundedRectangle (r, 4.02f, 1.0f);
}

juce::Font KestruneLookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    // 60 % of the height, capped at 14: a 20 px button gets 12, a 30 px one would get 18 and is
    // held at 14.
    return Fonts::get().medium (juce::jmin ((float) buttonHeight * 0.6f, 14.0f));
}

//==============================================================================
void KestruneLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool)
{
    using namespace KestrunePalette;

    const auto w = (float) button.getWidth();
    const auto h = (float) button.getHeight();
    const auto on = button.getToggleState();
    const auto bounds = button.getLocalBounds().toFloat();

    // Tested before the indicator style, so this one wins if a button carries both properties. The
    // caption is fixed; the button's own text is not drawn.
    if (flag (button, bypassStyleProperty))
    {
        g.setColour (backgroundPanel);
        g.fillRoundedRectangle (bounds, 6.0f);

        const auto outline = on ? accent : highlighted ? borderIdle.brighter (0.35f) : borderIdle;
        g.setColour (outline);
        g.drawRoundedRectangle (bounds.reduced (0.5f), 6.0f, on ? 1.5f : 1.0f);

        g.setFont (Fonts::get().medium (9.0f).withExtraKerningFactor (0.1f));
        g.setColour (on ? accent : textMuted);
        g.drawText ("BYPASS", bounds, juce::Justification::centred, true);
        return;
    }

    if (flag (button, indicatorToggleProperty))
    {
        const auto lampX = 5.6f;
        const auto lampY = h * 0.5f;

        if (on)
        {
            // The faint halo goes first so that the solid lamp lies on top of it.
            fillCircle (g, lampX, lampY, 15.12f, activeStatePink.withAlpha ((juce::uint8) 0x2e));
            fillCircle (g, lampX, lampY, 7.2f, activeStatePink);
        }
        else
        {
            g.setColour (highlighted ? borderIdle.brighter (0.55f) : borderIdle.brighter (0.15f));
            // Same 7.2 px diameter and centre as the lit lamp, so the lamp does not jump when
            // toggled.
            g.drawEllipse (lampX - 3.6f, lampY - 3.6f, 7.2f, 7.2f, 1.2f);
        }

        // Order matters: disabled beats on, and on beats hover.
        const auto labelColour = ! button.isEnabled() ? textMuted
                                 : on                 ? textPrimary
                                 : highlighted        ? faceplateLabel.brighter (0.25f)
                                                      : faceplateLabel;
        g.setFont (Fonts::get().medium (9.5f).withExtraKerningFactor (0.16f));
        g.setColour (labelColour);
        // The text starts to the right of the lamp; jmax keeps its width from going negative on a
        // button narrower than 17.2 px.
        g.drawText (button.getButtonText().toUpperCase(),
                    juce::Rectangle<float> (17.2f, 0.0f, juce::jmax (w - 17.2f, 0.0f), h),
                    juce::Justification::centredLeft, true);
        return;
    }

    // Check box.
    const auto s = juce::jmin (h, 16.0f);
    const auto strip = juce::jmin (w, s);
    // The box is centred in the strip, which is narrower than the box only when the button is.
    // With w = 100 and h = 20, s and strip are 16 and the box sits at (0, 2). With w = 10, strip
    // is 10 and x is -3, so both sides are cut equally.
    const juce::Rectangle<float> box ((strip - s) * 0.5f, (h - s) * 0.5f, s, s);

    g.setColour (borderIdle);
    g.drawRoundedRectangle (box, 3.0f, 1.2f);

    // Hovering over an unchecked box previews the mark in a dimmer colour; a checked box keeps the
    // accent.
    if (on || highlighted)
    {
        g.setColour (on ? accent : borderIdle.brighter (0.3f));
        g.fillRoundedRectangle (box.reduced (3.0f), 2.0f);
    }

    // The gap shrinks with the space left, so the text width never drops below zero: w = 100 with
    // a 16 px strip leaves 84, giving text from 22 with width 78, while w = 16 leaves 0 for both.
    const auto rest = w - strip;
    const auto gap = juce::jmin (rest, 6.0f);
    g.setFont (Fonts::get().regular (13.0f));
    g.setColour (button.isEnabled() ? textPrimary : textMuted);
    g.drawText (button.getButtonText(), juce::Rectangle<float> (strip + gap, 0.0f, rest - gap, h),
                juce::Justification::centredLeft, true);
}

//==============================================================================
juce::Font KestruneLookAndFeel::getAlertWindowTitleFont()   { return Fonts::get().medium (17.0f); }
juce::Font KestruneLookAndFeel::getAlertWindowMessageFont() { return Fonts::get().regular (14.0f); }
juce::Font KestruneLookAndFeel::getAlertWindowFont()        { return Fonts::get().regular (13.0f); }
juce::Font KestruneLookAndFeel::getPopupMenuFont()          { return Fonts::get().regular (14.0f); }
juce::Font KestruneLookAndFeel::getLabelFont (juce::Label&) { return Fonts::get().regular (13.0f); }

void KestruneLookAndFeel::drawPopupMenuSectionHeader (juce::Graphics& g, const juce::Rectangle<int>& area,
                                                      const juce::String& sectionName)
{
    g.setFont (Fonts::get().medium (13.0f).withExtraKerningFactor (0.08f));
    g.setColour (findColour (juce::PopupMenu::headerTextColourId));
    // Insets the text by 12 px on the left and 4 on the right. It sits at the bottom of the upper
    // 80 % of the area, so a 30 px header keeps 6 px free between the name and the items below.
    g.drawFittedText (sectionName, area.getX() + 12, area.getY(), area.getWidth() - 16,
                      (int) (area.getHeight() * 0.8), juce::Justification::bottomLeft, 1);
}

//==============================================================================
void KestruneLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                            float position, float startAngle, float endAngle, juce::Slider& slider)
{
    using namespace KestrunePalette;

    // The 6 px margin makes room for the ticks outside the knob: a 60 px square gives a 48 px knob
    // with r = 24, and the continuous face's ticks end at r + 6 = 30, the edge. jmax stops tiny
    // sliders from producing a negative size.
    const juce::Rectangle<float> area ((float) x + 6.0f, (float) y + 6.0f,
                                       (float) juce::jmax (width - 12, 0), (float) juce::jmax (height - 12, 0));
    const auto size = juce::jmin (area.getWidth(), area.getHeight());
    const auto knob = juce::Rectangle<float> (size, size).withCentre (area.getCentre());
    const auto left = knob.getX();
    const auto top = knob.getY();
    const auto r = size * 0.5f;
    const auto cx = left + r;
    const auto cy = top + r;

    const auto range = endAngle - startAngle;
    // The position is a proportion from 0 to 1, so 0 lies at startAngle and 1 at endAngle.
    const auto valueAngle = startAngle + position * range;

    // Rotary sliders over 1 to 5 steps show one tick per step; the rest show the continuous face.
    const auto interval = slider.getInterval();
    // An interval of 0 means a continuous slider and must not be divided by. Rounding absorbs
    // floating-point error, as when 0.3 / 0.1 comes out just under 3.
    const auto steps = interval > 0.0 ? std::round ((slider.getMaximum() - slider.getMinimum()) / interval) : 0.0;
    const auto stepped = steps >= 1.0 && steps <= 5.0;
    // Counts the gaps between ticks; the loop below draws one tick more. A range of 0 to 2 with
    // interval 1 gives n = 2 and three ticks, and the continuous face gets twelve.
    const auto n = stepped ? (int) steps : 11;

    const auto fill = slider.findColour (juce::Slider::rotarySliderFillColourId);

    // 1. Ticks.
    const auto selectedTick = stepped ? (int) std::round ((float) n * position) : -1;
    const auto tickOuter = r + (stepped ? 8.5f : 6.0f);
    for (int i = 0; i <= n; ++i)
    {
        const auto angle = startAngle + ((float) i / (float) n) * range;
        const auto from = polar (cx, cy, r + 2.5f, angle);
        const auto to = polar (cx, cy, tickOuter, angle);

        // On a continuous knob selectedTick is -1, which no i equals, so no tick is lit. On a
        // stepped one, n = 4 at position 0.5 lights tick 2.
        if (i == selectedTick)
            g.setColour (fill.withAlpha ((juce::uint8) 0xf2));
        else
            g.setColour (textMuted.withAlpha ((juce::uint8) (stepped ? 0xb2 : 0x8c)));

        g.drawLine ({ from, to }, i == selectedTick ? 2.2f : (stepped ? 1.6f : 1.0f));
    }

    // 2. Track, 3. value arc.
    strokeArc (g, arcThroughPoints (cx, cy, r + 1.3f, startAngle, endAngle), borderIdle.withAlpha ((juce::uint8) 0x80), 1.7f);
    // Lies on the same radius and width as the track and so must be drawn after it. Stepped knobs
    // show their value by the lit tick instead.
    if (! stepped)
        strokeArc (g, arcThroughPoints (cx, cy, r + 1.3f, startAngle, valueAngle), knobTint.withAlpha ((juce::uint8) 0xd9), 1.7f);

    // 4. Shadow, offset down and to the right.
    {
        // With r = 24 the shadow is 52.08 px wide against the knob's 48 and shares its top, so it
        // shows about 4 px below and 3.4 px to the right. The body, painted next, hides the rest.
        const juce::Rectangle<float> shadow (left - 0.03f * r, top, size + 0.17f * r, size + 0.17f * r);
        juce::ColourGradient gradient (juce::Colours::black.withAlpha ((juce::uint8) 0x66), shadow.getCentre(),
                                       juce::Colours::transparentBlack, { shadow.getCentreX(), shadow.getBottom() }, true);
        // Stops are fractions of the way from the centre to the edge. Since the body covers the
        // middle, mainly the fade beyond this stop is seen.
        gradient.addColour (0.74, juce::Colours::black.withAlpha ((juce::uint8) 0x33));
        g.setGradientFill (gradient);
        g.fillEllipse (shadow);
    }

    // 5. Body.
    {
        // The final false makes this a linear gradient, running from top to bottom; the shadow and
        // the cap pass true for a radial one.
        juce::ColourGradient gradient (juce::Colour (0xff2e3035), cx, top, juce::Colour (0xff0d0e10), cx, top + size, false);
        gradient.addColour (0.52, juce::Colour (0xff1d1e22));
        g.setGradientFill (gradient);
        g.fillEllipse (knob);
    }

    // 6. Rim light (addCentredArc counts clockwise from 12 o'clock).
    {
        juce::Path rim;
        rim.addCentredArc (cx, cy, r - 0.3f, r - 0.3f, 0.0f,
                           1.19f * juce::MathConstants<float>::pi, 1.51f * juce::MathConstants<float>::pi, true);
        strokeArc (g, rim, juce::Colours::white.withAlpha ((juce::uint8) 0x30), 1.4f);
    }

    // 7. Cap, 8. its edge, 9. its glint.
    const auto ring = juce::jmax (0.075f * r, 2.0f);
    // What stays uncovered around the cap is the body's visible rim: 7.5 % of r, but at least 2
    // px. With r = 24 that would be 1.8, so 2 is used; r = 40 gives 3.
    const auto cap = knob.reduced (ring);
    const auto capR = cap.getWidth() * 0.5f;
    {
        // The bright centre sits up and to the left of the knob's centre. The second point only
        // sets the radius, about 1.24 times capR; farther pixels keep the last colour.
        juce::ColourGradient gradient (juce::Colour (0xff3a3c42), cx - 0.28f * capR, cy - 0.36f * capR,
                                       juce::Colour (0xff050607), cx + 0.5f * capR, cy + 0.6f * capR, true);
        gradient.addColour (0.45, juce::Colour (0xff131418));
        g.setGradientFill (gradient);
        g.fillEllipse (cap);
    }

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x73));
    g.drawEllipse (cap.reduced (0.5f), 1.0f);

    {
        juce::Path glint;
        glint.addCentredArc (cx, cy, capR - 1.6f, capR - 1.6f, 0.0f,
                             0.15f * juce::MathConstants<float>::pi, 0.62f * juce::MathConstants<float>::pi, true);
        strokeArc (g, glint, juce::Colours::white.withAlpha ((juce::uint8) 0x0d), 1.1f);
    }

    // 10. Pointer.
    g.setColour (stepped ? juce::Colours::white : juce::Colours::white.withAlpha ((juce::uint8) 0xf2));
    // The hub, drawn next with a radius of 4.8 px, meets the inner end: a stepped pointer starts
    // exactly at its edge, and a continuous one with r = 24 starts at 4.32, just beneath it. The
    // outer end stops 4.5 px inside the knob.
    g.drawLine ({ polar (cx, cy, stepped ? 4.8f : 0.18f * r, valueAngle), polar (cx, cy, r - 4.5f, valueAngle) },
                stepped ? 2.8f : 2.4f);

    // 11. Hub.
    fillCircle (g, cx, cy, 9.6f, knobHub);
    // A translucent tint slightly wider than the hub, so it colours the hub and leaves a thin glow
    // around it. The smaller dot must follow it to stay crisp. These sizes are fixed and do not
    // scale with the knob.
    fillCircle (g, cx, cy, 10.416f, fill.withAlpha ((juce::uint8) 0x29));
    fillCircle (g, cx, cy, 5.952f, fill.withAlpha ((juce::uint8) 0xeb));
}

juce::Label* KestruneLookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    // The stock label takes its colours from the slider, so the settings below have to come after
    // this call. The caller takes ownership of the label.
    auto* label = juce::LookAndFeel_V4::createSliderTextBox (slider);

    label->setFont (flag (slider, wordValueProperty) ? Fonts::get().medium (13.0f) : Fonts::monospace (13.0f));
    label->setJustificationType (juce::Justification::centred);
    label->setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    label->setColour (juce::Label::outlineColourId, juce::Colours::transparentBlack);
    // The label draws no editor itself; it hands these colours to the text editor it opens, so the
    // box gains a panel and outline only while a value is being typed.
    label->setColour (juce::TextEditor::backgroundColourId, KestrunePalette::backgroundPanel);
    label->setColour (juce::TextEditor::outlineColourId, KestrunePalette::borderIdle);
    label->setColour (juce::TextEditor::focusedOutlineColourId, KestrunePalette::accent);
    return label;
}

//==============================================================================
juce::TextLayout KestruneLookAndFeel::layoutTooltipText (const juce::String& text) const
{
    juce::AttributedString s;
    // Centres the lines against each other and also the whole block in the area passed to draw,
    // which is how drawTooltip gets even padding without computing offsets.
    s.setJustification (juce::Justification::centred);
    s.append (text, Fonts::get().medium (13.0f), findColour (juce::TooltipWindow::textColourId));

    juce::TextLayout layout;
    // Wraps at 400 px at most and evens out the line lengths. The bounds and the painting both
    // come through here; a different font or width in one of them would make the text wrap
    // differently from the window's size.
    layout.createLayoutWithBalancedLineLengths (s, 400.0f);
    return layout;
}

juce::Rectangle<int> KestruneLookAndFeel::getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                                            juce::Rectangle<int> parentArea)
{
    const auto layout = layoutTooltipText (tipText);
    // Adds 7 px of padding at each side and, below, 3 px at top and bottom; the cast drops any
    // fraction.
    const auto w = (int) (layout.getWidth() + 14.0f);
    const auto h = (int) (layout.getHeight() + 6.0f);

    // Opens towards the larger part of the screen area. In a parent from 0 to 1000 with w = 100, a
    // pointer at 900 puts the left edge at 788, ending 12 px before the pointer; a pointer at 100
    // puts it at 124.
    const auto x = screenPos.x > parentArea.getCentreX() ? screenPos.x - (w + 12) : screenPos.x + 24;
    const auto y = screenPos.y > parentArea.getCentreY() ? screenPos.y - (h + 6) : screenPos.y + 6;

    // Shifts a tip that would still cross an edge back inside the parent.
    return juce::Rectangle<int> (x, y, w, h).constrainedWithin (parentArea);
}

void KestruneLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    // Starts at the origin, since the tooltip paints in its own window's coordinates, not at the
    // screen position computed above.
    const juce::Rectangle<float> b ((float) width, (float) height);

    g.setColour (findColour (juce::TooltipWindow::backgroundColourId));
    g.fillRoundedRectangle (b, 5.0f);

    g.setColour (findColour (juce::TooltipWindow::outlineColourId));
    g.drawRoundedRectangle (b.reduced (0.5f), 5.0f, 1.0f);

    layoutTooltipText (text).draw (g, b);
}
