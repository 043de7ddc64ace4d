#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace OrvendalGUI
{
    /** A button as assistive technology sees it: one press action. Title, description and help
        text come from the component itself. */
    class PressableAccessibility : public juce::AccessibilityHandler
    {
    public:
        PressableAccessibility (juce::Component& owner, std::function<void()> press)
            : juce::AccessibilityHandler (owner,
                                          juce::AccessibilityRole::button,
                                          juce::AccessibilityActions().addAction (juce::AccessibilityActionType::press,
                                                                                  std::move (press)),
                                          juce::AccessibilityHandler::Interfaces {})
        {
        }

        ~PressableAccessibility() override = default;
    };
} // namespace OrvendalGUI
