#pragma once

// Windows (keyboard focus, the mouse position, dialogs, popup menus) need an X display. The test
// process gets a private Xvfb of its own, started once and ending with the process:
// - before the first test, when a suite whose name ends in "OnScreen" is selected;
// - otherwise on the first call of ensureDisplay().
// JUCE reads DISPLAY once, when its desktop is first set up (which making a component can do),
// so a display started later than that is of no use to the process.
// A run that selects no such suite, with DISPLAY unset, gets an invalid DISPLAY until a test asks
// for one: JUCE would otherwise fall back to :0, where a server someone else runs (and may stop
// mid-run) must not turn windowless tests into windowed ones.
// Without Xvfb, a DISPLAY given to the run is used instead.
namespace KestruneTest
{
    enum class DisplayState
    {
        ready,
        unavailable,        // no Xvfb and no display given, or Xvfb did not start
        desktopWithoutOne   // this process set up JUCE's desktop before a display existed
    };

    /** Starts the display if it is not up yet (call it before creating any component) and tells
        whether windows can be had. */
    DisplayState ensureDisplay();

    /** True when windows can be created on the test display. */
    inline bool hasDisplay() { return ensureDisplay() == DisplayState::ready; }

    /** A base to list before ::testing::Test in a fixture whose members are components, so that
        the display exists before they do. */
    struct DisplayFirst
    {
        DisplayFirst() : displayState (ensureDisplay()) {}
        const DisplayState displayState;
    };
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
