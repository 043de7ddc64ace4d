/*
 * Drives the contour card tick by tick and checks its parameter writes, fades, focus ring and
 * pictures. The card's timer is stopped, so levels move only when a test calls timerCallback: a
 * click or the host writes the parameter, and the next tick takes up the new mode, moves the
 * levels and passes them to the lamps. The on-screen tests need a window for real focus and peer
 * events, and skip without a display. The picture tests compare renderings with stored references
 * or with colours worked out from the gradients.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ContourCard.h"
#include "KestrunePalette.h"
#include "PluginProcessor.h"
#include "support/ComponentSnapshot.h"
#include "support/OnScreenDisplay.h"
#include "support/UiTestSupport.h"

using namespace UiTestSupport;

namespace
{
    // The host-facing setter takes a normalised value, so the mode index is converted first.
    // contour() reads the raw value, which is not normalised: mode 2 comes back as 2.0f.
    void setContour (KestruneAudioProcessor& processor, int mode)
    {
        auto* parameter = processor.apvts.getParameter ("contour");
        parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) mode));
    }

    float contour (KestruneAudioProcessor& processor)
    {
        return processor.apvts.getRawParameterValue ("contour")->load();
    }

    // Calls the mouse handlers directly, so no window or message loop is needed and the parameter
    // has changed on return. The cast is needed because Button declares these handlers protected
    // while Component has them public. (31, 31) is the middle of a 62-px button.
    void click (juce::Button& button)
    {
        const juce::Point<float> centre { 31.0f, 31.0f };
        static_cast<juce::Component&> (button).mouseDown (mouseEvent (button, centre, leftButton));
        static_cast<juce::Component&> (button).mouseUp (mouseEvent (button, centre, {}));
    }

    struct ContourFixture
    {
        explicit ContourFixture (int initialMode = 0)
        {
            // The order matters: the mode is set, copyState writes it into the tree, and only then
            // is the history cleared. Otherwise the starting mode would be an undoable step of its
            // own.
            setContour (processor, initialMode);
            processor.apvts.copyState();
            processor.undoManager.clearUndoHistory();
            card = std::make_unique<ContourCard> (processor.apvts, "contour");
            // Without its timer the card moves only on the ticks a test asks for, which keeps the
            // tick and repaint counts exact.
            card->stopTimer();
            card->setSize (205, 166);
            card->setVisible (true);
        }

        // Settles the start-up copy of the levels into the buttons.
        void settle() { card->timerCallback(); }

        // Called after settle(), so that repaints from the start-up copy are not counted.
        void attachProbes()
        {
            RepaintProbe::attach (*card, cardRepaints);
            for (int i = 0; i < ContourCard::kNumModes; ++i)
                RepaintProbe::attach (card->getButton (i), buttonRepaints[i]);
        }

        KestruneAudioProcessor processor;
        RepaintCount cardRepaints;
        RepaintCount buttonRepaints[ContourCard::kNumModes];
        // Declared last and so destroyed first, while the processor and the repaint counters still
        // exist.
        std::unique_ptr<ContourCard> card;
    };
} // namespace

//==============================================================================
TEST (ContourCard, ButtonsNamesTipsAndLayout)
{
    ContourFixture f;
    struct Case { const char* name; juce::Colour colour; const char* tip; const char* bounds; };
    // Bounds read as x, y, width, height. The buttons stand 72 px apart; the first begins one
    // pixel left of the card and the last ends at 143 + 62 = 205, the card's width.
    const Case cases[] = {
        { "TRANSPARENT", juce::Colour (0xffe8e8e5),
          "Transparent \xe2\x80\x94 uses the set Release time without added program-dependent hold.", "-1 50 62 62" },
        { "COHESIVE", juce::Colour (0xffffe0ff),
          "Cohesive \xe2\x80\x94 lengthens release dynamically on sustained material for smoother, more connected compression.", "71 50 62 62" },
        { "DEEP", juce::Colour (0xff96b5e3),
          "Deep \xe2\x80\x94 lengthens release more strongly on sustained material for denser, longer-term movement.", "143 50 62 62" },
    };

    for (int i = 0; i < 3; ++i)
    {
        auto& button = f.card->getButton (i);
        EXPECT_EQ (button.getName(), cases[i].name);
        EXPECT_EQ (button.getButtonText(), cases[i].name);
        EXPECT_EQ (button.colour, cases[i].colour);
        EXPECT_EQ (button.getTooltip(), juce::String::fromUTF8 (cases[i].tip));
        EXPECT_EQ (button.getBounds().toString(), cases[i].bounds);
        EXPECT_TRUE (button.getWantsKeyboardFocus());
        // A button must not toggle itself: which one is lit follows from the parameter on a tick.
        EXPECT_FALSE (button.getClickingTogglesState());
    }
}

TEST (ContourCard, ANewCardShowsTheCurrentModeFullyLit)
{
    ContourFixture f (2);
    EXPECT_EQ (f.card->getSelectedMode(), 2);
    EXPECT_EQ (f.card->getModeLevel (0), 0.0f);
    EXPECT_EQ (f.card->getModeLevel (1), 0.0f);
    EXPECT_EQ (f.card->getModeLevel (2), 1.0f);

    // The lamps copy the card's levels on the first tick.
    EXPECT_EQ (f.card->getButton (2).glow, 0.0f);
    f.settle();
    EXPECT_EQ (f.card->getButton (2).glow, 1.0f);
}

TEST (ContourCard, ModeValueRoundsHalfAwayFromZeroAndClamps)
{
    // 0.5 is the telling value: rounding half to even would give 0 there, while 1.5 gives 2 under
    // either rule.
    struct Case { float value; int mode; };
    for (const auto& c : { Case { -3.0f, 0 }, Case { 0.49f, 0 }, Case { 0.5f, 1 }, Case { 1.49f, 1 },
                           Case { 1.5f, 2 }, Case { 2.0f, 2 }, Case { 7.0f, 2 } })
        EXPECT_EQ (ContourCard::modeFromValue (c.value), c.mode) << c.value;
}

//==============================================================================
TEST (ContourCard, AClickSetsTheParameterAsOneUndoableStep)
{
    ContourFixture f (0);
    // Confirms that the fixture left no history, so any step found later comes from the click.
    ASSERT_FALSE (f.processor.undoManager.canUndo());

    click (f.card->getButton (1));
    EXPECT_EQ (contour (f.processor), 1.0f);
    EXPECT_EQ (f.card->getSelectedMode(), 0) << "the display follows the parameter on the next tick";

    // The parameter state writes changes into its tree, and so into the undo history, on its own
    // timer; copying the state does the same at once.
    f.processor.apvts.copyState();

    ASSERT_TRUE (f.processor.undoManager.canUndo());
    f.processor.undoManager.undo();
    EXPECT_EQ (contour (f.processor), 0.0f);
    EXPECT_FALSE (f.processor.undoManager.canUndo()) << "one click, one step";

    f.processor.undoManager.redo();
    EXPECT_EQ (contour (f.processor), 1.0f);
}

TEST (ContourCard, ClickingTheLitButtonChangesNothing)
{
    ContourFixture f (1);
    f.settle();
    f.attachProbes();

    click (f.card->getButton (1));
    // Flushes pending changes into the undo history first; without this the next check could pass
    // merely because the state's timer had not run yet.
    f.processor.apvts.copyState();
    EXPECT_EQ (contour (f.processor), 1.0f);
    EXPECT_FALSE (f.processor.undoManager.canUndo());

    // Clears whatever the press and release painted, leaving only the tick to be counted.
    f.cardRepaints = {};
    f.card->timerCallback();
    EXPECT_EQ (f.cardRepaints.all, 0);
}

TEST (ContourCard, LightsGlideAQuarterPerTickSnapOnTick25AndThenGoQuiet)
{
    ContourFixture f (0);
    f.settle();
    f.attachProbes();

    click (f.card->getButton (1));
    f.cardRepaints = {};

    // A quarter of the remaining distance goes on each tick: the new lamp stands at 0.25, then
    // 0.4375, and so on. About 0.0010 is left after tick 24; a further plain step would leave
    // 0.00075, but on tick 25 the levels land exactly on 1 and 0.
    for (int tick = 1; tick <= 25; ++tick)
    {
        f.card->timerCallback();
        const auto remaining = std::pow (0.75, tick);

        if (tick < 25)
        {
            EXPECT_NEAR (f.card->getModeLevel (1), 1.0 - remaining, 1.0e-5) << "tick " << tick;
            EXPECT_NEAR (f.card->getModeLevel (0), remaining, 1.0e-5) << "tick " << tick;
        }
        else
        {
            EXPECT_EQ (f.card->getModeLevel (1), 1.0f) << "snapped";
            EXPECT_EQ (f.card->getModeLevel (0), 0.0f) << "snapped";
        }

        EXPECT_EQ (f.card->getModeLevel (2), 0.0f);
        // The first tick repaints for the new mode and for the moved levels.
        EXPECT_EQ (f.cardRepaints.own, tick + 1) << "one card repaint per moving tick";
        // The lamps may differ from the card's levels by up to 0.002, so a lamp need not match in
        // every digit.
        EXPECT_NEAR (f.card->getButton (1).glow, f.card->getModeLevel (1), 0.002f);
        EXPECT_NEAR (f.card->getButton (0).glow, f.card->getModeLevel (0), 0.002f);
    }

    EXPECT_EQ (f.buttonRepaints[2].all, 0) << "the third lamp never moved";
    EXPECT_GT (f.buttonRepaints[1].all, 10);

    f.cardRepaints = {};
    // The lamp counters still hold the fade's repaints, so they are noted here and compared rather
    // than reset.
    const int lampRepaints[] { f.buttonRepaints[0].all, f.buttonRepaints[1].all, f.buttonRepaints[2].all };
    f.card->timerCallback();
    f.card->timerCallback();
    EXPECT_EQ (f.cardRepaints.all, 0) << "a settled card repaints nothing";
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (f.buttonRepaints[i].all, lampRepaints[i]);
}

TEST (ContourCard, AJumpFromHostFadesDirectlyAndARetargetStartsFromTheCurrentLevels)
{
    ContourFixture f (0);
    f.settle();

    setContour (f.processor, 2);
    // 30 ticks are more than the 25 a full fade takes, so the end levels can be compared exactly.
    for (int tick = 0; tick < 30; ++tick)
    {
        f.card->timerCallback();
        EXPECT_EQ (f.card->getModeLevel (1), 0.0f) << "the middle lamp stays dark";
    }
    EXPECT_EQ (f.card->getModeLevel (2), 1.0f);
    EXPECT_EQ (f.card->getModeLevel (0), 0.0f);

    // Undo in the middle of a fade turns it around from where the levels stand.
    setContour (f.processor, 0);
    f.card->timerCallback();
    f.card->timerCallback();
    setContour (f.processor, 2);
    // Two ticks towards mode 0 took this level from 1 to 0.75 and then 0.5625. Setting the
    // parameter back has not moved it, so the next tick gives 0.5625 + 0.4375 * 0.25 = 0.671875; a
    // fade restarted from dark would give 0.25.
    const auto deep = f.card->getModeLevel (2);
    f.card->timerCallback();
    EXPECT_NEAR (f.card->getModeLevel (2), deep + (1.0f - deep) * 0.25f, 1.0e-6f);
}

//==============================================================================
TEST (ContourCard, FocusRingOnlyForFocusThatDidNotComeFromAClick)
{
    ContourFixture f;
    auto& button = f.card->getButton (0);

    struct Case { juce::Component::FocusChangeType cause; bool shown; };
    for (const auto& c : { Case { juce::Component::focusChangedByTabKey, true },
                           Case { juce::Component::focusChangedDirectly, true },
                           Case { juce::Component::focusChangedByMouseClick, false } })
    {
        // Calling the handler directly lets the test choose the cause and needs no window.
        // focusLost then clears the flag, so each case starts without a ring.
        button.focusGained (c.cause);
        EXPECT_EQ (button.keyboardFocusShown, c.shown);
        button.focusLost (juce::Component::focusChangedDirectly);
        EXPECT_FALSE (button.keyboardFocusShown);
    }
}

namespace
{
    // Puts the card in a window of its own, since keyboard focus and peer events need one.
    struct ContourCardOnScreen : ::testing::Test
    {
        void SetUp() override
        {
            // A skip here leaves the card null and the test body unrun, but TearDown still runs
            // and has to cope with that.
            if (! OnScreenDisplay::isAvailable())
                GTEST_SKIP() << "no X display and no Xvfb";

            card = std::make_unique<ContourCard> (processor.apvts, "contour");
            card->stopTimer();
            card->setBounds (0, 0, 205, 166);
            card->addToDesktop (0);
            card->setVisible (true);
            ASSERT_NE (card->getPeer(), nullptr);
        }

        void TearDown() override
        {
            // The card goes while the processor it is attached to is still alive. Messages left
            // over from its window are then handled here rather than in a later test.
            card = nullptr;
            dispatchPendingMessages();
        }

        KestruneAudioProcessor processor;
        std::unique_ptr<ContourCard> card;
    };
} // namespace

TEST_F (ContourCardOnScreen, KeyboardFocusShowsTheRingAndReturnSelectsTheMode)
{
    auto& deep = card->getButton (2);
    // The ring has a radius of (46 + 3) / 2 = 24.5 around y = 31, so its 1.2-px stroke spans about
    // 5.9 to 7.1 and covers pixel row 6 in full. The alpha read there is therefore the ring's own.
    // This works only on an unlit button, as a lit one's halo reaches this pixel too.
    const auto ringTop = [] (juce::Button& b) { return ComponentSnapshot::render (b).getPixelAt (31, 6); };
    EXPECT_EQ (ringTop (deep).getAlpha(), 0) << "no ring without focus";

    deep.grabKeyboardFocus();
    ASSERT_TRUE (deep.hasKeyboardFocus (false));
    EXPECT_TRUE (deep.keyboardFocusShown);

    // The 1.2-px ring of diameter d + 3 around the body, in the mode colour at alpha 0x8c.
    const auto ring = ringTop (deep);
    EXPECT_NEAR ((int) ring.getAlpha(), 0x8c, 4);
    EXPECT_TRUE (ComponentSnapshot::sameRgb (ring, KestrunePalette::contourDeep));

    // Tab moves on to the next button, which shows the ring in its place.
    card->getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0));
    // The key carries Shift, so focus goes back from button 2 to button 1.
    auto& cohesive = card->getButton (1);
    ASSERT_TRUE (cohesive.hasKeyboardFocus (false));
    EXPECT_TRUE (cohesive.keyboardFocusShown);
    EXPECT_FALSE (deep.keyboardFocusShown);

    card->getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey));
    // Return triggers the button through a posted message, so the parameter changes only once
    // messages are dispatched.
    dispatchPendingMessages();
    EXPECT_EQ (contour (processor), 1.0f);
}

TEST_F (ContourCardOnScreen, AClickThatFocusesAButtonShowsNoRing)
{
    auto& deep = card->getButton (2);
    // The card is the window's whole content, so a point in card coordinates also serves as the
    // peer's position.
    const auto centre = deep.getBounds().getCentre().toFloat();
    auto* peer = card->getPeer();
    const auto now = juce::Time::currentTimeMillis();
    // Moves the pointer as well, so that a position asked of the desktop agrees with the events
    // sent below.
    juce::Desktop::setMousePosition (card->localPointToGlobal (centre).roundToInt());
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, centre, leftButton,
                            juce::MouseInputSource::defaultPressure, 0.0f, now);
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, centre, {},
                            juce::MouseInputSource::defaultPressure, 0.0f, now + 10);

    ASSERT_TRUE (deep.hasKeyboardFocus (false));
    EXPECT_FALSE (deep.keyboardFocusShown);
    // The click has selected this mode, but no tick has run, so the lamp is still dark and no halo
    // can be mistaken for a ring.
    EXPECT_EQ (ComponentSnapshot::render (deep).getPixelAt (31, 6).getAlpha(), 0);
    EXPECT_EQ (contour (processor), 2.0f);
}

//==============================================================================
TEST (ContourCardPicture, MatchesTheReferenceForEachMode)
{
    const char* names[] { "contour-card-transparent", "contour-card-cohesive", "contour-card-deep" };

    for (int mode = 0; mode < 3; ++mode)
    {
        // A new fixture for each mode, so no fade from the previous one is caught in the picture.
        ContourFixture f (mode);
        // Without this tick the lamps would still be dark, though the card's levels already show
        // the mode.
        f.settle();
        EXPECT_TRUE (ComponentSnapshot::matchesReference (ComponentSnapshot::render (*f.card), names[mode]));
    }
}

TEST (ContourCardPicture, LampsShowTheirModeColourLitAndTheDarkGlassUnlit)
{
    ContourFixture f (0);
    const juce::Colour unlitTop (0xff1b1d22);

    for (int mode = 0; mode < 3; ++mode)
    {
        SCOPED_TRACE (mode);
        // The test writes glow itself and runs no tick, so each lamp can be lit whatever the
        // selected mode. The button is rendered without its card, which leaves the area around the
        // body transparent and lets the halo's alpha be read.
        auto& button = f.card->getButton (mode);
        const auto col = button.colour;

        // The lamp gradient's centre, (31, 29.5) in a 62-px button, carries its first stop.
        button.glow = 1.0f;
        auto lit = ComponentSnapshot::render (button);
        EXPECT_TRUE (ComponentSnapshot::pixelIs (lit, 31, 29, unlitTop.interpolatedWith (col.brighter (0.3f), 0.92f), 5));

        // Lit: a halo out to 1.34 r = 30.82 px from the centre, fading from alpha 0.115 at the body's
        // edge; 25.5 px out (pixel (31, 5)) that leaves about 0.078. None when unlit.
        EXPECT_NEAR ((int) lit.getPixelAt (31, 5).getAlpha(), 20, 4);
        // Row 1 lies 29.5 px from the centre, just inside the halo's 30.82 px, so only a trace of
        // alpha is asked for.
        EXPECT_GT (lit.getPixelAt (31, 1).getAlpha(), 0);

        button.glow = 0.0f;
        auto unlit = ComponentSnapshot::render (button);
        EXPECT_TRUE (ComponentSnapshot::pixelIs (unlit, 31, 29, unlitTop, 5));
        EXPECT_EQ (unlit.getPixelAt (31, 5).getAlpha(), 0);
        EXPECT_EQ (unlit.getPixelAt (31, 1).getAlpha(), 0);
    }
}

TEST (ContourCardPicture, LabelsMoveFromTheFaceplateGreyToTheModeColour)
{
    ContourFixture f (1);
    f.settle();
    const auto image = ComponentSnapshot::render (*f.card);

    // Each label is 72 x 14 px under its button: (bx - 5, 112). Thin glyphs never cover a whole
    // pixel, so the opacities are compared between the labels rather than with 255.
    juce::uint8 strongestAlpha[3] {};

    for (int mode = 0; mode < 3; ++mode)
    {
        SCOPED_TRACE (mode);
        const auto b = f.card->getButton (mode).getBounds();
        // For the middle button at (71, 50) this gives x = 66 and y = 50 + 62 = 112.
        const juce::Rectangle<int> label (b.getX() - 5, b.getBottom(), 72, 14);
        const auto ink = ComponentSnapshot::inkBounds (image, label);
        EXPECT_FALSE (ink.isEmpty());
        EXPECT_TRUE (label.contains (ink));

        const auto strongest = ComponentSnapshot::strongestPixel (image, label);
        // Mode 1 is selected, so only the middle label has taken its button's colour.
        const auto expected = mode == 1 ? f.card->getButton (mode).colour : KestrunePalette::faceplateLabel;
        EXPECT_TRUE (ComponentSnapshot::sameRgb (strongest, expected, 6));
        strongestAlpha[mode] = strongest.getAlpha();
    }

    // Dividing by the lit label's strongest pixel cancels most of what thin glyphs lose. Unlit
    // labels should have about 0.55 of its opacity; the wide tolerance allows for the words having
    // different letters.
    EXPECT_NEAR (strongestAlpha[0] / (double) strongestAlpha[1], 0.55, 0.1);
    EXPECT_NEAR (strongestAlpha[2] / (double) strongestAlpha[1], 0.55, 0.1);
}

TEST (ContourCardPicture, HoverBrightensTheTopOfTheBody)
{
    ContourFixture f;
    auto& button = f.card->getButton (1);
    const auto paintAs = [&button] (bool highlighted)
    {
        // Hover is passed in as an argument, so no pointer is needed; the last argument keeps the
        // button unpressed.
        return ComponentSnapshot::paint (62, 62, [&] (juce::Graphics& g) { button.paintButton (g, highlighted, false); });
    };

    // Row 10 of the 46-px body (top at y 8) lies 2.5 / 46 down its gradient, whose first stop is
    // 0xff3a3e45, or 0xff4b4f55 (brighter by 0.1) while hovered, and whose next is 0xff26292f at 0.55.
    const auto at = (10.5f - 8.0f) / 46.0f / 0.55f;
    const juce::Colour next (0xff26292f);
    // With at near 0.099, red comes to about 56 at rest and 71 hovered. That gap is well beyond
    // the tolerance of 3, so one picture cannot pass both checks.
    EXPECT_TRUE (ComponentSnapshot::pixelIs (paintAs (false), 31, 10, juce::Colour (0xff3a3e45).interpolatedWith (next, at), 3));
    EXPECT_TRUE (ComponentSnapshot::pixelIs (paintAs (true), 31, 10, juce::Colour (0xff4b4f55).interpolatedWith (next, at), 3));
}
