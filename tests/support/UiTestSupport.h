#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// JUCE's own message pump step; the plug-in clients on Linux drive the message queue through it.
namespace juce::detail
{
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace UiTestSupport
{
    /** Delivers what is already queued (posted commands, callAsync calls), at most maxMessages of them. */
    inline void dispatchPendingMessages (int maxMessages = 200)
    {
        for (int i = 0; i < maxMessages; ++i)
            if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
                break;
    }

    /** Counts the repaint requests that reach a component, its children's included. The component
        owns the probe; the counter must outlive it or the probe must be removed first. */
    class RepaintProbe final : public juce::CachedComponentImage
    {
    public:
        explicit RepaintProbe (int& counterToUse) : counter (counterToUse) {}

        static void attach (juce::Component& component, int& counter)
        {
            component.setCachedComponentImage (new RepaintProbe (counter));
            counter = 0; // attaching repaints once
        }

        void paint (juce::Graphics&) override {}
        bool invalidateAll() override { ++counter; return true; }
        bool invalidate (const juce::Rectangle<int>&) override { ++counter; return true; }
        void releaseResources() override {}

    private:
        int& counter;
    };

    /** A mouse event from the main mouse source, as JUCE would deliver it to target. */
    inline juce::MouseEvent mouseEvent (juce::Component& target, juce::Point<float> position,
                                        juce::ModifierKeys mods, juce::Component* originator = nullptr)
    {
        const auto now = juce::Time::getCurrentTime();
        return { juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                 &target, originator != nullptr ? originator : &target, now, position, now, 1, false };
    }

    inline const juce::ModifierKeys leftButton { juce::ModifierKeys::leftButtonModifier };
    inline const juce::ModifierKeys rightButton { juce::ModifierKeys::rightButtonModifier };
    inline const juce::ModifierKeys ctrlLeftButton { juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier };
}
