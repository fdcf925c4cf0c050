// Every allocation of the process counted, by replacing the global operator
// new and delete. In a file of their own: inlined into the code that allocates,
// the compiler takes the replacement's free() for a mismatch.

#include "heapcount.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long long> heapBytes{0};
std::atomic<long long> heapPeak{0};

void noteAllocated(void* pointer)
{
    const long long now = heapBytes += static_cast<long long>(malloc_usable_size(pointer));
    long long peak = heapPeak.load();
    while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
    }
}

} // namespace

long long heapBytesHeld()
{
    return heapBytes.load();
}

long long heapBytesAtPeak()
{
    return heapPeak.load();
}

void restartHeapPeak()
{
    heapPeak = heapBytes.load();
}

void* operator new(std::size_t size)
{
    void* pointer = std::malloc(size == 0 ? 1 : size);
    if (!pointer)
        throw std::bad_alloc();
    noteAllocated(pointer);
    return pointer;
}

void operator delete(void* pointer) noexcept
{
    if (!pointer)
        return;
    heapBytes -= static_cast<long long>(malloc_usable_size(pointer));
    std::free(pointer);
}

void operator delete(void* pointer, std::size_t) noexcept
{
    operator delete(pointer);
}

void* operator new[](std::size_t size)
{
    return operator new(size);
}

void operator delete[](void* pointer) noexcept
{
    operator delete(pointer);
}

void operator delete[](void* pointer, std::size_t) noexcept
{
    operator delete(pointer);
}
