#include <gtest/gtest.h>

#include "KestruneHeader.h"
#include "KestruneLookAndFeel.h"
#include "OrvendalTooltipWindow.h"
#include "support/EditorHarness.h"
#include "support/EditorInHostWindow.h"
#include "support/HeaderFixtures.h"
#include "support/MessagePump.h"
#include "support/ParameterValues.h"
#include "support/RealMouse.h"
#include "support/TestDisplay.h"

#include <functional>
#include <map>
#include <malloc.h>
#include <string>
#include <thread>

namespace
{
    struct TipHolder : juce::Component, juce::SettableTooltipClient
    {
        TipHolder() { setTooltip ("a tip"); }
    };
} // namespace

// JUCE only shows tips while the process has the foreground, so this runs in a real window.
TEST (TooltipWindowOnScreen, PredicateSwitchesTipsOffAndOnWithoutANewWindow)
{
    if (! KestruneTest::hasDisplay())
        GTEST_SKIP() << "no X display";

    juce::Component parent;
    TipHolder holder;
    parent.setBounds (0, 0, 200, 100);
    holder.setBounds (10, 10, 50, 50);
    parent.addAndMakeVisible (holder);
    OrvendalTooltipWindow tips (&parent, 500);

    EXPECT_EQ (tips.getParentComponent(), &parent);
    EXPECT_FALSE (tips.isVisible());
    EXPECT_TRUE (tips.isAlwaysOnTop());

    parent.setWantsKeyboardFocus (true);
    parent.addToDesktop (0);
    parent.setVisible (true);
    parent.grabKeyboardFocus();
    ASSERT_TRUE (KestruneTest::dispatchUntil ([] { return juce::Process::isForegroundProcess(); }, 3000));

    // No predicate: exactly the base window's answer.
    EXPECT_EQ (tips.getTipFor (holder), "a tip");

    bool enabled = false;
    tips.enablePredicate = [&] { return enabled; };
    EXPECT_EQ (tips.getTipFor (holder), "");

    enabled = true;
    EXPECT_EQ (tips.getTipFor (holder), "a tip");
}

//==============================================================================
using KestruneTest::EditorHarness;
using Editor = KestruneAudioProcessorEditor;

TEST (EditorWindow, CreateEditorGivesTheScalableWindowWithItsTooltipSwitch)
{
    EditorHarness h;
    auto& editor = h.editor();

    EXPECT_EQ (editor.getWidth(), 1120);
    EXPECT_EQ (editor.getHeight(), 476);
    EXPECT_TRUE (editor.isResizable());

    auto* constrainer = editor.getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getMinimumWidth(), 896);
    EXPECT_EQ (constrainer->getMinimumHeight(), 380);
    EXPECT_EQ (constrainer->getMaximumWidth(), 1568);
    EXPECT_EQ (constrainer->getMaximumHeight(), 666);
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 1120.0 / 476.0);

    EXPECT_NE (dynamic_cast<KestruneLookAndFeel*> (&editor.getLookAndFeel()), nullptr);
    EXPECT_EQ (&h.faceplate().getLookAndFeel(), &editor.getLookAndFeel());
    EXPECT_EQ (&editor.tooltipWindow.getLookAndFeel(), &editor.getLookAndFeel());

    // The tooltip window stays above the faceplate, hidden until a tip shows.
    EXPECT_EQ (editor.tooltipWindow.getParentComponent(), &editor);
    EXPECT_FALSE (editor.tooltipWindow.isVisible());
    EXPECT_GT (editor.getIndexOfChildComponent (&editor.tooltipWindow), editor.getIndexOfChildComponent (&h.faceplate()));

    ASSERT_TRUE (editor.tooltipWindow.enablePredicate);
    EXPECT_TRUE (h.faceplate().tooltipsEnabled.load());
    EXPECT_TRUE (editor.tooltipWindow.enablePredicate());
    h.faceplate().tooltipsEnabled = false;
    EXPECT_FALSE (editor.tooltipWindow.enablePredicate());
    EXPECT_EQ (editor.tooltipWindow.getTipFor (h.faceplate().meter), "");
}

