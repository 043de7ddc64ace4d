/*
 * Exercises the parameter card from outside: the text of its readout, its layout, the hold and
 * fade of the readout, the text field opened by a popup click, and the pixels it paints. Tests
 * feed mouse events, parameter values and timer ticks by hand, then read the outcome from the
 * card, its slider or the processor. Closing the text field is posted work, so messages must be
 * dispatched before its result is checked. Hover and keyboard focus are tested again through a
 * window on a display, and those tests skip themselves where there is none.
 */
#include <gtest/gtest.h>

#include "KestruneLookAndFeel.h"
#include "KestrunePalette.h"
#include "ParameterAttachments.h"
#include "ParameterCard.h"
#include "PluginProcessor.h"
#include "support/ComponentSnapshot.h"
#include "support/MessagePump.h"
#include "support/ParameterValues.h"
#include "support/RealMouse.h"
#include "support/RepaintRecorder.h"
#include "support/TestDisplay.h"
#include "support/UiTestSupport.h"

using namespace UiTestSupport;
using KestruneTest::dispatchPendingMessages;
using KestruneTest::plainValue;
using KestruneTest::setPlain;
using KestruneTest::RepaintRecorder;

namespace
{
    // A card as the faceplate sizes it, with its timer stopped so that the test drives every tick.
    struct CardFixture
    {
        // The id comes first here because it is the one argument that has no default. The card's
        // config takes the label first, so the braces put the two in the other order.
        explicit CardFixture (const char* id, const char* label = "CARD", const char* tooltip = "A tip.")
            : card (processor.apvts, { label, id, tooltip })
        {
            card.stopTimer();
            // The coordinates used further down rest on this size: the knob is then 130 x 123 at
            // (6, 21), and the readout band is the last 18 px, from y 148.
            card.setSize (142, 166);
            card.setVisible (true);
        }

        // Calls the timer callback directly, so the card's state can be checked after an exact
        // number of ticks with no message loop in between.
        void tick (int times = 1)
        {
            for (int i = 0; i < times; ++i)
                card.timerCallback();
        }

        // Calls the card's mouseDown alone. The slider's own handler does not run, so this press
        // cannot start a drag on the knob.
        void popupClick (juce::ModifierKeys mods = rightButton)
        {
            card.mouseDown (mouseEvent (card, { 71.0f, 80.0f }, mods, &card.getSlider()));
        }

        // Relies on the card creating the field within the press, since the pointer is
        // dereferenced at once. Use the reference only until the posted close has been dispatched;
        // after that getValueEditor returns null, and a second opening needs a new reference.
        juce::TextEditor& openEditor()
        {
            popupClick();
            return *card.getValueEditor();
        }

        // Declared before the card, which is built from processor.apvts. Members are destroyed in
        // reverse order, so the card goes while the parameters it is bound to still exist.
        KestruneAudioProcessor processor;
        ParameterCard card;
    };

    void pressKey (juce::TextEditor& editor, int keyCode)
    {
        // The call goes through the Component base, where keyPressed is public; virtual dispatch
        // still reaches the editor's override. No window or keyboard focus is involved.
        static_cast<juce::Component&> (editor).keyPressed (juce::KeyPress (keyCode));
    }
} // namespace

