#include <gtest/gtest.h>

#include "KestruneLookAndFeel.h"
#include "OrvendalTooltipWindow.h"
#include "support/EditorHarness.h"
#include "support/OnScreenDisplay.h"
#include "support/RealMouse.h"
#include "support/TestDisplay.h"
#include "support/UiTestSupport.h"

#include <malloc.h>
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
    if (! OnScreenDisplay::isAvailable())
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
    if (! OnScreenDisplay::isAvailable())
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

        UiTestSupport::dispatchPendingMessages();
        h.close();
        UiTestSupport::dispatchPendingMessages();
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
            UiTestSupport::dispatchPendingMessages();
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
    if (! OnScreenDisplay::isAvailable())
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