TEST (EditorWindow, FaceplateKeepsItsLogicalSizeAndScalesWithTheWidth)
{
    EditorHarness h;

    const struct { int width, height; float scale; } sizes[] = {
        { 896, 380, 0.8f }, { 1120, 476, 1.0f }, { 1568, 666, 1.4f },
    };

    for (const auto& s : sizes)
    {
        h.editor().setSize (s.width, s.height);
        EXPECT_EQ (h.faceplate().getBounds(), juce::Rectangle<int> (0, 0, 1120, 476)) << s.width;
        EXPECT_EQ (h.faceplate().getTransform(), juce::AffineTransform::scale (s.scale)) << s.width;

        // The faceplate fills the window: its far corner lands on the window's.
        const auto corner = h.editor().getLocalPoint (&h.faceplate(), juce::Point<float> (1120.0f, 476.0f));
        EXPECT_NEAR (corner.x, (float) s.width, 0.01f);
        EXPECT_NEAR (corner.y, (float) s.height, 1.0f);
    }
}

TEST (EditorWindow, HostSizesOutsideTheLimitsOrOffTheRatioAreConstrained)
{
    EditorHarness h;

    const juce::Rectangle<int> requests[] = {
        { 0, 0, 100, 100 }, { 0, 0, 5000, 5000 }, { 0, 0, 1400, 476 }, { 0, 0, 1120, 600 },
        { 0, 0, 896, 380 }, { 0, 0, 1568, 666 }, { 0, 0, 1000, 300 }, { 0, 0, 1300, 700 },
    };

    for (const auto& request : requests)
    {
        h.editor().setBoundsConstrained (request);
        const auto w = h.editor().getWidth();
        const auto hh = h.editor().getHeight();

        EXPECT_TRUE (w >= 896 && w <= 1568 && hh >= 380 && hh <= 666) << request.toString() << " gave " << w << "x" << hh;
        EXPECT_NEAR ((double) w / 2.3529411764705883, (double) hh, 1.0) << request.toString() << " gave " << w << "x" << hh;
        EXPECT_EQ (h.faceplate().getTransform(), juce::AffineTransform::scale ((float) w / 1120.0f));
    }
}

TEST (EditorWindow, ClosingWhileTheAudioThreadRunsIsSafe)
{
    EditorHarness h (false);
    h.processor.prepareToPlay (48000.0, 256);

    std::atomic<bool> running { true };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        juce::Random random (7);

        while (running)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample (c, i, random.nextFloat() * 1.8f - 0.9f);

            h.processor.processBlock (buffer, midi);
        }
    });

    for (int round = 0; round < 20; ++round)
    {
        h.open();
        h.setParameter ("bypass", (float) (round % 2));
        h.tick (3);
        h.close();
    }

    running = false;
    audio.join();
    EXPECT_EQ (h.processor.getActiveEditor(), nullptr);
}

TEST (EditorWindowOnScreen, ClosingWhileATipOrTheAboutCardShowsIsSafe)
{
    if (! KestruneTest::hasDisplay())
        GTEST_SKIP() << "no X display";

    for (const bool withAbout : { false, true })
    {
        EditorHarness h;
        h.editor().addToDesktop (0);
        h.editor().setVisible (true);

        // Tips are laid out in the window's coordinates: their size does not follow the scale.
        auto& tips = h.editor().tooltipWindow;
        tips.displayTip (h.editor().localPointToGlobal (juce::Point<int> (300, 200)), "a tip");
        const auto atBaseSize = tips.getBounds();
        h.editor().setSize (1568, 666);
        tips.displayTip (h.editor().localPointToGlobal (juce::Point<int> (300, 200)), "a tip");
        EXPECT_EQ (tips.getBounds().getWidth(), atBaseSize.getWidth());
        EXPECT_EQ (tips.getBounds().getHeight(), atBaseSize.getHeight());
        EXPECT_TRUE (tips.isVisible());

        if (withAbout)
        {
            h.faceplate().showAboutOverlay();
            EXPECT_TRUE (h.faceplate().aboutOverlay.isVisible());
        }

        KestruneTest::dispatchPendingMessages();
        h.close();
        KestruneTest::dispatchPendingMessages();
    }
}

