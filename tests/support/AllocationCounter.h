#pragma once

#include <cstddef>

namespace KestruneTest
{
    /** Counts heap allocations made by the current thread while an instance is alive. */
    class ScopedAllocationCounter
    {
    public:
        ScopedAllocationCounter();
        ~ScopedAllocationCounter();
        std::size_t count() const;
    };
} // namespace KestruneTest
