#pragma once

#include <functional>

namespace KestruneTest
{
    /** Dispatches pending messages on this (the message) thread until done() returns true or
        timeoutMs have passed. Returns done()'s last result. */
    bool runMessageLoopUntil (const std::function<bool()>& done, int timeoutMs);

    /** Dispatches whatever messages are pending now (and any they post) for at most timeoutMs. */
    void drainMessages (int timeoutMs = 200);
} // namespace KestruneTest
