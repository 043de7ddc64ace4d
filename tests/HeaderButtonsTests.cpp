/*
 * Drives a small header of undo, redo and A/B buttons against a real audio processor and checks
 * that parameter values, preset identity, undo history and button state stay in step. Many cases
 * change the processor through a recall, a knob move or a header action, then read it back
 * directly or after a tick, the step that brings the buttons up to date. Tests on waiting picks
 * also run audio blocks and timer steps by hand, because a pick made during playback waits for a
 * fade. The last two cases render single buttons and inspect their pixels.
 */
#include <gtest/gtest.h>

#include "KestruneHeader.h"
#include "KestrunePalette.h"
#include "OrvendalPresets.h"
#include "PluginProcessor.h"
#include "support/ComponentSnapshot.h"
#include "support/HeaderFixtures.h"
#include "support/MessagePump.h"
#include "support/ParameterValues.h"
#include "support/RepaintRecorder.h"
#include "support/ScopedTemporaryHome.h"
#include "support/TestDisplay.h"
#include "support/UiTestSupport.h"

#include <functional>

using KestruneTest::completePendingRecall;
using KestruneTest::moveParameter;
using KestruneTest::plainValue;
using UiTestSupport::mouseEvent;

namespace
{
    // Only builds the path and does not check that the file exists. Its full path name is also
    // what the tests expect in currentPresetKey once that preset is recalled.
    juce::File factoryFile (const juce::String& name)
    {
        return OrvendalPresets::getPresetsRoot ("Kestrune").getChildFile ("Factory").getChildFile (name + ".kstpreset");
    }

    bool hasPressAction (juce::Component& c)
    {
        // A component without a handler counts as having no press action, so a false result tells
        // something about enablement only once the header is on screen.
        auto* handler = c.getAccessibilityHandler();
        return handler != nullptr && handler->getActions().contains (juce::AccessibilityActionType::press);
    }

    // The header as the faceplate sets it up, with the cache its tick keeps.
    struct Header
    {
        explicit Header (KestruneAudioProcessor& p) : processor (p)
        {
            KestruneHeader::configureUndoButton (undo, processor);
            KestruneHeader::configureRedoButton (redo, processor);
            KestruneHeader::configureABCompareButton (ab, processor);

            for (auto* c : std::initializer_list<juce::Component*> { &undo, &redo, &ab })
            {
                // Only sizes are set, so the three buttons lie on top of each other at the origin.
                // The tests call button handlers directly with local coordinates, so the overlap
                // does not matter, but the 20 by 20 size decides which points count as inside.
                c->setSize (20, 20);
                parent.addAndMakeVisible (c);
            }

            parent.setSize (200, 40);
        }

        // The same cache goes into every call, so whatever one step records there is still present
        // at the next.
        void tick() { KestruneHeader::buttonsDisplayStep (processor, undo, redo, ab, cache); }

        // On screen, as in a real window: hit tests, keyboard focus and accessibility need a peer.
        bool show()
        {
            parent.addToDesktop (0);
            parent.setVisible (true);
            return KestruneTest::dispatchUntil ([this] { return parent.isShowing(); }, 2000);
        }

        // Runs before any member is destroyed, so the window goes while the buttons are still
        // alive. The buttons then go before their parent, being declared after it.
        ~Header() { parent.removeFromDesktop(); }

        KestruneAudioProcessor& processor;
        juce::Component parent;
        KestruneHeader::UndoRedoButton undo, redo;
        KestruneHeader::ABCompareButton ab;
        KestruneHeader::ButtonDisplayCache cache;
    };

    class HeaderButtons : public ::testing::Test
    {
    protected:
        // Declared before the processor, so the temporary home is in place when the processor is
        // constructed and is destroyed only after the processor is gone. Keep this order.
        ScopedTemporaryHome home;
        KestruneAudioProcessor processor;
    };
} // namespace

