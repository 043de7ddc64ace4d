/*
 * Puts an optional predicate in front of JUCE's tip lookup: unset lets tips through, false yields
 * an empty string.
 */
#include "OrvendalTooltipWindow.h"

OrvendalTooltipWindow::OrvendalTooltipWindow (juce::Component* parent, int delayMs)
    : juce::TooltipWindow (parent, delayMs)
{
}

OrvendalTooltipWindow::~OrvendalTooltipWindow() = default;

juce::String OrvendalTooltipWindow::getTipFor (juce::Component& c)
{
    if (enablePredicate && ! enablePredicate())
        return {};

    return juce::TooltipWindow::getTipFor (c);
}