//==============================================================================
TEST (ParameterCardText, TransientValueAndPresentationForEveryParameter)
{
    // The bipolar flag decides the plus sign: makeup at 3 reads "+3.0 dB", while 0 has no sign
    // even there. The unit ":1" follows its number directly, as in "4.0:1"; the other units are
    // set off by a space.
    struct Case { const char* id; float value; const char* text; const char* unit; bool bipolar; };
    const Case cases[] = {
        { "threshold",         -12.0f, "-12.0 dB", "dB", false },
        { "threshold",           0.0f, "0.0 dB",   "dB", false },
        { "ratio",               4.0f, "4.0:1",    ":1", false },
        { "attack",             10.0f, "10.0 ms",  "ms", false },
        { "release",           100.0f, "100 ms",   "ms", false },
        { "makeup",              3.0f, "+3.0 dB",  "dB", true },
        { "makeup",              0.1f, "+0.1 dB",  "dB", true },
        { "makeup",              0.0f, "0.0 dB",   "dB", true },
        { "makeup",             -3.0f, "-3.0 dB",  "dB", true },
        { "mix",               100.0f, "100.0 %",  "%",  false },
        { "sidechainFilterHz",  80.0f, "80 Hz",    "Hz", false },
    };

    KestruneAudioProcessor processor;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " " + juce::String (c.value));
        juce::Slider slider;
        // Must exist before the value is set and live through the checks: it carries the
        // parameter's value into the slider, and the text is formatted from the slider.
        const auto attachment = KestruneAttachments::attach (processor.apvts, c.id, slider);
        setPlain (processor, c.id, c.value);

        juce::String unit;
        // Starts as the opposite of the expected answer, so the check passes only if
        // readParameterPresentation really writes the flag.
        bool bipolar = ! c.bipolar;
        readParameterPresentation (processor.apvts, c.id, unit, bipolar);

        EXPECT_EQ (unit, c.unit);
        EXPECT_EQ (bipolar, c.bipolar);
        EXPECT_EQ (formatTransientValue (slider, unit, bipolar), c.text);
    }

    // An unknown id must leave both outputs alone, so that a caller's own starting values stand.
    // Neither value here is what a freshly made variable would hold, so a reset would show.
    juce::String unit = "keep";
    bool bipolar = true;
    readParameterPresentation (processor.apvts, "noSuchParameter", unit, bipolar);
    EXPECT_EQ (unit, "keep");
    EXPECT_TRUE (bipolar);
}

//==============================================================================
TEST (ParameterCardLayout, KnobAndEditorSitWhereTheFaceplateExpects)
{
    CardFixture f ("ratio", "RATIO", "Ratio tip.");
    // The knob is inset by 6 px at each side, 21 px at the top and 22 px at the bottom: 142 - 12 =
    // 130 wide and 166 - 43 = 123 high.
    EXPECT_EQ (f.card.getSlider().getBounds().toString(), juce::Rectangle<int> (6, 21, 130, 123).toString());
    // The sweep from 0.75 pi to 2.25 pi is 1.5 pi, or 270 degrees. With stopAtEnd a circular drag
    // past one end stays there and does not jump to the other.
    EXPECT_EQ (f.card.getSlider().getRotaryParameters().startAngleRadians, 0.75f * juce::MathConstants<float>::pi);
    EXPECT_EQ (f.card.getSlider().getRotaryParameters().endAngleRadians, 2.25f * juce::MathConstants<float>::pi);
    EXPECT_TRUE (f.card.getSlider().getRotaryParameters().stopAtEnd);

    // The tip belongs to the knob alone: the card itself has none to show over its title or margins.
    EXPECT_EQ (f.card.getSlider().getTooltip(), "Ratio tip.");
    EXPECT_EQ (dynamic_cast<juce::TooltipClient*> (&f.card), nullptr);

    auto& editor = f.openEditor();
    // The field is 96 x 18, centred across the card and flush with its bottom edge: x is (142 -
    // 96) / 2 = 23 and y is 166 - 18 = 148.
    EXPECT_EQ (editor.getBounds().toString(), juce::Rectangle<int> (23, 148, 96, 18).toString());

    // The field follows the readout band when the card is resized.
    f.card.setSize (200, 100);
    // The same rules at the new size give x = (200 - 96) / 2 = 52 and y = 100 - 18 = 82. The field
    // is already open, so resizing must lay it out again.
    EXPECT_EQ (editor.getBounds().toString(), juce::Rectangle<int> (52, 82, 96, 18).toString());
    EXPECT_EQ (f.card.getSlider().getBounds().toString(), juce::Rectangle<int> (6, 21, 188, 57).toString());

    CardFixture untipped ("mix", "MIX", "");
    EXPECT_TRUE (untipped.card.getSlider().getTooltip().isEmpty());
}

