#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    // No test here opens a window. Without DISPLAY, JUCE falls back to :0, where another test's
    // short-lived X server may come and go mid-run and take this process down with it.
    setenv ("DISPLAY", ":no-display", 1);
    // Hosts load plug-ins on a thread with a message manager; LV2 hosting requires one.
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
