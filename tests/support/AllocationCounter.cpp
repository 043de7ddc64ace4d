/*
 * Replaces the program's global operator new and delete so that heap allocations can be counted
 * per thread. The new operators go through two helpers, which raise a thread-local counter while a
 * thread-local flag is set. ScopedAllocationCounter zeroes the counter and switches the flag;
 * direct malloc calls and frees are not counted.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
    thread_local bool counting = false;
    thread_local std::size_t allocations = 0;

    void* countedAlloc (std::size_t size)
    {
        if (counting)
            ++allocations;

        // malloc (0) may return null, which would look like a failure here, so an empty request
        // takes one byte.
        if (void* p = std::malloc (size == 0 ? 1 : size))
            return p;

        throw std::bad_alloc();
    }

    void* countedAlignedAlloc (std::size_t size, std::align_val_t align)
    {
        if (counting)
            ++allocations;

        const auto a = static_cast<std::size_t> (align);
        // aligned_alloc wants a multiple of the alignment, so the size is rounded up: 40 bytes at
        // 32 become 64.
        if (void* p = std::aligned_alloc (a, ((size + a - 1) / a) * a))
            return p;

        throw std::bad_alloc();
    }
} // namespace

void* operator new (std::size_t size) { return countedAlloc (size); }
void* operator new[] (std::size_t size) { return countedAlloc (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { try { return countedAlloc (size); } catch (...) { return nullptr; } }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { try { return countedAlloc (size); } catch (...) { return nullptr; } }
void* operator new (std::size_t size, std::align_val_t a) { return countedAlignedAlloc (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return countedAlignedAlloc (size, a); }
// free takes memory from both malloc and aligned_alloc, so every delete form can share it.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }

namespace KestruneTest
{
    // The state belongs to the thread, not the instance, so lifetimes on one thread must not
    // overlap.
    ScopedAllocationCounter::ScopedAllocationCounter() { allocations = 0; counting = true; }
    ScopedAllocationCounter::~ScopedAllocationCounter() { counting = false; }
    std::size_t ScopedAllocationCounter::count() const { return allocations; }
} // namespace KestruneTest