//==============================================================================
TEST (ParameterCardReadout, HoldsTwentyTwoTicksThenFadesInTenAndGoesIdle)
{
    // Threshold's default differs from the slider's initial value, so a new card shows its readout.
    CardFixture f ("threshold");
    EXPECT_EQ (f.card.getReadoutAlpha(), 1.0f);
    EXPECT_EQ (f.card.getReadoutHoldTicks(), ParameterCard::kReadoutHoldTicks);

    // Attached once the card is built and sized, so the counts below cover what the ticks and the
    // later value change cause.
    auto& repaints = RepaintRecorder::attachTo (f.card);

    // The hold is used up before the fade begins: after tick 22 the count is 0 but the alpha is
    // still 1, and the first fade step comes with tick 23.
    for (int tick = 1; tick <= 22; ++tick)
    {
        f.tick();
        EXPECT_EQ (f.card.getReadoutHoldTicks(), 22 - tick);
        EXPECT_EQ (f.card.getReadoutAlpha(), 1.0f);
    }
    EXPECT_EQ (repaints.all(), 0) << "holding costs no repaint";

    for (int step = 1; step <= 10; ++step)
    {
        f.tick();
        // Steps of 0.1 have no exact binary form, so the values on the way down are compared with
        // a tolerance. The end of the fade is checked exactly: it must land on 0, not merely near
        // it.
        EXPECT_NEAR (f.card.getReadoutAlpha(), 1.0f - 0.1f * (float) step, 1.0e-5f) << "fade step " << step;
        EXPECT_EQ (repaints.all(), step);
    }
    EXPECT_EQ (f.card.getReadoutAlpha(), 0.0f);

    f.tick (5);
    EXPECT_EQ (repaints.all(), 10) << "an idle card repaints nothing";

    // A change from the host brings it back at full opacity with a new hold.
    setPlain (f.processor, "threshold", -20.0f);
    // No tick runs between the change and these checks, so the change itself has to restore the
    // readout; waiting for the next timer callback would be too late.
    EXPECT_EQ (f.card.getReadoutAlpha(), 1.0f);
    EXPECT_EQ (f.card.getReadoutHoldTicks(), 22);
    EXPECT_GT (repaints.all(), 10);
}

TEST (ParameterCardReadout, OnlyCardsAwayFromTheSlidersStartValueShowItAtOpening)
{
    struct Case { const char* id; bool shown; };
    // Attaching moves the slider to the parameter's value, for instance to -12 for threshold or
    // 100 for mix, and that change lights the readout. Makeup already sits where a slider starts,
    // so its card opens with alpha 0.
    for (const auto& c : { Case { "threshold", true }, Case { "ratio", true }, Case { "attack", true },
                           Case { "release", true }, Case { "makeup", false }, Case { "mix", true } })
    {
        CardFixture f (c.id);
        EXPECT_EQ (f.card.getReadoutAlpha(), c.shown ? 1.0f : 0.0f) << c.id;
    }
}

TEST (ParameterCardReadout, DraggingHoldsItAndTheEndOfADragRestartsTheHold)
{
    // Makeup opens with its readout hidden, so full alpha after the press can only come from the
    // press.
    CardFixture f ("makeup");
    auto& slider = f.card.getSlider();
    const juce::Point<float> centre { 65.0f, 61.0f };

    static_cast<juce::Component&> (slider).mouseDown (mouseEvent (slider, centre, leftButton));
    EXPECT_EQ (f.card.getReadoutAlpha(), 1.0f);

    // An untouched readout would be gone after 22 + 10 = 32 ticks, so 40 ticks prove that the drag
    // keeps renewing the hold.
    f.tick (40);
    EXPECT_EQ (f.card.getReadoutAlpha(), 1.0f) << "held for the whole drag";
    EXPECT_EQ (f.card.getReadoutHoldTicks(), 22);

    // The hold starts afresh at the release: 22 more ticks leave the alpha at 1, and the 23rd
    // begins the fade.
    static_cast<juce::Component&> (slider).mouseUp (mouseEvent (slider, centre, {}));
    f.tick (22);
    EXPECT_EQ (f.card.getReadoutAlpha(), 1.0f);
    f.tick();
    EXPECT_LT (f.card.getReadoutAlpha(), 1.0f);
}