TEST_F (HeaderButtons, UndoAndRedoAcrossARecallAndAKnobMoveRestoreValuesAndIdentity)
{
    processor.recallPresetFile (factoryFile ("Gentle Glue"));
    completePendingRecall (processor);
    ASSERT_EQ (processor.currentPresetName, "Gentle Glue");
    ASSERT_FLOAT_EQ (plainValue (processor, "threshold"), -14.0f);

    // From here the history holds two steps, the recall and this move from -14 to -20. The preset
    // keeps its name but counts as modified, because the threshold no longer matches it.
    moveParameter (processor, "threshold", -20.0f);
    ASSERT_TRUE (processor.isPresetDirty());

    KestruneHeader::undoAction (processor);
    EXPECT_NEAR (plainValue (processor, "threshold"), -14.0f, 1.0e-4f);
    EXPECT_EQ (processor.currentPresetName, "Gentle Glue");
    EXPECT_FALSE (processor.isPresetDirty());

    KestruneHeader::undoAction (processor);   // the recall itself
    // Below the recall lie the values of a fresh processor: threshold -12, ratio 4, contour 0. No
    // preset belongs to them, so name and key must be empty too, or the header would show a preset
    // that is not loaded.
    EXPECT_NEAR (plainValue (processor, "threshold"), -12.0f, 1.0e-4f);
    EXPECT_NEAR (plainValue (processor, "ratio"), 4.0f, 1.0e-4f);
    EXPECT_EQ (plainValue (processor, "contour"), 0.0f);
    EXPECT_TRUE (processor.currentPresetName.isEmpty());
    EXPECT_TRUE (processor.currentPresetKey.isEmpty());
    EXPECT_FALSE (processor.isPresetDirty());

    KestruneHeader::redoAction (processor);
    EXPECT_NEAR (plainValue (processor, "threshold"), -14.0f, 1.0e-4f);
    EXPECT_EQ (plainValue (processor, "contour"), 1.0f);
    EXPECT_EQ (processor.currentPresetName, "Gentle Glue");
    EXPECT_EQ (processor.currentPresetKey, factoryFile ("Gentle Glue").getFullPathName());
    EXPECT_FALSE (processor.isPresetDirty());

    KestruneHeader::redoAction (processor);
    EXPECT_NEAR (plainValue (processor, "threshold"), -20.0f, 1.0e-4f);
    EXPECT_TRUE (processor.isPresetDirty());

    // Nothing left to redo: the state stays, the identity is re-read all the same.
    KestruneHeader::redoAction (processor);
    EXPECT_NEAR (plainValue (processor, "threshold"), -20.0f, 1.0e-4f);
    EXPECT_EQ (processor.currentPresetName, "Gentle Glue");
}

