#pragma once

#include <functional>

// Modal loops are compiled out, so tests run JUCE's message loop themselves to let asynchronous
// callbacks (posted commands, callAsync calls, modal results, menu dismissal, timers) run.
namespace KestruneTest
{
    /** Delivers what is already queued, at most maxMessages of them, and returns as soon as the
        queue is empty. */
    void dispatchPendingMessages (int maxMessages = 200);

    /** Runs the message loop until the condition holds or the time is up; returns the condition. */
    bool dispatchUntil (const std::function<bool()>& condition, int timeoutMs);
} // namespace KestruneTest
