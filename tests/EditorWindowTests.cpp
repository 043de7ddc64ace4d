#include <gtest/gtest.h>

#include "OrvendalTooltipWindow.h"
#include "support/MessageLoop.h"
#include "support/TestDisplay.h"

namespace
{
    struct TipHolder : juce::Component, juce::SettableTooltipClient
    {
        TipHolder() { setTooltip ("a tip"); }
    };
} // namespace

// JUCE only shows tips while the process has the foreground, so this runs in a real window.
TEST (TooltipWindow, PredicateSwitchesTipsOffAndOnWithoutANewWindow)
{
    if (! KestruneTest::ensureDisplay())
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
    ASSERT_TRUE (KestruneTest::runMessageLoopUntil ([] { return juce::Process::isForegroundProcess(); }, 3000));

    // No predicate: exactly the base window's answer.
    EXPECT_EQ (tips.getTipFor (holder), "a tip");

    bool enabled = false;
    tips.enablePredicate = [&] { return enabled; };
    EXPECT_EQ (tips.getTipFor (holder), "");

    enabled = true;
    EXPECT_EQ (tips.getTipFor (holder), "a tip");
}