//==============================================================================
TEST (ParameterCardValueEditor, RightClickAndCtrlClickOpenItAndAPlainClickDoesNot)
{
    struct Case { const char* name; juce::ModifierKeys mods; bool opens; };
    const Case cases[] = {
        { "right click", rightButton, true },
        { "ctrl click", ctrlLeftButton, true },
        { "left click", leftButton, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // On the knob (the card listens to it) and on the card's own margin.
        for (const bool onKnob : { true, false })
        {
            CardFixture f ("ratio");
            // In the knob case the event names the slider as its component but is still handed to
            // the card, which is how a mouse listener receives it. The cast gives both branches
            // the common type Component.
            auto& target = onKnob ? static_cast<juce::Component&> (f.card.getSlider()) : f.card;
            f.card.mouseDown (mouseEvent (target, { 3.0f, 3.0f }, c.mods));
            // An assertion, not an expectation, because the field is dereferenced right below when
            // it should be open.
            ASSERT_EQ (f.card.getValueEditor() != nullptr, c.opens) << (onKnob ? "on the knob" : "on the card");

            if (c.opens)
            {
                auto* editor = f.card.getValueEditor();
                // The text leaves out the unit ":1" so that typing starts from a plain number. Its
                // three characters make the selection range 0 to 3.
                EXPECT_EQ (editor->getText(), "4.0") << "the bare value text";
                EXPECT_EQ (editor->getHighlightedRegion(), juce::Range<int> (0, 3)) << "all of it selected";
                EXPECT_EQ (editor->getParentComponent(), &f.card);

                f.card.mouseDown (mouseEvent (target, { 3.0f, 3.0f }, c.mods));
                // The pointer must be the same one: a field built anew would lose whatever had
                // been typed so far.
                EXPECT_EQ (f.card.getValueEditor(), editor) << "a second popup click changes nothing";
            }
        }
    }
}

// A press that opens the field is no touch of the knob: a host would take an empty gesture for
// one, a drag would move it, and a second press would make a double click that resets it.
TEST (ParameterCardValueEditor, ThePressThatOpensItLeavesTheKnobAlone)
{
    // Counts value changes and gesture notifications apart. An empty gesture, a begin followed by
    // an end, changes no value but would add 2 here, which a check of the value alone would miss.
    struct Gestures final : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int, float) override { ++changes; }
        void parameterGestureChanged (int, bool) override { ++gestures; }
        int changes = 0, gestures = 0;
    };

    for (const auto mods : { rightButton, ctrlLeftButton })
    {
        SCOPED_TRACE (mods.isRightButtonDown() ? "right click" : "ctrl click");
        CardFixture f ("ratio");
        // 8 differs from the default of 4, so a double click that reset the knob would show up in
        // the value.
        setPlain (f.processor, "ratio", 8.0f);
        auto& knob = static_cast<juce::Component&> (f.card.getSlider());
        const juce::Point<float> centre { 65.0f, 61.0f };

        Gestures heard;
        // Added after setPlain so that the setup is not counted, and removed before heard goes out
        // of scope, since the parameter keeps a bare pointer to it.
        f.processor.apvts.getParameter ("ratio")->addListener (&heard);
        // Repeats one press in the order in which JUCE delivers it: the knob's own handler first,
        // then the card as a listener on the knob. The knob therefore has to ignore the press
        // before the card has opened any field.
        knob.mouseDown (mouseEvent (knob, centre, mods, &f.card.getSlider()));
        f.card.mouseDown (mouseEvent (knob, centre, mods, &f.card.getSlider()));
        knob.mouseDrag (mouseEvent (knob, centre.translated (0.0f, -40.0f), mods));
        knob.mouseUp (mouseEvent (knob, centre.translated (0.0f, -40.0f), {}));
        knob.mouseDoubleClick (mouseEvent (knob, centre, mods));
        f.processor.apvts.getParameter ("ratio")->removeListener (&heard);

        EXPECT_NE (f.card.getValueEditor(), nullptr);
        EXPECT_EQ (heard.gestures, 0);
        EXPECT_EQ (heard.changes, 0);
        EXPECT_FLOAT_EQ (plainValue (f.processor, "ratio"), 8.0f);
    }
}