// A pick waits for its fade while the audio runs; whatever the user or the host does meanwhile is
// newer and stands: a restore or an A/B switch drops the pick, and undo takes back that pick alone.
// Nothing can be redone above a waiting pick, and redo never brings it back. The output comes back
// as after any recall.
TEST_F (HeaderButtons, AWaitingPickGivesWayToWhatComesAfterIt)
{
    const struct
    {
        const char* label;
        std::function<void (KestruneAudioProcessor&)> act;
        float threshold;   // what stands afterwards
        bool historyKept;
    } rows[] = {
        { "host restore", [] (KestruneAudioProcessor& p)
          {
              KestruneAudioProcessor other;
              moveParameter (other, "threshold", -10.0f);
              juce::MemoryBlock saved;
              other.getStateInformation (saved);
              p.setStateInformation (saved.getData(), (int) saved.getSize());
          }, -10.0f, false },
        { "A/B switch", [] (KestruneAudioProcessor& p) { KestruneHeader::switchActiveSlot (p); }, -12.0f, false },
        { "undo", [] (KestruneAudioProcessor& p) { KestruneHeader::undoAction (p); }, -20.0f, true },
    };

    {
        // With no history at all, undo is there to take back a waiting pick.
        KestruneAudioProcessor p;
        Header header (p);
        p.prepareToPlay (48000.0, 64);
        ASSERT_TRUE (p.recallPresetFile (factoryFile ("Pumped Up")));
        header.tick();
        // Nothing has been edited, so the history is empty and the enabled undo button can only
        // come from the waiting pick. Once that pick is withdrawn, the next tick disables the
        // button again.
        EXPECT_TRUE (header.undo.isEnabled());
        header.undo.onClick();
        EXPECT_FALSE (p.recallPending);
        header.tick();
        EXPECT_FALSE (header.undo.isEnabled());
    }

    for (const auto& row : rows)
    {
        // Each row runs at two moments of the fade, because a pick can be withdrawn while the
        // output is still falling or after it has gone silent. Both must end in the same state.
        for (const bool untilSilent : { false, true })
        {
            SCOPED_TRACE (juce::String (row.label) + (untilSilent ? ", output silent" : ", mid-fade"));
            KestruneAudioProcessor p;
            Header header (p);
            p.prepareToPlay (48000.0, 64);
            juce::AudioBuffer<float> buffer (2, 64);
            juce::MidiBuffer midi;
            const auto render = [&]
            {
                for (int ch = 0; ch < 2; ++ch)
                    juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.25f, 64);
                p.processBlock (buffer, midi);
            };

            // The history before the pick: a threshold edit to keep, a ratio edit undone.
            render();
            // The threshold edit and the ratio edit are separate undo steps. Undoing once returns
            // the ratio from 6 to 4 and leaves the threshold at -20, which gives one step to undo
            // and one to redo.
            moveParameter (p, "threshold", -20.0f);
            moveParameter (p, "ratio", 6.0f);
            KestruneHeader::undoAction (p);
            ASSERT_TRUE (p.undoManager.canRedo());

            ASSERT_TRUE (p.recallPresetFile (factoryFile ("Pumped Up")));
            ASSERT_TRUE (p.recallPending);

            // The undo manager still had a step to redo before the pick, yet the redo button must
            // go off. The buttons follow the waiting pick as well as the history.
            header.tick();
            EXPECT_TRUE (header.undo.isEnabled());
            EXPECT_FALSE (header.redo.isEnabled());
            // Calls the action past the disabled button. If it reached the history, the ratio
            // would return to 6.
            KestruneHeader::redoAction (p);
            EXPECT_NEAR (plainValue (p, "ratio"), 4.0f, 1.0e-4f) << "nothing is redone beneath the pick";

            // Either renders three blocks, 192 samples or 4 ms at 48 kHz, to stop inside the fade,
            // or renders until the stage is silent. The limit of 64 blocks, about 85 ms, keeps a
            // fade that does not end from hanging the test.
            for (int k = 0; k < 64 && (untilSilent ? p.fadeStage.load() != KestruneAudioProcessor::FadeStage::silent : k < 3); ++k)
                render();

            row.act (p);

            // Alternates the timer step and the audio block by hand, so both sides of the fade can
            // finish without a message loop. Forty blocks of 64 samples give about 53 ms of audio.
            for (int k = 0; k < 40; ++k)
            {
                p.timerCallback();
                render();
            }

            // The preset would bring -18.5, which matches none of the rows, so a pick that was
            // applied after all would show here.
            EXPECT_NEAR (plainValue (p, "threshold"), row.threshold, 1.0e-4f);
            EXPECT_NEAR (plainValue (p, "ratio"), 4.0f, 1.0e-4f);
            EXPECT_TRUE (p.currentPresetName.isEmpty()) << p.currentPresetName;
            EXPECT_FALSE (p.recallPending);
            // Only undo keeps the history: the threshold edit can still be undone and the ratio
            // edit redone, just as before the pick. A restore and a switch empty it in both
            // directions.
            EXPECT_EQ (p.undoManager.canUndo(), row.historyKept);
            EXPECT_EQ (p.undoManager.canRedo(), row.historyKept);
            EXPECT_EQ (p.fadeStage.load(), KestruneAudioProcessor::FadeStage::idle);
            EXPECT_EQ (p.outputFade.current, 1.0f) << "the output is back";
            EXPECT_FALSE (p.outputFade.isSmoothing());

            // In the undo row this redoes the ratio edit, so the ratio may change to 6 and only
            // the threshold and the name are checked.
            KestruneHeader::redoAction (p);
            EXPECT_NEAR (plainValue (p, "threshold"), row.threshold, 1.0e-4f) << "redo never brings the pick back";
            EXPECT_TRUE (p.currentPresetName.isEmpty()) << p.currentPresetName;
        }
    }
}

