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

    /** Repaint requests that reached a component: all of them (its children's included) and the
        ones for the whole component, which is what its own repaint() asks for. */
    struct RepaintCount
    {
        int all = 0;
        int own = 0;
    };

    /** Counts a component's repaint requests. The component owns the probe, so the count must
        outlive the component. */
    class RepaintProbe final : public juce::CachedComponentImage
    {
    public:
        explicit RepaintProbe (RepaintCount& countToUse) : count (countToUse) {}

        static void attach (juce::Component& component, RepaintCount& count)
        {
            component.setCachedComponentImage (new RepaintProbe (count));
            count = {}; // attaching repaints once
        }

        void paint (juce::Graphics&) override {}
        bool invalidateAll() override { ++count.all; ++count.own; return true; }
        bool invalidate (const juce::Rectangle<int>&) override { ++count.all; return true; }
        void releaseResources() override {}

    private:
        RepaintCount& count;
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