TEST (ParameterCardValueEditor, ReturnCommitsEscapeCancelsAndTheReadoutShowsTheResult)
{
    CardFixture f ("threshold");
    // 40 ticks outlast the hold and the fade, 32 in all, so the field opens on a card whose
    // readout is fully hidden.
    f.tick (40);
    ASSERT_EQ (f.card.getReadoutAlpha(), 0.0f);

    auto& editor = f.openEditor();
    f.tick (40);
    EXPECT_EQ (f.card.getReadoutHoldTicks(), 22) << "the readout is held while the field is open";

    editor.setText ("-6");
    pressKey (editor, juce::KeyPress::returnKey);
    // The close is posted, so the field's absence can be checked only after the queue has run.
    dispatchPendingMessages();

    EXPECT_EQ (f.card.getValueEditor(), nullptr);
    EXPECT_FLOAT_EQ (plainValue (f.processor, "threshold"), -6.0f);
    EXPECT_EQ (f.card.getReadoutAlpha(), 1.0f);
    EXPECT_EQ (f.card.getReadoutHoldTicks(), 22);
    // The readout is formatted from the slider, so the slider has to hold the typed value as well
    // as the parameter.
    EXPECT_EQ (formatTransientValue (f.card.getSlider(), f.card.getUnitLabel(), f.card.isBipolar()), "-6.0 dB");

    auto& second = f.openEditor();
    // -30 lies within the range and would be accepted on Return, so the unchanged -6 below is due
    // to Escape alone.
    second.setText ("-30");
    pressKey (second, juce::KeyPress::escapeKey);
    dispatchPendingMessages();

    EXPECT_EQ (f.card.getValueEditor(), nullptr);
    EXPECT_FLOAT_EQ (plainValue (f.processor, "threshold"), -6.0f);
}

TEST (ParameterCardValueEditor, TextWithoutALeadingNumberKeepsTheValue)
{
    struct Case { const char* text; float expected; };
    // A number at the front counts, spaces before it and text after it are ignored, and text with
    // no number leaves the default of -12. The range is -48 to 0, so "+1" ends at 0 and "-99" at
    // -48.
    const Case cases[] = {
        { "-6", -6.0f }, { "-6 dB", -6.0f }, { "-6dB", -6.0f }, { "  -6", -6.0f }, { "-.5", -0.5f },
        { "+1", 0.0f },       // limited to the range
        { "-99", -48.0f },    // limited to the range
        { "", -12.0f }, { "   ", -12.0f }, { "abc", -12.0f }, { "dB", -12.0f }, { "-", -12.0f }, { ".", -12.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("\"") + c.text + "\"");
        CardFixture f ("threshold");
        auto& editor = f.openEditor();
        editor.setText (c.text);
        pressKey (editor, juce::KeyPress::returnKey);
        dispatchPendingMessages();

        EXPECT_EQ (f.card.getValueEditor(), nullptr);
        EXPECT_FLOAT_EQ (plainValue (f.processor, "threshold"), c.expected);
    }

    // Ratio's range does not hold 0, so text read as 0 would have landed on 1:1.
    CardFixture ratio ("ratio");
    auto& editor = ratio.openEditor();
    editor.setText ("x");
    pressKey (editor, juce::KeyPress::returnKey);
    dispatchPendingMessages();
    EXPECT_FLOAT_EQ (plainValue (ratio.processor, "ratio"), 4.0f);
}