// While nothing audible plays (fully bypassed, or resources released), picks apply at once, each
// as one undo step that names its preset; none is refused for waiting on a fade that cannot come.
TEST_F (HeaderButtons, PicksApplyAtOnceWhileNothingPlays)
{
    moveParameter (processor, "bypass", 1.0f);
    processor.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    buffer.clear();
    processor.processBlock (buffer, midi);
    // Drops the step that the bypass move left, so the list of descriptions further down holds the
    // picks alone.
    processor.undoManager.clearUndoHistory();

    ASSERT_TRUE (processor.recallPresetFile (factoryFile ("Pumped Up")));
    EXPECT_EQ (processor.currentPresetName, "Pumped Up");
    EXPECT_NEAR (plainValue (processor, "threshold"), -18.5f, 1.0e-4f);

    // Follows the first pick with no block rendered in between. A first pick left waiting for a
    // fade would show here as a wrong name or a refused call.
    ASSERT_TRUE (processor.recallPresetFile (factoryFile ("Gentle Glue")));
    EXPECT_EQ (processor.currentPresetName, "Gentle Glue");
    EXPECT_NEAR (plainValue (processor, "threshold"), -14.0f, 1.0e-4f);
    EXPECT_FALSE (processor.isPresetDirty());
    EXPECT_EQ (plainValue (processor, "bypass"), 1.0f);

    // Parameter changes reach the value tree, and with it the undo manager, only when they are
    // flushed; copyState does that. A stray change from the picks would then appear as an extra
    // step in the list.
    processor.apvts.copyState();
    EXPECT_EQ (processor.undoManager.getUndoDescriptions(), (juce::StringArray { "Recall preset", "Recall preset" }));

    KestruneHeader::undoAction (processor);
    EXPECT_EQ (processor.currentPresetName, "Pumped Up");
    EXPECT_NEAR (plainValue (processor, "threshold"), -18.5f, 1.0e-4f);

    // A host that stopped the plug-in: released, bypass off.
    moveParameter (processor, "bypass", 0.0f);
    processor.releaseResources();
    ASSERT_TRUE (processor.recallPresetFile (factoryFile ("Init")));
    EXPECT_EQ (processor.currentPresetName, "Init");
    EXPECT_FALSE (processor.recallPending);
}

TEST_F (HeaderButtons, ABSwitchKeepsBothSettingsWithTheirIdentityAndClearsTheHistory)
{
    processor.recallPresetFile (factoryFile ("Pumped Up"));
    completePendingRecall (processor);
    moveParameter (processor, "mix", 60.0f);
    ASSERT_TRUE (processor.undoManager.canUndo());

    KestruneHeader::switchActiveSlot (processor);   // to B: the defaults, no preset
    EXPECT_FALSE (processor.slotAActive);
    // The recorded steps belong to slot A's values. Left in place, an undo would apply them to
    // slot B.
    EXPECT_FALSE (processor.undoManager.canUndo());
    EXPECT_FALSE (processor.undoManager.canRedo());
    EXPECT_NEAR (plainValue (processor, "mix"), 100.0f, 1.0e-4f);
    EXPECT_NEAR (plainValue (processor, "threshold"), -12.0f, 1.0e-4f);
    EXPECT_TRUE (processor.currentPresetName.isEmpty());
    EXPECT_FALSE (processor.isPresetDirty());

    moveParameter (processor, "ratio", 8.0f);

    KestruneHeader::switchActiveSlot (processor);   // back to A, still modified
    EXPECT_TRUE (processor.slotAActive);
    EXPECT_NEAR (plainValue (processor, "mix"), 60.0f, 1.0e-4f);
    EXPECT_NEAR (plainValue (processor, "threshold"), -18.5f, 1.0e-4f);
    EXPECT_NEAR (plainValue (processor, "ratio"), 4.0f, 1.0e-4f);
    EXPECT_EQ (processor.currentPresetName, "Pumped Up");
    EXPECT_TRUE (processor.isPresetDirty());

    // An edit on A after the switch must not leak into what B keeps.
    moveParameter (processor, "attack", 50.0f);

    KestruneHeader::switchActiveSlot (processor);   // B kept its edit
    EXPECT_NEAR (plainValue (processor, "ratio"), 8.0f, 1.0e-4f);
    EXPECT_NEAR (plainValue (processor, "attack"), 10.0f, 1.0e-3f);
    EXPECT_NEAR (plainValue (processor, "mix"), 100.0f, 1.0e-4f);
    EXPECT_TRUE (processor.currentPresetName.isEmpty());

    KestruneHeader::switchActiveSlot (processor);
    EXPECT_NEAR (plainValue (processor, "attack"), 50.0f, 1.0e-4f);
}

