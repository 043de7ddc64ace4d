/*
 * Checks KestruneLookAndFeel by calling its colour, font, layout and drawing methods directly and
 * comparing the results with palette colours, exact geometry and stored pictures. Most drawing
 * tests paint into an off-screen image through ComponentSnapshot, then probe single pixels, the
 * strongest pixel of an area or the bounds of the ink. Toggle styles are chosen through component
 * properties, while knob faces follow the slider's range and step. Each test builds its own
 * look-and-feel, so a changed knobTint stays within that test. The last test renders a small board
 * of real components at two scales against reference pictures.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Fonts.h"
#include "KestruneLookAndFeel.h"
#include "KestrunePalette.h"
#include "support/ComponentSnapshot.h"

using ComponentSnapshot::inkBounds;
using ComponentSnapshot::pixelIs;
using ComponentSnapshot::sameRgb;
using ComponentSnapshot::strongestPixel;

namespace
{
    constexpr auto pi = juce::MathConstants<float>::pi;

    // Colour composed of layers drawn over a transparent ground, in order.
    juce::Colour layered (std::initializer_list<juce::Colour> layers)
    {
        // The first layer replaces the transparent start and each later one is blended over the
        // result, so the order of the list matters: ground first, topmost last.
        auto c = juce::Colours::transparentBlack;
        for (auto layer : layers)
            c = c.overlaidWith (layer);
        return c;
    }

    // Knob fixture: drawn into (10, 10, 120, 120) of a 140 x 140 picture, so the knob square is
    // 108 wide, r = 54, centred on (70, 70).
    constexpr float knobCx = 70.0f, knobCy = 70.0f, knobR = 54.0f;

    // The position is handed straight to drawRotarySlider as a 0 to 1 proportion. The slider
    // supplies only its range, step and colours, so its current value need not agree with the
    // position.
    juce::Image paintKnob (KestruneLookAndFeel& lnf, juce::Slider& slider, float position,
                           float start = 0.75f * pi, float end = 2.25f * pi)
    {
        return ComponentSnapshot::paint (140, 140, [&] (juce::Graphics& g)
        {
            lnf.drawRotarySlider (g, 10, 10, 120, 120, position, start, end, slider);
        });
    }

    // Angles run clockwise from 3 o'clock because y grows downwards: 0.75 pi is lower left, 1.5 pi
    // is the top. For 1.5 pi and radius 59.5 the point is (70, 10.5), so the default result is the
    // 3 x 3 square at (69, 9).
    juce::Rectangle<int> around (float angle, float radius, int halfSize = 1)
    {
        const auto x = (int) std::floor (knobCx + radius * std::cos (angle));
        const auto y = (int) std::floor (knobCy + radius * std::sin (angle));
        return { x - halfSize, y - halfSize, 2 * halfSize + 1, 2 * halfSize + 1 };
    }

    // The picture takes its size from the button, so setSize must come first. The final false
    // means the pressed state is not exercised here.
    juce::Image paintToggle (KestruneLookAndFeel& lnf, juce::ToggleButton& button, bool highlighted)
    {
        return ComponentSnapshot::paint (button.getWidth(), button.getHeight(), [&] (juce::Graphics& g)
        {
            lnf.drawToggleButton (g, button, highlighted, false);
        });
    }

    // Exact comparison with no tolerance, alpha included. It suits two paintings made in the same
    // run; the bounds are compared first so that the pixel loop never reads outside the second
    // image.
    bool sameImage (const juce::Image& a, const juce::Image& b)
    {
        if (a.getBounds() != b.getBounds())
            return false;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;
        return true;
    }
}

//==============================================================================
TEST (LookAndFeel, ColourTableAndKnobTint)
{
    using namespace KestrunePalette;
    KestruneLookAndFeel lnf;

    const std::pair<int, juce::Colour> table[] = {
        { juce::ResizableWindow::backgroundColourId,        backgroundOuter },
        { juce::Slider::textBoxTextColourId,                textPrimary },
        { juce::Slider::textBoxBackgroundColourId,          juce::Colours::transparentBlack },
        { juce::Slider::textBoxOutlineColourId,             juce::Colours::transparentBlack },
        { juce::Label::textColourId,                        textPrimary },
        { juce::ToggleButton::textColourId,                 textPrimary },
        { juce::TextButton::textColourOffId,                textPrimary },
        { juce::TextButton::textColourOnId,                 backgroundOuter },
        { juce::TextButton::buttonColourId,                 backgroundPanel },
        { juce::TextButton::buttonOnColourId,               accent },
        { juce::ComboBox::backgroundColourId,               backgroundPanel },
        { juce::ComboBox::outlineColourId,                  borderIdle },
        { juce::ComboBox::textColourId,                     textPrimary },
        { juce::PopupMenu::backgroundColourId,              backgroundPanel },
        { juce::PopupMenu::textColourId,                    textPrimary },
        { juce::PopupMenu::headerTextColourId,              faceplateLabel },
        { juce::PopupMenu::highlightedBackgroundColourId,   borderIdle },
        { juce::PopupMenu::highlightedTextColourId,         textPrimary },
        { juce::AlertWindow::backgroundColourId,            backgroundOuter },
        { juce::AlertWindow::outlineColourId,               borderIdle },
        { juce::AlertWindow::textColourId,                  textPrimary },
        { juce::TextEditor::backgroundColourId,             backgroundPanel },
        { juce::TextEditor::textColourId,                   textPrimary },
        { juce::TextEditor::outlineColourId,                borderIdle },
        { juce::TextEditor::focusedOutlineColourId,         accent },
        { juce::TextEditor::highlightColourId,              juce::Colour (0x593d7ce0) },
        { juce::Slider::rotarySliderFillColourId,           knobNeutral },
    };

    // Comparing the packed ARGB value covers alpha too, which matters for the transparent text box
    // entries and the translucent text highlight.
    for (const auto& [id, colour] : table)
        EXPECT_EQ (lnf.findColour (id).getARGB(), colour.getARGB()) << "colour id 0x" << juce::String::toHexString (id);

    EXPECT_EQ (lnf.knobTint, knobNeutral);

    // The tooltip keeps the stock dark scheme.
    juce::LookAndFeel_V4 stock;
    // The expected values are read from a plain LookAndFeel_V4 rather than written out, so this
    // holds whatever colours the JUCE version in use gives its tooltips.
    for (auto id : { juce::TooltipWindow::backgroundColourId, juce::TooltipWindow::textColourId,
                     juce::TooltipWindow::outlineColourId })
        EXPECT_EQ (lnf.findColour (id), stock.findColour (id));
}

TEST (LookAndFeel, FontsComeFromTheEmbeddedFaces)
{
    KestruneLookAndFeel lnf;
    const auto& fonts = Fonts::get();
    juce::TextButton button;
    juce::Label label;
    // Deliberately unlike the expected result: the label row below still wants the regular face at
    // 13, so getLabelFont must not pass on the label's own 40-high bold font.
    label.setFont (juce::FontOptions (40.0f, juce::Font::bold));

    struct Case { const char* what; juce::Font font; juce::Typeface::Ptr typeface; float height; };
    // The two button rows pin both ends of the height rule. A height of 10 gives 6, but four times
    // that height gives 14 and not 24, so the font does not keep growing in proportion.
    const Case cases[] = {
        { "text button 10 high", lnf.getTextButtonFont (button, 10), fonts.mediumTypeface,  6.0f },
        { "text button 40 high", lnf.getTextButtonFont (button, 40), fonts.mediumTypeface,  14.0f },
        { "alert title",         lnf.getAlertWindowTitleFont(),      fonts.mediumTypeface,  17.0f },
        { "alert message",       lnf.getAlertWindowMessageFont(),    fonts.regularTypeface, 14.0f },
        { "alert",               lnf.getAlertWindowFont(),           fonts.regularTypeface, 13.0f },
        { "popup menu",          lnf.getPopupMenuFont(),             fonts.regularTypeface, 14.0f },
        { "label",               lnf.getLabelFont (label),           fonts.regularTypeface, 13.0f },
    };

    for (const auto& c : cases)
    {
        // Typeface pointers are compared, so the font must use the very object held by Fonts, not
        // just a face of the same name.
        EXPECT_EQ (c.font.getTypefacePtr(), c.typeface) << c.what;
        EXPECT_FLOAT_EQ (c.font.getHeight(), c.height) << c.what;
    }
}

//==============================================================================
TEST (LookAndFeel, TextButtonBackground)
{
    using namespace KestrunePalette;
    KestruneLookAndFeel lnf;
    juce::TextButton button;
    button.setSize (60, 24);

    struct Case { bool on, highlighted, down; juce::uint32 fill; };
    // Hover and press give the same lighter fill while the button is off. Once it is on, neither
    // changes the fill, as the last row shows.
    const Case cases[] = {
        { false, false, false, 0xff101010 },
        { false, true,  false, 0xff4a4a4a },
        { false, false, true,  0xff4a4a4a },
        { true,  false, false, 0xff3d7ce0 },
        { true,  true,  true,  0xff3d7ce0 },
    };

    for (const auto& c : cases)
    {
        button.setToggleState (c.on, juce::dontSendNotification);
        const auto image = ComponentSnapshot::paint (60, 24, [&] (juce::Graphics& g)
        {
            // Red is passed as the background colour and appears in no expected fill, which proves
            // that the method picks the fill from the button's state and ignores this argument.
            lnf.drawButtonBackground (g, button, juce::Colours::red, c.highlighted, c.down);
        });

        SCOPED_TRACE (testing::Message() << "on " << c.on << " highlighted " << c.highlighted << " down " << c.down);
        // The middle of the button lies well inside the fill, away from any smoothed edge, so an
        // exact match can be asked for. The outline checks allow one level of rounding.
        EXPECT_TRUE (pixelIs (image, 30, 12, juce::Colour (c.fill), 0));
        // The 1-px outline sits on the bounds reduced by half a pixel: the outermost column.
        EXPECT_TRUE (pixelIs (image, 0, 12, borderIdle, 1));
        EXPECT_TRUE (pixelIs (image, 59, 12, borderIdle, 1));
        // Rounded corners leave the corner pixel mostly clear.
        EXPECT_LT (image.getPixelAt (0, 0).getAlpha(), 0x80);
    }
}

//==============================================================================
TEST (LookAndFeel, ToggleStyleFollowsTheComponentProperties)
{
    KestruneLookAndFeel lnf;
    juce::ToggleButton button ("Filter");
    button.setSize (80, 24);
    button.setToggleState (true, juce::dontSendNotification);

    // Both properties are written on every call, so no picture depends on what an earlier call
    // left behind.
    auto paintWith = [&] (bool bypass, bool indicator)
    {
        button.getProperties().set ("orvendalBypassStyle", bypass);
        button.getProperties().set ("orvendalIndicatorToggle", indicator);
        return paintToggle (lnf, button, false);
    };

    const auto both = paintWith (true, true);
    const auto pill = paintWith (true, false);
    const auto lamp = paintWith (false, true);
    const auto box = paintWith (false, false);

    // With both properties set the bypass style wins, and the result is identical to the pill
    // alone.
    EXPECT_TRUE (sameImage (both, pill));
    EXPECT_TRUE (pixelIs (pill, 0, 12, KestrunePalette::accent, 1));           // the pill's outline
    EXPECT_TRUE (pixelIs (lamp, 5, 11, KestrunePalette::activeStatePink, 0));  // the lit lamp
    // In a 24-high button the 16-high box starts at y = 4 and its inner square covers x 3 to 12
    // and y 7 to 16, so (8, 12) is inside the fill.
    EXPECT_TRUE (pixelIs (box, 8, 12, KestrunePalette::accent, 0));            // the box's inner fill
    EXPECT_FALSE (sameImage (lamp, box));
}

TEST (LookAndFeel, BypassPill)
{
    using namespace KestrunePalette;
    KestruneLookAndFeel lnf;
    juce::ToggleButton button ("Anything");
    button.setSize (80, 24);
    button.getProperties().set ("orvendalBypassStyle", true);

    struct Case { bool on, highlighted; juce::Colour outline; };
    // Hover brightens the outline only while the button is off; when on, the accent outline is the
    // same with and without hover.
    for (const auto& c : { Case { true, false, accent }, Case { true, true, accent },
                           Case { false, true, juce::Colour (0xff5e5e5e) }, Case { false, false, borderIdle } })
    {
        button.setToggleState (c.on, juce::dontSendNotification);
        const auto image = paintToggle (lnf, button, c.highlighted);
        SCOPED_TRACE (testing::Message() << "on " << c.on << " highlighted " << c.highlighted);

        EXPECT_TRUE (pixelIs (image, 0, 12, c.outline, 1));
        // Column 3 lies between the outline and the label, so it shows the bare panel, which must
        // not change with the state.
        EXPECT_TRUE (pixelIs (image, 3, 12, backgroundPanel, 0));

        // The label is accent blue when on and grey when off.
        auto strongestTextDeviation = 0;
        // Finds the label pixel furthest from the dark panel, counting green and blue distance
        // from 0x10. A full-strength 3d7ce0 pixel scores 208 + 108 = 316, and its blue is 163
        // above its red. The scanned area stays clear of the outline.
        juce::Colour text;
        for (int y = 6; y < 18; ++y)
            for (int x = 10; x < 70; ++x)
            {
                const auto p = image.getPixelAt (x, y);
                const auto deviation = std::abs ((int) p.getBlue() - 0x10) + std::abs ((int) p.getGreen() - 0x10);
                if (deviation > strongestTextDeviation)
                    strongestTextDeviation = deviation, text = p;
            }
        // Must stop the test here: with no label drawn, text would still be the default
        // transparent black, whose equal red and blue would pass the grey check below.
        ASSERT_GT (strongestTextDeviation, 60);
        if (c.on)
            EXPECT_GT ((int) text.getBlue() - (int) text.getRed(), 40);
        else
            EXPECT_LE (std::abs ((int) text.getBlue() - (int) text.getRed()), 4);
    }

    // Always "BYPASS", whatever the button's text, and the same when disabled.
    button.setToggleState (true, juce::dontSendNotification);
    const auto reference = paintToggle (lnf, button, false);
    button.setButtonText ("Something else entirely");
    EXPECT_TRUE (sameImage (paintToggle (lnf, button, false), reference));
    // The button still carries the replaced text at this point, so this last picture differs from
    // the reference setup in both text and enablement and must match all the same.
    button.setEnabled (false);
    EXPECT_TRUE (sameImage (paintToggle (lnf, button, false), reference));
}

TEST (LookAndFeel, IndicatorLampAndLabel)
{
    using namespace KestrunePalette;
    KestruneLookAndFeel lnf;
    // JUCE counts a component as disabled when its parent is, so the button needs a real parent to
    // cover that route. The parent is declared first and therefore outlives its child.
    juce::Component parent;
    juce::ToggleButton button ("Sidechain HPF");
    parent.setSize (200, 40);
    parent.addAndMakeVisible (button);
    button.setSize (100, 22);
    button.getProperties().set ("orvendalIndicatorToggle", true);

    struct Case { const char* what; bool enabled, parentEnabled, on, highlighted; juce::Colour label; };
    // A disabled state outranks both on and hover for the label colour, as the last row shows with
    // all three combined. Hover lightens the label only while the button is off.
    const Case cases[] = {
        { "off",                      true,  true,  false, false, faceplateLabel },
        { "off, hovered",             true,  true,  false, true,  juce::Colour (0xffb7b7b4) },
        { "on",                       true,  true,  true,  false, textPrimary },
        { "on, hovered",              true,  true,  true,  true,  textPrimary },
        { "on, disabled",             false, true,  true,  false, textMuted },
        { "on, parent disabled",      true,  false, true,  true,  textMuted },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Both flags are set for every row, since the component keeps them from the row before.
        button.setEnabled (c.enabled);
        parent.setEnabled (c.parentEnabled);
        button.setToggleState (c.on, juce::dontSendNotification);
        const auto image = paintToggle (lnf, button, c.highlighted);

        // Lamp centred on (5.6, 11): lit with a glow when on, an outline ring when off.
        if (c.on)
        {
            // Rows that are on but disabled pass through here as well, so disabling mutes the
            // label and leaves the lamp fully lit.
            EXPECT_TRUE (pixelIs (image, 5, 10, activeStatePink, 0));
            // The centre of this pixel is (11.5, 10.5), about 5.9 from the lamp's centre, so it
            // lies in the faint glow. The tolerance of 3 allows for blending at that low alpha.
            EXPECT_TRUE (pixelIs (image, 11, 10, activeStatePink.withAlpha ((juce::uint8) 0x2e), 3));
        }
        else
        {
            // The off lamp is hollow, so its middle stays fully transparent, and there is no glow
            // outside the ring.
            EXPECT_EQ (image.getPixelAt (5, 10).getAlpha(), 0);
            EXPECT_EQ (image.getPixelAt (11, 10).getAlpha(), 0);
            // The ring is thin and smoothed, so no fixed pixel is sure to carry its full colour;
            // the strongest one in the area is taken instead. The area ends at x = 12, short of
            // the label.
            EXPECT_TRUE (sameRgb (strongestPixel (image, { 0, 4, 12, 14 }),
                                  c.highlighted ? juce::Colour (0xff727272) : juce::Colour (0xff424242)));
        }

        const auto labelArea = juce::Rectangle<int> (14, 0, 86, 22);
        EXPECT_TRUE (sameRgb (strongestPixel (image, labelArea), c.label));
        EXPECT_NEAR (inkBounds (image, labelArea, 20).getX(), 17, 1);
    }

    // The label is shown upper-cased.
    parent.setEnabled (true);
    // The last row leaves the parent disabled, so both flags are restored before the two pictures
    // are compared.
    button.setEnabled (true);
    const auto mixed = paintToggle (lnf, button, false);
    button.setButtonText ("SIDECHAIN HPF");
    EXPECT_TRUE (sameImage (paintToggle (lnf, button, false), mixed));
}

TEST (LookAndFeel, CheckBox)
{
    using namespace KestrunePalette;
    KestruneLookAndFeel lnf;
    juce::ToggleButton button ("Option");
    button.setSize (100, 20);

    struct Case { bool on, highlighted, enabled; juce::Colour inner; juce::Colour text; };
    // Disabling changes only the text colour: the last row still expects the full accent fill.
    // Hover shows as a grey fill only when the box is off, because an accent fill takes
    // precedence.
    const Case cases[] = {
        { false, false, true,  juce::Colours::transparentBlack, textPrimary },
        { false, true,  true,  juce::Colour (0xff585858),       textPrimary },
        { true,  false, true,  accent,                          textPrimary },
        { true,  true,  false, accent,                          textMuted },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "on " << c.on << " highlighted " << c.highlighted << " enabled " << c.enabled);
        button.setToggleState (c.on, juce::dontSendNotification);
        button.setEnabled (c.enabled);
        const auto image = paintToggle (lnf, button, c.highlighted);

        // 16 x 16 box at (0, 2); its inner square (3, 5, 10, 10).
        EXPECT_TRUE (pixelIs (image, 8, 10, c.inner, 0));
        // One pixel inside the corner of the inner square, which together with the centre pixel
        // shows that the fill spans the square and is not a smaller mark.
        EXPECT_TRUE (pixelIs (image, 4, 6, c.inner, 0));
        EXPECT_EQ (image.getPixelAt (1, 10).getAlpha(), 0) << "gap between the outline and the fill";
        // This strip covers rows 1 and 2, which hold the top edge of the box; the fill starts at
        // row 5 and cannot affect the result.
        EXPECT_TRUE (sameRgb (strongestPixel (image, { 0, 1, 16, 2 }), borderIdle));

        // Text begins after a 6-px gap right of the box.
        const auto text = inkBounds (image, { 18, 0, 82, 20 }, 20);
        // The text area starts at 16 + 6 = 22. The two extra pixels allowed leave room for the
        // blank space to the left of the first glyph.
        EXPECT_GE (text.getX(), 22);
        EXPECT_LE (text.getX(), 24);
        EXPECT_TRUE (sameRgb (strongestPixel (image, { 18, 0, 82, 20 }), c.text));
    }

    // Narrower than the box: the box is centred on the strip.
    button.setEnabled (true);
    button.setToggleState (true, juce::dontSendNotification);
    // Centring gives x = (10 - 16) / 2 = -3 and y = (30 - 16) / 2 = 7, so the box overhangs both
    // sides and its inner square is (0, 10, 10, 10).
    button.setSize (10, 30);
    const auto narrow = paintToggle (lnf, button, false);
    EXPECT_TRUE (pixelIs (narrow, 5, 15, accent, 0));
    EXPECT_EQ (narrow.getPixelAt (5, 8).getAlpha(), 0);  // between the outline (y = 7) and the fill (y = 10)
}

//==============================================================================
TEST (LookAndFeel, KnobFaceFollowsTheStepCount)
{
    KestruneLookAndFeel lnf;

    struct Case { double min, max, interval; bool stepped; int ticks; };
    // The rows straddle the limit: six positions still give the stepped face with one tick each,
    // seven give the continuous face with its fixed 12 ticks. A zero interval, meaning no steps,
    // is continuous too.
    const Case cases[] = {
        { 0.0, 2.0, 1.0, true,  3 },
        { 0.0, 5.0, 1.0, true,  6 },
        { 0.0, 6.0, 1.0, false, 12 },
        { 0.0, 1.0, 0.0, false, 12 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.min << ".." << c.max << " step " << c.interval);
        juce::Slider slider;
        slider.setRange (c.min, c.max, c.interval);

        // The number of gaps between ticks, one less than the ticks. Three ticks give n = 2 and
        // angles of 0.75 pi, 1.5 pi and 2.25 pi.
        const auto n = c.ticks - 1;
        const auto tickMid = knobR + (c.stepped ? 5.5f : 4.25f);
        const auto image = paintKnob (lnf, slider, 0.5f);

        for (int i = 0; i < n; ++i)
        {
            const auto tickAngle = 0.75f * pi + ((float) i / (float) n) * 1.5f * pi;
            // Halfway to the next tick. Even with 12 ticks this is about 12 px along the circle
            // from either neighbour, so the 3 x 3 sample cannot touch one.
            const auto between = 0.75f * pi + (((float) i + 0.5f) / (float) n) * 1.5f * pi;
            EXPECT_GT (strongestPixel (image, around (tickAngle, tickMid)).getAlpha(), 40) << "tick " << i;
            // (the knob's shadow reaches faintly under the lower right ticks)
            EXPECT_LT (strongestPixel (image, around (between, tickMid)).getAlpha(), 30) << "after tick " << i;
        }
        // Checked outside the loop because no tick follows it; a midpoint after it would fall in
        // the open gap at the bottom.
        EXPECT_GT (strongestPixel (image, around (2.25f * pi, tickMid)).getAlpha(), 40) << "last tick";
        EXPECT_LT (strongestPixel (image, around (0.5f * pi, tickMid)).getAlpha(), 20) << "gap at the bottom";

        // Position 0.5 points up. The value arc, continuous only, reaches the top of the track
        // (row 14) over the half-transparent track.
        const auto track = KestrunePalette::borderIdle.withAlpha ((juce::uint8) 0x80);
        // At 0.75 the value has passed the top, so the arc fully covers the probed pixel. At 0.5
        // it would end exactly there and cover it only in part.
        const auto atTop = paintKnob (lnf, slider, 0.75f);
        if (c.stepped)
            EXPECT_TRUE (pixelIs (atTop, 70, 14, layered ({ track }), 2));
        else
            EXPECT_TRUE (pixelIs (atTop, 70, 14, layered ({ track, lnf.knobTint.withAlpha ((juce::uint8) 0xd9) }), 2));

        // Pointer: opaque white 2.8 wide from radius 4.8 (stepped), white 0.95 2.4 wide from 0.18 r.
        if (c.stepped)
        {
            // The pointer is centred on x = 70, so 2.8 wide spans 68.6 to 71.4 and column 69 is
            // fully covered, which allows an exact match.
            EXPECT_TRUE (pixelIs (image, 69, 40, juce::Colours::white, 0));
            EXPECT_TRUE (pixelIs (image, 69, 63, juce::Colours::white, 0));
        }
        else
        {
            // White at 0.95 contributes 242, or 0xf2, and the dark face showing through adds a few
            // levels at most, hence the narrow range.
            EXPECT_GE (image.getPixelAt (69, 40).getRed(), 0xf2);
            EXPECT_LE (image.getPixelAt (69, 40).getRed(), 0xf7);
            // Row 63 is about 6.5 from the centre. The stepped pointer, starting at 4.8, covers
            // it, while the continuous one starts at 0.18 x 54 = 9.7 and does not.
            EXPECT_LT (image.getPixelAt (69, 63).getRed(), 0x80);
        }
        EXPECT_LT (image.getPixelAt (69, 18).getRed(), 0x80) << "pointer stops at r - 4.5";
    }
}

TEST (LookAndFeel, SteppedKnobLightsTheNearestTickWithHalvesGoingUp)
{
    KestruneLookAndFeel lnf;
    juce::Slider slider;
    slider.setRange (0.0, 2.0, 1.0);
    // Read from the slider and not from lnf, because the slider is not attached to lnf and finds
    // its colours on its own.
    const auto fill = slider.findColour (juce::Slider::rotarySliderFillColourId);
    const auto muted = KestrunePalette::textMuted;
    const auto topTick = juce::Rectangle<int> (66, 6, 9, 7);
    // Sampled near its outer end, clear of the knob's shadow.
    const auto firstTick = around (0.75f * pi, knobR + 7.5f);

    // With three positions 0.25 maps to 0.25 x 2 = 0.5, exactly between the first two ticks, and
    // must go up to the middle one. The 0.24 used further down gives 0.48 and stays on the first.
    const auto middle = paintKnob (lnf, slider, 0.25f);
    EXPECT_TRUE (pixelIs (middle, 69, 10, fill.withAlpha ((juce::uint8) 0xf2), 1));
    EXPECT_EQ (inkBounds (middle, topTick, 0).getWidth(), 4);  // 2.2 wide: two full columns, two edges
    EXPECT_TRUE (sameRgb (strongestPixel (middle, firstTick), muted));

    const auto first = paintKnob (lnf, slider, 0.24f);
    EXPECT_TRUE (sameRgb (strongestPixel (first, topTick), muted));
    // An unlit tick is also fainter than a lit one: at most 0xb2 against 0xf2, with one level
    // allowed for rounding.
    EXPECT_LE (strongestPixel (first, topTick).getAlpha(), 0xb2 + 1);
    EXPECT_TRUE (sameRgb (strongestPixel (first, firstTick), fill));
}

TEST (LookAndFeel, KnobTintChangesOnlyTheValueArc)
{
    KestruneLookAndFeel lnf;
    juce::Slider continuous, stepped;
    continuous.setRange (0.0, 100.0, 0.1);
    stepped.setRange (0.0, 2.0, 1.0);

    // Both reference pictures have to be painted before knobTint is changed, since the
    // look-and-feel reads it at drawing time.
    const auto before = paintKnob (lnf, continuous, 0.8f);
    const auto steppedBefore = paintKnob (lnf, stepped, 0.8f);
    lnf.knobTint = KestrunePalette::contourDeep;
    const auto after = paintKnob (lnf, continuous, 0.8f);

    int changed = 0;
    for (int y = 0; y < 140; ++y)
        for (int x = 0; x < 140; ++x)
            if (before.getPixelAt (x, y) != after.getPixelAt (x, y))
            {
                ++changed;
                // Adding 0.5 measures from the pixel's centre. Changed pixels may lie only between
                // radius 53.3 and 57.3, the band of the value arc.
                const auto radius = std::hypot ((float) x + 0.5f - knobCx, (float) y + 0.5f - knobCy);
                EXPECT_NEAR (radius, knobR + 1.3f, 2.0f) << "at " << x << ", " << y;
            }
    // Without this the loop would pass if the tint had no effect at all. At 0.8 the arc is about
    // 208 px long, so far more than 100 pixels should change.
    EXPECT_GT (changed, 100);
    // The stepped face has no value arc, so the tint must leave it untouched.
    EXPECT_TRUE (sameImage (steppedBefore, paintKnob (lnf, stepped, 0.8f)));
}

TEST (LookAndFeel, KnobHubTakesTheSliderFill)
{
    KestruneLookAndFeel lnf;
    for (auto fill : { KestrunePalette::knobNeutral, juce::Colour (0xffc03030) })
    {
        juce::Slider slider;
        slider.setColour (juce::Slider::rotarySliderFillColourId, fill);
        // A tint unlike either fill shows that the hub ignores knobTint and takes only the
        // slider's own colour.
        lnf.knobTint = juce::Colours::green;
        const auto image = paintKnob (lnf, slider, 0.0f);
        // The three layers are the hub's base colour, the fill at alpha 0x29 and the fill again at
        // 0xeb. The pixel is next to the centre, inside the point where the continuous pointer
        // begins.
        EXPECT_TRUE (pixelIs (image, 69, 69, layered ({ KestrunePalette::knobHub, fill.withAlpha ((juce::uint8) 0x29),
                                                        fill.withAlpha ((juce::uint8) 0xeb) }), 2));
    }
}

TEST (LookAndFeel, RimLightSitsOnTheLeftWhateverTheKnobAngles)
{
    KestruneLookAndFeel lnf;
    juce::Slider slider;

    // addCentredArc from 1.19 pi to 1.51 pi clockwise from 12 o'clock: lower left round to 9 o'clock.
    for (auto [start, end] : { std::pair { 0.75f * pi, 2.25f * pi }, std::pair { 0.0f, pi } })
    {
        const auto image = paintKnob (lnf, slider, 0.0f, start, end);
        // This pixel and the one on the right are mirror images, both 53.5 from the centre, so a
        // difference in brightness comes from the side and not from the distance to the rim.
        const auto left = image.getPixelAt (16, 70);
        const auto right = image.getPixelAt (123, 70);
        EXPECT_GT ((int) left.getRed() - (int) right.getRed(), 20) << "angles " << start << ".." << end;
    }
}

//==============================================================================
TEST (LookAndFeel, SliderTextBox)
{
    KestruneLookAndFeel lnf;
    for (auto word : { false, true })
    {
        juce::Slider slider;
        // Set before the text box is created, because the label's font is chosen in that call.
        slider.getProperties().set ("orvendalWordValue", word);
        // The method returns a new label that the caller owns. The label is declared after the
        // slider, so it is destroyed first.
        std::unique_ptr<juce::Label> label (lnf.createSliderTextBox (slider));

        if (word)
            EXPECT_EQ (label->getFont().getTypefacePtr(), Fonts::get().mediumTypeface);
        else
            EXPECT_EQ (label->getFont().getTypefaceName(), juce::Font::getDefaultMonospacedFontName());
        EXPECT_FLOAT_EQ (label->getFont().getHeight(), 13.0f);
        EXPECT_EQ (label->getJustificationType(), juce::Justification::centred);
        EXPECT_EQ (label->findColour (juce::Label::backgroundColourId), juce::Colours::transparentBlack);
        EXPECT_EQ (label->findColour (juce::Label::outlineColourId), juce::Colours::transparentBlack);
        // These editor colours are set on the label itself, as a JUCE label passes its explicit
        // colours on to the text editor it opens.
        EXPECT_EQ (label->findColour (juce::TextEditor::backgroundColourId), KestrunePalette::backgroundPanel);
        EXPECT_EQ (label->findColour (juce::TextEditor::outlineColourId), KestrunePalette::borderIdle);
        EXPECT_EQ (label->findColour (juce::TextEditor::focusedOutlineColourId), KestrunePalette::accent);
    }
}

TEST (LookAndFeel, PopupMenuSectionHeader)
{
    KestruneLookAndFeel lnf;
    const auto image = ComponentSnapshot::paint (240, 60, [&] (juce::Graphics& g)
    {
        lnf.drawPopupMenuSectionHeader (g, { 20, 10, 200, 30 }, "FACTORY");
    });

    // Text box (32, 10, 184, 24), bottom-left.
    const auto ink = inkBounds (image, image.getBounds(), 20);
    ASSERT_FALSE (ink.isEmpty());
    // The text starts 12 px into the 20-px offset, at x = 32, with up to 2 px allowed for the
    // space before the first glyph.
    EXPECT_GE (ink.getX(), 32);
    EXPECT_LE (ink.getX(), 34);
    EXPECT_LE (ink.getBottom(), 34);
    // Capitals have no descenders, so their ink ends somewhat above the text box's bottom at 34.
    // This lower limit still rules out text placed at the top or middle.
    EXPECT_GE (ink.getBottom(), 28);
    EXPECT_TRUE (sameRgb (strongestPixel (image, image.getBounds()), KestrunePalette::faceplateLabel));
}

//==============================================================================
TEST (LookAndFeel, TooltipPlacement)
{
    KestruneLookAndFeel lnf;
    const juce::String tip ("Sets the threshold");
    const auto layout = lnf.layoutTooltipText (tip);
    // The expected size is derived from the measured text plus 14 across and 6 down, so the test
    // does not depend on exact font metrics. The cast drops fractions.
    const auto w = (int) (layout.getWidth() + 14.0f);
    const auto h = (int) (layout.getHeight() + 6.0f);
    ASSERT_GT (w, 20);
    ASSERT_LT (w, 400 + 14);

    // The odd width and height put the centre on whole numbers: 100 + 400 and 50 + 300.
    const juce::Rectangle<int> area (100, 50, 801, 601);  // centre (500, 350)

    struct Case { juce::Point<int> pointer; juce::Rectangle<int> expected; };
    // The tip goes right of and below the pointer by (24, 6), and flips on each axis separately
    // once the pointer is past the centre line. At 500 it is still on the right, giving 524; at
    // 501 it moves left, ending 12 px before the pointer.
    const Case cases[] = {
        { { 200, 100 }, { 224, 106, w, h } },
        { { 500, 350 }, { 524, 356, w, h } },                          // on the centre lines
        { { 501, 351 }, { 501 - (w + 12), 351 - (h + 6), w, h } },
        { { 880, 100 }, { 880 - (w + 12), 106, w, h } },
        { { 110, 640 }, { 134, 640 - (h + 6), w, h } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (lnf.getTooltipBounds (tip, c.pointer, area), c.expected) << c.pointer.toString();

    // A tip larger than the area is cut to it and pushed to its left and top edges.
    const juce::Rectangle<int> small (10, 20, 40, 12);
    EXPECT_EQ (lnf.getTooltipBounds (tip, { 12, 22 }, small), small);

    // Long text wraps at 400 px into balanced lines.
    const auto longLayout = lnf.layoutTooltipText (juce::String::repeatedString ("word ", 120));
    EXPECT_LE (longLayout.getWidth(), 400.0f);
    // Proves that the width limit was met by wrapping the 120 words and not because the text
    // happened to fit on one line.
    EXPECT_GT (longLayout.getNumLines(), 1);
}

TEST (LookAndFeel, TooltipIsARoundedPanelWithCentredText)
{
    KestruneLookAndFeel lnf;
    const auto image = ComponentSnapshot::paint (160, 40, [&] (juce::Graphics& g)
    {
        lnf.drawTooltip (g, "Tip", 160, 40);
    });

    const auto background = lnf.findColour (juce::TooltipWindow::backgroundColourId);
    EXPECT_LT (image.getPixelAt (0, 0).getAlpha(), 0x40);      // corner size 5
    EXPECT_TRUE (pixelIs (image, 4, 20, background, 1));

    // Text ink: whatever differs from the panel, centred in the tooltip.
    juce::Rectangle<int> ink;
    // The scan starts two pixels in from each side, so the panel's outer edge is not counted as
    // ink.
    for (int y = 2; y < 38; ++y)
        for (int x = 2; x < 158; ++x)
            if (image.getPixelAt (x, y) != image.getPixelAt (4, 20))
                ink = ink.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : ink.getUnion ({ x, y, 1, 1 });
    ASSERT_FALSE (ink.isEmpty());
    // The centre of a 160 x 40 tooltip is (80, 20). The slack is needed because ink bounds follow
    // the glyph shapes, not the text box.
    EXPECT_NEAR (ink.getCentreX(), 80, 2);
    EXPECT_NEAR (ink.getCentreY(), 20, 3);
}

//==============================================================================
namespace
{
    // A small board of the look-and-feel's own drawings for the reference pictures.
    struct Gallery : public juce::Component
    {
        Gallery()
        {
            // Children without a look-and-feel of their own inherit this one, so it is set once on
            // the board.
            setLookAndFeel (&lnf);
            lnf.knobTint = KestrunePalette::contourDeep;

            for (auto* s : { &continuous, &stepped })
            {
                s->setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
                s->setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
                // The same angles as the defaults of paintKnob, so both draw the knob over the
                // same sweep.
                s->setRotaryParameters (0.75f * pi, 2.25f * pi, true);
                addAndMakeVisible (*s);
            }
            // The range has to come before the value: a slider starts with the range 0 to 10 and
            // would clamp -18 to 0. Here -18 lies at 42 / 60 = 0.7 of the travel.
            continuous.setRange (-60.0, 0.0, 0.1);
            continuous.setValue (-18.0, juce::dontSendNotification);
            stepped.setRange (0.0, 2.0, 1.0);
            stepped.setValue (1.0, juce::dontSendNotification);

            // Only pill and lamp get a style property; box has neither and so is drawn as the
            // plain check box.
            pill.getProperties().set ("orvendalBypassStyle", true);
            lamp.getProperties().set ("orvendalIndicatorToggle", true);
            for (auto* t : { &pill, &lamp, &box })
            {
                t->setToggleState (true, juce::dontSendNotification);
                addAndMakeVisible (*t);
            }
            on.setToggleState (true, juce::dontSendNotification);
            addAndMakeVisible (on);
            addAndMakeVisible (off);

            continuous.setBounds (10, 10, 110, 110);
            stepped.setBounds (130, 10, 110, 110);
            pill.setBounds (10, 130, 70, 24);
            lamp.setBounds (90, 130, 110, 24);
            box.setBounds (10, 164, 110, 24);
            on.setBounds (130, 164, 50, 24);
            off.setBounds (190, 164, 50, 24);
            setSize (250, 200);
        }

        // JUCE requires that a look-and-feel is no longer in use when it is destroyed, so the
        // board lets go of it before its members are torn down.
        ~Gallery() override { setLookAndFeel (nullptr); }

        // An opaque ground gives the translucent glows, tracks and shadows a fixed colour to blend
        // with.
        void paint (juce::Graphics& g) override { g.fillAll (KestrunePalette::backgroundOuter); }

        // Declared ahead of the child components so that it is built before them and destroyed
        // after them.
        KestruneLookAndFeel lnf;
        juce::Slider continuous, stepped;
        juce::ToggleButton pill { "Bypass" }, lamp { "Sidechain" }, box { "Option" };
        juce::TextButton on { "A" }, off { "B" };
    };
}

TEST (LookAndFeel, ReferencePictures)
{
    Gallery gallery;
    EXPECT_TRUE (ComponentSnapshot::matchesReference (ComponentSnapshot::render (gallery, 1.0f), "look-and-feel"));
    // A fractional scale puts edges between whole pixels, which the 1.0 picture cannot show. It
    // has its own reference, and because these are EXPECT checks, both scales are compared even if
    // the first fails.
    EXPECT_TRUE (ComponentSnapshot::matchesReference (ComponentSnapshot::render (gallery, 1.4f), "look-and-feel@1.4"));
}
