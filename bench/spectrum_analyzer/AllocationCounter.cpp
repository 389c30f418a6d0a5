/*
 * Replaces the C allocation functions and the C++ new and delete operators, so that allocations
 * add one to a shared counter before glibc serves them. The new operators go to glibc directly and
 * not through the replaced malloc, so one new counts once. A caller reads the total before and
 * after a stretch of code and takes the difference; freeing never lowers it.
 */
#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

// glibc's own allocator entry points: the replacements below count, then call these.
extern "C" {
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *pointer, std::size_t size);
}

namespace {

// Constant-initialised, so allocations made during static initialisation already find it ready.
// Relaxed order is enough because it guards no other data.
std::atomic<std::uint64_t> g_allocations{0};

void *countedAllocate(std::size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // operator new must not return null even for zero bytes, which malloc(0) may do.
    if (void *p = __libc_malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void *countedAllocateAligned(std::size_t size, std::align_val_t alignment)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    const auto align = static_cast<std::size_t>(alignment);
    // Rounds up to a multiple of the alignment, as aligned_alloc may require: 100 bytes at
    // alignment 64 become 128.
    const std::size_t rounded = (size + align - 1) / align * align;
    if (void *p = std::aligned_alloc(align, rounded == 0 ? align : rounded))
        return p;
    throw std::bad_alloc();
}

} // namespace

// The C allocator too, so allocations of C libraries (FFTW) are counted.
extern "C" {
void *malloc(std::size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}

void *calloc(std::size_t count, std::size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}

// Counts every call, even one that resizes the block in place.
void *realloc(void *pointer, std::size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(pointer, size);
}
}

void *operator new(std::size_t size) { return countedAllocate(size); }
void *operator new[](std::size_t size) { return countedAllocate(size); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
    // An exception leaving a noexcept function would end the process, so failure becomes null.
    try {
        return countedAllocate(size);
    } catch (...) {
        return nullptr;
    }
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept
{
    try {
        return countedAllocate(size);
    } catch (...) {
        return nullptr;
    }
}
void *operator new(std::size_t size, std::align_val_t alignment) { return countedAllocateAligned(size, alignment); }
void *operator new[](std::size_t size, std::align_val_t alignment) { return countedAllocateAligned(size, alignment); }

// Plain free also takes blocks from aligned_alloc, so the size and alignment arguments can be
// ignored.
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace quillo::bench {

std::uint64_t allocationCount() { return g_allocations.load(std::memory_order_relaxed); }

} // namespace quillo::bench