TEST (ParameterCardValueEditor, FocusLossCommitsOnceEvenWhenReturnCameFirst)
{
    CardFixture f ("threshold");
    auto& editor = f.openEditor();
    editor.setText ("-9");
    // Calls the handler directly, so no window is needed. The field must outlive this call:
    // closing it at once would destroy it while its own focusLost is still on the stack.
    editor.focusLost (juce::Component::focusChangedDirectly);
    EXPECT_NE (f.card.getValueEditor(), nullptr) << "the close is posted, not immediate";

    dispatchPendingMessages();
    EXPECT_EQ (f.card.getValueEditor(), nullptr);
    EXPECT_FLOAT_EQ (plainValue (f.processor, "threshold"), -9.0f);

    // Return, then the field's focus-loss handler: its posted close finds no field and does nothing.
    auto& second = f.openEditor();
    second.setText ("-3");
    pressKey (second, juce::KeyPress::returnKey);
    // Relies on the field still existing after Return, as its closing waits for the message queue.
    // Two closing requests have then been made for one field.
    second.onFocusLost();
    dispatchPendingMessages();
    EXPECT_EQ (f.card.getValueEditor(), nullptr);
    EXPECT_FLOAT_EQ (plainValue (f.processor, "threshold"), -3.0f);
}

TEST (ParameterCardValueEditor, ACardDestroyedBeforeThePostedCloseIsLeftAlone)
{
    KestruneAudioProcessor processor;
    auto card = std::make_unique<ParameterCard> (processor.apvts, ParameterCard::Config { "MIX", "mix", {} });
    card->setSize (142, 166);
    card->mouseDown (mouseEvent (*card, { 3.0f, 3.0f }, rightButton));
    auto* editor = card->getValueEditor();
    ASSERT_NE (editor, nullptr);

    editor->setText ("10");
    editor->onFocusLost(); // queues the card's close
    // The queued close now outlives its card and must notice that. The typed 10 is dropped, and
    // mix keeps its default of 100.
    card = nullptr;
    dispatchPendingMessages();

    EXPECT_FLOAT_EQ (plainValue (processor, "mix"), 100.0f);
}

//==============================================================================
// Real keyboard focus and mouse position need a window on a (virtual) screen.
namespace
{
    // Puts the card into a real top-level window, with a second text editor beside it whose one
    // purpose is to take the keyboard focus away.
    struct OnScreenFixture : ::testing::Test
    {
        void SetUp() override
        {
            // A skip here leaves out the test body, but TearDown still runs. That does no harm, as
            // removeFromDesktop does nothing for a component that is not on the desktop.
            if (! KestruneTest::hasDisplay())
                GTEST_SKIP() << "no X display and no Xvfb";

            window.setSize (400, 200);
            window.addAndMakeVisible (card);
            window.addAndMakeVisible (other);
            card.setBounds (0, 0, 142, 166);
            other.setBounds (200, 0, 100, 24);
            card.stopTimer();
            window.addToDesktop (0);
            window.setVisible (true);
            // The peer is created by addToDesktop, so asking for it any earlier would give null.
            peer = window.getPeer();
            ASSERT_NE (peer, nullptr);
        }

        void TearDown() override
        {
            window.removeFromDesktop();
            // Runs what the window left in the queue while the fixture's members still exist.
            dispatchPendingMessages();
        }

        // JUCE reads the pointer's live position from the server and learns the component under
        // it from the peer's events.
        void moveMouseTo (juce::Point<float> positionInWindow) { KestruneTest::hoverAt (window, positionInWindow.roundToInt()); }

        KestruneAudioProcessor processor;
        // Declared before the card and the second editor, so these children are destroyed first
        // and take themselves out of the window.
        juce::Component window;
        ParameterCard card { processor.apvts, { "THRESHOLD", "threshold", "tip" } };
        juce::TextEditor other;
        juce::ComponentPeer* peer = nullptr;
    };