// Windows opened and closed again leave nothing behind: once the first windows have built the
// process-wide fonts and JUCE's glyph caches, the heap does not grow with the number of windows.
TEST (EditorWindow, OpeningAndClosingLeaksNothing)
{
    EditorHarness h (false);

    const auto cycle = [&h] (int count)
    {
        for (int i = 0; i < count; ++i)
        {
            h.open();
            h.settle();
            (void) h.editor().createComponentSnapshot (h.editor().getLocalBounds());
            h.close();
            KestruneTest::dispatchPendingMessages();
        }
    };

    cycle (150);
    const auto before = mallinfo2().uordblks;
    cycle (50);
    const auto after = mallinfo2().uordblks;

    // A leaked button is several kilobytes; the caches settle to a few dozen bytes a window.
    const auto growthPerWindow = ((double) after - (double) before) / 50.0;
    EXPECT_LT (growthPerWindow, 400.0) << "heap grew by " << ((double) after - (double) before) << " bytes over 50 windows";
}

// The switch on the about card, end to end: JUCE's tooltip timer, a real pointer and the window's flag.
TEST (EditorWindowOnScreen, TooltipSwitchOnTheAboutCardStopsAndRestoresTips)
{
    if (! KestruneTest::hasDisplay())
        GTEST_SKIP() << "no X display";

    EditorHarness h;
    auto& editor = h.editor();
    auto& f = h.faceplate();
    auto& tips = editor.tooltipWindow;

    ASSERT_TRUE (KestruneTest::putOnDesktop (editor));
    editor.setWantsKeyboardFocus (true);
    editor.grabKeyboardFocus();
    ASSERT_TRUE (KestruneTest::dispatchUntil ([] { return juce::Process::isForegroundProcess(); }, 3000));

    const auto overMeter = f.meter.getBounds().getCentre();
    const auto tipShows = [&] { return tips.isVisible(); };
    const auto tipGone = [&] { return ! tips.isVisible(); };

    const auto switchTips = [&]
    {
        f.showAboutOverlay();
        KestruneTest::clickAt (editor, f.aboutOverlay.tooltipsToggle.getBounds().getCentre().withX (420));
        KestruneTest::clickAt (editor, f.aboutOverlay.closeButton.getBounds().getCentre());
        ASSERT_FALSE (f.aboutOverlay.isVisible());
    };

    KestruneTest::hoverAt (editor, overMeter);
    ASSERT_TRUE (KestruneTest::dispatchUntil (tipShows, 3000)) << "tips are on in a new window";

    // A tip on screen goes when the flag turns off, at the tooltip timer's next check.
    f.tooltipsEnabled = false;
    EXPECT_TRUE (KestruneTest::dispatchUntil (tipGone, 1000));
    f.tooltipsEnabled = true;
    ASSERT_TRUE (KestruneTest::dispatchUntil (tipShows, 3000));

    // Off through the card: hovering brings no tip.
    switchTips();
    EXPECT_FALSE (f.tooltipsEnabled.load());
    EXPECT_TRUE (KestruneTest::dispatchUntil (tipGone, 1000));
    KestruneTest::hoverAt (editor, overMeter);
    EXPECT_FALSE (KestruneTest::dispatchUntil (tipShows, 1500));

    // On again, without reopening the window.
    switchTips();
    EXPECT_TRUE (f.tooltipsEnabled.load());
    KestruneTest::hoverAt (editor, { 300, 460 });
    KestruneTest::hoverAt (editor, overMeter);
    EXPECT_TRUE (KestruneTest::dispatchUntil (tipShows, 3000));

    editor.removeFromDesktop();
}

