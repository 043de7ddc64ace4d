#pragma once

#include <functional>

namespace KestruneTest
{
    enum class DisplayState
    {
        ready,
        unavailable,        // no Xvfb, or it did not start
        desktopWithoutOne   // this process set up JUCE's desktop before a display existed
    };

    /** Top-level windows (dialogs, popup menus) need an X display. On first use this starts a
        private Xvfb for the test process and points DISPLAY at it; it ends with the process.
        JUCE reads the display once, when its desktop is first set up (which making a component
        can do), so call this before creating any component. */
    DisplayState ensureDisplay();

    /** A base to list before ::testing::Test in a fixture whose members are components, so that
        the display exists before they do. */
    struct DisplayFirst
    {
        DisplayFirst() : displayState (ensureDisplay()) {}
        const DisplayState displayState;
    };

    /** Runs the message loop until the condition holds or the time is up; returns the condition.
        Modal loops are compiled out, so this is how a test lets asynchronous callbacks (modal
        results, menu dismissal, timers) run. */
    bool dispatchUntil (const std::function<bool()>& condition, int timeoutMs);
} // namespace KestruneTest

// Skips a test that runs after others in the same process already set up a desktop without a
// display (ctest runs every test in its own process, so there they always run); fails when no
// display can be had.
#define KESTRUNE_REQUIRE_DISPLAY(state)                                                                  \
    do                                                                                                   \
    {                                                                                                    \
        const auto kestruneDisplayState = (state);                                                       \
        if (kestruneDisplayState == KestruneTest::DisplayState::desktopWithoutOne)                       \
            GTEST_SKIP() << "JUCE's desktop was set up before the display; run this test on its own";  \
        ASSERT_EQ (kestruneDisplayState, KestruneTest::DisplayState::ready) << "no X display (Xvfb)";    \
    } while (false)
