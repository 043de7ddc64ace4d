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
} // namespace KestruneTest