//==============================================================================
// Keyboard focus that is aimed at no control, with real clicks and keys through a host's window.
namespace
{
    class EditorFocusOnScreen : public testing::Test, protected KestruneTest::EditorInHostWindow
    {
    protected:
        void SetUp() override
        {
            if (! onScreen)
                GTEST_SKIP() << "no X display";
        }

        std::vector<float> parameterValues()
        {
            std::vector<float> values;

            for (auto* parameter : h.processor.getParameters())
                values.push_back (parameter->getValue());

            return values;
        }

        // The editor holds the focus, and the keys that the header controls act on change nothing.
        void strayKeysChangeNothing (const char* after)
        {
            SCOPED_TRACE (after);
            EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), &editor);
            EXPECT_FALSE (f.presetStrip.showFocusRing);

            const auto values = parameterValues();
            const auto name = processor.currentPresetName;
            const auto slotA = processor.slotAActive;

            press (juce::KeyPress::leftKey);
            press (juce::KeyPress::rightKey);
            press (juce::KeyPress::spaceKey, {}, ' ');
            press (juce::KeyPress::returnKey);

            EXPECT_EQ (parameterValues(), values);
            EXPECT_FALSE (processor.recallPending);
            EXPECT_EQ (processor.currentPresetName, name);
            EXPECT_EQ (processor.slotAActive, slotA);
            EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), &editor);
        }
    };
} // namespace

TEST_F (EditorFocusOnScreen, KeysAimedAtNoControlChangeNothing)
{
    auto& threshold = *f.cards[0];
    const auto knob = threshold.getBounds().getCentre();
    const juce::Point<int> background (300, 272);
    ASSERT_EQ (f.getComponentAt (background), &f);

    // The value field, closed by Return, by Escape and by a click elsewhere.
    click (knob, juce::ModifierKeys::rightButtonModifier);
    ASSERT_NE (threshold.getValueEditor(), nullptr);
    type ("-6");
    press (juce::KeyPress::returnKey);
    ASSERT_EQ (threshold.getValueEditor(), nullptr);
    EXPECT_FLOAT_EQ (KestruneTest::plainValue (processor, "threshold"), -6.0f);
    // Once the parameter state's timer has recorded the edit, undo is the first header control.
    ASSERT_TRUE (KestruneTest::dispatchUntil ([&] { h.tick(); return f.undoButton.isEnabled(); }, 3000));
    strayKeysChangeNothing ("Return in the value field");

    // On the title this time: two right clicks on one spot would make a double click, which resets the knob.
    click (threshold.getBounds().getCentre().withY (threshold.getY() + 8), juce::ModifierKeys::rightButtonModifier);
    ASSERT_NE (threshold.getValueEditor(), nullptr);
    type ("-20");
    press (juce::KeyPress::escapeKey);
    ASSERT_EQ (threshold.getValueEditor(), nullptr);
    EXPECT_FLOAT_EQ (KestruneTest::plainValue (processor, "threshold"), -6.0f);
    strayKeysChangeNothing ("Escape in the value field");

    click (knob, juce::ModifierKeys::rightButtonModifier);
    ASSERT_NE (threshold.getValueEditor(), nullptr);
    type ("-7");
    click (background);
    ASSERT_TRUE (KestruneTest::dispatchUntil ([&] { return threshold.getValueEditor() == nullptr; }, 2000));
    EXPECT_FLOAT_EQ (KestruneTest::plainValue (processor, "threshold"), -7.0f);
    strayKeysChangeNothing ("the value field losing the focus");

    // The about card, closed by CLOSE and by a click beside the card.
    for (const auto closeAt : { f.aboutOverlay.closeButton.getBounds().getCentre(), juce::Point<int> (200, 200) })
    {
        click (f.aboutButton.getBounds().getCentre());
        ASSERT_TRUE (f.aboutOverlay.isVisible());
        click (closeAt);
        ASSERT_FALSE (f.aboutOverlay.isVisible());
        strayKeysChangeNothing ("closing the about card");
    }

    // A click on the background takes the keys from the control the user had tabbed to.
    ASSERT_FALSE (tabTo (f.presetStrip).empty());
    click (background);
    strayKeysChangeNothing ("a click on the background");

    // Clicks on parts that take no keys pass none to a control either.
    click (knob);
    strayKeysChangeNothing ("a click on a knob");
    click (f.meter.getBounds().getCentre());
    strayKeysChangeNothing ("a click on the meter");
}

