#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace KestruneTest
{
    /** Shows the component as a top-level window on the test display (suites named ...OnScreen).
        Returns false when it got no window. */
    bool putOnDesktop (juce::Component& component);

    /** Presses and releases a mouse button (the left one unless told otherwise) at a point of a
        top-level component, through its window as a real click arrives: the pointer is moved there
        first, so code that asks where the mouse is sees the same point. */
    void clickAt (juce::Component& topLevel, juce::Point<int> localPoint,
                  juce::ModifierKeys button = juce::ModifierKeys::leftButtonModifier);

    /** Moves the pointer over a point of a top-level component, as a real mouse move arrives. */
    void hoverAt (juce::Component& topLevel, juce::Point<int> localPoint);

    /** Presses the left button at one point, moves to another in a few steps with it held, and
        releases it there. */
    void dragFrom (juce::Component& topLevel, juce::Point<int> from, juce::Point<int> to);

    /** One notch of a mouse wheel over a point, away from the user (positive) or towards (negative). */
    void wheelAt (juce::Component& topLevel, juce::Point<int> localPoint, float notches = 1.0f);
} // namespace KestruneTest