TEST_F (HeaderButtons, ABSwitchToARestoredSlotMissingAParameterKeepsItsCurrentValue)
{
    // A project whose slot B names no "mix": switching to B keeps the live mix, as a restore does.
    const juce::String xml = "<KestruneHostState schemaVersion=\"1\" activeSlot=\"A\">"
                             "<ABSlotA><PARAMETERS><PARAM id=\"mix\" value=\"40.0\"/></PARAMETERS></ABSlotA>"
                             "<ABSlotB><PARAMETERS><PARAM id=\"ratio\" value=\"8.0\"/></PARAMETERS></ABSlotB>"
                             "</KestruneHostState>";
    juce::MemoryBlock state;
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (xml), state);
    processor.setStateInformation (state.getData(), (int) state.getSize());
    // The live mix has to differ from its default of 100, otherwise keeping the value and
    // resetting it would look the same after the switch.
    ASSERT_NEAR (plainValue (processor, "mix"), 40.0f, 1.0e-4f);

    KestruneHeader::switchActiveSlot (processor);
    EXPECT_FALSE (processor.slotAActive);
    EXPECT_NEAR (plainValue (processor, "ratio"), 8.0f, 1.0e-4f);
    EXPECT_NEAR (plainValue (processor, "mix"), 40.0f, 1.0e-4f);
}

TEST_F (HeaderButtons, TickFollowsHistoryAndLiveSideWithinOneTick)
{
    KESTRUNE_REQUIRE_DISPLAY (KestruneTest::ensureDisplay());
    Header header (processor);
    ASSERT_TRUE (header.show());
    EXPECT_FALSE (header.undo.isEnabled());
    EXPECT_FALSE (header.redo.isEnabled());
    EXPECT_FALSE (hasPressAction (header.undo));

    moveParameter (processor, "threshold", -20.0f);
    header.tick();
    EXPECT_TRUE (header.undo.isEnabled());
    EXPECT_FALSE (header.redo.isEnabled());
    EXPECT_TRUE (hasPressAction (header.undo));
    EXPECT_FALSE (hasPressAction (header.redo));

    header.undo.onClick();
    header.tick();
    EXPECT_FALSE (header.undo.isEnabled());
    EXPECT_TRUE (header.redo.isEnabled());
    EXPECT_TRUE (hasPressAction (header.redo));

    header.ab.onClick();
    EXPECT_TRUE (header.ab.aActive);   // shown on the next tick
    header.tick();
    // The undo just before left a step to redo. The switch empties the history, so one tick must
    // turn both buttons off and move the lit side.
    EXPECT_FALSE (header.undo.isEnabled());
    EXPECT_FALSE (header.redo.isEnabled());
    EXPECT_FALSE (header.ab.aActive);
    EXPECT_EQ (header.ab.getDescription(), "A/B compare. Slot B is active. Press to switch to slot A.");

    header.ab.onClick();
    header.tick();
    EXPECT_TRUE (header.ab.aActive);
    EXPECT_EQ (header.ab.getDescription(), "A/B compare. Slot A is active. Press to switch to slot B.");
}

TEST_F (HeaderButtons, IdleTicksRepaintNothingAndChangesRepaintWhatChanged)
{
    Header header (processor);
    KestruneHeader::PresetStrip strip (processor);
    strip.setSize (140, 20);
    header.parent.addAndMakeVisible (strip);

    const auto tick = [&] { header.tick(); strip.displayStep(); };
    // Brings the buttons and the strip up to date before the recorders are attached, so the first
    // display of this edit is not counted.
    moveParameter (processor, "threshold", -20.0f);
    tick();

    using KestruneTest::RepaintRecorder;
    const auto& undo = RepaintRecorder::attachTo (header.undo);
    const auto& redo = RepaintRecorder::attachTo (header.redo);
    const auto& ab = RepaintRecorder::attachTo (header.ab);
    const auto& preset = RepaintRecorder::attachTo (strip);

    tick();
    tick();
    EXPECT_EQ (undo.own() + redo.own() + ab.own() + preset.own(), 0);

    // Undoing flips both enablements: both buttons must be redrawn in their new state.
    header.undo.onClick();
    tick();
    EXPECT_GE (undo.own(), 1);
    EXPECT_GE (redo.own(), 1);
    EXPECT_EQ (ab.own(), 0);
}