TEST_F (EditorFocusOnScreen, AClickOnAPartThatTakesNoKeysTakesThemFromTheControlThatHasThem)
{
    auto& threshold = *f.cards[0];
    const auto& contour = f.contourCard;

    struct Part { const char* name; juce::Point<int> at; const juce::Component* hit; };
    const Part parts[] {
        { "a knob", threshold.getBounds().getCentre(), &threshold.getSlider() },
        { "a card title", { threshold.getBounds().getCentreX(), threshold.getY() + 8 }, &threshold },
        { "the meter", f.meter.getBounds().getCentre(), &f.meter },
        { "the contour card's frame", contour.getPosition() + juce::Point<int> (contour.getWidth() / 2, 8), &contour },
        { "the contour card below its buttons", contour.getPosition() + juce::Point<int> (contour.getWidth() / 2, contour.getHeight() - 4), &contour },
        { "the sidechain knob", f.sidechainFilterKnob.getBounds().getCentre(), &f.sidechainFilterKnob },
    };

    struct Holder { const char* name; std::function<void()> takeFocus; const juce::Component* control; };
    const Holder holders[] {
        { "the preset strip, tabbed to", [&] { tabTo (f.presetStrip); }, &f.presetStrip },
        { "a contour button, clicked", [&] { click (contour.getPosition() + contour.getButton (2).getBounds().getCentre()); }, &contour.getButton (2) },
    };

    click ({ 300, 272 });
    ASSERT_EQ (juce::Component::getCurrentlyFocusedComponent(), &editor);

    for (const auto& part : parts)
    {
        ASSERT_EQ (f.getComponentAt (part.at), part.hit) << part.name;

        for (const auto& holder : holders)
        {
            SCOPED_TRACE (juce::String (holder.name) + ", then a click on " + part.name);
            holder.takeFocus();
            ASSERT_EQ (juce::Component::getCurrentlyFocusedComponent(), holder.control);

            click (part.at);
            strayKeysChangeNothing ("the click");
        }
    }
}

// Only the editor and the faceplate keep focus aimed at them (closing the about card, above);
// deeper containers hand it on to a control of theirs, as JUCE does.
TEST_F (EditorFocusOnScreen, FocusAimedAtTheAboutCardGoesToOneOfItsControls)
{
    click (f.aboutButton.getBounds().getCentre());
    ASSERT_TRUE (f.aboutOverlay.isVisible());
    f.aboutOverlay.grabKeyboardFocus();
    EXPECT_TRUE (f.aboutOverlay.isParentOf (juce::Component::getCurrentlyFocusedComponent()));
}