    using ParameterCardOnScreen = OnScreenFixture;
} // namespace

TEST_F (ParameterCardOnScreen, HoveringAnyPartOfTheCardHoldsTheReadout)
{
    card.timerCallback();
    for (int i = 0; i < 40; ++i)
        card.timerCallback();
    ASSERT_EQ (card.getReadoutAlpha(), 0.0f);

    // The points lie on the knob, on the title and in the bottom left corner, so the area that
    // counts as hovered is the whole card.
    for (const auto point : { juce::Point<float> (71.0f, 80.0f), juce::Point<float> (71.0f, 5.0f), juce::Point<float> (2.0f, 160.0f) })
    {
        moveMouseTo (point);
        card.timerCallback();
        EXPECT_EQ (card.getReadoutAlpha(), 1.0f) << point.toString();
        // From the second point on the alpha is already 1, so this is the telling check: a tick
        // without hover would have brought the hold down to 21.
        EXPECT_EQ (card.getReadoutHoldTicks(), 22);
    }

    // Leaving starts the hold, then the fade.
    moveMouseTo ({ 350.0f, 150.0f });
    for (int i = 0; i < 22; ++i)
        card.timerCallback();
    EXPECT_EQ (card.getReadoutAlpha(), 1.0f);
    card.timerCallback();
    EXPECT_NEAR (card.getReadoutAlpha(), 0.9f, 1.0e-6f);
}

TEST_F (ParameterCardOnScreen, TheFieldTakesKeyboardFocusAndCommitsWhenItLosesIt)
{
    card.mouseDown (mouseEvent (card, { 3.0f, 3.0f }, rightButton));
    auto* editor = card.getValueEditor();
    ASSERT_NE (editor, nullptr);
    // The argument false asks about the field itself and does not count focus held by a child.
    EXPECT_TRUE (editor->hasKeyboardFocus (false));
    EXPECT_EQ (editor->getHighlightedRegion(), juce::Range<int> (0, editor->getTotalNumChars()));

    // Replaces the selection. As the whole text is selected on opening, the field then holds "-7"
    // and not the old text with "-7" added.
    editor->insertTextAtCaret ("-7");
    other.grabKeyboardFocus();
    ASSERT_TRUE (other.hasKeyboardFocus (false));
    // Losing the focus only posts the close, so the field is still there until the messages are
    // dispatched.
    EXPECT_NE (card.getValueEditor(), nullptr);

    dispatchPendingMessages();
    EXPECT_EQ (card.getValueEditor(), nullptr);
    EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue ("threshold")->load(), -7.0f);
}

//==============================================================================
namespace
{
    // A card drawn as the editor draws it: through the product's look-and-feel.
    struct PictureFixture : CardFixture
    {
        explicit PictureFixture (const char* id, const char* label) : CardFixture (id, label)
        {
            card.setLookAndFeel (&lookAndFeel);
        }

        // A look-and-feel must be out of use before it is destroyed. The member below dies before
        // the card, which belongs to the base class, so the card has to let go of it here.
        ~PictureFixture() { card.setLookAndFeel (nullptr); }

        KestruneLookAndFeel lookAndFeel;
    };
} // namespace

TEST (ParameterCardPicture, MatchesTheReferenceWithAndWithoutTheReadout)
{
    PictureFixture threshold ("threshold", "THRESHOLD");
    EXPECT_TRUE (ComponentSnapshot::matchesReference (ComponentSnapshot::render (threshold.card), "parameter-card-threshold"));

    PictureFixture makeup ("makeup", "MAKEUP");
    EXPECT_EQ (makeup.card.getReadoutAlpha(), 0.0f);
    EXPECT_TRUE (ComponentSnapshot::matchesReference (ComponentSnapshot::render (makeup.card), "parameter-card-makeup-idle"));
}

