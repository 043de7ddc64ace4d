#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** A tooltip window whose tips can be switched off while the window stays in place. */
class OrvendalTooltipWindow : public juce::TooltipWindow
{
public:
    OrvendalTooltipWindow (juce::Component* parent, int delayMs);
    ~OrvendalTooltipWindow() override;

    /** When set and returning false, no tip is shown and a showing tip goes at the next check. */
    std::function<bool()> enablePredicate;

    juce::String getTipFor (juce::Component& c) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OrvendalTooltipWindow)
};