TEST_F (EditorFocusOnScreen, TabStillStepsThroughTheHeaderAndItsKeysWorkThere)
{
    click ({ 300, 272 });
    ASSERT_EQ (juce::Component::getCurrentlyFocusedComponent(), &editor);

    // With history to undo, Tab from the editor visits undo, then the strip (redo has nothing to do).
    KestruneTest::moveParameter (processor, "ratio", 6.0f);
    h.tick();
    ASSERT_TRUE (f.undoButton.isEnabled());
    const std::vector<juce::Component*> expected { &f.undoButton, &f.presetStrip };
    EXPECT_EQ (tabTo (f.presetStrip), expected);
    EXPECT_TRUE (f.presetStrip.showFocusRing);

    press (juce::KeyPress::rightKey);
    KestruneTest::completePendingRecall (processor);
    EXPECT_EQ (processor.currentPresetName, "Init");

    // The editor holds stray focus but is no Tab stop: going round the window both ways never lands on it.
    for (const auto mods : { juce::ModifierKeys(), juce::ModifierKeys (juce::ModifierKeys::shiftModifier) })
    {
        for (int i = 0; i < 24; ++i)
        {
            press (juce::KeyPress::tabKey, mods);
            const auto* focused = juce::Component::getCurrentlyFocusedComponent();
            ASSERT_NE (focused, nullptr);
            ASSERT_NE (focused, &editor) << "Tab " << i << (mods.isShiftDown() ? " backwards" : "");
        }
    }
}

//==============================================================================
// Every edit made in the window reaches the host as one gesture and the history as one step.
namespace
{
    std::string idOf (const juce::AudioProcessorParameter& parameter)
    {
        return dynamic_cast<const juce::AudioProcessorParameterWithID&> (parameter).paramID.toStdString();
    }

    // What a plug-in wrapper hears from the processor, per parameter ID: "(" a gesture begins,
    // "v" the value changes (a run of changes counts once), ")" the gesture ends.
    class HostEdits final : public juce::AudioProcessorListener
    {
    public:
        explicit HostEdits (juce::AudioProcessor& p) : processor (p) { processor.addListener (this); }
        ~HostEdits() override { processor.removeListener (this); }

        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { add (index, 'v'); }
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { add (index, '('); }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { add (index, ')'); }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

        std::map<std::string, std::string> byParameter;

    private:
        void add (int index, char event)
        {
            auto& events = byParameter[idOf (*processor.getParameters()[index])];

            if (event != 'v' || events.empty() || events.back() != 'v')
                events += event;
        }

        juce::AudioProcessor& processor;
    };

    using Window = KestruneTest::EditorInHostWindow;

    juce::Point<int> knobOf (Window& w, int card) { return w.f.cards[card]->getBounds().getCentre(); }

    juce::Point<int> contourButton (Window& w, int mode)
    {
        return w.f.contourCard.getPosition() + w.f.contourCard.getButton (mode).getBounds().getCentre();
    }

    // A right click on the card's knob, then the keys.
    void typeIntoValueField (Window& w, int card, const juce::String& text)
    {
        w.click (knobOf (w, card), juce::ModifierKeys::rightButtonModifier);
        ASSERT_NE (w.f.cards[card]->getValueEditor(), nullptr);
        w.type (text);
    }

    void closeValueField (Window& w, int card)
    {
        ASSERT_TRUE (KestruneTest::dispatchUntil ([&] { return w.f.cards[card]->getValueEditor() == nullptr; }, 2000));
    }

    const juce::Point<int> background { 300, 272 };
} // namespace

