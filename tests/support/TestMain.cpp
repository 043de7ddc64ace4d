#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "EditorHarness.h"
#include "OrvendalProductInfo.h"

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    // A message manager on this thread, as a host's main thread has one.
    juce::ScopedJuceInitialiser_GUI juce;
    // Any window that ticks long enough starts an update check: no test may send it off this machine.
    OrvendalProductInfo::setUpdateBaseUrlOverride (KestruneTest::closedLoopbackBaseUrl());
    return RUN_ALL_TESTS();
}
