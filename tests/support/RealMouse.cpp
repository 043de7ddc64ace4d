/*
 * Feeds mouse events into a component's window peer, so they pass through JUCE's own mouse
 * handling on their way to the component. Clicks, drags and wheel turns first move the pointer
 * through hoverAt(), then send their events and deliver the messages these caused. Without a peer
 * they do nothing, so putOnDesktop() has to succeed first.
 */
#include "RealMouse.h"

#include "MessagePump.h"
#include "TestDisplay.h"

namespace KestruneTest
{
    namespace
    {
        // JUCE works out presses and releases from the change in mods between events: a button
        // that appears is a press, and empty mods release it.
        void send (juce::ComponentPeer& peer, juce::Point<int> point, juce::ModifierKeys mods)
        {
            peer.handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, point.toFloat(), mods,
                                   juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                   juce::Time::currentTimeMillis());
        }
    } // namespace

    bool putOnDesktop (juce::Component& component)
    {
        if (! hasDisplay())
            return false;

        component.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        component.setVisible (true);
        dispatchPendingMessages();
        return component.getPeer() != nullptr;
    }

    void hoverAt (juce::Component& topLevel, juce::Point<int> localPoint)
    {
        auto* peer = topLevel.getPeer();

        if (peer == nullptr)
            return;

        // The desktop takes screen coordinates while the peer takes a point inside its window,
        // hence the two forms of one position.
        juce::Desktop::setMousePosition (topLevel.localPointToGlobal (localPoint));
        send (*peer, localPoint, {});
    }

    void clickAt (juce::Component& topLevel, juce::Point<int> localPoint, juce::ModifierKeys button)
    {
        auto* peer = topLevel.getPeer();

        if (peer == nullptr)
            return;

        hoverAt (topLevel, localPoint);
        send (*peer, localPoint, button);
        send (*peer, localPoint, {});
        dispatchPendingMessages();
    }

    void dragFrom (juce::Component& topLevel, juce::Point<int> from, juce::Point<int> to)
    {
        auto* peer = topLevel.getPeer();

        if (peer == nullptr)
            return;

        hoverAt (topLevel, from);
        const juce::ModifierKeys left { juce::ModifierKeys::leftButtonModifier };
        send (*peer, from, left);

        constexpr int steps = 4;

        // Multiplying before dividing keeps the whole-number steps even: x from 10 to 20 goes
        // through 12, 15, 17 and 20, so the last move lands on the end point.
        for (int i = 1; i <= steps; ++i)
            send (*peer, from + (to - from) * i / steps, left);

        send (*peer, to, {});
        dispatchPendingMessages();
    }

    void wheelAt (juce::Component& topLevel, juce::Point<int> localPoint, float notches)
    {
        auto* peer = topLevel.getPeer();

        if (peer == nullptr)
            return;

        hoverAt (topLevel, localPoint);
        // Value-initialised, so deltaX is 0 and the flags are false.
        juce::MouseWheelDetails wheel {};
        wheel.deltaY = notches * 50.0f / 256.0f;   // one notch, as JUCE reads it from X11
        peer->handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, localPoint.toFloat(),
                                juce::Time::currentTimeMillis(), wheel);
        dispatchPendingMessages();
    }
} // namespace KestruneTest