TEST (ParameterCardPicture, ReadoutSitsInTheBottomBandAndFadesWithItsAlpha)
{
    PictureFixture f ("threshold", "THRESHOLD");
    // The bottom 18 px of the 142 x 166 card, where the readout and the text field both go.
    const juce::Rectangle<int> band (0, 148, 142, 18);

    auto shown = ComponentSnapshot::render (f.card);
    EXPECT_TRUE (ComponentSnapshot::inkBounds (shown, band).getWidth() > 30) << "-12.0 dB is drawn in the band";
    EXPECT_TRUE (ComponentSnapshot::sameRgb (ComponentSnapshot::strongestPixel (shown, band), KestrunePalette::textPrimary));
    // Antialiased glyphs need not reach 255, so the strongest pixel at full readout alpha serves
    // as the yardstick for the faded one.
    const auto fullAlpha = ComponentSnapshot::strongestPixel (shown, band).getAlpha();

    // 22 ticks use up the hold and 5 fade steps of 0.1 bring the alpha to 0.5. The margin of 4
    // allows for rounding to 8 bits.
    f.tick (22 + 5);
    auto half = ComponentSnapshot::render (f.card);
    EXPECT_NEAR ((int) ComponentSnapshot::strongestPixel (half, band).getAlpha(), fullAlpha / 2, 4);

    f.tick (5);
    EXPECT_TRUE (ComponentSnapshot::inkBounds (ComponentSnapshot::render (f.card), band).isEmpty());

    // The title stays in the top 17 px in the label colour.
    const juce::Rectangle<int> title (0, 0, 142, 17);
    EXPECT_TRUE (ComponentSnapshot::sameRgb (ComponentSnapshot::strongestPixel (shown, title), KestrunePalette::faceplateLabel));

    // While the field is open, the readout is not drawn under it.
    f.popupClick();
    // With the field hidden, ink in the band could only come from the readout. The card must leave
    // the readout out because a field exists, whether or not that field is visible.
    f.card.getValueEditor()->setVisible (false);
    EXPECT_TRUE (ComponentSnapshot::inkBounds (ComponentSnapshot::render (f.card), band).isEmpty());
}

TEST (ParameterCardPicture, ValueArcTakesTheTintOfEachContourMode)
{
    // The tints the faceplate sets for Transparent, Cohesive and Deep.
    const juce::Colour tints[] {
        // The first tint is the neutral colour itself; the other two lie 45 % of the way from it
        // to their contour colour.
        KestrunePalette::knobNeutral,
        KestrunePalette::knobNeutral.interpolatedWith (KestrunePalette::contourCohesive, 0.45f),
        KestrunePalette::knobNeutral.interpolatedWith (KestrunePalette::contourDeep, 0.45f),
    };

    // Threshold -12 puts the value angle past 9 o'clock, where the arc at radius r + 1.3 of the
    // knob (centre (71, 82.5), r 55.5 in the card) crosses pixel (14, 82) over the track.
    PictureFixture f ("threshold", "THRESHOLD");
    const auto track = KestrunePalette::borderIdle.withAlpha ((juce::uint8) 0x80);

    for (const auto& tint : tints)
    {
        f.lookAndFeel.knobTint = tint;
        const auto image = ComponentSnapshot::render (f.card);
        // The expected colour is blended as it is painted: the tint at alpha 0xd9 over the
        // half-transparent track.
        EXPECT_TRUE (ComponentSnapshot::pixelIs (image, 14, 82, track.overlaidWith (tint.withAlpha ((juce::uint8) 0xd9)), 4))
            << tint.toDisplayString (true);
    }

    // Past the value angle only the track remains: the value arc stops at the value.
    setPlain (f.processor, "threshold", -48.0f);
    // -48 is the bottom of the range, so the value arc has no length and cannot reach this pixel.
    EXPECT_TRUE (ComponentSnapshot::pixelIs (ComponentSnapshot::render (f.card), 14, 82, track, 4));
}
