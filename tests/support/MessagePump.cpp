#include "MessagePump.h"

#include <juce_events/juce_events.h>

namespace juce::detail
{
    // JUCE's own step of its message loop on Linux (what runDispatchLoop repeats).
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace KestruneTest
{
    namespace
    {
        /** Delivers one queued message; false when nothing was waiting. */
        bool dispatchOne()
        {
            return juce::detail::dispatchNextMessageOnSystemQueue (true);
        }
    } // namespace

    void dispatchPendingMessages (int maxMessages)
    {
        for (int i = 0; i < maxMessages && dispatchOne(); ++i)
        {
        }
    }

    bool dispatchUntil (const std::function<bool()>& condition, int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() >= end)
                return false;

            if (! dispatchOne())
                juce::Thread::sleep (1);
        }

        return true;
    }
} // namespace KestruneTest