TEST (EditorGesturesOnScreen, EveryEditIsOneGestureForTheHostAndOneUndoStep)
{
    using Action = std::function<void (Window&)>;

    struct Row
    {
        const char* control;
        Action prepare;     // run before the earlier edit, so its changes are no part of the row's
        Action edit;
        const char* id;     // the edited parameter, empty when nothing should change
        std::string events;
    };

    const auto up = juce::Point<int> (0, -30);

    const Row rows[] {
        { "card knob, drag", {}, [&] (Window& w) { KestruneTest::dragFrom (w.host, knobOf (w, 0), knobOf (w, 0) + up); },
          "threshold", "(v)" },
        { "card knob, mouse wheel", {}, [] (Window& w) { KestruneTest::wheelAt (w.host, knobOf (w, 1)); },
          "ratio", "(v)" },
        // Each press on a knob is a touch of it, reported as a gesture without a change.
        { "card knob, double click back to the default", [] (Window& w) { w.h.setParameter ("attack", 50.0f); },
          [] (Window& w) { w.click (knobOf (w, 2)); w.click (knobOf (w, 2)); },
          "attack", "()()(v)" },
        { "value field, Return", {},
          [] (Window& w) { typeIntoValueField (w, 3, "500"); w.press (juce::KeyPress::returnKey); },
          "release", "(v)" },
        { "value field, focus loss", {},
          [] (Window& w) { typeIntoValueField (w, 4, "3"); w.click (background); closeValueField (w, 4); },
          "makeup", "(v)" },
        { "value field, Return on the same text", {},
          [] (Window& w) { typeIntoValueField (w, 0, {}); w.press (juce::KeyPress::returnKey); closeValueField (w, 0); },
          "", "" },
        { "value field, text without a number", {},
          [] (Window& w) { typeIntoValueField (w, 1, "x"); w.press (juce::KeyPress::returnKey); closeValueField (w, 1); },
          "", "" },
        { "contour button, click", {}, [] (Window& w) { w.click (contourButton (w, 2)); },
          "contour", "(v)" },
        { "contour button, Return", {},
          [] (Window& w) { w.f.contourCard.getButton (1).grabKeyboardFocus(); w.press (juce::KeyPress::returnKey); },
          "contour", "(v)" },
        { "contour button, click on the lit one", {}, [] (Window& w) { w.click (contourButton (w, 0)); },
          "", "" },
        { "sidechain knob, drag", [] (Window& w) { w.h.setParameter ("sidechainFilterEnabled", 1.0f); w.h.tick(); },
          [&] (Window& w) { const auto knob = w.f.sidechainFilterKnob.getBounds().getCentre(); KestruneTest::dragFrom (w.host, knob, knob + up); },
          "sidechainFilterHz", "(v)" },
        { "sidechain switch, click", {}, [] (Window& w) { w.click (w.f.sidechainFilterToggle.getBounds().getCentre()); },
          "sidechainFilterEnabled", "(v)" },
        { "bypass, click", {}, [] (Window& w) { w.click (w.f.bypassButton.getBounds().getCentre()); },
          "bypass", "(v)" },
        { "bypass, Return", {},
          [] (Window& w) { w.f.bypassButton.grabKeyboardFocus(); w.press (juce::KeyPress::returnKey); },
          "bypass", "(v)" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.control);
        Window w;

        if (! w.onScreen)
            GTEST_SKIP() << "no X display";

        auto& processor = w.processor;
        auto* edited = row.id[0] != 0 ? processor.apvts.getParameter (row.id) : nullptr;

        if (row.prepare)
            row.prepare (w);

        // An earlier edit just before, which the parameter state's timer has not yet written into
        // its tree: undo must leave it alone.
        auto* mix = processor.apvts.getParameter ("mix");
        processor.startEditStep();
        mix->beginChangeGesture();
        mix->setValueNotifyingHost (mix->convertTo0to1 (50.0f));
        mix->endChangeGesture();
        const auto valueBefore = edited != nullptr ? edited->getValue() : 0.0f;

        HostEdits edits (processor);
        row.edit (w);

        const auto expected = edited != nullptr ? std::map<std::string, std::string> { { row.id, row.events } }
                                                : std::map<std::string, std::string> {};
        EXPECT_EQ (edits.byParameter, expected);

        if (edited != nullptr)
            EXPECT_NE (edited->getValue(), valueBefore) << "the edit changed nothing";

        KestruneHeader::undoAction (processor);   // the undo button

        if (edited != nullptr)
        {
            EXPECT_EQ (edited->getValue(), valueBefore) << "one undo reverts the edit";
            EXPECT_FLOAT_EQ (KestruneTest::plainValue (processor, "mix"), 50.0f) << "and only the edit";
        }
        else
        {
            EXPECT_FLOAT_EQ (KestruneTest::plainValue (processor, "mix"), 100.0f) << "no step of its own: undo reverts the earlier edit";
        }
    }
}