TEST_F (HeaderButtons, RestoredStateWithSlotBLiveLightsBOnTheNextTick)
{
    juce::MemoryBlock saved;
    {
        KestruneAudioProcessor other;
        // Makes B live before saving, so the data carries B as its active slot. The processor
        // under test has A live until it loads that data.
        KestruneHeader::switchActiveSlot (other);
        other.getStateInformation (saved);
    }

    Header header (processor);
    processor.setStateInformation (saved.getData(), (int) saved.getSize());
    ASSERT_FALSE (processor.slotAActive);

    header.tick();
    EXPECT_FALSE (header.ab.aActive);
    EXPECT_EQ (header.ab.getDescription(), "A/B compare. Slot B is active. Press to switch to slot A.");
}

TEST_F (HeaderButtons, ClicksKeysAndPressesActOnlyWhereTheyShould)
{
    KESTRUNE_REQUIRE_DISPLAY (KestruneTest::ensureDisplay());
    Header header (processor);
    ASSERT_TRUE (header.show());
    int undoClicks = 0, abClicks = 0;
    header.undo.onClick = [&] { ++undoClicks; };
    header.ab.onClick = [&] { ++abClicks; };

    const juce::KeyPress shiftSpace (juce::KeyPress::spaceKey, juce::ModifierKeys::shiftModifier, ' ');
    const juce::KeyPress commandReturn (juce::KeyPress::returnKey, juce::ModifierKeys::commandModifier, 0);
    const juce::KeyPress letterA ('a');

    // Disabled undo: no action from release, keys or accessibility, and the key is passed on.
    header.undo.mouseUp (mouseEvent (header.undo, { 10.0f, 10.0f }, {}));
    EXPECT_FALSE (header.undo.keyPressed (shiftSpace));
    EXPECT_EQ (undoClicks, 0);

    header.undo.setEnabled (true);
    header.undo.mouseUp (mouseEvent (header.undo, { 10.0f, 10.0f }, {}));
    header.undo.mouseUp (mouseEvent (header.undo, { 25.0f, 10.0f }, {}));   // released outside
    EXPECT_EQ (undoClicks, 1);
    EXPECT_TRUE (header.undo.keyPressed (shiftSpace));
    EXPECT_TRUE (header.undo.keyPressed (commandReturn));
    EXPECT_FALSE (header.undo.keyPressed (letterA));
    // One release inside plus the two accepted keys makes three; the release at x 25, beyond the
    // width of 20, and the letter add nothing.
    EXPECT_EQ (undoClicks, 3);
    header.undo.getAccessibilityHandler()->getActions().invoke (juce::AccessibilityActionType::press);
    EXPECT_EQ (undoClicks, 4);

    header.ab.mouseUp (mouseEvent (header.ab, { 15.0f, 5.0f }, {}));
    header.ab.mouseUp (mouseEvent (header.ab, { 15.0f, -1.0f }, {}));
    EXPECT_TRUE (header.ab.keyPressed (shiftSpace));
    EXPECT_FALSE (header.ab.keyPressed (letterA));
    header.ab.getAccessibilityHandler()->getActions().invoke (juce::AccessibilityActionType::press);
    // One release at y 5, one Space and one accessibility press make three. The release at y -1 is
    // above the button and the letter is not taken.
    EXPECT_EQ (abClicks, 3);

    // Without an action the A/B button still takes Space, and nothing runs.
    header.ab.onClick = nullptr;
    EXPECT_TRUE (header.ab.keyPressed (commandReturn));

    auto* handler = header.ab.getAccessibilityHandler();
    EXPECT_EQ (handler->getRole(), juce::AccessibilityRole::button);
    EXPECT_EQ (handler->getTitle(), "A/B compare");
}

