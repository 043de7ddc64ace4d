/*
 * Checks the plugin editor's faceplate: where its children sit, how it answers parameter changes,
 * focus and the pointer, and what it paints. The tests run an EditorHarness, change parameters or
 * send clicks, then advance time by explicit ticks, because several effects appear on a tick and
 * not at the change itself. Repaints are read from a RepaintRecorder, usually after the opening
 * readout has faded so that its own repaints don't mix in. The on-screen tests skip themselves
 * without a display. The picture tests compare rendered pixels with reference images or with
 * colours computed from the palette.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "KestruneLookAndFeel.h"
#include "KestrunePalette.h"
#include "support/ComponentSnapshot.h"
#include "support/EditorHarness.h"
#include "support/EditorInHostWindow.h"
#include "support/MessagePump.h"
#include "support/RealMouse.h"
#include "support/RepaintRecorder.h"
#include "support/TestDisplay.h"

using KestruneTest::EditorHarness;
using KestruneTest::RepaintRecorder;

namespace
{
    const juce::Rectangle<int> wholeFaceplate { 0, 0, 1120, 476 };
    const juce::Rectangle<int> meterArea { 790, 86, 300, 196 };
    const juce::Rectangle<int> readoutArea { 825, 422, 160, 16 };

    // A fresh window whose opening readouts have faded, with its repaints recorded from here on.
    struct SettledWindow
    {
        // Settling comes before attaching, so the repaints of the opening fade are never recorded.
        SettledWindow()
        {
            h.settle();
            repaints = &RepaintRecorder::attachTo (h.editor());
        }

        // A JUCE component owns its cached image, so setting null takes the recorder off and
        // `repaints` must not be used afterwards. The destructor's body runs before the members
        // are destroyed, so the editor is still there.
        ~SettledWindow() { h.editor().setCachedComponentImage (nullptr); }

        // Clears first, so the result holds the repaints of this one tick. It is returned by value
        // and survives the next call's clear.
        std::vector<juce::Rectangle<int>> tickAndCollect()
        {
            repaints->clear();
            h.tick();
            return repaints->areas;
        }

        EditorHarness h;
        RepaintRecorder* repaints = nullptr;
    };

    // True only if a single recorded area contains all of `area`. Two halves of the faceplate,
    // each 560 wide, would not count as covering it, and neither does the meter's own repaint. An
    // empty list gives false.
    bool covers (const std::vector<juce::Rectangle<int>>& areas, juce::Rectangle<int> area)
    {
        for (const auto& a : areas)
            if (a.contains (area))
                return true;
        return false;
    }
} // namespace

TEST (Faceplate, EveryChildSitsAtItsLogicalBounds)
{
    EditorHarness h;
    auto& f = h.faceplate();

    // The cards are already pointers, the other children are members whose address is taken. The
    // upper cards step by 186 (37, 223, 409, 595). The sidechain parts share the centre line x =
    // 905: the toggle is 896 + 9, the knob 859 + 46, and the label and readout below 825 + 80.
    const struct { juce::Component* c; juce::Rectangle<int> bounds; } children[] = {
        { &f.bypassButton, { 1034, 26, 70, 24 } },      { &f.abCompareButton, { 976, 28, 40, 20 } },
        { &f.presetStrip, { 822, 28, 140, 20 } },       { &f.redoButton, { 788, 28, 20, 20 } },
        { &f.undoButton, { 764, 28, 20, 20 } },         { &f.meter, { 790, 86, 300, 196 } },
        { f.cards[0], { 37, 86, 142, 166 } },           { f.cards[1], { 223, 86, 142, 166 } },
        { f.cards[2], { 409, 86, 142, 166 } },          { f.cards[3], { 595, 86, 142, 166 } },
        { &f.contourCard, { 37, 292, 205, 166 } },      { f.cards[4], { 347, 292, 142, 166 } },
        { f.cards[5], { 595, 292, 142, 166 } },         { &f.sidechainFilterToggle, { 896, 350, 18, 18 } },
        { &f.sidechainFilterKnob, { 859, 368, 92, 52 } }, { &f.aboutButton, { 24, 19, 124, 36 } },
        { &f.aboutOverlay, { 0, 0, 1120, 476 } },       { &f.updateBadge, { 222, 28, 118, 20 } },
    };

    for (const auto& child : children)
        EXPECT_EQ (child.c->getBounds(), child.bounds) << child.c->getComponentID() << " " << child.c->getName();

    // The about button's bounds are these widened by 6 at the left and right and by 4 at the top
    // and bottom: 30 - 6 = 24 and 23 - 4 = 19.
    EXPECT_EQ (f.logoBounds, juce::Rectangle<int> (30, 23, 112, 28));
    EXPECT_EQ (f.sidechainLabelBounds, juce::Rectangle<int> (825, 330, 160, 14));
    EXPECT_EQ (f.readoutBounds, readoutArea);

    // Both arrays are indexed like `f.cards`, so MAKEUP and MIX are cards 4 and 5, the two in the
    // lower row.
    const char* labels[] = { "THRESHOLD", "RATIO", "ATTACK", "RELEASE", "MAKEUP", "MIX" };
    const char* ids[] = { "threshold", "ratio", "attack", "release", "makeup", "mix" };

    ASSERT_EQ (f.cards.size(), 6);

    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ (f.cards[i]->getConfig().label, labels[i]);
        EXPECT_EQ (f.cards[i]->getConfig().parameterId, ids[i]);
    }

    // The faceplate never lays itself out for another size.
    h.editor().setSize (1568, 666);
    // 1568 x 666 is the logical size times 1.4, with 666.4 cut to 666. The meter's bounds still
    // read in logical units.
    EXPECT_EQ (f.meter.getBounds(), meterArea);
}

TEST (Faceplate, ChildOrderAndKeyboardFocusOrder)
{
    EditorHarness h;
    auto& f = h.faceplate();

    // Bottom to top; the hidden overlay and badge sit between bypass and the meter.
    const juce::Component* expected[] = { f.cards[0], f.cards[1], f.cards[2], f.cards[3], f.cards[4], f.cards[5],
                                          &f.contourCard, &f.sidechainFilterToggle, &f.sidechainFilterKnob,
                                          &f.undoButton, &f.redoButton, &f.presetStrip, &f.abCompareButton,
                                          &f.bypassButton, &f.aboutButton, &f.updateBadge, &f.aboutOverlay, &f.meter };

    // Equal counts are needed first: a child missing from the list would otherwise go unnoticed,
    // and one too many would be looked up past the end.
    ASSERT_EQ (f.getNumChildComponents(), (int) std::size (expected));

    for (int i = 0; i < (int) std::size (expected); ++i)
        EXPECT_EQ (f.getChildComponent (i), expected[i]) << "child " << i;

    // Undo and redo take part once there is history to step through.
    f.undoButton.setEnabled (true);
    f.redoButton.setEnabled (true);
    // JUCE's traverser leaves out disabled and hidden components, which is why both buttons are
    // enabled by hand above.
    const auto traversal = juce::KeyboardFocusTraverser().getAllComponents (&h.editor());
    // Only the start of the focus order is fixed. The header's controls come first although the
    // cards precede them in child order; the stops after bypass are left open.
    const juce::Component* first[] = { &f.undoButton, &f.redoButton, &f.presetStrip, &f.abCompareButton, &f.bypassButton };

    ASSERT_GE (traversal.size(), std::size (first));

    for (size_t i = 0; i < std::size (first); ++i)
        EXPECT_EQ (traversal[i], first[i]) << "focus stop " << i;

    // Showing the about card brings it above everything, the meter included.
    f.showAboutOverlay();
    // The last child is the topmost one in JUCE.
    EXPECT_EQ (f.getChildComponent (f.getNumChildComponents() - 1), &f.aboutOverlay);
    // Passing true counts focus held by a child of the card as well.
    EXPECT_FALSE (f.aboutOverlay.hasKeyboardFocus (true));
    // Calling the callback directly closes the card at once, with no click message to wait for.
    f.aboutOverlay.onClose();
    EXPECT_FALSE (f.aboutOverlay.isVisible());
}

// Follows the flag and the repaints through both changes: the parameter alone alters nothing on
// the faceplate, the next tick sets the flag and repaints it whole, and a further tick without a
// change does not.
TEST (Faceplate, BypassDimsEverythingWithinOneTick)
{
    SettledWindow w;
    auto& f = w.h.faceplate();
    EXPECT_FALSE (f.bypassDimmed);

    w.h.setParameter ("bypass", 1.0f);
    EXPECT_FALSE (f.bypassDimmed) << "the tick shows it, not the parameter change";
    EXPECT_TRUE (covers (w.tickAndCollect(), wholeFaceplate));
    EXPECT_TRUE (f.bypassDimmed);

    EXPECT_FALSE (covers (w.tickAndCollect(), wholeFaceplate)) << "no repaint while it stays bypassed";

    w.h.setParameter ("bypass", 0.0f);
    EXPECT_TRUE (covers (w.tickAndCollect(), wholeFaceplate));
    EXPECT_FALSE (f.bypassDimmed);
}

TEST (Faceplate, WindowOpenedOnABypassedPluginIsDimmedFromItsFirstPaint)
{
    // Passing false leaves the window unopened until open(), so the parameter is already set when
    // the editor is built. The test runs no tick, so the dimming has to be picked up during
    // opening.
    EditorHarness h (false);
    h.setParameter ("bypass", 1.0f);
    h.open();
    EXPECT_TRUE (h.faceplate().bypassDimmed);
}

// The two controls follow the parameter at different moments: the toggle's state changes with it,
// while the knob is enabled or disabled on the next tick.
TEST (Faceplate, SidechainKnobTakesInputOnlyWhileTheFilterIsOn)
{
    EditorHarness h;
    auto& knob = h.faceplate().sidechainFilterKnob;

    h.tick();
    EXPECT_FALSE (knob.isEnabled());

    h.setParameter ("sidechainFilterEnabled", 1.0f);
    EXPECT_TRUE (h.faceplate().sidechainFilterToggle.getToggleState());
    h.tick();
    EXPECT_TRUE (knob.isEnabled());

    h.setParameter ("sidechainFilterEnabled", 0.0f);
    h.tick();
    EXPECT_FALSE (knob.isEnabled());
}

TEST (Faceplate, KnobTintFollowsTheContourModeFromAnySource)
{
    SettledWindow w;
    auto* lookAndFeel = dynamic_cast<KestruneLookAndFeel*> (&w.h.editor().getLookAndFeel());
    ASSERT_NE (lookAndFeel, nullptr);

    // Only a change of mode repaints, so each row must differ from the one before it, and the
    // first from the mode the window opens on. Ending on 0 shows that the tint returns to plain
    // neutral and is not mixed onto the previous one.
    const struct { float value; juce::Colour tint; } modes[] = {
        { 1.0f, KestrunePalette::knobNeutral.interpolatedWith (KestrunePalette::contourCohesive, 0.45f) },
        { 2.0f, KestrunePalette::knobNeutral.interpolatedWith (KestrunePalette::contourDeep, 0.45f) },
        { 0.0f, KestrunePalette::knobNeutral },
    };

    for (const auto& m : modes)
    {
        w.h.setParameter ("contour", m.value);
        EXPECT_TRUE (covers (w.tickAndCollect(), wholeFaceplate)) << m.value;
        EXPECT_EQ (lookAndFeel->knobTint, m.tint) << m.value;
        EXPECT_EQ (w.h.faceplate().shownContourMode, (int) m.value);
        EXPECT_FALSE (covers (w.tickAndCollect(), wholeFaceplate)) << "same mode again: no repaint";
    }
}

TEST (Faceplate, FirstTickAppliesTheTintOfTheModeTheWindowOpensOn)
{
    EditorHarness h (false);
    h.setParameter ("contour", 2.0f);
    h.open();

    // A cast to a reference throws when the type is wrong, so no null check is needed here.
    auto& lookAndFeel = dynamic_cast<KestruneLookAndFeel&> (h.editor().getLookAndFeel());
    // Unlike the bypass dimming, the tint is not yet applied when the window opens; it waits for
    // the first tick.
    EXPECT_EQ (lookAndFeel.knobTint, KestrunePalette::knobNeutral);
    h.tick();
    EXPECT_EQ (lookAndFeel.knobTint, KestrunePalette::knobNeutral.interpolatedWith (KestrunePalette::contourDeep, 0.45f));
}

// Compares the exact list and not just coverage, so any extra repaint on an idle tick fails,
// however small. The meter is repainted even with nothing happening.
TEST (Faceplate, IdleTickRepaintsOnlyTheMeter)
{
    SettledWindow w;

    for (int i = 0; i < 3; ++i)
    {
        const auto areas = w.tickAndCollect();
        ASSERT_EQ (areas.size(), 1u);
        EXPECT_EQ (areas[0], meterArea);
    }
}

TEST (Faceplate, CutoffReadoutShowsOnOpeningThenHoldsAndFades)
{
    EditorHarness h;
    auto& f = h.faceplate();
    ASSERT_EQ (f.readoutUnit, "Hz");
    EXPECT_FALSE (f.readoutBipolar);

    // The default cutoff (80 Hz) differs from the knob's first value, so the readout shows.
    EXPECT_EQ (f.readoutAlpha, 1.0f);
    EXPECT_EQ (f.readoutHoldTicks, 22);

    // Attached by hand because SettledWindow would already have run through the fade under test.
    auto& repaints = RepaintRecorder::attachTo (h.editor());

    // These ticks use up the hold exactly: alpha is still 1 after the 22nd, and the 23rd is the
    // first to lower it.
    h.tick (22);
    EXPECT_EQ (f.readoutAlpha, 1.0f);

    for (int fade = 1; fade <= 10; ++fade)
    {
        repaints.clear();
        h.tick();
        // After the third fading tick, for instance, alpha is about 0.7. The tolerance allows for
        // float rounding over repeated steps.
        EXPECT_NEAR (f.readoutAlpha, 1.0f - 0.1f * (float) fade, 1.0e-5f);
        EXPECT_TRUE (covers (repaints.areas, readoutArea));
        // The fade may repaint its own strip but must not redraw the whole faceplate on each step.
        EXPECT_FALSE (covers (repaints.areas, wholeFaceplate));
    }

    // Exactly zero is required, which adding up steps of 0.1f would not guarantee by itself.
    EXPECT_EQ (f.readoutAlpha, 0.0f);

    // A host change of the cutoff brings it back for another hold.
    h.setParameter ("sidechainFilterHz", 200.0f);
    // No tick lies between the change and this check, so the readout comes back with the parameter
    // change itself.
    EXPECT_EQ (f.readoutAlpha, 1.0f);
    EXPECT_EQ (f.readoutHoldTicks, 22);

    h.editor().setCachedComponentImage (nullptr);
}

// The counterpart of the opening case above: 20 Hz is the value the knob starts from, so opening
// brings no change and nothing triggers the readout.
TEST (Faceplate, CutoffReadoutStaysHiddenWhenTheCutoffOpensAt20Hz)
{
    EditorHarness h (false);
    h.setParameter ("sidechainFilterHz", 20.0f);
    h.open();
    EXPECT_EQ (h.faceplate().readoutAlpha, 0.0f);
}

TEST (Faceplate, InvisibleButtonOverTheLogoOpensTheAboutCardWhichThenTakesEveryClick)
{
    EditorHarness h;
    auto& f = h.faceplate();

    // Both points lie in the button but outside the logo: y 20 is above the logo's top at 23, and
    // x 145 is past its right edge at 142. They show that the margin is clickable too.
    EXPECT_EQ (f.getComponentAt (30, 20), &f.aboutButton);
    EXPECT_EQ (f.getComponentAt (145, 50), &f.aboutButton);
    EXPECT_EQ (f.aboutButton.getTooltip(), "About Kestrune");
    // Compares addresses, not values: both names must refer to one object, so that a change made
    // through either is seen by the other.
    EXPECT_EQ (&f.aboutOverlay.tooltipsEnabled, &f.tooltipsEnabled);
    EXPECT_FALSE (f.aboutOverlay.isVisible());

    // triggerClick only posts the click, so messages have to be dispatched before the card can
    // appear.
    f.aboutButton.triggerClick();
    ASSERT_TRUE (KestruneTest::dispatchUntil ([&] { return f.aboutOverlay.isVisible(); }, 1000));

    // Nothing beneath the card gets a click while it shows, the logo's button included.
    for (const auto& p : { juce::Point<int> (60, 37), { 900, 300 }, { 1060, 38 }, { 5, 470 } })
    {
        // The points are the logo, bare background, the bypass button and the lower left corner. A
        // hit may also land on a child of the card, hence the second half of the condition.
        auto* hit = f.getComponentAt (p);
        EXPECT_TRUE (hit == &f.aboutOverlay || f.aboutOverlay.isParentOf (hit)) << p.toString();
    }

    f.aboutOverlay.closeButton.triggerClick();
    ASSERT_TRUE (KestruneTest::dispatchUntil ([&] { return ! f.aboutOverlay.isVisible(); }, 1000));
    EXPECT_EQ (f.getComponentAt (60, 37), &f.aboutButton);
}

TEST (FaceplateOnScreen, HoveringTheCutoffKnobHoldsTheReadoutAndLeavingLetsItFade)
{
    if (! KestruneTest::hasDisplay())
        GTEST_SKIP() << "no X display";

    EditorHarness h;
    auto& f = h.faceplate();

    if (! KestruneTest::putOnDesktop (h.editor()))
        GTEST_SKIP() << "no window";

    // The opening readout must be gone first, or the full alpha below could be left over from it
    // and not come from the hover.
    h.settle();
    ASSERT_EQ (f.readoutAlpha, 0.0f);

    KestruneTest::hoverAt (h.editor(), f.sidechainFilterKnob.getBounds().getCentre());
    ASSERT_TRUE (f.sidechainFilterKnob.isMouseOver (true));

    h.tick();
    EXPECT_EQ (f.readoutAlpha, 1.0f);
    // Without the pointer the readout would vanish after 22 + 10 = 32 ticks, so 60 would show a
    // hold that is not being renewed.
    h.tick (60);
    EXPECT_EQ (f.readoutAlpha, 1.0f) << "held for as long as the pointer stays";
    EXPECT_EQ (f.readoutHoldTicks, 22);

    // Background between the contour card, which ends at x 242, and the next card, which starts at
    // 347. From here the full hold of 22 ticks runs, then the 10 of the fade.
    KestruneTest::hoverAt (h.editor(), { 300, 460 });
    h.tick (22);
    EXPECT_EQ (f.readoutAlpha, 1.0f);
    h.tick (10);
    EXPECT_EQ (f.readoutAlpha, 0.0f);

    h.editor().removeFromDesktop();
}

namespace
{
    // Sums the channel differences and ignores alpha: 0 is the ring's own colour, and channels off
    // by 10, 5 and 0 give 15.
    int distanceToRingColour (juce::Colour c)
    {
        const auto ring = KestrunePalette::faceplateLabel;
        return std::abs (c.getRed() - ring.getRed()) + std::abs (c.getGreen() - ring.getGreen()) + std::abs (c.getBlue() - ring.getBlue());
    }

    // Compares exactly, alpha included, and stops at the first difference. An empty area counts as
    // the same.
    bool sameIn (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
    {
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;

        return true;
    }
} // namespace

// The bypass switch, the logo's about button and the sidechain switch, under the header's rule:
// a ring only while they hold keyboard focus that did not come from a click.
TEST (FaceplateOnScreen, BypassAboutAndSidechainSwitchShowTheirFocusRingOnlyForKeyboardFocus)
{
    using Face = KestruneAudioProcessorEditor::Faceplate;

    // Holds functions and not references, because each case opens its own window and its controls
    // don't exist until then.
    struct Case
    {
        const char* name;
        std::function<juce::Component& (Face&)> control;
        std::function<bool (Face&)> ringShown;
    };

    // The explicit return type matters: without it the lambda would return the button by value,
    // and a JUCE component can't be copied.
    const Case cases[] {
        { "bypass", [] (Face& f) -> juce::Component& { return f.bypassButton; }, [] (Face& f) { return f.bypassButton.showFocusRing; } },
        { "about", [] (Face& f) -> juce::Component& { return f.aboutButton; }, [] (Face& f) { return f.aboutButton.showFocusRing; } },
        { "sidechain switch", [] (Face& f) -> juce::Component& { return f.sidechainFilterToggle; },
          [] (Face& f) { return f.sidechainFilterToggle.showFocusRing; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new window for each case keeps focus and clicks from carrying over to the next.
        KestruneTest::EditorInHostWindow w;

        if (! w.onScreen)
            GTEST_SKIP() << "no X display";

        auto& control = c.control (w.f);
        const auto bounds = control.getBounds();
        w.click ({ 300, 272 });   // the background: the keys go to the editor
        w.h.settle();
        // Taken after settling, so a fading readout can't account for differences from the later
        // pictures.
        const auto before = ComponentSnapshot::render (w.f);

        ASSERT_FALSE (w.tabTo (control).empty());
        ASSERT_EQ (juce::Component::getCurrentlyFocusedComponent(), &control);
        EXPECT_TRUE (c.ringShown (w.f));

        // The top edge of the control's bounds turns towards the ring's colour.
        const auto withRing = ComponentSnapshot::render (w.f);
        // Samples the middle of the top edge, which for bypass is (1069, 26). Comparing distances
        // instead of an exact colour lets the ring be blended with what lies under it.
        const auto under = before.getPixelAt (bounds.getCentreX(), bounds.getY());
        const auto ring = withRing.getPixelAt (bounds.getCentreX(), bounds.getY());
        EXPECT_LT (distanceToRingColour (ring), distanceToRingColour (under));

        // Focus leaving takes the ring away on the next tick, which repaints the control: it looks as before.
        w.editor.grabKeyboardFocus();
        // Attached after the focus has moved, so what it records comes from the tick and not from
        // the focus change.
        auto& repaints = RepaintRecorder::attachTo (w.f);
        w.h.tick();
        EXPECT_FALSE (c.ringShown (w.f));
        EXPECT_TRUE (covers (repaints.areas, bounds));
        w.f.setCachedComponentImage (nullptr);
        // The margin of 2 px also catches traces of a ring left just outside the control.
        EXPECT_TRUE (sameIn (ComponentSnapshot::render (w.f), before, bounds.expanded (2)));

        // A click gives it the focus without a ring.
        w.click (bounds.getCentre());
        // Without this the next check would pass even if the click had given no focus at all.
        ASSERT_EQ (juce::Component::getCurrentlyFocusedComponent(), &control);
        EXPECT_FALSE (c.ringShown (w.f));
    }
}

//==============================================================================
// Pictures. References live in tests/reference; regenerate them with
//   KESTRUNE_UPDATE_REFERENCES=1 ctest --test-dir build -R Pictures

TEST (FaceplatePictures, WholeWindowAtScaleOneAndAtTheSmallestAndLargestSizes)
{
    EditorHarness h;
    h.settle();

    // The smaller size is the logical one times 0.8 (380.8 cut to 380), the larger one times 1.4
    // (666.4 cut to 666).
    const struct { int width, height; const char* name; } sizes[] = {
        { 1120, 476, "window-1120x476" }, { 896, 380, "window-896x380" }, { 1568, 666, "window-1568x666" },
    };

    for (const auto& s : sizes)
    {
        h.editor().setSize (s.width, s.height);
        const auto picture = ComponentSnapshot::render (h.editor());
        ASSERT_EQ (picture.getWidth(), s.width);
        EXPECT_TRUE (ComponentSnapshot::matchesReference (picture, s.name));
    }

    // The loop ends at the largest size, so the window goes back to scale one before the about
    // picture.
    h.editor().setSize (1120, 476);
    h.faceplate().showAboutOverlay();
    EXPECT_TRUE (ComponentSnapshot::matchesReference (ComponentSnapshot::render (h.editor()), "window-about"));
}

TEST (FaceplatePictures, TextureIsTheSameOnEveryPaintAndInEveryWindow)
{
    EditorHarness first, second;
    first.settle();
    second.settle();

    // Kept for the pixel comparison below. The next line renders the same faceplate again, so two
    // paints of one window and one of another are all held against the same reference.
    const auto a = ComponentSnapshot::render (first.faceplate());
    EXPECT_TRUE (ComponentSnapshot::matchesReference (ComponentSnapshot::render (first.faceplate()), "faceplate"));
    EXPECT_TRUE (ComponentSnapshot::matchesReference (a, "faceplate"));
    EXPECT_TRUE (ComponentSnapshot::matchesReference (ComponentSnapshot::render (second.faceplate()), "faceplate"));

    // A partial repaint (the readout's) draws exactly the same pixels under it.
    const auto part = first.faceplate().createComponentSnapshot (readoutArea, true, 1.0f);

    // The partial picture has its own origin: its (0, 0) is (825, 422) in the full one. The
    // assertion ends the test at the first mismatch instead of reporting up to 2560 of them.
    for (int y = 0; y < readoutArea.getHeight(); ++y)
        for (int x = 0; x < readoutArea.getWidth(); ++x)
            ASSERT_EQ (part.getPixelAt (x, y).getARGB(), a.getPixelAt (readoutArea.getX() + x, readoutArea.getY() + y).getARGB())
                << x << ", " << y;
}

TEST (FaceplatePictures, CornersAreTheGradientsOuterColour)
{
    EditorHarness h;
    h.settle();
    const auto picture = ComponentSnapshot::render (h.faceplate());

    // backgroundOuter darkened by 0.15: every corner lies beyond the gradient's radius.
    const juce::Colour outer { 0xff080808 };
    // Ties the literal to the palette, so a changed palette colour shows up here and not only as
    // four wrong corners.
    EXPECT_EQ (KestrunePalette::backgroundOuter.darker (0.15f), outer);

    for (const auto& corner : { juce::Point<int> (0, 0), { 1119, 0 }, { 0, 475 }, { 1119, 475 } })
        EXPECT_TRUE (ComponentSnapshot::pixelIs (picture, corner.x, corner.y, outer, 1));

    // The gradient's centre colour at the top middle, above everything else in the header.
    EXPECT_TRUE (ComponentSnapshot::sameRgb (picture.getPixelAt (560, 2), KestrunePalette::backgroundOuter.brighter (0.06f), 2));
}

TEST (FaceplatePictures, BypassDimsEveryPixelByTheSameFactor)
{
    EditorHarness h;
    h.settle();
    const auto normal = ComponentSnapshot::render (h.faceplate());

    h.setParameter ("bypass", 1.0f);
    // The dimming appears on the tick; without it both pictures would show the normal state.
    h.tick();
    const auto dimmed = ComponentSnapshot::render (h.faceplate());

    // Black at alpha 0x8c over opaque pixels keeps (255 - 140) / 255 of each channel. The bypass
    // pill itself changes with the switch, so it is left out.
    const juce::Rectangle<int> bypassPill { 1034, 26, 70, 24 };
    // Keeps the largest deviation of any channel, so a failure is reported once and not per pixel.
    int worst = 0;

    for (int y = 0; y < normal.getHeight(); ++y)
        for (int x = 0; x < normal.getWidth(); ++x)
        {
            if (bypassPill.contains (x, y))
                continue;

            const auto n = normal.getPixelAt (x, y);
            const auto d = dimmed.getPixelAt (x, y);

            // A channel of 200, for example, should become 200 * 115 / 255 = 90.2, so 90. The
            // limit of 1 below leaves room for rounding in the blend.
            for (const auto [before, after] : { std::pair { n.getRed(), d.getRed() }, { n.getGreen(), d.getGreen() },
                                                 { n.getBlue(), d.getBlue() } })
                worst = juce::jmax (worst, std::abs ((int) after - juce::roundToInt (before * 115.0 / 255.0)));
        }

    EXPECT_LE (worst, 1);
}

TEST (FaceplatePictures, AboutCardColourAndDividers)
{
    EditorHarness h;
    h.settle();
    // Rendered before the card opens, as the base for the dimmed colours expected outside it.
    const auto under = ComponentSnapshot::render (h.faceplate());
    h.faceplate().showAboutOverlay();
    const auto picture = ComponentSnapshot::render (h.faceplate());

    const auto card = KestrunePalette::raisedSurface;
    const auto line = KestrunePalette::borderIdle;

    // Tolerance 0: the card must be opaque, with nothing of the faceplate showing through.
    EXPECT_TRUE (ComponentSnapshot::pixelIs (picture, 400, 115, card, 0));
    EXPECT_TRUE (ComponentSnapshot::pixelIs (picture, 720, 360, card, 0));

    // Each divider is one pixel high and runs from x 412 to 707 inclusive, 296 px centred on the
    // window's middle at 560. The pixels just past both ends and just above and below must be
    // plain card.
    for (const int y : { 180, 320 })
    {
        EXPECT_TRUE (ComponentSnapshot::pixelIs (picture, 412, y, line, 0)) << y;
        EXPECT_TRUE (ComponentSnapshot::pixelIs (picture, 560, y, line, 0)) << y;
        EXPECT_TRUE (ComponentSnapshot::pixelIs (picture, 707, y, line, 0)) << y;
        EXPECT_TRUE (ComponentSnapshot::pixelIs (picture, 411, y, card, 0)) << y;
        EXPECT_TRUE (ComponentSnapshot::pixelIs (picture, 708, y, card, 0)) << y;
        EXPECT_TRUE (ComponentSnapshot::pixelIs (picture, 560, y - 1, card, 0)) << y;
        EXPECT_TRUE (ComponentSnapshot::pixelIs (picture, 560, y + 1, card, 0)) << y;
    }

    // Outside the card the window shows through black at alpha 0xb8.
    for (const auto& p : { juce::Point<int> (100, 100), { 1000, 400 }, { 560, 20 } })
    {
        const auto before = under.getPixelAt (p.x, p.y);
        // 0xb8 is 184, which leaves 255 - 184 = 71 parts of 255: a channel of 200 becomes 55.7,
        // rounded to 56.
        const auto expected = juce::Colour::fromRGB ((juce::uint8) juce::roundToInt (before.getRed() * 71.0 / 255.0),
                                                     (juce::uint8) juce::roundToInt (before.getGreen() * 71.0 / 255.0),
                                                     (juce::uint8) juce::roundToInt (before.getBlue() * 71.0 / 255.0));
        EXPECT_TRUE (ComponentSnapshot::pixelIs (picture, p.x, p.y, expected, 1)) << p.toString();
    }
}
