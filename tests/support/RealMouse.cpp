#include "RealMouse.h"

#include "MessagePump.h"
#include "TestDisplay.h"

namespace KestruneTest
{
    namespace
    {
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
} // namespace KestruneTest