TEST_F (HeaderButtons, FocusRingShowsOnlyForKeyboardFocus)
{
    KESTRUNE_REQUIRE_DISPLAY (KestruneTest::ensureDisplay());
    Header header (processor);
    // There is no history, so the buttons are enabled by hand, since JUCE does not give keyboard
    // focus to a disabled child component.
    header.undo.setEnabled (true);
    header.redo.setEnabled (true);
    ASSERT_TRUE (header.show());

    const auto focus = [&] (juce::Component& c)
    {
        c.grabKeyboardFocus();
        return KestruneTest::dispatchUntil ([&] { return c.hasKeyboardFocus (false); }, 2000);
    };

    // Focus from a click: no ring.
    header.undo.mouseDown (mouseEvent (header.undo, { 10.0f, 10.0f }, {}));
    ASSERT_TRUE (focus (header.undo));
    header.tick();
    EXPECT_FALSE (header.undo.showFocusRing);

    // Focus moves on and comes back by keyboard: ring.
    ASSERT_TRUE (focus (header.redo));
    header.tick();
    EXPECT_TRUE (header.redo.showFocusRing);
    // The mouse mark must be dropped when focus leaves. Otherwise the later return by keyboard
    // would still count as a click and show no ring.
    EXPECT_FALSE (header.undo.focusedByMouse);
    ASSERT_TRUE (focus (header.undo));
    header.tick();
    EXPECT_TRUE (header.undo.showFocusRing);
    EXPECT_FALSE (header.redo.showFocusRing);

    ASSERT_TRUE (focus (header.ab));
    header.tick();
    EXPECT_TRUE (header.ab.showFocusRing);
    EXPECT_FALSE (header.undo.showFocusRing);
}

TEST (HeaderButtonPictures, UndoAndRedoShowEnablementSideAndFocusRing)
{
    using namespace ComponentSnapshot;
    KestruneHeader::UndoRedoButton undo, redo;
    redo.isRedo = true;
    undo.setSize (20, 20);
    redo.setSize (20, 20);

    // The ring is open at the top; the arrow head sits over the arc's start, upper right for undo
    // and mirrored for redo.
    const auto undoPicture = render (undo);
    const auto redoPicture = render (redo);

    for (const auto* picture : { &undoPicture, &redoPicture })
    {
        EXPECT_TRUE (inkBounds (*picture, { 8, 0, 4, 5 }).isEmpty());
        EXPECT_TRUE (sameRgb (strongestPixel (*picture, { 0, 8, 20, 12 }), KestrunePalette::faceplateLabel));
    }

    // In a picture 20 pixels wide, column 16 mirrors to 19 - 16 = 3. Each head must therefore be
    // inked in one of these columns and empty in the other.
    EXPECT_GT (undoPicture.getPixelAt (16, 5).getAlpha(), 0x80);
    EXPECT_EQ (undoPicture.getPixelAt (3, 5).getAlpha(), 0);
    EXPECT_GT (redoPicture.getPixelAt (3, 5).getAlpha(), 0x80);
    EXPECT_EQ (redoPicture.getPixelAt (16, 5).getAlpha(), 0);
    EXPECT_EQ (undoPicture.getPixelAt (10, 0).getAlpha(), 0);

    undo.setEnabled (false);
    undo.showFocusRing = true;
    const auto disabled = render (undo);
    const auto head = disabled.getPixelAt (16, 5);   // head only, where the arc does not overlap it
    EXPECT_TRUE (sameRgb (head, KestrunePalette::textMuted, 8));   // faint pixel: coarser channels
    EXPECT_GT (head.getAlpha(), 0x40);
    // 0x73 is 115 of 255, about 45 percent; two more steps leave room for rounding. The lower
    // bound keeps a disabled arrow visible.
    EXPECT_LE (head.getAlpha(), 0x73 + 2);

    const auto ring = disabled.getPixelAt (10, 0);
    EXPECT_TRUE (sameRgb (ring, KestrunePalette::faceplateLabel));
    EXPECT_GT (ring.getAlpha(), 0x60);
}

TEST (HeaderButtonPictures, ABLightsTheLiveSide)
{
    using namespace ComponentSnapshot;
    KestruneHeader::ABCompareButton ab;
    ab.setSize (40, 20);

    for (const auto aLive : { true, false })
    {
        ab.aActive = aLive;
        const auto picture = render (ab);
        // The two regions cover columns 0 to 17 and 22 to 39. The four columns between them are
        // left out, so ink in the middle counts for neither letter.
        const auto a = strongestPixel (picture, { 0, 0, 18, 20 });
        const auto b = strongestPixel (picture, { 22, 0, 18, 20 });
        const auto& live = aLive ? a : b;
        const auto& other = aLive ? b : a;

        EXPECT_TRUE (sameRgb (live, KestrunePalette::textPrimary)) << aLive;
        EXPECT_TRUE (sameRgb (other, KestrunePalette::faceplateLabel)) << aLive;
        EXPECT_LT (other.getAlpha(), live.getAlpha()) << aLive;   // the resting letter is translucent
    }
}
